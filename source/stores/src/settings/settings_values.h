// The settings that the settings file can change, held together so that the reading of the file
// writes into one record.
#pragma once

#include <cstdint>

#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/stores/settings_manager.h"

namespace zeph {

// Every member starts at its built-in default; the five links start empty and take the product
// information's templates at Init.
struct SettingsValues {
  explicit SettingsValues(oqa::IAllocator* allocator);

  AvengineSettings avengine;
  avengine::EngineSettings engine;
  std::uint32_t rpnPingTimeout = 45000;
  std::uint8_t hashMode = kHashModeMd5Sha256;
  oqa::types::vector_t<std::uint32_t> formatsForCustomScan;
  EnvironmentVariables environment;
  DumpWriterSettings dumpWriter;
  std::uint32_t waitBeforeReboot = 15;
  std::uint32_t waitBeforeAd = 1800;
  QuarantineSettings quarantine;
  ReportsSettings reports;
  CustomScanThreadpoolSettings customScanThreadpool;
  std::uint32_t scanMaxFileSize = 419430400;  // 400 MiB
  FileLimits fileLimits;
  oqa::types::u16string_t updateLink;
  oqa::types::u16string_t configLink;
  std::uint32_t basesObsoleteDaysOnline = 3;
  std::uint32_t basesObsoleteDaysOffline = 7;
  oqa::types::u16string_t helpLink;
  oqa::types::u16string_t realTimeProtectionLink;
};

}  // namespace zeph
