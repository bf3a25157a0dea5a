// The engine's cloud facade over the library's request target.
#include "source/rpn_helpers/rpn_facade.h"

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"

namespace rpn_helpers {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
namespace rc = oqa::rc;

// Passes requests for a named service on to a request target that is looked up once, at
// construction. Both forwarding methods turn the C string into a library string and return the
// target's result unchanged, while exceptions end at this boundary as result codes. The object
// cannot be constructed without a target.
#define AMRPNF_TAG "zph: amrpnf: "

AmRpnFacadeImpl::AmRpnFacadeImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  // The locator's answer is not looked at: only whether an object came back.
  oqa::GetServiceAs(locator, 0, inner_);
  // Whatever the look-up's own reason was, the exception carries kNotInitialized.
  if (!inner_) OQA_THROW_RESULT(rc::kNotInitialized, u"No cloud request target");
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AMRPNF_TAG "AmRpnFacadeImpl " << static_cast<const void*>(this) << " was created";
}

AmRpnFacadeImpl::~AmRpnFacadeImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AMRPNF_TAG "AmRpnFacadeImpl " << static_cast<const void*>(this) << " was destroyed";
}

result_t AmRpnFacadeImpl::ForwardRequest(const char* service, void* data, std::uint32_t value,
                                         std::uint64_t extra) {
  try {
    // The target is tested before the arguments, so without one even a null service name gives
    // kInterfaceNotSupported.
    if (!inner_) return rc::kInterfaceNotSupported;
    if (!service) return rc::kInvalidArgument;
    // This string is destroyed when the method returns, so it serves the target only during the
    // call.
    const oqa::types::string_t name(service, GetAllocator());
    return inner_->Request(name, data, value, extra);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AMRPNF_TAG)
}

result_t AmRpnFacadeImpl::ForwardRequest2(const char* service, void* data, std::uint64_t extra) {
  try {
    if (!inner_) return rc::kInterfaceNotSupported;
    if (!service) return rc::kInvalidArgument;
    const oqa::types::string_t name(service, GetAllocator());
    return inner_->Request2(name, data, extra);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AMRPNF_TAG)
}

result_t AmRpnFacadeImpl::ReservedSlot5() {
  // Does no work; the code only tells whether a target is held.
  return inner_ ? rc::kNotImplemented : rc::kInterfaceNotSupported;
}

result_t AmRpnFacadeImpl::ReservedSlot6() {
  return inner_ ? rc::kNotImplemented : rc::kInterfaceNotSupported;
}

result_t GetAmRpnFacadeFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                               oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<AmRpnFacadeImpl>(AmRpnFacadeImpl::kClassId, locator, clsid, out);
}

}  // namespace rpn_helpers
