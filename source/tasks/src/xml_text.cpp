// The entity references of XML text.
#include "source/tasks/xml_text.h"

namespace zeph {

// Replaces the five characters that XML reserves with their predefined entities in a single pass,
// so an ampersand it writes is not escaped again; other bytes are copied unchanged.
std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out.append("&quot;");
        break;
      case '&':
        out.append("&amp;");
        break;
      case '\'':
        out.append("&apos;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace zeph
