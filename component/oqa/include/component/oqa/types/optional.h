// The framework's optional value: the value, then a one-byte engaged flag.
#pragma once

#include <cstdint>

namespace oqa::types {

// Plain layout (readers outside the program look at it through descriptors): the value first,
// then 1 when a value is present; the structure keeps the value's alignment. A copy carries the
// value only when the source has one, whatever its value bytes hold otherwise; a move leaves the
// source without a value.
template <class T>
struct optional_t {
  using value_type = T;

  T value{};
  std::uint8_t engaged = 0;

  optional_t() = default;
  optional_t(const optional_t& other) { Take(other); }
  optional_t(optional_t&& other) noexcept {
    Take(other);
    other.reset();
  }
  optional_t& operator=(const optional_t& other) {
    if (this != &other) Take(other);
    return *this;
  }
  optional_t& operator=(optional_t&& other) noexcept {
    if (this != &other) {
      Take(other);
      other.reset();
    }
    return *this;
  }
  ~optional_t() = default;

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

 private:
  void Take(const optional_t& other) noexcept {
    if (other.engaged != 0) {
      value = other.value;
      engaged = 1;
    } else {
      reset();
    }
  }
};

static_assert(sizeof(optional_t<std::uint64_t>) == 16);
static_assert(sizeof(optional_t<bool>) == 2);

}  // namespace oqa::types
