// Result codes: the 32-bit value every interface method returns, its named constants and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oqa {

// Bit 31 failure, bits 16..30 facility, bits 0..15 code. Negative means failure.
using result_t = std::int32_t;

namespace rc {
#define OQA_CORE_RESULT(code, name, text) \
  inline constexpr result_t name = static_cast<result_t>(static_cast<std::uint32_t>(code));
#define OQA_PLATFORM_RESULT(code, name, text) \
  inline constexpr result_t name = static_cast<result_t>(static_cast<std::uint32_t>(code));
#include "component/oqa/rtl/result_codes.def"
}  // namespace rc

constexpr bool Failed(result_t r) noexcept { return r < 0; }
constexpr bool Succeeded(result_t r) noexcept { return r >= 0; }
constexpr std::uint32_t Facility(result_t r) noexcept {
  return (static_cast<std::uint32_t>(r) >> 16) & 0x7fffu;
}

// A static text of known length; data is null for the empty text.
struct ResultText {
  const char* data = nullptr;
  std::size_t length = 0;
  std::string_view view() const noexcept { return {data ? data : "", length}; }
};

// Facility 0 codes, "Unknown result code" for any other value.
ResultText GetResultCodeName(result_t code) noexcept;
// Facility 1 codes, "Unknown result code" for any other value.
ResultText GetSystemResultCodeName(result_t code) noexcept;
// The framework's lookup: facility 0 and 1 tables, "Unknown result code" elsewhere.
ResultText GetResultCodeText(result_t code) noexcept;
// The wider lookup that also knows the outside components' facilities 0x2641..0x2644 and
// 0x2646; inside those a code without a row yields the empty text.
ResultText GetComponentResultCodeText(result_t code) noexcept;

// Maps a POSIX errno value to a result code.
result_t ResultFromErrno(int error) noexcept;

}  // namespace oqa
