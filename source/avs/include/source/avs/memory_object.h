// The memory object: the record of one object of a memory scan (the "System Memory" object or a
// fileless object a detection names), its scan status, object state, cure state and threats, and
// the start and end reports it makes to the scan or the cure callback.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/callbacks.h"
#include "source/avs/avs_engine.h"
#include "source/avs/avs_object.h"
#include "source/avs/avs_threat.h"
#include "source/avs/callbacks.h"

namespace zeph::avs {

// Made through its locator's allocator (oqa::CreateObjectNoQuery) by the memory-scan locator.
class ScanMemoryObject : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<avengine::IObjectNotifications> {
 public:
  // Object state: 1 once the object is reported packed.
  static constexpr std::uint32_t kStatePacked = 1;

  explicit ScanMemoryObject(oqa::IServiceLocator* locator);
  ~ScanMemoryObject();
  ScanMemoryObject(const ScanMemoryObject&) = delete;
  ScanMemoryObject& operator=(const ScanMemoryObject&) = delete;

  // At least one callback; at most one is used in a stage.
  oqa::result_t Init(IAvsObject* object, IObjectScanCallback* scan_callback,
                     IObjectCureCallback* cure_callback);
  oqa::result_t Start();
  oqa::result_t Finish();
  // Scan stage only: hands the threat to the scan callback and counts it unless skipped.
  oqa::result_t OnNewThreat(IAvsThreat* threat, bool* skipped);
  oqa::result_t GetObjectState(std::uint32_t* state) const;
  bool IsInTopContext() const noexcept { return !top_locator_; }
  IAvsObject* avs_object() const noexcept { return object_.get(); }
  const ObjectScanResult& scan_result() const noexcept { return scan_result_; }
  std::uint32_t cure_state() const noexcept { return cure_state_; }

  // avengine::IObjectNotifications; every one answers 0.
  oqa::result_t OnEvent3(std::uint32_t value) override;
  oqa::result_t OnPacked(std::uint64_t first, std::uint64_t second) override;
  oqa::result_t OnEvent5(std::uint64_t first, std::uint64_t second, std::uint64_t third) override;
  oqa::result_t OnEncrypted() override;
  oqa::result_t OnCorrupted() override;
  oqa::result_t OnPasswordProtected() override;
  oqa::result_t OnProcessingError(oqa::result_t code) override;
  oqa::result_t OnCured() override;
  oqa::result_t OnCureFailed() override;
  oqa::result_t OnCureSkipped() override;

 private:
  void RaiseStatus(std::uint32_t status) noexcept;

  oqa::objptr_t<oqa::IServiceLocator> top_locator_;
  oqa::objptr_t<IObjectScanCallback> scan_callback_;
  oqa::objptr_t<IObjectCureCallback> cure_callback_;
  oqa::objptr_t<IAvsObject> object_;
  oqa::types::u16string_t path_;
  bool started_ = false;
  std::uint32_t object_state_ = 0;
  std::uint32_t cure_state_ = 0;  // CureState
  ObjectScanResult scan_result_;
};

}  // namespace zeph::avs
