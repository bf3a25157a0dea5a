// The single exception-to-result boundary that every interface method ends in.
#pragma once

#include <concepts>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/result.h"

namespace oqa {

class ITracer;
class IServiceLocator;

// Must be called inside a catch handler. Writes one error-level record (prefix, then the texts
// of the current exception and of the exceptions nested in it) when a tracer is given and takes
// it, and returns the code the outermost exception stands for; never 0, never throws.
result_t HandleException(ITracer* tracer, const char* prefix) noexcept;
// For code that has nowhere to write (the tracer and its channels, the stores the tracer is found
// through, helpers without a tracer): the code of the current exception as HandleException
// answers it, nothing written. Must be called inside a catch handler.
result_t CurrentExceptionResult() noexcept;
// The same with the locator's tracer; without one, neither tracer nor prefix is used.
result_t HandleException(IServiceLocator* locator, const char* prefix) noexcept;
// The tracer held in an interface holder (anything whose get() gives an ITracer*).
template <class Holder>
requires requires(const Holder& h) {
  { h.get() } -> std::convertible_to<ITracer*>;
}
result_t HandleException(const Holder& tracer, const char* prefix) noexcept {
  return HandleException(static_cast<ITracer*>(tracer.get()), prefix);
}

}  // namespace oqa

// The catch-all that ends every interface method, e.g. `OQA_CATCH_ALL_RETURN(tracer_, "zph: avs:
// ")`. The log line reads "<tag>Exception caught at line <line> => <text>".
#define OQA_CATCH_ALL_RETURN(tracer, tag)                                                 \
  catch (...) {                                                                           \
    return ::oqa::HandleException(                                                        \
        (tracer), tag "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => "); \
  }
