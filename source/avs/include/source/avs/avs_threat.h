// The threat record: one detection in one scanned object, with the actions allowed, pending and
// applied, and the action and result vocabularies of the scanning service.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/records.h"
#include "source/avs/avs_object.h"

namespace zeph::avs {

enum ThreatAction : std::uint32_t {
  kActionNone = 0,
  kActionSkip = 1,
  kActionQuarantine = 2,
  kActionCure = 3,
  kActionRestore = 4,
  kActionDelete = 5,
};

enum DisinfectResult : std::uint32_t {
  kResultSkipped = 0,
  kResultProcessingError = 1,
  kResultCureFailed = 2,
  kResultCured = 3,
  kResultCureOnReboot = 4,
  kResultDeleted = 5,
  kResultDeleteOnReboot = 6,
  kResultRestored = 7,
  kResultRestoreFailed = 8,
  kResultRestoreOnReboot = 9,
  kResultQuarantined = 10,
  kResultQuarantineFailed = 11,
};

// Empty text outside 0 to 11.
const char* GetDisinfectResultName(std::uint32_t result) noexcept;

// The engine's verdict details of a detection.
struct ExtendedDetectInfo {
  std::uint64_t recordId = 0;        // verdict property 0x400030a
  std::uint32_t recordRevision = 0;  // 0x200030b
  std::uint32_t recordKind = 0;      // 0x200030c
  std::uint64_t basesTime = 0;       // 0x4001005
  std::uint32_t verdictValue = 0;    // the value after level and status in the verdict info
  std::uint32_t smallestListValue = 0;
  std::uint32_t falseAlarmReason = 0;  // 0x200030f; 2: the cloud knows the object as good
  std::uint32_t verdictFlags = 0;      // 0x200032b; 0x2 skips the trusted-signature test
};

// Where the engine made the detection.
struct DetectContextInfo {
  oqa::types::u16string_t path;
  avengine::ScanIoSettings settings;
};

class IAvsThreat : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x08f3cc5d;
  virtual bool IsInitialized() = 0;
  virtual oqa::result_t Clone(IAvsThreat** out) = 0;
  virtual oqa::result_t SetDetectName(const char16_t* name) = 0;
  virtual std::uint32_t GetAppliedAction() = 0;
  virtual oqa::result_t SetAppliedAction(const std::uint32_t& action) = 0;
  virtual std::uint32_t GetPendingAction() = 0;
  virtual std::uint32_t GetRecommendedAction() = 0;
  virtual std::uint32_t GetDefaultAction(bool skip_medium) = 0;
  virtual oqa::result_t SetPendingAction(const std::uint32_t& action) = 0;
  virtual oqa::result_t AddAction(const std::uint32_t& action) = 0;
  virtual bool HasAction(const std::uint32_t& action) = 0;
  virtual oqa::result_t RemoveAction(const std::uint32_t& action) = 0;
  virtual oqa::result_t GetActions(oqa::types::vector_t<std::uint32_t>* actions) = 0;
  virtual oqa::result_t GetDetectName(oqa::types::u16string_t* name) = 0;
  virtual std::uint32_t GetDangerLevel() = 0;
  virtual oqa::result_t SetDangerLevel(const std::uint32_t& level) = 0;
  virtual std::uint32_t GetCurability() = 0;
  virtual oqa::result_t GetExtendedDetectInfo(ExtendedDetectInfo* info) = 0;
  virtual oqa::result_t SetExtendedDetectInfo(const ExtendedDetectInfo* info) = 0;
  virtual oqa::result_t GetDetectContextInfo(DetectContextInfo* info) = 0;
  virtual oqa::result_t SetDetectContextInfo(const DetectContextInfo* info) = 0;
  virtual oqa::result_t GetAvsObject(IAvsObject** object) = 0;
  virtual oqa::result_t GetObjectPath(oqa::types::u16string_t* path) = 0;
  virtual oqa::result_t GetObjectOsId(UniversalPath* id) = 0;
  virtual oqa::result_t GetObjectProperty(std::uint32_t id, ObjectPropertyValue* value) = 0;
  virtual bool IsActive() = 0;
  // Returns 1.
  virtual oqa::result_t SetActive() = 0;

 protected:
  ~IAvsThreat() = default;
};

// 0x80000046 for a null locator, object or out; the record holds its own clone of object.
oqa::result_t CreateAvsThreat(oqa::IServiceLocator* locator, const char16_t* detect_name,
                              const std::uint32_t& danger_level, const std::uint32_t& curability,
                              IAvsObject* object, IAvsThreat** out) noexcept;

}  // namespace zeph::avs
