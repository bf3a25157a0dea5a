// The request settings of the boot and startup scans, and the cure of their objects by rescan.
#include "system_scan_support.h"

#include <ios>

#include "component/oqa/io/iio.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/scanners.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanners/fwt_backup.h"
#include "source/avs/scanners/scan_io_settings.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

// Carries the steps by which system objects are scanned, cured, restored, cleaned up and opened,
// with no state kept between calls. A missing service or setting ends a helper at once with a
// logged code, while the loops over objects go on past one that fails. The cure loop sums its
// failures up in the first code; the restore loop reports them only through notifications.
// LogTaggedFailure returns the code it logs, so a caller can log and leave in one statement.
oqa::result_t LogTaggedFailure(oqa::ITracer* tracer, const char* tag, const char* text,
                               oqa::result_t r) {
  OQA_TRACE(tracer, kTraceError) << tag << text << std::hex << static_cast<unsigned>(r);
  return r;
}

}  // namespace

// The settings live on this stack frame and are lent to the callback for the length of its call.
// There is no try block, so an exception from the callback reaches the scanner's own catch-all.
oqa::result_t RunSystemScan(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* stage,
                            oqa::IServiceLocator* own,
                            const std::function<oqa::result_t(const SystemScanSettings&)>& scan) {
  oqa::objptr_t<ISettingsManager> settings;
  oqa::result_t r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
  if (oqa::Failed(r)) {
    return LogTaggedFailure(tracer, tag, "Can't query settings manager with error 0x", r);
  }
  AvengineSettings process;
  r = settings->GetAvengineSettings(&process);
  if (oqa::Failed(r)) {
    return LogTaggedFailure(tracer, tag, "Can't get avengine scan settings with error 0x", r);
  }
  SystemScanSettings request;
  // The settings manager's form of the settings is not what the service takes, so it is converted
  // into request.scanIo before the callback can run.
  r = ConvertToScanIoSettings(own, process, &request.scanIo);
  if (oqa::Failed(r)) {
    return LogTaggedFailure(tracer, tag, "Can't convert process to scan I/O settings with error 0x",
                            r);
  }
  // Each switch only adds its own bit to flags, which start at 0: with both on the request carries
  // both bits, with both off it stays 0.
  if (settings->GetActiveDisinfection()) request.flags |= kRequestActiveDisinfection;
  if (settings->GetLowScanPriority()) request.flags |= kRequestLowPriority;
  OQA_TRACE(tracer, kTraceInfo) << tag << "Scan started";
  // The status line follows a failed scan as well, and the code is returned unchanged.
  r = scan(request);
  OQA_TRACE(tracer, kTraceInfo) << tag << "Scan finished with status 0x" << std::hex
                                << static_cast<unsigned>(r);
  return r;
}

// The engine is looked up once for the whole list, and an empty list answers kOk.
oqa::result_t CureByRescan(oqa::ITracer* tracer, oqa::IServiceLocator* cure,
                           const oqa::types::vector_t<CureItem>& entries,
                           const RescanCureTexts& texts) {
  oqa::objptr_t<avengine::IEngine> engine;
  oqa::result_t r = oqa::GetServiceAs(cure, avengine::kEngineServiceKey, engine);
  if (oqa::Failed(r)) return LogFailureCode(tracer, texts.noEngine, r);
  // Every entry is cured even after a failure: one object that cannot be cured must not leave
  // the others of the block without a result.
  oqa::result_t first_failure = oqa::rc::kOk;
  for (const CureItem& entry : entries) {
    oqa::objptr_t<avengine::IIOScanContext> context;
    // The context is declared inside the loop, so each entry's context is released before the next
    // one is made.
    r = engine->CreateContext(cure, nullptr, avengine::IIOScanContext::kIid, context.put_void());
    // A success code without a context is turned into a failure; otherwise the branch below would
    // call through a null pointer.
    if (oqa::Succeeded(r) && !context) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r)) {
      LogFailureCode(tracer, texts.noContext, r);
    } else {
      // Works on a copy because the entries are const: the cure mode is set for this scan only,
      // and the caller's settings keep their own mode.
      avengine::ScanIoSettings settings = entry.settings;
      settings.procmode = kProcessingModeCure;
      r = context->ScanIo(entry.io.get(), &settings);
      if (oqa::Failed(r)) LogFailureCode(tracer, texts.scanFailed, r);
    }
    // Only the first failure is kept. With results ok, A, ok, B the answer is A, and B is seen
    // only in the log.
    if (oqa::Failed(r) && oqa::Succeeded(first_failure)) first_failure = r;
  }
  return first_failure;
}

// A failed restore does not change the returned kOk; only a missing notification interface makes
// the call fail.
oqa::result_t RestoreFromBackups(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* stage,
                                 oqa::IAllocator* allocator, const startup_scanner::IoList& ios,
                                 RestoredPathText shown_path) {
  oqa::objptr_t<startup_scanner::ICleanupNotifications> notify;
  // Asked for before the loop, so no file is touched when nobody could be told of the result.
  const oqa::result_t r = oqa::GetServiceAs(stage, 0, notify);
  if (oqa::Failed(r)) {
    return LogTaggedFailure(tracer, tag, "Can't query restore notification with error 0x", r);
  }
  OQA_TRACE(tracer, kTraceInfo) << tag << "Restore started";
  for (const oqa::objptr_t<oqa::IIO>& io : ios) {
    // Without its path an object cannot be named to the restore notifications.
    const auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io.get());
    oqa::types::u16string_t path(allocator);
    if (!descriptor || oqa::Failed(descriptor->GetName(&path))) continue;
    // Starts as failed and is changed only after a successful restore, so the one Notify call
    // below serves both outcomes.
    std::uint32_t status = startup_scanner::kCleanupRestoreFailed;
    if (oqa::Succeeded(fwt::RestoreBackupImage(stage, io.get()))) {
      if (shown_path) {
        OQA_TRACE(tracer, kTraceInfo)
            << tag << "Object <" << shown_path(path.view()).c_str() << "> was restored";
      } else {
        OQA_TRACE(tracer, kTraceInfo) << tag << "Object <" << path.c_str() << "> was restored";
      }
      status = startup_scanner::kCleanupRestored;
    }
    // Gets the path as the descriptor gave it, even when the log line was written through
    // shown_path.
    notify->Notify(status, 2, path.c_str());
  }
  OQA_TRACE(tracer, kTraceInfo) << tag << "Restore finished";
  return oqa::rc::kOk;
}

// The service is borrowed for the call. Its result is logged and returned as it is, and the
// settings manager is needed even when the switch is off.
oqa::result_t RunStartupCleanup(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* stage,
                                startup_scanner::IStartupScanner* service,
                                const startup_scanner::IoList& ios) {
  avengine::CleanupRequest request;
  oqa::objptr_t<ISettingsManager> settings;
  oqa::result_t r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
  if (oqa::Failed(r)) {
    return LogTaggedFailure(tracer, tag, "Can't query settings manager with error 0x", r);
  }
  if (settings->GetActiveDisinfection()) request.flags |= kCleanupActiveDisinfection;
  OQA_TRACE(tracer, kTraceInfo) << tag << "Cleanup started";
  // The service gets a list of its own, which it may keep beyond the scanner's call.
  const startup_scanner::IoList objects(ios);
  r = service->Cleanup(stage, &objects, 0, &request);
  OQA_TRACE(tracer, kTraceInfo) << tag << "Cleanup finished with status 0x" << std::hex
                                << static_cast<unsigned>(r);
  return r;
}

oqa::result_t OpenActionIo(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                           const char16_t* root, const char16_t* path, IAvsObject* object,
                           const oqa::filesystem::FsCalls* calls, oqa::objptr_t<oqa::IIO>* file,
                           std::uint32_t walk) {
  oqa::FileIdentity identity;
  // A null object, or one without a stored identity, is allowed: known is then false and the open
  // below gets no identity to compare with.
  const bool known = object && oqa::Succeeded(object->GetFileIdentity(&identity));
  // Through the plain factory, so that the file holds the factory's locator and not the
  // scanner's.
  oqa::objptr_t<oqa::IFileFactory> files;
  oqa::result_t r = oqa::GetServiceAs(locator, oqa::kPlainFileFactoryService, files);
  if (oqa::Failed(r)) {
    return LogTaggedFailure(tracer, tag, "Can't get file factory interface with error 0x", r);
  }
  oqa::objptr_t<oqa::IVerifiedFileFactory> verified;
  r = oqa::QueryInterfaceAs(files.get(), verified);
  // A success code with a null interface is treated as a failure too, and answers
  // kInterfaceNotSupported.
  if (oqa::Failed(r) || !verified) {
    return LogTaggedFailure(tracer, tag, "Can't get verified file factory with error 0x",
                            oqa::Failed(r) ? r : oqa::rc::kInterfaceNotSupported);
  }
  std::uint32_t change = 0;
  // A failure of the open itself is not logged here; the caller has the code and writes its own
  // line.
  r = verified->OpenVerified(root, path, oqa::kAccessRead, known ? &identity : nullptr, calls,
                             file->put(), &change, walk);
  // Only this code is noted on the object, where ObjectChangeOf can read the reason later. The
  // code is returned whether or not the note could be stored.
  if (r == oqa::rc::kObjectChanged && object) NoteObjectChange(object, change);
  return r;
}

}  // namespace zeph::avs
