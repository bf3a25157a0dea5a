// Parsing the proxy configuration file line by line.
#include "source/platform/proxy_config.h"

#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::string_t;
using oqa::types::string_view;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

// Turns the text of a proxy configuration into server, port, user name and password. Parse cuts
// the text into lines, picks the output by the key at the line start and leaves the value to
// GetValue, which splits at the equals sign and converts UTF-8 to UTF-16. A bad line is traced and
// passed over; only the check at the end decides the result, and it asks for a server and a
// non-zero port, while credentials may be empty.
#define CONFIG_TAG "zph: proxy: config: "

namespace {

// The keys match byte for byte, equals sign included, so "Server=" or "server =" is ignored as
// unknown. The number is the length of the text and must follow any change to it.
constexpr string_view kServerKey("server=", 7);
constexpr string_view kPortKey("port=", 5);
constexpr string_view kUserNameKey("username=", 9);
constexpr string_view kPasswordKey("password=", 9);

bool StartsWith(string_view text, string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::uint64_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// The line as messages show it: a password line never with its value.
std::string_view Shown(string_view line) noexcept {
  if (StartsWith(line, kPasswordKey)) return "password=****";
  return {line.data(), line.size()};
}

// Whether the bytes decode as UTF-8 the way the conversion reads them.
bool IsUtf8(string_view text) noexcept {
  for (const char* p = text.begin(); p != text.end();) {
    std::uint32_t code_point = 0;
    const std::uint32_t n = oqa::text::DecodeUtf8Char(p, text.end(), &code_point);
    // Zero bytes taken must end the loop, or p would never reach the end.
    if (n == 0 || code_point > 0x10FFFF) return false;
    p += n;
  }
  return true;
}

// The leading decimal digits, stopping before one that would carry the number above 65535.
std::uint16_t LeadingPort(const u16string_t& value) noexcept {
  std::uint32_t number = 0;
  for (char16_t unit : value) {
    if (unit < u'0' || unit > u'9') break;
    // Tested before it is stored, so "70000" gives 7000, as 7000 * 10 + 0 exceeds 65535, and
    // "8080abc" gives 8080. The product cannot overflow 32 bits.
    const std::uint32_t next = number * 10 + static_cast<std::uint32_t>(unit - u'0');
    if (next > 0xffff) break;
    number = next;
  }
  return static_cast<std::uint16_t>(number);
}

}  // namespace

ProxyConfigImpl::ProxyConfigImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CONFIG_TAG "ProxyConfigImpl " << static_cast<const void*>(this) << " was created";
}

ProxyConfigImpl::~ProxyConfigImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CONFIG_TAG "ProxyConfigImpl " << static_cast<const void*>(this) << " was destroyed";
}

result_t ProxyConfigImpl::GetValue(string_view line, u16string_t* value) {
  if (!value) return rc::kInvalidArgument;
  // Cleared first, so that a failure leaves the value empty. Parse ignores the result for the text
  // fields, hence a later faulty "server=" line erases the server of an earlier one.
  value->clear();
  std::uint64_t separators = 0;
  std::uint64_t first_separator = 0;
  // Walking backwards leaves the lowest index in first_separator: "port=80" ends with one
  // separator at 4.
  for (std::uint64_t i = line.size(); i-- > 0;) {
    if (line[i] == '=') {
      ++separators;
      first_separator = i;
    }
  }
  // Exactly one equals sign is accepted, so a value that contains another one fails here.
  if (separators != 1) {
    OQA_TRACE(GetTracer(), kTraceError)
        << CONFIG_TAG "Invalid values count for line <" << Shown(line) << ">";
    return rc::kUnexpected;
  }
  if (first_separator == 0) {
    OQA_TRACE(GetTracer(), kTraceError) << CONFIG_TAG "Line <" << Shown(line) << "> has empty name";
    return rc::kUnexpected;
  }
  const string_view text(line.data() + first_separator + 1, line.size() - first_separator - 1);
  if (text.empty()) {
    OQA_TRACE(GetTracer(), kTraceInfo) << CONFIG_TAG "Line <" << Shown(line) << "> has empty value";
    return rc::kOk;
  }
  // The bytes are checked beforehand, so malformed text and a failed conversion get different
  // codes.
  const result_t r = IsUtf8(text)
                         ? (oqa::text::Utf8ToUtf16(text, *value) ? rc::kOk : rc::kOutOfMemory)
                         : rc::kInvalidArgument;
  if (oqa::Failed(r)) {
    value->clear();
    OQA_TRACE(GetTracer(), kTraceError)
        << CONFIG_TAG "Can't convert from UTF-8 to UTF-16 string <" << value->c_str()
        << "> with error 0x" << std::hex << static_cast<unsigned>(r);
  }
  return r;
}

result_t ProxyConfigImpl::Parse(const string_t& text, u16string_t* server, std::uint16_t* port,
                                u16string_t* username, u16string_t* password) {
  try {
    if (!server || !port || !username || !password) return rc::kInvalidArgument;
    server->clear();
    *port = 0;
    username->clear();
    password->clear();
    if (text.empty()) return rc::kInvalidArgument;
    OQA_TRACE(GetTracer(), kTraceInfo) << CONFIG_TAG "Parsing proxy config...";

    const char* const end = text.end();
    const char* position = text.begin();
    while (position != end) {
      const char* line_end = position;
      while (line_end != end && *line_end != '\n') ++line_end;
      const string_view line(position, static_cast<std::uint64_t>(line_end - position));
      position = line_end;
      while (position != end && *position == '\n') ++position;

      // Runs of line feeds are skipped above, so a line is empty only when the text starts with a
      // line feed.
      if (line.empty() || line[0] == '#') continue;
      if (StartsWith(line, kServerKey)) {
        GetValue(line, server);
      } else if (StartsWith(line, kPortKey)) {
        u16string_t value;
        // A line that GetValue refuses keeps the port of an earlier line; an empty value or one
        // without a leading digit resets it to 0.
        if (oqa::Failed(GetValue(line, &value))) continue;
        *port = 0;
        if (value.empty() || value[0] < u'0' || value[0] > u'9') {
          OQA_TRACE(GetTracer(), kTraceError)
              << CONFIG_TAG "Can't convert port string <" << value.c_str() << "> to dec";
          continue;
        }
        *port = LeadingPort(value);
      } else if (StartsWith(line, kUserNameKey)) {
        GetValue(line, username);
      } else if (StartsWith(line, kPasswordKey)) {
        GetValue(line, password);
      }
    }

    // Port 0 stands for "no port", so "port=0" fails like a missing line.
    if (!server->empty() && *port != 0) {
      OQA_TRACE(GetTracer(), kTraceInfo) << CONFIG_TAG "Proxy config has been parsed successfully";
      return rc::kOk;
    }
    OQA_TRACE(GetTracer(), kTraceError)
        << CONFIG_TAG "Proxy config doesn't contains hostname or port";
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), CONFIG_TAG)
}

}  // namespace zeph
