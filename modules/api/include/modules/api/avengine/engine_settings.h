// The record from which the program starts the scanning engine; its layout is part of the
// contract with the engine module, so its size and offsets are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/types/string.h"

namespace avengine {

// Folder texts may hold %NAME% path variables; the engine side expands them.
struct EngineSettings {
  static constexpr std::uint32_t kSize = 432;

  std::uint32_t size = kSize;
  oqa::types::u16string_t databaseFileName;
  oqa::types::u16string_t manifestFileName;
  oqa::types::u16string_t reservedText;
  oqa::types::u16string_t basesFolder;
  oqa::types::u16string_t basesCacheFolder;
  oqa::types::u16string_t productRootFolder;
  oqa::types::u16string_t dataFolder;
  oqa::types::u16string_t tempFolder;
  std::uint32_t reservedValue = 0;
  std::uint32_t deadLoopTimeout = 0;
  bool safeScan = true;
  bool flags[3] = {};
  std::uint32_t engineValues[6] = {0x00020001, 0, 0, 2, 0, 3};
  std::uint8_t tailByte1 = 0;
  std::uint8_t tailByte2 = 0;
  std::uint16_t tailWord = 0;
};

static_assert(sizeof(oqa::types::u16string_t) == 48, "the record carries framework strings");
static_assert(sizeof(EngineSettings) == EngineSettings::kSize);
static_assert(offsetof(EngineSettings, databaseFileName) == 8 &&
              offsetof(EngineSettings, tempFolder) == 344 &&
              offsetof(EngineSettings, reservedValue) == 392 &&
              offsetof(EngineSettings, deadLoopTimeout) == 396 &&
              offsetof(EngineSettings, safeScan) == 400 &&
              offsetof(EngineSettings, engineValues) == 404 &&
              offsetof(EngineSettings, tailByte1) == 428 &&
              offsetof(EngineSettings, tailWord) == 430);

}  // namespace avengine
