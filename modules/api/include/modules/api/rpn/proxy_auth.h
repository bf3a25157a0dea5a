// The product's answer to a proxy that asks the network library for credentials.
#pragma once

#include "modules/api/network_proxy.h"

namespace network_services {

class IProxyAuthenticationCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x4081cb4f;
  // Fills entry->userName and entry->password for the proxy entry->host:entry->port; the first
  // argument is not used. 0x80000051 when the user declined.
  virtual oqa::result_t GetProxyCredentials(void* reserved, ProxyEntry* entry) = 0;

 protected:
  ~IProxyAuthenticationCallback() = default;
};

}  // namespace network_services
