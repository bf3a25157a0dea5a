// The planned scanners of a malware scan with their targets, and the task parameters a client
// hands to the business logic: the part of the scan records that the client contract carries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/universal_path.h"

namespace zeph::malware_scan {

// Implemented by the observers and the clients (scan_observer.h); the client's two travel in
// the task parameters.
class IScanEventObserver;
class IThreatDisinfector;

// Many folders to scan one after another (the command line's and a list file's lines), as one
// text and the end of each folder in it: a few bytes a folder besides its own. Filled once and
// then shared unchanged by every list that plans them.
class FolderList {
 public:
  // Room for count folders of units code units in all, so that filling grows nothing.
  void Reserve(std::size_t count, std::size_t units) {
    text_.reserve(units);
    ends_.reserve(count);
  }
  void Add(std::u16string_view folder) {
    text_.append(folder);
    ends_.push_back(text_.size());
  }
  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  std::u16string_view operator[](std::size_t index) const noexcept {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(text_).substr(begin, ends_[index] - begin);
  }

 private:
  std::u16string text_;
  std::vector<std::size_t> ends_;
};

// The resume marks of one folder of a FolderList, by its place in the list.
struct FolderResume {
  std::size_t index = 0;
  std::uint32_t resumeState = 0;
  std::uint32_t resumeClass = 0;
  oqa::types::u16string_t lastCheckedPath;
};

// The area of one planned scanner. (targetClass, path) is the target as a universal path and
// (resumeClass, lastCheckedPath) the last path a resumed custom scan checked, in the same form.
struct ScannerTarget {
  explicit ScannerTarget(oqa::IAllocator* allocator = nullptr)
      : path(allocator), lastCheckedPath(allocator) {}

  std::uint32_t kind = 0;         // 1 an area the product chose, 2 a folder of the command line
  std::uint32_t targetClass = 0;  // 4 the root file system and folders, 3 mounted volumes
  oqa::types::u16string_t path;
  std::uint8_t reserved[16] = {};
  bool systemArea = false;
  std::uint32_t resumeState = 0;  // 0 new, 1 duplicate (finished before), 2 resumed
  std::uint32_t resumeClass = 0;
  oqa::types::u16string_t lastCheckedPath;
  // When set, this record plans one custom scanner for each of these folders in turn, each with
  // this record's kind, class and system-area mark and its own resume marks from folderResume
  // (ordered by index; a folder without marks is new); path and the marks above are unused.
  std::shared_ptr<const FolderList> folders;
  std::vector<FolderResume> folderResume;

  UniversalPath Target() const { return UniversalPath{targetClass, path}; }
  UniversalPath LastChecked() const { return UniversalPath{resumeClass, lastCheckedPath}; }
};

// What scannerData holds: the installed system whose memory, then whose startup objects, the
// scanner works on (16 bytes each).
inline constexpr std::uint32_t kOsIdSize = 16;

// One planned scanner. Copying copies its texts; scannerData is copied as plain bytes.
struct ScannerInfo {
  explicit ScannerInfo(oqa::IAllocator* allocator = nullptr) : target(allocator) {}

  std::uint32_t osScannerType = 0;  // 1 the running system, 2 another installed system
  std::uint32_t scannerType = 0;    // ScannerType
  std::uint8_t scannerData[2 * kOsIdSize] = {};
  ScannerTarget target;

  const std::uint8_t* MemoryOsId() const noexcept { return scannerData; }
  const std::uint8_t* StartupOsId() const noexcept { return scannerData + kOsIdSize; }
};

using ScannerList = oqa::types::vector_t<ScannerInfo>;

// A record in allocator of scanner's system, type, data, kind, class and system-area mark, with
// none of its texts, folders or resume marks.
inline ScannerInfo CopyScannerShape(const ScannerInfo& scanner, oqa::IAllocator* allocator) {
  ScannerInfo copy(allocator);
  copy.osScannerType = scanner.osScannerType;
  copy.scannerType = scanner.scannerType;
  std::copy(std::begin(scanner.scannerData), std::end(scanner.scannerData),
            std::begin(copy.scannerData));
  copy.target.kind = scanner.target.kind;
  copy.target.targetClass = scanner.target.targetClass;
  std::copy(std::begin(scanner.target.reserved), std::end(scanner.target.reserved),
            std::begin(copy.target.reserved));
  copy.target.systemArea = scanner.target.systemArea;
  return copy;
}

// f(record) for every planned scanner that scanner stands for: scanner itself, or for a record of
// many folders one record per folder in order (the same object each time, refilled; its texts in
// allocator).
template <class F>
void ForEachPlannedFolder(const ScannerInfo& scanner, oqa::IAllocator* allocator, F&& f) {
  if (!scanner.target.folders) {
    f(scanner);
    return;
  }
  ScannerInfo one = CopyScannerShape(scanner, allocator);
  const FolderList& folders = *scanner.target.folders;
  auto mark = scanner.target.folderResume.begin();
  const auto marks_end = scanner.target.folderResume.end();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::u16string_view folder = folders[i];
    one.target.path.assign(folder.data(), folder.size());
    while (mark != marks_end && mark->index < i) ++mark;
    if (mark != marks_end && mark->index == i) {
      one.target.resumeState = mark->resumeState;
      one.target.resumeClass = mark->resumeClass;
      one.target.lastCheckedPath = mark->lastCheckedPath;
    } else {
      one.target.resumeState = 0;
      one.target.resumeClass = 0;
      one.target.lastCheckedPath.clear();
    }
    f(static_cast<const ScannerInfo&>(one));
  }
}

// f(record) for every planned scanner of the list, in order, as ForEachPlannedFolder gives them.
template <class F>
void ForEachPlannedScanner(const ScannerList& scanners, oqa::IAllocator* allocator, F&& f) {
  for (const ScannerInfo& scanner : scanners) ForEachPlannedFolder(scanner, allocator, f);
}

// The list with every record of many folders written out as one record per folder.
inline ScannerList ExpandPlannedScanners(const ScannerList& scanners, oqa::IAllocator* allocator) {
  ScannerList out(allocator);
  ForEachPlannedScanner(scanners, allocator, [&](const ScannerInfo& one) { out.push_back(one); });
  return out;
}

// What a client hands to StartMalwareScanTask. The client keeps its observer and disinfector for
// the call; the task takes references of its own.
struct _TaskParameters {
  explicit _TaskParameters(oqa::IAllocator* allocator = nullptr) : scanners(allocator) {}

  ScannerList scanners;  // in order; must not be empty
  bool skipLowDanger = false;
  IScanEventObserver* observer = nullptr;
  IThreatDisinfector* disinfector = nullptr;
};

}  // namespace zeph::malware_scan
