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
class CustomScannersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = oqa::test::MakeTempFolder("customs");
    char buffer[PATH_MAX];
    host_ = ::realpath(made.c_str(), buffer) ? std::string(buffer) : made;
    std::string error;
    auto config = app_core::ModuleConfig::Parse(
        "<config><roots offline=\"" + host_ + "\"/></config>", &error);
    ASSERT_TRUE(config) << error;
    app_core::SetModuleConfig(config);
    stage_.allocator = &env_.allocator;
    stage_.tracer = &env_.tracer;
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&stage_, stage_.files), oqa::rc::kOk);
    oqa::objptr_t<oqa::IObject> pools;
    ASSERT_EQ(app_core::CreateThreadPoolFactory(&stage_, pools.put()), oqa::rc::kOk);
    stage_.pools = oqa::QueryInterfaceAs<oqa::IThreadPoolFactory>(pools.get());
    ASSERT_EQ(avengine::providers::CreateUniversalFsProvider(&stage_, stage_.universal.put()),
              oqa::rc::kOk);
    ASSERT_EQ(avengine::providers::CreateFileSystemProvider(&stage_, stage_.filesystems.put()),
              oqa::rc::kOk);
  }
  void TearDown() override {
    scanner_ = nullptr;
    stage_.files = nullptr;
    stage_.pools = nullptr;
    stage_.universal = nullptr;
    stage_.filesystems = nullptr;
    app_core::SetModuleConfig(nullptr);
    EXPECT_EQ(env_.allocator.live.load(), 0);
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
  bool Has(const std::string& line) {
    const auto lines = LinesWith(env_.tracer, "zph: custom: ");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int CountWith(const std::string& part) {
    int n = 0;
    for (const std::string& line : env_.tracer.Lines()) n += line.find(part) != std::string::npos;
    return n;
  }

  AvsEnvironment env_;
  CustomStage stage_;
  std::string host_;
  oqa::objptr_t<IScanner> scanner_;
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
