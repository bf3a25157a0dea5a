// The memory-scan locator: the "System Memory" object of each memory scan, fileless objects,
// threats of the scan stage and the cure choice of the cure stage.
#include "source/avs/memory_locator.h"

#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "engine_readers.h"

namespace zeph::avs {
namespace {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

#define SML_TAG "zph: avs: sl: "
#define SML_SHORT_TRACE(level) OQA_TRACE(GetTracer(), level) << SML_TAG
// Adds the address of the locator, so that messages of a top locator and its children can be told
// apart in one trace. It works only inside member functions.
#define SML_TRACE(level) SML_SHORT_TRACE(level) << "sml: [" << static_cast<const void*>(this) << "]"

// The object state of a parent object whose detections count as curable.
constexpr std::uint32_t kCurableParentState = 2;

bool SameText(const oqa::types::u16string_t& a, const oqa::types::u16string_t& b) noexcept {
  // Exact comparison with no case folding, so a path listed for cure must be spelled just as the
  // engine reports it.
  return a.view() == b.view();
}

}  // namespace

oqa::result_t ScanMemoryContextServiceLocator::Create(
    oqa::IServiceLocator* parent, ObjectRef<ScanMemoryContextServiceLocator>& out) noexcept {
  // The constructor asks the parent for services, so a null parent has to be refused before it
  // runs.
  if (!parent) return oqa::rc::kInvalidArgument;
  return CreateSimpleObjectRef(out, parent, parent);
}

ScanMemoryContextServiceLocator::ScanMemoryContextServiceLocator(oqa::IServiceLocator* parent)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(parent),
      parent_(parent),
      fileless_name_(GetAllocator()),
      detect_context_{oqa::types::u16string_t(GetAllocator()), {}},
      parameters_(GetAllocator()) {
  // Under another memory locator this one is a child of that locator's tree.
  auto provider = oqa::GetServiceAs<IContextInfoProvider>(parent);
  // The parent hands on its own top, or itself if it has none. In a chain A, B, C, where A is the
  // outermost, C therefore gets A directly and not B. Without a provider top_ stays empty, which
  // marks this locator as the top.
  if (provider) provider->GetTopContextLocator(top_.put());
  SML_TRACE(kTraceInfo) << " has been created as " << (top_ ? "child" : "top") << " SL";
}

ScanMemoryContextServiceLocator::~ScanMemoryContextServiceLocator() {
  SML_TRACE(kTraceInfo) << " has been destroyed";
}

oqa::result_t ScanMemoryContextServiceLocator::Init(IObjectScanCallback* scan_callback,
                                                    IObjectCureCallback* cure_callback,
                                                    const ScannerParameters& parameters) {
  try {
    // One of the two callbacks is enough, and which one is set chooses the stage:
    // OnThreatNotification answers as a cure stage whenever there is a cure callback.
    if ((!scan_callback && !cure_callback) || parameters.osScannerType == kOsScannerUnknown ||
        parameters.scannerType == kScannerUnknown) {
      return oqa::rc::kInvalidArgument;
    }
    scan_callback_.copy_from(scan_callback);
    cure_callback_.copy_from(cure_callback);
    // Kept for later: each object that CreateMemoryObject builds, fileless or not, gets these
    // parameters.
    parameters_ = parameters;
    SML_TRACE(kTraceInfo) << " scan = " << static_cast<const void*>(scan_callback)
                          << ", cure = " << static_cast<const void*>(cure_callback);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

// Shared by BeginObject and CreateFilelessObject, which pass in their own trace texts. It creates
// the avs object first and then wraps it in a memory object. If only the last step, Init, fails,
// *out still holds a memory object that has no avs object, so callers must allow for that.
oqa::result_t ScanMemoryContextServiceLocator::CreateMemoryObject(
    const oqa::types::u16string_t& path, bool mark, ObjectRef<ScanMemoryObject>* out,
    const char* avs_failure, const char* create_failure, const char* init_failure) {
  oqa::objptr_t<IAvsObject> object;
  oqa::result_t r = CreateAvsObject(parent_.get(), path, parameters_, object_type_, object.put());
  if (oqa::Failed(r)) {
    SML_TRACE(kTraceError) << avs_failure << std::hex << ResultHex(r);
    return r;
  }
  if (mark) object->Mark();
  // Through the parent, so that a child locator's objects know the top locator's context.
  r = CreateObjectRef<ScanMemoryObject>(parent_.get(), *out);
  if (oqa::Failed(r)) {
    SML_TRACE(kTraceError) << create_failure << std::hex << ResultHex(r);
    return r;
  }
  r = (*out)->Init(object.get(), scan_callback_.get(), cure_callback_.get());
  if (oqa::Failed(r)) {
    SML_TRACE(kTraceError) << init_failure << std::hex << ResultHex(r);
  }
  return r;
}

oqa::result_t ScanMemoryContextServiceLocator::BeginObject(
    const avengine::ScanIoSettings& settings) {
  try {
    const std::string_view name = TextView(settings.name);
    oqa::types::u16string_t path(GetAllocator());
    // Converted into a local first, so a name that can't be converted leaves the previous
    // detection context as it was.
    oqa::result_t r = ConvertUtf8ToUtf16(settings.name, path);
    if (oqa::Failed(r)) {
      SML_TRACE(kTraceError) << " Can't convert object path from UTF-8 to UTF-16 <" << name
                             << "> with error 0x" << std::hex << ResultHex(r);
      return r;
    }
    // The copy is made before detect_context_ is touched, so a failure while copying can't leave a
    // new path beside old settings.
    avengine::ScanIoSettings copy = settings;
    detect_context_.path = std::move(path);
    detect_context_.settings = std::move(copy);
    SML_TRACE(kTraceInfo) << " Begin processing < " << name << ">" << std::hex << " type: 0x"
                          << settings.type << " smode: 0x" << settings.smode << " format: 0x"
                          << settings.format << " packers: 0x" << settings.packers << " dmode: 0x"
                          << settings.dmode << " hexelvl: 0x" << settings.hexelvl << " hscrlvl: 0x"
                          << settings.hscrlvl << " hflag: 0x" << settings.hflag << " procmode: 0x"
                          << settings.procmode;
    object_type_ = kObjectSystemMemory;
    // This drops the former object without a finish report; reporting the end is the job of
    // EndObject.
    memory_object_ = nullptr;
    r = CreateMemoryObject(
        detect_context_.path, IsTop(), &memory_object_, " Can't create avs object with error 0x",
        " Can't create memory object with error 0x", " Can't init memory object with error 0x");
    if (oqa::Failed(r)) return r;
    // With only a cure callback the start report waits until CureStageAnswer selects a threat. An
    // object with nothing to cure then never starts, and its Finish reports nothing.
    if (scan_callback_) memory_object_->Start();
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

oqa::result_t ScanMemoryContextServiceLocator::EndObject() {
  try {
    // The fileless object lies within the memory object's scan, so it is closed first. The memory
    // object is kept after its Finish, and late notifications still reach it.
    FinishFilelessObject();
    if (memory_object_) memory_object_->Finish();
    SML_TRACE(kTraceInfo) << " processing has been finished";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

oqa::result_t ScanMemoryContextServiceLocator::AddCurePath(const char16_t* path) {
  try {
    if (!path) return oqa::rc::kInvalidArgument;
    // The list needs a string of its own, and the same string serves for the duplicate test.
    const oqa::types::u16string_t added(path, GetAllocator());
    for (const oqa::types::u16string_t& listed : cure_paths_) {
      // Adding a listed path again succeeds and changes nothing.
      if (SameText(listed, added)) return oqa::rc::kOk;
    }
    cure_paths_.push_back(added);
    SML_TRACE(kTraceInfo) << " Add fileless path <" << path << "> for cure";
    return oqa::rc::kOk;
  } catch (...) {
    // The line number is part of the product's trace texts.
    return oqa::HandleException(GetTracer(), SML_TAG "Exception caught at line 120 => ");
  }
}

ScanMemoryObject* ScanMemoryContextServiceLocator::Current() const noexcept {
  // A fileless object, while there is one, takes the notifications in place of the memory object.
  // The result is null before BeginObject has created anything.
  return fileless_object_ ? fileless_object_.get() : memory_object_.get();
}

void ScanMemoryContextServiceLocator::FinishFilelessObject() {
  if (!fileless_object_) return;
  fileless_object_->Finish();
  // Once this is empty, Current falls back to the memory object. The name goes with it, because
  // CureStageAnswer would otherwise compare the next threat with a stale name.
  fileless_object_ = nullptr;
  fileless_name_.clear();
}

oqa::result_t ScanMemoryContextServiceLocator::CreateFilelessObject(
    const oqa::types::u16string_t& name) {
  // The fileless name takes the place of a path, and the object is not marked. It is not started
  // here either; CureStageAnswer does that when the threat is selected.
  const oqa::result_t r = CreateMemoryObject(
      name, false, &fileless_object_, " Can't create avs fileless object with error 0x",
      " Can't create fileless object with error 0x", " Can't init fileless object with error 0x");
  if (oqa::Failed(r)) {
    // CreateMemoryObject may leave an object whose Init failed. Without this reset Current would
    // prefer it to the memory object.
    fileless_object_ = nullptr;
    return r;
  }
  SML_TRACE(kTraceInfo) << " Create new fileless object <" << name.c_str() << ">";
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryContextServiceLocator::ReadFilelessName(avengine::IVerdict* verdict) {
  // Cleared before anything can fail, so an empty name afterwards means that the threat belongs to
  // the memory object itself.
  fileless_name_.clear();
  oqa::objptr_t<oqa::IPropertyBag> extended;
  const char* failure = "";
  const oqa::result_t r = ReadVerdictExtendedInfo(parent_.get(), verdict, &extended, &failure);
  if (oqa::Failed(r)) {
    SML_TRACE(kTraceError) << failure << std::hex << ResultHex(r);
    return r;
  }
  // A missing or mistyped property counts as 0 or empty.
  std::uint32_t fileless = 0;
  ReadU32Property(extended.get(), avengine::kPropertyFilelessFlag, &fileless);
  oqa::types::string_t name;
  ReadStringProperty(extended.get(), avengine::kPropertyFilelessName, &name);
  // Both the flag and the name are needed. A name with flag 0, or a flag without a name, is an
  // ordinary detection and not an error.
  if (fileless == 0 || name.empty()) return oqa::rc::kOk;
  return ConvertUtf8ToUtf16(name, fileless_name_);
}

oqa::result_t ScanMemoryContextServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key,
                                                          void** out) {
  try {
    if (!out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    // These interfaces are answered by this locator whatever the key, so code running below it
    // reaches this context and not an outer one. Other requests go to the parent with their key.
    switch (iid) {
      case avengine::IDetectNotification::kIid:
      case avengine::IObjectNotifications::kIid:
      case IContextInfoProvider::kIid:
      case IContextNotifications::kIid:
        return QueryInterface(iid, out);
      default:
        break;
    }
    if (!parent_) return oqa::rc::kInterfaceNotSupported;
    const oqa::result_t r = parent_->GetService(iid, key, out);
    if (r == oqa::rc::kInterfaceNotSupported) *out = nullptr;
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

oqa::result_t ScanMemoryContextServiceLocator::OnDetect(avengine::IVerdict* verdict) {
  try {
    std::uint8_t parent_in_state_2 = 0;
    // The state is asked of the direct parent, at the level where the detection arrives. It then
    // travels along as a flag, because the top locator can't find out which child the detection
    // came from.
    auto provider = oqa::GetServiceAs<IContextInfoProvider>(parent_.get());
    std::uint32_t state = 0;
    // A parent without a provider, or one that can't tell its state, leaves the flag at 0, and the
    // verdict alone then decides whether the threat is curable.
    if (provider && oqa::Succeeded(provider->GetObjectState(&state)) &&
        state == kCurableParentState) {
      parent_in_state_2 = 1;
    }
    return OnThreatNotification(verdict, parent_in_state_2);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

oqa::result_t ScanMemoryContextServiceLocator::CureStageAnswer(bool incurable) {
  // A named fileless threat is chosen by its name, any other by the path of the scanned object.
  const oqa::types::u16string_t& compared =
      fileless_name_.empty() ? detect_context_.path : fileless_name_;
  // An empty list selects every threat. With only "a" listed, a threat named "b" is answered with
  // kResultSkip and the cure state stays untouched.
  bool selected = cure_paths_.empty();
  for (const oqa::types::u16string_t& listed : cure_paths_) {
    if (SameText(listed, compared)) selected = true;
  }
  if (!selected) {
    SML_TRACE(kTraceInfo) << " Skip threat <" << fileless_name_.c_str() << "> ";
    return avengine::kResultSkip;
  }
  // Not null here: OnThreatNotification has already checked memory_object_, which Current falls
  // back to.
  ScanMemoryObject* current = Current();
  if (incurable) {
    SML_TRACE(kTraceWarning) << " Incurable detect is arrived in cure mode, entire cure failed";
    // The failed state is final, so a later OnCured on this object can't turn the result into a
    // success.
    current->OnCureFailed();
    return oqa::rc::kOk;
  }
  SML_TRACE(kTraceInfo) << " Begin cure of <" << fileless_name_.c_str() << ">";
  // Start returns early on an object that has already started, so several selected threats in the
  // same memory object give one start report.
  current->Start();
  return avengine::kResultCure;
}

oqa::result_t ScanMemoryContextServiceLocator::ScanStageThreat(const avengine::VerdictInfo& info,
                                                               oqa::IPropertyBag* extended,
                                                               bool incurable) {
  std::uint32_t danger = 0;
  // A status with no danger level is traced and the detection dropped, but the answer is kOk so
  // that it doesn't count as an error of the scan.
  if (!DangerLevelOfVerdict(info, &danger)) {
    SML_TRACE(kTraceError) << " Invalid verdict status " << info.status;
    return oqa::rc::kOk;
  }
  IAvsObject* object = Current()->avs_object();
  if (!object) return oqa::rc::kNotInitialized;  // its memory object was never initialised
  VerdictThreatFacts facts;
  facts.info = &info;
  facts.extended = extended;
  facts.danger = danger;
  facts.incurable = incurable;
  facts.object = object;
  // This points at the member and is not a copy, so it describes the object of the latest
  // BeginObject.
  facts.context = &detect_context_;
  oqa::objptr_t<IAvsThreat> threat;
  const char* failure = "";
  const oqa::result_t r = MakeVerdictThreat(parent_.get(), facts, &threat, &failure);
  if (oqa::Failed(r)) {
    SML_TRACE(kTraceError) << failure << std::hex << ResultHex(r);
    return r;
  }
  // The memory object reports the threat; a fileless object only lends its name and record.
  bool skipped = false;
  // The callback's choice to skip changes only the trace below; the caller gets kOk either way.
  memory_object_->OnNewThreat(threat.get(), &skipped);
  SML_TRACE(kTraceInfo) << (skipped ? " Detect is skipped by callback"
                                    : " Detect has been processed");
  return oqa::rc::kOk;
}

oqa::result_t ScanMemoryContextServiceLocator::OnThreatNotification(
    avengine::IVerdict* verdict, std::uint8_t parent_in_state_2) {
  try {
    // A new detection ends the previous fileless object, because notifications that follow belong
    // to the new one. This happens before the top test, so a child locator closes its own as well.
    FinishFilelessObject();
    if (!IsTop()) {
      SML_TRACE(kTraceInfo) << " Bases detect on non-top context, retranslate it to top";
      oqa::objptr_t<IContextNotifications> top;
      const oqa::result_t r = oqa::GetServiceAs(top_.get(), 0, top);
      if (oqa::Failed(r)) return r;
      // The flag is passed on as received: the top would read the state of a different parent if
      // it worked it out again.
      return top->OnThreatNotification(verdict, parent_in_state_2);
    }
    SML_TRACE(kTraceInfo) << " Bases detect on top context";
    if (!memory_object_ || (!scan_callback_ && !cure_callback_)) return oqa::rc::kNotInitialized;
    if (!verdict) return oqa::rc::kInvalidArgument;
    oqa::result_t r = ReadFilelessName(verdict);
    if (oqa::Failed(r)) return r;
    if (!fileless_name_.empty()) {
      r = CreateFilelessObject(fileless_name_);
      if (oqa::Failed(r)) {
        // Without its object the name must not stay behind, or it would describe a fileless object
        // that doesn't exist.
        fileless_name_.clear();
        return r;
      }
      SML_SHORT_TRACE(kTraceInfo) << "Created fileless object <" << fileless_name_.c_str() << ">";
    } else {
      SML_SHORT_TRACE(kTraceInfo) << "No named fileless object";
    }
    avengine::VerdictInfo info;
    r = verdict->GetVerdictInfo(&info);
    if (oqa::Failed(r)) {
      SML_TRACE(kTraceError) << " Can't get verdict info from avengine with error 0x" << std::hex
                             << ResultHex(r);
      return r;
    }
    oqa::objptr_t<oqa::IPropertyBag> extended;
    const char* failure = "";
    // ReadFilelessName keeps its property bag to itself, so the bag is read again here, for the
    // curable test and for building the threat.
    r = ReadVerdictExtendedInfo(parent_.get(), verdict, &extended, &failure);
    if (oqa::Failed(r)) {
      SML_TRACE(kTraceError) << failure << std::hex << ResultHex(r);
      return r;
    }
    // Either source is enough to make a threat curable: a verdict that isn't curable still gives
    // false here when the parent flag is 1.
    const bool incurable = !IsCurableVerdict(extended.get()) && parent_in_state_2 == 0;
    // The cure callback takes precedence, so with both callbacks set no threat is built or
    // reported from here.
    if (cure_callback_) return CureStageAnswer(incurable);
    return ScanStageThreat(info, extended.get(), incurable);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

oqa::result_t ScanMemoryContextServiceLocator::OnEvent3(std::uint32_t value) {
  // This and the similar handlers below act on the locator's own current object and are not passed
  // to the top, unlike OnCured and OnCureFailed. Before BeginObject they answer kNotInitialized.
  ScanMemoryObject* current = Current();
  return current ? current->OnEvent3(value) : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnPacked(std::uint64_t first, std::uint64_t second) {
  ScanMemoryObject* current = Current();
  // The packed state set through this call is what AllParentsCurable later reads from a parent
  // locator.
  return current ? current->OnPacked(first, second) : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnEvent5(std::uint64_t first, std::uint64_t second,
                                                        std::uint64_t third) {
  ScanMemoryObject* current = Current();
  return current ? current->OnEvent5(first, second, third) : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnEncrypted() {
  ScanMemoryObject* current = Current();
  return current ? current->OnEncrypted() : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnCorrupted() {
  ScanMemoryObject* current = Current();
  return current ? current->OnCorrupted() : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnPasswordProtected() {
  ScanMemoryObject* current = Current();
  return current ? current->OnPasswordProtected() : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnProcessingError(oqa::result_t code) {
  ScanMemoryObject* current = Current();
  return current ? current->OnProcessingError(code) : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::OnCureSkipped() {
  ScanMemoryObject* current = Current();
  return current ? current->OnCureSkipped() : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::TopNotifications(
    oqa::objptr_t<avengine::IObjectNotifications>* out) {
  // For child locators only, since top_ is empty in the top one. Both callers test IsTop first.
  return oqa::GetServiceAs(top_.get(), 0, *out);
}

oqa::result_t ScanMemoryContextServiceLocator::OnCureFailed() {
  try {
    // The cure outcome is kept by the top locator's object, so a child forwards the failure and
    // leaves its own object unchanged.
    if (IsTop()) {
      ScanMemoryObject* current = Current();
      return current ? current->OnCureFailed() : oqa::rc::kNotInitialized;
    }
    SML_SHORT_TRACE(kTraceInfo) << " Object cure is failed on non-top context, retranslate it to "
                                   "top";
    oqa::objptr_t<avengine::IObjectNotifications> top;
    const oqa::result_t r = TopNotifications(&top);
    if (oqa::Failed(r)) return r;
    return top->OnCureFailed();
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

oqa::result_t ScanMemoryContextServiceLocator::OnCured() {
  try {
    // Tested before forwarding, because only the locator where the cure took place knows its chain
    // of parents. In the top locator the test is true at once, so the top could not catch this.
    if (!AllParentsCurable()) {
      SML_TRACE(kTraceWarning)
          << " Object is cured, but converted to cure failed due to incurable parents";
      // OnCureFailed does its own forwarding, so the converted result also ends up at the top.
      return OnCureFailed();
    }
    if (IsTop()) {
      ScanMemoryObject* current = Current();
      return current ? current->OnCured() : oqa::rc::kNotInitialized;
    }
    SML_TRACE(kTraceInfo) << " Object is cured on non-top context, retranslate it to top";
    oqa::objptr_t<avengine::IObjectNotifications> top;
    const oqa::result_t r = TopNotifications(&top);
    if (oqa::Failed(r)) return r;
    return top->OnCured();
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

bool ScanMemoryContextServiceLocator::AllParentsCurable() {
  if (IsTop()) return true;
  // The walk begins at the parent, so this locator's own state isn't considered. With a packed
  // parent under a packed top the result is true; if the top's object has state 0 it is false.
  oqa::objptr_t<oqa::IServiceLocator> locator = parent_;
  while (locator) {
    auto provider = oqa::GetServiceAs<IContextInfoProvider>(locator.get());
    std::uint32_t state = 0;
    // A parent that can't tell its state counts as incurable.
    if (!provider || oqa::Failed(provider->GetObjectState(&state))) return false;
    if (state != ScanMemoryObject::kStatePacked && state != kCurableParentState) return false;
    oqa::objptr_t<oqa::IServiceLocator> next;
    // The top has no parent: every locator up to it was curable.
    if (oqa::Failed(provider->GetParentContextLocator(next.put()))) return true;
    locator = std::move(next);
  }
  return true;
}

oqa::result_t ScanMemoryContextServiceLocator::GetTopContextLocator(oqa::IServiceLocator** out) {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  if (top_) return top_->QueryInterface(oqa::IServiceLocator::kIid, reinterpret_cast<void**>(out));
  return QueryInterface(oqa::IServiceLocator::kIid, reinterpret_cast<void**>(out));
}

oqa::result_t ScanMemoryContextServiceLocator::GetParentContextLocator(oqa::IServiceLocator** out) {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // AllParentsCurable ends its walk on this failure. The top does have a parent_, but it lies
  // outside the chain of memory locators and must not be returned here.
  if (IsTop()) return oqa::rc::kNotFound;
  if (!parent_) return oqa::rc::kNotInitialized;
  return parent_->QueryInterface(oqa::IServiceLocator::kIid, reinterpret_cast<void**>(out));
}

oqa::result_t ScanMemoryContextServiceLocator::GetObjectState(std::uint32_t* state) {
  if (!state) return oqa::rc::kInvalidArgument;
  // While a fileless object is current this is its state, not that of the memory object around it.
  const ScanMemoryObject* current = Current();
  return current ? current->GetObjectState(state) : oqa::rc::kNotInitialized;
}

oqa::result_t ScanMemoryContextServiceLocator::RegisterRange(std::uint64_t value) {
  try {
    // insert tells whether the value was new: the first 5 gives kOk, the second kAlreadyDone.
    // Neither BeginObject nor EndObject empties the set, so values are remembered from one object
    // to the next.
    return registered_.insert(value).second ? oqa::rc::kOk : oqa::rc::kAlreadyDone;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SML_TAG)
}

#undef SML_TRACE
#undef SML_SHORT_TRACE
#undef SML_TAG

}  // namespace zeph::avs
