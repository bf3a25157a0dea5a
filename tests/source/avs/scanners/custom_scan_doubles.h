// Test doubles of the custom scan's tests: a stage that is at once the yield handler, the
// exclusion masks (by folder prefix), the mount-point snapshot, the progress callback and an
// engine whose I/O scan context records every file it scans (optionally holding each until the
// test lets it go), with the real plain file factory and the real thread pools over a scripted
// settings manager; and a temp tree maker.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa_helpers/file_object.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/file_system.h"
#include "modules/app_core/module_config.h"
#include "modules/app_core/services.h"
#include "providers_internal.h"
#include "scanners_test_support.h"
#include "source/avs/callbacks.h"
#include "source/avs/scanners/active_custom_scanner.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/mount_points.h"
#include "system_scan_doubles.h"

namespace zeph::avs::test {

// The bytes of a decoded file name, each escaped byte turned back.
inline std::string FileBytes(const oqa::types::u16string_t& text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::EncodeFileName(text.view(), out), oqa::rc::kOk);
  return std::string(out.data(), out.size());
}

inline oqa::types::u16string_t FileName16(const std::string& bytes) {
  oqa::types::u16string_t out;
  oqa::text::DecodeFileName(oqa::types::string_view(bytes.data(), bytes.size()), out);
  return out;
}

// The scripted settings manager with the custom scan's pool settings.
class CustomSettingsImpl : public ScriptedSettingsImpl {
 public:
  oqa::result_t GetCustomScanThreadpoolSettings(CustomScanThreadpoolSettings* out) override {
    *out = pool;
    return oqa::rc::kOk;
  }
  CustomScanThreadpoolSettings pool;
};
using CustomSettings = oqa::AutoObject<CustomSettingsImpl>;

class CustomStageImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, avengine::IYieldHandler, IExcludePathsManager,
                             IMountPointsEnumerator, startup_scanner::IProgressCallback,
                             avengine::IEngine, avengine::IIOScanContext, IKnownCleanObjects,
                             avengine::IVerdictCacheQuery> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == ISettingsManager::kIid) found = &settings;
    if (iid == oqa::IFileFactory::kIid) found = files.get();
    if (iid == oqa::IThreadPoolFactory::kIid) found = pools.get();
    if (iid == avengine::IUniversalFsProvider::kIid) found = universal.get();
    if (iid == avengine::IFileSystemProvider::kIid) found = filesystems.get();
    if (found) {
      found->AddRef();
      *out = found;
      return oqa::rc::kOk;
    }
    if (iid == avengine::IYieldHandler::kIid || iid == IExcludePathsManager::kIid ||
        iid == IMountPointsEnumerator::kIid || iid == startup_scanner::IProgressCallback::kIid ||
        iid == avengine::IEngine::kIid) {
      return QueryInterface(iid, out);
    }
    return oqa::rc::kInterfaceNotSupported;
  }

  // Yield: a stop once the flag is set.
  oqa::result_t Yield() override { return stop ? oqa::rc::kCancelled : oqa::rc::kOk; }

  oqa::result_t AddSystemExcludeMask(const char16_t*, std::uint32_t) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t IsExcluded(const char16_t* path, bool* excluded) override {
    *excluded = false;
    if (excludes.empty()) return oqa::rc::kOk;
    const std::string p = FileBytes(oqa::types::u16string_t(path));
    for (const std::string& mask : excludes) {
      if (p == mask || p.rfind(mask + "/", 0) == 0) *excluded = true;
    }
    return oqa::rc::kOk;
  }
  oqa::result_t AddUserExcludeMask(const char16_t*, std::uint32_t) override {
    return oqa::rc::kNotImplemented;
  }

  oqa::result_t IsMountPoint(const char16_t* path, bool* is_mount_point) override {
    *is_mount_point =
        !mount_points.empty() && mount_points.count(FileBytes(oqa::types::u16string_t(path))) != 0;
    return oqa::rc::kOk;
  }
  oqa::result_t GetMountPoints(std::uint32_t, MountPointInfos* out) override {
    if (kernel_special.empty()) return oqa::rc::kNotFound;
    for (std::uint64_t id : kernel_special) {
      MountPointInfo info;
      info.filesystem_id.value = id;
      info.filesystem_id.present = true;
      out->push_back(info);
    }
    return oqa::rc::kOk;
  }

  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override {
    std::lock_guard guard(mutex);
    progress.emplace_back(done, total);
    return oqa::rc::kOk;
  }

  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag*, oqa::iid_t iid,
                              void** out) override {
    return QueryInterface(iid, out);
  }
  oqa::result_t ScanIo(oqa::IIO* io, const avengine::ScanIoSettings* settings) override {
    char buffer[16] = {};
    std::uint32_t read = 0;
    io->Read(buffer, sizeof(buffer), &read);
    std::unique_lock guard(mutex);
    oqa::types::u16string_t name;
    oqa::text::Utf8ToUtf16(oqa::types::string_view(settings->name.data(), settings->name.size()),
                           name);
    scanned.push_back(FileBytes(name));
    procmodes.push_back(settings->procmode);
    if (std::string(buffer, read).rfind("MARK", 0) == 0) detected.push_back(scanned.back());
    ++started;
    changed.notify_all();
    changed.wait(guard, [&] { return !hold || released >= started; });
    return oqa::rc::kOk;
  }

  oqa::result_t OpenVerdictCache(avengine::IVerdictCacheQuery** cache,
                                 std::uint64_t* max_size) override {
    *max_size = 0;
    return QueryInterface(avengine::IVerdictCacheQuery::kIid, reinterpret_cast<void**>(cache));
  }
  // A kept clean verdict for the files whose inodes are in clean_inodes.
  oqa::result_t HoldsCleanVerdict(const oqa::FileIdentity* facts,
                                  const avengine::ScanIoSettings* settings) override {
    std::lock_guard guard(mutex);
    asked_facts.push_back(*facts);
    procmodes_asked.push_back(settings->procmode);
    return clean_inodes.count(facts->ino) != 0 ? oqa::rc::kOk : oqa::rc::kFalse;
  }
  oqa::result_t ReportClean(oqa::IServiceLocator*, const oqa::types::u16string_t& path,
                            std::uint64_t size, const avengine::ScanIoSettings&) override {
    std::lock_guard guard(mutex);
    reported_clean.emplace_back(FileBytes(path), size);
    return oqa::rc::kOk;
  }

  // Lets the held scans go up to count.
  void LetGo(int count) {
    std::lock_guard guard(mutex);
    released = count;
    changed.notify_all();
  }
  // Waits until count scans have begun.
  void WaitStarted(int count) {
    while (!WaitStartedFor(count, std::chrono::minutes(1))) {
    }
  }
  // The same within a time: false when fewer have begun by then.
  bool WaitStartedFor(int count, std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, limit, [&] { return started >= count; });
  }

  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  CustomSettings settings;
  oqa::objptr_t<oqa::IFileFactory> files;
  oqa::objptr_t<oqa::IThreadPoolFactory> pools;
  // The other system's providers of an offline scan; null: not offered.
  oqa::objptr_t<oqa::IObject> universal;
  oqa::objptr_t<oqa::IObject> filesystems;
  std::atomic<bool> stop{false};
  std::set<std::string> excludes;
  std::set<std::string> mount_points;
  std::vector<std::uint64_t> kernel_special;
  bool hold = false;

  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int released = 0;
  std::vector<std::string> scanned;
  std::vector<std::uint32_t> procmodes;
  std::vector<std::string> detected;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
  std::set<ino_t> clean_inodes;
  std::vector<oqa::FileIdentity> asked_facts;
  std::vector<std::uint32_t> procmodes_asked;
  std::vector<std::pair<std::string, std::uint64_t>> reported_clean;
};
using CustomStage = oqa::AutoObject<CustomStageImpl>;

// A file-system provider whose every volume reports the scripted sizes, or the scripted failure.
class ScriptedFileSystemsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<avengine::IFileSystemProvider,
                                                       avengine::IVolume, avengine::IFileSystem> {
 public:
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t OpenFileSystem(const oqa::types::u16string_t*, avengine::IFileSystem**) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetVolume(const oqa::types::u16string_t*, avengine::IVolume** out) override {
    return QueryInterface(avengine::IVolume::kIid, reinterpret_cast<void**>(out));
  }
  oqa::result_t GetFileSystem(avengine::IFileSystem** out) override {
    return QueryInterface(avengine::IFileSystem::kIid, reinterpret_cast<void**>(out));
  }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetSizeInfo(avengine::FsSizeInfo* info) override {
    if (oqa::Failed(answer)) return answer;
    *info = size;
    return oqa::rc::kOk;
  }
  avengine::FsSizeInfo size;
  oqa::result_t answer = oqa::rc::kOk;
};
using ScriptedFileSystems = oqa::AutoObject<ScriptedFileSystemsImpl>;

// Writes a file (and its folders) below root.
inline void WriteTreeFile(const std::string& path, const std::string& content = "clean") {
  std::ofstream(path, std::ios::binary) << content;
}

// What the custom scanners' fixtures share: the stage with the real plain file factory and thread
// pools, the other system's providers over a root folder when asked for, and the lines.
class CustomScanFixture : public ::testing::Test {
 protected:
  // A temp folder with its links resolved: the universal provider names objects by real paths.
  static std::string MakeRealTempFolder(const char* prefix) {
    const std::string made = oqa::test::MakeTempFolder(prefix);
    char buffer[PATH_MAX];
    return ::realpath(made.c_str(), buffer) ? std::string(buffer) : made;
  }
  void PrepareStage() {
    stage_.allocator = &env_.allocator;
    stage_.tracer = &env_.tracer;
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&stage_, stage_.files), oqa::rc::kOk);
    oqa::objptr_t<oqa::IObject> pools;
    ASSERT_EQ(app_core::CreateThreadPoolFactory(&stage_, pools.put()), oqa::rc::kOk);
    stage_.pools = oqa::QueryInterfaceAs<oqa::IThreadPoolFactory>(pools.get());
  }
  // The engine side's universal and file-system providers over root as the other system.
  void OfferOtherSystem(const std::string& root) {
    std::string error;
    auto config =
        app_core::ModuleConfig::Parse("<config><roots offline=\"" + root + "\"/></config>", &error);
    ASSERT_TRUE(config) << error;
    app_core::SetModuleConfig(config);
    ASSERT_EQ(avengine::providers::CreateUniversalFsProvider(&stage_, stage_.universal.put()),
              oqa::rc::kOk);
    ASSERT_EQ(avengine::providers::CreateFileSystemProvider(&stage_, stage_.filesystems.put()),
              oqa::rc::kOk);
  }
  // Releases what the stage holds; every allocation of the test must be back.
  void ReleaseStage() {
    scanner_ = nullptr;
    stage_.files = nullptr;
    stage_.pools = nullptr;
    stage_.universal = nullptr;
    stage_.filesystems = nullptr;
    app_core::SetModuleConfig(nullptr);
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  bool Has(const std::string& line) {
    const auto lines = LinesWith(env_.tracer, "zph: custom: ");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int CountWith(const std::string& part) {
    int n = 0;
    for (const std::string& line : env_.tracer.Lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  std::set<std::string> Scanned() {
    return std::set<std::string>(stage_.scanned.begin(), stage_.scanned.end());
  }

  AvsEnvironment env_;
  CustomStage stage_;
  oqa::objptr_t<IScanner> scanner_;
};

}  // namespace zeph::avs::test
