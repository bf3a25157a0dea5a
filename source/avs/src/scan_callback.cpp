// The threat registration callback and the anomaly-detection callback of a scan stage.
#include "source/avs/scan_callback.h"

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/helpers.h"
#include "source/avs/threat_verification.h"

namespace zeph::avs {
namespace {

// Receives the events of a scan stage and passes them on until the stage is closed. The base
// forwards object starts, results and progress to the notifier; ScanCallback also verifies
// threats, keeps the best one for each object path in the stage's outcome and sends a statistic
// for objects the cloud knows as good. AnomalyDetectorCallback registers nothing. Init must come
// first, as events before it have no effect. Forwarded events hold the close lock shared and
// ScanCallback::Close takes it exclusively, so the outcome is no longer touched once Close
// returns.
#define AVS_SCAN_CALLBACK_TAG "zph: avs: callback: "

// The operations return nothing: a caught exception is logged and the call ends.
#define AVS_SCAN_CALLBACK_CATCH_ALL()                                                          \
  catch (...) {                                                                                \
    ::oqa::HandleException(GetTracer(), AVS_SCAN_CALLBACK_TAG                                  \
                           "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => "); \
  }

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// The false-alarm reason of an object the cloud knows as good, and the value its statistic
// carries.
constexpr std::uint32_t kReasonCloudGood = 2;
// Ends up as faType in the record that RpnHelper::SendFaStatistic builds.
constexpr std::int32_t kFaCloudGood = 1;

}  // namespace

StageCallbackBase::StageCallbackBase(oqa::IServiceLocator* locator, const char* class_name)
    : ObjectRootEx(locator), class_name_(class_name) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_SCAN_CALLBACK_TAG << class_name_ << static_cast<const void*>(this) << " was created";
}

StageCallbackBase::~StageCallbackBase() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_SCAN_CALLBACK_TAG << class_name_ << static_cast<const void*>(this) << " was destroyed";
}

// Called from the Init methods after their null checks and before initialized_ is set. The event
// methods use both pointers without a check and rely on that order.
void StageCallbackBase::BindEvents(IStopScan* stop, IEngineScanNotifier* notifier) {
  stop_.copy_from(stop);
  notifier_.copy_from(notifier);
}

// Must be called with the close lock held shared: only then does a false answer stay true until
// the event has ended, because ScanCallback::Close sets the flag under the exclusive lock.
bool StageCallbackBase::DropsEvent(const char* event) {
  if (!closed_.load()) return false;
  OQA_TRACE(GetTracer(), kTraceWarning)
      << AVS_SCAN_CALLBACK_TAG "Scan is over, " << event << " is dropped";
  return true;
}

// Takes no lock and reads just the atomic flag, so a poll does not wait while Close is waiting for
// events. A callback that is closed or not initialized answers true, which tells the scan to end.
bool StageCallbackBase::IsStopRequested() {
  try {
    if (!initialized_ || closed_.load()) return true;
    return stop_->IsStopRequested();
  } catch (...) {
    ::oqa::HandleException(GetTracer(), AVS_SCAN_CALLBACK_TAG
                           "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => ");
    // If asking fails, the scan goes on.
    return false;
  }
}

void StageCallbackBase::OnObjectScanStarted(IAvsObject* object) {
  try {
    // Shared, so that events from several threads can run side by side. It is held during the
    // notifier's call, and a Close meanwhile waits for that call to return.
    const std::shared_lock<oqa::sync::ReadMostlyLock> open(close_lock_);
    if (DropsEvent("object scan start")) return;
    if (initialized_ && object) notifier_->OnObjectScanStarted(object);
  }
  AVS_SCAN_CALLBACK_CATCH_ALL()
}

// The result is passed on by address. ScanIoContext::OnSyncPhaseCompleted points it at a local
// copy, so a receiver must not keep the pointer after the call. A null result is not filtered out
// here, a null object is.
void StageCallbackBase::OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) {
  try {
    const std::shared_lock<oqa::sync::ReadMostlyLock> open(close_lock_);
    if (DropsEvent("object scan result")) return;
    if (initialized_ && object) notifier_->OnObjectScanFinished(object, result);
  }
  AVS_SCAN_CALLBACK_CATCH_ALL()
}

void StageCallbackBase::OnProgress(std::uint32_t percent) {
  try {
    const std::shared_lock<oqa::sync::ReadMostlyLock> open(close_lock_);
    if (DropsEvent("progress")) return;
    if (initialized_) notifier_->OnProgress(percent);
  }
  AVS_SCAN_CALLBACK_CATCH_ALL()
}

// The trailing space separates the name from the address in the base's log lines.
ScanCallback::ScanCallback(oqa::IServiceLocator* locator)
    : StageCallbackBase(locator, "ScanCallback ") {}

// The outcome is kept by address and not owned: it has to stay alive until Close clears the
// pointer.
oqa::result_t ScanCallback::Init(IStopScan* stop, IEngineScanNotifier* notifier, IRpnHelper* cloud,
                                 ScanOutcome* outcome) {
  if (initialized_) return oqa::rc::kAlreadyDone;
  // Without an outcome the first registered detection would have nowhere to go.
  if (!stop || !notifier || !cloud || !outcome) return oqa::rc::kInvalidArgument;
  BindEvents(stop, notifier);
  cloud_.copy_from(cloud);
  outcome_ = outcome;
  initialized_ = true;
  return oqa::rc::kOk;
}

// Reports the threat as skipped unless Register really put it into the outcome;
// ScanIoContext::ProcessThreat then leaves it out of the object's result. The order is: object
// path, verification, copy, scanner type, registration. A failure at any step ends the call with
// skipped still true.
void ScanCallback::OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) {
  bool ignored = true;
  // A caller without interest in the answer may pass null; the local stands in, so the code below
  // can write without checking.
  if (!skipped) skipped = &ignored;
  try {
    *skipped = true;
    // Covers the whole method including Register, which uses outcome_ without a check.
    const std::shared_lock<oqa::sync::ReadMostlyLock> open(close_lock_);
    if (DropsEvent("threat")) return;
    if (!initialized_ || !object || !threat) return;
    UniversalPath key{0, oqa::types::u16string_t(GetAllocator())};
    oqa::result_t r = threat->GetObjectOsId(&key);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get cured object path with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return;
    }
    bool register_threat = false;
    r = VerifyThreat(GetServiceLocator(), threat, io, cloud_.get(), &register_threat,
                     &active_view_);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't verify threat with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return;
    }
    // Not an error: verification worked and decided against the threat, so it is dropped with a
    // warning.
    if (!register_threat) {
      OQA_TRACE(GetTracer(), kTraceWarning) << AVS_SCAN_CALLBACK_TAG "Bases threat wasn't verified";
      return;
    }
    oqa::objptr_t<IAvsThreat> copy;
    // The outcome gets this clone and not the caller's threat object.
    r = threat->Clone(copy.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << AVS_SCAN_CALLBACK_TAG "Can't copy threat with error 0x"
                                          << std::hex << static_cast<unsigned>(r);
      return;
    }
    ScannerParameters parameters(GetAllocator());
    r = object->GetScannerParameters(&parameters);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get detected object scanner parameter with error 0x"
          << std::hex << static_cast<unsigned>(r);
      return;
    }
    if (Register(key, parameters.scannerType, copy.get())) *skipped = false;
  }
  AVS_SCAN_CALLBACK_CATCH_ALL()
}

// Keeps one entry for each object path. Lower numbers win: with entry danger 2 a new threat of
// danger 3 is skipped, while danger 1 replaces the entry. At equal danger 2, curability 0 replaces
// 1, but 1 against 1 is skipped. Returns true only if the new threat was put into the list.
bool ScanCallback::Register(const UniversalPath& key, std::uint8_t scanner_type, IAvsThreat* copy) {
  const std::uint32_t danger = copy->GetDangerLevel();
  const std::uint32_t curability = copy->GetCurability();
  // The close lock is only shared here, so two threats can arrive at once. Without this lock both
  // could miss each other's entry and add the same path twice, or move the vector's storage during
  // the other's loop.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  bool entered = false;
  bool found = false;
  oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>& threats = outcome_->threats;
  for (oqa::objptr_t<IAvsThreat>& entry : threats) {
    UniversalPath id{0, oqa::types::u16string_t(GetAllocator())};
    oqa::result_t r = entry->GetObjectOsId(&id);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get detected object path with error 0x" << std::hex
          << static_cast<unsigned>(r);
      // An entry whose facts can't be read is passed over as if it did not match, so the new
      // threat may still be appended.
      continue;
    }
    if (!SameUnits(id.path, key.path)) continue;
    oqa::objptr_t<IAvsObject> entry_object;
    r = entry->GetAvsObject(entry_object.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get threat object with error 0x" << std::hex
          << static_cast<unsigned>(r);
      continue;
    }
    ScannerParameters entry_parameters(GetAllocator());
    r = entry_object->GetScannerParameters(&entry_parameters);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get object scanner parameter with error 0x" << std::hex
          << static_cast<unsigned>(r);
      continue;
    }
    found = true;
    oqa::types::u16string_t entry_name(GetAllocator());
    // The name serves only the log line, so its result is not checked.
    entry->GetDetectName(&entry_name);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AVS_SCAN_CALLBACK_TAG "Threat <" << entry_name.c_str()
        << "> is already found on the same object <" << key.path.c_str() << ">";
    const std::uint32_t entry_danger = entry->GetDangerLevel();
    const std::uint32_t entry_curability = entry->GetCurability();
    bool replace = false;
    // Tested first, so danger outranks the startup rule below: a startup threat of danger 3 does
    // not replace a custom scan's entry of danger 2.
    if (entry_danger < danger) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AVS_SCAN_CALLBACK_TAG "New threat skipped due to less danger";
    } else if (scanner_type == kScannerStartup && entry_parameters.scannerType == kScannerCustom) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AVS_SCAN_CALLBACK_TAG "Startup threat has higher priority";
      // At the same or a higher danger a startup threat replaces a custom scan's entry even if it
      // is no more curable.
      replace = true;
    } else if (entry_danger == danger && curability >= entry_curability) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AVS_SCAN_CALLBACK_TAG "New threat skipped due to less or equal curability";
    } else {
      replace = true;
    }
    if (replace) {
      // Replaced in place, so the entry keeps its position and the list its length.
      entry.copy_from(copy);  // releases the entry it replaces
      entered = true;
      OQA_TRACE(GetTracer(), kTraceInfo) << AVS_SCAN_CALLBACK_TAG "Old threat was be replaced";
    }
    break;
  }
  if (!found) {
    oqa::objptr_t<IAvsThreat> added;
    added.copy_from(copy);
    threats.push_back(std::move(added));
    entered = true;
    OQA_TRACE(GetTracer(), kTraceInfo) << AVS_SCAN_CALLBACK_TAG "New threat was added";
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << AVS_SCAN_CALLBACK_TAG "Threat was registered";
  return entered;
}

// Completes the object's format and hashes before the statistic goes out, because RpnHelper reads
// them from the same object. The threat is not added to the outcome.
void ScanCallback::OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) {
  try {
    const std::shared_lock<oqa::sync::ReadMostlyLock> open(close_lock_);
    if (DropsEvent("false alarm")) return;
    if (!initialized_ || !threat) return;
    oqa::objptr_t<IAvsObject> object;
    oqa::result_t r = threat->GetAvsObject(object.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get threat object with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return;
    }
    oqa::types::u16string_t path(GetAllocator());
    r = object->GetPath(&path);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get object path with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return;
    }
    ExtendedDetectInfo extended;
    r = threat->GetExtendedDetectInfo(&extended);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_SCAN_CALLBACK_TAG "Can't get extended detect info with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return;
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AVS_SCAN_CALLBACK_TAG "Detect for object <" << path.c_str()
        << "> is false alarm due to reason <" << extended.falseAlarmReason << ">";
    const std::uint8_t type = object->GetScannerType();
    if (IsFileBackedScanner(type)) {
      // An object of a file-backed type can't be hashed without its I/O, and then no statistic is
      // sent either.
      if (!io) return;
      RecognizeIoFormat(GetServiceLocator(), object.get(), io);
      // Hashes that are already present are kept, which saves reading the object again.
      if (!object->HasHashes()) {
        r = CalcObjectHashes(GetServiceLocator(), object.get(), io);
        if (oqa::Failed(r)) {
          OQA_TRACE(GetTracer(), kTraceError)
              << AVS_SCAN_CALLBACK_TAG "Can't calc object <" << path.c_str()
              << "> hashes with error 0x" << std::hex << static_cast<unsigned>(r);
          return;
        }
      }
    } else {
      // Other scanner types go on without calculated hashes; if the object has none, the statistic
      // is sent with the hash fields at their initial values.
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AVS_SCAN_CALLBACK_TAG "Skip calc hashes for scanner type <" << GetScannerTypeName(type)
          << "> for object <" << path.c_str() << ">";
    }
    // Only reason 2 leads to a statistic. For other reasons the call ends after the log line and
    // the hashes.
    if (extended.falseAlarmReason == kReasonCloudGood) {
      OQA_TRACE(GetTracer(), kTraceInfo) << AVS_SCAN_CALLBACK_TAG "Detected object is good by RPN";
      // SendFaStatistic takes a smart pointer, so the raw threat pointer gets a holder for the
      // call.
      oqa::objptr_t<IAvsThreat> holder;
      holder.copy_from(threat);
      cloud_->SendFaStatistic(holder, object, kFaCloudGood);
    }
  }
  AVS_SCAN_CALLBACK_CATCH_ALL()
}

// Waits for running events to give up their shared lock, then shuts out later ones. The close lock
// is taken before lock_, in the same order as in OnThreat and Register; the reverse order could
// deadlock.
void ScanCallback::Close() {
  const std::unique_lock<oqa::sync::ReadMostlyLock> events(close_lock_);
  const std::lock_guard<std::recursive_mutex> registration(lock_);
  closed_.store(true);
  // The owner of the outcome may use or destroy it after this, since later events stop at
  // DropsEvent before they reach the pointer.
  outcome_ = nullptr;
}

AnomalyDetectorCallback::AnomalyDetectorCallback(oqa::IServiceLocator* locator)
    : StageCallbackBase(locator, "AnomalyDetectorCallback ") {}

// Needs neither a cloud helper nor an outcome, because this callback registers no threats and
// sends no statistics.
oqa::result_t AnomalyDetectorCallback::Init(IStopScan* stop, IEngineScanNotifier* notifier) {
  if (initialized_) return oqa::rc::kAlreadyDone;
  if (!stop || !notifier) return oqa::rc::kInvalidArgument;
  BindEvents(stop, notifier);
  initialized_ = true;
  return oqa::rc::kOk;
}

// Answers skipped for each threat, so ScanIoContext::ProcessThreat adds none of them to its
// result.
void AnomalyDetectorCallback::OnThreat(IAvsObject*, oqa::IIO*, IAvsThreat*, bool* skipped) {
  if (skipped) *skipped = true;
}

void AnomalyDetectorCallback::OnFalseAlarm(IAvsThreat*, oqa::IIO*) {}

// The new callback still needs its Init. Until then threats are reported as skipped and
// IsStopRequested answers true.
oqa::result_t CreateScanCallback(oqa::IServiceLocator* locator, oqa::iid_t iid,
                                 void** out) noexcept {
  return oqa::CreateObject<ScanCallback>(locator, iid, out);
}

}  // namespace zeph::avs
