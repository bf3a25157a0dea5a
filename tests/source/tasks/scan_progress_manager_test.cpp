// The scan-progress manager over real scans of the test's folders: the progress file a stopped
// scan leaves byte for byte, its loading at the next start, the marks it puts on the planned
// folders, and the end of the resume once every planned folder was walked.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "source/tasks/scan_progress_manager.h"
#include "tasks_test_support.h"

namespace zeph::task::test {
namespace {

class ScanProgressTest : public ScanTaskTest {
 protected:
  void SetUp() override {
    ScanTaskTest::SetUp();
    progress_file_ = folder_ + "/scanProgress.xml";
    first_ = folder_ + "/first";
    second_ = folder_ + "/second & more";
    for (const std::string& folder : {first_, second_}) {
      std::filesystem::create_directories(folder);
      for (const char* name : {"/1.txt", "/2.txt", "/3.txt"}) WriteBytes(folder + name, "clean\n");
    }
  }
  void TearDown() override {
    manager_object_ = nullptr;
    marks_.clear();
    ScanTaskTest::TearDown();
  }

  ScanProgressManager* NewManager() {
    oqa::Object<ScanProgressManager, oqa::LocatorObjectFactory>* created = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<ScanProgressManager>(&locator_, &created), oqa::rc::kOk);
    manager_object_.attach(static_cast<malware_scan::IScanEventObserver*>(created));
    return created;
  }

  // Runs one scan of the planned folders with the manager watching, as the business logic sets
  // it up; stop_after > 0 stops the task once that many objects were scanned, 0 runs to the end,
  // -1 stops it at the start of the scan.
  void RunScan(ScanProgressManager* manager, const std::vector<std::string>& planned,
               int stop_after, const std::vector<std::string>& scanned = {}) {
    RecordingObserver stopper;  // outlives the parameters that hold it
    _MalwareScanParameters parameters;
    AddPlanned(parameters.scanners, planned);
    ASSERT_EQ(manager->SetPlannedCustomScanners(parameters), oqa::rc::kOk);
    for (malware_scan::ScannerInfo& scanner : parameters.scanners) {
      ASSERT_EQ(manager->ApplySavedProgress(scanner), oqa::rc::kOk);
    }
    if (!scanned.empty()) {
      parameters.scanners.clear();
      for (const std::string& folder : scanned) parameters.scanners.push_back(Custom(folder));
    }
    marks_ = malware_scan::ExpandPlannedScanners(parameters.scanners, nullptr);
    oqa::Object<TestScanTask, oqa::LocatorObjectFactory>* task = nullptr;
    ASSERT_EQ(oqa::CreateObjectNoQuery<TestScanTask>(&locator_, &task), oqa::rc::kOk);
    task_.attach(static_cast<oqa::IRunnable*>(task));
    int objects = 0;
    walked_.clear();
    stopper.hook = [&](const Heard& heard) {
      if (heard.name == "OnObjectScanFinished") walked_.push_back(heard.text);
      if (stop_after < 0 && heard.name == "OnScanStarted") task->Stop();
      if (heard.name == "OnObjectScanFinished" && ++objects == stop_after) task->Stop();
    };
    parameters.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(&stopper));
    parameters.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(manager));
    parameters.disinfector.copy_from(&disinfector_);
    ASSERT_EQ(task->Init(1, 1, parameters), oqa::rc::kOk);
    task->Run();
    task_ = nullptr;
  }

  // The planned folders as one record each, or (asList_) as the command line's one record over a
  // shared list of them.
  void AddPlanned(malware_scan::ScannerList& scanners,
                  const std::vector<std::string>& folders) const {
    if (!asList_ || folders.empty()) {
      for (const std::string& folder : folders) scanners.push_back(Custom(folder));
      return;
    }
    auto list = std::make_shared<malware_scan::FolderList>();
    for (const std::string& folder : folders) {
      const oqa::types::u16string_t path = U16(folder);
      list->Add(std::u16string_view(path.data(), path.size()));
    }
    malware_scan::ScannerInfo record = Custom("");
    record.target.folders = std::move(list);
    scanners.push_back(std::move(record));
  }

  static std::string Entry(const std::string& status, const std::string& target,
                           const std::string& last = {}) {
    std::string out = "    <Scanner type=\"Custom\" Status=\"" + status + "\" >\r\n" +
                      "        <TargetPath>" + target + "</TargetPath>\r\n";
    if (!last.empty()) out += "        <LastCheckedPath>" + last + "</LastCheckedPath>\r\n";
    return out + "    </Scanner>\r\n";
  }
  static std::string Document(const std::string& entries) {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CustomScanProgress>\r\n" +
           entries + "</CustomScanProgress>\r\n";
  }

  std::string progress_file_, first_, second_;
  bool asList_ = false;
  malware_scan::ScannerList marks_;
  std::vector<std::string> walked_;  // the objects the last scan reported, in order
  oqa::objptr_t<malware_scan::IScanEventObserver> manager_object_;
};

TEST_F(ScanProgressTest, StoppedScanLeavesTheFileOfWhatWasWalked) {
  const std::string escaped_second = folder_ + "/second &amp; more";
  struct Case {
    const char* name;
    int stop_after;
    std::string expected;  // empty: no file
  };
  const Case cases[] = {
      {"inside the second folder", 5,
       Document(Entry("Finished", first_) +
                Entry("InProgress", escaped_second, escaped_second + "/2.txt"))},
      {"inside the first folder", 2, Document(Entry("InProgress", first_, first_ + "/2.txt"))},
      {"before any folder", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanProgressManager* manager = NewManager();
    ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
    // An old file of that name is replaced, or removed when there is nothing to keep.
    WriteBytes(progress_file_, "left over");
    RunScan(manager, {first_, second_}, c.stop_after);
    if (c.expected.empty()) {
      EXPECT_FALSE(std::filesystem::exists(progress_file_));
    } else {
      EXPECT_EQ(ReadBytes(progress_file_), c.expected);
    }
    std::filesystem::remove(progress_file_);
  }
}

TEST_F(ScanProgressTest, NextStartResumesAfterTheSavedPath) {
  ScanProgressManager* manager = NewManager();
  ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
  RunScan(manager, {first_, second_}, 5);
  ASSERT_TRUE(std::filesystem::exists(progress_file_));

  // The next run: the file is loaded and removed at once.
  manager = NewManager();
  ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
  EXPECT_TRUE(HasLine("zeph: customProgress: Remove saved progress"));
  EXPECT_TRUE(HasLine("zeph: customProgress: Partial scan <" + second_ + ">, last checked file <" +
                      second_ + "/2.txt>"));
  EXPECT_FALSE(std::filesystem::exists(progress_file_));

  script_.resumes.clear();
  RunScan(manager, {first_, second_}, 0);
  ASSERT_EQ(marks_.size(), 2u);
  EXPECT_EQ(marks_[0].target.resumeState, 1u);
  EXPECT_EQ(marks_[1].target.resumeState, 2u);
  EXPECT_EQ(marks_[1].target.resumeClass, 4u);
  EXPECT_EQ(Utf8(marks_[1].target.lastCheckedPath), second_ + "/2.txt");
  // The first folder is left out and the second goes on after the saved path.
  ASSERT_EQ(script_.resumes.size(), 2u);
  EXPECT_EQ(std::get<1>(script_.resumes[0]), 1u);
  EXPECT_EQ(std::get<2>(script_.resumes[1]), second_ + "/2.txt");
  EXPECT_EQ(walked_, std::vector<std::string>{second_ + "/3.txt"});
  EXPECT_TRUE(HasLine("zeph: customProgress: All planned custom scans is complete"));
  EXPECT_FALSE(std::filesystem::exists(progress_file_));
}

// The command line's folders come as one record over a shared list: the file a stop leaves, the
// marks the next start puts on each folder and what it walks then are those of one record per
// folder; a folder after the one in progress starts anew.
TEST_F(ScanProgressTest, AListOfFoldersStopsAndResumesAsOneRecordPerFolder) {
  const std::string third = folder_ + "/third";
  std::filesystem::create_directories(third);
  for (const char* name : {"/1.txt", "/2.txt", "/3.txt"}) WriteBytes(third + name, "clean\n");
  const std::vector<std::string> planned = {first_, second_, third};
  struct Outcome {
    std::string file;
    std::vector<std::string> stopped, resumed, marks;
    std::vector<std::tuple<std::string, std::uint32_t, std::string>> resumes;
  };
  Outcome seen[2];
  for (const bool as_list : {false, true}) {
    SCOPED_TRACE(as_list ? "one record over a list" : "one record per folder");
    asList_ = as_list;
    Outcome& outcome = seen[as_list ? 1 : 0];
    ScanProgressManager* manager = NewManager();
    ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
    RunScan(manager, planned, 5);
    outcome.stopped = walked_;
    outcome.file = ReadBytes(progress_file_);

    manager = NewManager();
    ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
    script_.resumes.clear();
    RunScan(manager, planned, 0);
    outcome.resumed = walked_;
    outcome.resumes = script_.resumes;
    for (const malware_scan::ScannerInfo& mark : marks_) {
      outcome.marks.push_back(
          Utf8(mark.target.path) + " " + std::to_string(mark.target.resumeState) + " " +
          std::to_string(mark.target.resumeClass) + " " + Utf8(mark.target.lastCheckedPath));
    }
    EXPECT_FALSE(std::filesystem::exists(progress_file_));
  }
  EXPECT_EQ(seen[0].file,
            Document(Entry("Finished", first_) +
                     Entry("InProgress", second_.substr(0, second_.size() - 6) + "&amp; more",
                           second_.substr(0, second_.size() - 6) + "&amp; more/2.txt")));
  EXPECT_EQ(seen[0].marks,
            (std::vector<std::string>{first_ + " 1 0 ", second_ + " 2 4 " + second_ + "/2.txt",
                                      third + " 0 0 "}));
  EXPECT_EQ(seen[0].resumed, (std::vector<std::string>{second_ + "/3.txt", third + "/1.txt",
                                                       third + "/2.txt", third + "/3.txt"}));
  EXPECT_EQ(seen[1].file, seen[0].file);
  EXPECT_EQ(seen[1].stopped, seen[0].stopped);
  EXPECT_EQ(seen[1].marks, seen[0].marks);
  EXPECT_EQ(seen[1].resumes, seen[0].resumes);
  EXPECT_EQ(seen[1].resumed, seen[0].resumed);
}

TEST_F(ScanProgressTest, ScanToTheEndClosesTheResume) {
  // A planned folder the scan never reached ends the resume too, with a warning.
  ScanProgressManager* manager = NewManager();
  ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
  RunScan(manager, {first_, second_}, 0, {first_});
  EXPECT_TRUE(HasLine("zeph: customProgress: Unexpected count of planned custom scans"));
  EXPECT_FALSE(HasLine("All planned custom scans is complete"));

  // After it, a stop saves nothing: no folder is planned any more.
  WriteBytes(progress_file_, "left over");
  RunScan(manager, {}, 2, {first_});
  EXPECT_FALSE(std::filesystem::exists(progress_file_));

  // The second pass of active disinfection is not watched.
  RunScan(manager, {first_}, 0);
  EXPECT_TRUE(HasLine("zeph: customProgress: All planned custom scans is complete"));
  malware_scan::ScannerList none;
  ASSERT_EQ(manager->OnScanStarted(none, true), oqa::rc::kOk);
  ASSERT_EQ(manager->OnTaskStop(nullptr), oqa::rc::kOk);
  ASSERT_EQ(manager->OnScanFinished(true), oqa::rc::kOk);
  EXPECT_FALSE(std::filesystem::exists(progress_file_));
}

// A folder planned more than once is done when it was scanned once, in a list or in records of
// their own; the resume ends with the last planned folder, and a stop names each folder once.
TEST_F(ScanProgressTest, AFolderPlannedTwiceIsDoneByOneScan) {
  for (const bool as_list : {false, true}) {
    SCOPED_TRACE(as_list ? "one record over a list" : "one record per folder");
    asList_ = as_list;
    const int from = static_cast<int>(tracer_.Lines().size());
    ScanProgressManager* manager = NewManager();
    ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
    RunScan(manager, {first_, second_, first_, second_}, 0);
    EXPECT_GE(LineIndex("zeph: customProgress: All planned custom scans is complete", from), 0);
    EXPECT_LT(LineIndex("Unexpected count of planned custom scans", from), 0);

    RunScan(manager, {first_, first_, second_}, 4);
    EXPECT_EQ(ReadBytes(progress_file_),
              Document(Entry("Finished", first_) +
                       Entry("InProgress", second_.substr(0, second_.size() - 6) + "&amp; more",
                             second_.substr(0, second_.size() - 6) + "&amp; more/1.txt")));
    std::filesystem::remove(progress_file_);
  }
}

TEST_F(ScanProgressTest, LoadingKeepsWhatIsWellFormed) {
  struct Case {
    const char* name;
    std::string body;  // the root's children
    std::string line;  // a line the loading logs
    const char* folder;
    std::uint32_t state;  // that folder's mark afterwards
  };
  const std::string a = folder_ + "/a";
  const std::string b = folder_ + "/b";
  const Case cases[] = {
      {"two entries in progress",
       Entry("InProgress", a, a + "/1") + Entry("InProgress", b, b + "/1"),
       "zeph: customProgress: Duplicate information of partial scan", "b", 0},
      {"status in small letters", Entry("finished", a),
       "zeph: customProgress: Unexpected \"Status\" value <finished>", "a", 0},
      {"entry in capitals",
       "<SCANNER Status=\"Finished\"><TargetPath>" + a + "</TargetPath></SCANNER>",
       "zeph: customProgress: Completed scan <" + a + ">", "a", 1},
      {"in progress without its last path", Entry("InProgress", a),
       "zeph: customProgress: Wrong file format. Missing <LastCheckedPath> status 0x", "a", 0},
      {"an ampersand", Entry("Finished", folder_ + "/x &amp; y"),
       "zeph: customProgress: Completed scan <" + folder_ + "/x & y>", "x & y", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(progress_file_, "<?xml version=\"1.0\"?>\n<AnyRoot>\n" + c.body + "</AnyRoot>\n");
    ScanProgressManager* manager = NewManager();
    ASSERT_EQ(manager->Init(U16(progress_file_)), oqa::rc::kOk);
    EXPECT_TRUE(HasLine(c.line));
    EXPECT_FALSE(std::filesystem::exists(progress_file_));
    malware_scan::ScannerInfo planned = Custom(folder_ + "/" + c.folder);
    ASSERT_EQ(manager->ApplySavedProgress(planned), oqa::rc::kOk);
    EXPECT_EQ(planned.target.resumeState, c.state);
    malware_scan::ScannerInfo first = Custom(a);
    ASSERT_EQ(manager->ApplySavedProgress(first), oqa::rc::kOk);
    if (c.body.find("InProgress") != std::string::npos && c.state == 0 &&
        std::string(c.folder) == "b") {
      EXPECT_EQ(first.target.resumeState, 2u);  // the first entry in progress was kept
    }
  }
  // A file that is no XML stays, and Init fails.
  WriteBytes(progress_file_, "not xml <<<");
  EXPECT_TRUE(oqa::Failed(NewManager()->Init(U16(progress_file_))));
  EXPECT_TRUE(std::filesystem::exists(progress_file_));
  EXPECT_EQ(NewManager()->Init(oqa::types::u16string_t()), oqa::rc::kInvalidArgument);
}

}  // namespace
}  // namespace zeph::task::test
