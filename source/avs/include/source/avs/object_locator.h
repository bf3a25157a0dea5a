// The per-object notification locator: the locator the engine gets with every I/O scan context.
// It keeps a scan I/O context for the top object and each child, binds it to the engine's object
// and forwards the engine's callbacks to it; every other service comes from the stage.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/records.h"
#include "source/avs/callbacks.h"
#include "source/avs/object_ref.h"
#include "source/avs/scan_context.h"

namespace zeph::avs {

// Reports an object that no engine context scans (a kept clean verdict, an object refused before
// its scan): made for the stage's scanner and the settings' type, started, then finished with the
// result, whose finish time is stamped after the start. A top object is marked, with its size
// (top_size) as its user data. Answers CreateAvsObject's failure, for the caller to log.
oqa::result_t ReportObjectWithoutContext(oqa::IServiceLocator* locator,
                                         IObjectScanCallback* callback,
                                         const oqa::types::u16string_t& path,
                                         const ScannerParameters& parameters,
                                         std::uint32_t settings_type, const std::uint64_t* top_size,
                                         ObjectScanResult& result);

// Made by the stage locator for each engine I/O scan context, with the stage locator as parent.
// The synchronous notifications come one at a time from the scanning thread; the asynchronous
// ones may come from the engine's threads. Only the shutdown subscribers are locked.
class ScanIoContextServiceLocator
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<
          oqa::IServiceLocator, avengine::IObjectScanNotifications,
          avengine::IObjectModificationControl, avengine::IObjectScanAsyncEventHandler,
          avengine::IObjectScanIoAccessor, avengine::IQuorvaArchiveFactory,
          avengine::IArchiveVolumeAccess, avengine::IClientShutdownEventsSubscription> {
 public:
  // A new locator on the global heap, as the stage locator makes one.
  static oqa::result_t Create(oqa::IServiceLocator* parent,
                              ObjectRef<ScanIoContextServiceLocator>& out) noexcept;

  explicit ScanIoContextServiceLocator(oqa::IServiceLocator* parent);
  ~ScanIoContextServiceLocator();
  ScanIoContextServiceLocator(const ScanIoContextServiceLocator&) = delete;
  ScanIoContextServiceLocator& operator=(const ScanIoContextServiceLocator&) = delete;

  // Once, right after creation: the stage's counter, callbacks (a cure callback exactly in a
  // cure stage) and scanner.
  oqa::result_t Init(IAsyncTaskNotifier* notifier, IObjectScanCallback* scan_callback,
                     IObjectCureCallback* cure_callback, const ScannerParameters& parameters);
  // As Init, but the contexts read the caller's parameters instead of a copy: they must not
  // change and must outlive this locator, as the notifier's own do (the locator holds it).
  oqa::result_t InitSharing(IAsyncTaskNotifier* notifier, IObjectScanCallback* scan_callback,
                            IObjectCureCallback* cure_callback,
                            const ScannerParameters& parameters);
  // Before each engine scan: the object's settings, its cached I/O and the cache's block size.
  oqa::result_t BeginProcessing(const avengine::ScanIoSettings& settings, oqa::IIO* cached_io,
                                std::uint32_t block_size);
  // An object the engine never sees (the scan's own size limit): reported as started and
  // finished with the processing error and the limit (avengine::ScanLimit).
  oqa::result_t ReportUnscanned(const avengine::ScanIoSettings& settings, oqa::result_t code,
                                std::uint32_t limit);
  oqa::result_t CreateScanIoContext(ObjectRef<ScanIoContext>* out);

  // oqa::IServiceLocator
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;

  // avengine::IObjectScanNotifications
  oqa::result_t OnScanBegin(avengine::IScanObject* object) override;
  oqa::result_t OnScanEnd(avengine::IScanObject* object) override;
  oqa::result_t OnCureBegin(avengine::IScanObject* object, avengine::IVerdict* verdict) override;
  oqa::result_t OnArchiveBegin(avengine::IScanObject* object, std::uint64_t unused) override;
  oqa::result_t OnArchiveEnd(avengine::IScanObject* object, std::uint64_t unused) override;
  oqa::result_t OnIgnoredNotification(void* first, void* second) override;
  oqa::result_t OnScanEvent(avengine::IScanObject* object, std::uint32_t kind,
                            oqa::IPropertyBag* properties) override;
  oqa::result_t GetArchivePassword(avengine::IScanObject* object, std::uint64_t unused,
                                   oqa::types::string_t* password) override;

  // avengine::IObjectModificationControl
  oqa::result_t BeginModification(avengine::IScanObject* object) override;
  oqa::result_t EndModification(std::uint32_t result) override;

  // avengine::IObjectScanAsyncEventHandler
  oqa::result_t OnAsyncScanCompleted(avengine::IAsyncContext* context,
                                     avengine::IVerdict* verdict) override;
  oqa::result_t OnAsyncScanEvent(avengine::IScanObject* object, std::uint32_t kind) override;
  oqa::result_t OnIgnoredAsyncNotification(void* first, void* second) override;

  // avengine::IObjectScanIoAccessor: 0x80000040 while the synchronous phase still runs.
  oqa::result_t GetScanIo(oqa::IIO** io) override;

  // avengine::IQuorvaArchiveFactory: the program supplies no archive handlers.
  oqa::result_t CreateArchive(oqa::iid_t iid, void** out) override;

  // avengine::IArchiveVolumeAccess: only the startup, custom and EFI stages open parts.
  oqa::result_t OpenArchiveVolume(const char16_t* path, oqa::IIO** io) override;

  // avengine::IClientShutdownEventsSubscription: nothing raises the events; the list lives as
  // long as the locator.
  oqa::result_t SubscribeShutdown(oqa::IObject* subscriber) override;
  oqa::result_t UnsubscribeShutdown(oqa::IObject* subscriber) override;

 private:
  // Whether the engine object has no parent.
  oqa::result_t IsTopObject(avengine::IScanObject* object, bool* top);
  // The context the engine object carries as its user data (borrowed).
  oqa::result_t ContextOf(avengine::IScanObject* object, ScanIoContext** context);
  // The stage's current scanner.
  oqa::result_t QueryScanner(oqa::objptr_t<IScanner>* scanner);
  // A scanned object for path, opened by the scanner behind a block cache.
  oqa::result_t OpenThroughScanner(IScanner* scanner, const oqa::types::u16string_t& path,
                                   const char* object_failure, oqa::IIO** io);
  oqa::result_t BindContext(avengine::IScanObject* object, ScanIoContext* context);
  oqa::result_t ParentContextOf(avengine::IScanObject* object, ObjectRef<ScanIoContext>* parent);
  // Init's work; shared: parameters are read in place rather than copied.
  oqa::result_t Bind(IAsyncTaskNotifier* notifier, IObjectScanCallback* scan_callback,
                     IObjectCureCallback* cure_callback, const ScannerParameters& parameters,
                     bool shared);

  oqa::objptr_t<oqa::IServiceLocator> fallback_;
  ScannerParameters own_parameters_;  // Init's copy
  ScanIoOwnerBlock block_;
  ObjectRef<ScanIoContext> top_;
  std::uint32_t block_size_ = 0x10000;
  // Set by Init, which the shutdown list waits for. The lock needs no creation step.
  bool bound_ = false;
  pthread_rwlock_t shutdown_lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  oqa::types::vector_t<oqa::objptr_t<oqa::IObject>> subscribers_;
};

}  // namespace zeph::avs
