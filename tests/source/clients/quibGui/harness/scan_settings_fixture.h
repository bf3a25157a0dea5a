// The scan objects of the scan-settings cases and of the harness's settings window: the fixed
// areas, volumes and folders, and the fixture tree's two lists.
#pragma once

#include <cstring>
#include <string>

#include "source/tasks/scanner_info.h"

namespace quibgui_test {

using zeph::malware_scan::ScannerInfo;
using zeph::malware_scan::ScannerList;

inline ScannerInfo FixedArea(oqa::IAllocator* allocator, std::uint32_t type) {
  ScannerInfo object(allocator);
  object.osScannerType = 1;
  object.scannerType = type;
  return object;
}

inline ScannerInfo Volume(oqa::IAllocator* allocator, const char16_t* path, std::uint32_t kind,
                          bool systemArea, std::uint8_t identity = 0) {
  ScannerInfo object(allocator);
  object.osScannerType = 1;
  object.scannerType = 4;
  object.target.kind = kind;
  object.target.targetClass = 4;
  object.target.path.assign(path, std::char_traits<char16_t>::length(path));
  object.target.systemArea = systemArea;
  std::memset(object.target.reserved, identity, sizeof object.target.reserved);
  return object;
}

// all: memory, startup, boot, "/" and "/boot" (volumes, system areas), "/srv" (a volume),
// "/data" (kind 2); selected: memory, startup, boot, "/data".
inline void FixtureLists(oqa::IAllocator* allocator, ScannerList& selected, ScannerList& all) {
  for (std::uint32_t type : {1u, 2u, 3u}) {
    all.push_back(FixedArea(allocator, type));
    selected.push_back(FixedArea(allocator, type));
  }
  all.push_back(Volume(allocator, u"/", 1, true, 1));
  all.push_back(Volume(allocator, u"/boot", 1, true, 2));
  all.push_back(Volume(allocator, u"/srv", 1, false));
  all.push_back(Volume(allocator, u"/data", 2, false));
  selected.push_back(Volume(allocator, u"/data", 2, false));
}

}  // namespace quibgui_test
