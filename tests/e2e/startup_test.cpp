// The program's start-up as a user sees it: the banner, the command-line errors, the product
// folders it makes or refuses, and the trace file of a run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e_support.h"
#include "quibl/constants.h"

namespace quibl::e2e {
namespace {

// A full-line match: the day of the month may start with a space, as `__DATE__` pads it, so "Jan
// 5 2030" passes as well as "Jan 15 2030". The dots of the version are escaped, so they match
// nothing but dots.
const char kBanner[] =
    R"(^compver: 24\.0\.3\.0 x86-64 \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\)$)";

TEST_F(ProgramTest, AnUnsupportedOptionIsNamedBeforeAnyFolderIsMade) {
  const RunResult result = Run({"-silent", "-x"});
  // An exit code of -1 reaches the parent as its low eight bits, 255.
  EXPECT_EQ(result.exitStatus, 255);
  const std::vector<std::string> lines = SplitLines(result.out);
  // Ends the test here when nothing was printed, since `lines[0]` of an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kBanner))) << lines[0];
  EXPECT_NE(result.out.find("Error: You are using an unsupported command-line parameter: <-x>\n"),
            std::string::npos)
      << result.out;
  // The search is case-sensitive: it looks for the line that names the folder in use, which would
  // mean that the folder was handled before the arguments were checked.
  EXPECT_EQ(result.out.find("Product folder"), std::string::npos) << result.out;
}

TEST_F(ProgramTest, ASilentRunWithTracingMakesTheFoldersAndTheTraceFile) {
  const fs::path data = root_ / "D";
  static const struct {
    const char* name;
    bool dontEncrypt;
    const char* suffix;
  } cases[] = {
      {"plain", true, ".log"},
      {"scrambled", false, ".log.enc1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same folder. Without this the second would also find the first one's
    // trace file, and the count of one below would fail.
    fs::remove_all(data);
    std::vector<std::string> args = {"-silent", "-d",          data.string(),
                                     "-trace",  "-tracelevel", "DBG"};
    if (c.dontEncrypt) args.push_back("-dontencrypt");
    const RunResult result = Run(args);
    // The run stops at the licence, which only "-accepteula" accepts.
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_NE(result.out.find("Product folder <" + data.string() + ">\n"), std::string::npos)
        << result.out;
    for (const char* folder : {"Traces", "Quarantine", "Reports", "Temp"}) {
      EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    }

    const std::vector<fs::path> traces = FilesIn(data / "Traces");
    ASSERT_EQ(traces.size(), 1u);
    const std::string name = traces[0].filename().string();
    // The name must carry the pid of this very run. The inner replace escapes the dots of the
    // suffix, so ".log.enc1" enters the pattern as "\.log\.enc1" and a dot cannot match just any
    // character.
    const std::regex pattern(R"(^QUIBL\.24\.0\.3\.0_[0-9]{4}\.[0-9]{2}\.[0-9]{2}_[0-9]{2}\.)"
                             R"([0-9]{2}\.[0-9]{2}_)" +
                             std::to_string(result.pid) +
                             std::regex_replace(c.suffix, std::regex(R"(\.)"), R"(\.)") + "$");
    EXPECT_TRUE(std::regex_match(name, pattern)) << name;

    std::string text = ReadFile(traces[0]);
    if (!c.dontEncrypt) {
      // XOR with the same one-byte key undoes itself, so the scrambled trace becomes plain text
      // and both cases share the checks below.
      for (char& byte : text) byte = static_cast<char>(byte ^ quibl::constants::kEnc1Key);
    }
    EXPECT_EQ(text.rfind("DZU TRACE FILE", 0), 0u);
    EXPECT_NE(text.find("zph: bl: Scan type:        Active OS"), std::string::npos);
    // The level is given as the word DBG and written to the trace as the number 800.
    EXPECT_NE(text.find("zph: bl: Trace level:      800"), std::string::npos);
    EXPECT_NE(text.find("zph: bl: Product version:  QUIBL 24.0.3.0"), std::string::npos);
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back().rfind("End of trace file, time: ", 0), 0u) << lines.back();
    bool no_leak = false;
    for (auto line = lines.rbegin(); line != lines.rbegin() + 4; ++line) {
      no_leak = no_leak || line->find("alloc: MEM LEAK = 0 chunks") != std::string::npos;
    }
    EXPECT_TRUE(no_leak) << text;
  }
}

// Four folders are refused with one status: a symbolic link to a directory, a regular file, a
// directory its group can write to (0775) and one everybody can write to (0777).
TEST_F(ProgramTest, AProductFolderThatOthersControlIsRefused) {
  const fs::path target = root_ / "target";
  fs::create_directory(target);
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(target, link);
  const fs::path file = root_ / "file";
  // The temporary stream closes at the end of the statement, so the byte is on disk before the
  // program starts.
  std::ofstream(file) << "x";
  // The mode is set by a separate chmod because the umask may strip the write bits from a newly
  // created directory.
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0775);
  const fs::path open_to_all = root_ / "open";
  fs::create_directory(open_to_all);
  ::chmod(open_to_all.c_str(), 0777);

  for (const fs::path& folder : {link, file, shared, open_to_all}) {
    SCOPED_TRACE(folder.string());
    const RunResult result = Run({"-silent", "-d", folder.string()});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_NE(result.out.find("Error: Create product folder <" + folder.string() +
                              "> with status 0x80010109\n"),
              std::string::npos)
        << result.out;
    // The error above spells "product folder" in lower case, so this matches just the line of an
    // accepted folder.
    EXPECT_EQ(result.out.find("Product folder <"), std::string::npos) << result.out;
  }
  // The link was not followed: no file was made in the directory it points to.
  EXPECT_TRUE(FilesIn(target).empty());
}

TEST_F(ProgramTest, AFileInPlaceOfTheTraceFolderIsRefused) {
  const fs::path data = root_ / "D";
  // Mode 0700 keeps the product folder itself from being refused as open to others, so the run
  // gets as far as the trace folder.
  fs::create_directory(data);
  ::chmod(data.c_str(), 0700);
  std::ofstream(data / "Traces") << "x";
  const RunResult result = Run({"-silent", "-d", data.string()});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_NE(result.out.find("Error: Create trace folder <" + (data / "Traces").string() +
                            "> with status 0x80010109\n"),
            std::string::npos)
      << result.out;
}

TEST_F(ProgramTest, ALeftOverTempFolderIsEmptied) {
  const fs::path data = root_ / "D";
  fs::create_directories(data / "Temp" / "inner");
  ::chmod(data.c_str(), 0700);
  ::chmod((data / "Temp").c_str(), 0700);
  std::ofstream(data / "Temp" / "old.tmp") << "left over";
  const RunResult result = Run({"-silent", "-d", data.string()});
  // Without "-accepteula" the run still fails, yet the Temp folder has been emptied by then: the
  // clean-up does not depend on an accepted licence.
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_TRUE(fs::is_directory(data / "Temp"));
  EXPECT_TRUE(FilesIn(data / "Temp").empty());
}

}  // namespace
}  // namespace quibl::e2e
