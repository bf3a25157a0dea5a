// The scanning service's objects and threats turned into the records the observers and the
// client read.
#include <cstring>

#include "source/tasks/malware_scan_task.h"
#include "task_support.h"

namespace zeph::task {

using detail::TraceFailure;

// Copies what the scanning service knows of an object or a threat into the records given to the
// observers and the client. FillThreatInfo goes through a threat step by step, with FillObjectInfo
// for its object and RecommendedAction for the action to preselect. A required step that fails
// ends the method with its code and leaves the record partly filled, so a record counts only after
// success. The list of actions is more lenient: an entry that cannot be converted is left out.
oqa::result_t MalwareScanTask::FillObjectInfo(avs::IAvsObject* object,
                                              malware_scan::ObjectInfo* info) {
  if (!object || !info) return oqa::rc::kInvalidArgument;
  // Only a check that the object can name itself: the record's path is its OS identity. The
  // check borrows the record's own string, whose room the identity then fills.
  oqa::types::u16string_t& path = info->path.path;
  oqa::result_t r = object->GetPath(&path);
  if (oqa::Failed(r)) {
    TraceFailure(GetTracer(), "Can't get path from avs object with error ", r);
    return r;
  }
  path.clear();
  avs::ScannerParameters parameters(GetAllocator());
  r = object->GetScannerParameters(&parameters);
  if (oqa::Failed(r)) {
    TraceFailure(GetTracer(), "Can't get scanner parameter with error ", r);
    return r;
  }
  r = ConvertScannerParameters(parameters, &info->scanner);
  if (oqa::Failed(r)) {
    TraceFailure(GetTracer(), "Can't convert scanner parameter with error ", r);
    return r;
  }
  r = object->GetOsObjectId(&info->path);
  if (oqa::Failed(r)) {
    TraceFailure(GetTracer(), "Can't make universal path with error ", r);
    return r;
  }
  return oqa::rc::kOk;
}

// Picks the preselected action by danger level. Level 2 does not ask the threat for a proposal: it
// gives Skip with defaultSkip_ and not selected without it. Levels 0, 1 and 3 follow the threat's
// default action, and any level above 3 gives Skip. The pointer must not be null; FillThreatInfo
// has checked it.
std::uint8_t MalwareScanTask::RecommendedAction(avs::IAvsThreat* threat) const {
  const std::uint32_t level = threat->GetDangerLevel();
  if (level == 2) {
    return defaultSkip_ ? malware_scan::kThreatActionSkip : malware_scan::kThreatActionNotSelected;
  }
  if (level == 0 || level == 1 || level == 3) {
    std::uint8_t action = malware_scan::kThreatActionNotSelected;
    const std::uint32_t proposed = threat->GetDefaultAction(defaultSkip_);
    // A proposal outside the range from Skip to Delete is not converted, and the action stays not
    // selected.
    if (proposed >= avs::kActionSkip && proposed <= avs::kActionDelete) {
      malware_scan::ConvertThreatAction(proposed, &action);
    }
    return action;
  }
  return malware_scan::kThreatActionSkip;
}

oqa::result_t MalwareScanTask::FillThreatInfo(avs::IAvsThreat* threat,
                                              malware_scan::ThreatInfo* info) {
  try {
    if (!threat || !info) return oqa::rc::kInvalidArgument;
    oqa::result_t r = threat->GetDetectName(&info->detectName);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't get detect name from avs threat with error ", r);
      return r;
    }
    oqa::objptr_t<avs::IAvsObject> object;
    r = threat->GetAvsObject(object.put());
    // Success without an object is turned into a failure, because the object is used right below.
    if (oqa::Succeeded(r) && !object) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't get avs object from avs threat with error ", r);
      return r;
    }
    r = FillObjectInfo(object.get(), &info->object);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't create threat object with error ", r);
      return r;
    }
    const std::uint32_t scanner = info->object.scanner.scannerType;
    // The digests are read for these three scanners only; for others, such as memory or boot, the
    // record's fields stay as they were. Where they are read, a failure refuses the whole threat.
    // The type tested here was set by FillObjectInfo, so that call has to come first.
    if (scanner == malware_scan::kScannerTypeStartup ||
        scanner == malware_scan::kScannerTypeCustom || scanner == malware_scan::kScannerTypeEfi) {
      r = object->GetMd5(info->md5);
      if (oqa::Failed(r)) {
        TraceFailure(GetTracer(), "Can't get MD5 from avs object with error ", r);
        return r;
      }
      r = object->GetSha256(info->sha256);
      if (oqa::Failed(r)) {
        TraceFailure(GetTracer(), "Can't get SHA256 from avs object with error ", r);
        return r;
      }
    }
    r = malware_scan::ConvertDangerLevel(threat->GetDangerLevel(), &info->dangerLevel);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't convert detect type from avs threat with error ", r);
      return r;
    }
    avs::ExtendedDetectInfo extended;
    r = threat->GetExtendedDetectInfo(&extended);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't get extended detect info from avs threat with error ", r);
      return r;
    }
    info->threatType = extended.recordKind;
    info->recommendedAction = RecommendedAction(threat);
    // Separate from recommendedAction, which follows the rules of RecommendedAction: this one is
    // the threat's own recommendation, and it must convert or the threat is refused.
    r = malware_scan::ConvertThreatAction(threat->GetRecommendedAction(), &info->neutralizeAction);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't convert neutralize action from avs threat with error ", r);
      return r;
    }
    oqa::types::vector_t<std::uint32_t> actions(GetAllocator());
    r = threat->GetActions(&actions);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't get action list from avs threat with error ", r);
      return r;
    }
    for (const std::uint32_t action : actions) {
      std::uint8_t converted = 0;
      const oqa::result_t c = malware_scan::ConvertThreatAction(action, &converted);
      if (oqa::Failed(c)) {
        TraceFailure(GetTracer(), "Can't convert threat action from avs threat with error ", c);
        // Of three actions with one that does not convert, the record offers the other two.
        continue;
      }
      info->actions.push_back(converted);
    }
    return oqa::rc::kOk;
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

}  // namespace zeph::task
