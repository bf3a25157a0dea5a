// The console client's main loop, the scan notifications with their counters and summaries, and
// the post-AD scan of the product's client.
#include <chrono>
#include <ios>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/brief_lock.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/text/escape.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/clients/console/automode_client.h"
#include "source/clients/console/console_output.h"
#include "source/clients/console/stop_signals.h"
#include "source/stores/settings_manager.h"
#include "source/tasks/scan_records.h"
#include "source/tasks/task_malware_observer.h"

namespace zeph::client {

using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
namespace rc = oqa::rc;
namespace ms = malware_scan;

namespace {

// A macro rather than a constant, so that the compiler can join it with AUTOMODE_TAG and the
// neighbouring literals into a single string.
#define SCAN_NOTIFY "scan notify: "

constexpr char kAutomodeBanner[] = "=================================";

// A notification ends here: the exception is logged and the task gets 0, as from every observer.
#define AUTOMODE_NOTIFY_CATCH_ALL()                                                      \
  catch (...) {                                                                          \
    (void)::oqa::HandleException(                                                        \
        GetTracer(),                                                                     \
        AUTOMODE_TAG "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => "); \
    return ::oqa::rc::kOk;                                                               \
  }

using Escaped = oqa::text::EscapedName;

const char* AutomodeScanWord(bool ad_pass) noexcept { return ad_pass ? "AD scan" : "Scan"; }

// One summary row: the label and where its counter lies.
template <class Counters>
struct AutomodeSummaryRow {
  const char* label;
  // A pointer to member names the field without tying it to an object, so the constant tables
  // below can be applied to whichever snapshot of the counters is being printed.
  std::uint64_t Counters::*counter;
};

// The order of the rows is the order of the lines in the summary. The processed field is filled in
// by ScanCounters, as the running count is kept outside the structure.
constexpr AutomodeSummaryRow<AutomodeScanCounters> kScanSummaryRows[] = {
    {"Processed", &AutomodeScanCounters::processed},
    {"Processing errors", &AutomodeScanCounters::processingErrors},
    {"Detected", &AutomodeScanCounters::detected},
    {"Password protected", &AutomodeScanCounters::passwordProtected},
    {"Corrupted", &AutomodeScanCounters::corrupted},
};

// A failed restore has no row here; OnObjectDisinfectionFinished adds it to leftInPlace_ instead,
// and ReportLeftInPlace tells it at the end of the run.
constexpr AutomodeSummaryRow<AutomodeDisinfectionCounters> kDisinfectionSummaryRows[] = {
    {"Processed", &AutomodeDisinfectionCounters::processed},
    {"Processing errors", &AutomodeDisinfectionCounters::processingErrors},
    {"Skipped", &AutomodeDisinfectionCounters::skipped},
    {"Quarantined", &AutomodeDisinfectionCounters::quarantined},
    {"Quarantine failed", &AutomodeDisinfectionCounters::quarantineFailed},
    {"Cured", &AutomodeDisinfectionCounters::cured},
    {"Cure failed", &AutomodeDisinfectionCounters::cureFailed},
    {"Cure on reboot", &AutomodeDisinfectionCounters::cureOnReboot},
    {"Deleted", &AutomodeDisinfectionCounters::deleted},
    {"Delete on reboot", &AutomodeDisinfectionCounters::deleteOnReboot},
    {"Restored", &AutomodeDisinfectionCounters::restored},
    {"Restore on reboot", &AutomodeDisinfectionCounters::restoreOnReboot},
};

// The counter each disinfection result adds to, by DisinfectResult; RestoreFailed adds to none.
constexpr std::uint64_t AutomodeDisinfectionCounters::*kDisinfectResultCounters[] = {
    &AutomodeDisinfectionCounters::skipped,           // Skipped
    &AutomodeDisinfectionCounters::processingErrors,  // ProcessingError
    &AutomodeDisinfectionCounters::quarantined,       // Quarantined
    &AutomodeDisinfectionCounters::quarantineFailed,  // QuarantineFailed
    &AutomodeDisinfectionCounters::cured,             // Cured
    &AutomodeDisinfectionCounters::cureFailed,        // CureFailed
    &AutomodeDisinfectionCounters::deleted,           // Deleted
    &AutomodeDisinfectionCounters::restored,          // Restored
    nullptr,                                          // RestoreFailed
    &AutomodeDisinfectionCounters::cureOnReboot,      // CureOnReboot
    &AutomodeDisinfectionCounters::deleteOnReboot,    // DeleteOnReboot
    &AutomodeDisinfectionCounters::restoreOnReboot,   // RestoreOnReboot
};
// The table is indexed by the result value, so its 12 entries fix kDisinfectRestoreOnReboot at 11.
// The check covers the length alone: entries in the wrong order would compile and count under the
// wrong label.
static_assert(sizeof(kDisinfectResultCounters) / sizeof(kDisinfectResultCounters[0]) ==
              ms::kDisinfectRestoreOnReboot + 1);

// The summary block: banner, title, one row per counter, banner.
template <class Counters, std::size_t N>
std::string FormatAutomodeSummary(const std::string& title, const Counters& counters,
                                  const AutomodeSummaryRow<Counters> (&rows)[N]) {
  // The block is returned as one string, so the caller can write it with a single call and other
  // output does not come from here between its lines.
  std::ostringstream block;
  block << kAutomodeBanner << '\n' << title << '\n';
  for (const AutomodeSummaryRow<Counters>& row : rows) {
    // With 5 processed objects the first row reads "Processed: 5", indented by a tab.
    block << '\t' << row.label << ": " << counters.*row.counter << '\n';
  }
  block << kAutomodeBanner << '\n';
  return block.str();
}

// The banner block around one line.
std::string FormatAutomodeBanner(const std::string& text) {
  return std::string(kAutomodeBanner) + "\n" + text + "\n" + kAutomodeBanner + "\n";
}

// What the console and the log say of a threat: "Threat <N> is detected on object <P>".
std::string FormatThreatDetected(const ms::ThreatInfo& threat) {
  std::ostringstream line;
  // The threat's name and the object's path go through Escaped, so unusual characters in a file
  // name reach the line in printable form. The line has no line break; ShowAutomodeNotify adds it
  // for the console.
  line << "Threat <" << Escaped(threat.detectName) << "> is detected on object <"
       << Escaped(threat.object.path.path) << ">";
  return line.str();
}

// The line names the action passed in by the notification, not the one stored in the threat's
// selectedAction.
std::string FormatActionSelected(const ms::ThreatInfo& threat, std::uint8_t action) {
  std::ostringstream line;
  line << "Action <" << ms::GetThreatActionName(action) << "> is selected for threat <"
       << Escaped(threat.detectName) << "> on object <" << Escaped(threat.object.path.path) << ">";
  return line.str();
}

std::string FormatDisinfectionFinished(const ms::ThreatInfo& threat,
                                       const ms::ObjectDisinfectionResult& result) {
  std::ostringstream line;
  line << "Disinfection action <" << ms::GetThreatActionName(result.action) << "> for threat <"
       << Escaped(threat.detectName) << "> on object <" << Escaped(threat.object.path.path)
       << "> is finished with status <" << ms::GetDisinfectResultName(result.result) << ">";
  // An action that refused the object because it changed since the scan says why.
  if (result.refusal != 0) {
    line << ": the object changed since the scan ("
         << oqa::filesystem::DescribeObjectChange(
                static_cast<oqa::filesystem::ObjectChange>(result.refusal))
         << "), nothing was done";
  }
  return line.str();
}

// An object's name in a console line, in the printable form of names.
std::ostream& AutomodeObjectName(std::ostream& line, const oqa::types::u16string_t& path) {
  // The stream is returned so that callers can continue the line after the name.
  return line << Escaped(path.view());
}

// The line of an object that was left out, or partly: "Object <P> is not fully scanned: <why>",
// "Path <P> is not scanned: <why>" for a folder to scan that was dropped; a limit that names
// another object than this one adds " (<that object>)".
std::string FormatNotScanned(const ms::ObjectInfo& object, const ms::ObjectScanResult& result) {
  std::ostringstream line;
  // These two causes concern a path that was given for scanning and dropped as a whole; the
  // remaining causes concern a single object. The flag chooses both the first word and the verb of
  // the line.
  const bool target =
      result.cause == ms::kScanCauseTarget || result.cause == ms::kScanCauseTargetLink;
  line << (target ? "Path <" : "Object <");
  AutomodeObjectName(line, object.path.path)
      << (target ? "> is not scanned: " : "> is not fully scanned: ");
  const std::string why = ms::DescribeScanCause(result);
  // When the result carries no describable cause, the name of the scan result stands in, so the
  // line does not end after the colon.
  line << (why.empty() ? std::string(ms::GetScanResultName(result.result)) : why);
  // The other object is added just when it differs: a limit that names the object itself would
  // otherwise print the same path twice.
  if (!result.causeObject.empty() && result.causeObject.view() != object.path.path.view()) {
    line << " (";
    AutomodeObjectName(line, result.causeObject) << ")";
  }
  return line.str();
}

// The line of an object whose quarantine copy failed: for its size, with the limit and the
// setting, or with the error; "" when the result tells no cause.
std::string FormatQuarantineFailure(const ms::ThreatInfo& threat,
                                    const ms::ObjectDisinfectionResult& result) {
  // An empty string is the sign for the caller to print nothing. It is returned both for other
  // results and for a failed copy whose error code is a success, as there is no reason to give
  // then.
  if (result.result != ms::kDisinfectQuarantineFailed || oqa::Succeeded(result.error)) return {};
  std::ostringstream line;
  line << "Object <";
  AutomodeObjectName(line, threat.object.path.path) << "> is not quarantined: ";
  // The size limit is looked at before the error code, so an object that is too large is explained
  // by its numbers. With size 300 and limit 200 the line says that its size 300 bytes is above the
  // quarantine limit 200 bytes.
  if (result.sizeLimit != 0) {
    line << "its size " << result.size << " bytes is above the quarantine limit "
         << result.sizeLimit << " bytes (QuarantineSettings maxFileSize)";
  } else if (result.error == rc::kOutOfSpace) {
    line << "no space left in the data folder";
  } else {
    line << ms::DescribeErrorCode(result.error);
  }
  return line.str();
}

// Whether a disinfection result leaves the threat where it was although an action was chosen;
// a failed quarantine copy counts only when the quarantine itself was the choice (otherwise the
// chosen action's own result follows).
bool LeavesThreatInPlace(const ms::ThreatInfo& threat, const ms::ObjectDisinfectionResult& result) {
  // The answer feeds leftInPlace_, which decides whether the whole run ends with an error, so a
  // result added to this list changes the exit result and not just a message.
  switch (result.result) {
    case ms::kDisinfectProcessingError:
    case ms::kDisinfectCureFailed:
    case ms::kDisinfectRestoreFailed:
      return true;
    case ms::kDisinfectQuarantineFailed:
      // If another action was chosen and its quarantine copy fails, this gives false, and that
      // action's own result is judged when it arrives. Otherwise one threat could be counted
      // twice.
      return threat.selectedAction == ms::kThreatActionQuarantine;
    default:
      return false;
  }
}

bool IsAutomodeSystemScanner(const ms::ScannerInfo& scanner) noexcept {
  return scanner.scannerType == ms::kScannerTypeMemory ||
         scanner.scannerType == ms::kScannerTypeStartup;
}

// A planned scanner's line after "scan notify: ".
std::string FormatPlannedScanner(const ms::ScannerInfo& scanner) {
  std::ostringstream line;
  line << ms::GetScannerTypeName(scanner.scannerType);
  // Memory and start-up scanners belong to an operating system and carry its id, each in its own
  // accessor, so the type has to be tested again to choose the right one.
  if (IsAutomodeSystemScanner(scanner)) {
    line << " will be executed for OS <"
         << GuidToString(scanner.scannerType == ms::kScannerTypeMemory ? scanner.MemoryOsId()
                                                                       : scanner.StartupOsId())
         << ">";
  } else if (scanner.scannerType == ms::kScannerTypeCustom) {
    line << " will be executed for path <" << Escaped(scanner.target.path) << ">";
  } else {
    line << " will be executed";
  }
  return line.str();
}

oqa::types::u16string_t CopyAutomodeText(const oqa::types::u16string_t& text,
                                         oqa::IAllocator* allocator) {
  // The text is built anew from data and size with the allocator named explicitly, so the copy
  // does not depend on the allocator of its source.
  return oqa::types::u16string_t(text.data(), text.size(), allocator);
}

// A copy of the list whose entries and texts live in the allocator.
ms::ScannerList CopyAutomodeScanners(const ms::ScannerList& scanners, oqa::IAllocator* allocator) {
  ms::ScannerList copy(allocator);
  for (const ms::ScannerInfo& scanner : scanners) {
    // CopyScannerShape provides the entry, and the target's texts, resume data and folder list are
    // then set one by one. A field added to the target has to be considered here, or a resumed or
    // listed scan may lose it on the way to the task.
    ms::ScannerInfo entry = ms::CopyScannerShape(scanner, allocator);
    entry.target.path = CopyAutomodeText(scanner.target.path, allocator);
    entry.target.resumeState = scanner.target.resumeState;
    entry.target.resumeClass = scanner.target.resumeClass;
    entry.target.lastCheckedPath = CopyAutomodeText(scanner.target.lastCheckedPath, allocator);
    // A list of many folders is shared as it is, never changed.
    entry.target.folders = scanner.target.folders;
    entry.target.folderResume = scanner.target.folderResume;
    copy.push_back(std::move(entry));
  }
  return copy;
}

// The log line "zph: automode: scan notify: " and text.
void TraceAutomodeNotify(oqa::ITracer* tracer, const std::string& text) {
  OQA_TRACE(tracer, kTraceInfo) << AUTOMODE_TAG SCAN_NOTIFY << text.c_str();
}

// The same text on the console, as a line, and in the log.
void ShowAutomodeNotify(oqa::ITracer* tracer, const std::string& text) {
  // The line break is for the console; the log gets the text as it is.
  WriteConsoleText(text + "\n");
  TraceAutomodeNotify(tracer, text);
}

}  // namespace

// ---- the main loop -------------------------------------------------------------------------

result_t BaseAutomodeClient::DoMainLoop(IProgramController* controller,
                                        const ms::ScannerList& default_scanners,
                                        const ms::ScannerList&) {
  try {
    if (!clientEnabled_) return rc::kNotInitialized;
    // The result is kept while Deinit destroys the end event, after a successful run and a failed
    // one alike. If RunMainLoop throws, Deinit is skipped, endEventLive_ stays set and the
    // destructor destroys the condition.
    const result_t r = RunMainLoop(controller, default_scanners);
    (void)Deinit();
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// Starts the scan task with this client as its observer, sleeps until OnTaskFinish sets the end
// flag, and then turns the stored states into one result. The scan itself reports through the
// notification methods further down, which the task calls in the meantime.
result_t BaseAutomodeClient::RunMainLoop(IProgramController* controller,
                                         const ms::ScannerList& scanners) {
  if (controller == nullptr) return rc::kInvalidArgument;
  // The end event serves one main loop: a second one finds it gone.
  if (!clientEnabled_ || !endEventLive_) return rc::kNotInitialized;
  OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Start main loop";
  // OnStopSignal uses controller_ from the watcher, so it is set before the watcher exists and
  // cleared after the watcher has been ended.
  controller_.copy_from(controller);

  ms::_TaskParameters parameters(GetAllocator());
  // The task parameters get their own copy of the list, made with this object's allocator, so the
  // caller's list is not touched.
  parameters.scanners = CopyAutomodeScanners(scanners, GetAllocator());
  // Threats of low danger are skipped at every process level except kProcessLevelDisinfectAll.
  parameters.skipLowDanger = info_.processLevel != kProcessLevelDisinfectAll;
  // The client serves as both observer and disinfector. The casts pick the interface explicitly,
  // as the class implements several.
  parameters.observer = static_cast<ms::IScanEventObserver*>(this);
  parameters.disinfector = static_cast<ms::IThreatDisinfector*>(this);

  // Without root some objects cannot be read or acted on: the run says so before it starts.
  oqa::objptr_t<ISettingsManager> settings;
  // The warning needs a settings manager that was found and that reports a user other than root.
  // If the service is not there, the scan starts without the warning.
  if (oqa::Succeeded(oqa::GetServiceAs(GetServiceLocator(), kSettingsManagerClassId, settings)) &&
      settings && !settings->IsRunningUnderRoot()) {
    PrintWarning(
        "Running without root: limited mode, objects this user cannot read or change are left "
        "out");
  }

  // 0xFFFFFFFF stands for "no task" throughout this class: OnTaskFinish stores it and OnStopSignal
  // tests for it.
  std::uint32_t task_id = 0xFFFFFFFF;
  // Notifications can arrive before this call returns, since a short task may be finished by then.
  // Everything they use, such as the end event and the enabled flag, must therefore be ready at
  // this point.
  const result_t started = controller_->StartMalwareScanTask(parameters, 0, &task_id);
  // The task has its own copy of the list: this one goes now, not at the end of the scan (a list
  // file's can be large).
  parameters.scanners = ms::ScannerList(GetAllocator());
  // A failed start must return here: without a task there is no OnTaskFinish to set the flag, and
  // the wait below would not end.
  if (oqa::Failed(started)) {
    controller_ = nullptr;
    OQA_TRACE(GetTracer(), kTraceError)
        << AUTOMODE_TAG "Can't start malware scan task with error 0x" << std::hex << started;
    // A scan that did not run is no quiet success: the console says so too.
    std::ostringstream text;
    // The code is built into a stream of its own because PrintError takes a finished text; with
    // hex set, a code of 255 would show as 0xff.
    text << "Can't start malware scan task with error 0x" << std::hex << started;
    PrintError(text.str().c_str());
    return started;
  }
  // A task that finished already has put its id back to none; its signal waits in the flag.
  std::uint32_t none = 0xFFFFFFFF;
  (void)taskId_.compare_exchange_strong(none, task_id);
  OQA_TRACE(GetTracer(), kTraceInfo)
      << AUTOMODE_TAG "Wait for malware scan task 0x" << std::hex << task_id;

  // Ctrl-C and SIGTERM stop the scan from here on; the watcher ends before the controller goes.
  const int stop_fd = stopSignalFd_ == kStopSignalsOfProcess ? InstallStopSignals() : stopSignalFd_;
  // The watcher sits in an optional so that it can be ended at a chosen point instead of at the
  // end of the method. A negative descriptor means that there is nothing to watch, and the scan
  // then runs without one. The descriptor comes from the process's stop signals or, if another
  // value was set, from stopSignalFd_ itself.
  std::optional<StopSignalWatcher> stop_watcher;
  if (stop_fd >= 0) stop_watcher.emplace(stop_fd, [this] { OnStopSignal(); });

  result_t r = rc::kOk;
  int error = ::pthread_mutex_lock(&endEventMutex_);
  if (error == 0) {
    // The flag and not the wake-up decides. A condition may wake without a signal, and the task
    // may have finished before this thread got here, in which case the flag is already set and the
    // wait is skipped. Both sides touch the flag under the mutex, so a signal cannot slip in
    // between the test and the wait.
    while (!endEventSignalled_) {
      error = ::pthread_cond_wait(&endEventCondition_, &endEventMutex_);
      // A failed wait leaves the loop with the mutex still held; the unlock below covers this path
      // as well.
      if (error != 0) break;
    }
    // The flag is consumed after a successful wait, which makes the event behave as auto reset.
    if (error == 0 && endEventAutoReset_) endEventSignalled_ = false;
    (void)::pthread_mutex_unlock(&endEventMutex_);
  }
  // An error from the lock or from the wait replaces the result, and the reports on the scan's
  // outcome are then skipped.
  if (error != 0) r = oqa::ResultFromErrno(error);
  // The watcher is ended before stopAsked_ is read and controller_ is cleared, the two members its
  // callback touches.
  stop_watcher.reset();
  // A scan stopped by a signal did not do what it was asked.
  const bool stopped = oqa::Succeeded(r) && stopAsked_.load();
  if (stopped) r = rc::kCancelled;
  OQA_TRACE(GetTracer(), kTraceInfo)
      << AUTOMODE_TAG "Wait on end event has been ended with result 0x" << std::hex << r;
  // The three ways out differ. A finished scan gets its result from ReportRunOutcome. A stopped
  // one keeps kCancelled, whatever ReportLeftInPlace returns. A failed wait prints nothing here
  // and returns its own error.
  if (oqa::Succeeded(r)) {
    r = ReportRunOutcome();
  } else if (stopped) {
    // The threats a stopped disinfection did not reach are told as left in place all the same.
    ClearConsoleProgress();
    (void)ReportLeftInPlace();
  }
  OQA_TRACE(GetTracer(), kTraceInfo)
      << AUTOMODE_TAG "Exit from main loop with code 0x" << std::hex << r;
  taskId_ = 0xFFFFFFFF;
  controller_ = nullptr;
  return r;
}

void BaseAutomodeClient::OnStopSignal() {
  OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Stop of the scan is asked by a signal";
  // A task that has finished leaves nothing to stop: the run ends as it would have.
  const std::uint32_t task_id = taskId_.load();
  // Returning before stopAsked_ is set is deliberate: a signal that finds no task leaves the
  // result of the run as it is, while one that finds a task turns it into kCancelled.
  if (task_id == 0xFFFFFFFF || !controller_) return;
  // The flag is set before StopTask, because stopping leads to OnTaskFinish and wakes the main
  // loop, which then reads it. Set afterwards, it could come too late.
  stopAsked_ = true;
  WriteConsoleText("Stopping\u2026\n");
  // The main loop is not woken from here; it goes on waiting until the task reports its end.
  const result_t r = controller_->StopTask(task_id);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << AUTOMODE_TAG "Can't stop malware scan task with error 0x" << std::hex << r;
  }
}

// Prints a line for each failure it finds but returns just one result, the first in this order:
// the task's status, the scan report, the detailed report, threats left in place. If the task
// ended with kPathNotFound and the scan report failed too, both lines appear and kPathNotFound is
// returned.
result_t BaseAutomodeClient::ReportRunOutcome() {
  ClearConsoleProgress();
  result_t outcome = rc::kOk;
  const result_t status = taskStatus_.load();
  if (oqa::Failed(status)) {
    std::ostringstream text;
    // This status gets a sentence of its own, as it speaks of the paths the user gave; the others
    // are described by their code.
    if (status == rc::kPathNotFound) {
      text << "Not one of the paths to scan could be scanned";
    } else {
      text << "Scan was ended with " << ms::DescribeErrorCode(status);
    }
    PrintError(text.str().c_str());
    outcome = status;
  }
  // The two records differ in the member that holds their status and in their name, so a table of
  // pointers to members lets one loop handle both.
  static constexpr struct {
    std::atomic<result_t> BaseAutomodeClient::*status;
    const char* name;
  } kRecords[] = {
      {&BaseAutomodeClient::recordStatus_, "scan report"},
      {&BaseAutomodeClient::detailsStatus_, "detailed report"},
  };
  for (const auto& row : kRecords) {
    const result_t record = (this->*row.status).load();
    if (oqa::Succeeded(record)) continue;
    std::ostringstream text;
    text << "The " << row.name << " could not be written to the data folder: ";
    if (record == rc::kOutOfSpace) {
      text << "no space left";
    } else {
      text << ms::DescribeErrorCode(record);
    }
    PrintError(text.str().c_str());
    // An earlier failure is kept, so a report that could not be written does not hide why the scan
    // itself failed.
    if (oqa::Succeeded(outcome)) outcome = record;
  }
  // Called even if a failure has been found already, because the call also prints its message.
  const result_t left = ReportLeftInPlace();
  if (oqa::Succeeded(outcome)) outcome = left;
  return outcome;
}

result_t BaseAutomodeClient::ReportLeftInPlace() {
  std::uint64_t left = 0;
  {
    // The number is copied under the lock and the text is made and printed outside it, so
    // notification threads do not wait for the console.
    const oqa::sync::BriefLock lock(countersLock_);
    left = leftInPlace_;
  }
  if (left == 0) return rc::kOk;
  std::ostringstream text;
  // One failure reads "1 threat", three read "3 threats".
  text << "The chosen action failed for " << left << (left == 1 ? " threat" : " threats")
       << ", left in place";
  PrintError(text.str().c_str());
  // A positive count is an error of the run even when the scan itself went well, so that the
  // caller does not take it for a full success.
  return rc::kUnspecifiedError;
}

result_t BaseAutomodeClient::Deinit() {
  OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Begin deinitialization";
  // clientEnabled_ stays set, so a late notification is still handled. The cleared endEventLive_
  // is what keeps the condition from being destroyed twice, keeps OnTaskFinish from signalling it,
  // and makes another RunMainLoop return kNotInitialized.
  if (clientEnabled_ && endEventLive_) {
    endEventLive_ = false;
    (void)::pthread_cond_destroy(&endEventCondition_);
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "End deinitialization";
  return rc::kOk;
}

// ---- the counters --------------------------------------------------------------------------

AutomodeScanCounters BaseAutomodeClient::ScanCounters() {
  // The processed count is an atomic outside the structure, so that scan threads can raise it
  // without the lock. It is merged into the copy here, and during a scan it may be a little ahead
  // of the other numbers.
  const oqa::sync::BriefLock lock(countersLock_);
  AutomodeScanCounters counters = scanCounters_;
  counters.processed = scanProcessed_.load();
  return counters;
}

AutomodeDisinfectionCounters BaseAutomodeClient::DisinfectionCounters() {
  // The whole structure is copied under the lock, so the summary shows numbers that belong
  // together.
  const oqa::sync::BriefLock lock(countersLock_);
  return disinfectionCounters_;
}

// ---- the task notifications ----------------------------------------------------------------

result_t BaseAutomodeClient::OnTaskStart(const task::TaskIdentity* task) {
  try {
    // Notifications answer kOk even when the client is disabled, unlike the requests, so the task
    // does not see an observer that fails.
    if (!clientEnabled_) return rc::kOk;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Scan task <" << task->id << "> is started";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnTaskStop(const task::TaskIdentity* task) {
  try {
    if (!clientEnabled_) return rc::kOk;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Scan task <" << task->id << "> is stopping";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnTaskFinish(const task::TaskIdentity* task) {
  try {
    if (!clientEnabled_) return rc::kOk;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Scan task <" << task->id << "> is finished";
    // The three states are stored before the end flag is set, as the main loop reads them as soon
    // as it wakes.
    taskStatus_ = task->status;
    recordStatus_ = task->recordStatus;
    detailsStatus_ = task->detailsStatus;
    // The flag is changed under the mutex that the main loop holds while testing it. That is why a
    // finish that comes before the wait is not lost.
    if (::pthread_mutex_lock(&endEventMutex_) == 0) {
      endEventSignalled_ = true;
      // After Deinit the condition no longer exists; the flag may still be set, but there is
      // nothing to signal.
      if (endEventLive_) {
        (void)(endEventAutoReset_ ? ::pthread_cond_signal(&endEventCondition_)
                                  : ::pthread_cond_broadcast(&endEventCondition_));
      }
      (void)::pthread_mutex_unlock(&endEventMutex_);
    }
    // With the id back at "no task", a stop signal that arrives now finds nothing to stop and does
    // not mark the run as cancelled.
    taskId_ = 0xFFFFFFFF;
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

// ---- the scan pass -------------------------------------------------------------------------

result_t BaseAutomodeClient::OnScanStarted(const ms::ScannerList& scanners, bool ad_pass) {
  try {
    if (!clientEnabled_) return rc::kOk;
    {
      // The counters start anew with each scan pass, so every summary covers its own pass.
      // leftInPlace_ is not reset here, because it is reported for the whole run.
      const oqa::sync::BriefLock lock(countersLock_);
      scanCounters_ = {};
      scanProcessed_ = 0;
    }
    WriteConsoleText(FormatAutomodeBanner(std::string(AutomodeScanWord(ad_pass)) + " is started"));
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG "scan notify:" << AutomodeScanWord(ad_pass) << " is started";
    // Each planned scanner's line is made only when the log keeps it: a list file's folders are
    // many.
    ms::ForEachPlannedScanner(scanners, GetAllocator(), [&](const ms::ScannerInfo& scanner) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AUTOMODE_TAG SCAN_NOTIFY << FormatPlannedScanner(scanner).c_str();
    });
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnScannerCreated(const ms::ScannerInfo& scanner,
                                              std::uint32_t area_flags) {
  try {
    if (!clientEnabled_) return rc::kOk;
    std::ostringstream line;
    line << ms::GetScannerTypeName(scanner.scannerType);
    // The path is printed for custom scanners, whose target names it; the other types are told by
    // their name alone.
    if (scanner.scannerType == ms::kScannerTypeCustom) {
      line << " is created for path <" << Escaped(scanner.target.path) << "> with scan time is ";
    } else {
      line << " is created with scan time is ";
    }
    line << area_flags;
    TraceAutomodeNotify(GetTracer(), line.str());
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnScannerStarted(const ms::ScannerInfo& scanner, std::uint32_t number,
                                              std::uint32_t count) {
  try {
    if (!clientEnabled_) return rc::kOk;
    std::ostringstream line;
    // The second of three scanners gives a line that starts with "2/3) ".
    line << number << "/" << count << ") " << ms::GetScannerTypeName(scanner.scannerType);
    if (scanner.scannerType == ms::kScannerTypeCustom) {
      line << " is started for path <" << Escaped(scanner.target.path) << ">";
    } else {
      line << " is started";
    }
    TraceAutomodeNotify(GetTracer(), line.str());
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnProgressCalculationStarted(const ms::ScannerInfo&) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // The start and the end of the calculation are told to the log alone; the console shows
    // progress through OnObjectScanStarted.
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG SCAN_NOTIFY "Progress calculation is started";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnProgressCalculationFinished(const ms::ScannerInfo&) {
  try {
    if (!clientEnabled_) return rc::kOk;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG SCAN_NOTIFY "Progress calculation is finished";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnScanFinishing(bool active_disinfection_started) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // This comes ahead of OnScanFinished and leaves the counters alone; the summary is printed
    // there.
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG SCAN_NOTIFY << AutomodeScanWord(active_disinfection_started)
        << " is finishing now";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnScanFinished(bool ad_pass) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // The progress line is removed first, so that the summary does not start in the middle of it.
    ClearConsoleProgress();
    WriteConsoleText(FormatAutomodeSummary(
        std::string(AutomodeScanWord(ad_pass)) + " is finished with results:", ScanCounters(),
        kScanSummaryRows));
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG SCAN_NOTIFY << AutomodeScanWord(ad_pass) << " is finished";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

// The percentage is stored and logged but not drawn here; the next progress line drawn by
// OnObjectScanStarted picks it up.
result_t BaseAutomodeClient::OnProgress(std::uint32_t percent) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // Every object reports its percentage from its scan thread: the shared value is written
    // only when it moves.
    if (progressPercent_.load(std::memory_order_relaxed) != percent) progressPercent_ = percent;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG SCAN_NOTIFY "Progress is " << percent << "%";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnObjectScanStarted(const ms::ObjectInfo& object) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // The pool's threads come here for every object: the count and the drawing time are moved
    // without the lock, which only the drawing thread takes, for the detections.
    const std::chrono::steady_clock::rep now =
        std::chrono::steady_clock::now().time_since_epoch().count();
    // The increment returns the new value in one atomic step, so threads that start objects at the
    // same time get different numbers.
    const std::uint64_t processed = ++scanProcessed_;
    // A few times a second is enough for a person to follow.
    constexpr std::chrono::steady_clock::rep kDrawEvery =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(100))
            .count();
    // Relaxed order is enough, as this value just limits how often the line is drawn and no other
    // data is published through it.
    std::chrono::steady_clock::rep drawn = progressDrawn_.load(std::memory_order_relaxed);
    // At least 100 ms must lie between two drawings: after one at 1000 ms, an object at 1099 ms
    // draws nothing and one at 1100 ms may. If several threads pass the time test with the same
    // old value, the exchange succeeds for one of them and the others skip the drawing.
    const bool draw = now - drawn >= kDrawEvery &&
                      progressDrawn_.compare_exchange_strong(drawn, now, std::memory_order_relaxed);
    if (draw) {
      std::uint64_t detected = 0;
      {
        // The lock is held for this one read and released before the name is formatted and the
        // line is drawn.
        const oqa::sync::BriefLock lock(countersLock_);
        detected = scanCounters_.detected;
      }
      std::ostringstream name;
      AutomodeObjectName(name, object.path.path);
      ShowConsoleProgress(progressPercent_.load(), processed, detected, name.str());
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG SCAN_NOTIFY "Start scan of object <"
                                       << oqa::text::EscapeName(object.path.path) << ">";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnObjectScanFinished(const ms::ObjectInfo& object,
                                                  const ms::ObjectScanResult& result) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // The counter stays null for results that have none, a plain finished object among them, and
    // the lock is then not taken.
    std::uint64_t AutomodeScanCounters::*counter = nullptr;
    switch (result.result) {
      case ms::kScanResultProcessingError:
        counter = &AutomodeScanCounters::processingErrors;
        break;
      case ms::kScanResultCorrupted:
        counter = &AutomodeScanCounters::corrupted;
        break;
      case ms::kScanResultPasswordProtected:
        counter = &AutomodeScanCounters::passwordProtected;
        break;
      case ms::kScanResultInfected:
        // Detected counts infected objects. OnThreatDetected prints the threat but adds to no
        // counter, so the summary does not count an object twice.
        counter = &AutomodeScanCounters::detected;
        break;
      default:
        break;
    }
    if (counter != nullptr) {
      const oqa::sync::BriefLock lock(countersLock_);
      ++(scanCounters_.*counter);
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG SCAN_NOTIFY "End scan of object <"
        << oqa::text::EscapeName(object.path.path) << "> with result <"
        << ms::GetScanResultName(result.result) << ">";
    // The end of a scan goes to the log for every object; the console hears just of those that
    // were left out or scanned in part.
    if (ms::IsIncompleteScan(result))
      ShowAutomodeNotify(GetTracer(), FormatNotScanned(object, result));
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnThreatDetected(const ms::ThreatInfo& threat) {
  try {
    if (!clientEnabled_) return rc::kOk;
    ShowAutomodeNotify(GetTracer(), FormatThreatDetected(threat));
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnActionSelected(const ms::ThreatInfo& threat,
                                              const std::uint8_t* action) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // The action arrives as a pointer and is read at once, so the caller has to pass a valid one.
    ShowAutomodeNotify(GetTracer(), FormatActionSelected(threat, *action));
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

// ---- the disinfection pass -----------------------------------------------------------------

result_t BaseAutomodeClient::OnDisinfectionStarted(bool) {
  try {
    if (!clientEnabled_) return rc::kOk;
    {
      // Like the scan counters, these start anew with each disinfection pass, while leftInPlace_
      // goes on counting for the final report.
      const oqa::sync::BriefLock lock(countersLock_);
      disinfectionCounters_ = {};
    }
    WriteConsoleText(FormatAutomodeBanner("Disinfection is started"));
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG SCAN_NOTIFY "Disinfection is started";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnDisinfectionFinished(bool) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // The summary is made from a copy taken under the lock, which is free again before the block
    // is written.
    WriteConsoleText(FormatAutomodeSummary("Disinfection is finished with results:",
                                           DisinfectionCounters(), kDisinfectionSummaryRows));
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG SCAN_NOTIFY "Disinfection is finished";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnObjectDisinfectionStarted(const ms::ObjectInfo& object,
                                                         const std::uint8_t* action) {
  try {
    if (!clientEnabled_) return rc::kOk;
    // An object put into the quarantine is counted by its outcome only.
    if (*action != ms::kThreatActionQuarantine) {
      // Processed is raised at the start and the outcome counters at the end of an object. With
      // quarantine copies left out here, the Quarantined row can be higher than Processed.
      const oqa::sync::BriefLock lock(countersLock_);
      ++disinfectionCounters_.processed;
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG SCAN_NOTIFY "Disinfection of object <"
        << oqa::text::EscapeName(object.path.path) << "> is started with action <"
        << ms::GetThreatActionName(*action) << ">";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnObjectDisinfectionFinished(
    const ms::ThreatInfo& threat, const ms::ObjectDisinfectionResult& result) {
  try {
    if (!clientEnabled_) return rc::kOk;
    constexpr std::size_t kCounted =
        sizeof(kDisinfectResultCounters) / sizeof(kDisinfectResultCounters[0]);
    // The result value is the index, checked against the length of the table first: 11 picks
    // restoreOnReboot, while 12 and above give a null pointer and are not counted.
    std::uint64_t AutomodeDisinfectionCounters::*counter =
        result.result < kCounted ? kDisinfectResultCounters[result.result] : nullptr;
    const bool left = LeavesThreatInPlace(threat, result);
    // Both counts are raised under one lock. A failed cure adds to cureFailed and to leftInPlace_;
    // a failed restore has a null counter and adds to leftInPlace_ alone.
    if (counter != nullptr || left) {
      const oqa::sync::BriefLock lock(countersLock_);
      if (counter != nullptr) ++(disinfectionCounters_.*counter);
      if (left) ++leftInPlace_;
    }
    ShowAutomodeNotify(GetTracer(), FormatDisinfectionFinished(threat, result));
    const std::string failure = FormatQuarantineFailure(threat, result);
    // A failed quarantine copy can give two lines, the status and then the reason; an empty text
    // means that there is no reason to show.
    if (!failure.empty()) ShowAutomodeNotify(GetTracer(), failure);
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnActiveDisinfectionStarted() {
  try {
    if (!clientEnabled_) return rc::kOk;
    ShowAutomodeNotify(GetTracer(), "Active Disinfection is started");
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

result_t BaseAutomodeClient::OnPrepareToOsReboot() {
  try {
    if (!clientEnabled_) return rc::kOk;
    // Logged as a warning, unlike the other notifications, and not shown on the console.
    OQA_TRACE(GetTracer(), kTraceWarning)
        << AUTOMODE_TAG SCAN_NOTIFY "Machine is preparing to go to reboot";
    return rc::kOk;
  }
  AUTOMODE_NOTIFY_CATCH_ALL()
}

// ---- ZephAutomodeClient --------------------------------------------------------------------

result_t ZephAutomodeClient::DoMainLoop(IProgramController* controller,
                                        const ms::ScannerList& default_scanners,
                                        const ms::ScannerList& available_scanners) {
  try {
    if (controller == nullptr) return rc::kInvalidArgument;
    // The arguments are checked before the list is chosen, so a refused call writes no start line
    // to the log.
    if (!clientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_AUTOMODE_TAG "Start main loop";
    // An empty list means that no scan was scheduled, and the caller's default scanners are used.
    // A scheduled list replaces them entirely; the two are not merged.
    if (postAdScanners_.empty()) {
      return BaseAutomodeClient::DoMainLoop(controller, default_scanners, available_scanners);
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_AUTOMODE_TAG "   Scan with AD parameters";
    // The stored list can be passed by reference, as RunMainLoop makes its own copy for the task.
    return BaseAutomodeClient::DoMainLoop(controller, postAdScanners_, available_scanners);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PRODUCT_AUTOMODE_TAG)
}

result_t ZephAutomodeClient::SchedulePostAdScan(const ms::ScannerList& scanners) {
  try {
    // An empty list is refused because DoMainLoop could not tell it from "nothing scheduled" and
    // would run the default scan.
    if (scanners.empty()) return rc::kInvalidArgument;
    // Scheduling has its place between CreateScanTaskEndEvent, which enables the client, and
    // DoMainLoop, which reads the list once when it begins.
    if (!clientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_AUTOMODE_TAG "Scheduling post AD scan...";
    // The copy lives in this object's allocator, so it does not depend on how long the caller
    // keeps its list. A second call replaces the earlier schedule.
    postAdScanners_ = CopyAutomodeScanners(scanners, GetAllocator());
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_AUTOMODE_TAG "Post AD scan has been scheduled";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PRODUCT_AUTOMODE_TAG)
}

}  // namespace zeph::client
