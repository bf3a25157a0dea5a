// Fuzz entry: the proxy configuration file's text, as "-proxyconfig" names it.
#include "fuzz_entry.h"
#include "fuzz_services.h"
#include "source/platform/proxy_config.h"

QUIBL_FUZZ_ENTRY(proxy_config) {
  quibl_fuzz::FuzzServices& services = quibl_fuzz::Services();
  const oqa::types::string_t text(reinterpret_cast<const char*>(data), size, services.allocator());
  oqa::types::u16string_t server;
  oqa::types::u16string_t user;
  oqa::types::u16string_t password;
  std::uint16_t port = 0;
  zeph::ProxyConfigImpl config(services.locator());
  // A configuration that is taken names a server and a port.
  if (config.Parse(text, &server, &port, &user, &password) == 0 && (server.empty() || port == 0)) {
    __builtin_trap();
  }
  return 0;
}
