// The console clients' factories.
#include "source/clients/console/automode_factories.h"

#include <cstdio>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/clients/console/automode_client.h"

namespace zeph::client {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
namespace rc = oqa::rc;

namespace {

// From this many starts after an active disinfection on, silent mode no longer runs one.
constexpr std::uint32_t kMaxPostAdCountWithAd = 2;

// The initialisers are matched to the fields by position, so their order must follow
// AutomodeFactoryTraits. The three error texts end in "0x" because the result code is appended to
// them in hexadecimal.
constexpr AutomodeFactoryTraits kBaseFactoryTraits = {
    AUTOMODE_TAG,
    "BaseAutomodeClientsFactory ",
    "Can't create base automode client with error 0x",
    "Can't initialize base automode init client with error 0x",
    "Can't initialize base automode client with error 0x",
};

// The two factories differ in these texts and in the class that CreateClient makes; the flow
// itself is shared in AutomodeClientsFactoryBase.
constexpr AutomodeFactoryTraits kZephFactoryTraits = {
    PRODUCT_AUTOMODE_TAG,
    "ZephAutomodeClientsFactory ",
    "Can't create ZEPH automode client with error 0x",
    "Can't initialize ZEPH automode init client with error 0x",
    "Can't initialize ZEPH automode client with error 0x",
};

// The client class behind the identity interface the factory holds.
BaseAutomodeClient* ClientOf(oqa::IObject* identity) {
  // The cast goes back by the route the object came: both CreateClient methods create the client
  // through IScanEventObserver. If one of them used another interface, this cast would yield a
  // wrong address without a compiler error.
  return static_cast<BaseAutomodeClient*>(static_cast<malware_scan::IScanEventObserver*>(identity));
}

// The exception boundary of a factory operation, with the factory's own tag.
result_t HandleFactoryException(oqa::ITracer* tracer, const char* tag, int line) noexcept {
  // snprintf cuts a longer prefix to 95 characters and still terminates it, so a long tag shortens
  // the log line and cannot overrun the buffer.
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "%sException caught at line %d => ", tag, line);
  return oqa::HandleException(tracer, prefix);
}

// The macro uses GetTracer and traits_, so it fits member functions of the factory alone. __LINE__
// expands to the line where the macro is used, which tells the log which operation caught the
// exception.
#define AUTOMODE_FACTORY_CATCH_ALL_RETURN()                            \
  catch (...) {                                                        \
    return HandleFactoryException(GetTracer(), traits_.tag, __LINE__); \
  }

}  // namespace

AutomodeClientsFactoryBase::AutomodeClientsFactoryBase(oqa::IServiceLocator* locator,
                                                       const AutomodeFactoryTraits& traits)
    : ObjectRootEx(locator), traits_(traits) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << traits_.className << static_cast<const void*>(this) << " was created";
}

AutomodeClientsFactoryBase::~AutomodeClientsFactoryBase() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << traits_.className << static_cast<const void*>(this) << " was destroyed";
  client_ = nullptr;
}

result_t AutomodeClientsFactoryBase::SetAutomodeInfo(const AutomodeInfo& info) {
  // Rejected settings leave info_ as it was. GetClient requires info_.silent, so accepted settings
  // are what let it hand out a client.
  if (!info.silent || info.processLevel == kProcessLevelInvalid) return rc::kInvalidArgument;
  info_ = info;
  // The change is made in the factory's copy, not in the caller's settings. A count of 2 leaves
  // adInSilent as given, a count of 3 clears it.
  if (info_.postAdCount > kMaxPostAdCountWithAd) {
    info_.adInSilent = false;
    OQA_TRACE(GetTracer(), kTraceWarning)
        << traits_.tag << "Skip AdInSilent cmd option due post AD count = " << info_.postAdCount;
  }
  return rc::kOk;
}

result_t AutomodeClientsFactoryBase::Verify(std::uint32_t previous) {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << traits_.tag << "Verify: prev = 0x" << std::hex << previous;
    // The client is created once, here; a later call finds it and returns at once. Both getters
    // depend on this step and return kNotInitialized without it.
    if (client_) return rc::kOk;
    const result_t r = CreateClient();
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << traits_.tag << traits_.createFailed << std::hex << r;
      return r;
    }
    return rc::kOk;
  }
  AUTOMODE_FACTORY_CATCH_ALL_RETURN()
}

// Nothing is left to set up at this point, since Verify creates the client; the previous value is
// just logged.
result_t AutomodeClientsFactoryBase::Init(std::uint32_t previous) {
  OQA_TRACE(GetTracer(), kTraceInfo) << traits_.tag << "Init: prev = 0x" << std::hex << previous;
  return rc::kOk;
}

result_t AutomodeClientsFactoryBase::GetInitializationClient(const InitializationClientParameters&,
                                                             std::uint32_t,
                                                             IZephInitializationClient** out) {
  try {
    if (out == nullptr) return rc::kInvalidArgument;
    *out = nullptr;
    if (!client_) return rc::kNotInitialized;
    // The enabling step runs on the first request; later requests go straight to the query below
    // and get the same client object.
    if (!initClientHandedOut_) {
      initClientHandedOut_ = true;
      const result_t r = ClientOf(client_.get())->EnableInitializationClient();
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError) << traits_.tag << traits_.enableFailed << std::hex << r;
        return r;
      }
    }
    return client_->QueryInterface(IZephInitializationClient::kIid, reinterpret_cast<void**>(out));
  }
  AUTOMODE_FACTORY_CATCH_ALL_RETURN()
}

result_t AutomodeClientsFactoryBase::GetClient(const ClientParameters&, std::uint32_t,
                                               IZephClient** out) {
  try {
    if (out == nullptr) return rc::kInvalidArgument;
    *out = nullptr;
    // A client made by Verify is not enough: the settings must be in place too, because they are
    // passed on below.
    if (!client_ || !info_.silent) return rc::kNotInitialized;
    if (!clientHandedOut_) {
      clientHandedOut_ = true;
      // The client copies info_ during this call, so settings given to the factory after the first
      // request no longer reach it.
      const result_t r = ClientOf(client_.get())->CreateScanTaskEndEvent(info_);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << traits_.tag << traits_.prepareFailed << std::hex << r;
        return r;
      }
    }
    // Both getters query the same client_ object, so what the start-up interface and the client
    // interface change is shared state of one object.
    return client_->QueryInterface(IZephClient::kIid, reinterpret_cast<void**>(out));
  }
  AUTOMODE_FACTORY_CATCH_ALL_RETURN()
}

BaseAutomodeClientsFactory::BaseAutomodeClientsFactory(oqa::IServiceLocator* locator)
    : AutomodeClientsFactoryBase(locator, kBaseFactoryTraits) {}

// CreateClient is the step in which the factories differ. The new object is stored in client_ as
// its observer interface, which ClientOf relies on.
result_t BaseAutomodeClientsFactory::CreateClient() {
  return CreateConsoleObject<BaseAutomodeClient, malware_scan::IScanEventObserver>(
      GetServiceLocator(), client_);
}

ZephAutomodeClientsFactory::ZephAutomodeClientsFactory(oqa::IServiceLocator* locator)
    : AutomodeClientsFactoryBase(locator, kZephFactoryTraits) {}

result_t ZephAutomodeClientsFactory::CreateClient() {
  return CreateConsoleObject<ZephAutomodeClient, malware_scan::IScanEventObserver>(
      GetServiceLocator(), client_);
}

}  // namespace zeph::client
