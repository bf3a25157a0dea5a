// The UTF-16 text type that exceptions carry as their message and description.
#pragma once

#include "component/oqa/types/string.h"

namespace oqa::detail {

// On the C heap (no allocator): an exception must be constructible anywhere.
using ExceptionMessage = types::basic_string_t<char16_t>;

}  // namespace oqa::detail
