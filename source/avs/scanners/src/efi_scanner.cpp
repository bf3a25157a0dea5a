// The EFI scanner: each Boot#### variable that names a file is tried at every place the
// enumerator offers, and every file found is scanned in its own I/O scan context of the stage.
#include "source/avs/scanners/efi_scanner.h"

#include <ios>

#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanners/scan_io_settings.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

// A string literal, so that it joins the literal after it at compile time. A variable could not
// take its place in these messages.
#define EFI_TAG "zph: efi scanner: "

// How the provider is asked for a candidate file and for a found object's file.
constexpr std::uint32_t kEfiFileShare = 7;
constexpr std::uint32_t kEfiFileFlags = 128;
// What the enumerator's Reset is told.
constexpr std::uint32_t kEfiResetFlags = 3;
// The enumerator's answer when no variable is left.
constexpr oqa::result_t kNoMoreVariables = 1;

// Hands the code back unchanged, like LogFailureCode, but lets the caller choose the trace level.
// The text has to bring its own 0x, since only the hexadecimal digits are added.
oqa::result_t LogEfiCodeAt(oqa::ITracer* tracer, std::uint32_t level, const char* text,
                           oqa::result_t r) {
  OQA_TRACE(tracer, level) << text << std::hex << static_cast<unsigned>(r);
  return r;
}

// Says at the information level that the operation of the banner is not offered.
oqa::result_t RefuseWithBanner(oqa::ITracer* tracer, const char* banner, const char* line) {
  // Both lines are traced before the refusal is returned, so the log shows which operation was
  // asked for.
  OQA_TRACE(tracer, kTraceInfo) << banner;
  OQA_TRACE(tracer, kTraceInfo) << line;
  return oqa::rc::kNotSupported;
}

}  // namespace

// Init is passed as a step of its own because a constructor has no result to return, while the
// service lookups can fail with a code that the builder should see.
oqa::result_t BuildEfiScanner(const ScannerBuildRequest& request, IScanner** out,
                              ScannerBuildStep* step) {
  return BuildScanner<EfiScanner>(request, out, step,
                                  [](EfiScanner& scanner) { return scanner.Init(); });
}

// Everything is collected in local pointers first and moved into the members only when all lookups
// have succeeded. initialized_ is set last, so after a failed Init the other operations still
// refuse to work.
oqa::result_t EfiScanner::Init() {
  oqa::ITracer* const tracer = GetTracer();
  try {
    oqa::IServiceLocator* const own = GetServiceLocator();
    oqa::objptr_t<avengine::IEfiBootEnumeratorFactory> factory;
    oqa::result_t r = oqa::GetServiceAs(own, 0, factory);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << EFI_TAG "Can't query IEfiBootEnumeratorFactory interface";
      return r;
    }
    oqa::objptr_t<avengine::IEfiBootEnumerator> enumerator;
    r = factory->CreateEnumerator(own, enumerator.put());
    // Success with a null enumerator counts as a failure, because Scan uses enumerator_ without
    // testing it.
    if (oqa::Succeeded(r) && !enumerator) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r))
      return LogFailureCode(tracer, EFI_TAG "Can't create IEfiBootEnumerator ", r);
    oqa::objptr_t<avengine::IUniversalFsProvider> files;
    r = oqa::GetServiceAs(own, 0, files);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, EFI_TAG "Can't query universal FS provider with error 0x", r);
    }
    enumerator_ = std::move(enumerator);
    files_ = std::move(files);
    initialized_ = true;
    return oqa::rc::kOk;
  }
  // The macro supplies the catch part of the try above it, so no statement may stand between the
  // two.
  SCANNER_CATCH_ALL_RETURN(tracer, EFI_TAG, 94)
}

std::int32_t EfiScanner::GetOsScannerType() { return kOsScannerOffline; }

std::uint8_t EfiScanner::GetScannerType() { return kScannerEfi; }

oqa::result_t EfiScanner::GetParameters(ScannerParameters* parameters) {
  return ReportScannerTypes(initialized_, kOsScannerOffline, kScannerEfi, parameters);
}

// Goes through the boot variables one at a time and scans the files of each before asking for the
// next. The result is that of the enumeration: a file that cannot be opened or scanned is logged
// in ScanVariable and does not change it.
oqa::result_t EfiScanner::Scan(oqa::IServiceLocator* stage) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    oqa::objptr_t<ISettingsManager> manager;
    oqa::result_t r = oqa::GetServiceAs(stage, kSettingsManagerClassId, manager);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, EFI_TAG "Can't query settings manager with error 0x", r);
    }
    AvengineSettings process;
    r = manager->GetAvengineSettings(&process);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, EFI_TAG "Can't get avengine settings with error 0x", r);
    }
    // Replaces the mode that came with the settings, and so must stand between reading them and
    // converting them for the engine.
    process.procmode = kProcessingModeSystemObjects;
    const avengine::ScanIoSettings settings = ToEngineScanSettings(process);
    OQA_TRACE(tracer, kTraceInfo) << EFI_TAG
        "================ Scan EFI objects =============================";
    // The enumerator is created once in Init and lives on between scans, so it has to be reset
    // here for a repeated scan not to continue where the last one stopped.
    r = enumerator_->Reset(kEfiResetFlags);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, EFI_TAG "Error reset EFI enumerator with error 0x", r);
    }
    // The progress counters are members, so they are cleared for each scan. Otherwise a second
    // scan would start from the processed number of the first.
    processed_ = 0;
    count_ = 0;
    r = enumerator_->GetCount(&count_);
    if (oqa::Failed(r)) {
      // Without a count the progress stays at its last step; the variables are still scanned.
      count_ = 0;
      LogEfiCodeAt(tracer, kTraceWarning, EFI_TAG "Can't get count of EFI vars with error 0x", r);
    }
    OQA_TRACE(tracer, kTraceInfo) << EFI_TAG "Found " << count_ << " EFI vars";
    for (;;) {
      oqa::objptr_t<avengine::IEfiBootVariable> variable;
      // A fresh pointer in each round lets go of the previous variable before the next one is
      // taken.
      r = enumerator_->Next(variable.put());
      // Running out of variables is the normal end and becomes kOk. Any other code that is not kOk
      // ends the loop too, but is kept as the result of the scan.
      if (r == kNoMoreVariables) {
        r = oqa::rc::kOk;
        break;
      }
      if (r != oqa::rc::kOk) break;
      r = ScanVariable(stage, settings, variable.get());
      // ScanVariable fails when the variable itself cannot be read, not when one of its files is
      // bad, so this ends the whole scan with that error.
      if (oqa::Failed(r)) break;
      // Comes after the variable has been scanned, so the percentage counts finished variables. A
      // variable that is not a file counts as well.
      ReportProgress(stage);
    }
    if (r == oqa::rc::kOk) {
      OQA_TRACE(tracer, kTraceInfo) << EFI_TAG "Scan finished with status Ok";
    } else {
      LogEfiCodeAt(tracer, kTraceInfo, EFI_TAG "Scan finished with status 0x", r);
    }
    return r;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, EFI_TAG, 213)
}

// Reads one variable and scans every candidate path that opens, not just the first. Failures to
// read the name, the path count or a path are returned, while failures to open or scan a file are
// only logged.
oqa::result_t EfiScanner::ScanVariable(oqa::IServiceLocator* stage,
                                       const avengine::ScanIoSettings& settings,
                                       avengine::IEfiBootVariable* variable) {
  if (!stage || !variable) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  oqa::types::u16string_t name(GetAllocator());
  oqa::result_t r = variable->GetName(&name);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, EFI_TAG "Can't query EFI value name with error 0x", r);
  }
  oqa::types::u16string_t value(GetAllocator());
  // The value is wanted for the trace alone, so a variable whose value cannot be read is still
  // scanned.
  if (oqa::Succeeded(variable->GetValue(&value))) {
    OQA_TRACE(tracer, kTraceInfo) << EFI_TAG "EFI value <" << name.c_str() << "> \""
                                  << value.c_str() << "\"";
  }
  // Not an error: the variable is skipped with kOk so that Scan moves on to the next one.
  if (!variable->IsFile()) {
    OQA_TRACE(tracer, kTraceInfo) << EFI_TAG "EFI value <" << name.c_str() << "> isn't file";
    return oqa::rc::kOk;
  }
  std::uint64_t count = 0;
  r = variable->GetPathCount(&count);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << EFI_TAG "Can't query count of uPaths <" << name.c_str()
                                   << " with error " << std::hex << static_cast<unsigned>(r);
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << EFI_TAG "EFI value <" << name.c_str() << "> has " << count
                                << " candidate of path";
  // With three candidates of which only the second opens, index 0 is logged and skipped, index 1
  // is scanned, index 2 is logged and skipped, and the method returns kOk.
  for (std::uint64_t index = 0; index < count; ++index) {
    UniversalPath path{0, oqa::types::u16string_t(GetAllocator())};
    r = variable->GetPath(index, &path);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << EFI_TAG "Can't query uPaths <" << name.c_str() << " (index = " << index << " of "
          << count << ") with error " << std::hex << static_cast<unsigned>(r);
      return r;
    }
    oqa::objptr_t<oqa::IIO> io;
    r = files_->CreateIo(stage, path.path.begin(), path.path.end(), oqa::kAccessRead, kEfiFileShare,
                         oqa::kOpenExisting, kEfiFileFlags, io.put());
    if (oqa::Succeeded(r) && !io) r = oqa::rc::kUnexpected;
    // A candidate is only a possible place for the file, so a failed open is expected and is
    // logged as information, not as an error.
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceInfo) << EFI_TAG "Can't open file " << path.path.c_str()
                                    << " with error 0x" << std::hex << static_cast<unsigned>(r);
      continue;
    }
    r = ScanFile(stage, io.get(), path.path, settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << EFI_TAG "EFI file <" << path.path.c_str() << "> has been scanned with error 0x"
          << std::hex << static_cast<unsigned>(r);
    }
  }
  // Returns a plain kOk and not r, which may still hold the failure of the last candidate.
  return oqa::rc::kOk;
}

// Used by both Scan and Cure; the mode inside the settings decides which of the two the engine
// carries out. The engine is looked up in the given locator for each file, and the caller keeps
// ownership of io.
oqa::result_t EfiScanner::ScanFile(oqa::IServiceLocator* locator, oqa::IIO* io,
                                   const oqa::types::u16string_t& path,
                                   const avengine::ScanIoSettings& settings) {
  if (!locator || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  oqa::objptr_t<avengine::IEngine> engine;
  oqa::result_t r = oqa::GetServiceAs(locator, avengine::kEngineServiceKey, engine);
  if (oqa::Failed(r))
    return LogFailureCode(tracer, EFI_TAG "Can't query avengine with error 0x", r);
  oqa::objptr_t<avengine::IIOScanContext> context;
  // The context is held by a local pointer, so it is let go when this file is done and the next
  // file gets a new one.
  r = engine->CreateContext(locator, nullptr, avengine::IIOScanContext::kIid, context.put_void());
  if (oqa::Succeeded(r) && !context) r = oqa::rc::kUnexpected;
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, EFI_TAG "Can't create avengine scan context with error 0x", r);
  }
  // The name differs from file to file, while the settings passed in are shared by all files of a
  // scan, so the name is written to a copy.
  avengine::ScanIoSettings named = settings;
  // The path is checked before it is converted. One with a lone surrogate, such as 0xD800 without
  // its second half, gives kInvalidArgument and the file is not scanned.
  r = oqa::text::IsWellFormedUtf16(path.view()) ? oqa::text::Utf16ToUtf8(path.view(), named.name)
                                                : oqa::rc::kInvalidArgument;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << EFI_TAG "Can't convert object path <" << path.c_str()
        << "> from UTF-16 to UTF-8 with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  return context->ScanIo(io, &named);
}

// Progress is optional: without a callback in the stage the method returns kOk and processed_ is
// not advanced.
oqa::result_t EfiScanner::ReportProgress(oqa::IServiceLocator* stage) {
  if (!stage) return oqa::rc::kInvalidArgument;
  const auto progress = oqa::GetServiceAs<startup_scanner::IProgressCallback>(stage);
  if (!progress) return oqa::rc::kOk;
  ++processed_;
  // Never 100 before the stage ends, and never a division by a count of 0: a count that was not
  // given, or that more variables came than it said, shows as the last step.
  std::uint32_t percent = 99;
  // The fraction is cut off, not rounded. With 8 variables the third gives 37.5, reported as 37,
  // and the eighth fails the test 8 < 8 and is reported as 99.
  if (count_ != 0 && processed_ < count_) {
    percent = static_cast<std::uint32_t>(static_cast<double>(processed_) * 100.0 /
                                         static_cast<double>(count_));
  }
  return progress->OnProgress(percent, 100);
}

// An entry that fails is logged and the rest are still tried, so kOk does not say that each file
// was cured. The threat list is not read.
oqa::result_t EfiScanner::Cure(oqa::IServiceLocator* stage,
                               const oqa::types::vector_t<CureItem>* entries,
                               const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage || !entries || entries->empty()) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << EFI_TAG
        "================ Cure EFI files ==============================";
    for (const CureItem& entry : *entries) {
      avengine::ScanIoSettings settings = entry.settings;
      settings.procmode = kProcessingModeCure;
      // An entry without an open file needs no test here, since ScanFile answers a null io with
      // kInvalidArgument.
      const oqa::result_t r = ScanFile(stage, entry.io.get(), entry.path, settings);
      if (oqa::Failed(r)) LogFailureCode(tracer, EFI_TAG "Cure ended with error 0x", r);
    }
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, EFI_TAG, 447)
}

// The arguments are checked before the refusal, so a bad call gets its own error code and a valid
// one gets kNotSupported.
oqa::result_t EfiScanner::Restore(oqa::IServiceLocator* stage,
                                  const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  const oqa::result_t r = CheckObjectList(initialized_, stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    return RefuseWithBanner(
        tracer, EFI_TAG "================ Restore EFI files ==============================",
        EFI_TAG "Restore EFI files is not supported");
  }
  SCANNER_CATCH_ALL_RETURN(tracer, EFI_TAG, 471)
}

// Has to agree with Restore above, which refuses every valid call.
bool EfiScanner::SupportsRestore() { return false; }

oqa::result_t EfiScanner::Cleanup(oqa::IServiceLocator* stage,
                                  const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  const oqa::result_t r = CheckObjectList(initialized_, stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    return RefuseWithBanner(
        tracer, EFI_TAG "================ Cleanup EFI files =============================",
        EFI_TAG "Cleanup EFI files is not supported");
  }
  SCANNER_CATCH_ALL_RETURN(tracer, EFI_TAG, 498)
}

// Opens the file of a found object for reading and gives it to the caller. Once the arguments are
// accepted io is cleared, so a later failure leaves null there and not an old pointer.
oqa::result_t EfiScanner::OpenIo(oqa::IServiceLocator* locator,
                                 const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    *io = nullptr;
    const std::uint32_t type = (*object)->GetObjectType();
    if (type != kObjectFile) {
      OQA_TRACE(tracer, kTraceError)
          << EFI_TAG "Invalid object type <" << GetObjectTypeName(type) << "> for custom scanner";
      return oqa::rc::kInvalidArgument;
    }
    // The provider is queried anew from the scanner's own locator and files_ is not used, while
    // the caller's locator is the one passed on to CreateIo.
    oqa::objptr_t<avengine::IUniversalFsProvider> files;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, files);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, EFI_TAG "Can't query uni fs service with error 0x", r);
    }
    oqa::types::u16string_t path(GetAllocator());
    r = (*object)->GetPath(&path);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, EFI_TAG "Can't get object path with error 0x", r);
    }
    // Holds the opened file until detach passes the reference to the caller, who then has to
    // release it. On an earlier return it is let go here.
    oqa::objptr_t<oqa::IIO> file;
    // Opened with read sharing and no flags, unlike the candidates in ScanVariable, which use
    // kEfiFileShare and kEfiFileFlags.
    r = files->CreateIo(locator, path.begin(), path.end(), oqa::kAccessRead, oqa::kShareRead,
                        oqa::kOpenExisting, 0, file.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << EFI_TAG "Can't create I/O for <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    *io = file.detach();
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, EFI_TAG, 573)
}

}  // namespace zeph::avs
