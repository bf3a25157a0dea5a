// The stage service locators and their factory.
#include "source/avs/context_locators.h"

#include <ctime>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/avs_object.h"
#include "source/avs/context_proxies.h"
#include "source/avs/memory_locator.h"
#include "source/avs/object_locator.h"
#include "source/avs/object_ref.h"

namespace zeph::avs {
namespace {

// Answers service requests for one scan, cure, restore or cleanup stage and passes the stage's
// events on to its callback. The factory checks the arguments, makes a locator over a parent and
// gives it the context and callback before handing it out as an IServiceLocator. A look-up tries
// the locator's own interfaces, then the context's scanner and service list, then the parent. The
// enum locator also answers as the engine: CreateContext has the parent's engine make a context
// and returns a proxy around it. Asynchronous tasks and WaitPendedTasks meet through counters, a
// mutex and a condition.
#define STAGE_LOCATOR_TAG "zph: avs: sl: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// The maximum object size of the stages that read files, when the settings give none.
constexpr std::uint32_t kDefaultMaxFileSize = 0x19000000;

// The result a restore or cleanup notification of this kind reports; false for a refused kind.
bool CleanupResultOf(std::uint32_t kind, std::uint32_t* result) {
  // The index is the notification kind, so the order of the entries is part of the contract: kind
  // 2 reads kResultCured, kind 4 kResultRestored, and each odd kind reads kResultCureFailed.
  static constexpr std::uint32_t kResults[] = {kResultDeleted,  kResultCureFailed,
                                               kResultCured,    kResultCureFailed,
                                               kResultRestored, kResultCureFailed};
  // Kinds 0 to 5 are accepted. Kind 6 and above are refused with *result left as the caller set
  // it.
  if (kind >= std::size(kResults)) return false;
  *result = kResults[kind];
  return true;
}

// The code is appended in hexadecimal straight after the text, so the text has to end in "0x": a
// code of 0x80000046 then reads "... with error 0x80000046".
void LogStageFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) {
  OQA_TRACE(tracer, kTraceError) << STAGE_LOCATOR_TAG << text << std::hex
                                 << static_cast<unsigned>(code);
}

}  // namespace

// ---- EnumContextServiceLocator ---------------------------------------------------------------

EnumContextServiceLocator::EnumContextServiceLocator(oqa::IServiceLocator* parent)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(parent), parent_(parent) {}

EnumContextServiceLocator::~EnumContextServiceLocator() {
  // The condition exists only after Init has created it, and destroying one that was never
  // initialised is undefined, hence the flag. The mutex does not depend on Init.
  if (condition_created_) pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
}

// Sets up the wait condition, then stores the context and the callbacks. Both are stored last, so
// an invalid context or a failed condition leaves what the locator held before. One callback may
// be null: the factory passes only a scan callback or only a cure callback, and other methods tell
// the two kinds of stage apart by that.
oqa::result_t EnumContextServiceLocator::Init(IObjectScanCallback* scan_callback,
                                              IObjectCureCallback* cure_callback,
                                              const ObjectProcessingContext& context) {
  try {
    if (!context.IsValid()) {
      OQA_TRACE(GetTracer(), kTraceError)
          << STAGE_LOCATOR_TAG "Object processing context is invalid";
      return oqa::rc::kInvalidArgument;
    }
    // A second Init keeps the existing condition, since initialising a live pthread condition
    // again is undefined.
    if (!condition_created_) {
      auto_reset_ = true;
      pthread_condattr_t attributes;
      int error = pthread_condattr_init(&attributes);
      if (error == 0) {
        // The clock matters to timed waits only; WaitPendedTasks waits without a time limit.
        error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        if (error == 0) error = pthread_cond_init(&condition_, &attributes);
        // The attributes can go as soon as pthread_cond_init has run, because a condition does not
        // depend on them afterwards. This also runs when an earlier step failed, so they are
        // released on both paths.
        pthread_condattr_destroy(&attributes);
      }
      if (error != 0) {
        // The pthread calls return their error number instead of setting errno, so the returned
        // value is what gets converted.
        const oqa::result_t r = oqa::ResultFromErrno(error);
        LogStageFailure(GetTracer(), "Can't create async event object with error 0x", r);
        return r;
      }
      condition_created_ = true;
    }
    context_ = context;
    // Recomputed from the new list at each Init. The flag tells GetService whether the stage lists
    // its own allocator or tracer, which saves walking the list for the most frequent requests.
    basics_listed_ = false;
    for (const oqa::ServiceEntry& entry : context_.services) {
      if (entry.id == oqa::IAllocator::kIid || entry.id == oqa::ITracer::kIid) {
        basics_listed_ = true;
      }
    }
    scan_callback_.copy_from(scan_callback);
    cure_callback_.copy_from(cure_callback);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

// Finds a service in a fixed order: the held allocator or tracer, the interfaces of the stage
// itself, the context's scanner, the service list, then the parent. The key counts only for the
// allocator and tracer short cut and for the parent; the other steps match on iid alone.
oqa::result_t EnumContextServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key,
                                                    void** out) {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // Every object of the stage takes its allocator and tracer through here: they are the ones the
  // locator took from its parent when it was made, answered without a look-up of its own. The
  // stage's services come first when they list either.
  const bool basic = key == 0 && (iid == oqa::IAllocator::kIid || iid == oqa::ITracer::kIid);
  if (basic && !basics_listed_ && HeldBasic(iid, out)) return oqa::rc::kOk;
  // The stage answers for IEngine itself, so a client that asks it for an engine calls this
  // class's CreateContext and gets proxied contexts. If the request went on to the parent, the
  // client would bypass the proxies and their size limit.
  if (iid == startup_scanner::IProgressCallback::kIid || iid == avengine::IEngine::kIid ||
      iid == avengine::IYieldHandler::kIid) {
    return QueryInterface(iid, out);
  }
  if (iid == IScanner::kIid && context_.scanner) return context_.scanner->QueryInterface(iid, out);
  // The first entry with a matching id decides the answer, even when its QueryInterface fails;
  // later entries with the same id and the parent are not tried.
  for (const oqa::ServiceEntry& entry : context_.services) {
    if (entry.id == iid) return entry.object->QueryInterface(iid, out);
  }
  // Reached when the list names one of the two basics but not the one asked for. With only a
  // tracer listed, an allocator request skips the short cut above, finds no entry in the loop and
  // is answered here.
  if (basic && HeldBasic(iid, out)) return oqa::rc::kOk;
  if (parent_) {
    const oqa::result_t r = parent_->GetService(iid, key, out);
    // Only "not supported" means that the parent lacks the service. Any other failure is passed on
    // unchanged, so that the caller sees the real cause.
    if (r != oqa::rc::kInterfaceNotSupported) return r;
  }
  *out = nullptr;
  return oqa::rc::kInterfaceNotSupported;
}

// Expects iid to be one of the two basic interfaces, as anything but the allocator's is taken for
// the tracer's. GetService ensures this before calling.
bool EnumContextServiceLocator::HeldBasic(oqa::iid_t iid, void** out) {
  oqa::IObject* const held = iid == oqa::IAllocator::kIid
                                 ? static_cast<oqa::IObject*>(GetAllocator())
                                 : static_cast<oqa::IObject*>(GetTracer());
  if (!held) return false;
  // The reference belongs to the caller, as with a pointer obtained from QueryInterface.
  held->AddRef();
  *out = held;
  return true;
}

// Must be called before the matching RemovePendedTask can run, or the active count could reach 0
// while work is still to come. The total is not lowered by removals: after three adds and two
// removals the log shows total 3, active 1.
oqa::result_t EnumContextServiceLocator::AddPendedTask() {
  const std::uint64_t active = ++active_pended_;
  const std::uint64_t total = ++total_pended_;
  OQA_TRACE(GetTracer(), kTraceInfo)
      << STAGE_LOCATOR_TAG "Add pended async task (total = " << total << ", active = " << active
      << ") for " << static_cast<const void*>(this);
  return oqa::rc::kOk;
}

oqa::result_t EnumContextServiceLocator::RemovePendedTask() {
  // The atomic decrement gives each caller its own result, so of several tasks ending together
  // just one sees 0 and goes on to signal.
  const std::uint64_t active = --active_pended_;
  OQA_TRACE(GetTracer(), kTraceInfo)
      << STAGE_LOCATOR_TAG "Remove pended async task (total = " << total_pended_.load()
      << ", active = " << active << ") for " << static_cast<const void*>(this);
  if (active == 0 && waiting_.load()) {
    OQA_TRACE(GetTracer(), kTraceInfo) << STAGE_LOCATOR_TAG "No active pended async tasks";
    // The flag is set under the mutex that the waiter holds while testing it. Without the lock the
    // signal could fall between the waiter's test and its wait, and be lost.
    pthread_mutex_lock(&mutex_);
    signaled_ = true;
    if (condition_created_) {
      // In auto-reset mode one waiter consumes the signal and clears the flag, so waking one is
      // enough. Otherwise the flag stays set and all waiters may pass.
      if (auto_reset_) {
        pthread_cond_signal(&condition_);
      } else {
        pthread_cond_broadcast(&condition_);
      }
    }
    pthread_mutex_unlock(&mutex_);
  }
  return oqa::rc::kOk;
}

// Blocks until the active tasks have been removed, unless the scan was cancelled or nothing is
// active. Cancellation is the flag that Yield sets, read once on entry, so a cancellation during
// the wait does not end it.
oqa::result_t EnumContextServiceLocator::WaitPendedTasks() {
  if (canceled_.load()) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << STAGE_LOCATOR_TAG "Scan was canceled, skip async tasks waiting";
    return oqa::rc::kOk;
  }
  oqa::result_t result = oqa::rc::kOk;
  // Sequentially consistent store and load: a concurrent RemovePendedTask either sees waiting_
  // and signals, or has brought the count to 0 before it is read here.
  waiting_.store(true, std::memory_order_seq_cst);
  const std::uint64_t active = active_pended_.load(std::memory_order_seq_cst);
  if (active != 0 && condition_created_) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << STAGE_LOCATOR_TAG "Waiting for " << active << " pended async tasks...";
    pthread_mutex_lock(&mutex_);
    // The loop guards against spurious wake-ups, which POSIX allows. It also covers a last task
    // that signalled before the mutex was taken: signaled_ is then already true and no wait takes
    // place.
    while (!signaled_) {
      const int error = pthread_cond_wait(&condition_, &mutex_);
      const oqa::result_t r = error == 0 ? oqa::rc::kOk : oqa::ResultFromErrno(error);
      if (oqa::Failed(r)) {
        // This path unlocks by itself and leaves the loop with a failed result, which makes the
        // block below skip its own unlock.
        pthread_mutex_unlock(&mutex_);
        LogStageFailure(GetTracer(), "Can't wait for pended async tasks with error 0x", r);
        result = r;
        break;
      }
    }
    if (oqa::Succeeded(result)) {
      // Consumes the signal while the mutex is still held, so that a later wait blocks again until
      // a new signal comes.
      if (auto_reset_) signaled_ = false;
      pthread_mutex_unlock(&mutex_);
    }
  }
  OQA_TRACE(GetTracer(), kTraceInfo)
      << STAGE_LOCATOR_TAG "All pended async tasks (" << total_pended_.load() << ") has been done";
  return result;
}

// Turns a done and total pair into a percentage, rounded down: 3 of 8 gives 300 / 8 = 37. A total
// of 0 is refused before the division, and a stage made for curing has no scan callback to report
// to.
oqa::result_t EnumContextServiceLocator::OnProgress(std::uint32_t done, std::uint32_t total) {
  try {
    if (!scan_callback_) return oqa::rc::kNotInitialized;
    if (total == 0) return oqa::rc::kInvalidArgument;
    // The product is formed in 64 bits because 32 would overflow early: 50,000,000 * 100 is
    // 5,000,000,000, above the 32-bit maximum of 4,294,967,295.
    scan_callback_->OnProgress(static_cast<std::uint32_t>(std::uint64_t{done} * 100 / total));
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

oqa::result_t EnumContextServiceLocator::Yield() {
  try {
    if (scan_callback_ && scan_callback_->IsStopRequested()) {
      // Remembered so that WaitPendedTasks returns at once after a stop request instead of waiting
      // for the pended tasks.
      canceled_.store(true);
      return oqa::rc::kCancelled;
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

// Stands between a client and the engine: the engine comes from the parent, the client receives a
// proxy. The locator argument is the one that the new objects are created with, while callbacks
// and parameters come from the stage.
oqa::result_t EnumContextServiceLocator::CreateContext(oqa::IServiceLocator* locator,
                                                       oqa::IPropertyBag* properties,
                                                       oqa::iid_t iid, void** out) {
  try {
    if (!locator || !out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    if (!parent_) return oqa::rc::kNotInitialized;
    oqa::objptr_t<avengine::IEngine> engine;
    // Asks the parent directly. A request through this object's own GetService would return the
    // stage itself as IEngine, and CreateContext would end up calling itself.
    oqa::result_t r = oqa::GetServiceAs(parent_.get(), avengine::kEngineServiceKey, engine);
    if (oqa::Failed(r)) {
      LogStageFailure(GetTracer(), "Can't query avengine with error 0x", r);
      return r;
    }
    if (iid == avengine::IIOScanContext::kIid || iid == avengine::IIOContext::kIid) {
      return CreateIoContext(engine.get(), locator, properties, iid, out);
    }
    if (iid == avengine::IKernelMemoryContext::kIid) {
      return CreateMemoryContext(engine.get(), locator, properties, out);
    }
    return oqa::rc::kNotSupported;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

// Builds three layers: an object locator for the engine's callbacks, the engine's context on top
// of it, and the proxy that holds both. The local references are dropped on every return, so a
// failure at any step frees what was built before it.
oqa::result_t EnumContextServiceLocator::CreateIoContext(avengine::IEngine* engine,
                                                         oqa::IServiceLocator* locator,
                                                         oqa::IPropertyBag* properties,
                                                         oqa::iid_t iid, void** out) {
  ObjectRef<ScanIoContextServiceLocator> object_locator;
  oqa::result_t r = ScanIoContextServiceLocator::Create(locator, object_locator);
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't create scan context SL with error 0x", r);
    return r;
  }
  // The stage's parameters outlive the object locator, which holds the stage as its notifier.
  r = object_locator->InitSharing(static_cast<IAsyncTaskNotifier*>(this), scan_callback_.get(),
                                  cure_callback_.get(), context_.parameters);
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't init scan context SL with error 0x", r);
    return r;
  }
  oqa::objptr_t<avengine::IIOScanContext> engine_context;
  // The engine is asked for IIOScanContext even when the client wants IIOContext, because the
  // proxy needs the fuller interface; the client's own iid is applied to the proxy at the end.
  r = engine->CreateContext(object_locator.get(), properties, avengine::IIOScanContext::kIid,
                            engine_context.put_void());
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't create avengine I/O context with error 0x", r);
    return r;
  }
  ObjectRef<IoScanContextProxy> proxy;
  r = IoScanContextProxy::Create(locator, proxy);
  if (oqa::Succeeded(r)) r = proxy->SetNotificationLocator(object_locator.get());
  if (oqa::Succeeded(r)) r = proxy->SetEngineContext(engine_context.get());
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't create proxy I/O context with error 0x", r);
    return r;
  }
  std::uint32_t max_size = 0;
  // The limit is optional. Without one for this scanner type, or without readable settings, the
  // context is still created and SetMaxObjectSize is not called.
  if (MaxFileSize(&max_size)) proxy->SetMaxObjectSize(max_size);
  // QueryInterface gives the caller a reference of its own, which keeps the proxy alive once the
  // local one is released.
  return proxy->QueryInterface(iid, out);
}

// Follows the steps of CreateIoContext for kernel memory. The locator is initialised before the
// engine receives it, and no size limit is set, as there is no file to measure.
oqa::result_t EnumContextServiceLocator::CreateMemoryContext(avengine::IEngine* engine,
                                                             oqa::IServiceLocator* locator,
                                                             oqa::IPropertyBag* properties,
                                                             void** out) {
  ObjectRef<ScanMemoryContextServiceLocator> memory_locator;
  oqa::result_t r = ScanMemoryContextServiceLocator::Create(locator, memory_locator);
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't create scan context SL with error 0x", r);
    return r;
  }
  r = memory_locator->Init(scan_callback_.get(), cure_callback_.get(), context_.parameters);
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't init scan context SL with error 0x", r);
    return r;
  }
  oqa::objptr_t<avengine::IKernelMemoryContext> engine_context;
  r = engine->CreateContext(memory_locator.get(), properties, avengine::IKernelMemoryContext::kIid,
                            engine_context.put_void());
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't create avengine memory context with error 0x", r);
    return r;
  }
  ObjectRef<KernelMemoryContextProxy> proxy;
  r = KernelMemoryContextProxy::Create(locator, proxy);
  if (oqa::Succeeded(r)) r = proxy->SetMemoryLocator(memory_locator.get());
  if (oqa::Succeeded(r)) r = proxy->SetEngineContext(engine_context.get());
  if (oqa::Failed(r)) {
    LogStageFailure(GetTracer(), "Can't create proxy memory context with error 0x", r);
    return r;
  }
  return proxy->QueryInterface(avengine::IKernelMemoryContext::kIid, out);
}

// Offers the engine's verdict cache to a pure scan stage. kFalse is no error: it means that the
// caller has to go on without a cache, as in a cure stage or when the engine lacks the interface.
oqa::result_t EnumContextServiceLocator::OpenVerdictCache(avengine::IVerdictCacheQuery** cache,
                                                          std::uint64_t* max_size) {
  try {
    if (!cache || !max_size) return oqa::rc::kInvalidArgument;
    *cache = nullptr;
    *max_size = 0;
    if (!scan_callback_ || cure_callback_ || !parent_) return oqa::rc::kFalse;
    // An object over the stage's size bound is reported unscanned by its context.
    std::uint32_t bound = 0;
    // Filled in before the cache is looked up, so the bound can be set even when the answer is
    // kFalse. A value of 0 means that no bound was found.
    if (MaxFileSize(&bound)) *max_size = bound;
    oqa::objptr_t<avengine::IVerdictCacheQuery> found;
    if (oqa::Failed(oqa::GetServiceAs(parent_.get(), avengine::kEngineServiceKey, found)) ||
        !found) {
      return oqa::rc::kFalse;
    }
    *cache = found.detach();
    // The detached pointer carries its reference with it, so the caller has to release the cache.
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

oqa::result_t EnumContextServiceLocator::ReportClean(oqa::IServiceLocator* locator,
                                                     const oqa::types::u16string_t& path,
                                                     std::uint64_t size,
                                                     const avengine::ScanIoSettings& settings) {
  try {
    if (!locator || path.empty()) return oqa::rc::kInvalidArgument;
    if (!scan_callback_) return oqa::rc::kNotInitialized;
    // What a top object's context reports for a verdict found in the cache: started, and
    // finished clean when its synchronous phase ends with nothing pended.
    ObjectScanResult result;
    const oqa::result_t r = ReportObjectWithoutContext(
        locator, scan_callback_.get(), path, context_.parameters, settings.type, &size, result);
    if (oqa::Failed(r)) LogStageFailure(GetTracer(), "Can't create avs object with error 0x", r);
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

// Yields a limit for startup, custom and EFI scans only. On false, *bytes is untouched, so callers
// preset it to 0.
bool EnumContextServiceLocator::MaxFileSize(std::uint32_t* bytes) {
  const std::uint8_t type = context_.parameters.scannerType;
  if (type != kScannerStartup && type != kScannerCustom && type != kScannerEfi) return false;
  ISettingsManager* settings = nullptr;
  if (oqa::Failed(settings_.Get(parent_.get(), kSettingsManagerClassId, &settings))) return false;
  std::uint32_t value = kDefaultMaxFileSize;
  // The value is preset to the default of 0x19000000 bytes, 400 MiB, which stands if the call
  // succeeds without writing one. A failed call gives no limit at all, not the default.
  if (oqa::Failed(settings->GetScanMaxFileSize(&value))) return false;
  *bytes = value;
  return true;
}

// ---- Restore and cleanup locators ------------------------------------------------------------

CleanupLocatorBase::CleanupLocatorBase(oqa::IServiceLocator* parent, oqa::IAllocator* allocator)
    : context{nullptr, ScannerParameters(allocator), {}}, parent_(parent) {
  // One clock reading serves both times, so they start out equal. The action is a placeholder that
  // CreateCleanupKind replaces with the kind's own.
  result.startTime = oqa::datetime::Now();
  result.finishTime = result.startTime;
  result.action = kActionSkip;
  result.result = 0;
}

// The shared look-up behind both GetService methods, which have already checked that out is not
// null. With no scanner in the context, a request for IScanner goes on to the list and the parent.
oqa::result_t CleanupLocatorBase::FindService(oqa::iid_t iid, oqa::service_id_t key, void** out) {
  if (iid == IScanner::kIid && context.scanner) return context.scanner->QueryInterface(iid, out);
  for (const oqa::ServiceEntry& entry : context.services) {
    if (entry.id == iid) return entry.object->QueryInterface(iid, out);
  }
  if (parent_) {
    const oqa::result_t r = parent_->GetService(iid, key, out);
    if (r != oqa::rc::kInterfaceNotSupported) return r;
  }
  *out = nullptr;
  return oqa::rc::kInterfaceNotSupported;
}

RestoreContextServiceLocator::RestoreContextServiceLocator(oqa::IServiceLocator* parent)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(parent),
      CleanupLocatorBase(parent, GetAllocator()) {}

oqa::result_t RestoreContextServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key,
                                                       void** out) {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  if (iid == startup_scanner::ICleanupNotifications::kIid ||
      iid == startup_scanner::ICleanupNotifications2::kIid) {
    return QueryInterface(iid, out);
  }
  return FindService(iid, key, out);
}

// Accepts kinds 4 and 5 only, restored and restore failed. Here kind 5 becomes
// kResultRestoreFailed, whereas CleanupResultOf maps the same number to kResultCureFailed, so the
// two tables are not interchangeable.
oqa::result_t RestoreContextServiceLocator::Notify(std::uint32_t kind, std::uint32_t,
                                                   const char16_t* path) {
  try {
    if (!callback_) return oqa::rc::kNotInitialized;
    if (!path) return oqa::rc::kInvalidArgument;
    if (kind != 4 && kind != 5) return oqa::rc::kUnexpected;
    result.result = kind == 4 ? kResultRestored : kResultRestoreFailed;
    oqa::objptr_t<IAvsObject> object;
    const oqa::result_t r =
        CreateAvsObject(parent_.get(), oqa::types::u16string_t(path, GetAllocator()),
                        context.parameters, kObjectFile, object.put());
    if (oqa::Failed(r)) {
      LogStageFailure(GetTracer(), "Can't create new avs object with error 0x", r);
      return r;
    }
    // The result is the locator's own member, and the next notification overwrites it. A callback
    // that wants to keep the outcome has to copy it during the call.
    callback_->OnRestoreResult(object.get(), &result);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

// Both interface versions end in the same handling; the leading 64-bit value is not used.
oqa::result_t RestoreContextServiceLocator::Notify(std::uint64_t, std::uint32_t kind,
                                                   std::uint32_t extra, const char16_t* path) {
  return Notify(kind, extra, path);
}

CleanupContextServiceLocator::CleanupContextServiceLocator(oqa::IServiceLocator* parent)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(parent),
      CleanupLocatorBase(parent, GetAllocator()) {}

// The end of a cleanup is announced by releasing the last reference, so a reference held too long
// delays OnCleanupFinished. Exceptions are caught here because one that leaves a destructor
// terminates the program.
CleanupContextServiceLocator::~CleanupContextServiceLocator() {
  try {
    if (callback_) callback_->OnCleanupFinished(&result);
  } catch (...) {
    ::oqa::HandleException(GetTracer(), STAGE_LOCATOR_TAG
                           "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => ");
  }
}

oqa::result_t CleanupContextServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key,
                                                       void** out) {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  if (iid == startup_scanner::IProgressCallback::kIid ||
      iid == startup_scanner::ICleanupNotifications::kIid ||
      iid == startup_scanner::ICleanupNotifications2::kIid ||
      iid == avengine::IYieldHandler::kIid) {
    return QueryInterface(iid, out);
  }
  return FindService(iid, key, out);
}

// Progress is accepted and dropped, as success, so that the sender carries on.
oqa::result_t CleanupContextServiceLocator::OnProgress(std::uint32_t, std::uint32_t) {
  return oqa::rc::kOk;
}

// Always lets the work continue: unlike the enum locator, a cleanup has no stop request to ask
// about.
oqa::result_t CleanupContextServiceLocator::Yield() { return oqa::rc::kOk; }

oqa::result_t CleanupContextServiceLocator::Notify(std::uint32_t kind, std::uint32_t,
                                                   const char16_t* path) {
  try {
    if (!callback_) return oqa::rc::kNotInitialized;
    if (!path) return oqa::rc::kInvalidArgument;
    std::uint32_t value = 0;
    if (!CleanupResultOf(kind, &value)) return oqa::rc::kUnexpected;
    // The value goes straight to the callback and is not stored in result, so the summary sent by
    // the destructor does not reflect single objects.
    callback_->OnCleanupResult(path, value);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

oqa::result_t CleanupContextServiceLocator::Notify(std::uint64_t, std::uint32_t kind,
                                                   std::uint32_t extra, const char16_t* path) {
  return Notify(kind, extra, path);
}

// ---- ContextLocatorFactory -------------------------------------------------------------------

ContextLocatorFactory::ContextLocatorFactory(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator) {}

oqa::result_t ContextLocatorFactory::CreateEnum(oqa::IServiceLocator* parent,
                                                IObjectScanCallback* scan_callback,
                                                IObjectCureCallback* cure_callback,
                                                const ObjectProcessingContext& context,
                                                oqa::IServiceLocator** out) {
  try {
    // At least one callback is needed; a stage with neither would have nobody to report to.
    if (!parent || (!scan_callback && !cure_callback) || !out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    // Taken from the parent because these messages must also work when the locator could not be
    // constructed.
    const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(parent);
    ObjectRef<EnumContextServiceLocator> locator;
    oqa::result_t r = CreateSimpleObjectRef(locator, parent, parent);
    if (oqa::Failed(r)) {
      LogStageFailure(tracer.get(), "Can't create enum context SL with error 0x", r);
      return r;
    }
    r = locator->Init(scan_callback, cure_callback, context);
    if (oqa::Failed(r)) {
      LogStageFailure(tracer.get(), "Can't init enum context SL with error 0x", r);
      return r;
    }
    return locator->QueryInterface(oqa::IServiceLocator::kIid, reinterpret_cast<void**>(out));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

oqa::result_t ContextLocatorFactory::CreateEnumContextLocator(
    oqa::IServiceLocator* parent, IObjectScanCallback* callback,
    const ObjectProcessingContext& context, oqa::IServiceLocator** out) {
  if (!callback) return oqa::rc::kInvalidArgument;
  // The missing cure callback marks this as a scan stage, which is what OpenVerdictCache requires.
  return CreateEnum(parent, callback, nullptr, context, out);
}

oqa::result_t ContextLocatorFactory::CreateCureContextLocator(
    oqa::IServiceLocator* parent, IObjectCureCallback* callback,
    const ObjectProcessingContext& context, oqa::IServiceLocator** out) {
  if (!callback) return oqa::rc::kInvalidArgument;
  // Without a scan callback, the stage's OnProgress and ReportClean return kNotInitialized and its
  // Yield does not ask to stop.
  return CreateEnum(parent, nullptr, callback, context, out);
}

oqa::result_t ContextLocatorFactory::CreateAnomalyContextLocator(
    oqa::IServiceLocator* parent, IObjectScanCallback* callback,
    const ObjectProcessingContext& context, oqa::IServiceLocator** out) {
  return CreateEnumContextLocator(parent, callback, context, out);
}

namespace {

// The restore and cleanup locators are made the same way: construction, the context's check,
// its copy and the callback.
template <class Locator, class Callback>
oqa::result_t CreateCleanupKind(oqa::IServiceLocator* parent, Callback* callback,
                                const ObjectProcessingContext& context, oqa::IServiceLocator** out,
                                const char* create_failure, const char* init_failure) {
  if (!parent || !callback || !out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(parent);
  ObjectRef<Locator> locator;
  oqa::result_t r = CreateSimpleObjectRef(locator, parent, parent);
  if (oqa::Failed(r)) {
    LogStageFailure(tracer.get(), create_failure, r);
    return r;
  }
  // Checked before the callback is set, so a cleanup locator dropped here is destroyed without
  // sending OnCleanupFinished.
  if (!context.IsValid()) {
    OQA_TRACE(locator->GetTracer(), kTraceError)
        << STAGE_LOCATOR_TAG "Object processing context is invalid";
    LogStageFailure(tracer.get(), init_failure, oqa::rc::kInvalidArgument);
    return oqa::rc::kInvalidArgument;
  }
  locator->context = context;
  locator->result.action = Locator::kAction;
  locator->SetCallback(callback);
  return locator->QueryInterface(oqa::IServiceLocator::kIid, reinterpret_cast<void**>(out));
}

}  // namespace

oqa::result_t ContextLocatorFactory::CreateRestoreContextLocator(
    oqa::IServiceLocator* parent, IObjectRestoreCallback* callback,
    const ObjectProcessingContext& context, oqa::IServiceLocator** out) {
  try {
    // CreateCleanupKind has no handler of its own; an exception from copying the context, for
    // example, becomes a result code in this method.
    return CreateCleanupKind<RestoreContextServiceLocator>(
        parent, callback, context, out, "Can't create restore context SL with error 0x",
        "Can't init restore context SL with error 0x");
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

oqa::result_t ContextLocatorFactory::CreateCleanupContextLocator(
    oqa::IServiceLocator* parent, IObjectCleanupCallback* callback,
    const ObjectProcessingContext& context, oqa::IServiceLocator** out) {
  try {
    return CreateCleanupKind<CleanupContextServiceLocator>(
        parent, callback, context, out, "Can't create cleanup context SL with error 0x",
        "Can't init cleanup context SL with error 0x");
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STAGE_LOCATOR_TAG)
}

oqa::result_t CreateContextLocatorFactory(oqa::IServiceLocator* locator,
                                          IContextLocatorFactory** out) noexcept {
  return oqa::CreateObject<ContextLocatorFactory>(locator, IContextLocatorFactory::kIid,
                                                  reinterpret_cast<void**>(out));
}

}  // namespace zeph::avs
