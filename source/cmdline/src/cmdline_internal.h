// What the helper's source files share.
#pragma once

#include <cstdint>

namespace zeph::detail {

// "English", "Russian" or "Invalid".
const char* LanguageWord(std::uint32_t language);

}  // namespace zeph::detail
