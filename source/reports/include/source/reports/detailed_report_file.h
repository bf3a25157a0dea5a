// The detailed scan report's file: its name, and the lines it is made of, each built whole in
// memory from a template and its values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "component/oqa/system/datetime.h"
#include "component/oqa/types/string.h"

namespace zeph::report {

// The lines of the file. In a template "{}" takes the next value, and "[...]" encloses an
// attribute that is left out when its value is empty.
enum class DetailedLine : std::uint32_t {
  kXmlHeader,     // <?xml ...?>
  kReportOpen,    // <DetailedReport>
  kSystemOpen,    // <SystemInfo>
  kOsOpen,        // <OsInfo Name=...>
  kOsVolume,      // <OsVolume Name=... OsName=... />
  kOsClose,       // </OsInfo>
  kSystemClose,   // </SystemInfo>
  kBlockOpen,     // <Block Type=... StartTime=...>
  kEvent,         // <Event Time=... [Action] [Object] [Info] />
  kBlockClose,    // </Block>
  kSelectAction,  // <SelectAction Action=... [Object] />
  kSummary,       // <Summary .../>
  kReportClose,   // </DetailedReport>
};

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// One value of a line. Whether an optional attribute is written is decided on the text before
// its conversion, so a text that converts to nothing still gives the attribute.
struct DetailedValue {
  DetailedValue(const char* value) : text(value), present(!text.empty()) {}         // NOLINT
  DetailedValue(std::string_view value) : text(value), present(!text.empty()) {}    // NOLINT
  DetailedValue(const std::string& value) : text(value), present(!text.empty()) {}  // NOLINT
  DetailedValue(std::string_view value, bool given) : text(value), present(given) {}

  std::string_view text;
  bool present;
};

// The line with its values put in and CR LF at its end. Values are used as given: escape them
// first.
std::string RenderDetailedLine(DetailedLine line, std::initializer_list<DetailedValue> values);

// A UTF-16 text in the printable form of names (oqa::text::EscapeName: no control character, no
// byte that is not UTF-8, nothing XML 1.0 forbids) with the five XML specials escaped.
std::string EscapedValue(oqa::types::u16string_view text);
// Each unit through the C library's wide-to-multibyte conversion up to the first one that does
// not give exactly one byte; then escaped like the others.
std::string NarrowValue(oqa::types::u16string_view text);
// UTF-8 with the five XML specials escaped.
std::string EscapeXml(std::string_view text);

// "2024.03.13" and "15:26:32.125" in local time.
std::string DetailedDate(oqa::datetime::datetime_t time);
std::string DetailedTime(oqa::datetime::datetime_t time);

// "details_2024.03.13_15.26.32.zrp" in local time; a number above 0 comes before ".zrp" as
// "_1", "_2", ...; ".enc1" after it when scrambled.
oqa::types::u16string_t DetailedReportName(oqa::datetime::datetime_t time, std::uint32_t number,
                                           bool scrambled);

}  // namespace zeph::report
