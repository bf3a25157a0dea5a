// How the engine reaches the cloud: the program's facade that passes each named engine request
// ("status", "reputation"; records in modules/api/rpn/engine_target.h) on to the cloud library,
// and the product's answer to which file hashes the look-ups carry.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace avengine {

class IRpnFacade : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xb2e20da6;
  // service: a NUL-terminated name; data: the request's record; value: time-out in milliseconds
  // (0: the library's own). Returns the library's result.
  virtual oqa::result_t ForwardRequest(const char* service, void* data, std::uint32_t value,
                                       std::uint64_t extra) = 0;
  // As ForwardRequest with the library's own time-out.
  virtual oqa::result_t ForwardRequest2(const char* service, void* data, std::uint64_t extra) = 0;
  virtual oqa::result_t Reserved5() = 0;  // 0x80000043
  virtual oqa::result_t Reserved6() = 0;  // 0x80000043

 protected:
  ~IRpnFacade() = default;
};

}  // namespace avengine

namespace app_ctrl {

// Hash modes: the look-ups carry MD5 only, or MD5 and SHA-256 (the settings' default).
inline constexpr std::uint32_t kHashModeMd5 = 0;
inline constexpr std::uint32_t kHashModeMd5Sha256 = 1;

class IHashModeProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfba29e8e;
  virtual oqa::result_t GetHashMode(std::uint32_t* mode) = 0;

 protected:
  ~IHashModeProvider() = default;
};

}  // namespace app_ctrl
