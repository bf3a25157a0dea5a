// A locator for engine tests: it answers the engine's callbacks, records every call in order and
// fails the test on an order the program could not follow (an end without a begin, an end
// without AsyncObjectFlags, a child begun outside its open parent, a context never completed).
// Its answers to cure offers and memory detections are scriptable, and further services can be
// lent to it by interface id.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/objects.h"

namespace avengine::test {

// Callbacks append Call records to calls_ under mutex_, while a State per object and a map from
// context to object back the order checks. OnScanBegin fills both maps, and OnScanEnd, OnScanEvent
// and OnAsyncScanCompleted look their object up there. A breach of order is a non-fatal gtest
// failure, so the scan runs on and the log keeps growing. A test sets the public answer fields
// first, runs the scan, uses WaitAllCompleted when completions come from another thread, and then
// reads calls() or Detections(). Reset drops the held objects and the log but leaves the scripted
// answers in place.
enum class CallKind {
  kBegin,
  kEnd,
  kEvent,
  kCureBegin,
  kPassword,
  kCompleted,
  kDetect,
  kBeginModification,
  kEndModification,
  kCured,
  kCureFailed,
  kCureSkipped
};

// Plain copies of a verdict's values, so a test can look at them after the callback has returned.
// A null verdict leaves present false and the defaults below.
struct VerdictRecord {
  bool present = false;
  std::string name;
  std::uint32_t level = 0, status = 0, value = 0;
  std::vector<std::uint32_t> values;
  // This default survives only when there was no verdict: RecordVerdict overwrites it, and a
  // property missing from the bag is then stored as 0.
  std::uint32_t curability = ~0u;
  std::uint32_t false_alarm_reason = 0;
  std::uint32_t fileless_flag = 0;
  std::string fileless_name;
};

// Push and OnDetect fill this aggregate by position, from kind through verdict. A new field
// belongs after verdict, otherwise both initialisers have to change with it.
struct Call {
  CallKind kind;
  std::string path;
  std::uint32_t depth = 0;
  std::uint32_t event = 0;
  std::uint32_t error_code = 0;  // event 2
  std::string archive_name;      // event 4
  std::uint32_t archive_category = 0;
  VerdictRecord verdict;
  std::uint32_t async_flags = 0;  // kEnd
  std::uint32_t result = 0;       // kEndModification
  std::uint32_t limit_kind = 0;   // event 2 of a limit: which, and the object it left out
  std::string limit_object;
};

// Gives 0 for a null bag, a failed read and a value of another type alike. Callers that must tell
// a stored 0 from a missing property pass present.
inline std::uint32_t ReadU32(oqa::IPropertyBag* bag, std::uint32_t id, bool* present = nullptr) {
  oqa::PropertyValue v;
  const bool ok =
      bag && oqa::Succeeded(bag->GetProperty(id, &v)) && v.tag() == oqa::PropertyValue::kUInt32;
  if (present) *present = ok;
  return ok ? v.get<std::uint32_t>() : 0;
}

// Gives an empty string on a null bag, a failed read or another type. The text is copied by
// length, so the result does not depend on v or on a terminating zero.
inline std::string ReadText(oqa::IPropertyBag* bag, std::uint32_t id) {
  oqa::PropertyValue v;
  if (!bag || oqa::Failed(bag->GetProperty(id, &v)) || v.tag() != oqa::PropertyValue::kString) {
    return {};
  }
  const auto& s = v.get<oqa::types::string_t>();
  return std::string(s.data(), s.size());
}

// Failed queries are reported with EXPECT, so the record is still completed and returned. Callers
// hold the locator's lock while this runs.
inline VerdictRecord RecordVerdict(IVerdict* verdict) {
  VerdictRecord r;
  if (!verdict) return r;
  r.present = true;
  VerdictInfo info;
  EXPECT_EQ(verdict->GetVerdictInfo(&info), oqa::rc::kOk);
  r.name.assign(info.detectName.data(), info.detectName.size());
  r.level = info.level;
  r.status = info.status;
  r.value = info.value;
  for (std::uint32_t v : info.values) r.values.push_back(v);
  // Each verdict gets a fresh bag, so properties of an earlier verdict cannot show up in this
  // record.
  oqa::objptr_t<oqa::IPropertyBag> bag;
  EXPECT_EQ(oqa::CreateSimpleObject<oqa::PropertyBag>(bag), oqa::rc::kOk);
  EXPECT_EQ(verdict->GetExtendedInfo(bag.get()), oqa::rc::kOk);
  r.curability = ReadU32(bag.get(), kPropertyCurability);
  r.false_alarm_reason = ReadU32(bag.get(), kPropertyFalseAlarmReason);
  r.fileless_flag = ReadU32(bag.get(), kPropertyFilelessFlag);
  r.fileless_name = ReadText(bag.get(), kPropertyFilelessName);
  return r;
}

class RecordingLocatorImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, IObjectScanNotifications,
                             IObjectScanAsyncEventHandler, IYieldHandler, IDetectNotification,
                             IObjectModificationControl, IObjectNotifications> {
 public:
  // Each entry was made by OnScanBegin, which took one reference, so one Release per entry
  // balances it.
  ~RecordingLocatorImpl() {
    for (auto& [object, state] : objects_) object->Release();
  }

  // The first match wins: the tracer, then the yield switch, then the locator's own interfaces,
  // then the lent services. A lent service therefore cannot replace an interface that the locator
  // answers itself.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    if (iid == oqa::ITracer::kIid && tracer) {
      tracer->AddRef();
      *out = tracer;
      return oqa::rc::kOk;
    }
    // This has to come before the list below, which would otherwise hand out the handler even with
    // offer_yield off.
    if (iid == IYieldHandler::kIid && !offer_yield) return oqa::rc::kInterfaceNotSupported;
    if (iid == oqa::IServiceLocator::kIid || iid == IObjectScanNotifications::kIid ||
        iid == IObjectScanAsyncEventHandler::kIid || iid == IYieldHandler::kIid ||
        iid == IDetectNotification::kIid || iid == IObjectModificationControl::kIid ||
        iid == IObjectNotifications::kIid) {
      return QueryInterface(iid, out);
    }
    // An entry with a null pointer counts as not lent and ends in kInterfaceNotSupported.
    if (const auto it = services.find(iid); it != services.end() && it->second) {
      return it->second->QueryInterface(iid, out);
    }
    return oqa::rc::kInterfaceNotSupported;
  }

  oqa::result_t OnScanBegin(IScanObject* object) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!object) return Fail("OnScanBegin without an object");
    oqa::objptr_t<IScanObject> parent;
    object->GetParent(parent.put());
    if (parent) {
      // The parent must have begun and not yet ended. An object whose GetParent yields nothing is
      // a root and skips this test.
      const auto it = objects_.find(parent.get());
      if (it == objects_.end() || !it->second.begun || it->second.ended) {
        ADD_FAILURE() << "child " << PathOf(object) << " begun outside its open parent";
      }
    }
    // The first begin creates a State with all flags false; a repeated begin finds the same State
    // with begun already set.
    State& state = objects_[object];
    if (state.begun) ADD_FAILURE() << "OnScanBegin twice for " << PathOf(object);
    // A repeated begin must not take a second reference, because the destructor and Reset release
    // once per entry. The reference also keeps the address from being reused while it is a map
    // key, and lets PathOf work after the scan.
    if (!state.held) {
      object->AddRef();
      state.held = true;
    }
    state.begun = true;
    oqa::objptr_t<IAsyncContextAccessor> accessor;
    object->QueryInterface(IAsyncContextAccessor::kIid, accessor.put_void());
    if (!accessor) {
      ADD_FAILURE() << "object without async context accessor";
    } else {
      oqa::objptr_t<IAsyncContext> context;
      accessor->GetAsyncContext(context.put());
      // The completion callback receives the context and not the object, so this entry is the way
      // back. The pointer serves as a key; the reference to the context is dropped at the end of
      // this block.
      contexts_[context.get()] = object;
    }
    Push(CallKind::kBegin, object);
    return oqa::rc::kOk;
  }

  oqa::result_t OnScanEnd(IScanObject* object) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = objects_.find(object);
    if (it == objects_.end() || !it->second.begun) {
      ADD_FAILURE() << "OnScanEnd without OnScanBegin";
      return oqa::rc::kInvalidArgument;
    }
    if (it->second.ended) ADD_FAILURE() << "OnScanEnd twice for " << PathOf(object);
    oqa::objptr_t<oqa::IPropertyBag> bag;
    object->GetProperties(bag.put());
    bool present = false;
    // A flags value of 0 is legitimate, so present is needed to notice a bag without the property.
    const std::uint32_t flags = ReadU32(bag.get(), kPropertyAsyncObjectFlags, &present);
    if (!present) ADD_FAILURE() << "OnScanEnd without AsyncObjectFlags for " << PathOf(object);
    // Any bit outside the mask fails the test. With 4 allowed, flags of 6 leave 2 and fail; with
    // the default mask of 0 every set bit fails.
    EXPECT_EQ(flags & ~allowed_async_flags, 0u);
    // From here on, events and children of this object are reported as failures, and its
    // completion becomes acceptable.
    it->second.ended = true;
    Push(CallKind::kEnd, object).async_flags = flags;
    return oqa::rc::kOk;
  }

  oqa::result_t OnCureBegin(IScanObject* object, IVerdict* verdict) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Call& c = Push(CallKind::kCureBegin, object);
    c.verdict = RecordVerdict(verdict);
    // The answer function sees the stored call with its verdict. It runs with the non-recursive
    // mutex_ held, so it must not call calls(), Detections(), Reset() or the completion checks.
    return cure_answer ? cure_answer(c) : oqa::rc::kOk;
  }
  // Accepted but not recorded, so these notifications do not appear in calls().
  oqa::result_t OnArchiveBegin(IScanObject*, std::uint64_t) override { return oqa::rc::kOk; }
  oqa::result_t OnArchiveEnd(IScanObject*, std::uint64_t) override { return oqa::rc::kOk; }
  oqa::result_t OnIgnoredNotification(void*, void*) override { return oqa::rc::kOk; }

  oqa::result_t OnScanEvent(IScanObject* object, std::uint32_t kind,
                            oqa::IPropertyBag* bag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = objects_.find(object);
    if (it == objects_.end() || !it->second.begun || it->second.ended) {
      ADD_FAILURE() << "event " << kind << " for an object that is not open";
    }
    Call& c = Push(CallKind::kEvent, object);
    c.event = kind;
    // The properties are read for every event kind; those the bag does not carry come out as 0 or
    // empty, so no switch on kind is needed.
    c.error_code = ReadU32(bag, kPropertyErrorCode);
    c.limit_kind = ReadU32(bag, 0x0200002d);
    c.limit_object = ReadText(bag, 0x0600002e);
    c.archive_name = ReadText(bag, 0x0600002b);
    c.archive_category = ReadU32(bag, 0x0200002c);
    // Only event 4 gets the scripted answer; other kinds are accepted.
    return kind == 4 ? archive_answer : oqa::rc::kOk;
  }

  oqa::result_t GetArchivePassword(IScanObject* object, std::uint64_t,
                                   oqa::types::string_t* password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Push(CallKind::kPassword, object);
    // No password is supplied: the caller's string is emptied and the answer is to skip.
    password->clear();
    return kResultSkip;
  }

  oqa::result_t OnAsyncScanCompleted(IAsyncContext* context, IVerdict* verdict) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = contexts_.find(context);
    if (it == contexts_.end()) {
      ADD_FAILURE() << "completion of an unknown context";
      return oqa::rc::kInvalidArgument;
    }
    // The entry exists already, because OnScanBegin fills both maps and Reset clears them
    // together.
    State& state = objects_[it->second];
    if (!state.ended) ADD_FAILURE() << "completed before OnScanEnd: " << PathOf(it->second);
    if (state.completed) ADD_FAILURE() << "completed twice: " << PathOf(it->second);
    state.completed = true;
    Call& c = Push(CallKind::kCompleted, it->second);
    c.verdict = RecordVerdict(verdict);
    // Must follow the setting of completed, since the woken waiter tests that flag again once this
    // callback releases the lock.
    completed_cv_.notify_all();
    return oqa::rc::kOk;
  }
  oqa::result_t OnAsyncScanEvent(IScanObject*, std::uint32_t) override { return oqa::rc::kOk; }
  oqa::result_t OnIgnoredAsyncNotification(void*, void*) override { return oqa::rc::kOk; }

  // Takes no lock, hence the atomic counter, and on_yield may call calls(). The handler receives
  // the 1-based number of the call: 1 for the first.
  oqa::result_t Yield() override {
    const int n = ++yields;
    return on_yield ? on_yield(n) : oqa::rc::kOk;
  }

  oqa::result_t OnDetect(IVerdict* verdict) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // No object comes with a memory detection, so its path stays empty and its depth 0, also in
    // what Detections() returns.
    Call c{CallKind::kDetect, {}, 0, 0, 0, {}, 0, RecordVerdict(verdict)};
    calls_.push_back(c);
    return detect_answer ? detect_answer(c) : oqa::rc::kOk;
  }

  oqa::result_t BeginModification(IScanObject* object) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Push(CallKind::kBeginModification, object);
    return oqa::rc::kOk;
  }
  oqa::result_t EndModification(std::uint32_t result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback names no object; a test pairs it with its BeginModification by position in the
    // log.
    Push(CallKind::kEndModification, nullptr).result = result;
    return oqa::rc::kOk;
  }

  oqa::result_t OnEvent3(std::uint32_t) override { return oqa::rc::kOk; }
  oqa::result_t OnPacked(std::uint64_t, std::uint64_t) override { return oqa::rc::kOk; }
  oqa::result_t OnEvent5(std::uint64_t, std::uint64_t, std::uint64_t) override {
    return oqa::rc::kOk;
  }
  oqa::result_t OnEncrypted() override { return oqa::rc::kOk; }
  oqa::result_t OnCorrupted() override { return oqa::rc::kOk; }
  oqa::result_t OnPasswordProtected() override { return oqa::rc::kOk; }
  oqa::result_t OnProcessingError(oqa::result_t) override { return oqa::rc::kOk; }
  oqa::result_t OnCured() override { return PushLocked(CallKind::kCured); }
  oqa::result_t OnCureFailed() override { return PushLocked(CallKind::kCureFailed); }
  oqa::result_t OnCureSkipped() override { return PushLocked(CallKind::kCureSkipped); }

  // Every object begun was ended and completed.
  void ExpectAllCompleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [object, state] : objects_) {
      // Checking ended is not needed here: a completion that came before the end was already
      // reported by OnAsyncScanCompleted.
      if (state.begun && !state.completed) {
        ADD_FAILURE() << "context never completed: " << PathOf(object);
      }
    }
  }

  // Returns a copy made under the lock, so a test can walk it while another thread still records.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // A context begun before the reset is unknown afterwards, so its late completion is reported as
  // a failure. The yield count is kept.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [object, state] : objects_) object->Release();
    objects_.clear();
    contexts_.clear();
    calls_.clear();
  }
  // The completion verdicts that name a detection, by path.
  std::vector<std::pair<std::string, VerdictRecord>> Detections() {
    std::vector<std::pair<std::string, VerdictRecord>> out;
    // calls() locks for itself and returns a copy, so taking mutex_ here as well would lock it
    // twice.
    for (const Call& c : calls()) {
      // A kCureBegin record carries a verdict too, but is left out so that cure offers do not
      // count as detections.
      if ((c.kind == CallKind::kCompleted || c.kind == CallKind::kDetect) && c.verdict.present) {
        out.emplace_back(c.path, c.verdict);
      }
    }
    return out;
  }

  // Every object began and completed, by the time the condition holds (an asynchronous phase
  // completes on another thread).
  bool WaitAllCompleted(int timeout_ms) {
    // The wait gives up the lock while it sleeps, which lets callbacks in. It returns false on
    // timeout, and true at once if no object has begun, so call it after the scan has started.
    std::unique_lock<std::mutex> lock(mutex_);
    return completed_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
      for (const auto& [object, state] : objects_) {
        if (state.begun && !state.completed) return false;
      }
      return true;
    });
  }

  oqa::ITracer* tracer = nullptr;
  bool offer_yield = true;
  oqa::result_t archive_answer = oqa::rc::kOk;
  std::function<oqa::result_t(int)> on_yield;
  std::atomic<int> yields{0};
  // Answers to OnCureBegin and OnDetect; 0 when not set. Called under the locator's lock.
  std::function<oqa::result_t(const Call&)> cure_answer;
  std::function<oqa::result_t(const Call&)> detect_answer;
  // AsyncObjectFlags bits that OnScanEnd accepts.
  std::uint32_t allowed_async_flags = 0;
  // Further services by interface id (not held; they outlive the locator's use).
  std::map<oqa::iid_t, oqa::IObject*> services;

 private:
  struct State {
    bool held = false, begun = false, ended = false, completed = false;
  };

  static std::string PathOf(IScanObject* object) {
    oqa::types::string_t path;
    object->GetPath(&path);
    return std::string(path.data(), path.size());
  }

  oqa::result_t Fail(const char* what) {
    ADD_FAILURE() << what;
    return oqa::rc::kInvalidArgument;
  }

  // For callbacks that only record. It takes mutex_ itself, so code already holding the lock must
  // use Push.
  oqa::result_t PushLocked(CallKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    Push(kind, nullptr);
    return oqa::rc::kOk;
  }

  // The caller must hold mutex_. The returned reference lets it fill in further fields, but holds
  // only until the next append, which may move the vector's elements. A null object leaves path
  // empty and depth 0.
  Call& Push(CallKind kind, IScanObject* object) {
    Call c{kind, {}, 0, 0, 0, {}, 0, {}};
    if (object) {
      c.path = PathOf(object);
      object->GetDepth(&c.depth);
    }
    calls_.push_back(std::move(c));
    return calls_.back();
  }

  // Guards the two maps and calls_. The public answer fields are outside its care, so set them
  // before the scan starts.
  std::mutex mutex_;
  std::condition_variable completed_cv_;
  std::map<IScanObject*, State> objects_;
  std::map<IAsyncContext*, IScanObject*> contexts_;
  std::vector<Call> calls_;
};
using RecordingLocator = oqa::AutoObject<RecordingLocatorImpl>;

}  // namespace avengine::test
