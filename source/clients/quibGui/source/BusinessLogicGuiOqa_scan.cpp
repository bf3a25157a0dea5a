// The graphical client as the scan's observer: each notification of the task updates the scan
// panel, the checking-details list and the action button. Nothing here touches a widget or takes
// the client's mutex: the panel keeps the values and republishes them on its own thread, the
// proxy and the button queue their changes to the Qt thread.
#include <atomic>
#include <string>

#include "BusinessLogicGuiOqa.h"
#include "DetailsManager.h"
#include "MainDlgManager.h"
#include "MessageBoxDlg.h"
#include "ModuleCheckingBox.h"
#include "component/oqa/tracer/trace_stream.h"
#include "guiManager.h"
#include "gui_client_service.h"
#include "gui_util.h"
#include "source/stores/settings_manager.h"
#include "wide_text.h"

namespace zeph::bl {
namespace {

namespace rc = oqa::rc;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// A running mask and its stopping twin differ in a single bit: 0x1306 without 0x1000 is 0x306, and
// 0x130a without 0x1000 is 0x30a. Change the two together.
constexpr unsigned long kFlagsScanning = 0x1306;
constexpr unsigned long kFlagsAnalysing = 0x130a;
constexpr unsigned long kFlagsScanStopping = 0x306;
constexpr unsigned long kFlagsAnalysisStopping = 0x30a;
constexpr unsigned long kFlagsFinished = 0xf2;
constexpr unsigned long kFlagsAnalysisFinished = 0xa;
constexpr unsigned long kFlagsDisinfecting = 0x302;
constexpr unsigned long kFlagsReady = 0x800;

// Icons of the details list.
constexpr int kIconNeutralized = 0;
constexpr int kIconClean = 1;
constexpr int kIconDetect = 2;
constexpr int kIconWarning = 3;
constexpr int kIconError = 4;
constexpr int kIconQuarantined = 5;

// The table is indexed by the scanner type, so its order is the contract: type 3 gives "Boot
// scanner", and 6 or above gives an empty string instead of reading past the end. The titles are
// translation keys; ScannerStatusText translates them.
const char* ScanScannerTitle(std::uint32_t type) {
  static const char* const kTitles[] = {
      "Unknown",      "Memory (fileless) scanner", "Startup scanner",
      "Boot scanner", "Custom folder scanner",     "Efi scanner"};
  return type < std::size(kTitles) ? kTitles[type] : "";
}

// The length is passed explicitly, so the conversion does not depend on a terminating zero in the
// object's path.
std::wstring ScanObjectPath(const malware_scan::ObjectInfo& object) {
  return gui_text::WideFromUtf16(object.path.path.data(), object.path.path.size());
}

// One line for the details list, before translation. When the text is null the other two fields
// carry no meaning, so test the text first.
struct ScanDetailsRow {
  const char* text;  // null: no line
  int icon;
  bool important;
};

// Maps a scan result to its line. Corrupted, packed and archive objects share the plain "OK" line.
// A result without a case here gets a null text and is silently left out of the list, so a new
// result code needs its own case to become visible.
ScanDetailsRow ScanResultRow(std::uint8_t result) {
  switch (result) {
    case malware_scan::kScanResultOk:
    case malware_scan::kScanResultCorrupted:
    case malware_scan::kScanResultPacked:
    case malware_scan::kScanResultArchive:
      return {"OK", kIconClean, false};
    case malware_scan::kScanResultProcessingError:
      return {"Processing error", kIconError, true};
    case malware_scan::kScanResultPasswordProtected:
    case malware_scan::kScanResultEncrypted:
      return {"File is password-protected", kIconWarning, false};
    case malware_scan::kScanResultSuspicion:
      return {"Probably dangerous", kIconWarning, true};
    default:
      return {nullptr, 0, false};
  }
}

}  // namespace

// Looks the panel up anew on each call instead of keeping a pointer. Null means there is no window
// manager or it has no panel to give; the callers test for it and carry on with the rest of their
// work.
CCICheckingModule* BusinessLogicGuiOqa::Panel() const {
  return m_manager != nullptr ? m_manager->GetMainDlgManager().GetCheckingModule() : nullptr;
}

// Builds the status from the values OnScannerStarted stored: type 3, index 2 and count 5 give
// "Boot scanner (2/5)" in the client's language. A count of zero drops the bracketed part, leaving
// the bare title.
std::wstring BusinessLogicGuiOqa::ScannerStatusText() const {
  std::wstring text = gui_util::TrToWString(ScanScannerTitle(m_scannerType.load()));
  const std::uint32_t count = m_scannerCount.load();
  if (count != 0) {
    text += L" (" + std::to_wstring(m_scannerIndex.load()) + L"/" + std::to_wstring(count) + L")";
  }
  return text;
}

// Translates the text and hands the line to the details list; without a manager or a list the line
// is dropped silently. The path is shown as it is. The text must not be null, which the callers
// with optional rows check beforehand.
void BusinessLogicGuiOqa::AddDetailsLine(int icon, bool important, const char* text,
                                         const std::wstring& path) {
  if (m_manager == nullptr) return;
  CCIDetailsBoxManager* details = m_manager->GetDetailsManager();
  if (details == nullptr) return;
  const std::wstring result = gui_util::TrToWString(text);
  details->InsertLine(-1, icon, important, result.c_str(), path.c_str());
}

void BusinessLogicGuiOqa::MaybeScheduleOffers() {
  if (m_init.noAds) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "initClientSettings::noAds is true";
  }
}

void BusinessLogicGuiOqa::ResetCheckingModule() {
  if (CCICheckingModule* panel = Panel()) {
    panel->Reset(false);
    panel->SetVisualizationFlags(kFlagsReady);
  }
  // Kept outside the panel's block, so the button goes back to state 0 even when there is no
  // panel. The scan itself moves it to 1 in OnScanStarted and to 2 in OnScanFinishing.
  if (m_manager != nullptr) m_manager->GetMainDlgManager().SetActionButtonState(0);
}

// Zeroes the five counters one after another, through pointers because atomics cannot be copied
// into the list. The scanner's type, index and count are not touched; OnScannerStarted overwrites
// them.
void BusinessLogicGuiOqa::ResetScanCounters() {
  for (std::atomic<std::uint32_t>* counter :
       {&m_exploredObjects, &m_foundObjects, &m_neutralizedObjects, &m_quarantinedObjects,
        &m_failedObjects}) {
    counter->store(0);
  }
}

oqa::result_t BusinessLogicGuiOqa::OnScanStarted(const malware_scan::ScannerList&, bool) {
  // Done before the manager is checked, so the counts start from zero even without a window. A
  // found count left from an earlier scan would make OnScanFinished skip the offers.
  ResetScanCounters();
  if (m_manager == nullptr) return rc::kOk;
  MainDlgManager& mainDlg = m_manager->GetMainDlgManager();
  mainDlg.SetCheckingParamsButtonVisible(false);
  if (CCICheckingModule* panel = Panel()) {
    panel->Reset(true);
    // No percentage is known yet. The same -1 is used while the files are being counted, and
    // OnProgress replaces it with the first real value.
    panel->SetProgress(-1.0F, true);
    // Type 2 selects the analysis wording and masks. OnScanFinishing and OnScanFinished repeat
    // this test, so m_scanType has to keep its value until the scan has ended, or the titles would
    // switch halfway.
    const bool analysis = m_scanType == 2;
    panel->ShowTitle(analysis ? "Analysis of the system in progress..." : "Scan in progress...");
    panel->SetVisualizationFlags(analysis ? kFlagsAnalysing : kFlagsScanning);
    // Paired with StopRefresh in OnScanFinished; OnScanFinishing leaves the refresh running so
    // that the stopping phase is still shown.
    panel->StartRefresh();
  }
  // The list is emptied at the start of a scan but not at the start of a disinfection, so the
  // detections stay there when the disinfection results are added.
  if (CCIDetailsBoxManager* details = m_manager->GetDetailsManager()) details->Clear();
  mainDlg.SetActionButtonState(1);
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnScannerCreated(const malware_scan::ScannerInfo&,
                                                    std::uint32_t) {
  return rc::kOk;
}

// The three values are stored before ScannerStatusText is called because it reads them back. They
// also outlive this call: OnProgressCalculationFinished needs them to restore the status.
oqa::result_t BusinessLogicGuiOqa::OnScannerStarted(const malware_scan::ScannerInfo& scanner,
                                                    std::uint32_t number, std::uint32_t count) {
  m_scannerType.store(scanner.scannerType);
  m_scannerCount.store(count);
  m_scannerIndex.store(number);
  if (CCICheckingModule* panel = Panel()) panel->SetStatus(ScannerStatusText(), true);
  return rc::kOk;
}

// Replaces the scanner's status with a temporary one, empties the object's name and returns the
// progress to the unknown value -1. The explored count is left alone.
oqa::result_t BusinessLogicGuiOqa::OnProgressCalculationStarted(const malware_scan::ScannerInfo&) {
  if (CCICheckingModule* panel = Panel()) {
    panel->SetStatus(gui_util::TrToWString("Calculating count of files"), false);
    panel->SetCheckingObject(std::wstring(), false);
    panel->SetProgress(-1.0F, true);
  }
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnProgressCalculationFinished(const malware_scan::ScannerInfo&) {
  // Rebuilds the scanner's title and position from the stored values, because the counting phase
  // had overwritten the status text.
  if (CCICheckingModule* panel = Panel()) panel->SetStatus(ScannerStatusText(), true);
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnScanFinishing(bool) {
  if (CCICheckingModule* panel = Panel()) {
    const bool analysis = m_scanType == 2;
    panel->ShowTitle(analysis ? "Analysis of the system stops..." : "Scan stops...");
    panel->SetVisualizationFlags(analysis ? kFlagsAnalysisStopping : kFlagsScanStopping);
  }
  if (m_manager != nullptr) m_manager->GetMainDlgManager().SetActionButtonState(2);
  return rc::kOk;
}

// Ends the panel's refresh, shows the final title and then decides about the offers. They are
// considered when adPass is false, nothing was found and the network was not given up; otherwise
// the reason for skipping is logged.
oqa::result_t BusinessLogicGuiOqa::OnScanFinished(bool adPass) {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "OnScanFinished (" << (adPass ? "true" : "false") << ")";
  if (CCICheckingModule* panel = Panel()) {
    panel->StopRefresh();
    const bool analysis = m_scanType == 2;
    panel->ShowTitle(analysis ? "Analysis of the system completed" : "Scan completed");
    panel->SetVisualizationFlags(analysis ? kFlagsAnalysisFinished : kFlagsFinished);
  }
  if (m_manager != nullptr) m_manager->GetMainDlgManager().SetCheckingParamsButtonVisible(true);
  // The order of the tests picks the reason that is logged, not the outcome: with adPass true and
  // three threats found, the log says "AD enabled. skip ads" and does not mention the threats.
  const char* skip = nullptr;
  if (adPass) {
    skip = "AD enabled. skip ads";
  } else if (m_foundObjects.load() != 0) {
    skip = "Threats found. skip ads";
  } else if (m_networkUnavailable) {
    // The flag is set in NotifyNetworkUnavailable when the user does not choose to try again.
    skip = "NetworkIsUnavailable. skip ads";
  }
  if (skip != nullptr) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << skip;
  } else {
    MaybeScheduleOffers();
  }
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnProgress(std::uint32_t percent) {
  if (CCICheckingModule* panel = Panel()) {
    // The count comes from the counter kept by OnObjectScanStarted, not from the notification,
    // which carries a percentage alone.
    panel->SetExploredCount(m_exploredObjects.load(), false);
    panel->SetProgress(static_cast<float>(percent), false);
  }
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnObjectScanStarted(const malware_scan::ObjectInfo& object) {
  // The increment returns the new value in the same atomic step, so the number shown is the one
  // this object received; a separate load afterwards could already include another object.
  const std::uint32_t explored = ++m_exploredObjects;
  if (CCICheckingModule* panel = Panel()) {
    panel->SetCheckingObject(ScanObjectPath(object), false);
    panel->SetExploredCount(explored, false);
  }
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnObjectScanFinished(
    const malware_scan::ObjectInfo& object, const malware_scan::ObjectScanResult& result) {
  // Results without a line, such as those outside the cases of ScanResultRow, end here with no
  // trace in the list. Threats get their "Detect" line from OnThreatDetected.
  const ScanDetailsRow row = ScanResultRow(result.result);
  if (row.text != nullptr)
    AddDetailsLine(row.icon, row.important, row.text, ScanObjectPath(object));
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnThreatDetected(const malware_scan::ThreatInfo& threat) {
  // Counted before the panel is looked up, because the number matters without a window too:
  // OnScanFinished uses it to decide about the offers, and OnDisinfectionFinished publishes it
  // again.
  const std::uint32_t found = ++m_foundObjects;
  if (CCICheckingModule* panel = Panel()) panel->SetFoundCount(found, false);
  AddDetailsLine(kIconDetect, true, "Detect", ScanObjectPath(threat.object));
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnActionSelected(const malware_scan::ThreatInfo&,
                                                    const std::uint8_t*) {
  return rc::kOk;
}

// Clears the three outcome counters so that an earlier disinfection cannot influence the decision
// in OnDisinfectionFinished. The explored and found counts are kept from the scan, since both are
// still published during or after the disinfection.
oqa::result_t BusinessLogicGuiOqa::OnDisinfectionStarted(bool) {
  m_neutralizedObjects.store(0);
  m_quarantinedObjects.store(0);
  m_failedObjects.store(0);
  if (m_manager != nullptr) m_manager->GetMainDlgManager().SetCheckingParamsButtonVisible(false);
  if (CCICheckingModule* panel = Panel()) {
    panel->Reset(true);
    panel->ShowTitle("Disinfection in progress...");
    panel->SetVisualizationFlags(kFlagsDisinfecting);
    panel->StartRefresh();
  }
  return rc::kOk;
}

// Shows the final state, then asks for offers on a full success: adPass false, no failed object
// and at least one neutralized. With 3 cured and 1 failed they are skipped; with 2 quarantined and
// none cured they are skipped as well, since quarantining is counted separately.
oqa::result_t BusinessLogicGuiOqa::OnDisinfectionFinished(bool adPass) {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "OnDisinfectionFinished (" << (adPass ? "true" : "false") << ")";
  if (CCICheckingModule* panel = Panel()) {
    panel->ShowTitle("Disinfection completed");
    panel->SetFoundCount(m_foundObjects.load(), false);
    panel->SetVisualizationFlags(kFlagsFinished);
    panel->StopRefresh();
  }
  if (m_manager != nullptr) m_manager->GetMainDlgManager().SetCheckingParamsButtonVisible(true);
  if (adPass) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "AD enabled. skip ads";
    return rc::kOk;
  }
  if (const std::uint32_t failed = m_failedObjects.load(); failed != 0) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << kGuiClientTag << "CureFailed objects is " << failed << ". "
        << "skip ads";
    return rc::kOk;
  }
  if (m_neutralizedObjects.load() == 0) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Cured objects is 0. skip ads";
    return rc::kOk;
  }
  CheckOffersAgainstSettings();
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnObjectDisinfectionStarted(
    const malware_scan::ObjectInfo& object, const std::uint8_t*) {
  if (CCICheckingModule* panel = Panel()) panel->SetCheckingObject(ScanObjectPath(object), false);
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnObjectDisinfectionFinished(
    const malware_scan::ThreatInfo& threat, const malware_scan::ObjectDisinfectionResult& result) {
  // Without a details list the result is neither listed nor counted, so the counters
  // OnDisinfectionFinished relies on stay as they were.
  if (m_manager == nullptr || m_manager->GetDetailsManager() == nullptr) return rc::kOk;
  const std::wstring path = ScanObjectPath(threat.object);
  // Ties a result to the counter it raises and the line it adds. Either pointer may be null,
  // independently of the other, and both are checked before use.
  struct Row {
    std::atomic<std::uint32_t>* counter;
    const char* text;
    int icon;
  };
  Row row{nullptr, nullptr, 0};
  switch (result.result) {
    case malware_scan::kDisinfectProcessingError:
    case malware_scan::kDisinfectCureFailed:
      row = {&m_failedObjects, "Disinfection error", kIconError};
      break;
    case malware_scan::kDisinfectQuarantined:
      row = {&m_quarantinedObjects, "Copied to quarantine", kIconQuarantined};
      break;
    case malware_scan::kDisinfectQuarantineFailed:
      // Listed as an error but deliberately without a counter: a failed quarantine copy does not
      // raise the failed count, so it does not stop the offers by itself.
      row = {nullptr, "Quarantine error", kIconError};
      break;
    case malware_scan::kDisinfectCured:
      row = {&m_neutralizedObjects, "Disinfected", kIconNeutralized};
      break;
    case malware_scan::kDisinfectDeleted:
      row = {&m_neutralizedObjects, "Deleted", kIconNeutralized};
      break;
    case malware_scan::kDisinfectRestored:
      row = {&m_neutralizedObjects, "Restored", kIconNeutralized};
      break;
    case malware_scan::kDisinfectRestoreFailed:
      row = {&m_failedObjects, "Restore error", kIconError};
      break;
    // An unknown result keeps the empty row: nothing is counted and no line is added, but the
    // panel's numbers are still republished below.
    default:
      break;
  }
  if (row.counter != nullptr) ++*row.counter;
  if (row.text != nullptr) AddDetailsLine(row.icon, true, row.text, path);
  // Published after the increment, so the panel receives numbers that include this object. The
  // failed count is not sent to the panel; OnDisinfectionFinished reads it for its decision.
  if (CCICheckingModule* panel = Panel()) {
    panel->SetNeutralizedCount(m_neutralizedObjects.load(), false);
    panel->SetQuarantinedCount(m_quarantinedObjects.load(), false);
    panel->SetExploredCount(m_exploredObjects.load(), false);
  }
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::OnActiveDisinfectionStarted() { return rc::kOk; }

// Asks about the reboot with a countdown. Neither missing piece is an error for the caller:
// without settings the countdown uses 15 seconds, without a message box the problem is logged, and
// the answer is kOk in both cases.
oqa::result_t BusinessLogicGuiOqa::OnPrepareToOsReboot() {
  oqa::result_t result = rc::kOk;
  std::uint32_t seconds = 15;
  ISettingsManager* const settings =
      QueryClientService<ISettingsManager>(GetServiceLocator(), &result);
  if (settings == nullptr) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Can't query settings manager with error 0x" << std::hex << result;
  } else {
    seconds = settings->GetWaitBeforeReboot();
  }
  MessageBoxManager* box =
      m_manager != nullptr ? m_manager->createMessageBox("Advanced Disinfection", "Warning",
                                                         "System reboot is required.\n\nPerform "
                                                         "reboot now?")
                           : nullptr;
  if (box == nullptr) {
    OQA_TRACE(GetTracer(), kTraceError) << kGuiClientTag << "Can't create message box";
  } else {
    box->addButton(6, 3);
    box->exec(seconds, "The system will be rebooted after %1 seconds");
  }
  // The reference obtained by the query is given back on the single way out, so an early return
  // added above would have to release it too.
  if (settings != nullptr) settings->Release();
  return rc::kOk;
}

}  // namespace zeph::bl
