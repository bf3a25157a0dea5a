// The texts of the exception family: what(), descriptions and property rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "component/oqa/rtl/error_handling/exception_data.h"
#include "component/oqa/rtl/error_handling/exception_message.h"
#include "component/oqa/rtl/result.h"

namespace oqa::detail {

// site "(" line "): " message "." properties "Call stack:\n" frames, into an empty text.
void ComposeWhat(ExceptionText& text, const char* file, int line, const ExceptionData& data);
// ": " when text is not empty, "0x%08x (" code text ")".
void AppendResultDescriptionUtf16(ExceptionMessage& text, result_t code);
// ". At " file "(" line ") ".
void AppendSiteUtf16(ExceptionMessage& text, const char* file, int line);
// The text of a kind-7 property.
std::string_view PropertyText(const ExceptionProperty& property) noexcept;

}  // namespace oqa::detail
