// The disinfection of the chosen threats, block by block: every threat's object is reopened
// through its scanner and copied into the quarantine before the cure, restore and clean-up
// passes change it. Nothing is changed or deleted without its quarantine copy.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa_helpers/fshlp.h"
#include "modules/api/app_core_services.h"
#include "source/avs/avs_object.h"
#include "source/avs/disinfection_callbacks.h"
#include "source/avs/helpers.h"
#include "source/avs/scan_callback.h"
#include "source/avs/scan_driver.h"
#include "source/stores/quarantine.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

// Takes the chosen threats in blocks and drives each block through preparation, cure, restore,
// clean-up and deletion. Preparation reopens a threat's object, copies it and leaves its open I/O
// in the block's prepared list, from which the later passes pick their work by pending action and,
// except for deletion, by matching scanner parameters. Results go out through the notifier as
// pairs of started and finished calls. One counter, shared by the cure callbacks and the deletion,
// carries the progress of the whole run. The order of the passes matters, because deletion gives
// up the I/O that the clean-up before it still needs.
#define AVS_DISINFECT_TAG "zph: avs: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// The quarantined texts, the time and the metadata record are all copied with memcpy and no byte
// swap. On a big-endian host the same code would store the bytes of each number and UTF-16 unit
// the other way round.
static_assert(std::endian::native == std::endian::little,
              "the quarantine records are written in the host's byte order");

// Stands in when the settings give a block size of 0, see Disinfect.
constexpr std::uint32_t kDefaultDisinfectionBlock = 384;
constexpr std::uint32_t kWriteAccessMode = 3;

// The code is streamed in hexadecimal straight after the text, so a text passed here has to end in
// "0x" to read properly.
void LogDisinfectFailure(oqa::ITracer* tracer, std::uint32_t level, const char* text,
                         oqa::result_t code) {
  OQA_TRACE(tracer, level) << AVS_DISINFECT_TAG << text << std::hex << static_cast<unsigned>(code);
}

// The text has to end in an opening "<": the scanner's name follows it and the ">" is added here,
// as in "Can't find scanner <name> with error 0x...".
void LogScannerFailure(oqa::ITracer* tracer, const char* text, std::uint8_t type,
                       oqa::result_t code) {
  OQA_TRACE(tracer, kTraceError) << AVS_DISINFECT_TAG << text << GetScannerTypeName(type)
                                 << "> with error 0x" << std::hex << static_cast<unsigned>(code);
}

void LogPutPropertyFailure(oqa::ITracer* tracer, std::uint32_t id, oqa::result_t code) {
  // std::hex stays set on the stream, so it covers the property id and the error code after it;
  // only the "0x" has to be written again.
  OQA_TRACE(tracer, kTraceError) << AVS_DISINFECT_TAG "Can't put io property 0x" << std::hex << id
                                 << " with error 0x" << static_cast<unsigned>(code);
}

// A text as UTF-16LE code units followed by one zero unit.
void AppendQuarantineText(const oqa::types::u16string_t& text,
                          oqa::types::vector_t<std::uint8_t>& out) {
  // In spite of the name, earlier content is dropped, which lets callers reuse one buffer for
  // several properties. A text of 2 units gives 2 * 2 + 2 = 6 bytes, the last two being the zero
  // unit; an empty text gives just those two zero bytes.
  out.clear();
  out.append_zeros(text.size() * 2 + 2);
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size() * 2);
}

// Whether nothing is left at the object's path.
bool ObjectPathIsGone(IAvsObject* object, oqa::IAllocator* allocator) {
  oqa::types::u16string_t path(allocator);
  // Without a path nothing can be proved gone, so the answer is false, and DeleteObjects then
  // reports a processing error and not a deletion.
  if (oqa::Failed(object->GetPath(&path)) || path.empty()) return false;
  struct stat facts {};
  const oqa::result_t r = oqa::filesystem::Stat(path.view(), &facts);
  // Only ENOENT proves the absence. Another failure, such as a denied access, says nothing about
  // the file and counts as still there. errno has to be read before any other call can overwrite
  // it.
  return oqa::Failed(r) && errno == ENOENT;
}

// Notes on the object why the verified file behind io refused its last step; true when it did.
bool NoteVerifiedChange(IAvsObject* object, oqa::IIO* io) {
  // An I/O that offers no IVerifiedFile has no reason to give, and a change of 0 means that
  // nothing was noticed. Both return false and leave the object's note as it was, so the caller
  // can fall back on its own error code.
  oqa::objptr_t<oqa::IVerifiedFile> verified;
  if (oqa::Failed(oqa::QueryInterfaceAs(io, verified)) || !verified) return false;
  const std::uint32_t change = verified->GetObjectChange();
  if (change == 0) return false;
  NoteObjectChange(object, change);
  return true;
}

}  // namespace

// Hashes the stored copy again and compares it with the SHA-256 kept on the object since
// detection. A mismatch gives kObjectChanged, but QuarantineObject treats any failure returned
// from here alike: it deletes the copy and refuses the object.
oqa::result_t AvsEngine::CheckCopiedSha256(IAvsObject* object, IQuarantineObject* stored,
                                           const oqa::types::u16string_t& path) {
  oqa::ITracer* const tracer = GetTracer();
  std::uint8_t detected[32] = {};
  oqa::result_t r = object->GetSha256(detected);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<app_core::IHashFactory> factory;
  if (oqa::Failed(oqa::GetServiceAs(GetServiceLocator(), 0, factory)) || !factory) {
    OQA_TRACE(tracer, kTraceWarning)
        << AVS_DISINFECT_TAG "No hash factory: the copy of <" << path.c_str() << "> is not checked";
    return oqa::rc::kOk;
  }
  oqa::objptr_t<app_core::IHashCalculator> sha256;
  r = factory->CreateHash(app_core::kHashSha256, sha256.put());
  if (oqa::Failed(r)) return r;
  QuarantineBytes data(GetAllocator());
  r = stored->GetData(&data);
  if (oqa::Failed(r)) return r;
  constexpr std::size_t kStep = 1u << 20;
  // The data is hashed in steps of 1 MiB, so the length of a step always fits the 32-bit argument
  // of Update. For 2621440 bytes the steps are 1048576, 1048576 and 524288; for empty data the
  // loop does not run and the digest is that of an empty input.
  for (std::size_t at = 0; at < data.size(); at += kStep) {
    const std::size_t n = std::min(kStep, data.size() - at);
    r = sha256->Update(data.data() + at, static_cast<std::uint32_t>(n));
    if (oqa::Failed(r)) return r;
  }
  std::uint8_t copied[32] = {};
  r = sha256->Finalize(copied, sizeof(copied));
  if (oqa::Failed(r)) return r;
  if (std::memcmp(copied, detected, sizeof(copied)) != 0) {
    OQA_TRACE(tracer, kTraceError)
        << AVS_DISINFECT_TAG "Object <" << path.c_str()
        << "> changed since it was scanned: the SHA-256 of its copy is not the detected one";
    return oqa::rc::kObjectChanged;
  }
  return oqa::rc::kOk;
}

// Entry point of the run. It returns an error for bad arguments, missing settings or a block that
// cannot be set up; what happens to a single threat is told through the notifier and does not
// change the return value. Exceptions are caught at the end and turned into a result code.
oqa::result_t AvsEngine::Disinfect(const oqa::types::vector_t<ScannerParameters>* scanners,
                                   const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!scanners || !threats || threats->empty()) return oqa::rc::kInvalidArgument;
    oqa::objptr_t<ISettingsManager> settings;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't query settings manager with error 0x",
                          r);
      return r;
    }
    FileLimits limits;
    r = settings->GetFileLimits(&limits);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't get file limits with error 0x", r);
      // The failed call may have filled part of the structure, so it is reset to its defaults.
      // Missing limits do not stop the disinfection.
      limits = FileLimits{};
    }
    // A block of 0 would never end the loop: it counts as the default.
    const std::size_t block_size =
        limits.maxDisinfectionFiles != 0 ? limits.maxDisinfectionFiles : kDefaultDisinfectionBlock;
    const std::size_t count = threats->size();
    // One is added to the count because the counter starts at 1 and not at 0. With 3 threats the
    // total is 4: the first report is 1 * 100 / 4 = 25, and three counted threats bring it to 4 *
    // 100 / 4 = 100.
    const auto total = static_cast<std::uint32_t>(count + 1);
    std::atomic<std::uint32_t> counter{1};
    OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DISINFECT_TAG "Disinfect " << count
                                       << " threats using block size " << block_size << ":";
    // With 1000 threats and a block size of 384 the ranges are [1, 384], [385, 768] and [769,
    // 1000] as traced, the last one being cut to the count by std::min.
    for (std::size_t first = 0; first < count; first += block_size) {
      const std::size_t end = std::min(first + block_size, count);
      OQA_TRACE(GetTracer(), kTraceInfo)
          << AVS_DISINFECT_TAG "Disinfect threats range [" << first + 1 << ", " << end << "]";
      // After a stop no further block is begun: its threats are told as not acted on.
      if (stop_->IsStopRequested()) {
        for (std::size_t i = first; i < count; ++i) ReportStoppedThreat((*threats)[i].get());
        break;
      }
      oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> list(GetAllocator());
      for (std::size_t i = first; i < end; ++i) list.push_back((*threats)[i]);
      // The block lives for one turn of the loop. Its scanners and any I/O still held are released
      // before the next block is opened, so the number of objects held open at once is bounded by
      // the block size and not by the number of threats.
      DisinfectionBlock block{ScanOutcome{},
                              oqa::types::vector_t<oqa::objptr_t<IScanner>>(GetAllocator()),
                              oqa::types::vector_t<PreparedThreat>(GetAllocator())};
      // A failure here means that the settings or the scanners of the block were not available. It
      // ends the whole run: the blocks before it stay processed and the ones after it are not
      // begun.
      r = PrepareThreatsForDisinfection(*scanners, list, block);
      if (oqa::Failed(r)) {
        LogDisinfectFailure(GetTracer(), kTraceError,
                            "Can't prepare threats for disinfection with error 0x", r);
        return r;
      }
      // An empty list is no error. A block of threats that were only to be quarantined ends up
      // here, its copies having been made or refused during the preparation.
      if (block.prepared.empty()) {
        OQA_TRACE(GetTracer(), kTraceInfo)
            << AVS_DISINFECT_TAG "Block has no prepared threats to disinfection";
        continue;
      }
      notifier_->OnProgress(counter.load() * 100 / total);
      // The results of the passes are not looked at, so a pass that fails does not hold back the
      // next one. Each pass picks its threats by pending action, hence a threat is changed by one
      // of them at most.
      CureObjects(block, counter, total);
      RestoreObjects(block);
      CleanupObjects(block, counter, total);
    }
    // The counter need not reach the total: threats that were only quarantined, or that failed
    // their preparation, do not advance it. The end is therefore reported outright, after a stop
    // as well.
    notifier_->OnProgress(100);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVS_DISINFECT_TAG)
}

// Fills block.scanners and block.prepared. An error is returned only for what the whole block
// needs, namely the settings and the scanners; a threat that cannot be prepared is left out of the
// list and the loop goes on with the next one.
oqa::result_t AvsEngine::PrepareThreatsForDisinfection(
    const oqa::types::vector_t<ScannerParameters>& scanners,
    const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>& threats, DisinfectionBlock& block) {
  oqa::objptr_t<ISettingsManager> settings;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), kSettingsManagerClassId, settings);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't query settings manager with error 0x", r);
    return r;
  }
  const bool active_disinfection = settings->GetActiveDisinfection();
  QuarantineSettings quarantine;
  r = settings->GetQuarantineSettings(&quarantine);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't get quarantine settings with error 0x", r);
    return r;
  }
  r = CreateScanners(scanners, block.scanners);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't create scanners with error 0x", r);
    return r;
  }
  for (const oqa::objptr_t<IAvsThreat>& threat : threats) {
    // A stop is looked at only between objects: the threats already prepared go through every
    // pass of the block, the ones after the stop are not touched.
    if (stop_->IsStopRequested()) {
      ReportStoppedThreat(threat.get());
      continue;
    }
    oqa::objptr_t<IAvsObject> object;
    r = threat->GetAvsObject(object.put());
    if (oqa::Failed(r) || !object) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't get object from threat with error 0x",
                          r);
      continue;
    }
    // The I/O starts out null and is opened by PrepareThreat. For a memory object it stays null,
    // since that call is skipped.
    PreparedThreat prepared{ScannerParameters(GetAllocator()), threat, nullptr};
    r = object->GetScannerParameters(&prepared.parameters);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't get scanner parameter with error 0x", r);
      continue;
    }
    const std::uint32_t action = threat->GetPendingAction();
    // Memory objects have no file to reopen or copy.
    if (prepared.parameters.scannerType == kScannerMemory ||
        PrepareThreat(block, object.get(), active_disinfection, quarantine, prepared)) {
      block.prepared.push_back(std::move(prepared));
      continue;
    }
    // PrepareThreat returns false for a quarantine-only threat even when its copy succeeded, so
    // false alone is no failure here and must not be reported as one.
    if (action == kActionQuarantine) continue;
    // The chosen action could not be carried out: it is told as that action's failure, a cure
    // as failed and any other as a processing error, and the object stays as it is.
    notifier_->OnObjectDisinfectionStarted(object.get(), &action);
    ObjectDisinfectionResult record;
    record.startTime = oqa::datetime::Now();
    record.finishTime = record.startTime;
    record.action = action;
    record.result = action == kActionCure ? kResultCureFailed : kResultProcessingError;
    // Carries over the reason that PrepareThreat or QuarantineObject noted on the object when it
    // turned out to have changed.
    record.refusal = ObjectChangeOf(object.get());
    notifier_->OnObjectDisinfectionFinished(threat.get(), &record);
  }
  return oqa::rc::kOk;
}

// Tells a threat that a stop left untouched, either inside a block or in the blocks not begun. It
// sends the same started and finished pair as a real attempt, so a listener sees an outcome for
// the threat; the two times are equal because nothing ran between them.
void AvsEngine::ReportStoppedThreat(IAvsThreat* threat) {
  oqa::objptr_t<IAvsObject> object;
  const oqa::result_t r = threat->GetAvsObject(object.put());
  if (oqa::Failed(r) || !object) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't get object from threat with error 0x", r);
    return;
  }
  const std::uint32_t action = threat->GetPendingAction();
  notifier_->OnObjectDisinfectionStarted(object.get(), &action);
  ObjectDisinfectionResult record;
  record.startTime = oqa::datetime::Now();
  record.finishTime = record.startTime;
  record.action = action;
  // The result follows the chosen action: a cure becomes kResultCureFailed, a quarantine
  // kResultQuarantineFailed, and a restore or a delete kResultProcessingError. The kCancelled
  // error below is what tells a stop from a real failure.
  record.result = action == kActionCure         ? kResultCureFailed
                  : action == kActionQuarantine ? kResultQuarantineFailed
                                                : kResultProcessingError;
  record.error = oqa::rc::kCancelled;
  notifier_->OnObjectDisinfectionFinished(threat, &record);
}

// Finds the scanner, reopens the object, copies it into the quarantine and then asks for write
// access, in that order. True means that the I/O is open, copied and writable, ready for the
// passes. False covers failures and also a threat that was only to be quarantined, so the caller
// has to look at the pending action to tell them apart.
bool AvsEngine::PrepareThreat(DisinfectionBlock& block, IAvsObject* object,
                              bool active_disinfection, const QuarantineSettings& settings,
                              PreparedThreat& prepared) {
  const std::uint8_t type = prepared.parameters.scannerType;
  oqa::objptr_t<IScanner> scanner;
  oqa::result_t r =
      FindScanner(GetTracer(), GetAllocator(), block.scanners, prepared.parameters, scanner.put());
  if (oqa::Failed(r)) {
    LogScannerFailure(GetTracer(), "Can't find scanner <", type, r);
    return false;
  }
  // The context describes the scanner to the service locator created below. Init can succeed and
  // still leave a context that is not usable, which is why IsValid is asked separately.
  ObjectProcessingContext context;
  r = context.Init(GetAllocator(), scanner.get());
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't get scanner parameters with error 0x", r);
    return false;
  }
  if (!context.IsValid()) {
    OQA_TRACE(GetTracer(), kTraceError)
        << AVS_DISINFECT_TAG "Can't fill object processing context for reopen";
    return false;
  }
  oqa::objptr_t<IObjectScanCallback> callback;
  r = CreateScanCallback(GetServiceLocator(), IObjectScanCallback::kIid, callback.put_void());
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't create scan callbacks with error 0x", r);
    return false;
  }
  // The interface does not show Init, so the callback is cast to its class; CreateScanCallback has
  // to go on returning a ScanCallback for this to hold. The outcome it is given belongs to the
  // block and is shared by the threats reopened in it.
  r = static_cast<ScanCallback*>(callback.get())
          ->Init(stop_.get(), notifier_.get(), cloud_.get(), &block.reopenOutcome);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError,
                        "Can't init scan callbacks for open I/O with error 0x", r);
    return false;
  }
  oqa::objptr_t<oqa::IServiceLocator> locator;
  r = locator_factory_->CreateEnumContextLocator(GetServiceLocator(), callback.get(), context,
                                                 locator.put());
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError,
                        "Can't create scan service locator for open I/O with error 0x", r);
    return false;
  }
  // OpenIo takes the address of the smart pointer and could change what it holds. A reference of
  // its own keeps the caller's object pointer out of that.
  oqa::objptr_t<IAvsObject> handle;
  handle.copy_from(object);
  // A change of 0 means none. It has to be set before OpenIo, otherwise a reason noted in an
  // earlier attempt would show up in the records of this one.
  NoteObjectChange(object, 0);
  r = scanner->OpenIo(locator.get(), &handle, prepared.io.put());
  // A success that delivers no I/O counts as a failure too, since everything below uses the I/O.
  if (oqa::Failed(r) || !prepared.io) {
    LogScannerFailure(GetTracer(), "Can't create io for scanner <", type, r);
    // The object changed since the scan: its first action, the copy, is refused and says why.
    if (r == oqa::rc::kObjectChanged) {
      const std::uint32_t quarantine = kActionQuarantine;
      notifier_->OnObjectDisinfectionStarted(object, &quarantine);
      ObjectDisinfectionResult record;
      record.startTime = oqa::datetime::Now();
      record.finishTime = record.startTime;
      record.action = kActionQuarantine;
      record.result = kResultQuarantineFailed;
      record.refusal = ObjectChangeOf(object);
      notifier_->OnObjectDisinfectionFinished(prepared.threat.get(), &record);
    }
    return false;
  }
  // The result is not used: missing properties are logged inside, and the copy is still made.
  MergeIoProperties(object, active_disinfection, prepared.io.get());

  const std::uint32_t quarantine = kActionQuarantine;
  notifier_->OnObjectDisinfectionStarted(object, &quarantine);
  ObjectDisinfectionResult record;
  record.startTime = oqa::datetime::Now();
  record.action = kActionQuarantine;
  // Success also covers an object whose copy was already in the quarantine, so such an object is
  // reported as quarantined as well.
  const oqa::result_t copied = QuarantineObject(prepared, settings);
  record.result = oqa::Succeeded(copied) ? kResultQuarantined : kResultQuarantineFailed;
  if (copied == oqa::rc::kObjectChanged) record.refusal = ObjectChangeOf(object);
  record.finishTime = oqa::datetime::Now();
  if (oqa::Failed(copied)) record.error = copied;
  // QuarantineObject answers kBufferTooSmall for a file above the limit. The record then gets both
  // numbers, say a size of 150 against a limit of 100, so that the listener can tell why no copy
  // was made. The limit is left unset when the size cannot be read again.
  if (copied == oqa::rc::kBufferTooSmall && oqa::Succeeded(prepared.io->GetSize(&record.size))) {
    record.sizeLimit = settings.maxFileSize;
  }
  notifier_->OnObjectDisinfectionFinished(prepared.threat.get(), &record);
  // An object without its copy is never changed.
  if (prepared.threat->GetPendingAction() == kActionQuarantine || oqa::Failed(copied)) {
    return false;
  }

  oqa::objptr_t<oqa::IAccessModeController> access;
  r = oqa::QueryInterfaceAs(prepared.io.get(), access);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError,
                        "Can't get access controller from I/O with error 0x", r);
    return false;
  }
  // Write access is asked for last, after the copy has been made and flushed, so a refused copy
  // never leaves a writable I/O behind.
  r = access->ChangeAccessMode(kWriteAccessMode);
  // The reason has to be fetched from the I/O here, while it is still open. The caller reads it
  // back from the object for the refusal field of its own record.
  if (r == oqa::rc::kObjectChanged) NoteVerifiedChange(object, prepared.io.get());
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't set write access with error 0x", r);
    return false;
  }
  return true;
}

// Joins the properties kept on the threat's object with those of the reopened I/O and marks the
// I/O when active disinfection is on. It stops at the first failure, so a failed merge also leaves
// the mark unset.
oqa::result_t AvsEngine::MergeIoProperties(IAvsObject* object, bool active_disinfection,
                                           oqa::IIO* io) {
  if (!object || !io) return oqa::rc::kInvalidArgument;
  oqa::objptr_t<oqa::IPropertyBag> io_bag;
  oqa::result_t r = oqa::QueryInterfaceAs(io, io_bag);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceWarning, "Can't query properties from I/O with error 0x",
                        r);
    return r;
  }
  oqa::objptr_t<oqa::IPropertyBag> object_bag;
  r = object->GetPropertyBag(object_bag.put());
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceWarning,
                        "Can't get properties from threat object with error 0x", r);
    return r;
  }
  r = MergePropertyBag(io_bag.get(), object_bag.get());
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError, "Can't merge io properties with error 0x", r);
    return r;
  }
  // The mark is set after the merge, so that a merged value cannot replace it. When active
  // disinfection is off, nothing is written and the property keeps whatever value the merge left.
  if (active_disinfection) {
    const oqa::PropertyValue on = oqa::PropertyValue::FromInt32(1);
    r = io_bag->SetProperty(kActiveDisinfectionIoProperty, &on);
    if (oqa::Failed(r)) {
      LogPutPropertyFailure(GetTracer(), kActiveDisinfectionIoProperty, r);
      return r;
    }
  }
  return oqa::rc::kOk;
}

// ---- Quarantine copy -------------------------------------------------------------------------

oqa::result_t AvsEngine::QuarantineObject(const PreparedThreat& prepared,
                                          const QuarantineSettings& settings) {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!prepared.threat || !prepared.io) return oqa::rc::kInvalidArgument;
    oqa::ITracer* const tracer = GetTracer();
    oqa::objptr_t<IQuarantineManager> quarantine;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, quarantine);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(tracer, kTraceError, "Can't query quarantine manager with error 0x", r);
      return r;
    }
    oqa::objptr_t<IAvsObject> object;
    r = prepared.threat->GetAvsObject(object.put());
    if (oqa::Failed(r) || !object) {
      LogDisinfectFailure(tracer, kTraceError, "Can't get threat object with error 0x", r);
      return oqa::Failed(r) ? r : oqa::rc::kUnexpected;
    }
    oqa::types::u16string_t path(GetAllocator());
    r = object->GetPath(&path);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(tracer, kTraceError, "Can't get object path with error 0x", r);
      return r;
    }
    const std::uint32_t type = object->GetObjectType();
    OQA_TRACE(tracer, kTraceInfo) << AVS_DISINFECT_TAG "Begin quarantining object <" << path.c_str()
                                  << ">:";
    // Boot records are not asked for a size: the fixed number from the settings is copied. They
    // also skip the size limit, the search for an earlier copy and the hash comparison further
    // down.
    std::uint64_t count = settings.bootQuarantineSize;
    if (type != kObjectMbr && type != kObjectVbr) {
      r = prepared.io->GetSize(&count);
      if (oqa::Failed(r)) {
        LogDisinfectFailure(tracer, kTraceError, "Can't get io size with error 0x", r);
        return r;
      }
      // A file of exactly the maximum size is still accepted; only a larger one is skipped.
      if (count > settings.maxFileSize) {
        OQA_TRACE(tracer, kTraceInfo) << AVS_DISINFECT_TAG "Skip quarantine <" << path.c_str()
                                      << "> due to file size " << count;
        return oqa::rc::kBufferTooSmall;
      }
      std::uint8_t sha256[32] = {};
      // Path and SHA-256 together are the key for the search below, and the hash is needed again
      // to check the finished copy. An object lacking either of them cannot be quarantined.
      if (path.empty() || oqa::Failed(object->GetSha256(sha256))) {
        OQA_TRACE(tracer, kTraceInfo) << AVS_DISINFECT_TAG "Invalid object for quarantine";
        return oqa::rc::kUnexpected;
      }
      bool found = false;
      // A search that fails is treated like one that found nothing, at the price of a new copy.
      // The same content under another path is no match, because both parts of the key are passed.
      if (oqa::Succeeded(quarantine->Find(path, sha256, &found)) && found) {
        OQA_TRACE(tracer, kTraceInfo)
            << AVS_DISINFECT_TAG "Object <" << path.c_str() << "> already in quarantine";
        return oqa::rc::kOk;
      }
    }
    oqa::objptr_t<IQuarantineObject> stored;
    r = quarantine->Add(prepared.io.get(), count, stored.put());
    if (oqa::Failed(r)) {
      LogDisinfectFailure(tracer, kTraceError, "Can't quarantine io with error 0x", r);
      // A write refused by the verified file (the object changed meanwhile) keeps its reason.
      if (NoteVerifiedChange(object.get(), prepared.io.get())) return oqa::rc::kObjectChanged;
      return r;
    }
    // What was copied must be what was detected: a file changed since the scan is no copy of
    // the threat.
    if (type != kObjectMbr && type != kObjectVbr &&
        oqa::Failed(CheckCopiedSha256(object.get(), stored.get(), path))) {
      // The new copy is removed before the refusal is returned, so a copy that did not pass the
      // check is not left standing for the threat.
      quarantine->Delete(stored.get());
      // PrepareThreat reads this note back through ObjectChangeOf and puts it into the quarantine
      // record as the reason of the refusal.
      NoteObjectChange(object.get(),
                       static_cast<std::uint32_t>(oqa::filesystem::ObjectChange::kContentChanged));
      return oqa::rc::kObjectChanged;
    }
    // A copy lacking its name, detection, time or metadata is not kept. The exact error is not
    // passed on; the caller gets kUnexpected.
    if (oqa::Failed(AddQuarantineProperties(prepared, object.get(), path, stored.get()))) {
      OQA_TRACE(tracer, kTraceError)
          << AVS_DISINFECT_TAG "Delete quarantine file <" << path.c_str() << "> on fail";
      quarantine->Delete(stored.get());
      return oqa::rc::kUnexpected;
    }
    OQA_TRACE(tracer, kTraceInfo) << AVS_DISINFECT_TAG "Flushing quarantine object";
    // The copy counts only once it is flushed: an error returned here makes PrepareThreat refuse
    // the object, which then stays unchanged.
    r = stored->Flush();
    if (oqa::Failed(r)) {
      LogDisinfectFailure(tracer, kTraceError, "Can't flush quarantine object with error 0x", r);
      return r;
    }
    OQA_TRACE(tracer, kTraceInfo) << AVS_DISINFECT_TAG "Object <" << path.c_str()
                                  << "> has been quarantined successfully";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVS_DISINFECT_TAG)
}

// Adds four properties to the stored copy: original path, detection name, time and metadata
// record. One buffer serves them all, which works because each step clears it before filling it.
// The first failure ends the function, leaving the properties added so far to the caller, who
// deletes the whole copy.
oqa::result_t AvsEngine::AddQuarantineProperties(const PreparedThreat& prepared, IAvsObject* object,
                                                 const oqa::types::u16string_t& path,
                                                 IQuarantineObject* stored) {
  oqa::ITracer* const tracer = GetTracer();
  QuarantineBytes bytes(GetAllocator());
  AppendQuarantineText(path, bytes);
  oqa::result_t r = stored->AddProperty(kQuarantineOriginalName, bytes);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(tracer, kTraceError, "Can't set original name property with error 0x", r);
    return r;
  }
  oqa::types::u16string_t name(GetAllocator());
  r = prepared.threat->GetDetectName(&name);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(tracer, kTraceError, "Can't get detect name with error 0x", r);
    return r;
  }
  AppendQuarantineText(name, bytes);
  r = stored->AddProperty(kQuarantineDetectName, bytes);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(tracer, kTraceError, "Can't set detect name property with error 0x", r);
    return r;
  }
  const auto now = static_cast<std::uint64_t>(oqa::datetime::ToFileTime(oqa::datetime::Now()));
  // The time is stored as its eight raw bytes, lowest first. A value of 0x0102 would become 02 01
  // followed by six zero bytes.
  bytes.clear();
  bytes.append_zeros(sizeof(now));
  std::memcpy(bytes.data(), &now, sizeof(now));
  r = stored->AddProperty(kQuarantineTime, bytes);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(tracer, kTraceError, "Can't set quarantine date property with error 0x", r);
    return r;
  }
  r = BuildQuarantineMetadata(prepared, object, path, bytes);
  if (oqa::Failed(r)) return r;
  r = stored->AddProperty(kQuarantineMetadataV1, bytes);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(tracer, kTraceError,
                        "Can't set quarantine metadata_v1 property with error 0x", r);
  }
  return r;
}

// Fills the fixed record that goes with the copy and hands it out as raw bytes. The record starts
// zeroed, so for objects other than files and startup objects the file fields remain zero. Any
// detail that cannot be read fails the whole record, and with it the quarantine copy.
oqa::result_t AvsEngine::BuildQuarantineMetadata(const PreparedThreat& prepared, IAvsObject* object,
                                                 const oqa::types::u16string_t& path,
                                                 oqa::types::vector_t<std::uint8_t>& out) {
  oqa::ITracer* const tracer = GetTracer();
  QuarantineMetadataV1 record{};
  record.version = QuarantineMetadataV1::kVersion;
  record.size = QuarantineMetadataV1::kSize;
  record.objectType = object->GetObjectType();

  oqa::types::u16string_t pcid(GetAllocator());
  oqa::result_t r = GetMachinePcid(GetServiceLocator(), tracer, pcid);
  if (oqa::Failed(r)) return r;
  std::memcpy(record.pcid, pcid.data(), sizeof(record.pcid));

  if (record.objectType == kObjectFile || record.objectType == kObjectStartup) {
    OQA_TRACE(tracer, kTraceInfo) << AVS_DISINFECT_TAG "Get file attributes";
    // Logs and returns the code in one expression, so each check below stays a single return. The
    // checks assign r inside the condition, which is how the code reaches this helper.
    const auto fail = [tracer](const char* text, oqa::result_t code) {
      LogDisinfectFailure(tracer, kTraceError, text, code);
      return code;
    };
    oqa::objptr_t<oqa::IFileDescriptor> descriptor;
    if (oqa::Failed(r = oqa::QueryInterfaceAs(prepared.io.get(), descriptor))) {
      return fail("Can't get file descr with error 0x", r);
    }
    if (oqa::Failed(r = descriptor->GetAttributes(&record.fileAttributes))) {
      return fail("Can't get file attr with error 0x", r);
    }
    if (oqa::Failed(r = descriptor->GetCreationTime(&record.creationTime))) {
      return fail("Can't get file cr time with error 0x", r);
    }
    if (oqa::Failed(r = descriptor->GetLastAccessTime(&record.lastAccessTime))) {
      return fail("Can't get file ac time with error 0x", r);
    }
    if (oqa::Failed(r = descriptor->GetLastWriteTime(&record.lastWriteTime))) {
      return fail("Can't get file wr time with error 0x", r);
    }
    oqa::objptr_t<oqa::IAccessModeController> access;
    if (oqa::Failed(r = oqa::QueryInterfaceAs(prepared.io.get(), access))) {
      return fail("Can't get access controller with error 0x", r);
    }
    // This runs while the copy is being made, before PrepareThreat asks for write access, so the
    // record holds the mode from before that switch.
    if (oqa::Failed(r = access->GetAccessMode(&record.accessMode))) {
      return fail("Can't get access mode with error 0x", r);
    }
    if (oqa::Failed(r = object->GetMd5(record.md5))) return fail("Can't get md5 with error 0x", r);
    if (oqa::Failed(r = object->GetSha256(record.sha256))) {
      return fail("Can't get sha256 with error 0x", r);
    }
    // The owner is that of the file the I/O holds: the object's path may be one of another
    // installed system, which names something else (or nothing) on this one.
    // A file reached through the verified walk tells its owner from its descriptor.
    oqa::objptr_t<oqa::IVerifiedFile> verified;
    if (oqa::Succeeded(oqa::QueryInterfaceAs(prepared.io.get(), verified)) && verified) {
      if (oqa::Failed(r = verified->GetOwner(&record.ownerUserId, &record.ownerGroupId))) {
        return fail("Can't get stat with error 0x", r);
      }
    } else {
      oqa::types::u16string_t own_path(GetAllocator());
      // The name known to the open file comes first; the object's path is used only when the
      // descriptor gives no name.
      if (oqa::Failed(descriptor->GetName(&own_path)) || own_path.empty()) own_path = path;
      struct stat facts {};
      if (oqa::Failed(r = fshlp::Stat(GetServiceLocator(), own_path, &facts))) {
        return fail("Can't get stat with error 0x", r);
      }
      record.ownerUserId = facts.st_uid;
      record.ownerGroupId = facts.st_gid;
    }
  }
  out.clear();
  // The bytes of the structure are the stored form. Changing the order, the types or the padding
  // of its fields changes what is written into the quarantine.
  out.append_zeros(sizeof(record));
  std::memcpy(out.data(), &record, sizeof(record));
  return oqa::rc::kOk;
}

// ---- The passes ------------------------------------------------------------------------------

oqa::result_t AvsEngine::CureObjects(DisinfectionBlock& block, std::atomic<std::uint32_t>& counter,
                                     std::uint32_t total) {
  OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DISINFECT_TAG "Curing selected objects";
  // One dispatcher serves all scanners of the pass. It is therefore created before the loop and
  // shut down only after it.
  ObjectRef<RpnPendingRequestDispatcher> dispatcher;
  oqa::result_t r = CreatePendingRequestDispatcher(dispatcher);
  if (oqa::Failed(r)) {
    LogDisinfectFailure(GetTracer(), kTraceError,
                        "Can't create rpn pending request dispatcher with error 0x", r);
    return r;
  }
  for (const oqa::objptr_t<IScanner>& scanner : block.scanners) {
    ObjectProcessingContext context;
    context.Init(GetAllocator(), scanner.get());
    if (!context.IsValid()) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_DISINFECT_TAG "Can't create object processing context for cure";
      continue;
    }
    // The dispatcher has to be in the context before the cure locator is created from that context
    // further down.
    if (!context.AddService(avengine::IPendingRequestDispatcher::kIid,
                            static_cast<avengine::IPendingRequestDispatcher*>(dispatcher.get()))) {
      OQA_TRACE(GetTracer(), kTraceError) << AVS_DISINFECT_TAG
          "Can't add rpn pending request dispatcher to context service locator";
      continue;
    }
    oqa::types::vector_t<CureItem> items(GetAllocator());
    oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> cured(GetAllocator());
    for (const PreparedThreat& prepared : block.prepared) {
      // Both conditions are needed: a block may hold threats of several scanners, and each scanner
      // must get only its own. With A to cure, B to delete and C to cure, all of one scanner, the
      // lists hold A and C.
      if (!ScannerParametersEqual(prepared.parameters, context.parameters) ||
          prepared.threat->GetPendingAction() != kActionCure) {
        continue;
      }
      DetectContextInfo info;
      if (oqa::Failed(prepared.threat->GetDetectContextInfo(&info))) continue;
      CureItem item;
      item.io = prepared.io;
      item.path = std::move(info.path);
      item.settings = info.settings;
      // The two lists are filled together, so the same index names the same threat in both. A
      // check that skips a threat has to come before the first of the two calls.
      items.push_back(std::move(item));
      cured.push_back(prepared.threat);
    }
    if (items.empty()) continue;
    ObjectRef<CureCallback> callback;
    r = CreateObjectRef(GetServiceLocator(), callback);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't create cure callbacks with error 0x", r);
      continue;
    }
    // The callback gets the counter and total of the whole run, the same ones that DeleteObjects
    // uses, so both passes move one progress value.
    r = callback->Init(notifier_.get(), &cured, &counter, total);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't init cure callbacks with error 0x", r);
      continue;
    }
    oqa::objptr_t<oqa::IServiceLocator> locator;
    r = locator_factory_->CreateCureContextLocator(GetServiceLocator(), callback.get(), context,
                                                   locator.put());
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError,
                          "Can't create cure service locator with error 0x", r);
      continue;
    }
    PrepareCatalogCache(locator.get(), context.parameters);
    // The waiter is obtained before the cure starts. A cure without it could leave pended tasks
    // that nobody waits for.
    oqa::objptr_t<IAsyncTasksWaiter> waiter;
    r = oqa::QueryInterfaceAs(locator.get(), waiter);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError,
                          "Can't query pended async task waiter with error 0x", r);
      continue;
    }
    r = scanner->Cure(locator.get(), &items, &cured);
    if (oqa::Failed(r)) {
      LogScannerFailure(GetTracer(), "Can't cure objects with scanner <",
                        context.parameters.scannerType, r);
    }
    // The wait comes after a failed cure too, as tasks may have been pended before it failed. The
    // items, the threat list, the callback and the locator all end with this turn of the loop, so
    // those tasks must be finished first.
    waiter->WaitPendedTasks();
  }
  // Failures inside the loop use continue and not return, so that this call is still reached. A
  // return added there would leave the dispatcher running.
  dispatcher->Shutdown();
  return oqa::rc::kOk;
}

// Works like the cure pass but passes plain I/O objects. No counter is handed in, so this pass
// does not move the progress itself. A failure of one scanner is logged and the next one is tried.
oqa::result_t AvsEngine::RestoreObjects(DisinfectionBlock& block) {
  OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DISINFECT_TAG "Restoring selected objects";
  for (const oqa::objptr_t<IScanner>& scanner : block.scanners) {
    ObjectProcessingContext context;
    context.Init(GetAllocator(), scanner.get());
    if (!context.IsValid()) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_DISINFECT_TAG "Can't create object processing context for restore";
      continue;
    }
    // Each scanner restores only the objects it found itself.
    oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios(GetAllocator());
    for (const PreparedThreat& prepared : block.prepared) {
      if (ScannerParametersEqual(prepared.parameters, context.parameters) &&
          prepared.threat->GetPendingAction() == kActionRestore) {
        ios.push_back(prepared.io);
      }
    }
    // A scanner with nothing to restore is passed over before any callback or locator is created
    // for it.
    if (ios.empty()) continue;
    ObjectRef<RestoreCallback> callback;
    oqa::result_t r = CreateObjectRef(GetServiceLocator(), callback);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't create restore callbacks with error 0x",
                          r);
      continue;
    }
    r = callback->Init(notifier_.get());
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't init restore callbacks with error 0x",
                          r);
      continue;
    }
    ScannerParameters again(GetAllocator());
    r = scanner->GetParameters(&again);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't get scanner parameters with error 0x",
                          r);
      continue;
    }
    oqa::objptr_t<oqa::IServiceLocator> locator;
    r = locator_factory_->CreateRestoreContextLocator(GetServiceLocator(), callback.get(), context,
                                                      locator.put());
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError,
                          "Can't create restore service locator with error 0x", r);
      continue;
    }
    PrepareCatalogCache(locator.get(), context.parameters);
    r = scanner->Restore(locator.get(), &ios);
    if (oqa::Failed(r)) {
      LogScannerFailure(GetTracer(), "Can't restore objects with scanner <",
                        context.parameters.scannerType, r);
    }
  }
  return oqa::rc::kOk;
}

// Has two stages: first the scanners clean up after the active threats chosen for deletion, then
// DeleteObjects removes the objects themselves. The second stage runs even if no scanner had
// anything to clean up or a clean-up failed.
oqa::result_t AvsEngine::CleanupObjects(DisinfectionBlock& block,
                                        std::atomic<std::uint32_t>& counter, std::uint32_t total) {
  OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DISINFECT_TAG "Cleanuping selected objects";
  for (const oqa::objptr_t<IScanner>& scanner : block.scanners) {
    // Clean-up is offered only to scanners that support restoring. The threats of the others still
    // reach DeleteObjects, which does not look at scanners.
    if (!scanner->SupportsRestore()) continue;
    ObjectProcessingContext context;
    context.Init(GetAllocator(), scanner.get());
    if (!context.IsValid()) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_DISINFECT_TAG "Can't create object processing context for cleanup";
      continue;
    }
    // These references end with the turn of the loop. They must not live on into DeleteObjects,
    // where the file is removed by releasing the last hold on its I/O.
    oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios(GetAllocator());
    for (const PreparedThreat& prepared : block.prepared) {
      // Threats that are not active need no clean-up and are only deleted afterwards.
      if (prepared.threat->IsActive() &&
          ScannerParametersEqual(prepared.parameters, context.parameters) &&
          prepared.threat->GetPendingAction() == kActionDelete) {
        ios.push_back(prepared.io);
      }
    }
    if (ios.empty()) continue;
    ObjectRef<CleanupCallback> callback;
    oqa::result_t r = CreateObjectRef(GetServiceLocator(), callback);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't create cleanup callbacks with error 0x",
                          r);
      continue;
    }
    r = callback->Init(context.parameters, notifier_.get());
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't init cleanup callbacks with error 0x",
                          r);
      continue;
    }
    oqa::objptr_t<oqa::IServiceLocator> locator;
    r = locator_factory_->CreateCleanupContextLocator(GetServiceLocator(), callback.get(), context,
                                                      locator.put());
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError,
                          "Can't create cleanup service locator with error 0x", r);
      continue;
    }
    PrepareCatalogCache(locator.get(), context.parameters);
    r = scanner->Cleanup(locator.get(), &ios);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't cleanup objects with error 0x", r);
    }
  }
  // Deletion has to follow the loop, because it sets the I/O of the prepared threats to null and
  // the scanners' clean-up still needs it.
  DeleteObjects(block, counter, total);
  return oqa::rc::kOk;
}

// Deletes in one of two ways. An I/O with IVerifiedFile removes the file itself and reports
// whether that worked; any other I/O is marked to delete on close and then released, and the path
// is checked afterwards. Either way the prepared threat's I/O may be gone when this returns, so no
// later step can use it.
void AvsEngine::DeleteObjects(DisinfectionBlock& block, std::atomic<std::uint32_t>& counter,
                              std::uint32_t total) {
  OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DISINFECT_TAG "Deleting selected objects";
  for (PreparedThreat& prepared : block.prepared) {
    if (prepared.threat->GetPendingAction() != kActionDelete) continue;
    oqa::objptr_t<IAvsObject> object;
    oqa::result_t r = prepared.threat->GetAvsObject(object.put());
    if (oqa::Failed(r) || !object) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't get object from threat with error 0x",
                          r);
      continue;
    }
    ObjectDisinfectionResult record;
    record.startTime = oqa::datetime::Now();
    record.finishTime = record.startTime;
    record.action = kActionDelete;
    const std::uint32_t action = kActionDelete;
    notifier_->OnObjectDisinfectionStarted(object.get(), &action);
    // A file reached through the verified walk loses its name in the verified parent now, and
    // only while that name still holds the file the scan saw.
    oqa::objptr_t<oqa::IVerifiedFile> verified;
    if (oqa::Succeeded(oqa::QueryInterfaceAs(prepared.io.get(), verified)) && verified) {
      r = verified->Remove();
      record.result = oqa::Succeeded(r) ? kResultDeleted : kResultProcessingError;
      // The reason has to be read before the reference is dropped on the next line.
      if (r == oqa::rc::kObjectChanged) record.refusal = verified->GetObjectChange();
      verified = nullptr;
      prepared.io = nullptr;
      record.finishTime = oqa::datetime::Now();
      notifier_->OnObjectDisinfectionFinished(prepared.threat.get(), &record);
      // fetch_add returns the old value, hence the added 1. With a counter of 1 and a total of 4
      // this gives 2, reported as 2 * 100 / 4 = 50 percent.
      const std::uint32_t reached = counter.fetch_add(1) + 1;
      notifier_->OnProgress(reached * 100 / total);
      continue;
    }
    oqa::objptr_t<oqa::IPropertyBag> bag;
    r = oqa::QueryInterfaceAs(prepared.io.get(), bag);
    if (oqa::Failed(r)) {
      LogDisinfectFailure(GetTracer(), kTraceError, "Can't query I/O properties with error 0x", r);
      continue;
    }
    const oqa::PropertyValue on = oqa::PropertyValue::FromBool(true);
    r = bag->SetProperty(oqa::kDeleteOnCloseProperty, &on);
    if (oqa::Succeeded(r)) {
      // The block's hold is the last use of the I/O: releasing it removes the file, and only a
      // file that is gone counts as deleted.
      bag = nullptr;
      prepared.io = nullptr;
      record.result =
          ObjectPathIsGone(object.get(), GetAllocator()) ? kResultDeleted : kResultProcessingError;
    } else {
      LogPutPropertyFailure(GetTracer(), oqa::kDeleteOnCloseProperty, r);
      oqa::PropertyValue reboot;
      // When the mark is refused, the I/O may already be set to be deleted at the next restart.
      // Only a boolean property that is true counts as that; a missing property, another type or
      // false ends as a processing error.
      record.result = oqa::Succeeded(bag->GetProperty(kDeleteOnRebootIoProperty, &reboot)) &&
                              reboot.tag() == oqa::PropertyValue::kBool && reboot.as_bool()
                          ? kResultDeleteOnReboot
                          : kResultProcessingError;
    }
    record.finishTime = oqa::datetime::Now();
    notifier_->OnObjectDisinfectionFinished(prepared.threat.get(), &record);
    const std::uint32_t reached = counter.fetch_add(1) + 1;
    notifier_->OnProgress(reached * 100 / total);
  }
}

}  // namespace zeph::avs
