// The graphical client's main loop: the business logic's worker thread waits here for the
// window's commands (first thread), starts the task through the program controller and waits for
// its end (task pool thread). One mutex and one condition variable join the three.
#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>

#include "BusinessLogicGuiOqa.h"
#include "MainDlgManager.h"
#include "ScanSettingsManager.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "guiManager.h"

namespace zeph::bl {
namespace {

namespace rc = oqa::rc;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// These values index the name table in LoopStateName: 2 is "Idle", 3 is "Scan" and 9 is "Exit".
// Changing one without the table makes the log lines name the wrong state.
constexpr std::uint32_t kStateIdle = 2;
constexpr std::uint32_t kStateScan = 3;
constexpr std::uint32_t kStateExit = 9;

const char* LoopStateName(std::uint32_t state) {
  static const char* const kNames[] = {
      "Fail",   "Initialize", "Idle", "Scan", "Cleanup", "AdRequest", "ActionForThreatsSelect",
      "AdScan", "AdCleanup",  "Exit"};
  // The table covers 0 to 9; a value of 10 or more gives an empty text instead of reading past the
  // end.
  return state < std::size(kNames) ? kNames[state] : "";
}

std::string LoopHex(oqa::result_t code) {
  // Room for the eight hex digits of a 32-bit code and the terminator. The callers write the "0x"
  // themselves.
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(code));
  return text;
}

}  // namespace

// An unchanged state returns without a trace line. After a failed start, for example, the loop is
// still idle, so its next SetState(kStateIdle) does nothing.
void BusinessLogicGuiOqa::SetState(std::uint32_t state) {
  if (m_currentState.load() == state) return;
  m_currentState.store(state);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "State was changed to <" << LoopStateName(state) << ">";
}

// m_nextState is not atomic, so the caller must hold m_mutex.
std::string BusinessLogicGuiOqa::StatesText() const {
  return std::string("current state \"") + LoopStateName(m_currentState.load()) + "\" " +
         "next state \"" + LoopStateName(m_nextState) + "\" ";
}

// Type 1 starts the malware scan with the full parameters. Type 2 starts anomaly detection, which
// takes just the observer and ignores the parameters. Other values are logged and refused with
// kUnexpected, which the loop treats like any failed start.
oqa::result_t BusinessLogicGuiOqa::StartTask(std::uint32_t scanType,
                                             malware_scan::_TaskParameters& parameters,
                                             std::uint32_t* taskId) {
  if (scanType == 1) return m_programController->StartMalwareScanTask(parameters, 0, taskId);
  if (scanType == 2) {
    malware_scan::IScanEventObserver* observer = this;
    // Holds a reference across the call, so the observer cannot go while the controller is using
    // it.
    observer->AddRef();
    const oqa::result_t result =
        m_programController->StartAnomalyDetectionTask(observer, 0, taskId);
    if (observer != nullptr) observer->Release();
    return result;
  }
  OQA_TRACE(GetTracer(), kTraceError)
      << kGuiClientTag << "Unsupported type of scan " << scanType << ". "
      << "Status 0x" << LoopHex(rc::kUnexpected);
  return rc::kUnexpected;
}

// Each pass goes idle, waits for a command, starts the task, waits for its end and then returns to
// idle or leaves. The mutex is held only to exchange state and to wait, not while the task is
// started or stopped.
oqa::result_t BusinessLogicGuiOqa::DoMainLoop(client::IProgramController* controller,
                                              const malware_scan::ScannerList& default_scanners,
                                              const malware_scan::ScannerList& available_scanners) {
  if (controller == nullptr) return rc::kInvalidArgument;
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. Start";
    m_programController.copy_from(controller);
    // The results of these preparations are ignored: the loop also runs without scan settings,
    // quarantine or reports.
    CreateScanSettingsManager(default_scanners, available_scanners);
    CreateQuarantineManager();
    PassReportManager();
    ResetCheckingModule();
    // Read once, before the first pass, so SchedulePostAdScan has to be called before the loop
    // starts to have an effect.
    bool postAdPass = !m_postAdScanners.empty();
    for (;;) {
      malware_scan::_TaskParameters parameters(GetAllocator());
      parameters.observer = this;
      parameters.disinfector = this;
      // Must come before the wait, because TaskStart refuses commands unless the state is idle.
      SetState(kStateIdle);
      if (m_manager != nullptr) m_manager->GetMainDlgManager().ScanReady();
      std::uint32_t scanType = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (postAdPass) {
          postAdPass = false;
          parameters.scanners = m_postAdScanners;
          m_scanType = 1;
          m_nextState = kStateScan;
          OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. PostAD start scan";
        } else {
          if (m_nextState == kStateExit) break;
          OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. Wait command";
          // The condition is tested before sleeping, so a TaskStart or Exit that arrived between
          // SetState and this line is not lost, and a spurious wake-up goes back to waiting.
          m_condition.wait(
              lock, [this] { return m_nextState == kStateScan || m_nextState == kStateExit; });
          if (m_nextState == kStateExit) {
            OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. go to exit";
            break;
          }
          OQA_TRACE(GetTracer(), kTraceInfo)
              << kGuiClientTag << "DoMainLoop. next \"" << LoopStateName(m_nextState) << "\" ";
        }
        scanType = m_scanType;
        // From here a task's end counts, even one that comes before the start call returns.
        m_taskStarting = true;
        // Clears the end of the previous task, which would otherwise satisfy the after-scan wait
        // at once.
        m_taskEnded = false;
        m_stopAfterStart = false;
      }
      // The post-ad pass brings its own list and skips this; a commanded scan takes what is chosen
      // in the window's tree.
      if (parameters.scanners.empty() && m_scanSettings != nullptr) {
        parameters.scanners = m_scanSettings->GetScanObjects();
      }
      std::uint32_t taskId = 0;
      // Called without the mutex: OnTaskFinish may arrive before this returns, and it needs the
      // mutex to record the end.
      const oqa::result_t started = StartTask(scanType, parameters, &taskId);
      if (oqa::Failed(started)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << kGuiClientTag << "StartMalwareScan return error 0x" << LoopHex(started);
        std::lock_guard<std::mutex> lock(m_mutex);
        // TaskStart had left m_nextState at 3; setting it to 2 makes the next pass wait for a new
        // command instead of repeating the failed start. Clearing m_taskStarting lets TaskStart
        // accept that command.
        m_taskStarting = false;
        // A close while the start was under way still leaves the loop.
        if (m_nextState != kStateExit) m_nextState = kStateIdle;
        continue;
      }
      bool stopNow = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the state becomes kStateScan, so a TaskStop that sees the scan state also
        // finds the right id.
        m_taskId = taskId;
        // A task that has already ended needs no stop.
        stopNow = m_stopAfterStart && !m_taskEnded;
      }
      SetState(kStateScan);
      if (m_manager != nullptr) m_manager->GetMainDlgManager().ScanStarted();
      if (stopNow) SendStopTask(taskId);
      std::uint32_t next = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        OQA_TRACE(GetTracer(), kTraceInfo)
            << kGuiClientTag << "DoMainLoop. After scan wait command";
        // Waits for m_taskEnded and not for m_nextState, because Exit sets the next state to 9
        // while the task is still running. The loop must not leave before the task's real end.
        m_condition.wait(lock, [this] { return m_taskEnded; });
        m_taskStarting = false;
        next = m_nextState;
      }
      if (m_manager != nullptr) m_manager->GetMainDlgManager().ScanFinished();
      if (next == kStateExit) {
        OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. After scan go to exit";
        break;
      }
      OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. After scan go to idle";
    }
    SetState(kStateExit);
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "DoMainLoop. exiting";
    return rc::kOk;
  } catch (...) {
    // By now unwinding has released any lock on m_mutex, so the handler runs without it.
    return oqa::HandleException(GetTracer(), "zeph: bl gui: Exception caught at line 1332 => ");
  }
}

// Only posts the command; the loop's thread does the starting. A second call is dropped once the
// loop has taken the first, since m_taskStarting is then set even though the state may still be
// idle.
void BusinessLogicGuiOqa::TaskStart(std::uint32_t scanType) {
  std::lock_guard<std::mutex> lock(m_mutex);
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "TaskStart. " << StatesText();
  if (m_currentState.load() != kStateIdle || m_taskStarting) return;
  m_scanType = scanType;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  m_nextState = kStateScan;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  m_condition.notify_one();
}

// Call it without m_mutex. If the controller reported the end from inside StopTask, OnTaskFinish
// would lock that mutex, which is not recursive.
void BusinessLogicGuiOqa::SendStopTask(std::uint32_t taskId) {
  // The controller is set by DoMainLoop, so a stop before that has nobody to go to.
  if (!m_programController) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Error of send controller StopTask(" << taskId << ") "
        << "Empty controller pointer";
    return;
  }
  const oqa::result_t result = m_programController->StopTask(taskId);
  if (oqa::Failed(result)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Error of send controller StopTask(" << taskId << ") "
        << "with status 0x" << LoopHex(result);
  } else {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Sending StopTask(" << taskId << ") ";
  }
}

void BusinessLogicGuiOqa::TaskStop() {
  std::uint32_t taskId = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "TaskStop. " << StatesText();
    if (m_currentState.load() != kStateScan) return;
    // Runs with m_mutex held, so OnScanFinishing must not take that mutex.
    OnScanFinishing(false);
    taskId = m_taskId;
  }
  SendStopTask(taskId);
}

// While no scan is running it sets the next state and wakes the loop. During a scan it asks for
// the task's stop and leaves the exit to OnTaskFinish. Once the loop has reached the exit state it
// does nothing.
void BusinessLogicGuiOqa::Exit() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Exit. " << StatesText()
                                       << "m_isNeedToExit is " << (m_isNeedToExit ? 1 : 0);
    const std::uint32_t current = m_currentState.load();
    if (current == kStateExit) return;
    if (current != kStateScan) {
      m_nextState = kStateExit;
      // The start is under way: the loop stops the task once the start has given its id.
      if (m_taskStarting) {
        m_isNeedToExit = true;
        m_stopAfterStart = true;
      }
      m_condition.notify_one();
      return;
    }
    // Makes OnTaskFinish choose kStateExit instead of kStateIdle when the stopped task ends.
    m_isNeedToExit = true;
    m_nextState = kStateExit;
  }
  // Outside the block above because TaskStop locks the same mutex.
  TaskStop();
}

oqa::result_t BusinessLogicGuiOqa::OnTaskStart(const task::TaskIdentity* task) {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "OnTaskStart (" << (task != nullptr ? task->id : 0) << ") ";
  ResetScanCounters();
  if (m_manager != nullptr) m_manager->GetMainDlgManager().DisableUpdate();
  return rc::kOk;
}

// Leaves m_taskEnded and m_nextState alone: the loop is released by OnTaskFinish, not by this
// notice.
oqa::result_t BusinessLogicGuiOqa::OnTaskStop(const task::TaskIdentity* task) {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "OnTaskStop. (" << (task != nullptr ? task->id : 0) << ") ";
  if (m_manager != nullptr) m_manager->GetMainDlgManager().EnableUpdate();
  return rc::kOk;
}

// Updates the window first, without the mutex, and then records the end and wakes the loop.
oqa::result_t BusinessLogicGuiOqa::OnTaskFinish(const task::TaskIdentity* task) {
  if (m_manager != nullptr) {
    MainDlgManager& mainDlg = m_manager->GetMainDlgManager();
    // Without a registered window only the loop is moved on.
    if (mainDlg.GetActionButton() != nullptr) {
      mainDlg.EnableUpdate();
      mainDlg.SetActionButtonState(CCIActionButton::Start);
      mainDlg.DataBasesStatusChanged();
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "OnTaskFinish. (" << (task != nullptr ? task->id : 0) << ") "
      << StatesText() << "m_isNeedToExit is " << (m_isNeedToExit ? 1 : 0);
  // Ignores an end the loop is not waiting for. m_taskStarting is tested too because a short task
  // can finish before the loop has switched to kStateScan.
  if (!m_taskStarting && m_currentState.load() != kStateScan) return rc::kOk;
  m_taskEnded = true;
  // Without a requested exit the loop returns to idle and waits for the next command.
  m_nextState = m_isNeedToExit ? kStateExit : kStateIdle;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  m_condition.notify_one();
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::SchedulePostAdScan(const malware_scan::ScannerList& scanners) {
  // Just stores the list; the first pass of DoMainLoop scans it.
  m_postAdScanners = scanners;
  return rc::kOk;
}

void BusinessLogicGuiOqa::OsQueryReboot() {
  // Does nothing until DoMainLoop has stored the controller.
  if (m_programController) m_programController->PrepareToOsReboot();
}

}  // namespace zeph::bl
