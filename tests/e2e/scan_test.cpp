// Silent scans of folders in the test's own temporary folder, start to end: clean files, the
// standard anti-virus test file reported only, put into the quarantine, the detailed report,
// and a run killed in the middle of its disinfection.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "quibl/constants.h"

namespace quibl::e2e {
namespace {

constexpr char kScanBanner[] = "=================================";

class ScanTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    data_ = root_ / "D";
    detection_ = DetectionName();
    ASSERT_FALSE(detection_.empty()) << "the bases list no digest of the test file";
  }

  // quibl -silent -accepteula -customonly -d D, then args.
  RunResult Scan(const std::vector<std::string>& args) { return Run(Prefixed(args)); }
  std::vector<std::string> Prefixed(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-silent", "-accepteula", "-customonly", "-d", data_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // The quarantine of D, through the quarantine manager.
  std::vector<QuarantineEntry> Quarantine() { return ListQuarantine(data_); }
  // The object's bytes of one container.
  std::string ContainerData(const std::string& container) {
    const fs::path out = root_ / "container-data";
    const auto [text, status] = RunQuarantineTool(data_, "data", {container, out.string()});
    EXPECT_EQ(status, 0) << text;
    return ReadFile(out);
  }
  // Puts a container's object back through the scanning service's restore.
  void RestoreContainer(const std::string& container) {
    const auto [text, status] = RunQuarantineTool(data_, "restore", {container});
    EXPECT_EQ(status, 0) << text;
  }

  std::vector<fs::path> Reports(const std::string& prefix) {
    std::vector<fs::path> found;
    for (const fs::path& file : FilesIn(data_ / "Reports")) {
      if (file.filename().string().rfind(prefix, 0) == 0) found.push_back(file);
    }
    return found;
  }

  fs::path data_;
  std::string detection_;
};

TEST_F(ScanTest, CleanFilesAreCountedAndReported) {
  const fs::path clean = root_ / "C";
  WriteFile(clean / "a.txt", "just text\n");
  WriteFile(clean / "sub" / "b.txt", "more text\n");
  const RunResult result = Scan({"-custom", clean.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(std::string(kScanBanner) + "\nScan is started\n" + kScanBanner + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(std::string(kScanBanner) +
                            "\nScan is finished with results:\n\tProcessed: 2\n"
                            "\tProcessing errors: 0\n\tDetected: 0\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(CountPrefix(result.out, "Threat <"), 0u);
  EXPECT_EQ(CountPrefix(result.out, "Disinfection is started"), 0u);
  EXPECT_EQ(Reports("report_").size(), 1u);
}

TEST_F(ScanTest, AScanThatCannotStartEndsTheRunWithAnError) {
  // Only the folders of the command line, and none given: nothing to scan.
  const RunResult result = Scan({});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_TRUE(HasLine(
      result.out, std::string(kErrorWord) + "Can't start malware scan task with error 0x80000046"))
      << result.out;
  EXPECT_EQ(CountPrefix(result.out, "Scan is started"), 0u);
}

TEST_F(ScanTest, AThreatIsOnlyReportedAtTheDefaultProcessLevel) {
  const fs::path infected = root_ / "I";
  WriteFile(infected / "t", TestFileBytes());
  const RunResult result = Scan({"-custom", infected.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::string object = (infected / "t").string();
  EXPECT_TRUE(
      HasLine(result.out, "Threat <" + detection_ + "> is detected on object <" + object + ">"))
      << result.out;
  EXPECT_TRUE(HasLine(result.out, "\tDetected: 1")) << result.out;
  EXPECT_TRUE(HasLine(result.out, "Action <Skip> is selected for threat <" + detection_ +
                                      "> on object <" + object + ">"))
      << result.out;
  EXPECT_EQ(CountPrefix(result.out, "Disinfection is started"), 0u) << result.out;
  EXPECT_EQ(ReadFile(infected / "t"), TestFileBytes());
}

TEST_F(ScanTest, AtProcessLevelThreeTheThreatGoesIntoTheQuarantine) {
  const fs::path infected = root_ / "I";
  const fs::path object = infected / "t";
  WriteFile(object, TestFileBytes());
  ::chmod(object.c_str(), 0640);
  const RunResult result = Scan({"-custom", infected.string(), "-processlevel", "3"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::string tail = "> for threat <" + detection_ + "> on object <" + object.string() + ">";
  const std::vector<std::string> lines = SplitLines(result.out);
  std::string action;
  std::string status;
  for (const std::string& line : lines) {
    const std::string selected = "Action <";
    if (line.rfind(selected, 0) == 0) action = line.substr(8, line.find('>') - 8);
    const std::string finished = "Disinfection action <" + action + tail;
    if (!action.empty() && line.rfind(finished + " is finished with status <", 0) == 0) {
      status = line.substr(finished.size() + 26);
      status.pop_back();
    }
  }
  EXPECT_TRUE(action == "Quarantine" || action == "Delete") << result.out;
  EXPECT_NE(result.out.find(std::string(kScanBanner) + "\nDisinfection is started\n" + kScanBanner),
            std::string::npos)
      << result.out;
  ASSERT_TRUE(status == "Quarantined" || status == "Deleted") << result.out;
  EXPECT_TRUE(HasLine(result.out, "\t" + status + ": 1")) << result.out;
  EXPECT_FALSE(fs::exists(object));

  // One container, in the run's folder, holding the file as it was.
  std::vector<fs::path> containers;
  for (const auto& entry : fs::recursive_directory_iterator(data_ / "Quarantine")) {
    if (entry.path().extension() == ".zrq") containers.push_back(entry.path());
  }
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].parent_path().filename(), "QUIBLQ0000");
  EXPECT_EQ(ReadFile(containers[0]).substr(0, 4), "WMJD");
  const std::vector<QuarantineEntry> listed = Quarantine();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, containers[0].string());
  EXPECT_EQ(listed[0].original, object.string());
  EXPECT_EQ(listed[0].sha256, kTestFileSha256);
  EXPECT_EQ(listed[0].dataSha256, kTestFileSha256);
  EXPECT_EQ(ContainerData(listed[0].path), TestFileBytes());

  // The restore puts the file back as it was, mode included, and leaves no container.
  RestoreContainer(listed[0].path);
  EXPECT_EQ(ReadFile(object), TestFileBytes());
  struct stat facts {};
  ASSERT_EQ(::lstat(object.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISREG(facts.st_mode));
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
  EXPECT_TRUE(Quarantine().empty());
  EXPECT_FALSE(fs::exists(containers[0]));
}

TEST_F(ScanTest, TheScanWritesItsReportAndWithDetailsTheScrambledDetailedReport) {
  const fs::path infected = root_ / "I";
  WriteFile(infected / "t", TestFileBytes());
  const RunResult result = Scan({"-custom", infected.string(), "-details"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(Reports("report_").size(), 1u);
  const std::vector<fs::path> details = Reports("details_");
  ASSERT_EQ(details.size(), 1u);
  const std::string name = details[0].filename().string();
  EXPECT_EQ(name.substr(name.size() - 9), ".zrp.enc1") << name;
  std::string text = ReadFile(details[0]);
  for (char& c : text) c = static_cast<char>(c ^ quibl::constants::kEnc1Key);
  // UTF-8, with or without its byte-order mark.
  if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text.substr(0, 64);
  EXPECT_NE(text.find(detection_), std::string::npos);
}

// The second scan of unchanged files answers the clean ones from the verdict cache: it prints
// and reports exactly what the first printed and reported, times aside; a file changed since is
// scanned again.
TEST_F(ScanTest, ARescanOfUnchangedFilesReportsWhatTheFirstScanReported) {
  const fs::path tree = root_ / "R";
  WriteFile(tree / "a.txt", "just text\n");
  WriteFile(tree / "sub" / "b.txt", "more text\n");
  WriteFile(tree / "sub" / "bad\xff\xfename", "a name that is not UTF-8\n");
  WriteFile(tree / "t", TestFileBytes());
  const std::vector<std::string> args = {"-custom", tree.string(), "-details", "-dontencrypt"};
  // The detailed report of each run, its times left out. The scan threads write their objects'
  // events as each is done, so a threat's event may stand before or after those of the files
  // scanned beside it: the events of a block are compared in sorted order.
  const auto details = [&](std::size_t run) {
    std::vector<fs::path> reports = Reports("details_");
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports.size(), run);
    if (reports.size() < run) return std::string();
    std::string text = ReadFile(reports[run - 1]);
    for (const char* attribute : {" Time=\"", " StartTime=\""}) {
      for (std::size_t at = text.find(attribute); at != std::string::npos;
           at = text.find(attribute, at)) {
        const std::size_t end = text.find('"', at + std::strlen(attribute));
        text.erase(at, end + 1 - at);
      }
    }
    std::string sorted;
    std::vector<std::string> events;
    bool in_block = false;
    for (const std::string& line : SplitLines(text)) {
      if (in_block && line.rfind("\t</Block>", 0) == 0) {
        std::sort(events.begin(), events.end());
        for (const std::string& event : events) sorted += event + "\n";
        events.clear();
        in_block = false;
      }
      if (in_block) {
        events.push_back(line);
      } else {
        sorted += line + "\n";
      }
      if (line.rfind("\t<Block", 0) == 0) in_block = true;
    }
    return sorted;
  };

  const RunResult first = Scan(args);
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  EXPECT_TRUE(HasLine(first.out, "\tProcessed: 4")) << first.out;
  EXPECT_TRUE(HasLine(first.out, "\tDetected: 1")) << first.out;
  const std::string first_details = details(1);
  EXPECT_NE(first_details.find("Action=\"Checked\""), std::string::npos) << first_details;

  const RunResult second = Scan(args);
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(details(2), first_details);

  WriteFile(tree / "a.txt", "changed text with a marker-free line\n");
  const RunResult third = Scan(args);
  ASSERT_EQ(third.exitStatus, 0) << third.out;
  EXPECT_EQ(third.out, first.out);
  EXPECT_EQ(details(3), first_details);
}

TEST_F(ScanTest, AKilledDisinfectionLosesNoFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Four runs over two hundred threats: the normal tree's case.
  GTEST_SKIP() << "too slow under a sanitizer";
#endif
  const fs::path infected = root_ / "I";
  constexpr int kCopies = 200;
  for (int i = 0; i < kCopies; ++i)
    WriteFile(infected / ("t" + std::to_string(i)), TestFileBytes());
  for (const int kill_after : {1, 50, 150}) {
    SCOPED_TRACE(kill_after);
    const RunResult killed =
        RunKilledAt(Prefixed({"-custom", infected.string(), "-processlevel", "3"}),
                    "Disinfection action <", kill_after);
    EXPECT_EQ(killed.exitStatus, -1) << "the run ended before it was killed:\n" << killed.out;
    ExpectCopiesInPlaceOrHeldOnce(data_, infected, kCopies);
  }
  // The next run on the same data folder comes up and finishes.
  const RunResult next = Scan({"-custom", infected.string()});
  EXPECT_EQ(next.exitStatus, 0) << next.out;
}

}  // namespace
}  // namespace quibl::e2e
