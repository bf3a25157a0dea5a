// Reading and lowering the core-file size limit, and the superuser test.
#include "source/platform/process_limits.h"

#include <unistd.h>

#include <cerrno>
#include <ios>

#include "component/oqa/tracer/trace_stream.h"

namespace platform_lib {

using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
namespace rc = oqa::rc;

// Reads and sets the soft limit on core-dump size through getrlimit and setrlimit, and tests
// whether the process runs as user 0. The setter first reads the current pair through the getter,
// so the hard limit goes back unchanged. A failed limit call is converted from errno to a result
// code, traced and returned. The user tests put a "no" answer into their output before they check
// the locator.
result_t GetCoreFileSizeLimit(oqa::IServiceLocator* locator, struct rlimit* limit) {
  if (!locator || !limit) return rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  if (::getrlimit(RLIMIT_CORE, limit) != 0) {
    // Saved at once, because the conversion and the tracing below may overwrite errno.
    const int error = errno;
    const result_t r = oqa::ResultFromErrno(error);
    OQA_TRACE(tracer, kTraceError)
        << "zph: linux misc: Can't get RLIMIT_CORE with error 0x" << std::hex
        << static_cast<unsigned>(r) << " (0x" << static_cast<unsigned>(error) << ")";
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << "zph: linux misc: RLIMIT_CORE soft <"
                                << static_cast<std::uint64_t>(limit->rlim_cur) << ">, hard <"
                                << static_cast<std::uint64_t>(limit->rlim_max) << ">";
  return rc::kOk;
}

result_t SetCoreFileSizeLimit(oqa::IServiceLocator* locator, std::uint32_t requested) {
  if (!locator) return rc::kInvalidArgument;
  struct rlimit limit;
  result_t r = GetCoreFileSizeLimit(locator, &limit);
  if (oqa::Failed(r)) return r;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  // The kernel refuses a soft limit above the hard one, so the request is capped: with a hard
  // limit of 4096, a request of 10000 sets 4096 and a request of 0 sets 0.
  limit.rlim_cur = requested < limit.rlim_max ? static_cast<rlim_t>(requested) : limit.rlim_max;
  if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
    const int error = errno;
    r = oqa::ResultFromErrno(error);
    OQA_TRACE(tracer, kTraceError)
        << "zph: linux misc: Can't set soft RLIMIT_CORE into <"
        << static_cast<std::uint64_t>(limit.rlim_cur) << "> with error 0x" << std::hex
        << static_cast<unsigned>(r) << " (0x" << static_cast<unsigned>(error) << ")";
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << "zph: linux misc: RLIMIT_CORE soft limit was set into <"
                                << static_cast<std::uint64_t>(limit.rlim_cur) << "> (<" << requested
                                << "> was requested)";
  // Reading back traces the limits now in force, and its result becomes the setter's.
  return GetCoreFileSizeLimit(locator, &limit);
}

result_t GetUid(oqa::IServiceLocator* locator, std::int32_t* uid) {
  if (!uid) return rc::kInvalidArgument;
  *uid = -2;
  if (!locator) return rc::kInvalidArgument;
  *uid = static_cast<std::int32_t>(::getuid());
  return rc::kOk;
}

// The real user ID decides, not the effective one.
result_t IsRoot(oqa::IServiceLocator* locator, bool* is_root) {
  if (!is_root) return rc::kInvalidArgument;
  *is_root = false;
  if (!locator) return rc::kInvalidArgument;
  std::int32_t uid = -2;
  const result_t r = GetUid(locator, &uid);
  if (oqa::Failed(r)) return r;
  *is_root = uid == 0;
  return rc::kOk;
}

}  // namespace platform_lib
