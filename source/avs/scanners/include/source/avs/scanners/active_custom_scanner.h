// The custom scan of a folder or a whole volume of the running system: the target is checked
// (saved progress, exclusions, pseudo file systems), its files are counted or estimated, the
// tree is walked on the task's thread without ever following a link or leaving the target, and
// every regular file is scanned on a thread pool of the scan's own. The same class cures files by
// scanning them again, puts back backup images of system-critical files, hands removed files to
// the engine side's startup-object service and reopens files for the scanning service.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/threading/thread_pool.h"
#include "source/avs/scanners/custom_scanner_base.h"

namespace zeph::avs {

class ActiveCustomScanner : public CustomScannerBase {
 public:
  explicit ActiveCustomScanner(oqa::IServiceLocator* locator);
  ~ActiveCustomScanner();
  ActiveCustomScanner(const ActiveCustomScanner&) = delete;
  ActiveCustomScanner& operator=(const ActiveCustomScanner&) = delete;

  // 0x80000046 for an empty root path.
  oqa::result_t Init(const UniversalPath& target, IEngineScanNotifier* notifier);
  oqa::result_t SetProgress(std::uint32_t state, std::uint32_t aux,
                            const oqa::types::u16string_t& last_checked);

  std::int32_t GetOsScannerType() override;
  // 0 also when single files failed or the user stopped the scan.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

  // Walks the folder tree below folder (depth 0: the root's own entries) and queues its files.
  oqa::result_t WalkDirectory(oqa::IServiceLocator* locator, const oqa::types::u16string_t& folder,
                              const CustomScanObject& templ, oqa::IThreadPool* pool,
                              std::uint32_t depth);
  // Counting, estimation and resume.
  oqa::result_t EstimateObjectCount(oqa::IServiceLocator* locator, std::uint64_t* exact,
                                    std::uint64_t* approximate);
  oqa::result_t CountFiles(oqa::IServiceLocator* locator, const oqa::types::u16string_t& folder,
                           FileCountState& state);
  oqa::result_t RestoreProgress();
  oqa::result_t CheckInitPath(const oqa::types::u16string_t& root,
                              const oqa::types::u16string_t& last_checked,
                              oqa::types::u16string_t& relative);

  // The system calls the walk and the count make on the tree (the real ones unless set); the
  // table must outlive the scanner's scans. A test hands in one that changes the tree between
  // two calls.
  void SetWalkCalls(const oqa::filesystem::FsCalls& calls) noexcept { walk_calls_ = &calls; }
  // The same for the verified walk of OpenIo, which every action on a found file goes through.
  void SetActionCalls(const oqa::filesystem::FsCalls& calls) noexcept { action_calls_ = &calls; }

  bool restoring() const noexcept { return restoring_; }
  const oqa::types::vector_t<oqa::types::u16string_t>& restoreComponents() const noexcept {
    return restore_components_;
  }

 private:
  friend class CustomWalk;
  friend class CustomCount;

  const oqa::filesystem::FsCalls* walk_calls_ = &oqa::filesystem::FsCalls::System();
  const oqa::filesystem::FsCalls* action_calls_ = &oqa::filesystem::FsCalls::System();
  std::uint32_t resume_state_ = 0;
  std::uint32_t resume_aux_ = 0;
  oqa::types::u16string_t last_checked_path_;
  bool restoring_ = false;
  oqa::types::vector_t<oqa::types::u16string_t> restore_components_;
};

// One file of a custom scan, run once on a pool thread.
class ActiveCustomScanRunnable : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                 public oqa::Implements<oqa::IRunnable> {
 public:
  explicit ActiveCustomScanRunnable(oqa::IServiceLocator* locator);
  ~ActiveCustomScanRunnable();
  ActiveCustomScanRunnable(const ActiveCustomScanRunnable&) = delete;
  ActiveCustomScanRunnable& operator=(const ActiveCustomScanRunnable&) = delete;

  // 0x80000046 for an empty path or a null scanner.
  oqa::result_t Init(const oqa::types::u16string_t& path, const CustomScanObject& templ,
                     ActiveCustomScanner* scanner);
  // Always 0: a failing file is only logged.
  oqa::result_t Run() override;

 private:
  bool initialized_ = false;
  CustomScanObject object_;
  oqa::objptr_t<ActiveCustomScanner> scanner_;
};

oqa::result_t CreateActiveCustomScanner(oqa::IServiceLocator* locator,
                                        ActiveCustomScanner** out) noexcept;
oqa::result_t CreateActiveCustomScanRunnable(oqa::IServiceLocator* locator,
                                             ActiveCustomScanRunnable** out) noexcept;

}  // namespace zeph::avs
