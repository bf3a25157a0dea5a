// What the scanning engine asks of the program for its cloud phase: the facade that carries its
// cloud requests to the cloud library, and which file hashes the look-ups use.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace avengine {

// Hands an engine request, named by a service name ("status", "reputation"), to the cloud
// library's request target unchanged and answers its result.
class IRpnFacade : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xb2e20da6;
  virtual oqa::result_t ForwardRequest(const char* service, void* data, std::uint32_t value,
                                       std::uint64_t extra) = 0;
  virtual oqa::result_t ForwardRequest2(const char* service, void* data, std::uint64_t extra) = 0;
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot6() = 0;  // 0x80000043

 protected:
  ~IRpnFacade() = default;
};

}  // namespace avengine

namespace app_ctrl {

// Hash modes of GetHashMode.
inline constexpr std::uint32_t kHashModeMd5 = 0;        // MD5 only
inline constexpr std::uint32_t kHashModeMd5Sha256 = 1;  // MD5 and SHA-256

class IHashModeProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfba29e8e;
  virtual oqa::result_t GetHashMode(std::uint32_t* mode) = 0;

 protected:
  ~IHashModeProvider() = default;
};

}  // namespace app_ctrl
