// The cloud helper's connection check, RPNQ task, p2p channel and the library helpers that the
// statistics senders share.
#include "source/rpn_helpers/rpn_helper.h"

#include <cstring>
#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/rpn/features.h"
#include "rpn_helper_internal.h"
#include "source/platform/proxy_settings.h"
#include "source/rpn_helpers/rpn_permissions.h"

namespace RPN_Lib {

using oqa::objptr_t;
using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

namespace {

// The path variables that name the two connectivity-check hosts; their port is always 80.
const char16_t* const kCheckHostVariables[] = {u"%RpnCheckHost1%", u"%RpnCheckHost2%"};
constexpr char kCheckPort[] = "80";

// Refers to the string's own characters without copying them, so the view must not outlive the
// string or a change to it.
std::string_view View(const oqa::types::string_t& text) noexcept {
  return {text.data(), text.size()};
}

// The host a path variable names, or false when it is not set.
bool ReadCheckHost(oqa::IEnvironment* environment, const char16_t* variable,
                   oqa::types::string_t* host) {
  u16string_t value;
  // A missing environment or a failed expansion counts as a variable that is not set, so
  // CheckStatus skips that host and does not fail.
  if (!environment || oqa::Failed(environment->ExpandEnvironmentVars(variable, &value))) {
    return false;
  }
  // Text that comes back unexpanded, such as %RpnCheckHost1% for the variable %RpnCheckHost1%,
  // also counts as not set. Without this test the variable's own name would be used as a host
  // name.
  if (value.empty() || value.view() == oqa::types::u16string_view(variable)) return false;
  // A value that cannot be converted, or that converts to nothing, is treated as not set too. The
  // caller may use the host only after true.
  return oqa::Succeeded(oqa::text::Utf16ToUtf8(value.view(), *host)) && !host->empty();
}

}  // namespace

RpnHelperImpl::RpnHelperImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RPNLIB_TAG "RpnHelperImpl " << static_cast<const void*>(this) << " was created";
}

RpnHelperImpl::~RpnHelperImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RPNLIB_TAG "RpnHelperImpl " << static_cast<const void*>(this) << " was destroyed";
}

// Hands back the code it was given, so a caller can trace a failed step and return its code in one
// statement.
result_t RpnHelperImpl::Failure(const char* what, result_t code) {
  OQA_TRACE(GetTracer(), kTraceError)
      << RPNLIB_TAG << what << " with error 0x" << std::hex << static_cast<unsigned>(code);
  return code;
}

// The methods that contact the cloud call this before their other work and stop on its failure.
// The checker's own code goes only into the trace; the caller gets kProhibited whatever the
// refusal was.
result_t RpnHelperImpl::CheckConsent(const char* feature) {
  objptr_t<rpn::requirements::IPermissionsChecker> checker;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, checker);
  if (checker) {
    // The name is passed as a begin and end pair, so its terminating zero is not part of what is
    // turned into the id.
    r = checker->CheckPermission(rpn_helpers::NameToId(feature, feature + std::strlen(feature)));
  }
  // Compared with kOk and not tested with Succeeded: a success code other than kOk from the
  // checker is still a refusal.
  if (r == rc::kOk) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceInfo)
      << RPNLIB_TAG "Cloud feature <" << feature << "> is not permitted (0x" << std::hex
      << static_cast<unsigned>(r) << "); nothing is sent, error 0x"
      << static_cast<unsigned>(rc::kProhibited);
  return rc::kProhibited;
}

// Runs consent, proxy reset, discovery, test connections and the status query in that order, and
// the first failure ends the check with its code. The result is kOk when online and kInvalidState
// when the status provider answers without failing but is not online.
result_t RpnHelperImpl::CheckStatus(std::uint32_t timeout_ms) {
  try {
    result_t r = CheckConsent(rpn::requirements::kFeatureDiscovery);
    if (oqa::Failed(r)) return r;
    oqa::IServiceLocator* const locator = GetServiceLocator();

    objptr_t<zeph::IProxyAuthSettings> proxy;
    r = oqa::GetServiceAs(locator, 0, proxy);
    if (oqa::Failed(r)) return Failure("Can't query proxy auth settings", r);
    // Comes before discovery and the test connections, so that these do not start from proxy data
    // cached earlier.
    r = proxy->InvalidateProxyCache();
    if (oqa::Failed(r)) return Failure("Can't invalidate proxies", r);

    r = StartDiscovery();
    if (oqa::Failed(r)) return Failure("Can't set discovery settings", r);

    objptr_t<rpn::ITransportFactory> factory;
    r = oqa::GetServiceAs(locator, rpn::kTransportServiceKey, factory);
    if (oqa::Failed(r)) return Failure("Can't query transport factory", r);
    objptr_t<rpn::ITransport> transport;
    r = factory->CreateTransport(transport.put());
    if (oqa::Failed(r)) return Failure("Can't create transport", r);

    // An unconfigured product opens no connection: the status provider alone decides.
    const objptr_t<oqa::IEnvironment> environment = oqa::GetServiceAs<oqa::IEnvironment>(locator);
    // Becomes true as soon as one host is configured, whether or not its connection then succeeds.
    // It only decides about the warning after the loop.
    bool tested = false;
    for (const char16_t* variable : kCheckHostVariables) {
      rpn::RpnEndpoint endpoint;
      // One unset host does not stop the other from being tested.
      if (!ReadCheckHost(environment.get(), variable, &endpoint.host)) continue;
      endpoint.port = kCheckPort;
      endpoint.flag = false;
      tested = true;
      // The hosts are tried one after the other and each attempt is given the full timeout: with
      // 3000 and two hosts configured, the two attempts get 3000 ms each, not 3000 ms together.
      r = TestConnection(transport.get(), endpoint, timeout_ms);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << RPNLIB_TAG "Can't connect to <" << View(endpoint.host) << ":" << View(endpoint.port)
            << "> with error 0x" << std::hex << static_cast<unsigned>(r);
        // One unreachable host is enough to fail the check; the remaining host and the status
        // provider are then not asked.
        return r;
      }
    }
    // Having no host configured is worth a warning but is no failure, and the check goes on to the
    // status provider.
    if (!tested) {
      OQA_TRACE(GetTracer(), kTraceWarning) << RPNLIB_TAG
          "Connectivity check hosts are not set (%RpnCheckHost1%, "
          "%RpnCheckHost2%); test connections skipped";
    }

    objptr_t<rpn::IStatusProvider> status;
    r = oqa::GetServiceAs(locator, 0, status);
    if (oqa::Failed(r)) return Failure("Can't query rpn status provider", r);
    r = status->GetStatus();
    if (oqa::Failed(r)) return Failure("Can't check rpn status", r);
    // GetStatus has more than one success code. Only kOk means online; the others are turned into
    // kInvalidState below and not passed on, so that offline cannot be taken for a good result.
    if (r == rc::kOk) {
      OQA_TRACE(GetTracer(), kTraceInfo) << RPNLIB_TAG "RPN status: online";
      return rc::kOk;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << RPNLIB_TAG "RPN status: offline";
    return rc::kInvalidState;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

// Shows only that a connection can be made. The connection and its handle belong to local pointers
// that let go of them on return, and no data is sent over them here.
result_t RpnHelperImpl::TestConnection(rpn::ITransport* transport, const rpn::RpnEndpoint& endpoint,
                                       std::uint32_t timeout_ms) {
  if (!transport) return rc::kInvalidArgument;
  objptr_t<rpn::IConnection> connection;
  result_t r = transport->CreateConnection(&endpoint, connection.put());
  if (oqa::Failed(r)) return Failure("Can't create connection", r);
  objptr_t<rpn::IConnectionHandle> handle;
  r = connection->Connect(handle.put(), timeout_ms);
  if (oqa::Failed(r)) return Failure("Can't make connection", r);
  OQA_TRACE(GetTracer(), kTraceInfo) << RPNLIB_TAG "Success connect to <" << View(endpoint.host)
                                     << ":" << View(endpoint.port) << ">";
  return rc::kOk;
}

// A failure is traced twice, here with the exact step and again by CheckStatus under its own text,
// with the same code in both.
result_t RpnHelperImpl::StartDiscovery() {
  objptr_t<rpn::IDiscovery> discovery;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, discovery);
  if (oqa::Failed(r)) return Failure("Can't query discovery", r);
  r = discovery->StartDiscovery();
  if (oqa::Failed(r)) return Failure("Can't start discovery request", r);
  return rc::kOk;
}

result_t RpnHelperImpl::SetRpnqTaskState(bool start) {
  try {
    // Only starting is supported. A call with false is answered before consent is checked and
    // before an object is created.
    if (!start) return rc::kNotImplemented;
    result_t r = CheckConsent(rpn::requirements::kFeatureRpnq);
    if (oqa::Failed(r)) return r;
    oqa::IServiceLocator* const locator = GetServiceLocator();
    objptr_t<app_core::task_manager::task::ITaskStopEvents> notifier;
    // Created ahead of the task because Start takes it as an argument.
    r = oqa::CreateObject<RpnqTaskNotifier>(locator, notifier);
    if (oqa::Failed(r)) return Failure("Can't create rpnq notifier", r);

    objptr_t<rpn::IRpnqTaskSource> source;
    objptr_t<oqa::IObjectFactory> factory;
    objptr_t<rpn::IRpnqTask> task;
    r = oqa::GetServiceAs(locator, 0, source);
    // Each of the following steps runs only if the ones before it succeeded, so r keeps the first
    // failure and a single trace below serves them all.
    if (oqa::Succeeded(r)) r = source->GetTaskFactory(rpn::kRpnqTaskClassId, factory.put());
    if (oqa::Succeeded(r)) {
      r = factory ? factory->CreateInstance(locator, rpn::IRpnqTask::kIid, task.put_void())
                  : rc::kUnexpected;
    }
    // A success code without a task would lead to a null pointer being used below, so it is made a
    // failure first.
    if (oqa::Succeeded(r) && !task) r = rc::kUnexpected;
    if (oqa::Failed(r)) return Failure("Can't create rpnq task", r);

    r = task->Start(rpn::kRpnqTaskClassId, notifier.get());
    if (oqa::Failed(r)) return Failure("Can't start rpnq task", r);
    r = task->Stop();
    if (oqa::Failed(r)) return Failure("Can't stop rpnq task", r);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

// Copies the bytes into a temporary I/O object and leaves the sending to SendP2p, so both forms
// share the name conversion and the choice of mode. A null buffer or a size of zero is refused.
result_t RpnHelperImpl::SendP2pBuffer(const char16_t* name, const void* data, std::uint32_t size,
                                      bool flag) {
  try {
    if (!data || size == 0) return rc::kInvalidArgument;
    // SendP2p asks again, but asking here as well keeps the data from being written to a temporary
    // object when sending is not permitted.
    result_t r = CheckConsent(rpn::requirements::kFeatureP2p);
    if (oqa::Failed(r)) return r;
    objptr_t<oqa::ITemporaryIoFactory> factory;
    r = oqa::GetServiceAs(GetServiceLocator(), 0, factory);
    if (oqa::Failed(r)) return Failure("Can't query temp I/O factory", r);
    objptr_t<oqa::IIO> io;
    r = factory->CreateTemporaryIo(io.put());
    if (oqa::Failed(r)) return Failure("Can't create temp I/O", r);
    r = io->Seek(oqa::kSeekBegin, 0, nullptr);
    if (oqa::Failed(r)) return Failure("Can't seek at begin for temp I/O", r);
    std::uint32_t written = 0;
    r = io->Write(data, size, &written);
    if (oqa::Failed(r)) return Failure("Can't write into temp I/O", r);
    // A write can succeed and still be short, and going on would send a truncated buffer as if it
    // were whole.
    if (written != size) {
      OQA_TRACE(GetTracer(), kTraceError) << RPNLIB_TAG "Unexpected write count 0x" << std::hex
                                          << written << " expected 0x" << size;
      return rc::kUnexpected;
    }
    // Through the object's own interface, as any caller of the stream form would come.
    return static_cast<IZephRpnHelper*>(this)->SendP2p(name, io.get(), flag);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

// The name is optional, while the I/O object is required. The sender's result is returned as it
// is, after being traced for success and failure alike.
result_t RpnHelperImpl::SendP2p(const char16_t* name, oqa::IIO* io, bool flag) {
  try {
    if (!io) return rc::kInvalidArgument;
    result_t r = CheckConsent(rpn::requirements::kFeatureP2p);
    if (oqa::Failed(r)) return r;
    objptr_t<rpn::IP2pSender> sender;
    r = oqa::GetServiceAs(GetServiceLocator(), 0, sender);
    if (oqa::Failed(r)) return Failure("Can't query p2p sender", r);
    // The content is sent from its start wherever the caller left the position; after
    // SendP2pBuffer has written, that is the end of the data. The earlier position is not
    // restored.
    r = io->Seek(oqa::kSeekBegin, 0, nullptr);
    if (oqa::Failed(r)) return Failure("Can't seek at begin for I/O", r);
    oqa::types::string_t converted(GetAllocator());
    // The trace needs real text even when there is no name.
    const char16_t* const shown = name ? name : u"";
    // Taking the length of a null pointer is undefined, so a missing name skips the conversion and
    // leaves the converted string empty.
    if (name) {
      r = oqa::text::Utf16ToMultiByte(name, name + std::char_traits<char16_t>::length(name),
                                      converted);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << RPNLIB_TAG "Can't convert <" << shown << "> with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << RPNLIB_TAG "Sending <" << shown << ">";
    // An empty string goes out as a null pointer, so the sender cannot tell an empty name from a
    // missing one.
    r = sender->Send(io, converted.empty() ? nullptr : converted.c_str(),
                     flag ? rpn::kP2pModeFlagged : rpn::kP2pModePlain);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNLIB_TAG "Sending done with result 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

// Unlike the request methods above, this one has no catch, so an exception reaches the caller.
result_t RpnHelperImpl::EncodeFilePath(const u16string_t& path, std::uint32_t* template_id,
                                       u16string_t* encoded) {
  if (!template_id || !encoded) return rc::kInvalidArgument;
  *template_id = 0;
  // Both results are reset before the coder is looked up, so a failed look-up leaves 0 and an
  // empty string and no older values. For the same reason the output must not be the same string
  // as the path, which is read only afterwards.
  encoded->clear();
  objptr_t<rpn::IFilePathCoder> coder;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, coder);
  if (oqa::Failed(r)) return Failure("Can't query file path coder", r);
  r = coder->EncodePath(path.begin(), path.end(), template_id, encoded);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << RPNLIB_TAG "Can't encode file path <" << path.c_str() << "> with error 0x" << std::hex
        << static_cast<unsigned>(r);
    return r;
  }
  return rc::kOk;
}

// Answers yes only on a clear yes: a missing filter, a failure and a success code other than kOk
// all mean that the statistic is not needed.
bool IsStatNeeded(oqa::IServiceLocator* locator, const u16string_t& key) {
  objptr_t<rpn::IStatisticFilter> filter;
  oqa::GetServiceAs(locator, 0, filter);
  if (!filter) return false;
  // The extended interface is preferred when the filter offers it, with the basic one as the
  // fallback.
  const auto extension = oqa::QueryInterfaceAs<rpn::IStatisticFilterEx>(filter.get());
  const result_t r = extension ? extension->IsStatNeeded(key) : filter->IsStatNeeded(key);
  return r == rc::kOk;
}

// Chooses between the extended and the basic interface as IsStatNeeded does, but works on the
// caller's updater and passes its result code on unchanged.
result_t UpdateSendInfo(rpn::ISendInfoUpdater* updater, const u16string_t& key) {
  if (!updater) return rc::kInvalidArgument;
  const auto extension = oqa::QueryInterfaceAs<rpn::ISendInfoUpdaterEx>(updater);
  return extension ? extension->UpdateSendInfo(key) : updater->UpdateSendInfo(key);
}

result_t GetRpnHelperFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                             oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<RpnHelperImpl>(RpnHelperImpl::kClassId, locator, clsid, out);
}

}  // namespace RPN_Lib
