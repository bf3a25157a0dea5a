// The threat record: one detection, its allowed, pending and applied actions and its own clone
// of the scanned object.
#include "source/avs/avs_threat.h"

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph::avs {
namespace {

// Keeps one detection as a reference-counted record and hands it out through the IAvsThreat
// interface. CreateAvsThreat makes an empty record and then runs Init, which stores the detection
// data and takes a clone of the scanned object; a caller gets the record only if both steps
// succeed. From then on the allowed actions decide what is recommended, while the pending and
// applied actions are plain values that callers set. One flag, raised at the end of Init, guards
// the setters for this state and the calls forwarded to the object. Clone repeats the same
// create-and-Init path and then copies over what was changed since.
#define AVS_THREAT_TAG "zph: avs: threat: "

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;

class AvsThreat : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                  public oqa::Implements<IAvsThreat> {
 public:
  explicit AvsThreat(oqa::IServiceLocator* locator)
      : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator),
        actions_(GetAllocator()),
        detect_name_(GetAllocator()) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << AVS_THREAT_TAG "AvsThreat " << static_cast<const void*>(this) << " was created";
  }
  ~AvsThreat() {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << AVS_THREAT_TAG "AvsThreat " << static_cast<const void*>(this) << " was destroyed";
  }

  // Fills the record once; a second call after success changes nothing and returns kAlreadyDone.
  // After a failed call the record still counts as uninitialized, so Init may be tried again.
  oqa::result_t Init(const char16_t* detect_name, std::uint32_t danger_level,
                     std::uint32_t curability, IAvsObject* object) {
    try {
      if (initialized_) return oqa::rc::kAlreadyDone;
      if (!object) return oqa::rc::kInvalidArgument;
      detect_name_ = oqa::types::u16string_t(detect_name, GetAllocator());
      danger_level_ = danger_level;
      curability_ = curability;
      // Clearing first makes a retry after a failed attempt start from the same list, so
      // kActionSkip is not stored twice.
      actions_.clear();
      actions_.push_back(kActionSkip);
      // The clone goes into a local pointer first, so object_ is set only when cloning has
      // succeeded.
      oqa::objptr_t<IAvsObject> clone;
      const oqa::result_t r = object->Clone(clone.put());
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError) << AVS_THREAT_TAG "Can't copy avs object with error 0x"
                                            << std::hex << static_cast<unsigned>(r);
        return r;
      }
      object_ = std::move(clone);
      // Raised last, because the other methods take this flag as proof that object_ can be used.
      initialized_ = true;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  bool IsInitialized() override { return initialized_; }

  // Builds an independent record: Init on the copy clones object_ again, so the two records do not
  // share the object pointer. *out is written only on success, and on an early return the local
  // pointer drops the half-made copy.
  oqa::result_t Clone(IAvsThreat** out) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!out) return oqa::rc::kInvalidArgument;
      oqa::objptr_t<IAvsThreat> clone;
      oqa::result_t r = oqa::CreateObject<AvsThreat>(GetServiceLocator(), clone);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_THREAT_TAG "Can't create threat object with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      // The cast holds because CreateObject was asked for an AvsThreat just above. It is needed to
      // reach Init and actions_, which are not part of the interface.
      auto* copy = static_cast<AvsThreat*>(clone.get());
      r = copy->Init(detect_name_.c_str(), danger_level_, curability_, object_.get());
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_THREAT_TAG "Can't init threat object with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      // The setters used from here on refuse an uninitialized record, so they must follow Init.
      // Details that were never set are not copied, so the copy also answers kNotFound for them.
      if (extended_set_) copy->SetExtendedDetectInfo(&extended_);
      if (context_set_) copy->SetDetectContextInfo(&context_);
      if (active_) copy->SetActive();
      // Must come after Init, which resets the copy's list to kActionSkip alone.
      copy->actions_ = actions_;
      copy->SetPendingAction(pending_action_);
      copy->SetAppliedAction(applied_action_);
      *out = clone.detach();
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  oqa::result_t SetDetectName(const char16_t* name) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!name) return oqa::rc::kInvalidArgument;
      detect_name_ = oqa::types::u16string_t(name, GetAllocator());
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  std::uint32_t GetAppliedAction() override { return applied_action_; }

  oqa::result_t SetAppliedAction(const std::uint32_t& action) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    applied_action_ = action;
    return oqa::rc::kOk;
  }

  std::uint32_t GetPendingAction() override { return pending_action_; }

  // Quarantine is never recommended: it goes with the other actions anyway.
  std::uint32_t GetRecommendedAction() override {
    for (const std::uint32_t action : {kActionCure, kActionRestore, kActionDelete}) {
      if (Contains(action)) return action;
    }
    return kActionSkip;
  }

  std::uint32_t GetDefaultAction(bool skip_medium) override {
    // Levels above 2 always give kActionSkip, and level 2 does so only when skip_medium is true.
    // With cure allowed, level 1 gives cure, level 2 gives cure or skip depending on the flag, and
    // level 3 gives skip.
    if (danger_level_ > 2 || (danger_level_ == 2 && skip_medium)) return kActionSkip;
    return GetRecommendedAction();
  }

  // The value is stored as given and is not compared with the allowed actions.
  oqa::result_t SetPendingAction(const std::uint32_t& action) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    pending_action_ = action;
    return oqa::rc::kOk;
  }

  oqa::result_t AddAction(const std::uint32_t& action) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      // Keeps the list free of duplicates and still reports success: adding cure twice to a fresh
      // record leaves skip and cure. Skip is already there from Init.
      if (action == kActionSkip || Contains(action)) return oqa::rc::kOk;
      actions_.push_back(action);
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  bool HasAction(const std::uint32_t& action) override { return initialized_ && Contains(action); }

  oqa::result_t RemoveAction(const std::uint32_t& action) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    // Skip stays in the list even though the call reports success, so an initialized record keeps
    // at least this one action.
    if (action == kActionSkip) return oqa::rc::kOk;
    for (std::uint32_t* it = actions_.begin(); it != actions_.end(); ++it) {
      if (*it == action) {
        // Stopping at the first match is enough since AddAction admits no duplicates, and it
        // avoids using the iterator after the erase.
        actions_.erase(it);
        return oqa::rc::kOk;
      }
    }
    return oqa::rc::kNotFound;
  }

  oqa::result_t GetActions(oqa::types::vector_t<std::uint32_t>* actions) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!actions) return oqa::rc::kInvalidArgument;
      *actions = actions_;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  oqa::result_t GetDetectName(oqa::types::u16string_t* name) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!name) return oqa::rc::kInvalidArgument;
      name->assign(detect_name_.data(), detect_name_.size());  // keeps the caller's allocator
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  std::uint32_t GetDangerLevel() override { return danger_level_; }

  oqa::result_t SetDangerLevel(const std::uint32_t& level) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    danger_level_ = level;
    return oqa::rc::kOk;
  }

  std::uint32_t GetCurability() override { return curability_; }

  oqa::result_t GetExtendedDetectInfo(ExtendedDetectInfo* info) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    // Tested before the pointer, so a null info gives kNotFound while nothing is stored and
    // kInvalidArgument afterwards.
    if (!extended_set_) return oqa::rc::kNotFound;
    if (!info) return oqa::rc::kInvalidArgument;
    *info = extended_;
    return oqa::rc::kOk;
  }

  // Null is refused, so details can be replaced but not cleared once set.
  oqa::result_t SetExtendedDetectInfo(const ExtendedDetectInfo* info) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!info) return oqa::rc::kInvalidArgument;
    extended_ = *info;
    extended_set_ = true;
    return oqa::rc::kOk;
  }

  oqa::result_t GetDetectContextInfo(DetectContextInfo* info) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!context_set_) return oqa::rc::kNotFound;
      if (!info) return oqa::rc::kInvalidArgument;
      *info = context_;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  oqa::result_t SetDetectContextInfo(const DetectContextInfo* info) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!info) return oqa::rc::kInvalidArgument;
      DetectContextInfo copy = *info;  // the flag stays as it was when the copy fails
      context_ = std::move(copy);
      context_set_ = true;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  oqa::result_t GetAvsObject(IAvsObject** object) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!object) return oqa::rc::kInvalidArgument;
    // Copying the smart pointer and detaching the copy gives the caller a reference of its own to
    // the record's object, not a new clone; the caller has to release it.
    oqa::objptr_t<IAvsObject> copy = object_;
    *object = copy.detach();
    return oqa::rc::kOk;
  }

  oqa::result_t GetObjectPath(oqa::types::u16string_t* path) override {
    try {
      // object_ is empty until Init succeeds, so this check must come before the call through it.
      if (!initialized_) return oqa::rc::kNotInitialized;
      return object_->GetPath(path);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  oqa::result_t GetObjectOsId(UniversalPath* id) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      return object_->GetOsObjectId(id);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_THREAT_TAG)
  }

  oqa::result_t GetObjectProperty(std::uint32_t id, ObjectPropertyValue* value) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    return object_->GetProperty(id, value);
  }

  bool IsActive() override { return active_; }

  // Works before Init too, and nothing in the class turns the flag off again.
  oqa::result_t SetActive() override {
    active_ = true;
    return oqa::rc::kFalse;
  }

 private:
  bool Contains(std::uint32_t action) const noexcept {
    for (const std::uint32_t allowed : actions_) {
      if (allowed == action) return true;
    }
    return false;
  }

  bool initialized_ = false;
  // Until Init replaces it, this start value is above 2, so GetDefaultAction answers kActionSkip.
  std::uint32_t danger_level_ = 6;
  std::uint32_t curability_ = 0;
  std::uint32_t applied_action_ = kActionNone;
  // Tells details that were never supplied from supplied ones, whatever extended_ holds;
  // context_set_ does the same for context_.
  bool extended_set_ = false;
  ExtendedDetectInfo extended_;
  bool context_set_ = false;
  DetectContextInfo context_;
  std::uint32_t pending_action_ = kActionNone;
  oqa::types::vector_t<std::uint32_t> actions_;
  oqa::types::u16string_t detect_name_;
  oqa::objptr_t<IAvsObject> object_;
  bool active_ = false;
};

}  // namespace

// The result is the index into the table, so the order of the names is part of the contract: 0
// gives "Skipped", 3 "Cured" and 11 "QuarantineFailed". From 12 on the answer is an empty string,
// never null. The strings are static and must not be freed.
const char* GetDisinfectResultName(std::uint32_t result) noexcept {
  static const char* const kNames[] = {
      "Skipped",       "ProcessingError", "CureFailed",     "Cured",
      "CureOnReboot",  "Deleted",         "DeleteOnReboot", "Restored",
      "RestoreFailed", "RestoreOnReboot", "Quarantined",    "QuarantineFailed",
  };
  return result < sizeof(kNames) / sizeof(kNames[0]) ? kNames[result] : "";
}

oqa::result_t CreateAvsThreat(oqa::IServiceLocator* locator, const char16_t* detect_name,
                              const std::uint32_t& danger_level, const std::uint32_t& curability,
                              IAvsObject* object, IAvsThreat** out) noexcept {
  if (!locator || !object || !out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // Taken from the locator because failures have to be traced even when no threat object was made.
  oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  oqa::objptr_t<IAvsThreat> threat;
  oqa::result_t r = oqa::CreateObject<AvsThreat>(locator, threat);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << AVS_THREAT_TAG "Can't create threat object with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // Init catches its own exceptions and returns them as results, which matters because this
  // function is noexcept. On failure *out stays null and the local pointer releases the record.
  r = static_cast<AvsThreat*>(threat.get())->Init(detect_name, danger_level, curability, object);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << AVS_THREAT_TAG "Can't init threat object with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }
  *out = threat.detach();
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
