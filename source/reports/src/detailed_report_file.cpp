// The detailed report file's line templates, value forms and name.
#include "source/reports/detailed_report_file.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>

#include "component/oqa/text/escape.h"
#include "source/tasks/xml_text.h"

namespace zeph::report {
namespace {

// By DetailedLine, without the closing CR LF.
constexpr std::string_view kDetailedTemplates[] = {
    R"(<?xml version="1.0" encoding="UTF-8"?>)",
    "<DetailedReport>",
    "\t<SystemInfo>",
    "\t\t<OsInfo Name=\"{}\">",
    "\t\t\t<OsVolume Name=\"{}\" OsName=\"{}\" />",
    "\t\t</OsInfo>",
    "\t</SystemInfo>",
    "\t<Block Type=\"{}\" StartTime=\"{}\">",
    "\t\t<Event Time=\"{}\"[ Action=\"{}\"][ Object=\"{}\"][ Info=\"{}\"] />",
    "\t</Block>",
    "\t<SelectAction Action=\"{}\"[ Object=\"{}\"] />",
    "\t<Summary ProcessedObjects=\"{}\" DetectedObjects=\"{}\" NeutralizedObjects=\"{}\" />",
    "</DetailedReport>",
};

}  // namespace

// Walks the template once and takes the values in order: {} is replaced by the next value, and [ ]
// encloses an attribute that vanishes when its value is not present. Value text is not scanned
// again, so brackets in it stay literal; XML escaping is the caller's part.
std::string RenderDetailedLine(DetailedLine line, std::initializer_list<DetailedValue> values) {
  const std::string_view pattern = kDetailedTemplates[static_cast<std::uint32_t>(line)];
  const DetailedValue* value = values.begin();
  std::string out;
  out.reserve(pattern.size() + 64);
  std::size_t group_start = std::string::npos;  // where the open optional attribute began
  bool group_empty = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[') {
      group_start = out.size();
      group_empty = false;
    } else if (c == ']') {
      // Cuts the output back to where the group began, from the space before the attribute name to
      // the closing quote, so no empty attribute is left.
      if (group_empty) out.resize(group_start);
      group_start = std::string::npos;
    } else if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      ++i;
      // With too few values the remaining placeholders get empty text instead of a read past the
      // end of the list.
      const DetailedValue given = value != values.end() ? *value++ : DetailedValue("");
      if (group_start != std::string::npos && !given.present) group_empty = true;
      out.append(given.text);
    } else {
      out.push_back(c);
    }
  }
  out.append("\r\n");
  return out;
}

std::string EscapeXml(std::string_view text) { return EscapeXmlText(text); }

std::string EscapedValue(oqa::types::u16string_view text) {
  return EscapeXml(oqa::text::EscapeName(text));
}

std::string NarrowValue(oqa::types::u16string_view text) {
  std::string out;
  char bytes[MB_LEN_MAX];
  for (const char16_t unit : text) {
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(unit), &state);
    // Stops at the first unit that is not exactly one byte in the current C locale; in a UTF-8
    // locale the result ends before the first non-ASCII character.
    if (n != 1) break;
    out.push_back(bytes[0]);
  }
  return EscapeXml(out);
}

std::string DetailedDate(oqa::datetime::datetime_t time) {
  std::tm local{};
  oqa::datetime::ToLocalTime(time, local);
  char text[32];
  // tm counts years from 1900 and months from 0: 124 and 2 become 2024.03.
  std::snprintf(text, sizeof text, "%04d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

std::string DetailedTime(oqa::datetime::datetime_t time) {
  std::tm local{};
  oqa::datetime::ToLocalTime(time, local);
  // The remainder takes the sign of the time, so a negative one is lifted by 1000 below: -20'000
  // gives -2, printed as 998.
  const long long milliseconds = (time / 10'000) % 1'000;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min,
                local.tm_sec, milliseconds < 0 ? milliseconds + 1'000 : milliseconds);
  return text;
}

oqa::types::u16string_t DetailedReportName(oqa::datetime::datetime_t time, std::uint32_t number,
                                           bool scrambled) {
  std::tm local{};
  oqa::datetime::ToLocalTime(time, local);
  char text[80];
  int length =
      std::snprintf(text, sizeof text, "details_%4d.%02d.%02d_%02d.%02d.%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Number 0 keeps the plain name; others go before the extension, as in
  // details_2024.03.05_09.07.02_1.zrp. With a four-digit year the longest name takes 47 of the 80
  // bytes.
  if (number > 0) {
    length += std::snprintf(text + length, sizeof text - length, "_%u", number);
  }
  std::snprintf(text + length, sizeof text - length, "%s", scrambled ? ".zrp.enc1" : ".zrp");
  oqa::types::u16string_t name;
  for (const char* p = text; *p != '\0'; ++p) name.push_back(static_cast<char16_t>(*p));
  return name;
}

}  // namespace zeph::report
