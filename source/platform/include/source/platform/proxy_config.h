// The proxy configuration file: "server=", "port=", "username=" and "password=" lines.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"

namespace zeph {

// Parses the bytes of one configuration file; lives on its user's stack. Values are everything
// after the '=' to the end of the line (blanks and a carriage return included); a key set by
// several lines takes its last line. A password is never written to the trace.
class ProxyConfigImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  // A locator without allocator or tracer throws oqa::GetInterfaceException.
  explicit ProxyConfigImpl(oqa::IServiceLocator* locator);
  ~ProxyConfigImpl();
  ProxyConfigImpl(const ProxyConfigImpl&) = delete;
  ProxyConfigImpl& operator=(const ProxyConfigImpl&) = delete;

  // 0 when the text names a server and a port other than 0; 0x80000046 for an empty text;
  // 0x8000004c without them (the outputs keep what the lines set). Lines that cannot be used
  // are logged and passed over.
  oqa::result_t Parse(const oqa::types::string_t& text, oqa::types::u16string_t* server,
                      std::uint16_t* port, oqa::types::u16string_t* username,
                      oqa::types::u16string_t* password);

  // The value of one "key=value" line: 0 (an empty value included), 0x80000040 for a line
  // with no or a second '=' or an empty key, 0x80000046 for a value that is not UTF-8.
  oqa::result_t GetValue(oqa::types::string_view line, oqa::types::u16string_t* value);
};

}  // namespace zeph
