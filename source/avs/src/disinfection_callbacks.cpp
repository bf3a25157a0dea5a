// The cure, restore and clean-up callbacks of the disinfection passes.
#include "source/avs/disinfection_callbacks.h"

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/helpers.h"

namespace zeph::avs {
namespace {

// Turns the events of the cure, restore and cleanup passes into calls on an engine scan notifier.
// Each callback must be given its notifier through Init first; until then its events are dropped.
// Cure events are matched by path against the caller's threat list, and the outcome marks the
// matched threat with an applied or a pending action. Restore and cleanup results have no such
// list, so a fresh nameless threat is created around the object and reported. Event methods return
// nothing, so failures end in the trace and exceptions stop at the catch-all closing each working
// body.
#define AVS_CURE_CALLBACK_TAG "zph: avs: callback: "

// The exception lines of these callbacks carry fixed line numbers that the traces are compared
// by; the operations return nothing.
#define AVS_CURE_CALLBACK_CATCH_ALL(line)                                                   \
  catch (...) {                                                                             \
    ::oqa::HandleException(GetTracer(),                                                     \
                           AVS_CURE_CALLBACK_TAG "Exception caught at line " #line " => "); \
  }

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// What a restored or cleaned-up object is reported with: no name, danger 0, not curable.
constexpr std::uint32_t kNewThreatDanger = 0;
// The value reads opposite to its name: 1 stands for incurable, the same encoding
// MakeVerdictThreat passes to CreateAvsThreat.
constexpr std::uint32_t kNewThreatCurability = 1;

// Returns void so that a void method can log and leave in one return statement. The text has to
// end in "0x", because the hexadecimal code is appended directly to it.
void LogFailure(oqa::ITracer* tracer, const char* text, oqa::result_t r) {
  OQA_TRACE(tracer, kTraceError) << AVS_CURE_CALLBACK_TAG << text << std::hex
                                 << static_cast<unsigned>(r);
}

// The array sizes are those of an MD5 and a SHA-256 digest, and the empty braces fill them with
// zeros. Callers do this before ReportAsNewThreat, because a threat record takes its own clone of
// the object and a later change would not reach it.
oqa::result_t ZeroHashes(IAvsObject* object) {
  const std::uint8_t md5[16] = {};
  const std::uint8_t sha256[32] = {};
  return object->SetHashes(md5, sha256);
}

// Reports the object as a new threat of its own, which no threat list ever holds.
void ReportAsNewThreat(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
                       IEngineScanNotifier* notifier, IAvsObject* object,
                       const ObjectDisinfectionResult* result) {
  oqa::objptr_t<IAvsThreat> threat;
  oqa::result_t r =
      CreateAvsThreat(locator, u"", kNewThreatDanger, kNewThreatCurability, object, threat.put());
  if (oqa::Failed(r)) return LogFailure(tracer, "Can't create new threat object with error 0x", r);
  // No engine verdict stands behind this threat, so its details stay at their defaults.
  const ExtendedDetectInfo none;
  r = threat->SetExtendedDetectInfo(&none);
  if (oqa::Failed(r)) {
    return LogFailure(tracer,
                      "Can't set extended detect info from avs threat on restore with error 0x", r);
  }
  // The threat is only lent to the notifier: the local pointer gives up its reference on return.
  // After either failure above, this call is not reached and the object goes unreported.
  notifier->OnObjectDisinfectionFinished(threat.get(), result);
}

}  // namespace

CureCallback::CureCallback(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_CURE_CALLBACK_TAG "CureCallback " << static_cast<const void*>(this) << " was created";
}

CureCallback::~CureCallback() {
  OQA_TRACE(GetTracer(), kTraceDebug) << AVS_CURE_CALLBACK_TAG "CureCallback "
                                      << static_cast<const void*>(this) << " was destroyed";
}

// All arguments are checked before the first assignment, so a refused call changes nothing and
// Init can be tried again. After success a second call keeps the first setup. The threat list and
// the progress counter are held as bare pointers, so the caller must keep both alive while events
// can arrive. A zero total is refused because OnCureResult divides by it.
oqa::result_t CureCallback::Init(IEngineScanNotifier* notifier,
                                 const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats,
                                 std::atomic<std::uint32_t>* progress, std::uint32_t total) {
  if (initialized_) return oqa::rc::kAlreadyDone;
  if (!notifier || !threats || threats->empty() || !progress || total == 0) {
    return oqa::rc::kInvalidArgument;
  }
  notifier_.copy_from(notifier);
  threats_ = threats;
  progress_ = progress;
  total_ = total;
  initialized_ = true;
  return oqa::rc::kOk;
}

void CureCallback::OnCureStarted(IAvsObject* object) {
  try {
    if (!initialized_ || !object) return;
    // The notifier gets the address of this local, which is valid only during the call.
    const std::uint32_t action = kActionCure;
    notifier_->OnObjectDisinfectionStarted(object, &action);
  }
  AVS_CURE_CALLBACK_CATCH_ALL(699)
}

// Finds the threat the object belongs to, records the outcome on it under the lock, then tells the
// notifier with the lock released.
void CureCallback::OnCureResult(IAvsObject* object, const ObjectDisinfectionResult* result) {
  try {
    if (!initialized_ || !object || !result) return;
    oqa::types::u16string_t path(GetAllocator());
    oqa::result_t r = object->GetPath(&path);
    if (oqa::Failed(r))
      return LogFailure(GetTracer(), "Can't get cured object path with error 0x", r);
    // Borrowed from the list, which keeps the reference; the list must not change while this
    // pointer is in use.
    IAvsThreat* matched = nullptr;
    for (const oqa::objptr_t<IAvsThreat>& threat : *threats_) {
      oqa::types::u16string_t threat_path(GetAllocator());
      r = threat->GetObjectPath(&threat_path);
      // One threat with an unreadable path must not hide a match further down the list, so the
      // search goes on.
      if (oqa::Failed(r)) {
        LogFailure(GetTracer(), "Can't get threat object path with error 0x", r);
        continue;
      }
      if (SameUnits(threat_path, path)) {
        // The first match wins; a later threat with the same path keeps its state.
        matched = threat.get();
        break;
      }
    }
    // An object outside the list is dropped without touching the progress or calling the notifier.
    if (!matched) return;
    std::uint32_t percent = 0;
    bool cured = false;
    {
      // Keeps the action changes and the progress step of one result together when results arrive
      // on several threads.
      const std::lock_guard<std::mutex> hold(threat_lock_);
      // A cure that completes at the next reboot already counts as cured, for the applied action
      // and for the progress.
      if (result->result == kResultCured || result->result == kResultCureOnReboot) {
        cured = true;
        OQA_TRACE(GetTracer(), kTraceInfo)
            << AVS_CURE_CALLBACK_TAG "Object cured <" << path.c_str() << ">";
        matched->SetAppliedAction(kActionCure);
        // fetch_add returns the value before the addition, hence the + 1 to include this object.
        const std::uint32_t count = progress_->fetch_add(1) + 1;
        // Multiplying before dividing keeps the fraction: with 3 cured of 8 this gives 300 / 8 =
        // 37, while 3 / 8 first would give 0.
        percent = count * 100 / total_;
      } else {
        OQA_TRACE(GetTracer(), kTraceInfo)
            << AVS_CURE_CALLBACK_TAG "Object not cured <" << path.c_str() << ">";
        // The fallbacks are tried in a fixed order, so a threat allowing both restore and delete
        // gets restore. Skip is the last resort and needs no permission from the threat. The
        // choice is only stored as pending; nothing is carried out here.
        if (matched->HasAction(kActionRestore)) {
          OQA_TRACE(GetTracer(), kTraceInfo) << AVS_CURE_CALLBACK_TAG "Set restore action";
          matched->SetPendingAction(kActionRestore);
        } else if (matched->HasAction(kActionDelete)) {
          OQA_TRACE(GetTracer(), kTraceInfo) << AVS_CURE_CALLBACK_TAG "Set delete action";
          matched->SetPendingAction(kActionDelete);
        } else {
          OQA_TRACE(GetTracer(), kTraceInfo) << AVS_CURE_CALLBACK_TAG "Set skip action";
          matched->SetPendingAction(kActionSkip);
        }
      }
    }
    // The notifier is called outside the lock, so a slow one does not hold up other results and
    // one that calls back in cannot deadlock on it. Failed cures do not advance the progress, so
    // they send no percentage.
    if (cured) notifier_->OnProgress(percent);
    notifier_->OnObjectDisinfectionFinished(matched, result);
  }
  AVS_CURE_CALLBACK_CATCH_ALL(775)
}

RestoreCallback::RestoreCallback(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug) << AVS_CURE_CALLBACK_TAG "RestoreCallback "
                                      << static_cast<const void*>(this) << " was created";
}

RestoreCallback::~RestoreCallback() {
  OQA_TRACE(GetTracer(), kTraceDebug) << AVS_CURE_CALLBACK_TAG "RestoreCallback "
                                      << static_cast<const void*>(this) << " was destroyed";
}

// Needs nothing but the notifier, since restored objects are reported as new threats and not
// looked up in a list.
oqa::result_t RestoreCallback::Init(IEngineScanNotifier* notifier) {
  if (initialized_) return oqa::rc::kAlreadyDone;
  if (!notifier) return oqa::rc::kInvalidArgument;
  notifier_.copy_from(notifier);
  initialized_ = true;
  return oqa::rc::kOk;
}

void RestoreCallback::OnRestoreStarted(IAvsObject* object) {
  try {
    if (!initialized_ || !object) return;
    oqa::types::u16string_t path(GetAllocator());
    const oqa::result_t r = object->GetPath(&path);
    // The path is used only for the trace, yet failing to read it also keeps the start from the
    // notifier.
    if (oqa::Failed(r)) {
      return LogFailure(GetTracer(), "Can't get restored object path with error 0x", r);
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AVS_CURE_CALLBACK_TAG "Begin object restore <" << path.c_str() << ">";
    const std::uint32_t action = kActionRestore;
    notifier_->OnObjectDisinfectionStarted(object, &action);
  }
  AVS_CURE_CALLBACK_CATCH_ALL(849)
}

// Reports the outcome whatever it is: the result code is traced and passed on, not used to choose
// a branch.
void RestoreCallback::OnRestoreResult(IAvsObject* object, const ObjectDisinfectionResult* result) {
  try {
    if (!initialized_ || !object || !result) return;
    oqa::types::u16string_t path(GetAllocator());
    oqa::result_t r = object->GetPath(&path);
    if (oqa::Failed(r)) {
      return LogFailure(GetTracer(), "Can't get restored object path with error 0x", r);
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AVS_CURE_CALLBACK_TAG "Object restore <" << path.c_str() << "> result <"
        << GetDisinfectResultName(result->result) << ">";
    // Has to come before the report, which creates the threat from this object; a failure ends the
    // event unreported.
    r = ZeroHashes(object);
    if (oqa::Failed(r)) {
      return LogFailure(GetTracer(), "Can't set object hashes on restore with error 0x", r);
    }
    ReportAsNewThreat(GetServiceLocator(), GetTracer(), notifier_.get(), object, result);
  }
  AVS_CURE_CALLBACK_CATCH_ALL(931)
}

CleanupCallback::CleanupCallback(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), parameters_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug) << AVS_CURE_CALLBACK_TAG "CleanupCallback "
                                      << static_cast<const void*>(this) << " was created";
}

CleanupCallback::~CleanupCallback() {
  OQA_TRACE(GetTracer(), kTraceDebug) << AVS_CURE_CALLBACK_TAG "CleanupCallback "
                                      << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t CleanupCallback::Init(const ScannerParameters& parameters,
                                    IEngineScanNotifier* notifier) {
  if (initialized_) return oqa::rc::kAlreadyDone;
  if (!notifier) return oqa::rc::kInvalidArgument;
  // Copying is done into a local first, so if it throws, parameters_ is still untouched and the
  // callback stays uninitialized.
  ScannerParameters copy = parameters;
  parameters_ = std::move(copy);
  notifier_.copy_from(notifier);
  initialized_ = true;
  return oqa::rc::kOk;
}

// The start of a cleanup names no object, so the notifier hears nothing until a result arrives.
void CleanupCallback::OnCleanupStarted() {}

// The event brings only a path, so an object is built from it with the scanner parameters kept by
// Init, and then reported like a restored one.
void CleanupCallback::OnCleanupResult(const char16_t* path, std::uint32_t result) {
  try {
    if (!initialized_) return;
    const oqa::types::u16string_t text(path ? path : u"", GetAllocator());
    oqa::objptr_t<IAvsObject> object;
    const oqa::result_t r =
        CreateAvsObject(GetServiceLocator(), text, parameters_, kObjectGeneric, object.put());
    if (oqa::Failed(r))
      return LogFailure(GetTracer(), "Can't create new avs object with error 0x", r);
    OQA_TRACE(GetTracer(), kTraceInfo) << AVS_CURE_CALLBACK_TAG "Object cleanup <" << path
                                       << "> result <" << GetDisinfectResultName(result) << ">";
    ZeroHashes(object.get());
    ObjectDisinfectionResult record;
    // The event carries no times, so both are taken here and the reported duration is close to
    // zero.
    record.startTime = oqa::datetime::Now();
    record.finishTime = oqa::datetime::Now();
    // Cleanup is reported as a deletion, whatever the result code says.
    record.action = kActionDelete;
    record.result = result;
    ReportAsNewThreat(GetServiceLocator(), GetTracer(), notifier_.get(), object.get(), &record);
  }
  AVS_CURE_CALLBACK_CATCH_ALL(1080)
}

// The closing summary is not forwarded, as each path was handled by its own OnCleanupResult.
void CleanupCallback::OnCleanupFinished(const ObjectDisinfectionResult*) {}

}  // namespace zeph::avs
