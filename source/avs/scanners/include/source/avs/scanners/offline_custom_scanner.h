// The custom scan of a folder of another installed system: the tree is opened, counted or
// estimated, walked and read only through the engine side's universal file-system provider, whose
// objects carry the other system's paths; every file is scanned on a thread pool of the scan's
// own. Links are never followed and a folder already on the current path is never entered again.
// Disinfection is that of the custom scan of the running system.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/threading/thread_pool.h"
#include "modules/api/providers/file_system.h"
#include "source/avs/scanners/custom_scanner_base.h"

namespace zeph::avs {

class OfflineCustomScanner : public CustomScannerBase {
 public:
  explicit OfflineCustomScanner(oqa::IServiceLocator* locator);
  ~OfflineCustomScanner();
  OfflineCustomScanner(const OfflineCustomScanner&) = delete;
  OfflineCustomScanner& operator=(const OfflineCustomScanner&) = delete;

  // 0x80000046 without a provider; an empty root path is accepted.
  oqa::result_t Init(avengine::IFileSystemProvider* provider, const UniversalPath& target,
                     IEngineScanNotifier* notifier);

  std::int32_t GetOsScannerType() override;
  // 0 also when single files failed or the user stopped the scan.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

  // Counts the files below the initial object, or estimates them from its volume when it is the
  // root of its volume.
  oqa::result_t EstimateObjectCount(oqa::IServiceLocator* locator, avengine::IFsObject* initial,
                                    std::uint64_t* exact, std::uint64_t* approximate);
  oqa::result_t CountFiles(oqa::IServiceLocator* locator, avengine::IFsObject* folder,
                           FileCountState& state);
  // Walks the tree below folder and queues its files.
  oqa::result_t WalkDirectory(oqa::IServiceLocator* locator, avengine::IFsObject* folder,
                              const CustomScanObject& templ, oqa::IThreadPool* pool);

  // The system calls of the verified walk of OpenIo, which every action on a found file goes
  // through (the real ones unless set); the table must outlive the scanner's actions. A test
  // hands in one that changes the tree between two calls.
  void SetActionCalls(const oqa::filesystem::FsCalls& calls) noexcept { action_calls_ = &calls; }

 private:
  oqa::objptr_t<avengine::IFileSystemProvider> provider_;
  const oqa::filesystem::FsCalls* action_calls_ = &oqa::filesystem::FsCalls::System();
};

// One file of the other system, run once on a pool thread.
class OfflineCustomScanRunnable : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                  public oqa::Implements<oqa::IRunnable> {
 public:
  explicit OfflineCustomScanRunnable(oqa::IServiceLocator* locator);
  ~OfflineCustomScanRunnable();
  OfflineCustomScanRunnable(const OfflineCustomScanRunnable&) = delete;
  OfflineCustomScanRunnable& operator=(const OfflineCustomScanRunnable&) = delete;

  // 0x80000046 for a null object or scanner.
  oqa::result_t Init(avengine::IFsObject* file, const CustomScanObject& templ,
                     OfflineCustomScanner* scanner);
  // Always 0: a failing file is only logged.
  oqa::result_t Run() override;

 private:
  bool initialized_ = false;
  oqa::objptr_t<avengine::IFsObject> file_;
  CustomScanObject object_;
  oqa::objptr_t<OfflineCustomScanner> scanner_;
};

oqa::result_t CreateOfflineCustomScanner(oqa::IServiceLocator* locator,
                                         OfflineCustomScanner** out) noexcept;
oqa::result_t CreateOfflineCustomScanRunnable(oqa::IServiceLocator* locator,
                                              OfflineCustomScanRunnable** out) noexcept;

}  // namespace zeph::avs
