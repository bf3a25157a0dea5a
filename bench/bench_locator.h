// The locator of the benchmarks that need only an allocator and a tracer: the allocator the
// benchmark makes (services::CreatePlainAllocator) and the tracer that writes nothing.
#pragma once

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/null_tracer.h"

namespace bench_support {

class BenchLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator.get();
    if (iid == oqa::ITracer::kIid) found = oqa::tracer::GetNullTracer();
    if (!found) return oqa::rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return oqa::rc::kOk;
  }
  oqa::objptr_t<oqa::IAllocator> allocator;
};

}  // namespace bench_support
