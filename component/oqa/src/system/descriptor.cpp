// Closing POSIX file descriptors under the result-code convention.
#include "component/oqa/system/descriptor.h"

#include <cerrno>

#include <unistd.h>

namespace oqa::posix {

result_t CloseDescriptor(int fd) noexcept {
  if (::close(fd) != 0) return ResultFromErrno(errno);
  return rc::kOk;
}

}  // namespace oqa::posix
