// The scan I/O context: what the scanning service knows of one object while the engine scans
// it (the top object a scanner handed over, or a child found inside), and the reports it makes.
#pragma once

#include <cstdint>
#include <set>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/objects.h"
#include "modules/api/avengine/records.h"
#include "source/avs/avs_engine.h"
#include "source/avs/avs_object.h"
#include "source/avs/avs_threat.h"
#include "source/avs/callbacks.h"
#include "source/avs/object_ref.h"

namespace zeph::avs {

// What kind of container an object is; a cure inside counts only through the first two.
enum ContainerKind : std::uint32_t {
  kContainerNone = 0,
  kContainerPacked = 1,
  kContainerArchiveCategory6 = 2,  // an archive that can be rewritten
  kContainerArchive = 3,
};

enum CureState : std::uint32_t {
  kCureNone = 0,
  kCured = 1,
  kCureFailed = 2,  // final: a later cure does not change it
};

// The state of one per-object notification locator that its contexts read: the stage's
// counter and callbacks, and the object being processed.
struct ScanIoOwnerBlock {
  oqa::objptr_t<IAsyncTaskNotifier> notifier;
  oqa::objptr_t<IObjectScanCallback> scanCallback;
  oqa::objptr_t<IObjectCureCallback> cureCallback;  // set exactly in a cure stage
  DetectContextInfo detectContext;                  // the top object's path and settings
  oqa::objptr_t<oqa::IIO> currentIo;                // set during the synchronous phase
  // The locator's own copy, or the stage's that outlives the locator.
  const ScannerParameters* parameters = nullptr;
  std::uint32_t objectType = kObjectGeneric;
};

// Takes no lock: the engine delivers one top object's notifications one at a time, its
// children's at once on the scanning thread and the top's asynchronous completion after its
// synchronous phase.
class ScanIoContext : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<oqa::IObject> {
 public:
  // locator: the per-object notification locator that makes the context.
  explicit ScanIoContext(oqa::IServiceLocator* locator);
  ~ScanIoContext();
  ScanIoContext(const ScanIoContext&) = delete;
  ScanIoContext& operator=(const ScanIoContext&) = delete;

  // parent and top are both null for the top object, both set for a child.
  oqa::result_t Create(const ScanIoOwnerBlock* block, const oqa::types::u16string_t& path,
                       ScanIoContext* parent, ScanIoContext* top);

  bool IsTop() const noexcept { return initialized_ && !top_; }
  oqa::result_t GetTopOrSelf(ObjectRef<ScanIoContext>* out);
  // 0x8000004c for the top context.
  oqa::result_t GetParent(ObjectRef<ScanIoContext>* out);
  oqa::result_t GetContainerKind(std::uint32_t* kind) const;
  bool IsParentArchiveCategory6() const;
  // 0x8000006a on a child.
  oqa::result_t MarkPendedChild();
  // Whether every container up to the top can be rewritten.
  bool ParentsAllowCure() const;
  // 0x80000067 for a hash met before.
  oqa::result_t AddArchiveHash(std::uint64_t hash);

  // Engine events.
  oqa::result_t OnPacked(const oqa::types::string_t& name, std::uint32_t flags);
  // 0x80000051 for an archive met before below the same top object.
  oqa::result_t OnArchive(const oqa::types::string_t& name, std::uint32_t category,
                          std::uint64_t hash);
  oqa::result_t OnCorrupted();
  oqa::result_t OnPasswordProtected();
  // The first error is kept with the limit (avengine::ScanLimit, 0 for none) and the object
  // it names.
  oqa::result_t OnProcessingError(oqa::result_t code, std::uint32_t limit = 0,
                                  const oqa::types::string_t* limit_object = nullptr);
  // Always an empty password and 0x22200001 (skip).
  oqa::result_t GetPassword(oqa::types::string_t* password);
  oqa::result_t OnCured();
  oqa::result_t OnCureFailed();

  // Detections: 0, 0x22200002 (cure) or a failure.
  oqa::result_t OnBasesDetect(avengine::IVerdict* verdict, bool parent_is_archive_category6);
  oqa::result_t OnFalseAlarm(avengine::IVerdict* verdict, const avengine::VerdictInfo& info);
  oqa::result_t ProcessThreat(IAvsThreat* threat);
  void PrepareDetectIo(IAvsThreat* threat, bool* skipped);
  // The I/O the scan callback reads the object through.
  oqa::result_t ReopenIo(oqa::objptr_t<oqa::IIO>* io);

  // Phases.
  oqa::result_t OnSyncPhaseCompleted(bool pended);
  oqa::result_t OnAsyncPhaseCompleted(avengine::IVerdict* verdict);

  // What the context reports; for the locator's and the tests' eyes.
  const ObjectScanResult& scan_result() const noexcept { return scan_result_; }
  std::uint32_t cure_state() const noexcept { return cure_state_; }

 private:
  // The threat record of a verdict on the top context, with its details and detect context.
  oqa::result_t MakeThreat(const avengine::VerdictInfo& info, oqa::IPropertyBag* extended,
                           std::uint32_t danger, bool incurable, bool false_alarm,
                           oqa::objptr_t<IAvsThreat>* threat);
  void RaiseStatus(std::uint32_t status) noexcept;
  const char* Which() const noexcept { return IsTop() ? "top" : "child"; }

  bool initialized_ = false;
  ObjectRef<ScanIoContext> parent_;
  ObjectRef<ScanIoContext> top_;
  const ScanIoOwnerBlock* block_ = nullptr;
  oqa::objptr_t<IAvsObject> object_;
  bool pended_ = false;
  bool has_pended_child_ = false;
  std::uint32_t kind_ = kContainerNone;
  std::uint32_t cure_state_ = kCureNone;
  ObjectScanResult scan_result_;
  ObjectDisinfectionResult cure_result_;
  std::set<std::uint64_t> archive_hashes_;
};

}  // namespace zeph::avs
