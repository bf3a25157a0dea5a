// The memory object: status ladder, object and cure state, threats and the start and end
// reports of one object of a memory scan.
#include "source/avs/memory_object.h"

#include <algorithm>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/scan_context.h"

namespace zeph::avs {
namespace {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

#define SMO_TAG "zph: avs: sl: smo: "
// Needs GetTracer, so it can be used only inside member functions.
#define SMO_TRACE(level) OQA_TRACE(GetTracer(), level) << SMO_TAG

}  // namespace

ScanMemoryObject::ScanMemoryObject(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator), path_(GetAllocator()) {
  // The scan's start time is the moment of construction, not of Start. Both times begin equal, and
  // Finish moves only the finish time.
  scan_result_.startTime = scan_result_.finishTime = oqa::datetime::Now();
  // Objects of a child memory locator belong to the top locator's context.
  auto provider = oqa::GetServiceAs<IContextInfoProvider>(locator);
  if (provider) provider->GetTopContextLocator(top_locator_.put());
}

ScanMemoryObject::~ScanMemoryObject() = default;

oqa::result_t ScanMemoryObject::Init(IAvsObject* object, IObjectScanCallback* scan_callback,
                                     IObjectCureCallback* cure_callback) {
  try {
    if (!object || (!scan_callback && !cure_callback)) return oqa::rc::kInvalidArgument;
    // The path is read into a local so that a failure leaves the members unset.
    oqa::types::u16string_t path(GetAllocator());
    const oqa::result_t r = object->GetPath(&path);
    if (oqa::Failed(r)) {
      SMO_TRACE(kTraceError) << "Error getting path of object with status 0x" << std::hex
                             << static_cast<unsigned>(r);
      return r;
    }
    path_ = std::move(path);
    // A set object_ is the sign that Init succeeded: Start, Finish and OnNewThreat refuse to work
    // without it.
    object_.copy_from(object);
    scan_callback_.copy_from(scan_callback);
    cure_callback_.copy_from(cure_callback);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SMO_TAG)
}

oqa::result_t ScanMemoryObject::Start() {
  try {
    if (!object_) return oqa::rc::kNotInitialized;
    // The cure stage calls Start for each selected threat, and this test keeps the start report
    // from being sent twice.
    if (started_) return oqa::rc::kOk;
    if (scan_callback_) {
      SMO_TRACE(kTraceInfo) << "Started scan of <" << path_.c_str() << ">";
      scan_callback_->OnObjectScanStarted(object_.get());
      started_ = true;
    }
    if (cure_callback_) {
      // Only an object in the top context reports a cure. Elsewhere started_ stays false unless a
      // scan callback has set it, and Finish then has nothing to report.
      if (IsInTopContext()) {
        SMO_TRACE(kTraceInfo) << "Started cure of <" << path_.c_str() << ">";
        cure_callback_->OnCureStarted(object_.get());
        started_ = true;
      } else {
        SMO_TRACE(kTraceInfo) << "Started cure of <" << path_.c_str()
                              << ">. Skip sending OnObjectCureStarted for no top context";
      }
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SMO_TAG)
}

oqa::result_t ScanMemoryObject::Finish() {
  try {
    if (!object_) return oqa::rc::kNotInitialized;
    // An object whose start was never reported gets no finish report, so callbacks don't see an
    // end without a beginning.
    if (!started_) return oqa::rc::kOk;
    const oqa::datetime::datetime_t now = oqa::datetime::Now();
    scan_result_.finishTime = now;
    if (scan_callback_) {
      scan_callback_->OnObjectScanFinished(object_.get(), &scan_result_);
      SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> scaning has been finished";
    }
    if (cure_callback_) {
      if (IsInTopContext()) {
        ObjectDisinfectionResult result;
        // Both times are the moment of this report, so the cure result carries no duration.
        result.startTime = result.finishTime = now;
        result.action = kActionCure;
        // Success needs an accepted OnCured. If no outcome arrived at all, the state is still
        // kCureNone and the cure is reported as failed.
        result.result = cure_state_ == kCured ? kResultCured : kResultCureFailed;
        cure_callback_->OnCureResult(object_.get(), &result);
        SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> curing has been finished";
      } else {
        SMO_TRACE(kTraceInfo) << "Finished cure of <" << path_.c_str()
                              << ">. Skip sending OnObjectCureFinished for no top context";
      }
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SMO_TAG)
}

oqa::result_t ScanMemoryObject::OnNewThreat(IAvsThreat* threat, bool* skipped) {
  try {
    if (!threat || !skipped) return oqa::rc::kInvalidArgument;
    if (!object_) return oqa::rc::kNotInitialized;
    *skipped = false;
    SMO_TRACE(kTraceInfo) << "New threat in object <" << path_.c_str() << ">";
    // The callback is asked before anything is recorded. If it skips the threat, neither the
    // threat list nor the status changes. Without a scan callback nothing can be skipped.
    if (scan_callback_) scan_callback_->OnThreat(object_.get(), nullptr, threat, skipped);
    if (*skipped) return oqa::rc::kOk;
    // A silent detection reaches the callback but is not the object's threat.
    if (threat->GetDangerLevel() <= 3) {
      // Level 3 is still recorded and 4 is not. The list goes to the callback with the scan result
      // in Finish.
      scan_result_.threats.push_back(oqa::objptr_t<IAvsThreat>(threat));
      RaiseStatus(kScanInfected);
    }
    SMO_TRACE(kTraceInfo) << "Update type object <" << path_.c_str() << "> to infected";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SMO_TAG)
}

oqa::result_t ScanMemoryObject::GetObjectState(std::uint32_t* state) const {
  if (!state) return oqa::rc::kInvalidArgument;
  *state = object_state_;
  return oqa::rc::kOk;
}

void ScanMemoryObject::RaiseStatus(std::uint32_t status) noexcept {
  // The status only climbs, so the numeric order of the constants is their order of importance. If
  // 5 is stored and 2 arrives, 5 stays.
  scan_result_.status = std::max(scan_result_.status, status);
}

// Accepted without effect, so the sender sees success.
oqa::result_t ScanMemoryObject::OnEvent3(std::uint32_t) { return oqa::rc::kOk; }

oqa::result_t ScanMemoryObject::OnPacked(std::uint64_t, std::uint64_t) {
  SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> is packed";
  // Only the initial state 0 is replaced, so an object in another state keeps it.
  // AllParentsCurable accepts a packed parent through this value.
  if (object_state_ == 0) object_state_ = kStatePacked;
  RaiseStatus(kScanPacked);
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnEvent5(std::uint64_t, std::uint64_t, std::uint64_t) {
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnEncrypted() {
  RaiseStatus(kScanEncrypted);
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnCorrupted() {
  SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> is corrupted";
  // Corruption doesn't use the status ladder. It replaces only kScanOk, so an object already known
  // as packed or infected keeps that status.
  if (scan_result_.status == kScanOk) scan_result_.status = kScanCorrupted;
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnPasswordProtected() {
  RaiseStatus(kScanPasswordProtected);
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnProcessingError(oqa::result_t code) {
  SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> is processing error";
  // A cancelled scan says nothing about the object, so it is traced but leaves the status alone.
  if (code != oqa::rc::kCancelled) RaiseStatus(kScanProcessingError);
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnCured() {
  SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> is cured";
  // Only an undecided object becomes cured. After failed and then cured the state stays failed,
  // and the warning below records the refusal.
  if (cure_state_ == kCureNone) cure_state_ = kCured;
  if (cure_state_ == kCureFailed) {
    SMO_TRACE(kTraceWarning) << "Object <" << path_.c_str()
                             << "> is cured, but not accepted due to cure failed state";
  }
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnCureFailed() {
  SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> cure is failed";
  // Overwrites any state, including kCured, so one failure among several cures makes the whole
  // object fail.
  cure_state_ = kCureFailed;
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryObject::OnCureSkipped() {
  // A skip is only traced; cure_state_ keeps the outcome of the other threats.
  SMO_TRACE(kTraceInfo) << "Object <" << path_.c_str() << "> cure is skipped";
  return oqa::rc::kOk;
}

#undef SMO_TRACE
#undef SMO_TAG

}  // namespace zeph::avs
