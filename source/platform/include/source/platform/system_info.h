// What the product reports about the computer: the start-up system report, the UI language and
// the installed security products.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"

namespace platform_lib {

// User-interface languages; 0 means none.
enum UiLanguage : std::uint32_t {
  kNoLanguage = 0,
  kEnglish = 1,
  kRussian = 2,
};

// The installed anti-virus and firewall products, as the cloud statistics send them.
struct AvFwInfo {
  bool av_installed = false;
  bool av_enabled = false;
  bool av_up_to_date = false;
  oqa::types::u16string_t av_name;
  oqa::types::u16string_t av_version;
  bool fw_installed = false;
  bool fw_enabled = false;
  oqa::types::u16string_t fw_name;
  oqa::types::u16string_t fw_version;
};

// The number of online processors, read once per process.
struct ProcessorCount {
  std::int32_t count = 0;
  oqa::result_t status = 0;
};
const ProcessorCount& GetProcessorCount() noexcept;

// Writes the report lines ("zph: sysinfo: ...") into the locator's tracer. 0x80000046 without a
// locator, else 0; a clock that cannot be read throws oqa::datetime::TimeSystemError.
oqa::result_t LogSystemInfo(oqa::IServiceLocator* locator);

// The platform's own language: English.
std::uint32_t GetPlatformUiLanguage() noexcept;
// 0x80000046 without a locator; otherwise the platform's language, logged.
oqa::result_t GetSystemUiLanguage(oqa::IServiceLocator* locator, std::uint32_t* language);

// No security product is reported on this platform: clears the record and answers true; false
// without a locator.
bool GetAvFwInfo(oqa::IServiceLocator* locator, AvFwInfo& info);

}  // namespace platform_lib
