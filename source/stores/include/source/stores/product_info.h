// The product-information record: the product's constants, which the business logic fills once
// and the stores, the clients logic and the business logic read.
#pragma once

#include <cstdint>

#include "component/oqa/types/string.h"

namespace zeph::bl {

// Constant texts point at texts of the program that live for the whole run; the string fields
// are owned by the record. Everything starts empty: the business logic fills it in.
struct ProductInfo {
  std::uint32_t osType = 0;  // 1: the product scans the running system
  std::uint16_t versionMajor = 0;
  std::uint16_t versionMinor = 0;
  std::uint16_t versionBuild = 0;
  std::uint16_t versionRevision = 0;
  const char16_t* versionSuffix = nullptr;
  const char16_t* buildDate = nullptr;
  oqa::types::u16string_t shortVersion;  // major "." minor: the value of "[act-pv]"
  oqa::types::u16string_t fullVersion;
  oqa::types::u16string_t displayVersion;
  const char16_t* productCode = nullptr;
  const char16_t* vendorName = nullptr;
  const char16_t* productType = nullptr;  // the value of "[act-pt]"
  const char16_t* defaultDataFolder = nullptr;
  const char16_t* legalNoticesFolderName = nullptr;
  const char16_t* guiModuleName = nullptr;
  const char16_t* quarantineEntryPrefix = nullptr;
  const char16_t* quarantineFilePrefix = nullptr;
  const char16_t* scrambledFileSuffix = nullptr;
  const char16_t* proxyFileName = nullptr;
  const char16_t* settingsFileName = nullptr;
  const char16_t* productTypeNumRpn = nullptr;
  std::uint32_t applicationId = 0;
  const char16_t* rpnConfigPackedFileName = nullptr;
  // The five link templates, in the order the settings manager takes them as defaults: update,
  // configuration, help, real-time protection, installer offer.
  oqa::types::u16string_t appLink;
  oqa::types::u16string_t xmlLink;
  oqa::types::u16string_t helpLink;
  oqa::types::u16string_t link4;
  oqa::types::u16string_t link5;
  std::uint32_t extraLinkKind1 = 0;
  const char16_t* extraLink1 = nullptr;
  std::uint32_t extraLinkKind2 = 0;
  const char16_t* extraLink2 = nullptr;
};

}  // namespace zeph::bl
