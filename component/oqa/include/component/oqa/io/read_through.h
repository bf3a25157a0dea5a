// Reading past a cache: for a reader that holds an object's bytes itself and reads them once.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace oqa {

// Offered by an I/O that keeps copies of the bytes it reads (a block cache): reads at the current
// position as Read does and moves it alike, straight from the I/O it stands in front of, and
// keeps no copy of the bytes.
class IReadThrough : public IObject {
 public:
  static constexpr iid_t kIid = 0x5c1e7a93;
  virtual result_t ReadThrough(void* buffer, std::uint32_t size, std::uint32_t* read) = 0;

 protected:
  ~IReadThrough() = default;
};

}  // namespace oqa
