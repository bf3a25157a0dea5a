// The scan I/O context of one object: status, container kind, cure state and threats, and the
// reports to the stage's scan callback, cure callback and pended-task counter.
#include "source/avs/scan_context.h"

#include <algorithm>
#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "engine_readers.h"

namespace zeph::avs {
namespace {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Collects what the engine reports about one object and turns it into scan and cure results.
// Contexts form a tree: an object inside a container has a parent and the top context, and
// verdicts, false alarms and cure events are passed on to the top, while status and container kind
// stay with the object itself. Create comes first, then the engine's events, then
// OnSyncPhaseCompleted and OnAsyncPhaseCompleted. The latter makes the final reports and takes
// back the pended task that the former added.
#define SIC_TRACE(level) \
  OQA_TRACE(GetTracer(), level) << "zph: avs: sl: sic: [" << static_cast<const void*>(this) << "]"

}  // namespace

ScanIoContext::ScanIoContext(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator) {
  const oqa::datetime::datetime_t now = oqa::datetime::Now();
  // Start and finish begin as the same moment, so a result has valid times even before a phase has
  // stamped them.
  scan_result_.startTime = scan_result_.finishTime = now;
  cure_result_.startTime = cure_result_.finishTime = now;
  // Remains until OnAsyncPhaseCompleted reports a cure for the top object.
  cure_result_.action = kActionSkip;
  SIC_TRACE(kTraceDebug) << " has been created (SL [" << static_cast<const void*>(locator) << "])";
}

ScanIoContext::~ScanIoContext() {
  SIC_TRACE(kTraceDebug) << " has been destroyed (SL ["
                         << static_cast<const void*>(GetServiceLocator()) << "])";
}

// Checks the owner's block, links the context into the tree, creates the object and announces it.
// The block is used through its pointer in later calls, so it must outlive the context.
oqa::result_t ScanIoContext::Create(const ScanIoOwnerBlock* block,
                                    const oqa::types::u16string_t& path, ScanIoContext* parent,
                                    ScanIoContext* top) {
  // One of the two callbacks is enough: a block may serve a scan, a cure or both. A parent without
  // a top is refused, because a child passes its events on through top_.
  if (!block || !block->notifier || (!block->scanCallback && !block->cureCallback) ||
      block->detectContext.path.empty() || !block->currentIo || !block->parameters ||
      block->parameters->osScannerType == kOsScannerUnknown ||
      block->parameters->scannerType == kScannerUnknown || path.empty() || (parent && !top)) {
    return oqa::rc::kInvalidArgument;
  }
  block_ = block;
  parent_ = ObjectRef<ScanIoContext>(parent);
  top_ = ObjectRef<ScanIoContext>(top);
  // Set before the object exists. If CreateAvsObject fails, the context counts as initialized but
  // has no object, a state that OnBasesDetect and OnFalseAlarm test for separately.
  initialized_ = true;
  SIC_TRACE(kTraceInfo) << " has top [" << static_cast<const void*>(top) << "], parent = ["
                        << static_cast<const void*>(parent) << "], path <" << path.c_str() << ">";

  oqa::objptr_t<IAvsObject> object;
  const oqa::result_t r = CreateAvsObject(GetServiceLocator(), path, *block->parameters,
                                          block->objectType, object.put());
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << "Can't create avs object for <" << block->detectContext.path.c_str()
                           << "> with error 0x" << std::hex << ResultHex(r);
    return r;
  }
  object_ = std::move(object);
  if (IsTop()) object_->Mark();
  // A child's object carries the size of the top object, whose I/O the block holds.
  std::uint64_t size = 0;
  // A failure is not reported: the object then simply has no size set from here.
  if (oqa::Succeeded(block->currentIo->GetSize(&size))) object_->SetUserData(&size);
  // The receivers get the object, so both calls wait until it is complete. The cure start is
  // announced only for the top, matching the cure result, which is also reported only there.
  if (block->scanCallback) block->scanCallback->OnObjectScanStarted(object_.get());
  if (block->cureCallback && IsTop()) block->cureCallback->OnCureStarted(object_.get());
  return oqa::rc::kOk;
}

// Returns the context itself when it has no top, so a caller such as OnArchive needs no separate
// path for the top object.
oqa::result_t ScanIoContext::GetTopOrSelf(ObjectRef<ScanIoContext>* out) {
  if (!out) return oqa::rc::kInvalidArgument;
  if (!initialized_) return oqa::rc::kNotInitialized;
  *out = top_ ? top_ : ObjectRef<ScanIoContext>(this);
  return oqa::rc::kOk;
}

// kNotFound is the normal answer of a top context; kNotInitialized also covers a child that was
// created with a top but without a parent.
oqa::result_t ScanIoContext::GetParent(ObjectRef<ScanIoContext>* out) {
  if (!out) return oqa::rc::kInvalidArgument;
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (IsTop()) return oqa::rc::kNotFound;
  if (!parent_) return oqa::rc::kNotInitialized;
  *out = parent_;
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContext::GetContainerKind(std::uint32_t* kind) const {
  if (!kind) return oqa::rc::kInvalidArgument;
  if (!initialized_) return oqa::rc::kNotInitialized;
  *kind = kind_;
  return oqa::rc::kOk;
}

// Looks at the direct parent only, not further up; ParentsAllowCure is the check that covers the
// whole chain.
bool ScanIoContext::IsParentArchiveCategory6() const {
  if (!initialized_ || IsTop() || !parent_) return false;
  std::uint32_t kind = kContainerNone;
  return oqa::Succeeded(parent_->GetContainerKind(&kind)) && kind == kContainerArchiveCategory6;
}

// A pended child calls this on its top from OnSyncPhaseCompleted. The top reads the flag in its
// own OnSyncPhaseCompleted, so the child has to finish its synchronous phase first to have an
// effect there.
oqa::result_t ScanIoContext::MarkPendedChild() {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!IsTop()) return oqa::rc::kInvalidState;
  has_pended_child_ = true;
  return oqa::rc::kOk;
}

// Walks from the parent up to the top and wants each container on the way to be packed or a
// category 6 archive. A file in a category 6 archive that lies in an archive of another category
// is therefore refused. The object's own kind is not looked at.
bool ScanIoContext::ParentsAllowCure() const {
  if (!initialized_) return false;
  if (IsTop()) return true;
  for (const ScanIoContext* context = parent_.get(); context; context = context->parent_.get()) {
    std::uint32_t kind = kContainerNone;
    if (oqa::Failed(context->GetContainerKind(&kind))) return false;
    if (kind != kContainerPacked && kind != kContainerArchiveCategory6) return false;
    if (context->IsTop()) return true;
  }
  // The chain ended before a top context was found, so nothing is known about the outer containers
  // and the cure is refused.
  return false;
}

oqa::result_t ScanIoContext::AddArchiveHash(std::uint64_t hash) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  // The second value of insert is true only for a new hash. OnArchive relies on kAlreadyDone
  // counting as a failure code.
  return archive_hashes_.insert(hash).second ? oqa::rc::kOk : oqa::rc::kAlreadyDone;
}

// The status only goes up here, so the numeric order of the status constants is the order of their
// priority: a detection is not covered by a later packer or archive event.
void ScanIoContext::RaiseStatus(std::uint32_t status) noexcept {
  scan_result_.status = std::max(scan_result_.status, status);
}

oqa::result_t ScanIoContext::OnPacked(const oqa::types::string_t& name, std::uint32_t flags) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  // Only an empty kind is filled, so an object already known as an archive does not turn into a
  // packed one.
  if (kind_ == kContainerNone) kind_ = kContainerPacked;
  RaiseStatus(kScanPacked);
  SIC_TRACE(kTraceInfo) << " Object is packed with <" << TextView(name) << ">, flags <0x"
                        << std::hex << flags << ">";
  return oqa::rc::kOk;
}

// A hash of 0 is not tracked. For others the top context keeps the set: the first archive with
// hash 0x1234 below a top is accepted, and the second one gets kCancelled, wherever in the tree it
// lies.
oqa::result_t ScanIoContext::OnArchive(const oqa::types::string_t& name, std::uint32_t category,
                                       std::uint64_t hash) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  RaiseStatus(kScanArchive);
  SIC_TRACE(kTraceInfo) << " Object is archive with type <" << TextView(name) << ">, category <"
                        << category << ">, hash <0x" << std::hex << hash << ">";
  if (hash != 0) {
    ObjectRef<ScanIoContext> top;
    const oqa::result_t r = GetTopOrSelf(&top);
    if (oqa::Failed(r)) return r;
    // The same archive again below one top object: a loop, or a bomb of copies.
    if (oqa::Failed(top->AddArchiveHash(hash))) return oqa::rc::kCancelled;
  }
  // Reached only by accepted archives. The larger constant stays, so here too the numeric order
  // matters, and a later category can't lower the kind.
  kind_ = std::max(kind_, category == 6 ? std::uint32_t{kContainerArchiveCategory6}
                                        : std::uint32_t{kContainerArchive});
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContext::OnCorrupted() {
  if (!initialized_) return oqa::rc::kNotInitialized;
  // A container is known as one before it turns out to be broken: the broken state wins over the
  // kinds, never over a password, a detection or an error.
  if (scan_result_.status < kScanPasswordProtected) scan_result_.status = kScanCorrupted;
  SIC_TRACE(kTraceInfo) << " Object is corrupted";
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContext::OnPasswordProtected() {
  if (!initialized_) return oqa::rc::kNotInitialized;
  RaiseStatus(kScanPasswordProtected);
  SIC_TRACE(kTraceInfo) << " Object is password protected";
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContext::OnProcessingError(oqa::result_t code, std::uint32_t limit,
                                               const oqa::types::string_t* limit_object) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (code == oqa::rc::kCancelled) return oqa::rc::kOk;  // a stopped scan marks nothing
  RaiseStatus(kScanProcessingError);
  // The first error is kept together with its limit and limit object, so the three always describe
  // the same event. Later errors are only logged.
  if (scan_result_.error == 0) {
    scan_result_.error = code;
    scan_result_.limit = limit;
    if (limit_object) scan_result_.limitObject = *limit_object;
  }
  SIC_TRACE(kTraceInfo) << " Object is processed with error 0x" << std::hex << ResultHex(code);
  return oqa::rc::kOk;
}

// No password is ever supplied: the string comes back empty and kResultSkip is returned. Being
// asked for one is enough to mark the object as password protected.
oqa::result_t ScanIoContext::GetPassword(oqa::types::string_t* password) {
  if (!password) return oqa::rc::kInvalidArgument;
  password->clear();
  if (!initialized_) return oqa::rc::kNotInitialized;
  RaiseStatus(kScanPasswordProtected);
  SIC_TRACE(kTraceInfo) << " Object is password protected";
  return avengine::kResultSkip;
}

// A cure counts only if the containers around the object can be rewritten as well. Otherwise a
// cured member is turned into a failure of the whole top object.
oqa::result_t ScanIoContext::OnCured() {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!IsTop() && !ParentsAllowCure()) {
    SIC_TRACE(kTraceWarning)
        << " Object is cured, but converted to cure failed due to incurable parents";
    return OnCureFailed();
  }
  if (IsTop()) {
    SIC_TRACE(kTraceInfo) << " Object is cured on top context";
    // Only the untouched state becomes cured, so a failure is final in either order: failed then
    // cured stays failed, and cured then failed becomes failed through OnCureFailed.
    if (cure_state_ == kCureNone) cure_state_ = kCured;
    if (cure_state_ == kCureFailed) {
      SIC_TRACE(kTraceWarning) << " Object is cured, but not accepted due to cure failed state";
    }
    return oqa::rc::kOk;
  }
  SIC_TRACE(kTraceInfo) << " Object is cured on non-top context, retranslate it to top";
  return top_->OnCured();
}

oqa::result_t ScanIoContext::OnCureFailed() {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (IsTop()) {
    SIC_TRACE(kTraceInfo) << " Object cure is failed on top context";
    cure_state_ = kCureFailed;
    return oqa::rc::kOk;
  }
  SIC_TRACE(kTraceInfo) << " Object cure is failed on non-top context, retranslate it to top";
  return top_->OnCureFailed();
}

// Bundles the borrowed pointers for MakeVerdictThreat; they are needed just for that call. The
// failure text comes from the callee and is logged here with the code.
oqa::result_t ScanIoContext::MakeThreat(const avengine::VerdictInfo& info,
                                        oqa::IPropertyBag* extended, std::uint32_t danger,
                                        bool incurable, bool false_alarm,
                                        oqa::objptr_t<IAvsThreat>* threat) {
  VerdictThreatFacts facts;
  facts.info = &info;
  facts.extended = extended;
  facts.danger = danger;
  facts.incurable = incurable;
  facts.falseAlarm = false_alarm;
  facts.object = object_.get();
  facts.context = &block_->detectContext;
  const char* failure = "";
  const oqa::result_t r = MakeVerdictThreat(GetServiceLocator(), facts, threat, &failure);
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << failure << std::hex << ResultHex(r);
  }
  return r;
}

// In cure mode this only answers whether to cure; in scan mode it builds a threat and hands it to
// ProcessThreat. The archive flag is an argument because the top context, where the work is done,
// can't tell which child the verdict came from.
oqa::result_t ScanIoContext::OnBasesDetect(avengine::IVerdict* verdict,
                                           bool parent_is_archive_category6) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!IsTop()) {
    SIC_TRACE(kTraceInfo) << " Bases detect on non-top context, retranslate it to top";
    return top_->OnBasesDetect(verdict, parent_is_archive_category6);
  }
  SIC_TRACE(kTraceInfo) << " Begin processing bases detect on top context";
  if (!object_ || (!block_->scanCallback && !block_->cureCallback)) {
    return oqa::rc::kNotInitialized;
  }
  if (!verdict) return oqa::rc::kInvalidArgument;
  avengine::VerdictInfo info;
  oqa::result_t r = verdict->GetVerdictInfo(&info);
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << " Can't get verdict info from avengine with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  oqa::objptr_t<oqa::IPropertyBag> extended;
  const char* failure = "";
  r = ReadVerdictExtendedInfo(GetServiceLocator(), verdict, &extended, &failure);
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << failure << std::hex << ResultHex(r);
    return r;
  }
  // Inside an archive that can be rewritten the member counts as curable.
  const bool incurable = !parent_is_archive_category6 && !IsCurableVerdict(extended.get());
  if (block_->cureCallback) {
    if (incurable) {
      SIC_TRACE(kTraceWarning) << " Incurable detect arrived in cure mode, entire cure failed";
      // One incurable detection decides for the whole object, since OnCured does not overwrite the
      // failed state.
      cure_state_ = kCureFailed;
      return oqa::rc::kOk;
    }
    // No threat is created in cure mode. The outcome arrives later through OnCured or
    // OnCureFailed.
    return avengine::kResultCure;
  }
  std::uint32_t danger = 0;
  // A verdict status without a danger level is logged and dropped; the caller still gets success.
  if (!DangerLevelOfVerdict(info, &danger)) {
    SIC_TRACE(kTraceError) << " Invalid verdict status " << info.status << " for context "
                           << static_cast<const void*>(this);
    return oqa::rc::kOk;
  }
  oqa::objptr_t<IAvsThreat> threat;
  r = MakeThreat(info, extended.get(), danger, incurable, false, &threat);
  if (oqa::Failed(r)) return r;
  // The result is not used: a threat that the callback skips still counts as a processed verdict.
  ProcessThreat(threat.get());
  SIC_TRACE(kTraceInfo) << " Bases detect is processed on top context";
  return oqa::rc::kOk;
}

// Builds a threat only to describe the false alarm to the scan callback. It does not go through
// ProcessThreat, so the object's status and its list of threats stay as they are.
oqa::result_t ScanIoContext::OnFalseAlarm(avengine::IVerdict* verdict,
                                          const avengine::VerdictInfo& info) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!IsTop()) {
    SIC_TRACE(kTraceInfo) << " False alarm on non-top context, retranslate it to top";
    return top_->OnFalseAlarm(verdict, info);
  }
  SIC_TRACE(kTraceInfo) << " Begin processing false alarm on top context";
  if (!object_ || !block_->scanCallback) return oqa::rc::kNotInitialized;
  if (!verdict) return oqa::rc::kInvalidArgument;
  oqa::objptr_t<oqa::IPropertyBag> extended;
  const char* failure = "";
  oqa::result_t r = ReadVerdictExtendedInfo(GetServiceLocator(), verdict, &extended, &failure);
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << failure << std::hex << ResultHex(r);
    return r;
  }
  // Fixed, where OnBasesDetect derives the level from the verdict. The threat is also marked
  // incurable, whatever the verdict says.
  constexpr std::uint32_t kFalseAlarmDanger = 5;
  oqa::objptr_t<IAvsThreat> threat;
  r = MakeThreat(info, extended.get(), kFalseAlarmDanger, true, true, &threat);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IIO> io;
  r = ReopenIo(&io);
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << " Can't prepare I/O for false alarm processing with error 0x"
                           << std::hex << ResultHex(r);
    return r;
  }
  block_->scanCallback->OnFalseAlarm(threat.get(), io.get());
  SIC_TRACE(kTraceInfo) << " False alarm is processed context";
  return oqa::rc::kOk;
}

// A threat is recorded only if the callback accepted it and its danger level is below 4: levels 0
// to 3 mark the object as infected, level 4 does not.
oqa::result_t ScanIoContext::ProcessThreat(IAvsThreat* threat) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!threat) return oqa::rc::kInvalidArgument;
  SIC_TRACE(kTraceInfo) << " Begin processing threat";
  bool skipped = false;
  // The flag stays false if the I/O can't be reopened or there is no scan callback, and the threat
  // is then still recorded: a detection is not lost because its notification failed.
  PrepareDetectIo(threat, &skipped);
  if (skipped) {
    SIC_TRACE(kTraceInfo) << " Threat is skipped by callback";
    return oqa::rc::kOk;
  }
  // A silent detection reaches the callback but is not the object's threat.
  if (threat->GetDangerLevel() < 4) {
    scan_result_.threats.push_back(oqa::objptr_t<IAvsThreat>(threat));
    RaiseStatus(kScanInfected);
  }
  SIC_TRACE(kTraceInfo) << " Threat is processed";
  return oqa::rc::kOk;
}

void ScanIoContext::PrepareDetectIo(IAvsThreat* threat, bool* skipped) {
  *skipped = false;
  if (!initialized_) return;
  oqa::objptr_t<oqa::IIO> io;
  const oqa::result_t r = ReopenIo(&io);
  if (oqa::Failed(r)) {
    SIC_TRACE(kTraceError) << " Can't prepare I/O for detect notifying with error 0x" << std::hex
                           << ResultHex(r);
    return;
  }
  if (block_->scanCallback)
    block_->scanCallback->OnThreat(object_.get(), io.get(), threat, skipped);
}

// Wants an empty pointer, so that an I/O the caller already holds is not overwritten.
oqa::result_t ScanIoContext::ReopenIo(oqa::objptr_t<oqa::IIO>* io) {
  if (!io || *io) return oqa::rc::kInvalidArgument;
  if (!initialized_) return oqa::rc::kNotInitialized;
  // Create insists on a current I/O, so a null here means that the block's owner has taken it away
  // since then.
  if (block_->currentIo) {
    *io = block_->currentIo;
  } else {
    // The asynchronous phase: the top object is opened again behind a new cache.
    oqa::objptr_t<avengine::IObjectScanIoAccessor> accessor;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, accessor);
    if (oqa::Failed(r)) {
      SIC_TRACE(kTraceError) << " Can't get scan I/O accessor with error 0x" << std::hex
                             << ResultHex(r);
      return r;
    }
    r = accessor->GetScanIo(io->put());
    if (oqa::Failed(r)) {
      SIC_TRACE(kTraceError) << " Can't reopen by scan I/O accessor with error 0x" << std::hex
                             << ResultHex(r);
      *io = nullptr;
      return r;
    }
  }
  // An I/O that offers a property bag passes its properties on to the object, and this happens on
  // each call. One without a bag is fine as it is.
  if (auto bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(io->get())) {
    object_->MergeProperties(bag.get());
  }
  return oqa::rc::kOk;
}

// Ends the synchronous phase. A context that is not pended and has no pended child reports nothing
// yet; its result follows in OnAsyncPhaseCompleted.
oqa::result_t ScanIoContext::OnSyncPhaseCompleted(bool pended) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  pended_ = pended;
  if (pended_) {
    if (!IsTop()) top_->MarkPendedChild();
    // Each added task is taken back in OnAsyncPhaseCompleted, so a pended context must reach that
    // call or the notifier's count stays too high.
    block_->notifier->AddPendedTask();
    SIC_TRACE(kTraceInfo) << " Async pending scan will be run for " << Which() << " context";
  }
  if ((pended_ || has_pended_child_) && block_->scanCallback) {
    // The scan result goes on changing until the asynchronous phase ends: report a copy. Only a
    // report reads the finish time before that end stamps it again.
    scan_result_.finishTime = cure_result_.finishTime = oqa::datetime::Now();
    const ObjectScanResult copy = scan_result_;
    block_->scanCallback->OnObjectScanFinished(object_.get(), &copy);
  }
  SIC_TRACE(kTraceInfo) << " Sync scan phase is completed for " << Which() << " context";
  return oqa::rc::kOk;
}

// Called for contexts that were not pended too. The verdict is handled first, then the scan result
// is reported, then the cure result, and the pended task is removed last.
oqa::result_t ScanIoContext::OnAsyncPhaseCompleted(avengine::IVerdict* verdict) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  const oqa::datetime::datetime_t now = oqa::datetime::Now();
  // A pended object starts its clock again, so its times cover only the asynchronous phase. The
  // others keep their start from construction.
  if (pended_) scan_result_.startTime = cure_result_.startTime = now;
  scan_result_.finishTime = cure_result_.finishTime = now;
  SIC_TRACE(kTraceInfo) << " Async scan phase is completed for " << Which() << " context ("
                        << (pended_ ? "pended" : "sync") << ", with" << (verdict ? "" : "out")
                        << " detects)";
  // Has to precede the report, so that a top object's new threat is already in the result being
  // sent. With a cure callback the verdict is not processed here.
  if (verdict && !block_->cureCallback) OnBasesDetect(verdict, IsParentArchiveCategory6());
  if (block_->scanCallback) {
    // A pended top without a verdict has nothing new to tell. With a verdict it is reported a
    // second time, now including the outcome of that verdict.
    if (IsTop() && pended_ && !verdict) {
      // Reported once, at the end of its synchronous phase.
      if (!block_->cureCallback) {
        // The early return passes by the removal at the end of the method, so the task has to be
        // taken back here.
        block_->notifier->RemovePendedTask();
        return oqa::rc::kOk;
      }
    } else {
      block_->scanCallback->OnObjectScanFinished(object_.get(), &scan_result_);
    }
  }
  if (block_->cureCallback && IsTop()) {
    cure_result_.action = kActionCure;
    // Anything but cured is reported as a failure, including an object for which no cure event
    // arrived.
    cure_result_.result = cure_state_ == kCured ? kResultCured : kResultCureFailed;
    block_->cureCallback->OnCureResult(object_.get(), &cure_result_);
    SIC_TRACE(kTraceInfo) << " Cure is finished";
  }
  // Comes after the reports, so the task still counts as pended while they are being delivered.
  if (pended_) block_->notifier->RemovePendedTask();
  return oqa::rc::kOk;
}

#undef SIC_TRACE

}  // namespace zeph::avs
