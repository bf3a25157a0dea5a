// Out-of-line parts of the object model: the construction-failure handler.
#include "component/oqa/rtl/objbase.h"

#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace oqa {

result_t HandleConstructionException(IServiceLocator* locator) noexcept {
  return locator ? HandleException(locator, kConstructionExceptionPrefix)
                 : CurrentExceptionResult();
}

void ThrowFinalConstructFailed(result_t code) {
  throw SystemException("component/oqa/include/component/oqa/rtl/objbase", 671, code,
                        u"FinalConstruct returns error");
}

}  // namespace oqa
