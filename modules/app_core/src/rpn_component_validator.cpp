// The check the program makes of the cloud library before it relies on it: every component the
// product updates must answer through the locator.
#include <ios>
#include <iterator>

#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

// Status provider, transport factory, discovery, reputation requester, p2p sender and the
// engine's cloud target.
constexpr oqa::iid_t kRpnComponentIids[] = {0x45416d49, 0x89aab616, 0x4fb6db3f,
                                            0x95ec534f, 0x00775386, 0xeafd34bf};

class RpnComponentValidator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                              public oqa::Implements<IRpnComponentValidator> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t Validate() override {
    for (const oqa::iid_t iid : kRpnComponentIids) {
      oqa::IObject* component = nullptr;
      const result_t r =
          GetServiceLocator()->GetService(iid, 0, reinterpret_cast<void**>(&component));
      if (r == rc::kInterfaceNotSupported) {
        OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
            << "zph: rpnvalidator: Component 0x" << std::hex << iid << " is missing";
        return rc::kFalse;
      }
      if (oqa::Failed(r)) return r;
      if (component != nullptr) component->Release();
    }
    return rc::kOk;
  }
};

}  // namespace

result_t CreateRpnComponentValidator(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<RpnComponentValidator>(locator, out);
}

}  // namespace app_core
