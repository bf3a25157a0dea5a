// Silent runs as the console client answers them: the help, command-line errors, the licence
// that only the command line accepts, a second instance, and how far the start-up gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

// Runs the program without its graphical interface and compares the console text, the exit status
// and the trace with what a user should get. The fixture's RunSilent picks the data folder and
// turns on a plain trace, which TraceLines then reads, so a run has to come first. Tests of help
// and of bad command lines use the base fixture directly, as they need no data folder. The others
// follow the start-up from the licence check to the service manager, and the lock that keeps a
// second instance out.
class ConsoleRunTest : public ProgramTest {
 protected:
  // A silent run into the data folder D with a plain trace file; args come after the silent
  // ones.
  RunResult RunSilent(std::vector<std::string> args) {
    // Set here and not in a SetUp, so data_ is empty until the first run.
    data_ = root_ / "D";
    std::vector<std::string> all = {"-silent", "-d", data_.string(), "-trace", "-dontencrypt"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  }
  // The lines of the run's one trace file.
  std::vector<std::string> TraceLines() {
    const std::vector<fs::path> traces = FilesIn(data_ / "Traces");
    // Exactly one file is expected, so a test that runs twice must remove data_ in between.
    EXPECT_EQ(traces.size(), 1u);
    return traces.empty() ? std::vector<std::string>{} : SplitLines(ReadFile(traces[0]));
  }
  static bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  fs::path data_;
};

TEST_F(ProgramTest, SilentHelpIsTheEnglishTableInThirtyColumns) {
  const RunResult result = Run({"-silent", "-h"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = SplitLines(result.out);
  ASSERT_GE(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0].rfind("compver: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "");
  // Two characters and 28 spaces make the 30 columns. In the same way "-tracelevel <level>" has 19
  // characters and takes 11 spaces, and "-silent" has 7 and takes 23.
  EXPECT_EQ(lines[2], "-h" + std::string(28, ' ') + " - show help");
  const std::string trace_row = "-tracelevel <level>" + std::string(11, ' ') +
                                " - set the level of traces:\n\tERR - only error messages\n\t";
  EXPECT_NE(result.out.find(trace_row), std::string::npos) << result.out;
  int tab_lines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Tab lines are counted only directly below the -tracelevel row; the inner loop moves i past
    // them, so none is looked at twice.
    if (lines[i].rfind("-tracelevel", 0) != 0) continue;
    while (i + 1 < lines.size() && lines[i + 1].rfind('\t', 0) == 0) ++tab_lines, ++i;
  }
  EXPECT_EQ(tab_lines, 4);
  // This option is 31 characters long, more than the column holds, so it gets no padding and the
  // separator follows at once.
  EXPECT_NE(result.out.find("\n-proxyconfig <config_file_path> - path to file with proxy config\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("\n-silent" + std::string(23, ' ') + " - run scan without GUI\n"),
            std::string::npos);
  // These switches are left out of the help. The leading newline ties the search to the start of a
  // row, so the same text inside a description would not count.
  for (const char* absent : {"\n-ui", "\n-lang", "\n-customonly"}) {
    EXPECT_EQ(result.out.find(absent), std::string::npos) << absent;
  }
}

TEST_F(ProgramTest, ABadCommandLineShowsTheErrorTheHelpAndTheColouredMessage) {
  static const struct {
    const char* name;
    std::vector<std::string> args;
    const char* first;  // the line before the help, or null
  } cases[] = {
      {"unsupported option",
       {"-silent", "-x"},
       "Error: You are using an unsupported command-line parameter: <-x>"},
      {"process level too high", {"-silent", "-processlevel", "9"}, nullptr},
      {"trace level unknown", {"-silent", "-tracelevel", "INFO"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.exitStatus, 255);
    // Nothing goes to the error stream; the error, the help and the closing message are all in the
    // standard output.
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_GE(lines.size(), 4u) << result.out;
    if (c.first != nullptr) {
      // The specific error, a blank line and the first help row must follow each other directly.
      EXPECT_NE(result.out.find(std::string(c.first) + "\n\n-h "), std::string::npos) << result.out;
    }
    EXPECT_NE(result.out.find("\n-h" + std::string(28, ' ') + " - show help\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(lines.back(), std::string(kErrorWord) + "Invalid argument in command line");
  }
}

TEST_F(ConsoleRunTest, WithoutTheLicenceSwitchTheConsoleRefusesAndTheRunEnds) {
  const RunResult result = RunSilent({});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.err, "");
  // Searched as one block, so the three lines must come in this order with nothing between them.
  const std::string expected_out = "Product folder <" + data_.string() + ">\n" + kErrorWord +
                                   "EULA must be accepted by command line argument\n"
                                   "Error: Missing parameter -accepteula! Exiting...\n";
  EXPECT_NE(result.out.find(expected_out), std::string::npos) << result.out;
  // The folder for the legal notices is created even though the licence was not accepted.
  EXPECT_TRUE(fs::is_directory(data_ / "Legal notices"));
  const std::vector<std::string> trace = TraceLines();
  // The settings are traced even for a refused run; without a -processlevel switch the level is to
  // skip all threats.
  for (const char* line : {"Silent mode settings:", "   Process level <Skip all threats>",
                           "   AD is <disabled>", "   Reboot after AD count <0>",
                           "zph: automode: Program initialization status is <EulaNotAccepted>"}) {
    EXPECT_TRUE(HasLine(trace, line)) << line;
  }
}

TEST_F(ConsoleRunTest, WithTheLicenceTheStartUpGoesOnToTheServiceManager) {
  // Without the service-manager module the start stops there.
  fs::remove(program_folder_ / "libapp_core.so");
  const RunResult result = RunSilent({"-accepteula"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = SplitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string(kErrorWord) + "Can't initialize service manager");
  std::string last_percentage;
  for (const std::string& line : TraceLines()) {
    // Each match replaces the one before, so after the loop this holds the last percentage
    // reached, which has to be 40.
    if (line.find("zph: automode: Load percentage is ") != std::string::npos)
      last_percentage = line;
  }
  EXPECT_NE(last_percentage.find("zph: automode: Load percentage is 40%"), std::string::npos)
      << last_percentage;
}

TEST_F(ConsoleRunTest, ASecondInstanceIsToldAndEnds) {
  // A first run names the lock file.
  (void)RunSilent({});
  // The lock's name is taken from the trace, not built here. The run without the licence switch is
  // enough, because it names the file before it ends.
  const std::string lock = LockFileOf(TraceLines());
  ASSERT_FALSE(lock.empty());
  ASSERT_EQ(fs::path(lock).parent_path(), tmp_);
  const std::string message =
      std::string(kErrorWord) +
      "Another instance of utility is running. Please close it and try again.\n";

  fs::remove_all(data_);
  // The flock utility takes the lock and holds it while the program runs below it, which stands in
  // for a first instance. The launcher is cleared afterwards so that the next run starts without
  // it.
  launcher_ = {"flock", lock};
  RunResult result = RunSilent({"-accepteula"});
  launcher_.clear();
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_NE(result.out.find(message), std::string::npos) << result.out;
  EXPECT_TRUE(HasLine(TraceLines(), "Can't lock unique run mutex with error 0x1"));

  // A link in its place is not followed and its target stays as it was.
  fs::remove(lock);
  const fs::path target = root_ / "target";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the program starts.
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, lock);
  fs::remove_all(data_);
  result = RunSilent({"-accepteula"});
  EXPECT_EQ(result.exitStatus, 255);
  // That is no other instance: the line names the file and why.
  EXPECT_NE(result.out.find("Error: Can't create lock file <" + lock + ">"), std::string::npos)
      << result.out;
  // This is the system's text for ELOOP, the error that an open with O_NOFOLLOW gives on a
  // symbolic link.
  EXPECT_NE(result.out.find(": Too many levels of symbolic links\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(ReadFile(target), "keep me");
  // The program must leave the link in place as well, neither deleting it nor putting a new lock
  // file there.
  EXPECT_TRUE(fs::is_symlink(lock));
}

}  // namespace
}  // namespace quibl::e2e
