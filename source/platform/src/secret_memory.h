// Overwriting memory that held credentials before it is freed or reused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph::detail {

inline void WipeBytes(void* data, std::size_t size) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

template <class CharT>
void Wipe(oqa::types::basic_string_t<CharT>& text) noexcept {
  WipeBytes(text.data(), static_cast<std::size_t>(text.size()) * sizeof(CharT));
}

// The whole capacity: bytes beyond the size may hold an earlier content.
inline void Wipe(oqa::types::vector_t<std::uint8_t>& bytes) noexcept {
  WipeBytes(bytes.data(), static_cast<std::size_t>(bytes.capacity()));
}

// Wipes what it guards when its scope ends, on every way out.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& guarded) noexcept : guarded_(guarded) {}
  ~WipeOnExit() { Wipe(guarded_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& guarded_;
};

}  // namespace zeph::detail
