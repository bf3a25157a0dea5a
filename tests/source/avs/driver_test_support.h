// Doubles of the scan driver's tests: scripted scanners and the factory that hands them out
// behind the scanning service's factory seam, a notifier that keeps the scanner-level events as
// text, a catalog cache manager that records its initialisations, a thread-pool service that
// runs its work when waited for, and a locator with what the driver needs.
#pragma once

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/threading/thread_pool.h"
#include "engine_fixture.h"
#include "modules/api/anomaly_report.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/app_core/services.h"
#include "source/avs/avs_engine.h"
#include "source/avs/scan_driver.h"
#include "source/avs/scanners/active_custom_scanner.h"
#include "source/stores/product_info.h"
#include "verification_test_support.h"

namespace zeph::avs::test {

// A scanner whose Scan runs a scripted step against the stage locator.
class ScriptedScannerImpl : public FakeScannerImpl {
 public:
  // The real scanners report their own types with the rest.
  oqa::result_t GetParameters(ScannerParameters* out) override {
    const oqa::result_t r = FakeScannerImpl::GetParameters(out);
    if (oqa::Succeeded(r)) {
      out->osScannerType = parameters.osScannerType;
      out->scannerType = parameters.scannerType;
    }
    return r;
  }
  oqa::result_t Scan(oqa::IServiceLocator* stage) override {
    ++scans;
    return on_scan ? on_scan(stage) : scan_result;
  }
  oqa::result_t scan_result = oqa::rc::kOk;
  std::function<oqa::result_t(oqa::IServiceLocator*)> on_scan;
  int scans = 0;
};
using ScriptedScanner = oqa::AutoObject<ScriptedScannerImpl>;

// Hands out the scanners in order of the CreateScanner calls, from the start again after the last
// when cycle is set; a null entry is refused.
class ScriptedScannerFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                   public oqa::Implements<IScannerFactory> {
 public:
  oqa::result_t CreateScanner(const ScannerParameters*, IObjectScanNotifier*,
                              IScanner** out) override {
    std::lock_guard<std::mutex> hold(mutex);
    if (cycle && next >= scanners.size()) next = 0;
    if (next >= scanners.size()) return oqa::rc::kNotSupported;
    IScanner* scanner = scanners[next++];
    if (!scanner) return oqa::rc::kNotSupported;
    scanner->AddRef();
    *out = scanner;
    return oqa::rc::kOk;
  }
  std::mutex mutex;
  std::vector<IScanner*> scanners;
  std::size_t next = 0;
  bool cycle = false;
};
using ScriptedScannerFactory = oqa::AutoObject<ScriptedScannerFactoryImpl>;

// The factory the driver reaches through the seam while a test installs it.
inline ScriptedScannerFactoryImpl*& InstalledScannerFactory() {
  static ScriptedScannerFactoryImpl* factory = nullptr;
  return factory;
}

inline oqa::result_t CreateInstalledScannerFactory(oqa::IServiceLocator*, IScannerFactory** out) {
  ScriptedScannerFactoryImpl* factory = InstalledScannerFactory();
  if (!factory) return oqa::rc::kNotImplemented;
  factory->AddRef();
  *out = factory;
  return oqa::rc::kOk;
}

// Installs the factory for the scope; the seam is empty again afterwards.
class ScopedScannerFactory {
 public:
  explicit ScopedScannerFactory(ScriptedScannerFactoryImpl* factory) {
    InstalledScannerFactory() = factory;
    SetScannerFactoryCreator(&CreateInstalledScannerFactory);
  }
  ~ScopedScannerFactory() {
    SetScannerFactoryCreator(nullptr);
    InstalledScannerFactory() = nullptr;
  }
  ScopedScannerFactory(const ScopedScannerFactory&) = delete;
  ScopedScannerFactory& operator=(const ScopedScannerFactory&) = delete;
};

// Keeps the scanner-level events as text ("created <type> <estimate>", "started <type> <n>
// <count>") and the per-object ones in the order they came.
class DriverNotifierImpl : public NotificationRecorderImpl {
 public:
  void OnScannerCreated(const ScannerParameters* parameters, std::uint32_t estimate) override {
    Keep("created " + std::string(GetScannerTypeName(parameters->scannerType)) + " " +
         std::to_string(estimate));
  }
  void OnScannerStarted(const ScannerParameters* parameters, std::uint32_t number,
                        std::uint32_t count) override {
    Keep("started " + std::string(GetScannerTypeName(parameters->scannerType)) + " " +
         std::to_string(number) + " " + std::to_string(count));
  }
  std::vector<std::string> Scanners() {
    std::lock_guard<std::mutex> hold(mutex);
    return scanner_events;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    scanner_events.clear();
    events.clear();
    progress.clear();
  }

 private:
  void Keep(std::string event) {
    std::lock_guard<std::mutex> hold(mutex);
    scanner_events.push_back(std::move(event));
  }
  std::vector<std::string> scanner_events;
};
using DriverNotifier = oqa::AutoObject<DriverNotifierImpl>;

// Records its initialisations as "explorer <null|set>" and "disk <id>".
class CatalogCacheImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<avengine::ICatalogCacheManager> {
 public:
  oqa::result_t Flush() override { return oqa::rc::kOk; }
  oqa::result_t InitByOsExplorer(oqa::IServiceLocator*, oqa::IObject* explorer) override {
    calls.push_back(explorer ? "explorer set" : "explorer null");
    return oqa::rc::kOk;
  }
  oqa::result_t InitBySystemDiskId(oqa::IServiceLocator*, const char16_t* id,
                                   std::uint32_t length) override {
    calls.push_back("disk " + Utf8(oqa::types::u16string_t(std::u16string(id, length).c_str())));
    return oqa::rc::kOk;
  }
  std::vector<std::string> calls;
};
using CatalogCache = oqa::AutoObject<CatalogCacheImpl>;

// Converts a folder to "fs:" and its path, or refuses with the scripted code.
class FolderConverterImpl : public PathConverterImpl {
 public:
  oqa::result_t GetFsUniquePath(oqa::IServiceLocator*, const zeph::UniversalPath* path,
                                oqa::types::u16string_t* out) override {
    if (oqa::Failed(result)) return result;
    *out = oqa::types::u16string_t(u"fs:");
    out->append(path->path.data(), path->path.size());
    return oqa::rc::kOk;
  }
  oqa::result_t result = oqa::rc::kOk;
};
using FolderConverter = oqa::AutoObject<FolderConverterImpl>;

// A pool that runs what it was given when it is waited for, on the waiting thread.
class DeferredPoolImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IThreadPool> {
 public:
  oqa::result_t Submit(oqa::IRunnable* runnable, oqa::IObject*) override {
    oqa::objptr_t<oqa::IRunnable> held;
    held.copy_from(runnable);
    queued.push_back(std::move(held));
    return oqa::rc::kOk;
  }
  oqa::result_t Wait() override {
    while (!queued.empty()) {
      oqa::objptr_t<oqa::IRunnable> next = std::move(queued.front());
      queued.pop_front();
      next->Run();
    }
    return oqa::rc::kOk;
  }
  oqa::result_t CancelQueued() override {
    queued.clear();
    return oqa::rc::kOk;
  }
  std::deque<oqa::objptr_t<oqa::IRunnable>> queued;
};

class DeferredPoolFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<oqa::IThreadPoolFactory> {
 public:
  oqa::result_t CreateThreadPool(const oqa::ThreadPoolParameters*, oqa::IObject*,
                                 oqa::IThreadPool** out) override {
    auto* pool = oqa::ObjectCreator<DeferredPoolImpl, oqa::SimpleObjectFactory>::New();
    *out = pool;  // the creation reference
    return oqa::rc::kOk;
  }
};
using DeferredPoolFactory = oqa::AutoObject<DeferredPoolFactoryImpl>;

class AnomalyReportImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<zeph::IAnomalyDetectorReport> {
 public:
  oqa::result_t GetReportIo(oqa::IIO**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t CreateQuarantineIo(oqa::IIO**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t OpenReportFolder() override { return oqa::rc::kNotImplemented; }
  oqa::result_t OpenReportFile() override { return oqa::rc::kNotImplemented; }
};
using AnomalyReport = oqa::AutoObject<AnomalyReportImpl>;

// An engine whose I/O contexts report every object as going on asynchronously and keep the
// per-object locators, so that a test can complete the objects whenever it likes.
class PendingEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<avengine::IEngine> {
 public:
  class ContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<avengine::IIOScanContext> {
   public:
    oqa::result_t ScanIo(oqa::IIO*, const avengine::ScanIoSettings* settings) override {
      auto events = oqa::QueryInterfaceAs<avengine::IObjectScanNotifications>(locator.get());
      if (!events) return oqa::rc::kUnexpected;
      engine->objects.push_back(std::make_unique<FakeScanObject>(
          std::string(settings->name.data(), settings->name.size()), nullptr, 2));
      FakeScanObject& object = *engine->objects.back();
      events->OnScanBegin(&object);
      events->OnScanEnd(&object);
      engine->pending.emplace_back(locator, &object);
      return oqa::rc::kOk;
    }
    PendingEngineImpl* engine = nullptr;
    oqa::objptr_t<oqa::IServiceLocator> locator;
  };

  oqa::result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag*, oqa::iid_t iid,
                              void** out) override {
    if (iid != avengine::IIOScanContext::kIid) return oqa::rc::kNotSupported;
    auto* context = oqa::ObjectCreator<ContextImpl, oqa::SimpleObjectFactory>::New();
    context->engine = this;
    context->locator.copy_from(locator);
    *out = static_cast<avengine::IIOScanContext*>(context);  // the creation reference
    return oqa::rc::kOk;
  }
  // Ends the asynchronous phase of every pending object, with the verdict when one is given.
  void CompleteAll(avengine::IVerdict* verdict) {
    for (auto& [locator, object] : pending) {
      auto handler = oqa::QueryInterfaceAs<avengine::IObjectScanAsyncEventHandler>(locator.get());
      if (handler) handler->OnAsyncScanCompleted(&object->async, verdict);
    }
    pending.clear();
  }

  std::vector<std::unique_ptr<FakeScanObject>> objects;
  std::vector<std::pair<oqa::objptr_t<oqa::IServiceLocator>, FakeScanObject*>> pending;
};
using PendingEngine = oqa::AutoObject<PendingEngineImpl>;

// What a file scanner does with its stage for one object: the engine facade's I/O context and
// one ScanIo.
inline oqa::result_t ScanThroughStage(oqa::IServiceLocator* stage, oqa::IIO* io,
                                      const std::string& name) {
  oqa::objptr_t<avengine::IEngine> engine;
  oqa::result_t r = oqa::GetServiceAs(stage, avengine::kEngineServiceKey, engine);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<avengine::IIOScanContext> context;
  r = engine->CreateContext(stage, nullptr, avengine::IIOScanContext::kIid, context.put_void());
  if (oqa::Failed(r)) return r;
  const avengine::ScanIoSettings settings = avengine::test::MakeScanSettings(name);
  return context->ScanIo(io, &settings);
}

// The product's settings manager over the shipped settings file, with the scan settings'
// "maxFileSize" replaced, made over locator; the plain file factory and the XML storage it
// reads the file with are added to locator.
class ShippedSettings {
 public:
  // A value of the shipped file changed: its section, its name and the new text.
  struct Override {
    std::string section;
    std::string name;
    std::string value;
  };

  ShippedSettings(KeyedLocatorImpl& locator, const std::string& folder, std::uint32_t max_size,
                  const std::vector<Override>& overrides = {})
      : locator_(locator) {
    std::ifstream in(QUIBL_SHIPPED_SETTINGS, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string settings = text.str();
    const std::string scan = "<ScanSettings>\n    <q:value name=\"maxFileSize\" type=\"u32\">";
    const std::size_t at = settings.find(scan);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return;
    const std::size_t value = at + scan.size();
    settings.replace(value, settings.find('<', value) - value, std::to_string(max_size));
    for (const Override& change : overrides) {
      const std::size_t section = settings.find("<" + change.section + ">");
      const std::size_t name = settings.find("name=\"" + change.name + "\"", section);
      EXPECT_TRUE(section != std::string::npos && name != std::string::npos) << change.name;
      if (section == std::string::npos || name == std::string::npos) return;
      const std::size_t start = settings.find('>', name) + 1;
      settings.replace(start, settings.find('<', start) - start, change.value);
    }
    std::ofstream(folder + "/settings_quibl.dat", std::ios::binary) << settings;
    files_ = MakeFromFactory<oqa::IFileFactory>(&oqa_helpers::GetFileFactoryObjectFactory,
                                                oqa_helpers::kFileFactoryClassId, &locator);
    EXPECT_EQ(app_core::CreateXmlStorageFactory(&locator, xml_.put()), oqa::rc::kOk);
    locator.Add(oqa::IFileFactory::kIid, oqa_helpers::kFileFactoryClassId, files_.get());
    locator.Add(app_core::IXmlStorageFactory::kIid, 0, xml_.get());
    manager = MakeSettings(&locator);
    if (!manager) return;
    bl::ProductInfo info;
    info.osType = 1;
    info.versionMajor = 24;
    info.shortVersion = oqa::types::u16string_t(u"24.0");
    info.productCode = u"QUIBL";
    info.productType = u"quibl";
    info.settingsFileName = u"settings_quibl.dat";
    const std::u16string wide(folder.begin(), folder.end());
    EXPECT_EQ(manager->Init(info, wide.c_str(), wide.c_str(), u"en", false, false), oqa::rc::kOk);
    locator.Add(ISettingsManager::kIid, kSettingsManagerClassId, manager.get());
  }
  ~ShippedSettings() {
    locator_.Remove(ISettingsManager::kIid, kSettingsManagerClassId);
    locator_.Remove(app_core::IXmlStorageFactory::kIid, 0);
    locator_.Remove(oqa::IFileFactory::kIid, oqa_helpers::kFileFactoryClassId);
  }
  ShippedSettings(const ShippedSettings&) = delete;
  ShippedSettings& operator=(const ShippedSettings&) = delete;

  oqa::objptr_t<ISettingsManager> manager;

 private:
  KeyedLocatorImpl& locator_;
  oqa::objptr_t<oqa::IFileFactory> files_;
  oqa::objptr_t<oqa::IObject> xml_;
};

// Scans every regular file of its target folder, in name order: the plain file factory, one
// I/O context per file and ScanIo with the settings manager's process settings. Its objects are
// reopened afresh through the plain file factory, cured by a rescan in the cure mode, and the
// I/Os of its restores and clean-ups are counted.
class FolderScannerImpl : public ScriptedScannerImpl {
 public:
  static constexpr std::uint32_t kCureMode = 8;

  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override {
    ++opens;
    // The images of a boot scan are opened as plain files.
    if (parameters.scannerType != kScannerCustom)
      return OpenWithPlainFileFactory(locator, object, io);
    // Reopened as the product reopens a custom scan's files: through the custom scanner.
    oqa::objptr_t<ActiveCustomScanner> custom;
    oqa::result_t r = CreateActiveCustomScanner(locator, custom.put());
    if (oqa::Failed(r)) return r;
    r = custom->Init(parameters.target, nullptr);
    if (oqa::Failed(r)) return r;
    return custom->OpenIo(locator, object, io);
  }
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) override {
    oqa::objptr_t<avengine::IEngine> engine;
    oqa::result_t r = oqa::GetServiceAs(stage, avengine::kEngineServiceKey, engine);
    if (oqa::Failed(r)) return r;
    for (const CureItem& entry : *entries) {
      ++cures;
      oqa::objptr_t<avengine::IIOScanContext> context;
      r = engine->CreateContext(stage, nullptr, avengine::IIOScanContext::kIid, context.put_void());
      if (oqa::Failed(r)) return r;
      avengine::ScanIoSettings settings = entry.settings;
      settings.procmode = kCureMode;
      context->ScanIo(entry.io.get(), &settings);
    }
    return oqa::rc::kOk;
  }
  oqa::result_t Restore(oqa::IServiceLocator*,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override {
    restored += static_cast<int>(ios->size());
    return oqa::rc::kOk;
  }
  bool SupportsRestore() override { return supports_restore; }
  oqa::result_t Cleanup(oqa::IServiceLocator*,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override {
    cleaned += static_cast<int>(ios->size());
    return oqa::rc::kOk;
  }
  oqa::result_t Scan(oqa::IServiceLocator* stage) override {
    ++scans;
    oqa::objptr_t<oqa::IFileFactory> files;
    oqa::result_t r =
        oqa::GetServiceAs(stage, zeph::ZephRootServiceLocator::kFileFactoryService, files);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) return r;
    AvengineSettings process;
    r = settings->GetAvengineSettings(&process);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<avengine::IEngine> engine;
    r = oqa::GetServiceAs(stage, avengine::kEngineServiceKey, engine);
    if (oqa::Failed(r)) return r;
    const std::string folder =
        scanned_folder.empty() ? Utf8(parameters.target.path) : scanned_folder;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      const std::u16string wide(path.begin(), path.end());
      oqa::objptr_t<oqa::IIO> io;
      if (oqa::Failed(files->CreateFile(wide.c_str(), oqa::kAccessRead, 0, oqa::kOpenExisting, 0,
                                        io.put()))) {
        continue;
      }
      oqa::objptr_t<avengine::IIOScanContext> context;
      r = engine->CreateContext(stage, nullptr, avengine::IIOScanContext::kIid, context.put_void());
      if (oqa::Failed(r)) return r;
      avengine::ScanIoSettings scan = avengine::test::MakeScanSettings(path, process.procmode);
      scan.type = process.type;
      scan.format = process.format;
      scan.hexelvl = process.hexelvl;
      scan.hscrlvl = process.hscrlvl;
      scan.hflag = process.hflag;
      if (settings_type != 0) scan.type = settings_type;
      context->ScanIo(io.get(), &scan);
    }
    return oqa::rc::kOk;
  }
  // When set, the folder scanned instead of the target (a boot scan's images), and the settings'
  // object type (3 a master boot record).
  std::string scanned_folder;
  std::uint32_t settings_type = 0;
  int opens = 0;
  int cures = 0;
  int restored = 0;
  int cleaned = 0;
  bool supports_restore = false;
};
using FolderScanner = oqa::AutoObject<FolderScannerImpl>;

// The task's side of a driver: its locator with the cloud helper and the pool service, its
// stop flag and notifier, and the scripted scanners behind the factory seam.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.Add(RPN_Lib::IZephRpnHelper::kIid, 0, &rpn_);
    locator_.Add(oqa::IThreadPoolFactory::kIid, 0, &pools_);
  }
  void TearDown() override {
    engine_ = nullptr;
    EXPECT_EQ(allocator_.live.load(), 0);
  }

  // A driver over the locator with the scanners in this order (null: refused by the factory).
  void MakeDriver(std::vector<IScanner*> scanners) {
    factory_.scanners = std::move(scanners);
    factory_.next = 0;
    ASSERT_EQ(CreateAvsEngine(&locator_, &stop_, &notifier_, engine_.put()), oqa::rc::kOk);
  }
  static oqa::types::vector_t<ScannerParameters> Records(std::vector<std::uint8_t> types) {
    oqa::types::vector_t<ScannerParameters> records;
    for (const std::uint8_t type : types) {
      records.push_back(Parameters(kOsScannerActive, type, nullptr, u"/scan"));
    }
    return records;
  }
  bool Logged(const std::string& needle) {
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  int Find(const std::string& needle, int from = 0) {
    const std::vector<std::string> lines = tracer_.Lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[static_cast<std::size_t>(i)].find(needle) != std::string::npos) return i;
    }
    return -1;
  }

  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  KeyedLocator locator_;
  ZephRpnHelper rpn_;
  DeferredPoolFactory pools_;
  StopFlag stop_;
  DriverNotifier notifier_;
  ScriptedScannerFactory factory_;
  ScopedScannerFactory installed_{&factory_};
  oqa::objptr_t<IAvsEngine> engine_;
};

}  // namespace zeph::avs::test
