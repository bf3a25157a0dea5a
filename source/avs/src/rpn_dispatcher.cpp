// The pending cloud-request dispatcher and the pool task of one request.
#include "source/avs/rpn_dispatcher.h"

#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/object_ref.h"

namespace zeph::avs {
namespace {

// Moves pending engine requests onto two thread pools. Init builds the pools, Dispatch wraps a
// request in a task and submits it to one of them, and Shutdown takes both pools out of the object
// and waits for them. The state goes from created to initialized to shut down and not back; it and
// the pool pointers change together under one mutex. Requests are accepted only between a
// successful Init and Shutdown.
#define RPNQ_TAG "zph: avs: rpnq: "

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// The pools' queue length: no limit, so that the engine never waits for queue space.
constexpr std::uint32_t kNoQueueLimit = 0xffffffff;
// Goes into reserved3 of the unknown pool only; the detects pool is created with 0 there.
constexpr std::uint32_t kUnknownPoolValue = 20000;

// The text has to end in "0x", because the code is streamed in hex directly after it.
void LogRpnqFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) {
  OQA_TRACE(tracer, kTraceError) << RPNQ_TAG << text << std::hex << static_cast<unsigned>(code);
}

// One queued engine request; the pool's reference keeps it alive until it has run.
class RpnPendingRequest : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<oqa::IRunnable> {
 public:
  RpnPendingRequest(oqa::IServiceLocator* locator, avengine::IPendingRequest* request)
      : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator), request_(request) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RPNQ_TAG "RpnPendingRequest " << static_cast<const void*>(this) << " was created";
  }
  ~RpnPendingRequest() {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RPNQ_TAG "RpnPendingRequest " << static_cast<const void*>(this) << " was destroyed";
  }
  RpnPendingRequest(const RpnPendingRequest&) = delete;
  RpnPendingRequest& operator=(const RpnPendingRequest&) = delete;

  // The request's own result is only logged: the engine learns it through the request.
  oqa::result_t Run() override {
    // Exceptions end here and are only logged, so that none leaves the task into the pool that
    // runs it.
    try {
      const void* address = request_.get();
      OQA_TRACE(GetTracer(), kTraceInfo)
          << RPNQ_TAG "Begin processing of pending request " << address << "...";
      const oqa::result_t r = request_->Run();
      OQA_TRACE(GetTracer(), kTraceInfo)
          << RPNQ_TAG "Pending request " << address << " has been processed with result 0x"
          << std::hex << static_cast<unsigned>(r);
    } catch (...) {
      ::oqa::HandleException(
          GetTracer(), RPNQ_TAG "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => ");
    }
    // Also reached after a failed request or a caught exception: the pool sees a completed task in
    // each case.
    return oqa::rc::kOk;
  }

 private:
  oqa::objptr_t<avengine::IPendingRequest> request_;
};

}  // namespace

RpnPendingRequestDispatcher::RpnPendingRequestDispatcher(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator) {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << RPNQ_TAG "Dispatcher " << static_cast<const void*>(this) << " was created";
}

// Cancelling is forced here, whatever was asked before, so that requests still queued do not hold
// up the destruction. After an earlier Shutdown the pools are already gone and this second call
// does little more than log.
RpnPendingRequestDispatcher::~RpnPendingRequestDispatcher() {
  cancel_on_shutdown_ = true;
  Shutdown();
  OQA_TRACE(GetTracer(), kTraceInfo)
      << RPNQ_TAG "Dispatcher " << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t RpnPendingRequestDispatcher::Init() {
  try {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Refuses a second Init and also an Init after the shutdown of an initialized dispatcher. A
    // failed CreatePools leaves the state at created, so Init may then be tried again.
    if (state_ != kStateCreated) return oqa::rc::kAlreadyDone;
    return CreatePools();
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNQ_TAG)
}

// Expects the caller to hold the mutex. Both pools are built in locals and reach the members only
// when both exist; if the second one fails, the first is released on return and the object is
// unchanged.
oqa::result_t RpnPendingRequestDispatcher::CreatePools() {
  oqa::objptr_t<oqa::IThreadPoolFactory> factory;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, factory);
  if (oqa::Failed(r)) {
    LogRpnqFailure(GetTracer(), "Can't query thread pool factory with error 0x", r);
    return r;
  }
  oqa::ThreadPoolParameters parameters;
  parameters.reserved0 = 0;
  // One thread for each pool, and two pools, so that a long request in one does not hold up the
  // other.
  parameters.threadCount = 1;
  parameters.queueLength = kNoQueueLimit;
  parameters.reserved3 = 0;
  parameters.reserved4 = true;
  oqa::objptr_t<oqa::IThreadPool> detects;
  r = factory->CreateThreadPool(&parameters, nullptr, detects.put());
  if (oqa::Failed(r)) {
    LogRpnqFailure(GetTracer(), "Can't create detects thread pool with error 0x", r);
    return r;
  }
  // The same parameter block is used again; this field is the only difference between the two
  // pools.
  parameters.reserved3 = kUnknownPoolValue;
  oqa::objptr_t<oqa::IThreadPool> unknown;
  r = factory->CreateThreadPool(&parameters, nullptr, unknown.put());
  if (oqa::Failed(r)) {
    LogRpnqFailure(GetTracer(), "Can't create unknown thread pool with error 0x", r);
    return r;
  }
  detects_pool_ = std::move(detects);
  unknown_pool_ = std::move(unknown);
  state_ = kStateInitialized;
  return oqa::rc::kOk;
}

// Success means that the task was queued, not that the request has run or succeeded; the request's
// own result shows up only in the log line of RpnPendingRequest::Run.
oqa::result_t RpnPendingRequestDispatcher::Dispatch(avengine::IPendingRequest* request,
                                                    std::uint32_t flags) {
  try {
    if (!request) return oqa::rc::kInvalidArgument;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNQ_TAG "Incoming request " << static_cast<const void*>(request) << " with flags <"
        << flags << "> for " << static_cast<const void*>(this);
    // Held until after Submit, so that Shutdown can't take the pools between the state check and
    // the submission: a request is either queued before that or refused.
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    switch (state_) {
      case kStateInitialized: {
        // Only bit 0 selects the pool: flags 1 and 3 go to detects, flags 0 and 2 to unknown. The
        // other bits are just logged.
        oqa::IThreadPool* pool = (flags & 1) != 0 ? detects_pool_.get() : unknown_pool_.get();
        if (!pool) return oqa::rc::kInvalidState;
        ObjectRef<RpnPendingRequest> task;
        oqa::result_t r =
            CreateSimpleObjectRef(task, GetServiceLocator(), GetServiceLocator(), request);
        // If this fails, the local reference is the one that releases the task when the method
        // returns.
        if (oqa::Succeeded(r)) r = pool->Submit(task.get(), nullptr);
        if (oqa::Failed(r)) {
          LogRpnqFailure(GetTracer(), "Can't add task to queue with error 0x", r);
          return r;
        }
        OQA_TRACE(GetTracer(), kTraceDebug)
            << RPNQ_TAG "Pending task <" << flags << "> has been added for request "
            << static_cast<const void*>(request);
        return oqa::rc::kOk;
      }
      case kStateCreated:
        OQA_TRACE(GetTracer(), kTraceError) << RPNQ_TAG "Dispatcher isn't initialized now";
        return oqa::rc::kNotInitialized;
      case kStateShutDown:
        OQA_TRACE(GetTracer(), kTraceError) << RPNQ_TAG "Dispatcher is deinitialized now";
        return oqa::rc::kCancelled;
      default:
        OQA_TRACE(GetTracer(), kTraceError) << RPNQ_TAG "Unexpected state <" << state_ << ">";
        return oqa::rc::kUnexpected;
    }
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNQ_TAG)
}

// Only sets the flag that Shutdown reads, so it has an effect only when called before Shutdown.
oqa::result_t RpnPendingRequestDispatcher::CancelOnShutdown() {
  cancel_on_shutdown_ = true;
  OQA_TRACE(GetTracer(), kTraceInfo) << RPNQ_TAG "Cancel request on shutdown has been setuped for "
                                     << static_cast<const void*>(this);
  return oqa::rc::kOk;
}

oqa::result_t RpnPendingRequestDispatcher::Shutdown() {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << RPNQ_TAG "Shutdown is requested for " << static_cast<const void*>(this);
  oqa::objptr_t<oqa::IThreadPool> unknown;
  oqa::objptr_t<oqa::IThreadPool> detects;
  {
    // The pools are waited for without the lock, so that a Dispatch meanwhile is refused at
    // once instead of blocking.
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    // A dispatcher that was never initialized stays in the created state, so Dispatch goes on
    // answering kNotInitialized instead of kCancelled.
    if (state_ == kStateInitialized) state_ = kStateShutDown;
    unknown = std::move(unknown_pool_);
    detects = std::move(detects_pool_);
  }
  // Both queues are cancelled before the first wait; otherwise the detects pool would go on
  // starting queued requests while the unknown pool is being waited for. On a repeated call both
  // pointers are null and each step is passed over.
  if (cancel_on_shutdown_) {
    OQA_TRACE(GetTracer(), kTraceInfo) << RPNQ_TAG "Canceling unknown...";
    if (unknown) unknown->CancelQueued();
    OQA_TRACE(GetTracer(), kTraceInfo) << RPNQ_TAG "Canceling detects...";
    if (detects) detects->CancelQueued();
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << RPNQ_TAG "Waiting unknown...";
  if (unknown) unknown->Wait();
  OQA_TRACE(GetTracer(), kTraceInfo) << RPNQ_TAG "Waiting detects...";
  if (detects) detects->Wait();
  detects = nullptr;
  unknown = nullptr;
  OQA_TRACE(GetTracer(), kTraceInfo) << RPNQ_TAG "Done";
  return oqa::rc::kOk;
}

// The output is null after a failed creation. On success detach hands the reference to the caller,
// who has to release it.
oqa::result_t CreateRpnPendingRequestDispatcher(oqa::IServiceLocator* locator,
                                                RpnPendingRequestDispatcher** out) noexcept {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  ObjectRef<RpnPendingRequestDispatcher> dispatcher;
  const oqa::result_t r = CreateObjectRef(locator, dispatcher);
  if (oqa::Failed(r)) return r;
  *out = dispatcher.detach();
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
