// The framework's optional value: the value, then a one-byte engaged flag.
#pragma once

#include <cstdint>

namespace oqa::types {

// Plain layout (readers outside the program look at it through descriptors): the value first,
// then 1 when a value is present; the structure keeps the value's alignment.
template <class T>
struct optional_t {
  T value{};
  std::uint8_t engaged = 0;

  bool has_value() const noexcept { return engaged != 0; }
  void reset() noexcept {
    value = T{};
    engaged = 0;
  }
  optional_t& operator=(const T& v) {
    value = v;
    engaged = 1;
    return *this;
  }
};

static_assert(sizeof(optional_t<std::uint64_t>) == 16);
static_assert(sizeof(optional_t<bool>) == 2);

}  // namespace oqa::types
