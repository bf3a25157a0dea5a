// The console client's threat actions: every action follows from the threat's danger level and
// the command line's process level, without a user.
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/escape.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/clients/console/automode_client.h"
#include "source/tasks/scan_records.h"

namespace zeph::client {

using oqa::tracer::kTraceInfo;
namespace ms = malware_scan;

namespace {

// The highest danger level each process level admits, by ProcessLevel; -1 admits none (danger
// levels grow downwards: 0 is high).
constexpr int kHighestAdmittedDangerLevel[] = {
    -1,                 // skip all threats
    ms::kDangerHigh,    // disinfect high-level threats
    ms::kDangerMedium,  // disinfect high and medium level threats
    255,                // disinfect all threats
};

// A void operation ends here: the exception is logged and dropped.
#define AUTOMODE_ACTION_CATCH_ALL()                                                      \
  catch (...) {                                                                          \
    (void)::oqa::HandleException(                                                        \
        GetTracer(),                                                                     \
        AUTOMODE_TAG "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => "); \
  }

}  // namespace

bool BaseAutomodeClient::IsAllowedByProcessLevel(std::int32_t process_level,
                                                 std::uint8_t danger_level) noexcept {
  constexpr std::int32_t kLevels =
      sizeof(kHighestAdmittedDangerLevel) / sizeof(kHighestAdmittedDangerLevel[0]);
  if (process_level < 0 || process_level >= kLevels) return false;
  return static_cast<int>(danger_level) <= kHighestAdmittedDangerLevel[process_level];
}

bool BaseAutomodeClient::SelectActions(oqa::types::vector_t<ms::ThreatInfo>& threats) {
  try {
    if (!clientEnabled_) return false;
    for (ms::ThreatInfo& threat : threats) {
      threat.selectedAction = IsAllowedByProcessLevel(info_.processLevel, threat.dangerLevel)
                                  ? threat.neutralizeAction
                                  : static_cast<std::uint8_t>(ms::kThreatActionSkip);
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AUTOMODE_TAG "disinfector: Select action <"
          << ms::GetThreatActionName(threat.selectedAction) << "> for threat <"
          << oqa::text::EscapeName(threat.detectName) << "> on object <"
          << oqa::text::EscapeName(threat.object.path.path) << ">";
    }
    return true;
  } catch (...) {
    (void)::oqa::HandleException(GetTracer(), AUTOMODE_TAG
                                 "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => ");
    return false;
  }
}

bool BaseAutomodeClient::RequestAdvancedDisinfection() { return info_.adInSilent; }

void BaseAutomodeClient::SetStopButtonState(bool blocked) {
  try {
    if (!clientEnabled_) return;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG "Stop button state is <" << (blocked ? "Blocked" : "Unblocked") << ">";
  }
  AUTOMODE_ACTION_CATCH_ALL()
}

void BaseAutomodeClient::SetExitButtonState(bool blocked) {
  try {
    if (!clientEnabled_) return;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG "Exit button state is <" << (blocked ? "Blocked" : "Unblocked") << ">";
  }
  AUTOMODE_ACTION_CATCH_ALL()
}

}  // namespace zeph::client
