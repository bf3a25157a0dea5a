// The run's parameter records that the option reader fills from the command line and the
// business logic keeps for the rest of the run.
#pragma once

#include <cstdint>

#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph::bl {

using PathList = oqa::types::vector_t<oqa::types::u16string_t>;

// The general parameters. Fields no accepted option feeds keep their defaults.
struct CmdlineParameters {
  explicit CmdlineParameters(oqa::IAllocator* allocator = nullptr)
      : commandLine(allocator),
        programPath(allocator),
        dataFolder(allocator),
        moduleFolder(allocator),
        uiModulePath(allocator),
        languageText(allocator),
        traceLevelText(allocator),
        customPaths(allocator),
        customListPath(allocator),
        excludePaths(allocator),
        excludeListPath(allocator),
        proxyConfigPath(allocator),
        rpnStateText(allocator) {}

  oqa::types::u16string_t commandLine;  // the joined command line
  oqa::types::u16string_t programPath;  // argument 0
  oqa::types::u16string_t dataFolder;   // "-d": quarantine and reports
  oqa::types::u16string_t moduleFolder;
  oqa::types::u16string_t uiModulePath;     // "-ui"
  oqa::types::u16string_t languageText;     // "-lang", as passed
  bool showHelp = false;                    // "-h"
  bool acceptEula = false;                  // "-accepteula"
  bool traceEnabled = false;                // "-trace"
  bool dontEncrypt = false;                 // "-dontencrypt"
  bool detailedReports = false;             // "-details"
  oqa::types::u16string_t traceLevelText;   // "-tracelevel", as passed
  std::uint32_t traceLevel = 700;           // 300, 500, 700 or 800
  bool allVolumes = false;                  // "-allvolumes"
  PathList customPaths;                     // "-custom", the last one given first
  oqa::types::u16string_t customListPath;   // "-customlist"
  PathList excludePaths;                    // "-exclude", the last one given first
  oqa::types::u16string_t excludeListPath;  // "-excludelist"
  bool customOnly = false;                  // "-customonly"
  oqa::types::u16string_t proxyConfigPath;  // "-proxyconfig"
  bool silent = false;                      // "-silent"
  bool adInSilent = false;                  // "-adinsilent"
  std::int32_t processLevel = -1;           // "-processlevel": 0..3
  std::uint32_t postAdCount = 0;
  bool forceUpdate = false;
  bool noAds = false;
  bool lowScanPriority = false;          // "-lowscanpriority"
  oqa::types::u16string_t rpnStateText;  // "-rpnstate", as passed
  std::uint32_t rpnState = 1;            // 1 reputation and statistics, 2 reputation, 3 off
};

// The scan-area parameters of the product.
struct ProductCmdlineParameters {
  explicit ProductCmdlineParameters(oqa::IAllocator* allocator = nullptr)
      : customPaths(allocator), excludePaths(allocator), hvqConfigPath(allocator) {}

  bool fixedNames = false;
  bool postBoot = false;
  bool forceReboot = false;
  bool postAd = false;
  bool noPostAdFullScan = false;
  bool customResume = false;  // "-customresume"
  PathList customPaths;       // the "-custom" values, then the custom list file's lines
  PathList excludePaths;      // the "-exclude" values, then the exclude list file's lines
  bool customOnly = false;
  oqa::types::u16string_t hvqConfigPath;
};

// The parameters of the setup application type; the product fills none.
struct SetupCmdlineParameters {};

}  // namespace zeph::bl
