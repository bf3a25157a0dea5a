// How the engine is started and prepared: the initialisation interface the creation handler calls
// with the settings record, and the catalog cache manager the stages prepare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/engine_settings.h"

namespace avengine {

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
inline constexpr std::uint32_t kEventCorrupted = 7;
inline constexpr std::uint32_t kEventPasswordProtected = 8;

// Property tags of the bags the engine fills.
inline constexpr std::uint32_t kPropertyArchiveName = 0x0600002b;
inline constexpr std::uint32_t kPropertyArchiveCategory = 0x0200002c;
inline constexpr std::uint32_t kPropertyTransformerFlags = 0x0200002a;
// On a processing error 0x80000044: which limit (ScanLimit) and the object it left out (the
// member's or the container's path, 8-bit text).
inline constexpr std::uint32_t kPropertyLimitKind = 0x0200002d;
inline constexpr std::uint32_t kPropertyLimitObject = 0x0600002e;

// The limit that left an object, or the rest of a container, unscanned.
enum class ScanLimit : std::uint32_t {
  kNone = 0,
  kDepth = 1,       // containers nested deeper than the archive depth
  kMembers = 2,     // more members than membersMax
  kMemberSize = 3,  // one member larger than memberMax
  kTotal = 4,       // more inflated in one object than totalMax
  kRatio = 5,       // a member inflating more than ratioMax times its packed size
  kFileSize = 6,    // the object is larger than the scan's maxFileSize
};

}  // namespace avengine
