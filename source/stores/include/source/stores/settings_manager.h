// The product's settings store: its records, the interface every component asks for its limits
// and switches, and the factory getter of its class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/engine_settings.h"
#include "source/stores/product_info.h"

namespace zeph {

// The per-object scan settings the scanners hand to the engine by address: the layout is fixed
// (224 bytes) and the first field carries the record's length.
struct AvengineSettings {
  static constexpr std::uint32_t kSize = 224;

  std::uint32_t size = kSize;
  std::uint32_t sflags = 0x201;  // record version
  oqa::types::string_t name;     // the object path in UTF-8; empty from the settings manager
  std::uint32_t type = 0;
  std::uint32_t smode = 0;
  std::uint32_t format = 255;
  std::uint32_t packers = 0;
  std::uint32_t dmode = 1;
  std::uint32_t hexelvl = 3;  // executable heuristic level
  std::uint32_t hscrlvl = 3;  // script heuristic level
  std::uint32_t hflag = 0;
  std::uint32_t procmode = 0;
  std::uint32_t extra1[3] = {};
  oqa::types::string_t second;
  oqa::types::string_t third;
  std::uint32_t extra2[4] = {};
  std::uint64_t extra3 = 0;
};

static_assert(sizeof(oqa::types::string_t) == 48, "the record carries framework strings");
static_assert(sizeof(AvengineSettings) == AvengineSettings::kSize);
static_assert(
    offsetof(AvengineSettings, name) == 8 && offsetof(AvengineSettings, type) == 56 &&
    offsetof(AvengineSettings, format) == 64 && offsetof(AvengineSettings, hexelvl) == 76 &&
    offsetof(AvengineSettings, hscrlvl) == 80 && offsetof(AvengineSettings, procmode) == 88 &&
    offsetof(AvengineSettings, second) == 104 && offsetof(AvengineSettings, third) == 152 &&
    offsetof(AvengineSettings, extra2) == 200 && offsetof(AvengineSettings, extra3) == 216);

struct DumpWriterSettings {
  bool noExceptions = false;
  bool dontCatchVectoredExceptions = false;
  bool noDumpOnAssert = false;
};

struct QuarantineSettings {
  std::uint32_t bootQuarantineSize = 65536;
  std::uint32_t maxFileSize = 10485760;  // the largest file placed in quarantine
};

struct ReportsSettings {
  std::uint64_t maxReportsFolderSize = ~std::uint64_t{0};  // all ones: no limit
  std::uint32_t reportExpiresDays = 180;
  std::uint32_t maxReportsCount = 50;
};

struct CustomScanThreadpoolSettings {
  std::uint32_t threadCount = 3;
  std::uint32_t threadQueueLength = 1000;
};

struct FileLimits {
  std::uint32_t maxFileDescriptors = 16384;
  std::uint32_t maxDisinfectionFiles = 384;  // objects per disinfection block
};

// Hash modes of GetHashMode.
inline constexpr std::uint8_t kHashModeMd5 = 0;
inline constexpr std::uint8_t kHashModeMd5Sha256 = 1;

// One path variable of the settings file.
struct EnvironmentVariable {
  oqa::types::u16string_t name;
  oqa::types::u16string_t value;
};
// Ordered by the names' UTF-16 code units, one value per name.
using EnvironmentVariables = oqa::types::vector_t<EnvironmentVariable>;

// Operations in slot order after the three of oqa::IObject. Out texts are replaced in the
// caller's string, which keeps its allocator; a null out pointer is 0x80000046.
class ISettingsManager : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x25263e37;

  // Reads the settings file over the defaults and expands the link templates; 0 when the
  // AvengineSettings section was read completely, else 0x8000006b. A settings file that is no
  // regular file or is larger than kSettingsFileLimit (0x80010118, 0x80000078), or a value longer
  // than kSettingsValueLimit characters (0x8000005c) is refused, and GetRefusedInput names it.
  virtual oqa::result_t Init(const bl::ProductInfo& product, const char16_t* product_folder,
                             const char16_t* data_folder, const char16_t* language, bool silent,
                             bool reboot_on_exit) = 0;
  // 0x8000006b until Init has read the AvengineSettings section completely.
  virtual oqa::result_t GetEngineSettings(avengine::EngineSettings* out) = 0;
  // 0x8000006b until Init has read the AvengineSettings section completely.
  virtual oqa::result_t GetAvengineSettings(AvengineSettings* out) = 0;
  virtual bool GetActiveDisinfection() = 0;
  virtual oqa::result_t SetActiveDisinfection(bool on) = 0;
  virtual bool GetRebootOnExit() = 0;
  // Switches reboot on exit on for the rest of the run; nothing switches it off.
  virtual oqa::result_t SetRebootOnExit() = 0;
  // In the order of the settings file.
  virtual oqa::result_t GetFormatsForCustomScan(oqa::types::vector_t<std::uint32_t>* out) = 0;
  // kHashModeMd5 or kHashModeMd5Sha256.
  virtual std::uint8_t GetHashMode() = 0;
  virtual std::uint32_t GetRpnPingTimeout() = 0;
  virtual oqa::result_t GetEnvironmentVariables(EnvironmentVariables* out) = 0;
  virtual oqa::result_t GetDumpWriterSettings(DumpWriterSettings* out) = 0;
  // Seconds of the reboot countdown.
  virtual std::uint32_t GetWaitBeforeReboot() = 0;
  virtual oqa::result_t GetQuarantineSettings(QuarantineSettings* out) = 0;
  virtual oqa::result_t GetReportsSettings(ReportsSettings* out) = 0;
  // 0x8000006b while no product folder was given.
  virtual oqa::result_t GetProductFolder(oqa::types::u16string_t* out) = 0;
  // 0x8000006b while no data folder was given.
  virtual oqa::result_t GetDataFolder(oqa::types::u16string_t* out) = 0;
  virtual std::uint32_t GetWaitBeforeAD() = 0;
  virtual oqa::result_t GetCustomScanThreadpoolSettings(CustomScanThreadpoolSettings* out) = 0;
  virtual oqa::result_t GetScanMaxFileSize(std::uint32_t* out) = 0;
  virtual oqa::result_t GetFileLimits(FileLimits* out) = 0;
  virtual oqa::result_t GetRealTimeProtectionUrl(oqa::types::u16string_t* out) = 0;
  virtual oqa::result_t GetUpdateUrl(oqa::types::u16string_t* out) = 0;
  virtual oqa::result_t GetConfigUrl(oqa::types::u16string_t* out) = 0;
  virtual std::uint32_t GetBasesObsoleteDays(bool online) = 0;
  virtual oqa::result_t GetHelpUrl(oqa::types::u16string_t* out) = 0;
  virtual bool IsSilentMode() = 0;
  // Empties *out first; 0x80000066 while the installer-offer switch is off.
  virtual oqa::result_t GetAvShowUrl(oqa::types::u16string_t* out) = 0;
  // Stores the template and expands it with the language, version and product type of Init.
  virtual oqa::result_t SetAvShowUrl(const char16_t* link) = 0;
  virtual bool GetLowScanPriority() = 0;
  virtual oqa::result_t SetLowScanPriority(bool on) = 0;
  // Whether the process ran as root when the object was made.
  virtual bool IsRunningUnderRoot() = 0;
  virtual oqa::result_t GetAvShow(bool* out) = 0;
  virtual oqa::result_t SetAvShow(bool on) = 0;
  // The line that names the settings file or the key Init refused and why; empty when Init
  // refused nothing.
  virtual oqa::result_t GetRefusedInput(oqa::types::string_t* out) = 0;
  // After Init: one line naming the settings file and why it could not be opened or parsed
  // (for text that is no XML, the place the parser gives); empty when it was read.
  virtual oqa::result_t GetConfigError(oqa::types::string_t* out) = 0;

 protected:
  ~ISettingsManager() = default;
};

// The most the settings file may hold, and the longest text a value of it may have (UTF-16 code
// units; a name of an environment variable counts the same).
inline constexpr std::uint64_t kSettingsFileLimit = 1ull << 20;
inline constexpr std::uint64_t kSettingsValueLimit = 4096;

// Class and service id of the settings manager.
inline constexpr oqa::clsid_t kSettingsManagerClassId = 0xde9b2f54;

// The unit's factory getter: a generic factory of the settings manager for
// kSettingsManagerClassId, 0x80000043 for any other class id.
oqa::result_t GetSettingsManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                        oqa::IObjectFactory** out) noexcept;

}  // namespace zeph
