// What the two halves of the fshlp library share: the per-call services and the log tag.
#pragma once

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/fshlp.h"

#define FSHLP_TAG "zph: fshlp: "

namespace fshlp::detail {

// The allocator and tracer of one call, released when it returns. A missing tracer only
// silences the log; a missing allocator leaves the strings on the global heap.
struct CallServices {
  explicit CallServices(oqa::IServiceLocator* locator) {
    oqa::GetServiceAs(locator, 0, allocator);
    oqa::GetServiceAs(locator, 0, tracer);
  }
  oqa::types::string_t Narrow() const { return oqa::types::string_t(allocator.get()); }
  Path Wide() const { return Path(allocator.get()); }

  oqa::objptr_t<oqa::IAllocator> allocator;
  oqa::objptr_t<oqa::ITracer> tracer;
};

inline bool IsAbsent(oqa::result_t r) noexcept {
  return r == oqa::rc::kFileNotFound || r == oqa::rc::kPathNotFound || r == oqa::rc::kFalse;
}

// The mapped errno of a call that failed; never a success code.
inline oqa::result_t ErrnoResult(int error) noexcept {
  const oqa::result_t r = oqa::ResultFromErrno(error);
  return oqa::Failed(r) ? r : oqa::rc::kUnexpected;
}

}  // namespace fshlp::detail
