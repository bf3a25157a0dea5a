// The graphical client as the task's threat disinfector: the task's threat records become rows
// of the window's threat list, the user chooses in the actions dialog, and the choice goes back
// into the records. Also the consent to active disinfection and the blocking of the controls.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BusinessLogicGuiOqa.h"
#include "MainDlgManager.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "guiManager.h"
#include "gui_client_service.h"
#include "gui_records.h"
#include "source/stores/settings_manager.h"
#include "wide_text.h"

namespace zeph::bl {
namespace {

namespace ms = malware_scan;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// Outside the range of window codes, so ThreatTaskAction maps it to kThreatActionNotSelected when
// a row still carries it after the dialog.
constexpr std::int64_t kNoWindowAction = -1;

// The task's action as a window code (skip 0, quarantine 1, delete 2, disinfect 3, restore 4);
// -1 for one the window has no code for.
std::int64_t ThreatWindowCode(std::uint8_t action, bool withQuarantine) {
  // Quarantine gets its code only where the caller asks for it: FillThreatInfoBlock passes true
  // for the list of allowed actions and false for the recommended and neutralizing ones, so
  // quarantine can be offered but is not preselected.
  switch (action) {
    case ms::kThreatActionSkip:
      return 0;
    case ms::kThreatActionQuarantine:
      return withQuarantine ? 1 : kNoWindowAction;
    case ms::kThreatActionCure:
      return 3;
    case ms::kThreatActionRestore:
      return 4;
    case ms::kThreatActionDelete:
      return 2;
    default:
      return kNoWindowAction;
  }
}

// Reverses ThreatWindowCode. The array is indexed by the window code, so its order must stay skip,
// quarantine, delete, disinfect, restore: code 3 gives kThreatActionCure. Codes below 0 or above 4
// give kThreatActionNotSelected.
std::uint8_t ThreatTaskAction(std::int64_t code) {
  static const std::uint8_t kActions[] = {ms::kThreatActionSkip, ms::kThreatActionQuarantine,
                                          ms::kThreatActionDelete, ms::kThreatActionCure,
                                          ms::kThreatActionRestore};
  return code >= 0 && code < 5 ? kActions[code] : std::uint8_t{ms::kThreatActionNotSelected};
}

// Text for the trace only. The raw action value is the index, so the order of the names must
// follow the numeric values of the actions; a value past the table gives an empty string.
const char* ThreatActionName(std::uint8_t action) {
  static const char* const kNames[] = {"Not selected", "Skip",    "Quarantine",
                                       "Cure",         "Restore", "Delete"};
  return action < std::size(kNames) ? kNames[action] : "";
}

// The numbering differs from the task's beyond type 3: type 5 becomes 4, 6 becomes 5, 90 becomes
// 6, and 4 moves to the end as 7. Unlisted types share 0.
std::uint32_t ThreatKind(std::uint32_t type) {
  switch (type) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 5:
      return 4;
    case 6:
      return 5;
    case 90:
      return 6;
    case 4:
      return 7;
    default:
      return 0;
  }
}

// Writes two upper-case digits per byte (0x0A becomes "0A") and reports whether some byte was
// nonzero. The text is filled even when the result is false, so callers must go by the result.
template <std::size_t N>
bool ThreatHashToHex(const std::uint8_t (&bytes)[N], std::string* text) {
  bool any = false;
  text->clear();
  for (const std::uint8_t byte : bytes) {
    // Two digits and the terminating zero.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    *text += digits;
    any = any || byte != 0;
  }
  return any;
}

}  // namespace

// Builds one row per threat in the same order; SelectActions relies on this when it carries
// choices back by index. On an exception the result is false and the rows may be partly filled.
bool BusinessLogicGuiOqa::FillThreatInfoBlock(const oqa::types::vector_t<ms::ThreatInfo>& threats,
                                              std::vector<ThreatInfoBlock>& rows) {
  try {
    rows.clear();
    rows.reserve(threats.size());
    for (const ms::ThreatInfo& threat : threats) {
      ThreatInfoBlock row;
      row.detectName = gui_text::WideFromUtf16(threat.detectName.data(), threat.detectName.size());
      // The scale is reversed: 0 becomes 3, 1 becomes 2, 2 becomes 1. A level above 2 leaves the
      // row's default, and the check also keeps the unsigned subtraction from wrapping.
      if (threat.dangerLevel <= 2) row.dangerLevel = 3U - threat.dangerLevel;
      row.threatKind = ThreatKind(threat.threatType);
      row.objectName =
          gui_text::WideFromUtf16(threat.object.path.path.data(), threat.object.path.path.size());
      std::string digits;
      // One string serves both hashes, since ThreatHashToHex clears it first. A hash of zero bytes
      // alone adds no parameter.
      if (ThreatHashToHex(threat.md5, &digits)) row.parameters.emplace_back("MD5:", digits);
      if (ThreatHashToHex(threat.sha256, &digits)) row.parameters.emplace_back("SHA256:", digits);
      for (const std::uint8_t action : threat.actions) {
        const std::int64_t code = ThreatWindowCode(action, true);
        // An action the window has no code for is left out of the row, so the user is not offered
        // it.
        if (code == kNoWindowAction) continue;
        row.allowedActions.push_back(code);
        if (code == 1) row.quarantineAllowed = 1;
      }
      const std::int64_t recommended = ThreatWindowCode(threat.recommendedAction, false);
      row.selectedAction = recommended;
      row.recommendedAction = recommended;
      // This is a fallback for a row without a usable recommendation; a supported neutralizeAction
      // below replaces it. If neither has a code, the row ends with skip (0).
      if (recommended == kNoWindowAction) row.neutralizeAction = 0;
      const std::int64_t neutralize = ThreatWindowCode(threat.neutralizeAction, false);
      if (neutralize == kNoWindowAction) {
        OQA_TRACE(GetTracer(), kTraceError)
            << kGuiClientTag << "neutralizeAction <" << ThreatActionName(threat.neutralizeAction)
            << " > is not supported";
      } else {
        row.neutralizeAction = neutralize;
      }
      rows.push_back(std::move(row));
    }
    return true;
  } catch (const std::exception&) {
    oqa::HandleException(GetTracer(), kGuiClientTag);
    return false;
  }
}

// Fills the manager's own rows, shows the dialog, then reads the choices from those same rows. The
// result is false without a manager, when the rows cannot be built or on an exception; true means
// that the dialog was shown, not that something was chosen.
bool BusinessLogicGuiOqa::SelectActions(oqa::types::vector_t<ms::ThreatInfo>& threats) {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "SelectActions";
    if (m_manager == nullptr) return false;
    // This must stay a reference: the dialog call takes no rows, and the choices are read back
    // from this vector.
    std::vector<ThreatInfoBlock>& rows = m_manager->GetThreatInfoBlocks();
    if (!FillThreatInfoBlock(threats, rows)) return false;
    m_manager->ShowMalwareObjectsDlg();
    bool toProcess = false;
    // Both sizes are tested, so a row list whose length changed during the dialog cannot be read
    // past its end. Threats without a row keep their earlier selectedAction.
    for (std::size_t i = 0; i < rows.size() && i < threats.size(); ++i) {
      const std::int64_t chosen = rows[i].selectedAction;
      threats[i].selectedAction = ThreatTaskAction(chosen);
      // Delete, disinfect and restore count as processing; skip, quarantine and no choice do not.
      // A single threat to be processed is enough to hold back the offers.
      toProcess = toProcess || chosen == 2 || chosen == 3 || chosen == 4;
    }
    rows.clear();
    if (toProcess) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << kGuiClientTag << "Some of the detected objects to be processed. skip ads";
    } else {
      CheckOffersAgainstSettings();
    }
    return true;
  } catch (const std::exception&) {
    oqa::HandleException(GetTracer(), kGuiClientTag);
    return false;
  }
}

// Reached when SelectActions found nothing to process. Offers are scheduled only if the settings
// can be read, active disinfection is off and the network is available; otherwise the reason is
// traced.
void BusinessLogicGuiOqa::CheckOffersAgainstSettings() {
  oqa::result_t result = oqa::rc::kOk;
  ISettingsManager* const settings =
      QueryClientService<ISettingsManager>(GetServiceLocator(), &result);
  if (settings == nullptr) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Can't query settings manager with error 0x" << std::hex << result;
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Error IsActiveDisinfection with status 0x" << std::hex << result
        << ". skip ads";
    return;
  }
  const bool activeDisinfection = settings->GetActiveDisinfection();
  // Releases the queried interface once its one value has been copied, before the branches below.
  settings->Release();
  if (activeDisinfection) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "AD needed. skip ads";
  } else if (m_networkUnavailable) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "NetworkIsUnavailable. skip ads";
  } else {
    MaybeScheduleOffers();
  }
}

// Only the answer 1 counts as consent. Any other answer, or no manager to ask through, means no.
bool BusinessLogicGuiOqa::RequestAdvancedDisinfection() {
  return m_manager != nullptr && m_manager->ShowAdvAlert(120) == 1;
}

void BusinessLogicGuiOqa::SetStopButtonState(bool) {}

void BusinessLogicGuiOqa::SetExitButtonState(bool blocked) {
  if (m_manager == nullptr) return;
  MainDlgManager& mainDlg = m_manager->GetMainDlgManager();
  // The meaning is inverted: blocked means a disabled button. The window is locked or unlocked
  // even when there is no button.
  if (CCIActionButton* button = mainDlg.GetActionButton()) button->SetEnable(!blocked);
  mainDlg.LockWindow(blocked);
}

}  // namespace zeph::bl
