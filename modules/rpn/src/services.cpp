// The library's service objects and their rows in the service manager's table. Each object is a
// thin face over the shared core.
#include <cstring>

#include "cloud_core.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"

namespace rpn {
namespace {

using oqa::objptr_t;
using oqa::result_t;
namespace rc = oqa::rc;
using app_core::task_manager::task::ITaskStopEvents;

using AllocatorOnly =
    oqa::CompositeServiceStrategy<oqa::ServiceStrategyAdapter<oqa::AllocatorProvider>>;

// Takes the shared core from the locator it is created with.
class ServiceBase : public oqa::ObjectRootEx<AllocatorOnly> {
 public:
  // Every service built on this class holds a share of the core, so the core lives at least as
  // long as the last of them. The locator is kept too, because several services create further
  // objects with it.
  explicit ServiceBase(oqa::IServiceLocator* locator)
      : ObjectRootEx(locator), locator_(locator), core_(AcquireCore(locator)) {}

 protected:
  // The catch handlers of the derived classes call this, so it relies on core_ being set. They are
  // function-level handlers of ordinary methods, where members are still alive and usable.
  oqa::ITracer* tracer() const noexcept { return core_->tracer(); }
  objptr_t<oqa::IServiceLocator> locator_;
  std::shared_ptr<Core> core_;
};

// Passes the core's result through unchanged. RequestTarget's "status" request asks the core the
// same question but reports the answer in a struct.
class StatusProvider : public ServiceBase, public oqa::Implements<IStatusProvider> {
 public:
  using ServiceBase::ServiceBase;
  result_t GetStatus() override try { return core_->Status(); }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Owns one raw connection handle from Core::Connect and closes it when the object is destroyed. It
// doesn't derive from ServiceBase, so holding a handle doesn't keep the core alive.
class ConnectionHandle : public oqa::ObjectRootEx<AllocatorOnly>,
                         public oqa::Implements<IConnectionHandle> {
 public:
  ConnectionHandle(oqa::IServiceLocator* locator, void* handle)
      : ObjectRootEx(locator), handle_(handle) {}
  ~ConnectionHandle() { Core::CloseConnection(handle_); }

 private:
  void* handle_;
};

// Remembers an endpoint and opens connections to it on demand. Each successful Connect yields a
// separate ConnectionHandle, so one Connection can be used repeatedly.
class Connection : public ServiceBase, public oqa::Implements<IConnection> {
 public:
  // Copies the endpoint struct, so the caller's own struct may go away once the object exists.
  Connection(oqa::IServiceLocator* locator, const RpnEndpoint& endpoint)
      : ServiceBase(locator), endpoint_(endpoint) {}
  // *handle is cleared before the attempt, so a failed connect leaves null there and not a stale
  // pointer. A null handle is refused before any connection is opened.
  result_t Connect(IConnectionHandle** handle, std::uint32_t timeout_ms) override try {
    if (!handle) return rc::kInvalidArgument;
    *handle = nullptr;
    void* raw = nullptr;
    const result_t r = core_->Connect(&endpoint_, timeout_ms, &raw);
    if (oqa::Failed(r)) return r;
    // Ownership of raw moves to the new ConnectionHandle here.
    result_t made = oqa::CreateObject<ConnectionHandle>(locator_.get(), IConnectionHandle::kIid,
                                                        reinterpret_cast<void**>(handle), raw);
    // With no wrapper created, nobody else would close the raw handle, so it is closed here and
    // the creation error is returned.
    if (oqa::Failed(made)) Core::CloseConnection(raw);
    return made;
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)

 private:
  RpnEndpoint endpoint_;
};

// Middle step of the chain from TransportFactory to Connection. Creating a connection object does
// no connecting; that waits for Connect.
class Transport : public ServiceBase, public oqa::Implements<ITransport> {
 public:
  using ServiceBase::ServiceBase;
  result_t CreateConnection(const RpnEndpoint* endpoint, IConnection** out) override try {
    // The endpoint is dereferenced in the call below, so null has to be refused first.
    if (!endpoint || !out) return rc::kInvalidArgument;
    return oqa::CreateObject<Connection>(locator_.get(), IConnection::kIid,
                                         reinterpret_cast<void**>(out), *endpoint);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Entry point of the transport chain and the one member of it with a row in kRows. The transport,
// connection and handle objects are reached through their creators, each made with the same
// locator.
class TransportFactory : public ServiceBase, public oqa::Implements<ITransportFactory> {
 public:
  using ServiceBase::ServiceBase;
  result_t CreateTransport(ITransport** out) override try {
    return oqa::CreateObject<Transport>(locator_.get(), ITransport::kIid,
                                        reinterpret_cast<void**>(out));
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Starts discovery in the shared core; this object keeps no state of its own, so the result is
// whatever the core reports.
class Discovery : public ServiceBase, public oqa::Implements<IDiscovery> {
 public:
  using ServiceBase::ServiceBase;
  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t StartDiscovery() override try { return core_->StartDiscovery(); }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Forwards to the core in three ways: a request that fills a response, a request that reports
// through a callback, and a flush.
class HipsRequester : public ServiceBase, public oqa::Implements<IHipsRequester> {
 public:
  using ServiceBase::ServiceBase;
  // The unnamed number is accepted for the interface's sake and has no effect on the request.
  result_t RequestSync(const HipsRequest* request, std::uint32_t, HipsResponse* response) override
      try {
    return core_->HipsSync(request, response);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t RequestAsync(const HipsRequest* request, rvk::IHipsResponseCallback* callback) override
      try {
    return core_->HipsAsync(request, callback);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t ReservedSlot5() override { return rc::kNotImplemented; }
  result_t Flush() override try { return core_->HipsFlush(); }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Hands the stream, name and mode to the core unchanged.
class P2pSender : public ServiceBase, public oqa::Implements<IP2pSender> {
 public:
  using ServiceBase::ServiceBase;
  result_t Send(oqa::IIO* io, const char* name, std::uint32_t mode) override try {
    return core_->SendP2p(io, name, mode);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// One object stands for one drain run. Start hands the core a Drain and Stop waits on that same
// Drain, so Start has to succeed before Stop is of use.
class RpnqTask : public ServiceBase, public oqa::Implements<IRpnqTask> {
 public:
  using ServiceBase::ServiceBase;
  result_t Start(oqa::clsid_t clsid, ITaskStopEvents* events) override try {
    if (clsid != kRpnqTaskClassId) return rc::kInvalidArgument;
    // drain_ is not reset by Stop, so a task that has started once can't be started again; a new
    // run needs a new task from RpnqTaskFactory.
    if (drain_) return rc::kAlreadyDone;
    auto drain = std::make_shared<Core::Drain>();
    // The events must be in place before StartDrain, since the core receives the drain there.
    drain->events.copy_from(events);
    const result_t r = core_->StartDrain(drain);
    // The drain is kept after success alone. After a failed start drain_ stays null, so Start may
    // be tried again and Stop still answers kNotInitialized.
    if (oqa::Succeeded(r)) drain_ = std::move(drain);
    return r;
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t Stop() override try {
    if (!drain_) return rc::kNotInitialized;
    // Waits on the drain and leaves drain_ set, so a second Stop waits on the same drain again.
    return core_->WaitDrain(drain_);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)

 private:
  std::shared_ptr<Core::Drain> drain_;
};

// Creates a fresh RpnqTask per call, under whichever interface id the caller asks for.
class RpnqTaskFactory : public ServiceBase, public oqa::Implements<oqa::IObjectFactory> {
 public:
  using ServiceBase::ServiceBase;
  result_t CreateInstance(oqa::IServiceLocator* locator, oqa::iid_t iid, void** out) override try {
    // The caller's locator wins; a null one falls back to the locator this factory was created
    // with.
    return oqa::CreateObject<RpnqTask>(locator ? locator : locator_.get(), iid, out);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// First step towards a task: GetTaskFactory gives a factory, CreateInstance a task, and Start runs
// it. The class id is checked here and again in Start, so the same kRpnqTaskClassId must be passed
// both times.
class RpnqTaskSource : public ServiceBase, public oqa::Implements<IRpnqTaskSource> {
 public:
  using ServiceBase::ServiceBase;
  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t GetTaskFactory(oqa::clsid_t clsid, oqa::IObjectFactory** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    // An unknown class id gives kNotImplemented here, whereas RpnqTask::Start answers
    // kInvalidArgument. *out is already null by then.
    if (clsid != kRpnqTaskClassId) return rc::kNotImplemented;
    return oqa::CreateObject<RpnqTaskFactory>(locator_.get(), oqa::IObjectFactory::kIid,
                                              reinterpret_cast<void**>(out));
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Checks and converts the character range, then leaves the template choice to rpn::EncodePath.
class PathCoder : public ServiceBase, public oqa::Implements<IFilePathCoder> {
 public:
  using ServiceBase::ServiceBase;
  result_t EncodePath(const char16_t* begin, const char16_t* end, std::uint32_t* template_id,
                      oqa::types::u16string_t* encoded) override try {
    // A null begin is allowed if end is null too, which means an empty path. A reversed range is
    // refused because building the string from it would be undefined.
    if (!template_id || !encoded || (!begin && begin != end) || end < begin) {
      return rc::kInvalidArgument;
    }
    std::u16string out;
    *template_id = rpn::EncodePath(std::u16string(begin, end), &out);
    *encoded = oqa::types::u16string_t(out.data(), out.size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Offers one question through two interfaces that differ in how the key is passed, by value or by
// const reference. Both overloads must keep giving the same answer. Calls should go through an
// interface pointer, as a call with a string on the class itself is ambiguous.
class StatisticFilter : public ServiceBase,
                        public oqa::Implements<IStatisticFilter, IStatisticFilterEx> {
 public:
  using ServiceBase::ServiceBase;
  result_t IsStatNeeded(oqa::types::u16string_t key) override try { return core_->StatNeeded(key); }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t IsStatNeeded(const oqa::types::u16string_t& key) override try {
    return core_->StatNeeded(key);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// The bytes produced are the JSON text from SerializeRecord, without a terminating zero, so
// readers must rely on *size.
class BinarySerializer : public ServiceBase, public oqa::Implements<IBinarySerializer> {
 public:
  using ServiceBase::ServiceBase;
  // The buffer comes from the caller's allocator and belongs to the caller on success. Once the
  // arguments pass, both outputs are cleared, and they are set again after the copy, so every
  // later failure leaves null and 0.
  result_t Serialize(const void* record, const oqa::SerObjDescriptor* descriptor,
                     oqa::IAllocator* allocator, std::uint8_t** bytes, std::uint32_t* size) override
      try {
    if (!record || !descriptor || !allocator || !bytes || !size) return rc::kInvalidArgument;
    *bytes = nullptr;
    *size = 0;
    const std::string text = SerializeRecord(record, descriptor);
    // The size is reported in 32 bits, so a text of 4294967296 bytes is refused; the cast would
    // turn that length into 0.
    if (text.size() > 0xffffffffu) return rc::kFileIsTooBig;
    void* memory = allocator->Alloc(text.size());
    if (!memory) return rc::kOutOfMemory;
    std::memcpy(memory, text.data(), text.size());
    *bytes = static_cast<std::uint8_t*>(memory);
    *size = static_cast<std::uint32_t>(text.size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Sends a record straight through SendStat, in contrast to QueuedSender, which uses PostStat.
class StatisticsSender : public ServiceBase, public oqa::Implements<IStatisticsSender> {
 public:
  using ServiceBase::ServiceBase;
  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  // The range is handed on as a begin and end pair. The string argument is unnamed and doesn't
  // influence the result.
  result_t SendAndCheckDelivery(std::uint32_t type_id, ByteRange bytes,
                                const oqa::types::u16string_t&) override try {
    return core_->SendStat(type_id, bytes.begin, bytes.end);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Both Post overloads lead to the same PostStat call; they differ in passing the request and key
// by value or by reference. A change to one has to be made to the other as well.
class QueuedSender : public ServiceBase,
                     public oqa::Implements<IQueuedStatisticsSender, IQueuedStatisticsSenderEx> {
 public:
  using ServiceBase::ServiceBase;
  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t Post(RecordRequest request, oqa::types::u16string_t key) override try {
    return core_->PostStat(request, key);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t Post(const RecordRequest& request, const oqa::types::u16string_t& key) override try {
    return core_->PostStat(request, key);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Same arrangement as StatisticFilter: two interfaces, one core call.
class SendInfoUpdater : public ServiceBase,
                        public oqa::Implements<ISendInfoUpdater, ISendInfoUpdaterEx> {
 public:
  using ServiceBase::ServiceBase;
  result_t UpdateSendInfo(oqa::types::u16string_t key) override try {
    return core_->UpdateSendInfo(key);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t UpdateSendInfo(const oqa::types::u16string_t& key) override try {
    return core_->UpdateSendInfo(key);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
};

// Takes requests by service name with an untyped data pointer. Request and Request2 differ in that
// the former supplies a timeout, and both end in Dispatch.
class RequestTarget : public ServiceBase, public oqa::Implements<engine::IRequestTarget> {
 public:
  using ServiceBase::ServiceBase;
  // The value becomes Dispatch's timeout, which "reputation" uses and "status" ignores. The
  // trailing 64-bit argument is ignored.
  result_t Request(const oqa::types::string_t& service, void* data, std::uint32_t value,
                   std::uint64_t) override try {
    return Dispatch(service, data, value);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t Request2(const oqa::types::string_t& service, void* data, std::uint64_t) override try {
    return Dispatch(service, data, 0);
  }
  OQA_CATCH_ALL_RETURN(tracer(), RPN_TAG)

 private:
  // The name selects the struct that data is cast to, so the caller must pass a StatusQuery for
  // "status" and a ReputationQuery for "reputation"; a mismatch can't be detected. Null data is
  // refused before the name is looked at, even for an unknown service.
  result_t Dispatch(const oqa::types::string_t& service, void* data, std::uint32_t timeout_ms) {
    const std::string_view name(service.data(), service.size());
    if (!data) return rc::kInvalidArgument;
    if (name == "status") {
      auto* query = static_cast<engine::StatusQuery*>(data);
      // Set before the core is asked, so a failure or an exception leaves 1 and not an old 0.
      query->status = 1;
      const result_t r = core_->Status();
      if (oqa::Failed(r)) return r;
      // Here 0 means kOk from the core and 1 any other success, such as kFalse. The call itself
      // then returns kOk, so the caller must read query->status for the answer.
      query->status = r == rc::kOk ? 0 : 1;
      return rc::kOk;
    }
    if (name == "reputation") {
      auto* query = static_cast<engine::ReputationQuery*>(data);
      return core_->Reputation(query->items, query->count, query->answers, timeout_ms);
    }
    OQA_TRACE(tracer(), oqa::tracer::kTraceError)
        << RPN_TAG "Unknown engine request <" << name << ">";
    return rc::kNotSupported;
  }
};

// Gives every service class a creator of the same signature, so that kRows can store plain
// function pointers.
template <class T>
result_t Make(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return app_core::CreateServiceObject<T>(locator, out);
}

// Each list names the interfaces its service answers to and should match the class's Implements
// list. Classes with two interfaces need both ids, as in kFilterIids.
constexpr oqa::iid_t kStatusIids[] = {IStatusProvider::kIid};
constexpr oqa::iid_t kTransportIids[] = {ITransportFactory::kIid};
constexpr oqa::service_id_t kTransportKeys[] = {kTransportServiceKey};
constexpr oqa::iid_t kDiscoveryIids[] = {IDiscovery::kIid};
constexpr oqa::iid_t kHipsIids[] = {IHipsRequester::kIid};
constexpr oqa::iid_t kP2pIids[] = {IP2pSender::kIid};
constexpr oqa::iid_t kRpnqIids[] = {IRpnqTaskSource::kIid};
constexpr oqa::iid_t kCoderIids[] = {IFilePathCoder::kIid};
constexpr oqa::iid_t kFilterIids[] = {IStatisticFilter::kIid, IStatisticFilterEx::kIid};
constexpr oqa::iid_t kSerializerIids[] = {IBinarySerializer::kIid};
constexpr oqa::iid_t kSenderIids[] = {IStatisticsSender::kIid};
constexpr oqa::iid_t kQueuedIids[] = {IQueuedStatisticsSender::kIid,
                                      IQueuedStatisticsSenderEx::kIid};
constexpr oqa::iid_t kUpdaterIids[] = {ISendInfoUpdater::kIid, ISendInfoUpdaterEx::kIid};
constexpr oqa::iid_t kTargetIids[] = {engine::IRequestTarget::kIid};

// One row per service: a label, the main interface id, all its ids, extra service keys and the
// creator. The transport factory is the one row with a key. A new service needs its id list above
// and a row here.
const app_core::ServiceRow kRows[] = {
    {"rpn status provider", IStatusProvider::kIid, kStatusIids, {}, &Make<StatusProvider>},
    {"rpn transport factory", ITransportFactory::kIid, kTransportIids, kTransportKeys,
     &Make<TransportFactory>},
    {"rpn discovery", IDiscovery::kIid, kDiscoveryIids, {}, &Make<Discovery>},
    {"rpn hips requester", IHipsRequester::kIid, kHipsIids, {}, &Make<HipsRequester>},
    {"rpn p2p sender", IP2pSender::kIid, kP2pIids, {}, &Make<P2pSender>},
    {"rpn rpnq task source", IRpnqTaskSource::kIid, kRpnqIids, {}, &Make<RpnqTaskSource>},
    {"rpn path coder", IFilePathCoder::kIid, kCoderIids, {}, &Make<PathCoder>},
    {"rpn statistic filter", IStatisticFilter::kIid, kFilterIids, {}, &Make<StatisticFilter>},
    {"rpn binary serializer",
     IBinarySerializer::kIid,
     kSerializerIids,
     {},
     &Make<BinarySerializer>},
    {"rpn statistics sender", IStatisticsSender::kIid, kSenderIids, {}, &Make<StatisticsSender>},
    {"rpn queued statistics sender",
     IQueuedStatisticsSender::kIid,
     kQueuedIids,
     {},
     &Make<QueuedSender>},
    {"rpn send-info updater", ISendInfoUpdater::kIid, kUpdaterIids, {}, &Make<SendInfoUpdater>},
    {"rpn engine request target",
     engine::IRequestTarget::kIid,
     kTargetIids,
     {},
     &Make<RequestTarget>},
};

}  // namespace

// Appends and leaves existing rows alone. It doesn't look for duplicates, so a second call on the
// same table adds every row again.
void AppendServices(app_core::ServiceTable& table) {
  table.insert(table.end(), std::begin(kRows), std::end(kRows));
}

// The settings are stored before the table gets its rows. If storing them throws, the table is
// unchanged.
void AppendServices(app_core::ServiceTable& table, const CloudSettings& settings) {
  SetCloudSettings(settings);
  rpn::AppendServices(table);
}

}  // namespace rpn
