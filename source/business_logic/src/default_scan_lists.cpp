// The scan lists every scan starts from: what a scan without choices covers, what the product
// offers for choice, what an active disinfection and the post-AD scan go through.
#include <malloc.h>

#include <algorithm>
#include <ios>
#include <memory>
#include <vector>

#include "bl_internal.h"
#include "component/oqa/system/environment.h"
#include "source/business_logic/product_business_logic.h"
#include "source/platform/mount_points.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

using malware_scan::ScannerInfo;
using malware_scan::ScannerList;

constexpr std::uint32_t kOsScannerActive = 1;
constexpr std::uint32_t kScannerMemory = 1;
constexpr std::uint32_t kScannerStartup = 2;
constexpr std::uint32_t kScannerBoot = 3;
constexpr std::uint32_t kScannerCustom = 4;
constexpr std::uint32_t kTargetProductArea = 1;
constexpr std::uint32_t kTargetCommandLineFolder = 2;
constexpr std::uint32_t kTargetClassRoot = 4;
constexpr std::uint32_t kTargetClassVolume = 3;
// Volumes, removable volumes and temporary file systems.
constexpr std::uint32_t kScannedVolumeMask = kVolume | kRemovalVolume | kTemporary;
constexpr char16_t kRootPath[] = u"/";
// Volumes at these places belong to the system, in this order of comparison.
constexpr const char16_t* kSystemAreaMounts[] = {u"/boot", u"/boot/efi", u"/home", u"/tmp"};

ScannerInfo MakeScanner(oqa::IAllocator* allocator, std::uint32_t scanner_type) {
  ScannerInfo info(allocator);
  info.osScannerType = kOsScannerActive;
  info.scannerType = scanner_type;
  return info;
}

ScannerInfo MakeCustomScanner(oqa::IAllocator* allocator, std::uint32_t kind,
                              std::uint32_t target_class, const char16_t* path, bool system_area) {
  ScannerInfo info = MakeScanner(allocator, kScannerCustom);
  info.target.kind = kind;
  info.target.targetClass = target_class;
  info.target.path.assign(path);
  info.target.systemArea = system_area;
  return info;
}

// The mount points of the mask's classes; out is cleared first.
result_t QueryMountPoints(oqa::IServiceLocator* locator, oqa::ITracer* tracer, std::uint32_t mask,
                          MountPointInfos& out) {
  out.clear();
  if (locator == nullptr || mask == 0) return rc::kInvalidArgument;
  oqa::objptr_t<IMountPointsEnumerator> enumerator;
  result_t r = oqa::GetServiceAs(locator, 0, enumerator);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << PRODUCT_BL_TAG "Can't query mount points enumerator with error 0x" << std::hex << r;
    return r;
  }
  r = enumerator->GetMountPoints(mask, &out);
  return oqa::Failed(r) ? r : rc::kOk;
}

}  // namespace

result_t ProductBusinessLogic::SetupDefaultTaskParameters(ScannerList& available,
                                                          ScannerList& defaults,
                                                          ScannerList& active) {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG "Setup default task parameters";
    oqa::objptr_t<oqa::IEnvironment> environment;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, environment);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't query environment resolver with error 0x" << std::hex << r;
      return r;
    }
    available.clear();
    defaults.clear();
    active.clear();
    postAdScanners.clear();
    oqa::IAllocator* const allocator = GetAllocator();
    const bool custom_only = productCmdlineParameters.customOnly;
    const bool all_volumes = cmdlineParameters.allVolumes;

    for (const std::uint32_t type : {kScannerMemory, kScannerStartup, kScannerBoot}) {
      const ScannerInfo entry = MakeScanner(allocator, type);
      if (!custom_only) defaults.push_back(entry);
      available.push_back(entry);
      active.push_back(entry);
      if (productCmdlineParameters.postAd) postAdScanners.push_back(entry);
    }

    const ScannerInfo root =
        MakeCustomScanner(allocator, kTargetProductArea, kTargetClassRoot, kRootPath, true);
    if (all_volumes) defaults.push_back(root);
    available.push_back(root);

    MountPointInfos mounts(allocator);
    r = QueryMountPoints(GetServiceLocator(), GetTracer(), kScannedVolumeMask, mounts);
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG "System volume <" << kRootPath << ">";
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << PRODUCT_BL_TAG "Can't get all volumes";
    } else {
      std::vector<std::u16string_view> folders;
      for (const MountPointInfo& mount : mounts) {
        if (!mount.directory.present) continue;
        const std::u16string_view folder(mount.directory.value.data(),
                                         mount.directory.value.size());
        if (folder != kRootPath) folders.push_back(folder);
      }
      // std::u16string_view compares code unit by code unit.
      std::sort(folders.begin(), folders.end());
      for (const std::u16string_view folder : folders) {
        const u16string_t path(folder.data(), folder.size(), allocator);
        OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG "Volume <" << path.c_str() << ">";
        ScannerInfo entry = MakeCustomScanner(allocator, kTargetProductArea, kTargetClassVolume,
                                              path.c_str(), false);
        for (const char16_t* system_mount : kSystemAreaMounts) {
          if (folder == system_mount) {
            OQA_TRACE(GetTracer(), kTraceInfo)
                << PRODUCT_BL_TAG "Mark <" << path.c_str() << "> as system area";
            entry.target.systemArea = true;
            break;
          }
        }
        if (all_volumes) defaults.push_back(entry);
        available.push_back(entry);
      }
    }

    // The command line's folders (a list file's can be many) are one record over one list, the
    // same in both scan lists; the parameter record gives its folders up to it.
    if (!commandLineFolders && !productCmdlineParameters.customPaths.empty()) {
      auto folders = std::make_shared<malware_scan::FolderList>();
      PathList& paths = productCmdlineParameters.customPaths;
      std::size_t units = 0;
      for (const u16string_t& folder : paths) units += folder.size();
      folders->Reserve(paths.size(), units);
      // Each folder's own room goes as soon as the list holds it, and goes back to the system
      // now and then: the two never hold all of them at once.
      constexpr std::size_t kTrimEvery = 1u << 16;
      for (u16string_t& folder : paths) {
        folders->Add(std::u16string_view(folder.data(), folder.size()));
        folder = u16string_t(allocator);
        if (folders->size() % kTrimEvery == 0) (void)::malloc_trim(0);
      }
      commandLineFolders = std::move(folders);
      productCmdlineParameters.customPaths = PathList(allocator);
      // The room of the list file's reading goes back to the system: the scan's records are
      // made on the task's thread, whose heap would not reuse it.
      (void)::malloc_trim(0);
    }
    if (commandLineFolders) {
      ScannerInfo entry =
          MakeCustomScanner(allocator, kTargetCommandLineFolder, kTargetClassRoot, u"", false);
      entry.target.folders = commandLineFolders;
      defaults.push_back(entry);
      available.push_back(std::move(entry));
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2876)
}

}  // namespace zeph::bl
