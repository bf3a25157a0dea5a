// The platform's own proxy discovery, asked after the configured proxy; it finds none here.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/environment.h"
#include "modules/api/network_proxy.h"

namespace platform_lib {

class IProxyResolver : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xbd6f37fc;
  // Appends the proxies the platform knows for url; value is not read.
  virtual oqa::result_t Resolve(const oqa::types::u16string_t* url, std::uint32_t value,
                                network_services::ProxyList* list) = 0;

 protected:
  ~IProxyResolver() = default;
};

class NativeProxyResolver : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<IProxyResolver> {
 public:
  explicit NativeProxyResolver(oqa::IServiceLocator* locator);
  ~NativeProxyResolver();

  // Once: 0x80010105 on a second call, 0x80000046 without an environment.
  oqa::result_t Init(oqa::IEnvironment* environment);
  // 0x8000006b before Init; otherwise 0x8000004c with the list untouched.
  oqa::result_t Resolve(const oqa::types::u16string_t* url, std::uint32_t value,
                        network_services::ProxyList* list) override;

 private:
  bool initialised_ = false;
  oqa::objptr_t<oqa::IEnvironment> environment_;
  pthread_rwlock_t lock_;
  bool lock_created_ = false;
};

// An initialised resolver with one reference in *out; without an environment a native one is
// made for it.
oqa::result_t CreateNativeProxyResolver(oqa::IServiceLocator* locator,
                                        oqa::IEnvironment* environment, IProxyResolver** out);

}  // namespace platform_lib
