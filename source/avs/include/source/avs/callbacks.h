// The scanning service's inner interfaces: the stage locators' factory and counters, the
// per-stage scan, cure, restore and cleanup callbacks, the cloud statistics helper and the
// memory-scan locator's context links.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/objects.h"
#include "modules/api/avengine/records.h"
#include "source/avs/avs_engine.h"

namespace zeph::avs {

// What a stage knows of its scanner.
struct ObjectProcessingContext {
  oqa::objptr_t<IScanner> scanner;
  ScannerParameters parameters;
  oqa::types::vector_t<oqa::ServiceEntry> services;

  // Takes the scanner, resets the parameters and the services (bound to allocator) and has the
  // scanner report its parameters; the Memory and Startup scanners' OS explorer object becomes
  // a service. Returns what GetParameters answered: a failure leaves the context invalid.
  oqa::result_t Init(oqa::IAllocator* allocator, IScanner* scanner);
  // Appends the entry with a reference of its own; an id of 0, a null object or a list that
  // cannot grow is refused.
  bool AddService(oqa::service_id_t id, oqa::IObject* object) noexcept;

  // The scanner is set, both scanner types are known and every entry has an id and an object.
  bool IsValid() const noexcept {
    if (!scanner || parameters.osScannerType == kOsScannerUnknown ||
        parameters.scannerType == kScannerUnknown) {
      return false;
    }
    for (const oqa::ServiceEntry& entry : services) {
      if (entry.id == 0 || !entry.object) return false;
    }
    return true;
  }
};

class IObjectScanCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x3e82b30a;
  virtual bool IsStopRequested() = 0;
  virtual void OnObjectScanStarted(IAvsObject* object) = 0;
  virtual void OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) = 0;
  virtual void OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) = 0;
  virtual void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) = 0;
  virtual void OnProgress(std::uint32_t percent) = 0;

 protected:
  ~IObjectScanCallback() = default;
};

class IObjectCureCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x3a15f448;
  virtual void OnCureStarted(IAvsObject* object) = 0;
  virtual void OnCureResult(IAvsObject* object, const ObjectDisinfectionResult* result) = 0;

 protected:
  ~IObjectCureCallback() = default;
};

class IObjectRestoreCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2ea4d43e;
  virtual void OnRestoreStarted(IAvsObject* object) = 0;
  virtual void OnRestoreResult(IAvsObject* object, const ObjectDisinfectionResult* result) = 0;

 protected:
  ~IObjectRestoreCallback() = default;
};

class IObjectCleanupCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x38374fb5;
  virtual void OnCleanupStarted() = 0;  // no operation in the program's callback
  virtual void OnCleanupResult(const char16_t* path, std::uint32_t result) = 0;
  virtual void OnCleanupFinished(const ObjectDisinfectionResult* result) = 0;

 protected:
  ~IObjectCleanupCallback() = default;
};

// Makes the stage locators; every locator copies the context.
class IContextLocatorFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x70385c13;
  virtual oqa::result_t CreateEnumContextLocator(oqa::IServiceLocator* parent,
                                                 IObjectScanCallback* callback,
                                                 const ObjectProcessingContext& context,
                                                 oqa::IServiceLocator** out) = 0;
  virtual oqa::result_t CreateCureContextLocator(oqa::IServiceLocator* parent,
                                                 IObjectCureCallback* callback,
                                                 const ObjectProcessingContext& context,
                                                 oqa::IServiceLocator** out) = 0;
  virtual oqa::result_t CreateRestoreContextLocator(oqa::IServiceLocator* parent,
                                                    IObjectRestoreCallback* callback,
                                                    const ObjectProcessingContext& context,
                                                    oqa::IServiceLocator** out) = 0;
  virtual oqa::result_t CreateCleanupContextLocator(oqa::IServiceLocator* parent,
                                                    IObjectCleanupCallback* callback,
                                                    const ObjectProcessingContext& context,
                                                    oqa::IServiceLocator** out) = 0;
  virtual oqa::result_t CreateAnomalyContextLocator(oqa::IServiceLocator* parent,
                                                    IObjectScanCallback* callback,
                                                    const ObjectProcessingContext& context,
                                                    oqa::IServiceLocator** out) = 0;

 protected:
  ~IContextLocatorFactory() = default;
};

// Counts the object scans of a stage that go on asynchronously.
class IAsyncTaskNotifier : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2df1dd2e;
  virtual oqa::result_t AddPendedTask() = 0;
  virtual oqa::result_t RemovePendedTask() = 0;

 protected:
  ~IAsyncTaskNotifier() = default;
};

class IAsyncTasksWaiter : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x450137de;
  // Blocks until no asynchronous object scan of the stage is left.
  virtual oqa::result_t WaitPendedTasks() = 0;

 protected:
  ~IAsyncTasksWaiter() = default;
};

// A stage's answer for files whose clean verdict the engine keeps: the object is reported to the
// stage's scan callback as scanned and clean, as a scan that found its verdict cached reports
// it, without an I/O, an engine context or a read.
class IKnownCleanObjects : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0051;
  // For a run of files: the engine's answer to whether it keeps a clean verdict for a file's
  // facts under the settings, and the stage's largest object (0: no bound), or kFalse when the
  // stage answers none (not a scan stage, or no engine). A file over the bound is scanned. A
  // caller asks for it again for its next run, so that an engine that left is noticed.
  virtual oqa::result_t OpenVerdictCache(avengine::IVerdictCacheQuery** cache,
                                         std::uint64_t* max_size) = 0;
  // Reports the file at path, of size bytes, scanned and clean. Objects are made through locator.
  virtual oqa::result_t ReportClean(oqa::IServiceLocator* locator,
                                    const oqa::types::u16string_t& path, std::uint64_t size,
                                    const avengine::ScanIoSettings& settings) = 0;

 protected:
  ~IKnownCleanObjects() = default;
};

class IRpnHelper : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x789492fe;
  virtual oqa::result_t SendOdsStatistic(const oqa::objptr_t<IAvsThreat>& threat,
                                         const oqa::objptr_t<IAvsObject>& object) = 0;
  virtual oqa::result_t SendFaStatistic(const oqa::objptr_t<IAvsThreat>& threat,
                                        const oqa::objptr_t<IAvsObject>& object,
                                        std::int32_t value) = 0;

 protected:
  ~IRpnHelper() = default;
};

class IRpnHelperFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xda69d80a;
  virtual oqa::result_t CreateRpnHelper(oqa::IObject* first, oqa::IObject* second,
                                        IRpnHelper** out) = 0;

 protected:
  ~IRpnHelperFactory() = default;
};

// The links between the memory-scan locators of nested objects.
class IContextInfoProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x4723d96a;
  virtual oqa::result_t GetTopContextLocator(oqa::IServiceLocator** out) = 0;
  virtual oqa::result_t GetParentContextLocator(oqa::IServiceLocator** out) = 0;
  virtual oqa::result_t GetObjectState(std::uint32_t* state) = 0;
  virtual oqa::result_t RegisterRange(std::uint64_t value) = 0;

 protected:
  ~IContextInfoProvider() = default;
};

class IContextNotifications : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8f0fbcf9;
  // parent_in_state_2: 1 when the parent object is in state 2.
  virtual oqa::result_t OnThreatNotification(avengine::IVerdict* verdict,
                                             std::uint8_t parent_in_state_2) = 0;

 protected:
  ~IContextNotifications() = default;
};

}  // namespace zeph::avs
