// The stage callbacks that the startup-object scanner and the other scanners call.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace startup_scanner {

class IProgressCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x1298b319;
  // 0x80000046 when total is 0.
  virtual oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) = 0;

 protected:
  ~IProgressCallback() = default;
};

// What became of one object that a cleanup or restore touched; kinds 0 to 5.
class ICleanupNotifications : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xf3d64105;
  virtual oqa::result_t Notify(std::uint32_t kind, std::uint32_t extra, const char16_t* path) = 0;

 protected:
  ~ICleanupNotifications() = default;
};

class ICleanupNotifications2 : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x6a4c9cc3;
  virtual oqa::result_t Notify(std::uint64_t value, std::uint32_t kind, std::uint32_t extra,
                               const char16_t* path) = 0;

 protected:
  ~ICleanupNotifications2() = default;
};

}  // namespace startup_scanner
