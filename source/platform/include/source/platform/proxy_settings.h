// The product's proxy settings: the configured proxy for the network library, and the proxy
// credentials given or refused per host and port, held in memory only in scrambled form.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/network_proxy.h"

namespace zeph {

// The plain service key of the framework's file factory.
inline constexpr oqa::service_id_t kPlainFileFactoryServiceKey = 0x325e6bc8;

// What the user answers for a proxy; the password is overwritten when the record goes.
struct ProxyCredentials {
  oqa::types::u16string_t userName;
  oqa::types::u16string_t password;

  ProxyCredentials() = default;
  ProxyCredentials(const ProxyCredentials&) = default;
  ProxyCredentials& operator=(const ProxyCredentials&) = default;
  ~ProxyCredentials() {
    volatile char16_t* units = password.data();
    for (std::uint64_t i = 0; i < password.size(); ++i) units[i] = 0;
  }
};

// Asks the user, through the client, for the credentials of a proxy.
class IProxyRequester : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x46237942;
  // 0 with credentials filled, 1 ("False") when the user gave none, or a failure code.
  virtual oqa::result_t RequestProxyCredentials(const network_services::ProxyEntry* entry,
                                                ProxyCredentials* credentials) = 0;

 protected:
  ~IProxyRequester() = default;
};

// The most the proxy configuration file may hold.
inline constexpr std::uint64_t kProxyConfigLimit = 64ull << 10;

class IProxyAuthSettings : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe7f4bab3;
  // Reads the configuration file at path and registers these settings as the network library's
  // proxy source: the only one when the file names a usable proxy, an additional one otherwise.
  // Returns the registration's result only, unless the file is no regular file or is larger than
  // kProxyConfigLimit (0x80010118, 0x80000078): then nothing is registered.
  virtual oqa::result_t SetProxyConfig(const char16_t* path) = 0;
  // Empties the network library's proxy cache, then the credential cache.
  virtual oqa::result_t InvalidateProxyCache() = 0;
  // Fills entry's user name and password for its host and port, from the cache or from the
  // user; 0x80000051 when the user refused them, now or before. reserved is not read.
  virtual oqa::result_t GetProxyCredentials(void* reserved,
                                            network_services::ProxyEntry* entry) = 0;
  // Appends the configured proxy, with its credentials, to *list. The reserved arguments are not
  // read.
  virtual oqa::result_t ResolveProxy(const oqa::types::u16string_t* url, void* reserved1,
                                     void* reserved2, network_services::ProxyList* list) = 0;

 protected:
  ~IProxyAuthSettings() = default;
};

// The detector it hands the network library is one of its bases but is not answered by
// QueryInterface: only the registry gets it.
class ProxySettingsImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<IProxyAuthSettings, network_services::IProxyAuthenticationCallback>,
      public network_services::IProxyDetector {
 public:
  static constexpr oqa::clsid_t kClassId = 0x979b2fe8;

  explicit ProxySettingsImpl(oqa::IServiceLocator* locator);
  ~ProxySettingsImpl();

  oqa::result_t SetProxyConfig(const char16_t* path) override;
  oqa::result_t InvalidateProxyCache() override;
  oqa::result_t GetProxyCredentials(void* reserved, network_services::ProxyEntry* entry) override;
  oqa::result_t ResolveProxy(const oqa::types::u16string_t* url, void* reserved1, void* reserved2,
                             network_services::ProxyList* list) override;
  // The detector's other operation: 1 ("False").
  oqa::result_t ReservedSlot4() override;

 private:
  struct CachedCredentials {
    oqa::types::u16string_t host;
    std::uint16_t port = 0;
    std::uint8_t refused = 0;  // the user declined to give credentials
    oqa::types::vector_t<std::uint8_t> scrambledUserName;
    oqa::types::vector_t<std::uint8_t> scrambledPassword;
  };

  oqa::result_t ReadProxyConfig(const char16_t* path);
  // With the cache lock taken or not: the lock is recursive.
  oqa::result_t AddCredentialsToCache(const network_services::ProxyEntry& entry);
  // The index of the first cache entry for host and port (letter case of the host aside), or
  // the cache's size.
  std::uint64_t FindCached(const oqa::types::u16string_t& host, std::uint16_t port) const;
  oqa::result_t EncryptCredentials(const oqa::types::u16string_t& userName,
                                   const oqa::types::u16string_t& password,
                                   oqa::types::vector_t<std::uint8_t>& scrambledUserName,
                                   oqa::types::vector_t<std::uint8_t>& scrambledPassword);
  oqa::result_t DecryptCredentials(const oqa::types::vector_t<std::uint8_t>& scrambledUserName,
                                   const oqa::types::vector_t<std::uint8_t>& scrambledPassword,
                                   oqa::types::u16string_t& userName,
                                   oqa::types::u16string_t& password);

  // Serialises every use of the cache; GetProxyCredentials holds it while the user answers, so
  // a second thread's request waits for the first answer. Recursive, so that a call made on the
  // same thread meanwhile (the client adding what the user typed, say) cannot wait on itself.
  pthread_mutex_t cache_mutex_;
  oqa::types::vector_t<CachedCredentials> cache_;
  // Empty host: no proxy configured. Written only by SetProxyConfig, before the network library
  // asks, and read without the lock.
  network_services::ProxyEntry configured_;
};

// The factory getter of the proxy settings' unit.
oqa::result_t GetProxySettingsFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                      oqa::IObjectFactory** out) noexcept;

}  // namespace zeph
