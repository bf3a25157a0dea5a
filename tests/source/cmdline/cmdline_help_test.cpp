// Tests of the option table, its registration, the help rows and the help language.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "cmdline_test_support.h"
#include "source/cmdline/cmdline_helper.h"
#include "source/cmdline/cmdline_parser.h"

namespace zeph::test {
namespace {

// Records what is registered; answers 0x80010105 for a name seen before.
class ArgumentsRecorderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<ICmdlineArgumentsContainer> {
 public:
  // `order` takes every call, refused ones included, while emplace keeps the first kind seen for a
  // name. After two registrations of the same options, `order` has doubled and `kinds` has not
  // grown.
  result_t AddArgument(const char16_t* name, const CmdlineValueKind& kind) override {
    const std::string narrow = U8(oqa::types::u16string_t(name));
    order.push_back(narrow);
    return kinds.emplace(narrow, kind).second ? rc::kOk : rc::kAlreadyExists;
  }
  std::vector<std::string> order;
  std::map<std::string, CmdlineValueKind> kinds;
};
using ArgumentsRecorder = oqa::AutoObject<ArgumentsRecorderImpl>;

// ScriptedLanguage is a plain function and cannot capture, so its answers travel through these two
// globals. They outlive a test case, so a case that passes ScriptedLanguage sets both before Init.
std::uint32_t g_language = kCmdlineLanguageRussian;
result_t g_language_result = rc::kOk;
result_t ScriptedLanguage(oqa::IServiceLocator*, std::uint32_t* language) {
  *language = g_language;
  // The language is written even when the result is an error, which lets a case pair a valid
  // language with a failure.
  return g_language_result;
}

class HelpTest : public CmdlineTest {
 protected:
  // Keeps the order of the help entries, so comparing the result with a list also checks the
  // order.
  std::vector<std::string> Rows(const help_message_t& help) {
    std::vector<std::string> rows;
    for (const help_entry_t& entry : help) rows.push_back(FormatHelpRow(entry));
    return rows;
  }
};

TEST_F(HelpTest, EnglishHelpRowsArePaddedToThirtyBytes) {
  ZephCmdlineHelper helper(&locator_);
  ASSERT_EQ(helper.Init(kCmdlineAppProduct), rc::kOk);
  // Built on the fixture's allocator so that the last check can tell whether the strings inside
  // the entries use it too.
  help_message_t help(&allocator_);
  ASSERT_EQ(helper.GetHelp(help), rc::kOk);
  // These are 19 rows in table order. Only the syntax column is padded; the further lines of a
  // long text are part of the same entry and start with a tab. The -proxyconfig syntax is 31 bytes
  // long, so it runs past the column and pushes its dash one place to the right.
  const std::vector<std::string> expected = {
      "-h                             - show help",
      "-d <folder_path>               - path to quarantine and reports folder",
      "-accepteula                    - accept EULA, Privacy Policy and RPN Statement",
      "-trace                         - enable trace collection",
      "-tracelevel <level>            - set the level of traces:\n"
      "\tERR - only error messages\n"
      "\tWRN - warnings and errors\n"
      "\tINF - information, warnings and errors\n"
      "\tDBG - all messages",
      "-dontencrypt                   - disable encryption of trace files/reports/dump files",
      "-details                       - enable detailed reports",
      "-proxyconfig <config_file_path> - path to file with proxy config",
      "-allvolumes                    - add all volumes to scan",
      "-custom <folder_path>          - path to custom folder for scan",
      "-customlist <file_path>        - path to file with custom folders for scan",
      "-exclude <folder_path>         - exclude path from custom scan",
      "-excludelist <file_path>       - path to file with excludes for custom scan",
      "-silent                        - run scan without GUI",
      "-processlevel <level>          - set the level of danger of object which will be "
      "neutralized:\n"
      "\t0 - skip objects with high, medium and low danger level\n"
      "\t1 - neutralize objects with high danger level\n"
      "\t2 - neutralize objects with high and medium danger level\n"
      "\t3 - neutralize objects with high, medium and low danger level",
      "-adinsilent                    - run active disinfection in silent mode",
      "-customresume                  - resume the interrupted custom scan",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one help row spans four lines.
      "-rpnstate <state>              - set the use of RPN:\n"
      "\tfull - reputation and statistics\n"
      "\trep - reputation only\n"
      "\toff - RPN is not used",
      "-lowscanpriority               - scan with low priority",
  };
  EXPECT_EQ(Rows(help), expected);
  // The container has to hand its allocator down to the strings of its entries, not only use it
  // for its own storage.
  EXPECT_EQ(help[0].syntax.get_allocator(), &allocator_);
}

TEST_F(HelpTest, RowsPadInBytesAndLongSyntaxGetsOneSpace) {
  // The syntax is filled up to 30 bytes and " - " follows. The empty syntax therefore gives 31
  // spaces before the dash, while 30 and 31 bytes both give a single space. The Cyrillic row has
  // 11 two-byte letters: 18 + 11 = 29 bytes, so one space of padding is added.
  static const struct {
    const char* syntax;
    const char* row;
  } cases[] = {
      {"", "                               - t"},
      {"123456789012345678901234567890", "123456789012345678901234567890 - t"},
      {"1234567890123456789012345678901", "1234567890123456789012345678901 - t"},
      // 18 letters in 29 bytes: padded by bytes, not by letters.
      {"-d <путь_до_папки>", "-d <путь_до_папки>  - t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syntax);
    EXPECT_EQ(FormatHelpRow(help_entry_t{c.syntax, "t"}), c.row);
  }
}

TEST_F(HelpTest, LanguageComesFromTheSystemAndFromSetLanguage) {
  static const struct {
    const char* name;
    // What ScriptedLanguage reports as the system language during Init.
    std::uint32_t system;
    // Zero is free to mean "not called" because SetLanguage refuses it as an invalid argument.
    std::uint32_t set;  // 0: SetLanguage not called
    const char* first_row;
    // The message expected from the last step that decided the language: Init where `set` is 0,
    // otherwise SetLanguage.
    const char* log;
  } cases[] = {
      {"system English", kCmdlineLanguageEnglish, 0, "-h                             - show help",
       "App type is <Product>, default language is <English>"},
      {"system Russian", kCmdlineLanguageRussian, 0,
       "-h                             - показать помощь",
       "App type is <Product>, default language is <Russian>"},
      {"switched to English", kCmdlineLanguageRussian, kCmdlineLanguageEnglish,
       "-h                             - show help", "Changed cmd language to <English>"},
      {"unknown language shows English", kCmdlineLanguageEnglish, 5,
       "-h                             - show help", "Changed cmd language to <Invalid>"},
      {"same language", kCmdlineLanguageEnglish, kCmdlineLanguageEnglish,
       "-h                             - show help", "Cmd language changing not required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before Init, which asks for the system language and takes it as the default.
    g_language = c.system;
    g_language_result = rc::kOk;
    ZephCmdlineHelper helper(&locator_, &ScriptedLanguage);
    ASSERT_EQ(helper.Init(kCmdlineAppProduct), rc::kOk);
    if (c.set != 0) {
      // Succeeds for the unknown value 5 and for the language already in use as well; only the log
      // tells these cases apart from a real switch.
      ASSERT_EQ(helper.SetLanguage(c.set), rc::kOk);
    }
    help_message_t help;
    ASSERT_EQ(helper.GetHelp(help), rc::kOk);
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(FormatHelpRow(help[0]), c.first_row);
    EXPECT_TRUE(Logged(c.log));
    help_message_t english;
    // Gives English rows whatever the current language is, which the "system Russian" case shows.
    ASSERT_EQ(helper.GetHelpEnglish(english), rc::kOk);
    EXPECT_EQ(FormatHelpRow(english[0]), "-h                             - show help");
  }
}

TEST_F(HelpTest, RussianHelpUsesRussianSyntaxWhereGiven) {
  g_language = kCmdlineLanguageRussian;
  g_language_result = rc::kOk;
  ZephCmdlineHelper helper(&locator_, &ScriptedLanguage);
  ASSERT_EQ(helper.Init(kCmdlineAppProduct), rc::kOk);
  help_message_t help;
  ASSERT_EQ(helper.GetHelp(help), rc::kOk);
  // Keyed by syntax so that the checks do not depend on row order. Key and text are copied into
  // std::string from the entries' own string type.
  std::map<std::string, std::string> by_syntax;
  for (const help_entry_t& entry : help) {
    by_syntax[std::string(entry.syntax.data(), entry.syntax.size())] =
        std::string(entry.text.data(), entry.text.size());
  }
  // at() throws for a missing key, so a lost or renamed syntax fails the test here.
  EXPECT_EQ(by_syntax.at("-d <путь_до_папки>"), "задать путь до папки с карантином и отчётами");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // remaining levels unchecked.
  EXPECT_EQ(by_syntax.at("-tracelevel <уровень>").rfind("задать уровень логирования:\n\tERR", 0),
            0u);
  // An option without a value has the same syntax in both languages; only its text is translated.
  EXPECT_EQ(by_syntax.at("-silent"), "запустить проверку без графического интерфейса");
  // The Russian syntax replaces the English one instead of being listed beside it.
  EXPECT_EQ(by_syntax.count("-d <folder_path>"), 0u);
  // The same number of rows as in the English help.
  EXPECT_EQ(help.size(), 19u);
}

TEST_F(HelpTest, HelpLeavesOutRowsWithoutText) {
  ZephCmdlineHelper helper(&locator_);
  ASSERT_EQ(helper.Init(kCmdlineAppProduct), rc::kOk);
  help_message_t help;
  ASSERT_EQ(helper.GetHelp(help), rc::kOk);
  // These options are in the table and get registered, yet they have no help row. Together with
  // -noads they account for the difference between 23 options and 19 rows.
  for (const help_entry_t& entry : help) {
    const std::string syntax(entry.syntax.data(), entry.syntax.size());
    EXPECT_NE(syntax, "-ui");
    EXPECT_NE(syntax, "-lang");
    EXPECT_NE(syntax, "-customonly");
  }
  // Appends to what the caller holds.
  ASSERT_EQ(helper.GetHelpEnglish(help), rc::kOk);
  // The 19 rows from GetHelp stay and 19 more are added, so a caller who wants a fresh list has to
  // pass an empty one.
  EXPECT_EQ(help.size(), 38u);
}

TEST_F(HelpTest, RegistrationFollowsTheTableAndTheApplicationType) {
  static const struct {
    std::uint32_t app_type;
    // Type 4 is accepted by Init but registers nothing: every option has mode 3, and 4 shares no
    // bit with 3.
    std::size_t registered;
  } cases[] = {
      {kCmdlineAppProduct, help::kOptionCount},
      {kCmdlineAppSetup, help::kOptionCount},
      {4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_type);
    ZephCmdlineHelper helper(&locator_);
    ASSERT_EQ(helper.Init(c.app_type), rc::kOk);
    ArgumentsRecorder recorder;
    ASSERT_EQ(helper.RegisterArguments(&recorder), rc::kOk);
    // ASSERT, because the loop below indexes `order` up to this count.
    ASSERT_EQ(recorder.order.size(), c.registered);
    for (std::size_t i = 0; i < c.registered; ++i) {
      // The container must receive the names in exactly the order of the table.
      EXPECT_EQ(recorder.order[i], help::OptionTable[i].name);
      EXPECT_EQ(recorder.kinds.at(recorder.order[i]), help::OptionTable[i].kind);
    }
  }
  // A second registration into the same container is refused name by name, not stopped.
  ZephCmdlineHelper helper(&locator_);
  ASSERT_EQ(helper.Init(kCmdlineAppProduct), rc::kOk);
  ArgumentsRecorder recorder;
  ASSERT_EQ(helper.RegisterArguments(&recorder), rc::kOk);
  // The recorder answers kAlreadyExists for each name this time, and RegisterArguments still
  // returns kOk.
  ASSERT_EQ(helper.RegisterArguments(&recorder), rc::kOk);
  // Counts attempts, not accepted names: 2 * 23 = 46 shows that the second pass went through the
  // whole table.
  EXPECT_EQ(recorder.order.size(), 2 * help::kOptionCount);
}

TEST_F(HelpTest, TheTableHoldsTheSixteenOptionsAndTheUnattendedOnes) {
  // Written out by hand instead of derived from OptionTable, so adding, moving or retyping an
  // option has to be repeated here.
  const std::vector<std::pair<std::string, CmdlineValueKind>> expected = {
      {"-h", kCmdlineFlag},           {"-d", kCmdlineText},
      {"-ui", kCmdlineText},          {"-accepteula", kCmdlineFlag},
      {"-trace", kCmdlineFlag},       {"-tracelevel", kCmdlineText},
      {"-lang", kCmdlineText},        {"-dontencrypt", kCmdlineFlag},
      {"-details", kCmdlineFlag},     {"-proxyconfig", kCmdlineText},
      {"-allvolumes", kCmdlineFlag},  {"-custom", kCmdlineText},
      {"-customlist", kCmdlineText},  {"-exclude", kCmdlineText},
      {"-excludelist", kCmdlineText}, {"-customonly", kCmdlineFlag},
      {"-silent", kCmdlineFlag},      {"-processlevel", kCmdlineText},
      {"-adinsilent", kCmdlineFlag},  {"-customresume", kCmdlineFlag},
      {"-rpnstate", kCmdlineText},    {"-lowscanpriority", kCmdlineFlag},
      {"-noads", kCmdlineFlag},
  };
  // Guards the indexing below, which would run past the table if it were shorter than the list.
  ASSERT_EQ(help::kOptionCount, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(help::OptionTable[i].name, expected[i].first);
    EXPECT_EQ(help::OptionTable[i].kind, expected[i].second);
    // Every option has the same mode, which is why the product and setup types register the same
    // set.
    EXPECT_EQ(help::OptionTable[i].mode, 3u);
  }
}

TEST_F(HelpTest, InitAndTheOperationsBeforeIt) {
  // Left without Init on purpose: the first group of checks needs a helper that has been
  // constructed and nothing more.
  ZephCmdlineHelper helper(&locator_);
  help_message_t help;
  ArgumentsRecorder recorder;
  bl::CmdlineParameters params;
  bl::ProductCmdlineParameters product;
  bl::SetupCmdlineParameters setup;
  // Serves only as a valid argument for ParseOptions, so that kNotInitialized cannot be put down
  // to a null parser.
  oqa::AutoObject<CmdlineParser> parser(&locator_);
  EXPECT_EQ(helper.SetLanguage(kCmdlineLanguageEnglish), rc::kNotInitialized);
  EXPECT_EQ(helper.RegisterArguments(&recorder), rc::kNotInitialized);
  EXPECT_EQ(helper.GetHelp(help), rc::kNotInitialized);
  EXPECT_EQ(helper.GetHelpEnglish(help), rc::kNotInitialized);
  EXPECT_EQ(helper.ParseOptions(&parser, params, product, setup), rc::kNotInitialized);
  // A refused application type must leave the helper uninitialized, or the next Init would answer
  // kAlreadyDone instead of kOk.
  EXPECT_EQ(helper.Init(0), rc::kInvalidArgument);
  EXPECT_EQ(helper.Init(kCmdlineAppProduct), rc::kOk);
  // Init works once per helper; even the same application type is refused the second time.
  EXPECT_EQ(helper.Init(kCmdlineAppProduct), rc::kAlreadyDone);
  // Zero is refused outright, unlike an unknown value such as 5, which is accepted and shows
  // English help.
  EXPECT_EQ(helper.SetLanguage(0), rc::kInvalidArgument);
  EXPECT_TRUE(Logged("zeph: cmdline: Invalid language for cmd"));
  EXPECT_TRUE(Logged("zeph: cmdline: ZephCmdlineHelper 0x"));
}

TEST_F(HelpTest, SystemLanguageFailuresFailInit) {
  static const struct {
    std::uint32_t language;
    // What ScriptedLanguage returns, while `result` below is what Init has to make of it.
    result_t answer;
    result_t result;
    const char* log;
  } cases[] = {
      {kCmdlineLanguageEnglish, rc::kAccessDenied, rc::kAccessDenied,
       "zeph: cmdline: Can't get system default language with error 0x80000045"},
      {kCmdlineLanguageNone, rc::kOk, rc::kUnexpected,
       "zeph: cmdline: Can't determine system default language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    // The first case pairs a valid language with an error, so Init must trust the result code and
    // pass it on unchanged. The second reports success without a language, which Init has to turn
    // into kUnexpected.
    g_language = c.language;
    g_language_result = c.answer;
    ZephCmdlineHelper helper(&locator_, &ScriptedLanguage);
    EXPECT_EQ(helper.Init(kCmdlineAppProduct), c.result);
    // A failed Init must not leave the helper half usable.
    EXPECT_FALSE(helper.initialized());
    EXPECT_TRUE(Logged(c.log));
  }
  // Puts back the success answer, since the global keeps its value after this case.
  g_language_result = rc::kOk;
}

}  // namespace
}  // namespace zeph::test
