// The memory-scan locator: the locator the engine gets with every kernel-memory context. It opens
// the "System Memory" object for the memory context proxy, turns detections into threats for the
// scan callback and, in a cure stage, picks from the listed fileless paths what the engine cures.
// A locator whose parent is another memory locator is a child and passes detections and cure
// results up to the top locator of its tree.
#pragma once

#include <cstdint>
#include <set>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/records.h"
#include "source/avs/avs_threat.h"
#include "source/avs/callbacks.h"
#include "source/avs/memory_object.h"
#include "source/avs/object_ref.h"

namespace zeph::avs {

// Takes no lock: one context's notifications are expected one at a time.
class ScanMemoryContextServiceLocator
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, IContextInfoProvider, IContextNotifications,
                             avengine::IDetectNotification, avengine::IObjectNotifications> {
 public:
  // A new locator on the global heap, as the stage locator makes one.
  static oqa::result_t Create(oqa::IServiceLocator* parent,
                              ObjectRef<ScanMemoryContextServiceLocator>& out) noexcept;

  explicit ScanMemoryContextServiceLocator(oqa::IServiceLocator* parent);
  ~ScanMemoryContextServiceLocator();
  ScanMemoryContextServiceLocator(const ScanMemoryContextServiceLocator&) = delete;
  ScanMemoryContextServiceLocator& operator=(const ScanMemoryContextServiceLocator&) = delete;

  // Once, right after creation; at least one callback.
  oqa::result_t Init(IObjectScanCallback* scan_callback, IObjectCureCallback* cure_callback,
                     const ScannerParameters& parameters);
  // Around one engine scan, called by the memory context proxy.
  oqa::result_t BeginObject(const avengine::ScanIoSettings& settings);
  oqa::result_t EndObject();
  // A fileless object to cure; a path listed already is not added again.
  oqa::result_t AddCurePath(const char16_t* path);
  bool IsTop() const noexcept { return !top_; }

  // oqa::IServiceLocator
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;

  // avengine::IDetectNotification
  oqa::result_t OnDetect(avengine::IVerdict* verdict) override;

  // avengine::IObjectNotifications: passed on to the current object.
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

  // IContextInfoProvider
  oqa::result_t GetTopContextLocator(oqa::IServiceLocator** out) override;
  oqa::result_t GetParentContextLocator(oqa::IServiceLocator** out) override;
  oqa::result_t GetObjectState(std::uint32_t* state) override;
  // 0x80000067 for a value registered before.
  oqa::result_t RegisterRange(std::uint64_t value) override;

  // IContextNotifications
  oqa::result_t OnThreatNotification(avengine::IVerdict* verdict,
                                     std::uint8_t parent_in_state_2) override;

 private:
  // The fileless object when there is one, else the memory object; may be null.
  ScanMemoryObject* Current() const noexcept;
  void FinishFilelessObject();
  oqa::result_t CreateFilelessObject(const oqa::types::u16string_t& name);
  // A scanned object for path and its memory object, in *out even when its Init fails.
  oqa::result_t CreateMemoryObject(const oqa::types::u16string_t& path, bool mark,
                                   ObjectRef<ScanMemoryObject>* out, const char* avs_failure,
                                   const char* create_failure, const char* init_failure);
  oqa::result_t ReadFilelessName(avengine::IVerdict* verdict);
  bool AllParentsCurable();
  // The top locator's own notifications, for a child.
  oqa::result_t TopNotifications(oqa::objptr_t<avengine::IObjectNotifications>* out);
  oqa::result_t CureStageAnswer(bool incurable);
  oqa::result_t ScanStageThreat(const avengine::VerdictInfo& info, oqa::IPropertyBag* extended,
                                bool incurable);

  oqa::objptr_t<oqa::IServiceLocator> parent_;
  oqa::objptr_t<oqa::IServiceLocator> top_;
  oqa::objptr_t<IObjectScanCallback> scan_callback_;
  oqa::objptr_t<IObjectCureCallback> cure_callback_;
  ObjectRef<ScanMemoryObject> memory_object_;
  oqa::types::u16string_t fileless_name_;
  ObjectRef<ScanMemoryObject> fileless_object_;
  DetectContextInfo detect_context_;
  ScannerParameters parameters_;
  std::uint32_t object_type_ = kObjectGeneric;
  std::set<std::uint64_t> registered_;
  oqa::types::vector_t<oqa::types::u16string_t> cure_paths_;
};

}  // namespace zeph::avs
