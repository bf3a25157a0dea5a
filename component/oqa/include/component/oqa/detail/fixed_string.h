// A 256-byte text buffer without heap storage, for texts gathered where allocation must not fail.
#pragma once

#include <cstdint>
#include <cstring>

namespace oqa::detail {

// Bytes 0..254 hold the text and its terminator; byte 255 holds the free room (255 - length),
// so a full buffer's last byte is 0 and doubles as the terminator.
class FixedString256 {
 public:
  static constexpr std::uint32_t kRoom = 255;

  FixedString256() noexcept {
    bytes_[0] = 0;
    bytes_[kRoom] = static_cast<char>(kRoom);
  }

  // Copies what fits of the text; the rest is dropped without notice.
  void append(const char* text) noexcept {
    if (text == nullptr) return;
    const std::uint32_t free_room = static_cast<unsigned char>(bytes_[kRoom]);
    const std::uint32_t length = kRoom - free_room;
    const std::size_t wanted = ::strnlen(text, free_room);
    std::memcpy(bytes_ + length, text, wanted);
    const std::uint32_t new_length = length + static_cast<std::uint32_t>(wanted);
    bytes_[new_length] = 0;
    bytes_[kRoom] = static_cast<char>(kRoom - new_length);
  }

  const char* c_str() const noexcept { return bytes_; }
  std::uint32_t size() const noexcept { return kRoom - static_cast<unsigned char>(bytes_[kRoom]); }
  std::uint32_t free_room() const noexcept { return static_cast<unsigned char>(bytes_[kRoom]); }
  bool empty() const noexcept { return bytes_[0] == 0; }

 private:
  char bytes_[256];
};

static_assert(sizeof(FixedString256) == 256);

}  // namespace oqa::detail
