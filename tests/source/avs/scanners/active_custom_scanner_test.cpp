// The custom scan of the running system over trees in the test's own folder: what the walk scans
// and skips, the checks of the root, counting, estimation and resume, names that are not UTF-8,
// swapped folders, deep trees, read access and the disinfection operations.
#include "source/avs/scanners/active_custom_scanner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/verified_object.h"
#include "custom_scan_doubles.h"
#include "source/avs/scanners/scanner_factory.h"

namespace zeph::avs::test {
namespace {

class ActiveCustomScannerTest : public CustomScanFixture {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("custom");
    PrepareStage();
  }
  void TearDown() override {
    ReleaseStage();
    oqa::test::RemoveTempFolder(root_);
  }

  // A scanner of the folder (custom kind 4) or volume (3) with a resume part.
  ActiveCustomScanner& Make(const std::string& folder, std::uint32_t kind = 4,
                            std::uint32_t state = 0, const std::string& last = {}) {
    scanner_ = MakeScanner<ActiveCustomScanner>(&stage_, [&](ActiveCustomScanner& s) {
      UniversalPath target{kind, FileName16(folder)};
      EXPECT_EQ(s.Init(target, nullptr), oqa::rc::kOk);
      return s.SetProgress(state, 0, FileName16(last));
    });
    return *static_cast<ActiveCustomScanner*>(scanner_.get());
  }
  oqa::result_t ScanFolder(const std::string& folder, std::uint32_t kind = 4) {
    return Make(folder, kind).Scan(&stage_);
  }
  std::vector<std::string> Custom() { return LinesWith(env_.tracer, "zph: custom: "); }
  std::string root_;
};

// The one tree of the walk's rules: files in and below the root are scanned, an excluded folder,
// a link and a FIFO are skipped with their lines, and nothing of the excluded folder is named.
TEST_F(ActiveCustomScannerTest, WalkScansRegularFilesAndSkipsTheRest) {
  const std::string s = root_ + "/s";
  std::filesystem::create_directories(s + "/sub");
  std::filesystem::create_directories(s + "/skip");
  WriteTreeFile(root_ + "/outside", "MARKED");
  WriteTreeFile(s + "/f1");
  WriteTreeFile(s + "/f2");
  WriteTreeFile(s + "/sub/f3");
  WriteTreeFile(s + "/skip/f4");
  std::filesystem::create_symlink(root_ + "/outside", s + "/link");
  ASSERT_EQ(::mkfifo((s + "/fifo").c_str(), 0600), 0);
  stage_.excludes.insert(s + "/skip");

  ASSERT_EQ(ScanFolder(s), oqa::rc::kOk);
  // The count skips the excluded folder without a line, so the walk's skip line is the only one.
  EXPECT_TRUE(Has("zph: custom: Total count of files in dir <" + s + "> is 0x3"));
  EXPECT_TRUE(Has("zph: custom: Skip <" + s + "/skip> by path exclude"));
  EXPECT_TRUE(Has("zph: custom: Skip symlink <" + s + "/link>"));
  EXPECT_TRUE(Has("zph: custom: Skip block or character device <" + s + "/fifo>"));
  EXPECT_EQ(CountWith("zph: custom: Scan file <"), 3);
  EXPECT_TRUE(Has("zph: custom: All custom scan tasks are finished"));
  EXPECT_EQ(Scanned(), (std::set<std::string>{s + "/f1", s + "/f2", s + "/sub/f3"}));
  EXPECT_TRUE(stage_.detected.empty());
  EXPECT_EQ(CountWith("/skip/f4"), 0);
  for (std::uint32_t mode : stage_.procmodes) EXPECT_EQ(mode, 1u);
  // Progress stays below 100 against the exact total of 3.
  ASSERT_EQ(stage_.progress.size(), 3u);
  for (const auto& p : stage_.progress) EXPECT_LE(p.first, 99u);
}

// The checks before the walk, each ending the scan with 0 and its line.
TEST_F(ActiveCustomScannerTest, RootChecksSkipTheTarget) {
  std::filesystem::create_directories(root_ + "/empty");
  std::filesystem::create_directories(root_ + "/excl");
  stage_.excludes.insert(root_ + "/excl");
  struct Case {
    std::string folder;
    std::uint32_t state;
    std::vector<std::uint64_t> special;
    std::string line;
  } cases[] = {
      {root_ + "/empty", 1, {}, "Custom Scan for <" + root_ + "/empty> is skipped by progress"},
      {"/proc", 0, {0x9fa0}, "Custom Scan for </proc> is skipped by FS exclude"},
      {root_ + "/excl", 0, {}, "Custom Scan for <" + root_ + "/excl> is skipped by exclude"},
      // No kernel-special mount known: the root is scanned.
      {root_ + "/empty", 0, {}, "Directory is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    env_.tracer.lines.clear();
    stage_.kernel_special = c.special;
    EXPECT_EQ(Make(c.folder, 4, c.state).Scan(&stage_), oqa::rc::kOk);
    EXPECT_TRUE(Has("zph: custom: " + c.line));
    EXPECT_EQ(CountWith("Scan dir <"), 0);
  }
}

TEST_F(ActiveCustomScannerTest, FactoryBuildsTheActiveCustomScanner) {
  oqa::objptr_t<IScannerFactory> factory;
  ASSERT_EQ(CreateScannerFactoryObject(&stage_, factory.put()), oqa::rc::kOk);
  ScannerParameters parameters;
  parameters.osScannerType = kOsScannerActive;
  parameters.scannerType = kScannerCustom;
  oqa::objptr_t<IScanner> scanner;
  EXPECT_EQ(factory->CreateScanner(&parameters, nullptr, scanner.put()), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(env_.HasLine("zph: scanner: Can't init custom scanner with error 0x80000046"));
  parameters.target.kind = 4;
  parameters.target.path = FileName16(root_);
  ASSERT_EQ(factory->CreateScanner(&parameters, nullptr, scanner.put()), oqa::rc::kOk);
  EXPECT_EQ(scanner->GetOsScannerType(), kOsScannerActive);
  EXPECT_EQ(scanner->GetScannerType(), kScannerCustom);
  EXPECT_TRUE(scanner->SupportsRestore());
  ScannerParameters out;
  ASSERT_EQ(scanner->GetParameters(&out), oqa::rc::kOk);
  EXPECT_EQ(out.target.kind, 4u);
  EXPECT_EQ(FileBytes(out.target.path), root_);
}

// A volume is estimated from the default size and measured against the queued files at the end.
TEST_F(ActiveCustomScannerTest, VolumeIsEstimatedThenMeasuredByQueuedFiles) {
  WriteTreeFile(root_ + "/a");
  WriteTreeFile(root_ + "/b");
  ActiveCustomScanner& scanner = Make(root_, kCustomKindVolume);
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_TRUE(Has("zph: custom: Default volume size will be used"));
  EXPECT_TRUE(
      Has("zph: custom: Total size of files on volume is 0xc80000000, approximated file "
          "count is 0x41893"));
  EXPECT_TRUE(Has("zph: custom: Approximated total objects count is 0x41893"));
  EXPECT_TRUE(Has("zph: custom: Total custom tasks count is 0x2"));
  EXPECT_FALSE(scanner.counters().useApproximate());
  EXPECT_EQ(scanner.counters().exactTotal(), 2u);
}

std::int64_t g_count_clock_calls = 0;
// Past the limit from its fourth reading on.
std::int64_t SteppingClock() { return ++g_count_clock_calls > 3 ? 1000 + 61 : 1000; }

TEST_F(ActiveCustomScannerTest, CountPastTheLimitIsExtrapolated) {
  for (int i = 0; i < 6; ++i) WriteTreeFile(root_ + "/f" + std::to_string(i));
  ActiveCustomScanner& scanner = Make(root_);
  g_count_clock_calls = 0;
  scanner.SetClock(&SteppingClock);
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(CountWith("Timeout for recurse file counter"), 1);
  // The deadline reading and two entries counted before the limit passed.
  EXPECT_TRUE(Has("zph: custom: Approx count of files in dir <" + root_ + "> is 0x14"));
  EXPECT_EQ(stage_.scanned.size(), 6u);
}

TEST_F(ActiveCustomScannerTest, CheckInitPathRelatesTheSavedPosition) {
  std::filesystem::create_directories(root_ + "/data/photos/2020");
  WriteTreeFile(root_ + "/data/photos/2020/img.jpg");
  std::filesystem::create_directories(root_ + "/ab/c");
  struct Case {
    std::string root, last;
    oqa::result_t answer;
    std::string relative;
    std::string line;
  } cases[] = {
      {root_ + "/data", root_ + "/data//photos/./2019/../2020/img.jpg", oqa::rc::kOk,
       "/photos/2020/img.jpg", ""},
      {root_ + "/data", root_ + "/data/photos/gone.jpg", oqa::rc::kOk, "/photos",
       "Path <" + root_ + "/data/photos/gone.jpg> is not exists"},
      {root_ + "/a", root_ + "/ab/c", oqa::rc::kNotFound, "",
       "Path <" + root_ + "/ab/c> mismatch of init path <" + root_ + "/a> "},
      {root_ + "/data", root_ + "/data/photos/2020/img.jpg::$data", oqa::rc::kOk,
       "/photos/2020/img.jpg", ""},
      {"/", "/no-such-top-folder-of-quibl/x", oqa::rc::kOk, "", ""},
  };
  ActiveCustomScanner& scanner = Make(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    env_.tracer.lines.clear();
    oqa::types::u16string_t relative;
    EXPECT_EQ(scanner.CheckInitPath(FileName16(c.root), FileName16(c.last), relative), c.answer);
    EXPECT_EQ(FileBytes(relative), c.relative);
    if (!c.line.empty()) {
      EXPECT_TRUE(Has("zph: custom: " + c.line));
    }
  }
}

// Resume: the walk passes over what the interrupted scan handled and scans the saved file again;
// a saved file now excluded (never met) does not hide the rest of its folder.
TEST_F(ActiveCustomScannerTest, ResumeStartsAtTheSavedFile) {
  std::filesystem::create_directories(root_ + "/photos/2020");
  WriteTreeFile(root_ + "/photos/2020/img.jpg");
  WriteTreeFile(root_ + "/photos/2020/other.jpg");
  ActiveCustomScanner& scanner = Make(root_, 4, 2, root_ + "/photos/./2020//img.jpg");
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_TRUE(Has("zph: custom: Restore </photos/2020/img.jpg> begin"));
  EXPECT_TRUE(Has("zph: custom: Restore finished"));
  EXPECT_FALSE(scanner.restoring());
  EXPECT_TRUE(Scanned().count(root_ + "/photos/2020/img.jpg"));

  env_.tracer.lines.clear();
  stage_.scanned.clear();
  stage_.excludes.insert(root_ + "/photos/2020/img.jpg");
  ActiveCustomScanner& again = Make(root_, 4, 2, root_ + "/photos/2020/img.jpg");
  ASSERT_EQ(again.Scan(&stage_), oqa::rc::kOk);
  EXPECT_FALSE(again.restoring());
  EXPECT_EQ(Scanned(), (std::set<std::string>{root_ + "/photos/2020/other.jpg"}));
  EXPECT_EQ(CountWith("Restore position is not found in dir <" + root_ + "/photos/2020>"), 1);
}

// Two files to a runnable and two threads, both holding a file when the stop comes: the files
// started are the first two the walk found, not the first of each runnable, for the resume
// starts after the last file finished by any thread and must leave none before it out.
TEST_F(ActiveCustomScannerTest, ThreadsStartFilesInTheWalksOrder) {
  const std::string q = root_ + "/q";
  std::filesystem::create_directories(q);
  for (int i = 0; i < 4; ++i) WriteTreeFile(q + "/f" + std::to_string(i));
  // The walk's order is the folder's own.
  std::vector<std::string> order;
  for (const auto& entry : std::filesystem::directory_iterator(q)) {
    order.push_back(entry.path().string());
  }
  ASSERT_EQ(order.size(), 4u);
  stage_.settings.pool.threadCount = 2;
  stage_.settings.pool.threadQueueLength = 32;  // two files to a runnable
  stage_.hold = true;
  ActiveCustomScanner& scanner = Make(q);
  scanner.SetBatchWait(3600 * 1000);
  std::thread scan([&] { scanner.Scan(&stage_); });
  stage_.WaitStarted(2);
  while (CountWith("Enumeration is completed with status 0x0") == 0) std::this_thread::yield();
  stage_.stop = true;
  stage_.LetGo(100);
  scan.join();
  EXPECT_EQ(Scanned(), (std::set<std::string>{order[0], order[1]}));
  EXPECT_EQ(CountWith("zph: custom: Task was canceled"), 2);
}

// Three pool threads take a large tree's files from the one line, three files to a runnable and
// in runs of every length: each file is scanned once, none is left out, and every runnable is
// released.
TEST_F(ActiveCustomScannerTest, EveryFileOfTheLineIsScannedOnce) {
  const std::string t = root_ + "/many";
  std::set<std::string> all;
  for (int folder = 0; folder < 12; ++folder) {
    const std::string f = t + "/d" + std::to_string(folder);
    std::filesystem::create_directories(f);
    // Folders of 0 to 110 files, so that batches end short of a whole runnable too.
    for (int i = 0; i < folder * 10; ++i) {
      const std::string file = f + "/f" + std::to_string(i);
      WriteTreeFile(file);
      all.insert(file);
    }
  }
  stage_.settings.pool.threadCount = 3;
  stage_.settings.pool.threadQueueLength = 48;  // three files to a runnable
  ASSERT_EQ(ScanFolder(t), oqa::rc::kOk);
  EXPECT_EQ(stage_.scanned.size(), all.size());
  EXPECT_TRUE(Scanned() == all);
}

// Large files handed over together, as the files of one folder found before their sizes are
// known are: each pool thread takes one of them, the files after a large one are not kept
// waiting behind it, and every file is scanned once.
TEST_F(ActiveCustomScannerTest, LargeFilesOfOneRunnableAreScannedSideBySide) {
  const std::string big = root_ + "/big";
  std::filesystem::create_directories(big);
  std::set<std::string> all;
  for (int i = 0; i < 4; ++i) {
    const std::string file = big + "/l" + std::to_string(i);
    WriteTreeFile(file);
    std::filesystem::resize_file(file, 2u << 20);
    all.insert(file);
  }
  stage_.settings.pool.threadCount = 3;
  stage_.settings.pool.threadQueueLength = 64;  // four files to a runnable
  stage_.hold = true;
  ActiveCustomScanner& scanner = Make(big);
  scanner.SetBatchWait(3600 * 1000);  // the four go over together
  std::thread scan([&] { scanner.Scan(&stage_); });
  const bool side_by_side = stage_.WaitStartedFor(3, std::chrono::seconds(20));
  stage_.LetGo(4);
  scan.join();
  EXPECT_TRUE(side_by_side);
  EXPECT_TRUE(Scanned() == all);
  EXPECT_EQ(stage_.scanned.size(), all.size());
}

// A name that is not UTF-8 is scanned under its own bytes, logged with \x and reopened.
TEST_F(ActiveCustomScannerTest, NameThatIsNotUtf8IsScannedAndReopened) {
  const std::string bad = root_ + "/bad\xff.bin";
  WriteTreeFile(bad, "MARKED");
  ActiveCustomScanner& scanner = Make(root_);
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_TRUE(Has("zph: custom: Scan file <" + root_ + "/bad\\xFF.bin>"));
  EXPECT_EQ(stage_.detected, std::vector<std::string>{bad});

  const oqa::types::u16string_t name = FileName16(bad);
  EXPECT_EQ(name[name.size() - 5], u'\xdcff');
  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(
      stage_.files->CreateFile(name.c_str(), oqa::kAccessRead, 1, oqa::kOpenExisting, 0, io.put()),
      oqa::rc::kOk);
  char buffer[6] = {};
  std::uint32_t read = 0;
  ASSERT_EQ(io->Read(buffer, 6, &read), oqa::rc::kOk);
  EXPECT_EQ(std::string(buffer, read), "MARKED");
}

// The walk's calls with one change of the tree: before the folder "swap" is opened it is moved
// out of the target and a link to it takes its place.
class SwapFolderForLinkCalls : public oqa::filesystem::FsCalls {
 public:
  explicit SwapFolderForLinkCalls(std::string folder) : folder_(std::move(folder)) {}
  int OpenDirectoryAt(int dir_fd, const char* name) const noexcept override {
    if (std::string(name) == "swap" && !swapped_) {
      swapped_ = true;
      const std::string moved = folder_ + "/../moved";
      std::filesystem::rename(folder_ + "/swap", moved);
      std::filesystem::create_directory_symlink(moved, folder_ + "/swap");
    }
    return FsCalls::OpenDirectoryAt(dir_fd, name);
  }

 private:
  std::string folder_;
  mutable bool swapped_ = false;
};

// A folder swapped for a link between its test and its open is not entered.
TEST_F(ActiveCustomScannerTest, FolderSwappedForALinkIsNotEntered) {
  std::filesystem::create_directories(root_ + "/t/swap");
  WriteTreeFile(root_ + "/t/swap/inner");
  WriteTreeFile(root_ + "/t/top");
  ActiveCustomScanner& scanner = Make(root_ + "/t");
  const SwapFolderForLinkCalls calls(root_ + "/t");
  scanner.SetWalkCalls(calls);
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(Scanned(), (std::set<std::string>{root_ + "/t/top"}));
  EXPECT_EQ(CountWith("zph: custom: Can't open dir <" + root_ + "/t/swap> with error 0x"), 1);
}

// The walk's calls, recorded by folder: each read of a listing, in the count (before the root is
// opened a second time) or in the walk (after), the most the kept listings held at any read, and
// one change of the tree made just before the walk opens a folder of a given name.
class ListingReadCalls : public oqa::filesystem::FsCalls {
 public:
  int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) const noexcept override {
    const int fd = FsCalls::OpenAt(dir_fd, name, flags, mode);
    if ((flags & O_DIRECTORY) != 0 && fd >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++roots_;
      names_[fd] = ".";
    }
    return fd;
  }
  int OpenDirectoryAt(int dir_fd, const char* name) const noexcept override {
    if (walking() && name == changed && change) change();
    const int fd = FsCalls::OpenDirectoryAt(dir_fd, name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  ssize_t ReadDirectory(int fd, void* out, std::size_t size) const noexcept override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++(roots_ < 2 ? count_reads : walk_reads)[names_[fd]];
      if (scanner) most_kept = std::max(most_kept, scanner->keptListingBytes());
    }
    return FsCalls::ReadDirectory(fd, out, size);
  }
  // The folders are made just before the scan: by default the clock is set ahead, so that their
  // times count as settled and their listings may be kept.
  struct timespec Now() const noexcept override {
    struct timespec now = FsCalls::Now();
    now.tv_sec += ahead;
    return now;
  }
  bool walking() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_ >= 2;
  }

  std::string changed;
  std::function<void()> change;
  const ActiveCustomScanner* scanner = nullptr;
  time_t ahead = 10;
  mutable std::map<std::string, int> count_reads;
  mutable std::map<std::string, int> walk_reads;
  mutable std::size_t most_kept = 0;

 private:
  mutable std::mutex mutex_;
  mutable int roots_ = 0;
  mutable std::map<int, std::string> names_;
};

// The names in one set and not in the other, each with the side it is on.
std::vector<std::string> Difference(const std::set<std::string>& got,
                                    const std::set<std::string>& wanted) {
  std::vector<std::string> out;
  for (const std::string& name : got) {
    if (!wanted.count(name)) out.push_back("+" + name);
  }
  for (const std::string& name : wanted) {
    if (!got.count(name)) out.push_back("-" + name);
  }
  return out;
}

// The count reads every folder and the walk reads only what changed since: a folder whose entries
// changed is read again (its new file scanned, its removed one never named), a folder removed is
// reported as not opened, one too large for a single read is read again, and hostile names come
// through both reads exactly.
TEST_F(ActiveCustomScannerTest, TheWalkReadsOnlyFoldersChangedSinceTheCount) {
  const std::string t = root_ + "/t";
  const std::string long_name(255, 'n');
  const std::vector<std::string> hostile = {"line\nbreak", "bad\xff\xfe", "..x",
                                            ".hidden",     long_name,     "tab\tand \\ back"};
  std::filesystem::create_directories(t + "/a");
  std::filesystem::create_directories(t + "/c");
  std::filesystem::create_directories(t + "/gone");
  std::filesystem::create_directories(t + "/big");
  std::set<std::string> expected = {t + "/top", t + "/c/kept", t + "/c/new", t + "/gone/lost"};
  WriteTreeFile(t + "/top");
  for (const std::string& name : hostile) {
    WriteTreeFile(t + "/a/" + name);
    expected.insert(t + "/a/" + name);
  }
  WriteTreeFile(t + "/c/kept");
  WriteTreeFile(t + "/c/old");
  WriteTreeFile(t + "/gone/lost");
  // Records of about 80 bytes: far more than one read takes.
  for (int i = 0; i < 2000; ++i) {
    const std::string name = t + "/big/" + std::string(60, 'b') + std::to_string(i);
    WriteTreeFile(name);
    expected.insert(name);
  }

  struct Case {
    const char* changed;
    std::set<std::string> read_by_walk;
  } cases[] = {
      {"c", {"big", "c"}},
      {"gone", {"big"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    env_.tracer.lines.clear();
    stage_.scanned.clear();
    ListingReadCalls calls;
    calls.changed = c.changed;
    calls.change = [&] {
      if (calls.changed == "c") {
        WriteTreeFile(t + "/c/new");
        std::filesystem::remove(t + "/c/old");
      } else {
        std::filesystem::remove_all(t + "/gone");
      }
    };
    ActiveCustomScanner& scanner = Make(t);
    scanner.SetWalkCalls(calls);
    ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
    std::set<std::string> read_by_walk;
    for (const auto& [name, reads] : calls.walk_reads) read_by_walk.insert(name);
    EXPECT_EQ(read_by_walk, c.read_by_walk);
    EXPECT_EQ(calls.count_reads.size(), 5u);  // the root and its four folders
    if (calls.changed == "c") {
      EXPECT_EQ(Difference(Scanned(), expected), std::vector<std::string>{});
      EXPECT_EQ(CountWith("/c/old"), 0);
      WriteTreeFile(t + "/c/old");
      std::filesystem::remove(t + "/c/new");
    } else {
      EXPECT_EQ(CountWith("zph: custom: Can't open dir <" + t + "/gone> with error 0x"), 1);
      std::set<std::string> left = expected;
      left.erase(t + "/c/new");
      left.erase(t + "/gone/lost");
      left.insert(t + "/c/old");
      EXPECT_EQ(Difference(Scanned(), left), std::vector<std::string>{});
    }
    // The count is of the tree as it was before the change.
    EXPECT_TRUE(Has("zph: custom: Total count of files in dir <" + t + "> is 0x7da"));
    EXPECT_TRUE(Has("zph: custom: Scan file <" + t + "/a/line\\nbreak>"));
    EXPECT_TRUE(Has("zph: custom: Scan file <" + t + "/a/bad\\xFF\\xFE>"));
    EXPECT_EQ(scanner.keptListingBytes(), 0u);
  }
}

// What the count keeps for the walk never passes its bound, whatever the tree: the folders left
// out are read by the walk itself, and the files scanned are the same. Nor is a folder changed
// within the last second kept, whatever the bound: a change in the same tick of the clock as the
// count may leave its times as they were.
TEST_F(ActiveCustomScannerTest, KeptListingsStayWithinTheirBound) {
  const std::string t = root_ + "/t";
  std::set<std::string> files;
  for (int d = 0; d < 40; ++d) {
    const std::string folder = t + "/d" + std::to_string(d);
    std::filesystem::create_directories(folder);
    for (int f = 0; f < 5; ++f) {
      files.insert(folder + "/f" + std::to_string(f));
      WriteTreeFile(folder + "/f" + std::to_string(f));
    }
  }
  struct Case {
    std::size_t bound;
    std::size_t least_read;  // folders the walk reads itself, the root among them
    std::size_t most_read;
    time_t ahead = 10;
  } cases[] = {{0, 41, 41}, {2048, 2, 40}, {1 << 20, 0, 0}, {1 << 20, 41, 41, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bound << " ahead " << c.ahead);
    stage_.scanned.clear();
    ListingReadCalls calls;
    calls.ahead = c.ahead;
    ActiveCustomScanner& scanner = Make(t);
    scanner.SetWalkCalls(calls);
    scanner.SetKeptListingBound(c.bound);
    calls.scanner = &scanner;
    ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
    EXPECT_LE(calls.most_kept, c.bound);
    EXPECT_GE(calls.walk_reads.size(), c.least_read);
    EXPECT_LE(calls.walk_reads.size(), c.most_read);
    EXPECT_EQ(Difference(Scanned(), files), std::vector<std::string>{});
  }
}

// The walk's calls with the access check's inputs set: whether the process is granted read
// whatever the mode, and the file system's type; the names whose access was asked are recorded.
class AccessCheckCalls : public oqa::filesystem::FsCalls {
 public:
  AccessCheckCalls(bool granted, std::int64_t type) : granted_(granted), type_(type) {}
  bool ReadGrantedWhateverTheMode() const noexcept override { return granted_; }
  int StatFs(int fd, struct statfs* out) const noexcept override {
    const int r = FsCalls::StatFs(fd, out);
    out->f_type = type_;
    return r;
  }
  int AccessAt(int dir_fd, const char* name, int mode, int flags) const noexcept override {
    asked.insert(name);
    return FsCalls::AccessAt(dir_fd, name, mode, flags);
  }
  mutable std::set<std::string> asked;

 private:
  bool granted_;
  std::int64_t type_;
};

// The access check is left out only for regular files and folders on a file system that leaves
// it to the mode, and only for a process granted read whatever the mode; the scan is the same.
TEST_F(ActiveCustomScannerTest, TheAccessCheckIsLeftOutOnlyWhereTheStatAnswersIt) {
  const std::string t = root_ + "/t";
  std::filesystem::create_directories(t + "/sub");
  WriteTreeFile(t + "/f1");
  WriteTreeFile(t + "/sub/f2");
  std::filesystem::create_symlink(t + "/f1", t + "/link");
  ASSERT_EQ(::mkfifo((t + "/fifo").c_str(), 0600), 0);
  const std::set<std::string> every = {"f1", "sub", "f2", "link", "fifo"};
  struct Case {
    bool granted;
    std::int64_t type;
    std::set<std::string> asked;
  } cases[] = {
      {false, 0xEF53, every},
      {true, 0x6969, every},  // NFS: the server decides
      {true, 0xEF53, {"link", "fifo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granted << " " << std::hex << c.type);
    env_.tracer.lines.clear();
    stage_.scanned.clear();
    AccessCheckCalls calls(c.granted, c.type);
    ActiveCustomScanner& scanner = Make(t);
    scanner.SetWalkCalls(calls);
    ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
    EXPECT_EQ(calls.asked, c.asked);
    EXPECT_EQ(Scanned(), (std::set<std::string>{t + "/f1", t + "/sub/f2"}));
    EXPECT_TRUE(Has("zph: custom: Total count of files in dir <" + t + "> is 0x2"));
    EXPECT_TRUE(Has("zph: custom: Skip symlink <" + t + "/link>"));
    EXPECT_TRUE(Has("zph: custom: Skip block or character device <" + t + "/fifo>"));
  }
}

// 5,000 nested one-letter folders (a path far over the kernel's longest) on a 256 KiB stack.
TEST_F(ActiveCustomScannerTest, DeepTreeIsWalkedOnASmallStack) {
#if defined(__SANITIZE_THREAD__)
  // One walking thread and paths of kilobytes copied per entry: minutes under the thread
  // sanitizer, nothing for it to find.
  GTEST_SKIP() << "the deep walk runs on one thread";
#endif
  std::string path = root_;
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "a", 0700), 0);
    const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "/a";
  }
  const int file = ::openat(fd, "deep", O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::write(file, "MARK", 4), 4);
  ::close(file);
  ::close(fd);

  ActiveCustomScanner& scanner = Make(root_);
  oqa::result_t result = oqa::rc::kUnexpected;
  struct Job {
    ActiveCustomScanner* scanner;
    oqa::IServiceLocator* stage;
    oqa::result_t* result;
  } job{&scanner, &stage_, &result};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  *j->result = j->scanner->Scan(j->stage);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(result, oqa::rc::kOk);
  EXPECT_EQ(stage_.detected, std::vector<std::string>{path + "/deep"});
  // The tree is removed from its bottom: its paths are too long for a plain removal.
  EXPECT_EQ(oqa::filesystem::RemoveDirectoryTree(oqa::types::string_t((root_ + "/a").c_str())),
            oqa::rc::kOk);
}

// Read access is checked as the scanning user: a child at uid 65534 meets a folder of mode 000.
TEST_F(ActiveCustomScannerTest, EntryWithoutReadAccessIsSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the user";
  std::filesystem::create_directories(root_ + "/s/nr");
  WriteTreeFile(root_ + "/s/ok");
  WriteTreeFile(root_ + "/s/nf");
  ::chmod(root_.c_str(), 0755);
  ::chmod((root_ + "/s").c_str(), 0755);
  ::chmod((root_ + "/s/ok").c_str(), 0644);
  ::chmod((root_ + "/s/nr").c_str(), 0);
  ::chmod((root_ + "/s/nf").c_str(), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const oqa::result_t r = Make(root_ + "/s").Scan(&stage_);
    // The folder is examined by the walk, the file by the scan thread that takes it.
    int skipped = 0;
    for (const std::string& line : Custom()) {
      for (const char* name : {"nr", "nf"}) {
        skipped += line == "zph: custom: Skip <" + root_ + "/s/" + name +
                               "> without read access (status = 80000045";
      }
    }
    scanner_ = nullptr;
    ::_exit(r == oqa::rc::kOk && skipped == 2 && stage_.scanned.size() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod((root_ + "/s/nr").c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The count's calls, safe on the threads that read ahead of it: a folder named "denied" fails
// its access check and its open, one named "unopenable" its open; before "victim" is first
// examined (only the count's own thread examines entries) the count waits, when asked, until
// another thread has opened it, and then it is replaced as the case asks; the examine numbered
// stop_after sets the stop. The access check is never answered by the stat.
class CountAheadCalls : public oqa::filesystem::FsCalls {
 public:
  CountAheadCalls(std::string folder, std::function<void(const std::string&)> replace,
                  bool wait_ahead, int stop_after, std::atomic<bool>* stop)
      : folder_(std::move(folder)),
        replace_(std::move(replace)),
        wait_ahead_(wait_ahead),
        stop_after_(stop_after),
        stop_(stop) {}
  bool ReadGrantedWhateverTheMode() const noexcept override { return false; }
  int OpenDirectoryAt(int dir_fd, const char* name) const noexcept override {
    if (std::this_thread::get_id() != counter_) {
      ahead_opens.fetch_add(1);
      if (std::strcmp(name, "victim") == 0) victim_ahead.store(true);
    }
    if (std::strcmp(name, "denied") == 0 || std::strcmp(name, "unopenable") == 0) {
      errno = EACCES;
      return -1;
    }
    return FsCalls::OpenDirectoryAt(dir_fd, name);
  }
  int AccessAt(int dir_fd, const char* name, int mode, int flags) const noexcept override {
    if (std::strcmp(name, "denied") == 0) {
      errno = EACCES;
      return -1;
    }
    return FsCalls::AccessAt(dir_fd, name, mode, flags);
  }
  int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept override {
    if (std::strcmp(name, "victim") == 0 && !replaced_.exchange(true)) {
      for (int i = 0; wait_ahead_ && !victim_ahead.load() && i < 5000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (replace_) {
        std::filesystem::rename(folder_ + "/victim", folder_ + "/../old-victim");
        replace_(folder_ + "/victim");
      }
    }
    if (++examined == stop_after_) stop_->store(true);
    return FsCalls::StatAt(dir_fd, name, out, flags);
  }
  mutable std::atomic<int> ahead_opens{0};
  mutable std::atomic<bool> victim_ahead{false};
  mutable std::atomic<int> examined{0};

 private:
  std::string folder_;
  std::function<void(const std::string&)> replace_;
  bool wait_ahead_;
  int stop_after_;
  std::atomic<bool>* stop_;
  std::thread::id counter_ = std::this_thread::get_id();
  mutable std::atomic<bool> replaced_{false};
};

// The count with folders read ahead on other threads gives the count, the answer and the lines
// of the count that reads every folder itself, whatever the tree holds: nested folders, links,
// a FIFO, folders that fail their access check or their open, excluded folders, mount points,
// and a folder that was read ahead and then replaced by a link or another folder before the
// count examined it; a stop during the count ends it where it would end alone.
TEST_F(ActiveCustomScannerTest, TheCountReadAheadCountsAsTheCountAlone) {
  const std::string c = root_ + "/c";
  const auto make_tree = [&] {
    std::filesystem::remove_all(root_ + "/old-victim");
    std::filesystem::remove_all(c);
    std::filesystem::create_directories(c + "/a/b/deep/d2/d3");
    for (const char* f : {"/a/f1", "/a/f2", "/a/b/f3", "/a/b/deep/d2/d3/f4", "/top"}) {
      WriteTreeFile(c + f);
    }
    for (int m = 0; m < 30; ++m) {
      const std::string folder = c + "/many/m" + std::to_string(m);
      std::filesystem::create_directories(folder + "/sub");
      WriteTreeFile(folder + "/x");
      WriteTreeFile(folder + "/sub/y");
    }
    for (const char* folder : {"/denied", "/unopenable", "/excluded", "/mnt", "/victim"}) {
      std::filesystem::create_directories(c + folder);
      WriteTreeFile(c + folder + "/z");
      WriteTreeFile(c + folder + "/z2");
    }
    std::filesystem::create_directory_symlink(c + "/a", c + "/link");
    std::filesystem::create_symlink(c + "/top", c + "/flink");
    ASSERT_EQ(::mkfifo((c + "/fifo").c_str(), 0600), 0);
  };
  stage_.excludes.insert(c + "/excluded");
  stage_.mount_points.insert(c + "/mnt");
  const std::function<void(const std::string&)> to_link = [&](const std::string& path) {
    std::filesystem::create_directory_symlink(c + "/a", path);
  };
  const std::function<void(const std::string&)> to_folder = [&](const std::string& path) {
    std::filesystem::create_directories(path + "/n");
    for (const char* f : {"/n1", "/n/n2", "/n/n3"}) WriteTreeFile(path + f);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> replace;
    int stop_after;  // 0: no stop
    std::uint64_t count;
  } cases[] = {{"kept", nullptr, 0, 67},
               {"replaced by a link", to_link, 0, 65},
               {"replaced by a folder", to_folder, 0, 68},
               {"stopped", nullptr, 12, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    struct Run {
      oqa::result_t answer;
      std::uint64_t count;
      std::vector<std::string> lines;
      int examined;
    } runs[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
      make_tree();
      stage_.stop = false;
      const CountAheadCalls calls(c, k.replace, ahead == 1, k.stop_after, &stage_.stop);
      ActiveCustomScanner& scanner = Make(c);
      const std::size_t before = Custom().size();
      scanner.SetWalkCalls(calls);
      scanner.SetCountReadAhead(ahead == 1 ? 3 : 0);
      FileCountState state;
      state.deadline = std::numeric_limits<std::int64_t>::max();
      runs[ahead].answer = scanner.CountFiles(&stage_, FileName16(c), state);
      runs[ahead].count = state.count;
      const std::vector<std::string> lines = Custom();
      runs[ahead].lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
      runs[ahead].examined = calls.examined.load();
      if (ahead == 0) {
        EXPECT_EQ(calls.ahead_opens.load(), 0);
      } else if (k.stop_after == 0) {
        EXPECT_TRUE(calls.victim_ahead.load());
      }
    }
    EXPECT_EQ(runs[1].answer, runs[0].answer);
    EXPECT_EQ(runs[1].count, runs[0].count);
    EXPECT_EQ(runs[1].lines, runs[0].lines);
    EXPECT_EQ(runs[1].examined, runs[0].examined);
    if (k.stop_after == 0) {
      EXPECT_EQ(runs[0].answer, oqa::rc::kOk);
      EXPECT_EQ(runs[0].count, k.count);
    } else {
      EXPECT_EQ(runs[0].answer, oqa::rc::kCancelled);
      EXPECT_EQ(runs[0].examined, k.stop_after);
    }
  }
  stage_.stop = false;
}

// Replaces the entry named victim, just before it is first examined, by what the test asks for.
class ReplaceBeforeExamineCalls : public oqa::filesystem::FsCalls {
 public:
  ReplaceBeforeExamineCalls(std::string folder, std::function<void(const std::string&)> replace)
      : folder_(std::move(folder)), replace_(std::move(replace)) {}
  int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept override {
    if (std::string(name) == "victim" && !replaced_.exchange(true)) {
      std::filesystem::remove(folder_ + "/victim");
      replace_(folder_ + "/victim");
    }
    return FsCalls::StatAt(dir_fd, name, out, flags);
  }

 private:
  std::string folder_;
  std::function<void(const std::string&)> replace_;
  mutable std::atomic<bool> replaced_{false};
};

// A file the folder's listing named regular is examined as it is when its scan comes: a link
// or FIFO put in its place is skipped with its line and neither followed nor waited for, and a
// folder put there is neither scanned nor entered by this walk.
TEST_F(ActiveCustomScannerTest, AFileReplacedAfterItsFolderWasListedIsExaminedAsItIsNow) {
  const std::string outside = root_ + "/outside";
  WriteTreeFile(outside, "MARKED");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> replace;
    std::string line;
  } cases[] = {
      {"link", [&](const std::string& at) { std::filesystem::create_symlink(outside, at); },
       "Skip symlink <"},
      {"fifo", [](const std::string& at) { ::mkfifo(at.c_str(), 0600); },
       "Skip block or character device <"},
      {"folder",
       [](const std::string& at) {
         std::filesystem::create_directory(at);
         WriteTreeFile(at + "/inner", "MARK inner");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string t = root_ + "/" + c.what;
    std::filesystem::create_directories(t);
    WriteTreeFile(t + "/victim", "MARK victim");
    WriteTreeFile(t + "/plain");
    stage_.scanned.clear();
    stage_.detected.clear();
    env_.tracer.lines.clear();
    ActiveCustomScanner& scanner = Make(t);
    const ReplaceBeforeExamineCalls calls(t, c.replace);
    scanner.SetWalkCalls(calls);
    ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
    EXPECT_EQ(Scanned(), (std::set<std::string>{t + "/plain"}));
    EXPECT_TRUE(stage_.detected.empty());
    if (!c.line.empty()) {
      EXPECT_TRUE(Has("zph: custom: " + c.line + t + "/victim>"));
    }
    scanner_ = nullptr;
  }
}

// Swaps the folder "sub" for a link to another folder just after the file "victim" in it was
// first examined, before the file is opened.
class SwapFolderAfterExamineCalls : public oqa::filesystem::FsCalls {
 public:
  SwapFolderAfterExamineCalls(std::string folder, std::string target)
      : folder_(std::move(folder)), target_(std::move(target)) {}
  int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept override {
    const int r = FsCalls::StatAt(dir_fd, name, out, flags);
    if (std::string(name) == "victim" && !swapped_.exchange(true)) {
      std::filesystem::rename(folder_ + "/sub", folder_ + "/sub-moved");
      std::filesystem::create_directory_symlink(target_, folder_ + "/sub");
    }
    return r;
  }

 private:
  std::string folder_;
  std::string target_;
  mutable std::atomic<bool> swapped_{false};
};

// A file examined in its folder opens from the folder's descriptor: a folder of its path swapped
// for a link since then does not lead the open to a file outside the target.
TEST_F(ActiveCustomScannerTest, AFolderSwappedForALinkAfterItsFileWasExaminedLeadsTheOpenNowhere) {
  const std::string t = root_ + "/t";
  const std::string elsewhere = root_ + "/elsewhere";
  std::filesystem::create_directories(t + "/sub");
  std::filesystem::create_directories(elsewhere);
  WriteTreeFile(t + "/sub/victim");
  WriteTreeFile(elsewhere + "/victim", "MARKED");
  ActiveCustomScanner& scanner = Make(t);
  const SwapFolderAfterExamineCalls calls(t, elsewhere);
  scanner.SetWalkCalls(calls);
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(Scanned(), (std::set<std::string>{t + "/sub/victim"}));
  EXPECT_TRUE(stage_.detected.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(t + "/sub"));
}

// The most descriptors the process held when a found file was opened.
class OpenDescriptorsCalls : public oqa::filesystem::FsCalls {
 public:
  int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) const noexcept override {
    if ((flags & O_DIRECTORY) == 0) {
      const std::size_t held = HeldDescriptors();
      std::size_t seen = most.load();
      while (held > seen && !most.compare_exchange_weak(seen, held)) {
      }
    }
    return FsCalls::OpenAt(dir_fd, name, flags, mode);
  }
  static std::size_t HeldDescriptors() noexcept {
    std::error_code error;
    std::size_t held = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
      ++held;
    }
    return held;
  }
  mutable std::atomic<std::size_t> most{0};
};

constexpr int kFolders = 1500;

// kFolders folders of one file each, under the root; the tree's path.
std::string FilePerFolderTree(const std::string& root) {
  const std::string t = root + "/t";
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = t + "/d" + std::to_string(i);
    std::filesystem::create_directories(folder);
    WriteTreeFile(folder + "/f");
  }
  return t;
}

// A file found opens from its folder's descriptor while few folders are held so; in a tree of a
// file per folder the rest open by their paths, so that the descriptors the scan holds stay few
// however far the walk runs ahead of the scan threads, and all are closed when it ends.
TEST_F(ActiveCustomScannerTest, AFilePerFolderKeepsFewFoldersOpen) {
  const std::string t = FilePerFolderTree(root_);
  const std::size_t before = OpenDescriptorsCalls::HeldDescriptors();
  ActiveCustomScanner& scanner = Make(t);
  const OpenDescriptorsCalls calls;
  scanner.SetWalkCalls(calls);
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(stage_.scanned.size(), static_cast<std::size_t>(kFolders));
  EXPECT_LT(calls.most.load(), before + 400);
  // Every descriptor of the scan, the files' and the folders', is closed by its end.
  EXPECT_EQ(OpenDescriptorsCalls::HeldDescriptors(), before);
}

// With few descriptors allowed to the process, the scan keeps fewer folders open for their files
// and fewer descriptors waiting to be closed: every file of a tree of a file per folder is still
// scanned, folders read ahead too.
TEST_F(ActiveCustomScannerTest, ALowDescriptorLimitStillScansEveryFile) {
  const std::string t = FilePerFolderTree(root_);
  ActiveCustomScanner& scanner = Make(t);
  scanner.SetCountReadAhead(3);
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  // The test's own descriptors and some 64 more.
  struct rlimit low = was;
  low.rlim_cur = OpenDescriptorsCalls::HeldDescriptors() + 64;
  ASSERT_LT(low.rlim_cur, was.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const oqa::result_t r = scanner.Scan(&stage_);
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_EQ(r, oqa::rc::kOk);
  EXPECT_EQ(stage_.scanned.size(), static_cast<std::size_t>(kFolders));
}

// Hands out one real pool made before the scan, so that its threads start at the test's own
// priority whatever the scan's is, and counts the runnables it accepts.
class PoolMadeAheadImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<oqa::IThreadPoolFactory, oqa::IThreadPool> {
 public:
  oqa::result_t CreateThreadPool(const oqa::ThreadPoolParameters*, oqa::IObject*,
                                 oqa::IThreadPool** out) override {
    return QueryInterface(oqa::IThreadPool::kIid, reinterpret_cast<void**>(out));
  }
  oqa::result_t Submit(oqa::IRunnable* runnable, oqa::IObject* reserved) override {
    const oqa::result_t r = made->Submit(runnable, reserved);
    if (oqa::Succeeded(r)) ++submitted;
    return r;
  }
  oqa::result_t Wait() override { return made->Wait(); }
  oqa::result_t CancelQueued() override { return made->CancelQueued(); }

  oqa::objptr_t<oqa::IThreadPool> made;
  std::atomic<int> submitted{0};
};
using PoolMadeAhead = oqa::AutoObject<PoolMadeAheadImpl>;

class ActiveCustomScannerPoolTest : public ActiveCustomScannerTest {
 protected:
  void SetUp() override {
    ActiveCustomScannerTest::SetUp();
    const oqa::ThreadPoolParameters parameters{0, 3, 0xffffffff, 0, true};
    ASSERT_EQ(stage_.pools->CreateThreadPool(&parameters, nullptr, ahead_.made.put()),
              oqa::rc::kOk);
    stage_.pools.copy_from(static_cast<oqa::IThreadPoolFactory*>(&ahead_));
  }
  void TearDown() override {
    scanner_ = nullptr;
    ahead_.made = nullptr;
    ActiveCustomScannerTest::TearDown();
  }
  PoolMadeAhead ahead_;
};

// Notes the thread and the nice value of each examination of a file whose name starts with 'f'.
class NiceAtExamineCalls : public oqa::filesystem::FsCalls {
 public:
  int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept override {
    if (name[0] == 'f') {
      const int nice = ::getpriority(PRIO_PROCESS, 0);
      std::lock_guard guard(mutex_);
      seen_.emplace_back(std::this_thread::get_id(), nice);
    }
    return FsCalls::StatAt(dir_fd, name, out, flags);
  }
  std::vector<std::pair<std::thread::id, int>> Seen() const {
    std::lock_guard guard(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::thread::id, int>> seen_;
};

// With the low priority on, a file is examined at it wherever that is done: by the walk, or by
// the scan thread the walk left it to, on a pool whose threads did not start at it.
TEST_F(ActiveCustomScannerPoolTest, TheLowPriorityCoversTheExaminationOfEveryFile) {
  if (::getpriority(PRIO_PROCESS, 0) >= 19) GTEST_SKIP() << "the lowest priority already";
  const std::string t = root_ + "/low";
  std::filesystem::create_directories(t);
  for (int i = 0; i < 6; ++i) WriteTreeFile(t + "/f" + std::to_string(i));
  stage_.settings.low_priority = true;
  ActiveCustomScanner& scanner = Make(t);
  const NiceAtExamineCalls calls;
  scanner.SetWalkCalls(calls);
  std::thread::id walk;
  oqa::result_t answer = oqa::rc::kUnexpected;
  // On a thread of its own, so that a priority that cannot be raised again stays with it.
  std::thread scan([&] {
    walk = std::this_thread::get_id();
    answer = scanner.Scan(&stage_);
  });
  scan.join();
  ASSERT_EQ(answer, oqa::rc::kOk);
  EXPECT_EQ(stage_.scanned.size(), 6u);
  const std::vector<std::pair<std::thread::id, int>> seen = calls.Seen();
  EXPECT_GE(seen.size(), 6u);
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.first != walk; }));
  for (const auto& s : seen) EXPECT_EQ(s.second, 19);
}

// Large files of one runnable: the files after one that is read go to another runnable, but a
// rescan that answers them all from kept clean verdicts queues no runnable beyond the walk's.
TEST_F(ActiveCustomScannerPoolTest, OnlyALargeFileThatIsReadSharesTheRest) {
  const std::string big = root_ + "/big";
  std::filesystem::create_directories(big);
  for (int i = 0; i < 4; ++i) {
    const std::string file = big + "/l" + std::to_string(i);
    WriteTreeFile(file);
    std::filesystem::resize_file(file, 2u << 20);
    struct stat facts {};
    ASSERT_EQ(::lstat(file.c_str(), &facts), 0);
    stage_.clean_inodes.insert(facts.st_ino);
  }
  stage_.settings.pool.threadQueueLength = 64;  // four files to a runnable
  struct Run {
    std::uint32_t level;
    int submitted;
    std::size_t scanned;
    std::size_t reportedClean;
  } runs[] = {
      // Informational lines keep the whole way: all four are read, three of them shared on.
      {oqa::tracer::kTraceInfo, 4, 4, 0},
      {oqa::tracer::kTraceWarning, 1, 0, 4},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::Message() << "level " << run.level);
    env_.tracer.level = run.level;
    stage_.scanned.clear();
    stage_.reported_clean.clear();
    ahead_.submitted = 0;
    ActiveCustomScanner& scanner = Make(big);
    scanner.SetBatchWait(3600 * 1000);  // the four go over together
    ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
    EXPECT_EQ(ahead_.submitted.load(), run.submitted);
    EXPECT_EQ(stage_.scanned.size(), run.scanned);
    EXPECT_EQ(stage_.reported_clean.size(), run.reportedClean);
  }
}

// A file whose facts, as the walk saw them, have a kept clean verdict is reported clean through
// the stage and never opened; every other file is scanned; both are counted. A run that keeps
// informational trace lines takes the whole way for every file.
TEST_F(ActiveCustomScannerTest, AFileWithAKeptCleanVerdictIsReportedWithoutAnOpen) {
  const std::string s = root_ + "/k";
  std::filesystem::create_directories(s + "/sub");
  WriteTreeFile(s + "/sub/kept", "kept and clean");
  WriteTreeFile(s + "/new");
  struct stat kept {};
  ASSERT_EQ(::lstat((s + "/sub/kept").c_str(), &kept), 0);
  stage_.clean_inodes.insert(kept.st_ino);

  ASSERT_EQ(ScanFolder(s), oqa::rc::kOk);
  EXPECT_EQ(Scanned(), (std::set<std::string>{s + "/sub/kept", s + "/new"}));
  EXPECT_TRUE(stage_.reported_clean.empty());

  stage_.scanned.clear();
  stage_.progress.clear();
  stage_.asked_facts.clear();
  env_.tracer.level = oqa::tracer::kTraceWarning;
  ASSERT_EQ(ScanFolder(s), oqa::rc::kOk);
  EXPECT_EQ(Scanned(), (std::set<std::string>{s + "/new"}));
  ASSERT_EQ(stage_.reported_clean.size(), 1u);
  EXPECT_EQ(stage_.reported_clean[0].first, s + "/sub/kept");
  EXPECT_EQ(stage_.reported_clean[0].second, 14u);
  const oqa::FileIdentity facts = oqa::filesystem::IdentityOf(kept);
  EXPECT_EQ(std::count_if(stage_.asked_facts.begin(), stage_.asked_facts.end(),
                          [&](const oqa::FileIdentity& asked) {
                            return std::memcmp(&asked, &facts, sizeof facts) == 0;
                          }),
            1);
  for (std::uint32_t mode : stage_.procmodes_asked) EXPECT_EQ(mode, 1u);
  EXPECT_EQ(stage_.progress.size(), 2u);
}

TEST_F(ActiveCustomScannerTest, CureAndOpenIo) {
  WriteTreeFile(root_ + "/a", "MARK a");
  WriteTreeFile(root_ + "/c", "MARK c");
  ActiveCustomScanner& scanner = Make(root_);
  oqa::types::vector_t<CureItem> entries;
  for (const char* name : {"/a", "/b", "/c"}) {
    CureItem entry;
    entry.path = FileName16(root_ + name);
    stage_.files->CreateFile(entry.path.c_str(), oqa::kAccessRead, 1, oqa::kOpenExisting, 0,
                             entry.io.put());
    entries.push_back(std::move(entry));
  }
  EXPECT_EQ(scanner.Cure(&stage_, &entries, nullptr), oqa::rc::kOk);
  EXPECT_EQ(stage_.detected, (std::vector<std::string>{root_ + "/a", root_ + "/c"}));
  EXPECT_EQ(stage_.procmodes, (std::vector<std::uint32_t>{8, 8}));
  EXPECT_EQ(CountWith("zph: custom: Cure ended with error 0x80000046"), 1);

  struct Case {
    std::uint32_t type;
    std::string path;
    oqa::result_t answer;
  } cases[] = {
      {kObjectFile, root_ + "/a", oqa::rc::kOk},
      {kObjectStartup, root_ + "/a", oqa::rc::kInvalidArgument},
  };
  for (const Case& c : cases) {
    oqa::objptr_t<IAvsObject> object;
    ASSERT_EQ(
        CreateAvsObject(&stage_, FileName16(c.path), ScannerParameters(), c.type, object.put()),
        oqa::rc::kOk);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(scanner.OpenIo(&stage_, &object, io.put()), c.answer);
  }
  EXPECT_TRUE(Has("zph: custom: Invalid object type <Startup> for custom scanner"));
}

TEST(CustomFileNames, DecodeAndEncodeAreLossless) {
  const std::string cases[] = {"plain",       "bad\xff.bin",          "\xed\xa0\x80",
                               "caf\xc3\xa9", "\xf0\x9f\x98\x80\xfe", "\xc0\x80"};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(FileBytes(FileName16(bytes)), bytes);
  }
  EXPECT_EQ(ShownPath(FileName16("/t/bad\xff\x80.bin").view()), "/t/bad\\xFF\\x80.bin");
  // U+10080, whose second unit lies among the escaped bytes', is a character.
  EXPECT_EQ(ShownPath(FileName16("/t/\xf0\x90\x82\x80").view()), "/t/\xf0\x90\x82\x80");
}

}  // namespace
}  // namespace zeph::avs::test
