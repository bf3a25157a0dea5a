// The stage as the scanners meet it over the real engine of libapp_core.so: a scan callback that
// keeps what the stage reported, and a stage whose engine facade makes the scanning service's
// I/O context proxies over per-object locators and the engine's contexts, with the settings, the
// cleanup notifications and the progress of the stage; everything else comes from the fixture.
#pragma once

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "source/stores/settings_manager.h"
#include "system_scan_doubles.h"

namespace zeph::avs::test {

// Keeps the objects a scan stage began and the threats it reported with their objects, so that
// a cure can be handed them.
class KeepingScanCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<IObjectScanCallback> {
 public:
  bool IsStopRequested() override { return false; }
  void OnObjectScanStarted(IAvsObject* object) override { started.emplace_back(object); }
  void OnThreat(IAvsObject* object, oqa::IIO*, IAvsThreat* threat, bool* skipped) override {
    threats.emplace_back(threat);
    threat_objects.emplace_back(object);
    *skipped = false;
  }
  void OnFalseAlarm(IAvsThreat*, oqa::IIO*) override {}
  void OnObjectScanFinished(IAvsObject*, const ObjectScanResult*) override {}
  void OnProgress(std::uint32_t) override {}
  // The begun objects' paths and types.
  std::vector<std::pair<std::string, std::uint32_t>> Started() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const oqa::objptr_t<IAvsObject>& object : started) {
      out.emplace_back(PathOf(object.get()), object->GetObjectType());
    }
    return out;
  }
  void Clear() {
    started.clear();
    threats.clear();
    threat_objects.clear();
  }
  std::vector<oqa::objptr_t<IAvsObject>> started;
  oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> threats;
  std::vector<oqa::objptr_t<IAvsObject>> threat_objects;
};
using KeepingScanCallback = oqa::AutoObject<KeepingScanCallbackImpl>;

// The stage and cure locator of an I/O scan: its engine facade answers every key and hands out
// what make_proxy makes for both I/O context kinds.
class EngineIoStageImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<oqa::IServiceLocator, avengine::IEngine,
                                                 startup_scanner::ICleanupNotifications,
                                                 startup_scanner::IProgressCallback> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    if (iid == avengine::IEngine::kIid || iid == startup_scanner::ICleanupNotifications::kIid ||
        iid == startup_scanner::IProgressCallback::kIid) {
      return QueryInterface(iid, out);
    }
    if (iid == ISettingsManager::kIid && settings) return settings->QueryInterface(iid, out);
    return parent->GetService(iid, key, out);
  }
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag*, oqa::iid_t kind,
                              void** out) override {
    if (kind != avengine::IIOScanContext::kIid && kind != avengine::IIOContext::kIid) {
      return oqa::rc::kNotSupported;
    }
    ObjectRef<IoScanContextProxy> proxy = make_proxy();
    if (!proxy) return oqa::rc::kUnexpected;
    ++contexts;
    return proxy->QueryInterface(kind, out);
  }
  oqa::result_t Notify(std::uint32_t kind, std::uint32_t, const char16_t* path) override {
    notifications.emplace_back(kind, Utf8(oqa::types::u16string_t(path)));
    return oqa::rc::kOk;
  }
  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override {
    if (total == 0) return oqa::rc::kInvalidArgument;
    progress.emplace_back(done, total);
    return oqa::rc::kOk;
  }

  oqa::IServiceLocator* parent = nullptr;
  ISettingsManager* settings = nullptr;
  std::function<ObjectRef<IoScanContextProxy>()> make_proxy;
  int contexts = 0;
  std::vector<std::pair<std::uint32_t, std::string>> notifications;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
};
using EngineIoStage = oqa::AutoObject<EngineIoStageImpl>;

// The end-to-end tests of the I/O scanners: the fixture's engine, a scripted settings manager
// and the stage above, whose proxies report scans to the keeping callback and cures to the
// fixture's recording cure callback.
class IoScannerEndToEndTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    io_stage_.parent = &stage_;
    io_stage_.settings = &settings_;
    io_stage_.make_proxy = [this] { return MakeIoProxy(cure_stage_, 0, &kept_); };
  }
  void TearDown() override {
    kept_.Clear();
    io_stage_.make_proxy = nullptr;
    stage_.scanner = &scanner_;
    AvsEngineTest::TearDown();
  }
  // The stage reopens its objects through the scanner under test, as the scanning service does.
  void UseAsStageScanner(IScanner* scanner) { stage_.scanner = scanner; }

  // The fixture's folder with its links resolved: the providers name objects by real paths.
  std::string RealFolder() {
    char buffer[PATH_MAX];
    return ::realpath(folder_.c_str(), buffer) ? std::string(buffer) : folder_;
  }
  // The cure entry of a threat: its object's I/O opened by the scanner, its path and the
  // settings it was detected with.
  CureItem CureEntryOf(IScanner* scanner, std::size_t threat) {
    CureItem entry;
    EXPECT_EQ(scanner->OpenIo(&io_stage_, &kept_.threat_objects.at(threat), entry.io.put()),
              oqa::rc::kOk);
    DetectContextInfo where;
    EXPECT_EQ(kept_.threats[threat]->GetDetectContextInfo(&where), oqa::rc::kOk);
    entry.path = where.path;
    entry.settings = where.settings;
    return entry;
  }

  ScriptedSettings settings_;
  KeepingScanCallback kept_;
  EngineIoStage io_stage_;
  bool cure_stage_ = false;
};

}  // namespace zeph::avs::test
