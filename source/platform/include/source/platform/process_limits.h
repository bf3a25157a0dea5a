// The process's core-file size limit and the superuser test.
#pragma once

#include <sys/resource.h>

#include <cstdint>

#include "component/oqa/rtl/objbase.h"

namespace platform_lib {

// Fills limit with the soft and hard RLIMIT_CORE; 0x80000046 without a locator (limit untouched).
oqa::result_t GetCoreFileSizeLimit(oqa::IServiceLocator* locator, struct rlimit* limit);
// Sets the soft limit to the smaller of requested and the hard limit, which stays as it is.
oqa::result_t SetCoreFileSizeLimit(oqa::IServiceLocator* locator, std::uint32_t requested);
// The real user id; *uid is -2 unless it succeeds.
oqa::result_t GetUid(oqa::IServiceLocator* locator, std::int32_t* uid);
// True when the real user id is 0 (a set-user-id start by another user is not root).
oqa::result_t IsRoot(oqa::IServiceLocator* locator, bool* is_root);

}  // namespace platform_lib
