// The callbacks of the disinfection's cure, restore and clean-up passes: each turns the results
// that the scanners and the engine report into the scan task's disinfection notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"

namespace zeph::avs {

// Advances the pass's progress and, after a failed cure, chooses the threat's next action.
// Results of different objects may arrive on different engine threads at once.
class CureCallback : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IObjectCureCallback> {
 public:
  explicit CureCallback(oqa::IServiceLocator* locator);
  ~CureCallback();
  CureCallback(const CureCallback&) = delete;
  CureCallback& operator=(const CureCallback&) = delete;

  // The list and the counter stay the pass's and must outlive the callback's use. 0x80000067
  // once initialised; 0x80000046 without notifier, list or counter, for an empty list or a
  // total of 0.
  oqa::result_t Init(IEngineScanNotifier* notifier,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats,
                     std::atomic<std::uint32_t>* progress, std::uint32_t total);

  void OnCureStarted(IAvsObject* object) override;
  void OnCureResult(IAvsObject* object, const ObjectDisinfectionResult* result) override;

 private:
  bool initialized_ = false;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
  const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats_ = nullptr;
  std::atomic<std::uint32_t>* progress_ = nullptr;
  std::uint32_t total_ = 0;
  std::mutex threat_lock_;  // guards the action fields of the matched threats
};

// Reports each restored object as a new threat around it.
class RestoreCallback : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<IObjectRestoreCallback> {
 public:
  explicit RestoreCallback(oqa::IServiceLocator* locator);
  ~RestoreCallback();
  RestoreCallback(const RestoreCallback&) = delete;
  RestoreCallback& operator=(const RestoreCallback&) = delete;

  // 0x80000067 once initialised, 0x80000046 without notifier.
  oqa::result_t Init(IEngineScanNotifier* notifier);

  void OnRestoreStarted(IAvsObject* object) override;
  void OnRestoreResult(IAvsObject* object, const ObjectDisinfectionResult* result) override;

 private:
  bool initialized_ = false;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
};

// Reports each object a clean-up removed, cured or restored as a new threat with action Delete.
class CleanupCallback : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<IObjectCleanupCallback> {
 public:
  explicit CleanupCallback(oqa::IServiceLocator* locator);
  ~CleanupCallback();
  CleanupCallback(const CleanupCallback&) = delete;
  CleanupCallback& operator=(const CleanupCallback&) = delete;

  // Keeps a copy of the pass's scanner parameters for the objects it makes. 0x80000067 once
  // initialised, 0x80000046 without notifier.
  oqa::result_t Init(const ScannerParameters& parameters, IEngineScanNotifier* notifier);

  void OnCleanupStarted() override;
  void OnCleanupResult(const char16_t* path, std::uint32_t result) override;
  void OnCleanupFinished(const ObjectDisinfectionResult* result) override;

 private:
  bool initialized_ = false;
  ScannerParameters parameters_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
};

}  // namespace zeph::avs
