// How the engine is started and prepared: its settings record, the initialisation interface the
// creation handler calls, and the catalog cache manager the stages prepare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"

namespace avengine {

// The record the program starts the engine with. The folder texts may hold %NAME% variables
// until the program expands them.
struct EngineSettings {
  static constexpr std::uint32_t kSize = 432;

  std::uint32_t size = kSize;
  oqa::types::u16string_t databaseName;      // compiled rules in the cache folder
  oqa::types::u16string_t manifestName;      // in the bases folder
  oqa::types::u16string_t text3;             // copied through unchanged
  oqa::types::u16string_t basesFolder;       // 152
  oqa::types::u16string_t basesCacheFolder;  // 200
  oqa::types::u16string_t productRoot;       // 248
  oqa::types::u16string_t dataFolder;        // 296
  oqa::types::u16string_t tempFolder;        // 344
  std::uint32_t number1 = 0;                 // 392
  std::uint32_t deadLoopTimeout = 0;         // 396, milliseconds; 0: the scanner's default
  bool safeScan = true;                      // 400
  bool flags[3] = {};
  std::uint32_t engineNumbers[6] = {0x00020001, 0, 0, 2, 0, 3};  // 404
  std::uint8_t tail1 = 0;                                        // 428
  std::uint8_t tail2 = 0;
  std::uint16_t tail3 = 0;
};

static_assert(sizeof(EngineSettings) == 432);
static_assert(offsetof(EngineSettings, databaseName) == 8 &&
              offsetof(EngineSettings, basesFolder) == 152 &&
              offsetof(EngineSettings, tempFolder) == 344 &&
              offsetof(EngineSettings, number1) == 392 &&
              offsetof(EngineSettings, safeScan) == 400 &&
              offsetof(EngineSettings, engineNumbers) == 404 &&
              offsetof(EngineSettings, tail1) == 428);

// Reached by QueryInterface on the engine; the creation handler calls it once.
class IEngineInit : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2fa97741;
  virtual oqa::result_t Init(const EngineSettings* settings) = 0;

 protected:
  ~IEngineInit() = default;
};

// Picks the partition of the verdict cache that a stage's scans use.
class ICatalogCacheManager : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x964ec0ab;
  // Writes the cache's verdicts to its file now.
  virtual oqa::result_t Flush() = 0;
  // explorer: the scanned system's explorer object, null for the running system.
  virtual oqa::result_t InitByOsExplorer(oqa::IServiceLocator* locator, oqa::IObject* explorer) = 0;
  virtual oqa::result_t InitBySystemDiskId(oqa::IServiceLocator* locator, const char16_t* id,
                                           std::uint32_t length) = 0;

 protected:
  ~ICatalogCacheManager() = default;
};

// Answers of the engine that carry a meaning to the program.
inline constexpr oqa::result_t kResultNoBases = static_cast<oqa::result_t>(0x8000006bU);
inline constexpr oqa::result_t kResultLimitReached = static_cast<oqa::result_t>(0x80000044U);

// Scan events (IObjectScanNotifications::OnScanEvent kinds) the engine raises.
inline constexpr std::uint32_t kEventProcessingError = 2;
inline constexpr std::uint32_t kEventArchive = 4;
inline constexpr std::uint32_t kEventPacked = 6;
inline constexpr std::uint32_t kEventPasswordProtected = 8;

// Property tags of the bags the engine fills.
inline constexpr std::uint32_t kPropertyArchiveName = 0x0600002b;
inline constexpr std::uint32_t kPropertyArchiveCategory = 0x0200002c;
inline constexpr std::uint32_t kPropertyTransformerFlags = 0x0200002a;

}  // namespace avengine
