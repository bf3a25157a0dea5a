// What the business logic's units share: their log tags and the exception boundary with the
// fixed line numbers the traces are compared by.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/tracer/trace_stream.h"

// The business logic's own lines, and those of the product class.
#define BL_TAG "zph: bl: "
#define PRODUCT_BL_TAG "zeph: bl: "

// Ends an operation with the code of the exception it caught; the line number is the one the
// log has always shown for that operation.
#define BL_CATCH_ALL_RETURN(tracer, tag, line)                                             \
  catch (...) {                                                                            \
    return ::oqa::HandleException((tracer), tag "Exception caught at line " #line " => "); \
  }

namespace zeph::bl::detail {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// A line of 60 '=' characters, which frames the phases of a run in the log.
inline constexpr char kRuler[] = "============================================================";
static_assert(sizeof(kRuler) == 61);

// The cloud helpers' permission settings, as the business logic sets the user's consent level:
// the operations in slot order after those of oqa::IObject.
class IRpnPermissionSettings : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x7da3819e;
  // 1 reputation and statistics, 2 reputation only, 3 neither; 0x80000046 for another value.
  virtual oqa::result_t SetState(const std::uint32_t* state) = 0;

 protected:
  ~IRpnPermissionSettings() = default;
};

}  // namespace zeph::bl::detail
