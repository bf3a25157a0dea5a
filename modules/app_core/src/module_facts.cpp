// The signature provider and the module version extractor. Linux files carry neither an
// embedded digital signature nor a version resource, so every file is answered as not signed
// and without a version.
#include "modules/api/app_core_services.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

class SignatureProvider : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<ISignatureProvider> {
 public:
  using ObjectRootEx::ObjectRootEx;

  // The caller's preset record stays as it is: no flag set, no signer, result 0.
  oqa::result_t GetSignature(oqa::IIO* io, std::uint32_t, const oqa::types::vector_t<std::uint8_t>*,
                             SignatureRecord* record) override {
    if (!io || !record) return oqa::rc::kInvalidArgument;
    return oqa::rc::kOk;
  }
};

class ModuleVersionExtractor : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                               public oqa::Implements<IModuleVersionExtractor> {
 public:
  using ObjectRootEx::ObjectRootEx;

  oqa::result_t OpenVersionResource(oqa::IIO* io, IVersionResource** out) override {
    if (!io || !out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    return oqa::rc::kNotFound;
  }
};

}  // namespace

oqa::result_t CreateSignatureProvider(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<SignatureProvider>(locator, out);
}

oqa::result_t CreateModuleVersionExtractor(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<ModuleVersionExtractor>(locator, out);
}

}  // namespace app_core
