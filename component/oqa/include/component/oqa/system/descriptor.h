// Closing POSIX file descriptors under the result-code convention.
#pragma once

#include "component/oqa/rtl/result.h"

namespace oqa::posix {

// 0, or the mapped errno when close fails. An interrupted close is not retried: on Linux the
// descriptor is gone even then, and a retry could close one that another thread just opened.
result_t CloseDescriptor(int fd) noexcept;

}  // namespace oqa::posix
