// The engine side's format recognizer and active-detect provider, and the records they fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"

namespace avengine {

// Format ids of the recognizer; 0 for data it does not know.
inline constexpr std::uint32_t kFormatAny = 0xffffffff;
inline constexpr std::uint32_t kFormatPe = 0xef620987;
inline constexpr std::uint32_t kFormatElf = 0x5a3e1001;
inline constexpr std::uint32_t kFormatScript = 0x5a3e1002;
inline constexpr std::uint32_t kFormatZip = 0x5a3e1003;
inline constexpr std::uint32_t kFormatGzip = 0x5a3e1004;
inline constexpr std::uint32_t kFormatText = 0x5a3e1005;
inline constexpr std::uint32_t kFormatArchive = 0x5a3e1006;     // tar, 7z, rar
inline constexpr std::uint32_t kFormatCompressed = 0x5a3e1007;  // bzip2, xz, zstd

// What the recognizer says of an I/O (the scanning service keeps it as received).
struct IoFormatInfo {
  std::uint32_t formatId = 0;
  std::uint8_t flag = 0;           // 1 for an executable image
  oqa::types::u16string_t first;   // the format's name
  oqa::types::u16string_t second;  // a detail (for scripts the interpreter)
  std::uint8_t flag2 = 0;
};
static_assert(sizeof(IoFormatInfo) == 112 && offsetof(IoFormatInfo, first) == 8 &&
              offsetof(IoFormatInfo, second) == 56 && offsetof(IoFormatInfo, flag2) == 104);

class IFormatIoRecognizer : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0005;
  // Reads the first 4 KiB; a format outside the recognizer's list is reported as 0.
  virtual oqa::result_t Recognize(oqa::IIO* io, IoFormatInfo* info) = 0;

 protected:
  ~IFormatIoRecognizer() = default;
};

class IFormatRecognizer : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x326456fa;
  virtual oqa::result_t Reserved3() = 0;
  virtual oqa::result_t Reserved4() = 0;
  virtual oqa::result_t CreateIoRecognizer(const std::uint32_t* formats, std::uint32_t count,
                                           IFormatIoRecognizer** out) = 0;

 protected:
  ~IFormatRecognizer() = default;
};

#pragma pack(push, 1)
struct ActiveDetectRequest {
  std::uint32_t tag = 5;
  std::uint8_t active_disinfection = 0;
};
struct ActiveDetectAnswer {
  std::uint32_t tag = 6;
  std::uint8_t active = 0;
  std::uint8_t reserved = 0;
};
#pragma pack(pop)
static_assert(sizeof(ActiveDetectRequest) == 5 && sizeof(ActiveDetectAnswer) == 6);

// Whether an object is in use: a process runs or maps it, or a startup entry names it.
class IActiveDetectProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x365c8c72;
  virtual oqa::result_t Detect(oqa::IServiceLocator* locator, oqa::IIO* io,
                               const ActiveDetectRequest* request, ActiveDetectAnswer* answer) = 0;

 protected:
  ~IActiveDetectProvider() = default;
};

// Beside IActiveDetectProvider on the active-detect service: a provider for one scan, which reads
// what the processes run and map, and what the startup entries name, once (at its first Detect
// that needs each) and answers the scan's every later object from that reading.
class IActiveDetectScope : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e000e;
  virtual oqa::result_t CreateScanView(IActiveDetectProvider** out) = 0;

 protected:
  ~IActiveDetectScope() = default;
};

}  // namespace avengine
