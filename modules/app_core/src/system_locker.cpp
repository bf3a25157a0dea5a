// The system locker: records that an active disinfection has locked the system for this run.
#include <atomic>

#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

class SystemLocker : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<ISystemLocker> {
 public:
  using ObjectRootEx::ObjectRootEx;

  // The lock lasts for the rest of the run; nothing in it touches other processes.
  result_t StartLocking() override {
    if (locked_.exchange(true)) return rc::kFalse;
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceInfo) << "zph: locker: System locking started";
    return rc::kOk;
  }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace

result_t CreateSystemLocker(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<SystemLocker>(locator, out);
}

}  // namespace app_core
