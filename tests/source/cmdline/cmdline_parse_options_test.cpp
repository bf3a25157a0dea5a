// Tests of the option reader: from a parsed command line into the two parameter records.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmdline_test_support.h"
#include "source/cmdline/cmdline_parser.h"

namespace zeph::test {
namespace {

// Run takes a list of arguments through registration, parsing and option reading. The fields keep
// what each stage left, so a test can tell a parse failure from a failure in the reader.
class ParseOptionsTest : public CmdlineTest {
 protected:
  void SetUp() override {
    CmdlineTest::SetUp();
    helper_ = std::make_unique<ZephCmdlineHelper>(&locator_);
    ASSERT_EQ(helper_->Init(kCmdlineAppProduct), rc::kOk);
  }

  // Parses the arguments after the program path and reads them into fresh records.
  result_t Run(const std::vector<std::string>& args) {
    // A new parser for each run keeps options of an earlier row from leaking into the next, while
    // the helper is shared by all runs of a test.
    oqa::AutoObject<CmdlineParser> parser(&locator_);
    EXPECT_EQ(helper_->RegisterArguments(&parser), rc::kOk);
    CmdlineArguments list;
    // The parser does not treat the first entry as an option, so without it the first real
    // argument would be lost.
    list.push_back(U16("/opt/quibl/quibl"));
    for (const std::string& arg : args) list.push_back(U16(arg));
    parse_result_ = parser.Parse(list);
    // Taken before the early return, because the flag has a meaning after a failed parse too.
    silent_flag_ = parser.IsSilent();
    if (oqa::Failed(parse_result_)) return parse_result_;
    // The records are renewed only once the parse has succeeded. After a failed parse they still
    // hold the values of the run before.
    params_ = bl::CmdlineParameters(&allocator_);
    product_ = bl::ProductCmdlineParameters(&allocator_);
    bl::SetupCmdlineParameters setup;
    return helper_->ParseOptions(&parser, params_, product_, setup);
  }

  std::unique_ptr<ZephCmdlineHelper> helper_;  // built once the locator is wired
  bl::CmdlineParameters params_;
  bl::ProductCmdlineParameters product_;
  result_t parse_result_ = rc::kOk;
  bool silent_flag_ = false;
};

TEST_F(ParseOptionsTest, DefaultsStayWithoutOptions) {
  // With no arguments the list holds just the program path, so the values below come from the
  // records' defaults or from the reader itself.
  ASSERT_EQ(Run({}), rc::kOk);
  EXPECT_EQ(params_.traceLevel, 700u);
  EXPECT_EQ(params_.processLevel, 0);  // set by the reader, even without the option
  EXPECT_EQ(params_.rpnState, 1u);
  EXPECT_FALSE(params_.silent);
  EXPECT_FALSE(params_.showHelp);
  EXPECT_TRUE(params_.dataFolder.empty());
  EXPECT_TRUE(product_.customPaths.empty());
  EXPECT_TRUE(product_.excludePaths.empty());
  EXPECT_FALSE(product_.customResume);
}

TEST_F(ParseOptionsTest, FolderValuesLoseSpacesAndOneTrailingSeparator) {
  // Spaces go first and then one separator, either slash or backslash: "  /var/quibl/  " becomes
  // "/var/quibl/" and then "/var/quibl". In the other order the trailing spaces would hide the
  // slash. The size is judged before trimming, so "  " passes and ends up empty while "" is
  // refused.
  static const struct {
    const char* value;
    result_t result;
    const char* folder;
  } cases[] = {
      {"/var/quibl/", rc::kOk, "/var/quibl"},
      {"/var/quibl//", rc::kOk, "/var/quibl/"},
      {"C:\\quibl\\", rc::kOk, "C:\\quibl"},
      {"  /var/quibl/  ", rc::kOk, "/var/quibl"},
      {"  ", rc::kOk, ""},
      {"", rc::kInvalidSize, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Run({"-d", c.value, "-ui", c.value}), c.result);
    EXPECT_EQ(U8(params_.dataFolder), c.folder);
    // Nothing is claimed about the second folder when the run fails.
    if (c.result == rc::kOk) {
      EXPECT_EQ(U8(params_.uiModulePath), c.folder);
    }
  }
}

TEST_F(ParseOptionsTest, TraceLevelNamesInAnyCase) {
  // Case is ignored but the whole value must match, without trimming: "INFO" is longer than the
  // known name, and " DBG" has a leading space. A refused value leaves the default 700, which
  // "inf" also selects, so that row differs from a refusal only in its result.
  static const struct {
    std::vector<std::string> args;
    result_t result;
    std::uint32_t level;
  } cases[] = {
      {{"-tracelevel", "dbg"}, rc::kOk, 800},
      {{"-tracelevel", "ERR"}, rc::kOk, 300},
      {{"-tracelevel", "Wrn"}, rc::kOk, 500},
      {{"-tracelevel", "inf"}, rc::kOk, 700},
      {{"-tracelevel", "INFO"}, rc::kInvalidState, 700},
      {{"-tracelevel", " DBG"}, rc::kInvalidState, 700},
      {{"-tracelevel", ""}, rc::kInvalidSize, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(Run(c.args), c.result);
    EXPECT_EQ(params_.traceLevel, c.level);
    // The text is kept as typed even when the level is refused.
    EXPECT_EQ(U8(params_.traceLevelText), c.args[1]);
  }
}

TEST_F(ParseOptionsTest, LangSelectsTheHelpLanguage) {
  // One helper serves all rows, so the order matters: "EN" stands between two Russian rows, which
  // shows that "RU" really switches back. An unknown name such as "DE" is no error and gives
  // Russian.
  static const struct {
    const char* value;
    result_t result;
    std::uint32_t language;
    const char* log;
  } cases[] = {
      {"ru", rc::kOk, kCmdlineLanguageRussian, "zeph: cmdline: Language is <Russian>"},
      {"EN", rc::kOk, kCmdlineLanguageEnglish, "zeph: cmdline: Language is <English>"},
      {"RU", rc::kOk, kCmdlineLanguageRussian, "zeph: cmdline: Language is <Russian>"},
      {"DE", rc::kOk, kCmdlineLanguageRussian, "zeph: cmdline: Language is <Russian>"},
      {"", rc::kInvalidSize, kCmdlineLanguageRussian, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Run({"-lang", c.value}), c.result);
    EXPECT_EQ(helper_->language(), c.language);
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log));
    }
    // The text keeps what was typed, so after "DE" it reads "DE" although the language is Russian.
    if (c.result == rc::kOk) {
      EXPECT_EQ(U8(params_.languageText), c.value);
    }
  }
  // The help comes out in Russian because the last rows of the loop left the helper in that
  // language.
  help_message_t help;
  ASSERT_EQ(helper_->GetHelp(help), rc::kOk);
  EXPECT_EQ(FormatHelpRow(help[0]), "-h                             - показать помощь");
}

// All flags are given at once, which also shows that none of them takes its neighbour as a value.
TEST_F(ParseOptionsTest, FlagsSetTheirFields) {
  ASSERT_EQ(
      Run({"-h", "-accepteula", "-trace", "-dontencrypt", "-details", "-allvolumes", "-customonly",
           "-silent", "-adinsilent", "-lowscanpriority", "-customresume", "-noads"}),
      rc::kOk);
  EXPECT_TRUE(params_.showHelp);
  EXPECT_TRUE(params_.acceptEula);
  EXPECT_TRUE(params_.traceEnabled);
  EXPECT_TRUE(params_.dontEncrypt);
  EXPECT_TRUE(params_.detailedReports);
  EXPECT_TRUE(params_.allVolumes);
  // The one option sets a field in both records, so a change to either assignment shows up here.
  EXPECT_TRUE(params_.customOnly);
  EXPECT_TRUE(product_.customOnly);
  EXPECT_TRUE(params_.silent);
  EXPECT_TRUE(params_.adInSilent);
  EXPECT_TRUE(params_.lowScanPriority);
  EXPECT_TRUE(product_.customResume);
  EXPECT_TRUE(params_.noAds);
  EXPECT_TRUE(Logged("zeph: cmdline: Scan all volumes"));
}

TEST_F(ParseOptionsTest, UnattendedModeParses) {
  // The level is set to 0 before the option's value is judged, so refused values such as "4" or
  // "high" leave 0. A level of -1 means that the reader stopped earlier or was not reached. "-1"
  // arrives as a value despite its dash, because the parser takes whatever follows the option.
  static const struct {
    std::vector<std::string> args;
    result_t parse;
    result_t result;
    bool silent_flag;
    std::int32_t level;
  } cases[] = {
      {{"-silent", "-processlevel", "3"}, rc::kOk, rc::kOk, true, 3},
      {{"-accepteula", "-silent"}, rc::kOk, rc::kOk, true, 0},
      {{"-processlevel", "0", "-silent"}, rc::kOk, rc::kOk, true, 0},
      {{"-silent", "-processlevel", "2"}, rc::kOk, rc::kOk, true, 2},
      {{"-silent", "-processlevel", "4"}, rc::kOk, rc::kInvalidState, true, 0},
      {{"-silent", "-processlevel", "-1"}, rc::kOk, rc::kInvalidState, true, 0},
      {{"-silent", "-processlevel", "high"}, rc::kOk, rc::kInvalidState, true, 0},
      {{"-silent", "-processlevel", ""}, rc::kOk, rc::kInvalidSize, true, 0},
      // A value that fails before the process level is read still leaves the run silent.
      {{"-silent", "-d", ""}, rc::kOk, rc::kInvalidSize, true, -1},
      // Option names match exactly; the silent flag of the parser is set all the same, so the
      // failure reaches the console.
      {{"-SILENT"}, rc::kNotFound, rc::kNotFound, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Run does not touch the record when the parse fails, so without this the last row would see
    // the silent flag and level of the row before.
    params_ = bl::CmdlineParameters();
    EXPECT_EQ(Run(c.args), c.result);
    EXPECT_EQ(parse_result_, c.parse);
    EXPECT_EQ(silent_flag_, c.silent_flag);
    // After a failed parse the record was never filled, and only the parser's own flag tells that
    // the run is silent.
    if (c.parse == rc::kOk) {
      EXPECT_TRUE(params_.silent);
    }
    EXPECT_EQ(params_.processLevel, c.level);
  }
}

TEST_F(ParseOptionsTest, RpnStateNamesInAnyCase) {
  // "full" selects 1, which is also the default left behind by a refused value, so the result code
  // is what separates the first row from the last two.
  static const struct {
    const char* value;
    result_t result;
    std::uint32_t state;
  } cases[] = {
      {"full", rc::kOk, 1},           {"REP", rc::kOk, 2},       {"Off", rc::kOk, 3},
      {"none", rc::kInvalidState, 1}, {"", rc::kInvalidSize, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Run({"-rpnstate", c.value}), c.result);
    EXPECT_EQ(params_.rpnState, c.state);
  }
}

// The parser counts repeated options from the last one back, so "-custom A -custom B" is read as
// B, then A. The lines of the list file follow in their own order, giving B, A, C, D.
TEST_F(ParseOptionsTest, CustomFoldersComeLastFirstThenTheListFile) {
  const std::string list = WriteFile("custom.txt", "C\r\nD\r\n");
  // This file starts with a byte-order mark, which must not become part of the path "/ex/3".
  const std::string excludes = WriteFile("excludes.txt", "\xEF\xBB\xBF/ex/3\n");
  ASSERT_EQ(Run({"-custom", "A", "-custom", "B", "-customlist", list, "-exclude", "/ex/1",
                 "-exclude", "/ex/2", "-excludelist", excludes}),
            rc::kOk);
  EXPECT_EQ(U8(params_.customPaths), (std::vector<std::string>{"B", "A"}));
  // The first record holds just the values from the command line; lines from the list files are
  // added to the second.
  EXPECT_EQ(U8(product_.customPaths), (std::vector<std::string>{"B", "A", "C", "D"}));
  EXPECT_EQ(U8(params_.excludePaths), (std::vector<std::string>{"/ex/2", "/ex/1"}));
  EXPECT_EQ(U8(product_.excludePaths), (std::vector<std::string>{"/ex/2", "/ex/1", "/ex/3"}));
  EXPECT_EQ(U8(params_.customListPath), list);
  EXPECT_EQ(U8(params_.excludeListPath), excludes);
  EXPECT_TRUE(Logged("zeph: cmdline:    Additional exclude </ex/3>"));
  for (const auto& path : product_.customPaths) EXPECT_EQ(path.get_allocator(), &allocator_);
}

// The check of a folder decides only which line is logged. All four paths stay in the list and the
// run succeeds.
TEST_F(ParseOptionsTest, CustomFoldersAreCheckedButKept) {
  const std::filesystem::path folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  const std::filesystem::path link = dir_ / "link";
  // The link leads to a real folder and is still logged as invalid, so the link itself is judged
  // and not its target.
  std::filesystem::create_directory_symlink(folder, link);
  const std::string file = WriteFile("file", "x");
  const std::string missing = (dir_ / "missing").string();
  ASSERT_EQ(Run({"-custom", folder.string(), "-custom", link.string(), "-custom", file, "-custom",
                 missing}),
            rc::kOk);
  EXPECT_EQ(product_.customPaths.size(), 4u);
  EXPECT_TRUE(Logged("zeph: cmdline: Custom directories to scan: "));
  EXPECT_TRUE(Logged("zeph: cmdline:    Additional custom directory <" + folder.string() + ">"));
  EXPECT_TRUE(Logged("zeph: cmdline:    Invalid custom directory <" + link.string() + ">"));
  EXPECT_TRUE(Logged("zeph: cmdline:    Invalid custom directory <" + file + ">"));
  EXPECT_TRUE(Logged("zeph: cmdline:    Invalid custom directory <" + missing + ">"));
}

TEST_F(ParseOptionsTest, ValueFailuresOfTheLists) {
  const std::string missing = (dir_ / "missing.txt").string();
  // The "@" is a placeholder for a path in the test directory, and the loop swaps it in. In the
  // first row the empty value is the last one given, so it is read before "A".
  static const struct {
    const char* name;
    std::vector<std::string> args;
    result_t result;
    const char* log;
  } cases[] = {
      {"empty custom", {"-custom", "A", "-custom", ""}, rc::kInvalidSize, nullptr},
      {"empty exclude", {"-exclude", ""}, rc::kInvalidSize, nullptr},
      {"empty list", {"-customlist", ""}, rc::kInvalidSize, nullptr},
      {"missing custom list",
       {"-customlist", "@"},
       rc::kFileNotFound,
       "zeph: cmdline: Can't process custom list file <"},
      {"missing exclude list",
       {"-excludelist", "@"},
       rc::kFileNotFound,
       "zeph: cmdline: Can't process excludes list file <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "@") arg = missing;
    }
    EXPECT_EQ(Run(args), c.result);
    if (c.log != nullptr) {
      // A missing list is logged twice: once by the option reader, which knows which list it was,
      // and once by ReadListFile, which does not.
      EXPECT_TRUE(Logged(std::string(c.log) + missing + "> with error 0x80010102"));
      // The reader's own line uses the same words for both lists.
      EXPECT_TRUE(Logged("zeph: cmdline: Can't read custom list file <" + missing + ">"));
    }
  }
}

TEST_F(ParseOptionsTest, ProxyConfigMustExistAfterEverythingElseIsFilled) {
  const std::string config = WriteFile("proxy.cfg", "server=127.0.0.1\n");
  ASSERT_EQ(Run({"-proxyconfig", config}), rc::kOk);
  EXPECT_EQ(U8(params_.proxyConfigPath), config);
  EXPECT_TRUE(Logged("zeph: cmdline: Proxy config path is <" + config + ">"));

  // The second path goes through a regular file, which POSIX reports with a different error than a
  // missing name. Both rows must still log 0x1 and return the same code.
  static const struct {
    const char* name;
    std::string path;
    const char* code;
  } cases[] = {
      {"missing", "missing.cfg", "0x1"},
      {"under a file", "proxy.cfg/x", "0x1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.path).string();
    // The proxy option comes first on the line, yet the folder, trace level and custom path are
    // all filled when the run fails. The file check must therefore stay behind the other options.
    EXPECT_EQ(Run({"-proxyconfig", path, "-d", "/data/", "-tracelevel", "dbg", "-custom", "/a"}),
              rc::kFileNotFound);
    EXPECT_EQ(U8(params_.dataFolder), "/data");
    EXPECT_EQ(params_.traceLevel, 800u);
    EXPECT_EQ(U8(product_.customPaths), std::vector<std::string>{"/a"});
    EXPECT_TRUE(Logged("zeph: cmdline: Can't check proxy config file <" + path +
                       "> existing with error " + c.code));
  }
}

TEST_F(ParseOptionsTest, NullValuesAreRefused) {
  bl::SetupCmdlineParameters setup;
  // The parser is the one argument passed as a pointer here, so it is the one that can be null.
  EXPECT_EQ(helper_->ParseOptions(nullptr, params_, product_, setup), rc::kInvalidArgument);
}

}  // namespace
}  // namespace zeph::test
