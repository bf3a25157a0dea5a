// The stage service locators a scanner runs against: the enumeration locator of the scan, cure
// and anomaly stages, which stands in for the engine, counts the object scans that go on
// asynchronously and carries stop requests into the engine; the restore and cleanup locators,
// which turn the startup-object cleaner's notifications into results for their callbacks; and
// the factory that makes all of them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/rtl/service_once.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "source/avs/callbacks.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {

class EnumContextServiceLocator
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, IAsyncTaskNotifier, IAsyncTasksWaiter,
                             startup_scanner::IProgressCallback, avengine::IEngine,
                             avengine::IYieldHandler, IKnownCleanObjects> {
 public:
  // Every object of the stage holds it: its references are stocked per thread inside the scan
  // threads' scopes (oqa::ReferenceStockScope).
  static constexpr bool kStockedReferences = true;

  explicit EnumContextServiceLocator(oqa::IServiceLocator* parent);
  ~EnumContextServiceLocator();
  EnumContextServiceLocator(const EnumContextServiceLocator&) = delete;
  EnumContextServiceLocator& operator=(const EnumContextServiceLocator&) = delete;

  // Once, right after creation: exactly one of the callbacks for a scan or a cure stage.
  oqa::result_t Init(IObjectScanCallback* scan_callback, IObjectCureCallback* cure_callback,
                     const ObjectProcessingContext& context);

  // oqa::IServiceLocator
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;
  // IAsyncTaskNotifier
  oqa::result_t AddPendedTask() override;
  oqa::result_t RemovePendedTask() override;
  // IAsyncTasksWaiter: skipped once the stage was stopped.
  oqa::result_t WaitPendedTasks() override;
  // startup_scanner::IProgressCallback: done * 100 / total to the scan callback.
  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override;
  // avengine::IEngine: the engine's context wrapped in a proxy with a per-object locator.
  oqa::result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag* properties,
                              oqa::iid_t iid, void** out) override;
  // avengine::IYieldHandler: 0x80000051 once the task asked to stop.
  oqa::result_t Yield() override;
  // IKnownCleanObjects: a scan stage only; the engine is looked up for each run.
  oqa::result_t OpenVerdictCache(avengine::IVerdictCacheQuery** cache,
                                 std::uint64_t* max_size) override;
  oqa::result_t ReportClean(oqa::IServiceLocator* locator, const oqa::types::u16string_t& path,
                            std::uint64_t size, const avengine::ScanIoSettings& settings) override;

 private:
  oqa::result_t CreateIoContext(avengine::IEngine* engine, oqa::IServiceLocator* locator,
                                oqa::IPropertyBag* properties, oqa::iid_t iid, void** out);
  oqa::result_t CreateMemoryContext(avengine::IEngine* engine, oqa::IServiceLocator* locator,
                                    oqa::IPropertyBag* properties, void** out);
  // The settings' maximum file size for the stages that read files; false without one.
  bool MaxFileSize(std::uint32_t* bytes);
  // The allocator or the tracer (iid) the locator holds, with a reference; false when it holds
  // none.
  bool HeldBasic(oqa::iid_t iid, void** out);

  oqa::objptr_t<oqa::IServiceLocator> parent_;
  oqa::objptr_t<IObjectScanCallback> scan_callback_;
  oqa::objptr_t<IObjectCureCallback> cure_callback_;
  ObjectProcessingContext context_;
  bool basics_listed_ = false;  // the context's services list an allocator or a tracer id
  // Asked for once per stage rather than once per object. The engine is asked for on every
  // object: it may leave the registry while a stage runs.
  oqa::ServiceOnce<ISettingsManager> settings_;
  std::atomic<bool> canceled_{false};
  std::atomic<std::uint64_t> total_pended_{0};
  std::atomic<std::uint64_t> active_pended_{0};
  std::atomic<bool> waiting_{false};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition_{};
  bool condition_created_ = false;
  bool auto_reset_ = false;
  bool signaled_ = false;
};

// What the restore and cleanup locators share: the parent, the context and the result record.
class CleanupLocatorBase {
 public:
  CleanupLocatorBase(const CleanupLocatorBase&) = delete;
  CleanupLocatorBase& operator=(const CleanupLocatorBase&) = delete;

 protected:
  CleanupLocatorBase(oqa::IServiceLocator* parent, oqa::IAllocator* allocator);
  ~CleanupLocatorBase() = default;
  // Steps after the locator's own ids: the context's scanner, its services, the parent.
  oqa::result_t FindService(oqa::iid_t iid, oqa::service_id_t key, void** out);

 public:
  ObjectProcessingContext context;
  ObjectDisinfectionResult result;

 protected:
  oqa::objptr_t<oqa::IServiceLocator> parent_;
};

class RestoreContextServiceLocator
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public CleanupLocatorBase,
      public oqa::Implements<startup_scanner::ICleanupNotifications,
                             startup_scanner::ICleanupNotifications2, oqa::IServiceLocator> {
 public:
  // The action of the result record once the factory has set the locator up.
  static constexpr std::uint32_t kAction = kActionRestore;
  explicit RestoreContextServiceLocator(oqa::IServiceLocator* parent);
  void SetCallback(IObjectRestoreCallback* callback) { callback_.copy_from(callback); }

  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;
  // Kinds 4 (restored) and 5 (not restored) reach the callback with a new File object for path.
  oqa::result_t Notify(std::uint32_t kind, std::uint32_t extra, const char16_t* path) override;
  oqa::result_t Notify(std::uint64_t value, std::uint32_t kind, std::uint32_t extra,
                       const char16_t* path) override;

 private:
  oqa::objptr_t<IObjectRestoreCallback> callback_;
};

class CleanupContextServiceLocator
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public CleanupLocatorBase,
      public oqa::Implements<oqa::IServiceLocator, startup_scanner::IProgressCallback,
                             startup_scanner::ICleanupNotifications,
                             startup_scanner::ICleanupNotifications2, avengine::IYieldHandler> {
 public:
  static constexpr std::uint32_t kAction = kActionSkip;
  explicit CleanupContextServiceLocator(oqa::IServiceLocator* parent);
  // Hands the result record to the callback's OnCleanupFinished.
  ~CleanupContextServiceLocator();
  void SetCallback(IObjectCleanupCallback* callback) { callback_.copy_from(callback); }

  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;
  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override;
  oqa::result_t Notify(std::uint32_t kind, std::uint32_t extra, const char16_t* path) override;
  oqa::result_t Notify(std::uint64_t value, std::uint32_t kind, std::uint32_t extra,
                       const char16_t* path) override;
  oqa::result_t Yield() override;

 private:
  oqa::objptr_t<IObjectCleanupCallback> callback_;
};

class ContextLocatorFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                              public oqa::Implements<IContextLocatorFactory> {
 public:
  explicit ContextLocatorFactory(oqa::IServiceLocator* locator);

  oqa::result_t CreateEnumContextLocator(oqa::IServiceLocator* parent,
                                         IObjectScanCallback* callback,
                                         const ObjectProcessingContext& context,
                                         oqa::IServiceLocator** out) override;
  oqa::result_t CreateCureContextLocator(oqa::IServiceLocator* parent,
                                         IObjectCureCallback* callback,
                                         const ObjectProcessingContext& context,
                                         oqa::IServiceLocator** out) override;
  oqa::result_t CreateRestoreContextLocator(oqa::IServiceLocator* parent,
                                            IObjectRestoreCallback* callback,
                                            const ObjectProcessingContext& context,
                                            oqa::IServiceLocator** out) override;
  oqa::result_t CreateCleanupContextLocator(oqa::IServiceLocator* parent,
                                            IObjectCleanupCallback* callback,
                                            const ObjectProcessingContext& context,
                                            oqa::IServiceLocator** out) override;
  oqa::result_t CreateAnomalyContextLocator(oqa::IServiceLocator* parent,
                                            IObjectScanCallback* callback,
                                            const ObjectProcessingContext& context,
                                            oqa::IServiceLocator** out) override;

 private:
  oqa::result_t CreateEnum(oqa::IServiceLocator* parent, IObjectScanCallback* scan_callback,
                           IObjectCureCallback* cure_callback,
                           const ObjectProcessingContext& context, oqa::IServiceLocator** out);
};

// A ContextLocatorFactory made through the locator's allocator.
oqa::result_t CreateContextLocatorFactory(oqa::IServiceLocator* locator,
                                          IContextLocatorFactory** out) noexcept;

}  // namespace zeph::avs
