// The fixed-layout records exchanged with the scanning engine; their sizes are part of the
// contract, so each is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace avengine {

// The settings of one engine scan of an I/O (IIOScanContext::ScanIo).
struct ScanIoSettings {
  static constexpr std::uint32_t kSize = 224;

  std::uint32_t size = kSize;
  std::uint32_t sflags = 0;
  oqa::types::string_t name;  // UTF-8 object name or path
  std::uint32_t type = 0;
  std::uint32_t smode = 0;
  std::uint32_t format = 0;
  std::uint32_t packers = 0;
  std::uint32_t dmode = 0;
  std::uint32_t hexelvl = 0;
  std::uint32_t hscrlvl = 0;
  std::uint32_t hflag = 0;
  std::uint32_t procmode = 0;
  std::uint32_t extra1[3] = {};  // copied through unchanged
  oqa::types::string_t second;   // copied through unchanged
  oqa::types::string_t third;    // copied through unchanged
  std::uint32_t extra2[4] = {};  // copied through unchanged
  std::uint64_t extra3 = 0;      // copied through unchanged
};

// The settings the engine hands in with IIOContext::ProcessIo.
struct ProcessSettings {
  static constexpr std::uint32_t kSize = 232;

  std::uint32_t size = kSize;
  std::uint32_t flags = 0;
  oqa::types::u16string_t name;    // UTF-16 object name
  std::uint32_t type = 0;          // 56
  std::uint32_t smode = 0;         // 60
  std::uint32_t format = 0;        // 64
  std::uint32_t packers = 0;       // 68
  std::uint32_t dmode = 0;         // 72
  std::uint32_t hexelvl = 0;       // 76
  std::uint32_t hflag = 0;         // 80
  std::uint32_t extra1[4] = {};    // 84
  std::uint32_t hscrlvl = 0;       // 100
  std::uint32_t procmode = 0;      // 104
  std::uint32_t extra2 = 0;        // 108
  oqa::types::u16string_t second;  // 112
  oqa::types::u16string_t third;   // 160
  std::uint32_t extra3 = 0;        // 208
  std::uint32_t extra4 = 0;        // 212
  std::uint32_t setting216 = 0;    // 216
  std::uint32_t setting220 = 0;    // 220
  std::uint64_t extra5 = 0;        // 224
};

// What a verdict reports of a detection (IVerdict::GetVerdictInfo). The caller zero-fills it
// and sets the size.
struct VerdictInfo {
  static constexpr std::uint32_t kSize = 104;

  std::uint32_t size = kSize;
  std::uint32_t reserved = 0;
  std::uint32_t level = 0;
  std::uint32_t status = 0;
  std::uint32_t value = 0;
  std::uint32_t reserved2 = 0;
  oqa::types::string_t detectName;  // UTF-8
  oqa::types::vector_t<std::uint32_t> values;
};

// The engine information service's record (IEngineInformation::GetInfo); the caller sets size.
struct EngineInformation {
  static constexpr std::uint64_t kSize = 0x28;

  std::uint64_t size = kSize;
  std::uint64_t basesTime = 0;  // 100-ns ticks since 1601
  std::uint64_t recordCount = 0;
  std::uint64_t basesTime2 = 0;  // 100-ns ticks since 1601
  std::uint64_t reserved = 0;
};

static_assert(sizeof(oqa::types::string_t) == 48 && sizeof(oqa::types::u16string_t) == 48,
              "the records carry framework strings of 48 bytes");
static_assert(sizeof(ScanIoSettings) == 224);
static_assert(offsetof(ScanIoSettings, name) == 8 && offsetof(ScanIoSettings, type) == 56 &&
              offsetof(ScanIoSettings, procmode) == 88 && offsetof(ScanIoSettings, second) == 104 &&
              offsetof(ScanIoSettings, third) == 152 && offsetof(ScanIoSettings, extra2) == 200 &&
              offsetof(ScanIoSettings, extra3) == 216);
static_assert(sizeof(ProcessSettings) == 232);
static_assert(offsetof(ProcessSettings, name) == 8 && offsetof(ProcessSettings, type) == 56 &&
              offsetof(ProcessSettings, hflag) == 80 && offsetof(ProcessSettings, hscrlvl) == 100 &&
              offsetof(ProcessSettings, procmode) == 104 &&
              offsetof(ProcessSettings, setting216) == 216 &&
              offsetof(ProcessSettings, setting220) == 220);
static_assert(sizeof(VerdictInfo) == 104);
static_assert(offsetof(VerdictInfo, level) == 8 && offsetof(VerdictInfo, detectName) == 24 &&
              offsetof(VerdictInfo, values) == 72);
static_assert(sizeof(EngineInformation) == 40);

}  // namespace avengine
