// The run against what a hostile or hurried user does: file names that would forge console lines
// or break the XML reports, Ctrl-C and a second Ctrl-C during a scan, and a start without a
// display.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

constexpr char kStopping[] = "Stopping\u2026";

class StopAndNamesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    data_ = root_ / "D";
  }

  // quibl -silent -accepteula -dontencrypt -customonly -d D, then args.
  std::vector<std::string> Prefixed(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-silent",     "-accepteula", "-dontencrypt",
                                    "-customonly", "-d",          data_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  static std::vector<std::string> LinesStartingWith(const std::string& out,
                                                    const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : SplitLines(out)) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  // The count of the scan summary's "Processed" row; -1 when there is none.
  static long Processed(const std::string& out) {
    const std::vector<std::string> rows = LinesStartingWith(out, "\tProcessed: ");
    return rows.empty() ? -1 : std::stol(rows.front().substr(12));
  }
  std::vector<fs::path> Reports(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const fs::path& file : FilesIn(data_ / "Reports")) {
      if (file.filename().string().rfind(prefix, 0) == 0) found.push_back(file);
    }
    return found;
  }
  // A tree of folders of `per_folder` files each, the first of every folder the test file, so
  // that the scan's progress shows on the console ("Threat <" lines).
  fs::path LargeTree(int folders, int per_folder) {
    const fs::path tree = root_ / "tree";
    const std::string text(600, 'c');
    for (int d = 0; d < folders; ++d) {
      const fs::path folder = tree / ("d" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < per_folder; ++f) {
        WriteFile(folder / ("f" + std::to_string(f) + ".txt"), f == 0 ? TestFileBytes() : text);
      }
    }
    return tree;
  }

  fs::path data_;
};

// A file whose name holds line breaks and a whole threat line of its own: one threat line, the
// name escaped in it.
TEST_F(StopAndNamesTest, AForgedNamePrintsExactlyOneEscapedThreatLine) {
  const std::string detection = DetectionName();
  ASSERT_FALSE(detection.empty()) << "the bases list no digest of the test file";
  const fs::path folder = root_ / "F";
  const std::string forged = "x\nThreat <Fake.Spoof> is detected on object <SPOOFED>\ny.com";
  WriteFile(folder / forged, TestFileBytes());
  const RunResult result = Run(Prefixed({"-custom", folder.string()}));
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(LinesStartingWith(result.out, "Threat <"),
            std::vector<std::string>{"Threat <" + detection + "> is detected on object <" +
                                     (folder / "x").string() +
                                     "\\nThreat <Fake.Spoof> is detected on object "
                                     "<SPOOFED>\\ny.com>"})
      << result.out;
  EXPECT_TRUE(LinesStartingWith(result.out, "<SPOOFED>").empty());
}

// A name that is not UTF-8, with a control character: both reports are well-formed XML and show
// the escaped name, and the quarantine keeps the very bytes.
TEST_F(StopAndNamesTest, ANameThatIsNotUtf8LeavesReportsThatParse) {
  const fs::path folder = root_ / "N";
  const std::string name = "bad\xff\xfe\xc0name\x01.com";
  WriteFile(folder / name, TestFileBytes());
  const RunResult result =
      Run(Prefixed({"-custom", folder.string(), "-details", "-processlevel", "3"}));
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(LinesStartingWith(result.out, "Threat <").size(), 1u) << result.out;
  EXPECT_NE(result.out.find("bad\\xFF\\xFE\\xC0name\\x01.com>"), std::string::npos) << result.out;
  const std::vector<fs::path> reports = Reports("report_");
  const std::vector<fs::path> details = Reports("details_");
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(details.size(), 1u);
  for (const fs::path& report : {reports[0], details[0]}) {
    SCOPED_TRACE(report.string());
    const auto [status, said] = XmlLint(report);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(ReadFile(report).find("bad\\xFF\\xFE\\xC0name\\x01.com"), std::string::npos);
  }
  // The restore puts the object back under its very bytes.
  EXPECT_FALSE(fs::exists(folder / name));
  const std::vector<QuarantineEntry> containers = ListQuarantine(data_);
  ASSERT_EQ(containers.size(), 1u);
  const auto [said, status] = RunQuarantineTool(data_, "restore", {containers[0].path});
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(ReadFile(folder / name), TestFileBytes());
}

// Ctrl-C during a scan of a large tree: the running objects finish, the summary, the report and
// the progress file are written, and the next run with "-customresume" scans only what was left.
// Both runs are report-only (process level 0).
TEST_F(StopAndNamesTest, CtrlCStopsTheScanAndTheNextRunResumesIt) {
  constexpr long kFiles = 30 * 500;
  const fs::path tree = LargeTree(30, 500);
  const std::vector<std::string> args = Prefixed({"-custom", tree.string(), "-customresume"});
  // At the third threat found, so that the scan is well under way.
  const RunResult stopped = RunSignalledAt(args, {{"Threat <", 3, SIGINT}});
  // A stopped scan did not do what it was asked.
  EXPECT_EQ(stopped.exitStatus, 255) << stopped.out;
  EXPECT_EQ(LinesStartingWith(stopped.out, kStopping).size(), 1u) << stopped.out;
  ExpectInOrder(stopped.out, {kStopping, "Scan is finished with results:\n", "\tProcessed: "});
  const long first = Processed(stopped.out);
  ASSERT_GT(first, 0) << stopped.out;
  ASSERT_LT(first, kFiles) << "the scan ended before the signal";
  EXPECT_EQ(Reports("report_").size(), 1u);
  ASSERT_TRUE(fs::exists(data_ / "scanProgress.xml"));

  const RunResult resumed = Run(args);
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.out;
  const long second = Processed(resumed.out);
  // Nothing is left out; objects that were in flight, or queued behind the last one checked, when
  // the stop came may be scanned again.
  EXPECT_LT(second, kFiles);
  EXPECT_GE(first + second, kFiles);
  EXPECT_FALSE(fs::exists(data_ / "scanProgress.xml"));
}

// The same for a list-driven scan of the tree's folders, one a line, with a folder given twice
// and a missing one: the folders the stopped run finished are not scanned again, the missing one
// is named by both runs, and nothing is left out.
TEST_F(StopAndNamesTest, CtrlCDuringAListDrivenScanResumesWithTheFoldersLeft) {
  constexpr long kFolders = 30, kPerFolder = 500;
  const fs::path tree = LargeTree(kFolders, kPerFolder);
  const std::string missing = (root_ / "missing").string();
  std::string list;
  for (long d = 0; d < kFolders; ++d) {
    list += (tree / ("d" + std::to_string(d))).string() + "\n";
    if (d == 1) list += missing + "\n" + (tree / "d0").string() + "\n";
  }
  WriteFile(root_ / "list.txt", list);
  const std::vector<std::string> args =
      Prefixed({"-customlist", (root_ / "list.txt").string(), "-customresume"});
  const std::string named = "Path <" + missing + "> is not scanned: File not found";
  const RunResult stopped = RunSignalledAt(args, {{"Threat <", 3, SIGINT}});
  EXPECT_EQ(stopped.exitStatus, 255) << stopped.out;
  EXPECT_TRUE(HasLine(stopped.out, named)) << stopped.out;
  const long first = Processed(stopped.out);
  ASSERT_GT(first, 0) << stopped.out;
  ASSERT_LT(first, kFolders * kPerFolder) << "the scan ended before the signal";
  ASSERT_TRUE(fs::exists(data_ / "scanProgress.xml"));
  const std::string progress = ReadFile(data_ / "scanProgress.xml");
  long finished = 0;
  for (std::size_t at = progress.find("Status=\"Finished\""); at != std::string::npos;
       at = progress.find("Status=\"Finished\"", at + 1)) {
    ++finished;
  }

  const RunResult resumed = Run(args);
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.out;
  EXPECT_TRUE(HasLine(resumed.out, named)) << resumed.out;
  const long second = Processed(resumed.out);
  EXPECT_LE(second, (kFolders - finished) * kPerFolder) << progress;
  EXPECT_GE(first + second, kFolders * kPerFolder);
  EXPECT_FALSE(fs::exists(data_ / "scanProgress.xml"));
}

// Ctrl-C during the disinfection: the objects in hand finish and none is left half-done, every
// copy is in place as it was or in exactly one complete container, the disinfection stops before
// its end, and the summary still comes.
TEST_F(StopAndNamesTest, CtrlCDuringTheDisinfectionLeavesNoObjectHalfDone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "two hundred threats: the normal tree's case";
#endif
  const fs::path infected = root_ / "I";
  constexpr int kCopies = 200;
  for (int i = 0; i < kCopies; ++i) {
    WriteFile(infected / ("t" + std::to_string(i)), TestFileBytes());
  }
  const RunResult stopped =
      RunSignalledAt(Prefixed({"-custom", infected.string(), "-processlevel", "3"}),
                     {{"Disinfection action <", 20, SIGINT}});
  EXPECT_EQ(stopped.exitStatus, 255) << stopped.out;
  EXPECT_EQ(LinesStartingWith(stopped.out, kStopping).size(), 1u) << stopped.out;
  ExpectInOrder(stopped.out, {kStopping, "Disinfection is finished with results:\n"});
  ExpectCopiesInPlaceOrHeldOnce(data_, infected, kCopies);
  // The stop ended the disinfection before its end: the threats after it are where they were,
  // each counted as left in place.
  int in_place = 0;
  for (int i = 0; i < kCopies; ++i) {
    if (fs::exists(infected / ("t" + std::to_string(i)))) ++in_place;
  }
  EXPECT_GT(in_place, 0) << stopped.out;
  EXPECT_TRUE(HasLine(stopped.out, std::string(kErrorWord) + "The chosen action failed for " +
                                       std::to_string(in_place) + " threats, left in place"))
      << stopped.out;
}

// A second Ctrl-C does not wait for the stop: the process ends at once with -1, by its own exit
// and not by the signal.
TEST_F(StopAndNamesTest, ASecondCtrlCEndsTheRunAtOnce) {
  const fs::path tree = LargeTree(30, 500);
  const RunResult result = RunSignalledAt(Prefixed({"-custom", tree.string()}),
                                          {{"Threat <", 3, SIGINT}, {kStopping, 1, SIGINT}});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_EQ(LinesStartingWith(result.out, kStopping).size(), 1u) << result.out;
}

// Without a display and without "-silent", help included: one line that says so and names
// "-silent", and the run ends with -1, never by a signal.
TEST_F(StopAndNamesTest, WithoutADisplayTheStartSaysSoAndEnds) {
  const struct {
    const char* what;
    std::vector<std::string> launcher;
    std::vector<std::string> args;
  } cases[] = {
      {"help, no display set",
       {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
       {"-h"}},
      {"a scan, no display set",
       {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
       {"-accepteula", "-d", data_.string()}},
      {"a display that cannot be opened",
       {"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
        "DISPLAY=unix:" + (root_ / "no-x-server").string()},
       {"-h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_ = c.launcher;
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.exitStatus, 255) << result.out << result.err;
    // The banner, for a scan the product folder, then the line, last.
    const std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines.front().rfind("compver: ", 0), 0u);
    EXPECT_EQ(LinesStartingWith(result.out, "No usable display (").size(), 1u);
    EXPECT_EQ(lines.back().rfind("No usable display (", 0), 0u);
    EXPECT_NE(lines.back().find("\"-silent\" runs the console scan"), std::string::npos);
    // The toolkit never started.
    EXPECT_EQ(result.err.find("could not connect to display"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace quibl::e2e
