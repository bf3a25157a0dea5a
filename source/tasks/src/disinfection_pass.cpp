// After a scan pass: the threats put to the client, its choices carried to the threats, and the
// disinfection pass that lets the scanning service carry them out.
#include <utility>

#include "source/tasks/malware_scan_task.h"
#include "task_support.h"

namespace zeph::task {

using detail::TraceFailure;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Turns the threats a scan pass found into a disinfection pass. ScanAndDisinfect drives it: Scan
// fills an outcome, SelectActions picks the threats still awaiting a decision and has
// RequestClientActions ask the client, and Disinfect runs the engine over those to be treated. The
// client's choice travels as the pending action set on the threat objects themselves. The scan's
// own error is kept in scanError_, apart from the returned result, so that it does not stop the
// treatment of what was found.
oqa::result_t MalwareScanTask::SelectActions(const avs::ScanOutcome& outcome,
                                             ThreatList* disinfection, bool* active) {
  try {
    if (!disinfection || !active) return oqa::rc::kInvalidArgument;
    // Both outputs are reset before any early success, so a caller with nothing to disinfect sees
    // an empty list and false, whatever it passed in.
    disinfection->clear();
    *active = false;
    if (outcome.threats.empty()) {
      OQA_TRACE(GetTracer(), kTraceInfo) << MSCAN_TAG "Threats weren't found during scan";
      return oqa::rc::kOk;
    }
    ThreatList candidates(GetAllocator());
    for (const oqa::objptr_t<avs::IAvsThreat>& threat : outcome.threats) {
      // A threat goes to the client only while nothing is decided for it and its danger level is
      // at most 3; level 4, or an action already set, keeps it out. Null pointers in the list are
      // skipped.
      if (threat && threat->GetPendingAction() == avs::kActionNone &&
          threat->GetDangerLevel() <= 3) {
        candidates.push_back(threat);
      }
    }
    if (candidates.empty()) {
      OQA_TRACE(GetTracer(), kTraceInfo) << MSCAN_TAG "Actual threats weren't found during scan";
      return oqa::rc::kOk;
    }
    const oqa::result_t r = RequestClientActions(candidates);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't select actions for threats with error ", r);
      return r;
    }
    for (const oqa::objptr_t<avs::IAvsThreat>& threat : candidates) {
      const std::uint32_t action = threat->GetPendingAction();
      if (action != avs::kActionSkip) disinfection->push_back(threat);
      // Skipped and quarantined threats do not count: the flag is raised by a threat that is
      // active and is to get some other action. One is enough, and later threats do not lower it.
      if (action != avs::kActionSkip && action != avs::kActionQuarantine && threat->IsActive()) {
        *active = true;
      }
      NotifyActionSelected(threat.get());
    }
    return oqa::rc::kOk;
  } catch (...) {
    // A half-filled list must not reach the engine. The pointer is known to be good here, as it
    // was checked before anything that can throw.
    disinfection->clear();
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

// The client writes its answers into selectedAction of the entries, and an answer finds its threat
// by its place, so entries and described must grow together.
oqa::result_t MalwareScanTask::RequestClientActions(const ThreatList& candidates) {
  oqa::types::vector_t<malware_scan::ThreatInfo> entries(GetAllocator());
  ThreatList described(GetAllocator());  // the candidate of each entry
  for (const oqa::objptr_t<avs::IAvsThreat>& threat : candidates) {
    malware_scan::ThreatInfo info(GetAllocator());
    const oqa::result_t r = FillThreatInfo(threat.get(), &info);
    if (oqa::Failed(r)) {
      oqa::types::u16string_t name(GetAllocator());
      threat->GetDetectName(&name);
      OQA_TRACE(GetTracer(), kTraceError)
          << MSCAN_TAG "Can't create threat object for <" << name.c_str() << "> with error 0x"
          << std::hex << static_cast<unsigned>(r);
      // One threat that cannot be described does not spoil the request for the rest: if the second
      // of three fails, both vectors hold the first and the third.
      continue;
    }
    entries.push_back(std::move(info));
    described.push_back(threat);
  }
  // The caller passes at least one candidate, so an empty list here means that every description
  // failed.
  if (entries.empty()) {
    OQA_TRACE(GetTracer(), kTraceError) << MSCAN_TAG "Threats list is empty unexpectedly";
    return oqa::rc::kUnexpected;
  }
  if (!disinfector_->SelectActions(entries)) {
    OQA_TRACE(GetTracer(), kTraceError) << MSCAN_TAG "Can't get actions from client";
    return oqa::rc::kUnspecifiedError;
  }
  for (std::uint64_t i = 0; i < entries.size(); ++i) {
    avs::IAvsThreat* threat = described[i].get();
    std::uint32_t action = avs::kActionSkip;
    const oqa::result_t converted =
        malware_scan::ConvertThreatActionBack(entries[i].selectedAction, &action);
    // An answer that cannot be converted becomes Skip, and the other answers are still carried
    // out.
    if (oqa::Failed(converted)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << MSCAN_TAG "Can't convert selected action for <" << entries[i].detectName.c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(converted);
      OQA_TRACE(GetTracer(), kTraceWarning) << MSCAN_TAG "Switch user selected action to <Skip>";
      action = avs::kActionSkip;
    }
    const oqa::result_t r = threat->SetPendingAction(action);
    if (oqa::Failed(r)) TraceFailure(GetTracer(), "Can't set disinfect action with error ", r);
  }
  return oqa::rc::kOk;
}

// Runs the engine over the chosen threats with the scan's scanners, converted anew. A failure
// before the start notification leaves the observers with neither a start nor a finish.
oqa::result_t MalwareScanTask::Disinfect(const malware_scan::ScannerList& scanners, bool ad_pass,
                                         const ThreatList& disinfection) {
  try {
    oqa::objptr_t<avs::IAvsEngine> engine;
    oqa::result_t r = CreateEngine(engine.put());
    if (oqa::Failed(r)) return r;
    detail::TraceFramed(GetTracer(), [&](oqa::tracer::TraceStream& line) {
      line << "Disinfection for task ID " << identity_.id << " is started with parameters:";
    });
    ParameterList parameters(GetAllocator());
    r = GetScanners(scanners, &parameters);
    // The folders it drops again were told by the scan pass: a later pass must not tell them.
    ForgetDroppedTargets();
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't convert scan parameters with error ", r);
      return r;
    }
    NotifyDisinfectionStarted(ad_pass);
    SetClientButtonsBlocked(true);
    // A stop pressed during the scan does not cut short what the user confirmed.
    stopRequested_.store(false);
    r = engine->Disinfect(&parameters, &disinfection);
    detail::TraceFramed(GetTracer(), [&](oqa::tracer::TraceStream& line) {
      line << "Disinfection for task ID " << identity_.id << " is finished with status 0x"
           << std::hex << static_cast<unsigned>(r);
    });
    NotifyDisinfectionFinished(ad_pass);
    return r;
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

// The state is recorded even without a client, so clientButtonsBlocked_ tells what was last asked
// for, not what a client was told.
void MalwareScanTask::SetClientButtonsBlocked(bool blocked) {
  if (disinfector_) {
    disinfector_->SetStopButtonState(blocked);
    disinfector_->SetExitButtonState(blocked);
  }
  clientButtonsBlocked_ = blocked;
}

oqa::result_t MalwareScanTask::ScanAndDisinfect(const char* tag,
                                                const malware_scan::ScannerList& scanners,
                                                bool ad_pass) {
  try {
    avs::ScanOutcome outcome;
    oqa::result_t r = Scan(scanners, ad_pass, &outcome);
    if (oqa::Failed(r)) return r;
    // The threats found are acted on all the same; the task then ends with the scan's error.
    if (oqa::Failed(outcome.error) && oqa::Succeeded(scanError_)) scanError_ = outcome.error;
    ThreatList disinfection(GetAllocator());
    bool active_threat = false;
    r = SelectActions(outcome, &disinfection, &active_threat);
    if (oqa::Failed(r)) {
      detail::TraceTaggedFailure(GetTracer(), tag, "Check disinfection failed with error ", r);
      return r;
    }
    if (disinfection.empty()) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << tag << "Disinfection not required in task " << identity_.id;
      return oqa::rc::kOk;
    }
    r = PrepareActiveDisinfection(ad_pass, active_threat);
    // Traced but not returned: the disinfection still runs, and its result is the one the caller
    // gets.
    if (oqa::Failed(r)) {
      detail::TraceTaggedFailure(GetTracer(), tag, "Prepare AD failed with error ", r);
    }
    return Disinfect(scanners, ad_pass, disinfection);
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

oqa::result_t MalwareScanTask::PrepareActiveDisinfection(bool, bool) { return oqa::rc::kOk; }

}  // namespace zeph::task
