// The task manager and the proxy that tells it when a task's run has returned.
#include "source/tasks/task_manager.h"

#include <utility>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/rwlock.h"
#include "component/oqa/tracer/trace_stream.h"
#include "task_support.h"

// Admits scan and anomaly detection tasks one at a time, runs them on a thread pool and stops them
// on request. Init must succeed first, since it creates the pool. An Add call then initializes the
// task under the exclusive lock, wraps its runnable in a proxy, submits the proxy and records it
// with its controller under a new id. The proxy raises a flag when the run returns, and the next
// Add call uses that flag to clear the entry. StopAllTasks ends the manager's working life:
// admissions after it are refused.
#define TM_TAG "zph: tm: "
// Two macros are needed because # turns its argument into text unexpanded. Passing through
// TM_HANDLE_EXCEPTION first expands __LINE__ to its number; with one macro the message would read
// "line __LINE__".
#define TM_HANDLE_EXCEPTION_AT(line) \
  ::oqa::HandleException(GetTracer(), TM_TAG "Exception caught at line " #line " => ")
#define TM_HANDLE_EXCEPTION(line) TM_HANDLE_EXCEPTION_AT(line)

namespace zeph::task {

using detail::ExclusiveLockHold;
using detail::SharedLockHold;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

namespace {

// Ids come from one counter for the whole process: every task kind, every manager.
std::atomic<std::uint32_t> g_last_task_id{0};

// Writes "0x" and the code directly after the text, so the text has to end with its own space, as
// in "with error ".
void TraceManagerFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) noexcept {
  OQA_TRACE(tracer, kTraceError) << TM_TAG << text << "0x" << std::hex
                                 << static_cast<unsigned>(code);
}

// The pool of the tasks: one thread, a queue of one.
constexpr oqa::ThreadPoolParameters kTaskPoolParameters{0, 1, 1, 100, true};

}  // namespace

// ---- the proxy --------------------------------------------------------------------------------

TaskManagerProxyTask::TaskManagerProxyTask(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

// A proxy carries one task for its whole life: a second call gets kAlreadyDone and the first task
// stays in place.
oqa::result_t TaskManagerProxyTask::SetTask(oqa::IRunnable* task) {
  if (!task) return oqa::rc::kInvalidArgument;
  if (task_) return oqa::rc::kAlreadyDone;
  task_.copy_from(task);
  return oqa::rc::kOk;
}

oqa::result_t TaskManagerProxyTask::Run() {
  if (!task_) return oqa::rc::kOk;
  const oqa::result_t r = task_->Run();
  // Set only after the task's Run has returned, whatever its result, so a failed run frees the
  // manager for the next task just as a successful one does. The flag is raised on the pool's
  // thread and looked at by the thread that adds a task, hence the atomic store.
  finished_.store(true);
  return r;
}

// ---- the manager ------------------------------------------------------------------------------

TaskManager::TaskManager(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << TM_TAG "TaskManager " << static_cast<const void*>(this) << " was created";
  const oqa::result_t r = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
  // A constructor cannot return the failure, so it is kept as lockCreated_ being false. Init then
  // answers kNotInitialized, and the destructor does not destroy a lock that was never made.
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << TM_TAG "Can't create rwlock for TaskManager " << static_cast<const void*>(this)
        << " with error 0x" << std::hex << static_cast<unsigned>(r);
    return;
  }
  lockCreated_ = true;
}

TaskManager::~TaskManager() {
  if (!lockCreated_) return;
  // Has to come before the members are released and the lock destroyed: it takes that lock and
  // waits for the pool. Its result can be ignored, because a refusal means that the manager was
  // never initialized or that stopping was already requested.
  StopAllTasks();
  if (initialized_) {
    initialized_ = false;
    tasks_.clear();
    pool_ = nullptr;
  }
  pthread_rwlock_destroy(&lock_);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << TM_TAG "TaskManager " << static_cast<const void*>(this) << " was destroyed";
}

// Takes no lock, so it should complete before other threads use the manager. A mode of 0 is
// refused; the accepted one is handed to malware scan tasks and decides whether anomaly detection
// is allowed. After a failure initialized_ is still false and Init may be called again.
oqa::result_t TaskManager::Init(const std::uint32_t& mode) {
  try {
    if (initialized_) return oqa::rc::kAlreadyDone;
    if (!lockCreated_) return oqa::rc::kNotInitialized;
    if (mode == 0) return oqa::rc::kInvalidArgument;
    mode_ = mode;
    oqa::objptr_t<oqa::IThreadPoolFactory> factory;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, factory);
    if (oqa::Failed(r)) {
      TraceManagerFailure(GetTracer(), "Can't get threat pool factory with error ", r);
      return r;
    }
    oqa::objptr_t<oqa::IThreadPool> pool;
    r = factory->CreateThreadPool(&kTaskPoolParameters, nullptr, pool.put());
    if (oqa::Failed(r)) {
      TraceManagerFailure(GetTracer(), "Can't create tasks threat pool with error ", r);
      return r;
    }
    // The pool is built in a local variable and moved in only on success, and initialized_ is set
    // last, so the flag implies a usable pool_.
    pool_ = std::move(pool);
    initialized_ = true;
    return oqa::rc::kOk;
  } catch (...) {
    return TM_HANDLE_EXCEPTION(__LINE__);
  }
}

// The caller must hold the lock exclusively, as Admit does. Ids are collected first and erased in
// a second loop, because erasing an entry during the walk over tasks_ would invalidate the
// iterator in use.
void TaskManager::PurgeFinished() {
  std::vector<std::uint32_t> finished;
  for (const auto& [id, entry] : tasks_) {
    if (entry.proxy->IsFinished()) finished.push_back(id);
  }
  for (const std::uint32_t id : finished) tasks_.erase(id);
}

// The wording that differs between the kinds of task sharing Admit. A hexadecimal number is
// written straight after not_added and added, so both end with a space.
struct TaskManager::AdmissionTexts {
  const char* processing;
  const char* not_added;
  const char* added;
};

template <class InitTask>
oqa::result_t TaskManager::Admit(const AdmissionTexts& texts, InitTask&& init,
                                 oqa::IRunnable* runnable, ITaskController* controller,
                                 std::uint32_t* task_id) {
  // Held from the emptiness check to the insertion, so two concurrent calls cannot both find
  // tasks_ empty and both be admitted.
  ExclusiveLockHold hold(&lock_);
  if (stopping_) return oqa::rc::kCancelled;
  OQA_TRACE(GetTracer(), kTraceInfo) << TM_TAG << texts.processing;
  // Finished entries stay in tasks_ until this point. Without the purge a task that ended long ago
  // would still block a new one with kAlreadyExists.
  PurgeFinished();
  if (!tasks_.empty()) {
    OQA_TRACE(GetTracer(), kTraceError) << TM_TAG "Malware scan task is already running!";
    return oqa::rc::kAlreadyExists;
  }
  // fetch_add returns the old value, so the first id is 1. The id is used up even if a later step
  // fails: if the last was 4 and init fails with 5, the next attempt gets 6.
  const std::uint32_t id = g_last_task_id.fetch_add(1) + 1;
  // Runs only once the slot is known to be free, so a request refused as already running leaves
  // the task uninitialized and its parameters unmoved.
  oqa::result_t r = init(id);
  if (oqa::Failed(r)) {
    TraceManagerFailure(GetTracer(), "Can't init malware scan object with error ", r);
    return r;
  }
  oqa::Object<TaskManagerProxyTask, oqa::LocatorObjectFactory>* created = nullptr;
  r = oqa::CreateObjectNoQuery<TaskManagerProxyTask>(GetServiceLocator(), &created);
  if (oqa::Failed(r)) {
    TraceManagerFailure(GetTracer(), "Can't create proxy task with error ", r);
    return r;
  }
  Entry entry;
  entry.proxy.attach(created);
  r = entry.proxy->SetTask(runnable);
  if (oqa::Failed(r)) {
    TraceManagerFailure(GetTracer(), "Can't init proxy task with error ", r);
    return r;
  }
  entry.controller.copy_from(controller);
  // The run may start, or even end, before the entry is inserted below. That does no harm: the
  // finished flag lives in the proxy, and the next purge reads it there. On failure the local
  // entry goes away and tasks_ is unchanged.
  r = pool_->Submit(entry.proxy.get(), nullptr);
  if (oqa::Failed(r)) {
    TraceManagerFailure(GetTracer(), texts.not_added, r);
    return r;
  }
  tasks_.emplace(id, std::move(entry));
  // Written only on success, and the caller may pass null if it does not need the id.
  if (task_id) *task_id = id;
  OQA_TRACE(GetTracer(), kTraceInfo) << TM_TAG << texts.added << "0x" << std::hex << id;
  return oqa::rc::kOk;
}

oqa::result_t TaskManager::AddMalwareScanTask(_MalwareScanParameters parameters,
                                              MalwareScanTask* task, oqa::IRunnable* runnable,
                                              ITaskController* controller, std::uint32_t* task_id) {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!task || !runnable || !controller) return oqa::rc::kInvalidArgument;
    static constexpr AdmissionTexts kTexts{"Processing parameters for malware scan task",
                                           "Can't add malware scan task with error ",
                                           "Malware scan task was added with ID = "};
    // The lambda captures by reference, which works because Admit calls it before returning. It
    // also delays the move of the parameters until the task is accepted.
    return Admit(
        kTexts, [&](std::uint32_t id) { return task->Init(id, mode_, std::move(parameters)); },
        runnable, controller, task_id);
  } catch (...) {
    return TM_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t TaskManager::AddAnomalyDetectionTask(const AnomalyDetectionParameters& parameters,
                                                   AnomalyDetectionTask* task,
                                                   oqa::IRunnable* runnable,
                                                   ITaskController* controller,
                                                   std::uint32_t* task_id) {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    // Tested before the pointers, so in another mode the answer is kInvalidType even when an
    // argument is null. Admitted tasks share the single slot with malware scans, so either kind
    // blocks the other.
    if (mode_ != avs::kOsScannerActive) return oqa::rc::kInvalidType;
    if (!task || !runnable || !controller) return oqa::rc::kInvalidArgument;
    static constexpr AdmissionTexts kTexts{"Processing parameters for anomaly detection task",
                                           "Can't add anomaly detection task with error ",
                                           "Anomaly detection task was added with ID = "};
    return Admit(
        kTexts, [&](std::uint32_t id) { return task->Init(id, parameters); }, runnable, controller,
        task_id);
  } catch (...) {
    return TM_HANDLE_EXCEPTION(__LINE__);
  }
}

// Only requests the stop and does not wait for the run to end. The entry stays until a later purge
// or StopAllTasks, so stopping a task that has finished but is not yet purged still returns kOk.
oqa::result_t TaskManager::StopTask(const std::uint32_t& task_id) {
  try {
    if (!initialized_) return oqa::rc::kInvalidArgument;
    // A shared hold is enough because tasks_ is only read. It also keeps the entry, and with it
    // the controller, from being erased during the call to Stop.
    SharedLockHold hold(&lock_);
    if (stopping_) return oqa::rc::kCancelled;
    const auto it = tasks_.find(task_id);
    if (it == tasks_.end()) {
      OQA_TRACE(GetTracer(), kTraceError) << TM_TAG "Can't find task with ID = <" << task_id << ">";
      return oqa::rc::kNotFound;
    }
    it->second.controller->Stop();
    return oqa::rc::kOk;
  } catch (...) {
    return TM_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t TaskManager::StopAllTasks() {
  try {
    if (!initialized_) return oqa::rc::kInvalidArgument;
    // Stays held through the wait below, so code run by a task must not call manager methods that
    // take this lock; the two would wait for each other.
    ExclusiveLockHold hold(&lock_);
    if (stopping_) return oqa::rc::kCancelled;
    // Nothing here resets it, so the manager cannot be reused after this: adding, stopping one
    // task or stopping all again returns kCancelled.
    stopping_ = true;
    OQA_TRACE(GetTracer(), kTraceInfo) << TM_TAG "Cancel all queued tasks";
    // Queued work is cancelled first so that it does not start while the running task is being
    // stopped. The wait comes after the stop requests, and the entries are cleared last, so
    // proxies and controllers stay referenced until the runs are over.
    pool_->CancelQueued();
    OQA_TRACE(GetTracer(), kTraceInfo) << TM_TAG "Stop all queued tasks";
    for (const auto& [id, entry] : tasks_) entry.controller->Stop();
    OQA_TRACE(GetTracer(), kTraceInfo) << TM_TAG "Waiting for queued tasks...";
    pool_->Wait();
    OQA_TRACE(GetTracer(), kTraceInfo) << TM_TAG "Tasks are finished";
    tasks_.clear();
    return oqa::rc::kOk;
  } catch (...) {
    return TM_HANDLE_EXCEPTION(__LINE__);
  }
}

}  // namespace zeph::task
