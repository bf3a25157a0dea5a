// What both custom scanners do alike, each over a tree in the test's own folder (the running
// system's folder, or the same folder as the other system's root): the hand-over to a full queue
// that waits for releases, stops while waiting and after queuing, and a bind mount that loops.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "custom_scan_doubles.h"
#include "modules/app_core/module_config.h"
#include "providers_internal.h"
#include "source/avs/scanners/active_custom_scanner.h"
#include "source/avs/scanners/offline_custom_scanner.h"

namespace zeph::avs::test {
namespace {

// How each class is made over the folder and how it names a path below it.
struct ActiveKind {
  using Scanner = ActiveCustomScanner;
  static oqa::result_t Init(ActiveCustomScanner& s, CustomStageImpl&, const std::string& host,
                            const std::string& relative) {
    return s.Init(UniversalPath{4, FileName16(host + relative)}, nullptr);
  }
  static std::string Named(const std::string& host, const std::string& relative) {
    return host + relative;
  }
};

struct OfflineKind {
  using Scanner = OfflineCustomScanner;
  static oqa::result_t Init(OfflineCustomScanner& s, CustomStageImpl& stage, const std::string&,
                            const std::string& relative) {
    auto provider = oqa::QueryInterfaceAs<avengine::IFileSystemProvider>(stage.filesystems.get());
    return s.Init(provider.get(), UniversalPath{4, FileName16(relative)}, nullptr);
  }
  static std::string Named(const std::string&, const std::string& relative) { return relative; }
};

template <class Kind>
class CustomScannersTest : public CustomScanFixture {
 protected:
  void SetUp() override {
    host_ = MakeRealTempFolder("customs");
    PrepareStage();
    OfferOtherSystem(host_);
  }
  void TearDown() override {
    ReleaseStage();
    oqa::test::RemoveTempFolder(host_);
  }

  // A scanner of the folder below the test's folder ("/s" and the like).
  CustomScannerBase& Make(const std::string& relative) {
    using Scanner = typename Kind::Scanner;
    scanner_ = MakeScanner<Scanner>(
        &stage_, [&](Scanner& s) { return Kind::Init(s, stage_, host_, relative); });
    return *static_cast<Scanner*>(scanner_.get());
  }
  std::string Named(const std::string& relative) { return Kind::Named(host_, relative); }
  std::string host_;
};

using CustomScannerKinds = ::testing::Types<ActiveKind, OfflineKind>;
TYPED_TEST_SUITE(CustomScannersTest, CustomScannerKinds);

// Queue length 1 and an engine that holds each file: every release lets the next file in, and a
// stop while the walk waits for room cancels what is queued.
TYPED_TEST(CustomScannersTest, FullQueueWaitsForReleasesAndStops) {
  for (int i = 0; i < 5; ++i) WriteTreeFile(this->host_ + "/f" + std::to_string(i));
  this->stage_.settings.pool.threadCount = 1;
  this->stage_.settings.pool.threadQueueLength = 1;
  this->stage_.hold = true;
  // The offline scanner estimates the root of its volume: its folder is the target there.
  CustomScannerBase& scanner = this->Make("");
  oqa::result_t result = oqa::rc::kUnexpected;
  std::thread scan([&] { result = scanner.Scan(&this->stage_); });
  this->stage_.WaitStarted(1);
  // One running, one queued, the walk waiting: each release lets exactly one more start.
  for (int i = 1; i <= 2; ++i) {
    this->stage_.LetGo(i);
    this->stage_.WaitStarted(i + 1);
  }
  // Two files scanned, one running, one queued, one waiting for room: the stop ends the wait.
  this->stage_.stop = true;
  this->stage_.LetGo(100);
  scan.join();
  EXPECT_EQ(result, oqa::rc::kOk);
  EXPECT_TRUE(this->Has("zph: custom: Scan was canceled"));
  EXPECT_TRUE(this->Has("zph: custom: Cancel all queued tasks before exit"));
  EXPECT_LE(this->stage_.scanned.size(), 4u);
  EXPECT_GE(this->stage_.scanned.size(), 3u);
}

TYPED_TEST(CustomScannersTest, QueuedTaskAfterAStopIsCanceled) {
  std::filesystem::create_directories(this->host_ + "/q");
  for (int i = 0; i < 3; ++i) WriteTreeFile(this->host_ + "/q/f" + std::to_string(i));
  this->stage_.settings.pool.threadCount = 0;  // taken as 1
  this->stage_.hold = true;
  CustomScannerBase& scanner = this->Make("/q");
  std::thread scan([&] { scanner.Scan(&this->stage_); });
  this->stage_.WaitStarted(1);
  // The walk has queued every file before the stop, so that none is dropped unstarted.
  while (this->CountWith("Enumeration is completed with status 0x0") == 0) {
    std::this_thread::yield();
  }
  this->stage_.stop = true;
  this->stage_.LetGo(100);
  scan.join();
  EXPECT_EQ(this->CountWith("zph: custom: Task was canceled"), 2);
  EXPECT_TRUE(this->Has("zph: custom: Thread count 0 of the scan pool is taken as 1"));
}

// A bind mount of a folder below itself (newer than any snapshot) is a loop: it is skipped and
// every file is scanned once.
TYPED_TEST(CustomScannersTest, BindMountLoopIsSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  const std::string s = this->host_ + "/s";
  std::filesystem::create_directories(s + "/sub/loop");
  WriteTreeFile(s + "/f1");
  WriteTreeFile(s + "/sub/f2");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only in the child's own mount namespace, gone with it.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(2);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(3);
    if (::mount(s.c_str(), (s + "/sub/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(4);
    const oqa::result_t r = this->Make("/s").Scan(&this->stage_);
    const bool skipped =
        this->Has("zph: custom: Skip mount point <" + this->Named("/s/sub/loop") + ">");
    const std::set<std::string> once(this->stage_.scanned.begin(), this->stage_.scanned.end());
    const bool each_once = this->stage_.scanned.size() == 2 && once.size() == 2;
    this->scanner_ = nullptr;
    ::_exit(r == oqa::rc::kOk && skipped && each_once ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zeph::avs::test
