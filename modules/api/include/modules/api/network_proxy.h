// The network library's proxy interfaces: where proxies come from, which to use for a URL, and
// how the resolved proxies are forgotten.
#pragma once

#include <cstdint>
#include <cstring>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace network_services {

struct ProxyEntry {
  oqa::types::u16string_t host;
  std::uint16_t port = 0;
  std::uint32_t authMethod = 0;
  oqa::types::u16string_t userName;
  oqa::types::u16string_t password;
  oqa::types::vector_t<std::uint8_t> scrambledUserName;
  oqa::types::vector_t<std::uint8_t> scrambledPassword;
  std::uint32_t kind = 0;

  ProxyEntry() = default;
  ProxyEntry(const ProxyEntry&) = default;
  ProxyEntry& operator=(const ProxyEntry&) = default;
  // A password must not outlive its entry in memory.
  ~ProxyEntry() {
    if (!password.empty()) {
      volatile char16_t* units = password.data();
      for (std::uint64_t i = 0; i < password.size(); ++i) units[i] = 0;
    }
  }
};

using ProxyList = oqa::types::vector_t<ProxyEntry>;

// A source of proxies for URLs (the product registers one).
class IProxyDetector : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0030;
  // Appends the proxies for url to *list; the two middle arguments are passed as null.
  virtual oqa::result_t ResolveProxy(const oqa::types::u16string_t* url, void* reserved1,
                                     void* reserved2, ProxyList* list) = 0;
  // 1 ("False").
  virtual oqa::result_t ReservedSlot4() = 0;

 protected:
  ~IProxyDetector() = default;
};

class IProxyCacheInvalidator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8a7079f3;
  // Forgets every proxy resolved so far.
  virtual oqa::result_t InvalidateCache() = 0;

 protected:
  ~IProxyCacheInvalidator() = default;
};

// Which proxies the network library uses for a URL; the answers are cached per scheme and host.
class IProxyProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x7eec5f72;
  // Appends the proxies for url to *list, without credentials (a proxy that asks for them gets
  // them from the product's authentication callback); none appended means a direct connection.
  virtual oqa::result_t GetProxies(const char16_t* url, ProxyList* list) = 0;

 protected:
  ~IProxyProvider() = default;
};

class IProxySourceRegistry : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x83b126de;
  // From now on only detector is asked.
  virtual oqa::result_t SetExclusiveProxySource(IProxyDetector* detector) = 0;
  // detector is asked after those added before; 0x80010105 when it was added already.
  virtual oqa::result_t AddProxySource(IProxyDetector* detector) = 0;

 protected:
  ~IProxySourceRegistry() = default;
};

// Credentials for a proxy that asks for authentication (the product implements it).
class IProxyAuthenticationCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x4081cb4f;
  // Fills entry's user name and password for its host and port; reserved is passed as null.
  // 0x80000051 when the user refused them.
  virtual oqa::result_t GetProxyCredentials(void* reserved, ProxyEntry* entry) = 0;

 protected:
  ~IProxyAuthenticationCallback() = default;
};

}  // namespace network_services

static_assert(sizeof(network_services::ProxyEntry) == 224);
