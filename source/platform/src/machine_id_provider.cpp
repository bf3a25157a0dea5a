// The machine-id provider: one background calculation on the runner, waited for by its callers.
#include "source/platform/machine_id_provider.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <typeinfo>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object_factory.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/platform/environment.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::string_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

#define MIDPROV_TAG "zph: midprov: "

// Keeps a plain pointer and does not own the identifiers, so they must outlive the calculation.
MachineIdProviderRunnable::MachineIdProviderRunnable(oqa::IServiceLocator* locator,
                                                     midcalc::Identifiers* identifiers)
    : ObjectRootEx(locator), identifiers_(identifiers) {}

// Runs on the runner's thread and returns kOk on each path; the real outcome is in status_, which
// MachineIdProviderImpl reads after waiting. A caller that looked at the return value alone would
// miss a failed calculation.
result_t MachineIdProviderRunnable::Run() {
  oqa::ITracer* const tracer = GetTracer();
  try {
    // Stands until a later step records its own outcome.
    status_ = rc::kUnspecifiedError;
    OQA_TRACE(tracer, kTraceInfo) << MIDPROV_TAG "MachineID calculation started";

    oqa::objptr_t<oqa::IEnvironment> environment;
    result_t r = platform_lib::CreateNativeEnvironment(GetServiceLocator(), environment.put());
    status_ = r;
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << MIDPROV_TAG "Can't create native environment resolver with error = 0x" << std::hex
          << static_cast<unsigned>(r);
      return rc::kOk;
    }

    u16string_t text;
    r = identifiers_->GetMachineId(GetServiceLocator(), &text);
    if (oqa::Failed(r)) {
      status_ = r;
      OQA_TRACE(tracer, kTraceError) << MIDPROV_TAG "Can't calculate MachineID with error = 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return rc::kOk;
    }

    // The digits without the opening brace; the parser checks the closing one is gone too.
    const char16_t* first = text.empty() ? text.data() : text.data() + 1;
    // From the 38 units of "{...}" this takes min(37, 36) = 36, which leaves out both braces. An
    // empty text gives a count of 0, which ParseGuid rejects by its length.
    const std::uint64_t count = text.empty() ? 0 : std::min<std::uint64_t>(text.size() - 1, 36);
    string_t narrow;
    r = oqa::text::Utf16ToMultiByte(first, first + count, narrow);
    // Failures from here on are thrown, so that the handler below logs them and sets the status in
    // one place.
    if (r == rc::kOutOfMemory) throw std::bad_alloc();
    if (oqa::Failed(r)) throw std::bad_cast();
    std::uint8_t id[16];
    if (oqa::Failed(ParseGuid(narrow.data(), narrow.size(), id))) {
      throw std::runtime_error("Bad guid syntax");
    }
    // Copied only after a full parse, because ParseGuid may fill part of its output before it
    // fails.
    std::memcpy(id_, id, sizeof id_);
    status_ = rc::kOk;
    OQA_TRACE(tracer, kTraceInfo) << MIDPROV_TAG
        "MachineID calculation finished successfully, id = "
                                  << text.c_str();
    return rc::kOk;
  } catch (...) {
    oqa::HandleException(
        tracer, MIDPROV_TAG "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => ");
    OQA_TRACE(tracer, kTraceError) << MIDPROV_TAG "MachineID calculation crashed with exception";
    // Replaces whatever status an earlier step left, such as the success of creating the
    // environment.
    status_ = rc::kUnspecifiedError;
    return rc::kOk;
  }
}

// A null identifiers pointer selects the shared process-wide object, so its cached id is reused;
// passing another one keeps the calculation apart from it.
MachineIdProviderImpl::MachineIdProviderImpl(oqa::IServiceLocator* locator,
                                             midcalc::Identifiers* identifiers)
    : ObjectRootEx(locator),
      identifiers_(identifiers != nullptr ? identifiers : &midcalc::ProcessIdentifiers()) {
  // The runner is looked up before the mutexes are made, so this throw leaves nothing to destroy.
  if (oqa::Failed(oqa::GetServiceAs<oqa::IRunner>(locator, 0, runner_))) {
    throw oqa::ResultCodeException(__FILE__, __LINE__, rc::kNotImplemented, "No runner service");
  }
  oqa::sync::InitRecursiveMutex(&mutex_);
  const int error = ::pthread_mutex_init(&wait_mutex_, nullptr);
  // The destructor will not run after a throw from here, so the first mutex is released by hand.
  if (error != 0) {
    ::pthread_mutex_destroy(&mutex_);
    throw oqa::ResultCodeException(__FILE__, __LINE__, oqa::ResultFromErrno(error),
                                   "Expression failed");
  }
  OQA_TRACE(GetTracer(), kTraceDebug)
      << MIDPROV_TAG "MachineIdProviderImpl " << static_cast<const void*>(this) << " was created";
}

// The wait has to come before the mutexes and members go. Both pointers are tested because Init
// may not have been called or may have failed to create the runnable.
MachineIdProviderImpl::~MachineIdProviderImpl() {
  // A calculation still running uses this object's identifiers and tracer.
  if (runner_ && runnable_) runner_->Wait(runnable_.get());
  ::pthread_mutex_destroy(&wait_mutex_);
  ::pthread_mutex_destroy(&mutex_);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << MIDPROV_TAG "MachineIdProviderImpl " << static_cast<const void*>(this) << " was destroyed";
}

// The caller must hold mutex_ and have set runnable_. A failed start puts the state back to
// kNotStarted, which lets a later Init or GetMachineId try again.
result_t MachineIdProviderImpl::Start() {
  state_ = kStarted;
  const result_t r = runner_->Start(runnable_.get(), nullptr);
  if (oqa::Failed(r)) {
    state_ = kNotStarted;
    return r;
  }
  return rc::kOk;
}

// Repeated calls are harmless: once the calculation has started they return kOk at once.
result_t MachineIdProviderImpl::Init() {
  try {
    oqa::sync::MutexLock lock(&mutex_);
    if (state_ != kNotStarted) return rc::kOk;
    // The runnable survives a failed start, so a second attempt only starts it and does not create
    // another.
    if (!runnable_) {
      using Creator = oqa::ObjectCreator<MachineIdProviderRunnable, oqa::SimpleObjectFactory>;
      Creator::Wrapper* created = nullptr;
      result_t r = rc::kOk;
      try {
        // The inner try turns a constructor failure into a result code, so it can be logged as a
        // failed init.
        created = Creator::New(GetServiceLocator(), identifiers_);
      } catch (...) {
        r = oqa::HandleConstructionException(GetServiceLocator());
      }
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError) << MIDPROV_TAG
            "Can't init MachineID provider with "
            "error = 0x" << std::hex << static_cast<unsigned>(r);
        return r;
      }
      runnable_.attach(created);
      // The same object under its concrete type, for status() and id(). It stays valid as long as
      // runnable_ holds the object.
      calculation_ = created;
    }
    return Start();
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), MIDPROV_TAG)
}

// Blocks until the calculation is over, then answers its status and, on success, the 16 bytes.
// Needs an earlier Init that created the runnable.
result_t MachineIdProviderImpl::GetMachineId(std::uint8_t id[16]) {
  try {
    if (!id) return rc::kInvalidArgument;
    oqa::sync::MutexLock lock(&mutex_);
    if (!runnable_) return rc::kNotInitialized;
    // Reached when the start inside Init failed; the calculation gets another chance here.
    if (state_ == kNotStarted) {
      const result_t r = Start();
      if (oqa::Failed(r)) return r;
    }
    if (state_ != kCollected) {
      // Other callers of Init and GetMachineId go on while this one waits.
      lock.unlock();
      {
        // mutex_ was released first because the order is wait_mutex_, then mutex_. A thread
        // holding mutex_ while it waited for wait_mutex_ would block the waiting thread when that
        // one takes mutex_ back.
        oqa::sync::MutexLock waiting(&wait_mutex_);
        oqa::sync::MutexLock again(&mutex_);
        // Asked again under the lock: of two callers arriving together, the first waits on the
        // runner, and the second gets wait_mutex_ later, finds kCollected and skips the wait.
        if (state_ == kStarted) {
          again.unlock();
          runner_->Wait(runnable_.get());
          again.lock();
          state_ = kCollected;
        }
      }
      lock.lock();
      if (state_ == kNotStarted) return rc::kUnexpected;
    }
    // In the collected state the calculation has ended and is not started again, so its status and
    // id can be read without racing against Run.
    const result_t r = calculation_->status();
    if (oqa::Succeeded(r)) std::memcpy(id, calculation_->id(), 16);
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), MIDPROV_TAG)
}

result_t GetMachineIdProviderFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                     oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<MachineIdProviderImpl>(MachineIdProviderImpl::kClassId, locator,
                                                         clsid, out);
}

}  // namespace zeph
