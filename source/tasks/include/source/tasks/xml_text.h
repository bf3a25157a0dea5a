// Text written into the XML files that the scan tasks and reports write by hand.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

// The text with the five characters XML reserves (& < > " ') as their entity references.
std::string EscapeXmlText(std::string_view text);

}  // namespace zeph
