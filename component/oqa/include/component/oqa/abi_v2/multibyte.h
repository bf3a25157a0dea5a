// C-locale multibyte text to UTF-16, reporting failures as result codes instead of throwing.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/result.h"
#include "component/oqa/types/string.h"

namespace oqa::abi_v2::text {

// Decodes [first, last) in the current LC_CTYPE encoding and stores it in out from unit index
// pos on (pos 0 replaces the content); a NUL byte is a character of its own. 0, 0x80000046 for
// an undecodable or cut-off sequence or a code point above 0x10FFFF, 0x80000041 when out cannot
// grow. On failure out is unchanged.
result_t MultiByteToUtf16(const char* first, const char* last, oqa::types::u16string_t& out,
                          std::uint64_t pos) noexcept;

}  // namespace oqa::abi_v2::text
