// Test doubles of the boot, startup and EFI scanners' tests: a locator keyed by interface id and
// service key that records what it was asked, a settings manager with scripted process settings
// and switches, an engine whose I/O scan contexts record every scan, the engine-side boot and
// startup scanners, disk and file factories, each with scripted answers, and records the tests
// make.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/io/iio.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/scanners.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanners_test_support.h"
#include "source/avs/avs_object.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs::test {

// Converts through an oqa string, and a failed conversion is recorded by EXPECT_EQ without ending
// the function, so the caller still gets whatever out holds. The ASSERT macros return without a
// value and would not compile in a function that returns a string.
inline std::string Narrow(const oqa::types::u16string_t& text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::Utf16ToUtf8(text.view(), out), oqa::rc::kOk);
  // The length is passed along with the pointer, so a zero unit inside the text does not cut the
  // result short.
  return std::string(out.data(), out.size());
}

// The reverse of Narrow. This converter reports success as a bool and not as a result code, hence
// EXPECT_TRUE here and a comparison with kOk there.
inline std::u16string Widen(const std::string& text) {
  oqa::types::u16string_t out;
  EXPECT_TRUE(oqa::text::Utf8ToUtf16(oqa::types::string_view(text.data(), text.size()), out));
  return std::u16string(out.data(), out.size());
}

// Answers the allocator and the tracer under any key and each further service only under the
// key it was offered with; records every (interface id, key) it was asked for, and answers the
// progress callback and the cleanup notifications itself when asked to.
class RecordingLocatorImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, startup_scanner::IProgressCallback,
                             startup_scanner::ICleanupNotifications> {
 public:
  // The candidates are tried in a fixed order and a later match replaces an earlier one: the
  // allocator and tracer fields, then this object itself, then the offered services. On refusal
  // *out is already null, so the caller never sees a stale pointer.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    // Recorded before the lookup, so a request that ends in a refusal is listed as well, and a
    // test can prove that an optional service was looked for.
    asked.emplace_back(iid, key);
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    // The key is not looked at here, so with the switch on this object answers the progress
    // callback under whichever key it is asked for.
    if (iid == startup_scanner::IProgressCallback::kIid && offer_progress) {
      // The caller takes the returned address as the interface it asked for. This class implements
      // three of them, so the cast names the base whose address must go out.
      found = static_cast<startup_scanner::IProgressCallback*>(this);
    }
    if (iid == startup_scanner::ICleanupNotifications::kIid && offer_notifications) {
      found = static_cast<startup_scanner::ICleanupNotifications*>(this);
    }
    // An entry found here wins even over the allocator and the tracer. One that was offered as
    // null turns the request into a refusal: after Offer(oqa::IAllocator::kIid, 0, nullptr),
    // asking under key 0 fails while other keys still get the allocator field.
    const auto it = services.find({iid, key});
    if (it != services.end()) found = it->second;
    if (!found) return oqa::rc::kInterfaceNotSupported;
    // This reference belongs to the caller, who has to release it. The locator itself holds none
    // on what it hands out.
    found->AddRef();
    *out = found;
    return oqa::rc::kOk;
  }
  // The answer is always kOk, so the double never reports a failure to the code that sends the
  // progress.
  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override {
    progress.emplace_back(done, total);
    return oqa::rc::kOk;
  }
  oqa::result_t Notify(std::uint32_t kind, std::uint32_t extra, const char16_t* path) override {
    // The path is stored as UTF-8 text of its own, so it stays readable after the caller's buffer
    // is gone and can be compared with plain literals.
    notifications.push_back({kind, extra, Narrow(oqa::types::u16string_t(path))});
    return oqa::rc::kOk;
  }
  // Stores the bare pointer without taking a reference, so the object must outlive each lookup
  // that may return it. A second offer under the same pair replaces the first.
  void Offer(oqa::iid_t iid, oqa::service_id_t key, oqa::IObject* object) {
    services[{iid, key}] = object;
  }
  // True as soon as the pair was requested once, whether or not the request was answered. Both
  // parts must match: the right interface under another key does not count.
  bool WasAsked(oqa::iid_t iid, oqa::service_id_t key) const {
    for (const auto& a : asked) {
      if (a.first == iid && a.second == key) return true;
    }
    return false;
  }

  struct Notification {
    std::uint32_t kind;
    std::uint32_t extra;
    std::string path;
    // Lets gtest compare a whole vector of notifications with an expected one, order included.
    bool operator==(const Notification& o) const {
      return kind == o.kind && extra == o.extra && path == o.path;
    }
  };
  // Borrowed, like the tracer below. While one of them is null, its interface is refused unless an
  // entry in services covers it.
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  std::map<std::pair<oqa::iid_t, oqa::service_id_t>, oqa::IObject*> services;
  // Kept in the order of the requests and with repeats, so the number of lookups can be checked
  // too.
  std::vector<std::pair<oqa::iid_t, oqa::service_id_t>> asked;
  // While this or the switch below is off, the interface is refused with kInterfaceNotSupported
  // unless it was offered through services.
  bool offer_progress = false;
  bool offer_notifications = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
  std::vector<Notification> notifications;
};
using RecordingLocator = oqa::AutoObject<RecordingLocatorImpl>;

// The settings manager as the scanners use it: the process settings, their result and the two
// switches are the test's; nothing else is offered.
class ScriptedSettingsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<ISettingsManager> {
 public:
  // The calls without a script answer kNotImplemented or a fixed value, so code that starts to
  // rely on one of the former gets a failure and not invented data.
  oqa::result_t Init(const bl::ProductInfo&, const char16_t*, const char16_t*, const char16_t*,
                     bool, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetEngineSettings(avengine::EngineSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetAvengineSettings(AvengineSettings* out) override {
    // Counted before the scripted result is looked at, so failed reads are included.
    ++settings_reads;
    // On a scripted failure *out is left as the caller had it, and the contents of process do not
    // leak into the failure path.
    if (oqa::Failed(settings_result)) return settings_result;
    *out = process;
    return oqa::rc::kOk;
  }
  bool GetActiveDisinfection() override { return active_disinfection; }
  // Refuses to change the switch, so a test sets the active_disinfection field directly.
  oqa::result_t SetActiveDisinfection(bool) override { return oqa::rc::kNotImplemented; }
  bool GetRebootOnExit() override { return false; }
  oqa::result_t SetRebootOnExit() override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetFormatsForCustomScan(oqa::types::vector_t<std::uint32_t>*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint8_t GetHashMode() override { return 0; }
  std::uint32_t GetRpnPingTimeout() override { return 0; }
  oqa::result_t GetEnvironmentVariables(EnvironmentVariables*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetDumpWriterSettings(DumpWriterSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint32_t GetWaitBeforeReboot() override { return 0; }
  oqa::result_t GetQuarantineSettings(QuarantineSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetReportsSettings(ReportsSettings*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetProductFolder(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetDataFolder(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint32_t GetWaitBeforeAD() override { return 0; }
  oqa::result_t GetCustomScanThreadpoolSettings(CustomScanThreadpoolSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetScanMaxFileSize(std::uint32_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetFileLimits(FileLimits*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetRealTimeProtectionUrl(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetUpdateUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetConfigUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  std::uint32_t GetBasesObsoleteDays(bool) override { return 0; }
  oqa::result_t GetHelpUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  // Fixed at true, unlike the other unscripted switches, which answer false.
  bool IsSilentMode() override { return true; }
  oqa::result_t GetAvShowUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SetAvShowUrl(const char16_t*) override { return oqa::rc::kNotImplemented; }
  bool GetLowScanPriority() override { return low_priority; }
  oqa::result_t SetLowScanPriority(bool) override { return oqa::rc::kNotImplemented; }
  bool IsRunningUnderRoot() override { return false; }
  oqa::result_t GetAvShow(bool*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SetAvShow(bool) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetRefusedInput(oqa::types::string_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetConfigError(oqa::types::string_t*) override { return oqa::rc::kNotImplemented; }

  AvengineSettings process;
  oqa::result_t settings_result = oqa::rc::kOk;
  bool active_disinfection = false;
  bool low_priority = false;
  int settings_reads = 0;
};
using ScriptedSettings = oqa::AutoObject<ScriptedSettingsImpl>;

// What the engine double's contexts saw, and what they answer.
struct IoEngineScript {
  struct Scan {
    // The bare address, kept without a reference. It serves to tell which I/O was scanned and may
    // not be used after its owner has let go of it.
    oqa::IIO* io;
    std::string name;
    std::uint32_t procmode;
    std::uint32_t type;
  };
  std::vector<oqa::IServiceLocator*> contextLocators;
  std::vector<oqa::iid_t> kinds;
  // One list for all contexts of an engine, so it shows the order of scans across them.
  std::vector<Scan> scans;
  std::map<std::size_t, oqa::result_t> createFailures;  // by 1-based CreateContext call
  std::map<std::size_t, oqa::result_t> scanResults;     // by 1-based ScanIo call
};

class RecordingIoContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<avengine::IIOScanContext> {
 public:
  // The script is borrowed from the engine that made the context, so the engine must outlive its
  // contexts.
  explicit RecordingIoContextImpl(IoEngineScript* script) : script_(script) {}
  oqa::result_t ScanIo(oqa::IIO* io, const avengine::ScanIoSettings* settings) override {
    // A request with missing settings or the wrong structure size is turned away before it is
    // recorded, so it takes no number in scanResults.
    if (!settings || settings->size != avengine::ScanIoSettings::kSize) {
      return oqa::rc::kInvalidArgument;
    }
    script_->scans.push_back({io, std::string(settings->name.data(), settings->name.size()),
                              settings->procmode, settings->type});
    // The scan has just been added, so the size is its 1-based number. With scanResults[2] set to
    // a failure, the first scan returns kOk, the second fails and the third returns kOk again,
    // even if different contexts made them.
    const auto it = script_->scanResults.find(script_->scans.size());
    return it == script_->scanResults.end() ? oqa::rc::kOk : it->second;
  }

 private:
  IoEngineScript* script_;
};

class RecordingIoEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<avengine::IEngine> {
 public:
  // Records the request first, then applies the scripted failure, then checks the kind. Failed and
  // unsupported requests therefore also take a number, and on either of those paths *out is not
  // written.
  oqa::result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag*, oqa::iid_t kind,
                              void** out) override {
    script.contextLocators.push_back(locator);
    script.kinds.push_back(kind);
    const auto it = script.createFailures.find(script.kinds.size());
    // An entry ends the call without creating a context, so it should hold a failure code: with
    // kOk the caller would be told of success while *out stays unset.
    if (it != script.createFailures.end()) return it->second;
    if (kind != avengine::IIOScanContext::kIid) return oqa::rc::kNotSupported;
    oqa::objptr_t<avengine::IIOScanContext> context;
    // The address of this engine's own script goes into the context, which is how scans made later
    // through the context show up in the engine.
    const oqa::result_t r =
        oqa::CreateSimpleObject<RecordingIoContextImpl>(context, nullptr, &script);
    *out = context.detach();
    return r;
  }
  IoEngineScript script;
};
using RecordingIoEngine = oqa::AutoObject<RecordingIoEngineImpl>;

// The engine-side disk factory: records which operation opened which path with which access.
class DiskFactoryDoubleImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<oqa::IDiskFactory> {
 public:
  // Both ways of opening share Open and differ only in the tag stored in Call::operation, so a
  // test can tell which one was chosen for a path.
  oqa::result_t OpenLogicalDrive(const char16_t* drive, std::uint32_t access,
                                 oqa::IIO** out) override {
    return Open("logical", drive, access, out);
  }
  oqa::result_t OpenPhysicalDrive(const char16_t* drive, std::uint32_t access,
                                  oqa::IIO** out) override {
    return Open("physical", drive, access, out);
  }
  struct Call {
    std::string operation;
    std::string path;
    std::uint32_t access;
  };
  std::vector<Call> calls;
  // Holds for each open until the test changes it, whichever of the two operations is used.
  oqa::result_t answer = oqa::rc::kOk;

 private:
  oqa::result_t Open(const char* operation, const char16_t* drive, std::uint32_t access,
                     oqa::IIO** out) {
    // Noted before the scripted answer is applied, so an attempt that fails is visible as well.
    calls.push_back({operation, Narrow(oqa::types::u16string_t(drive)), access});
    if (oqa::Failed(answer)) return answer;
    oqa::objptr_t<oqa::IIO> io;
    // Each successful call makes a new in-memory object, so two opens do not share an I/O. The
    // drive name is only recorded and no device is touched.
    const oqa::result_t r = oqa::CreateSimpleObject<MemoryIoImpl>(io, nullptr, std::uint64_t{512});
    *out = io.detach();
    return r;
  }
};
using DiskFactoryDouble = oqa::AutoObject<DiskFactoryDoubleImpl>;

// The engine-side file factory: records each request and opens an in-memory object.
class FileFactoryDoubleImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<oqa::IFileFactory> {
 public:
  oqa::result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags,
                           oqa::IIO** out) override {
    // All the arguments are kept, since a wrong share mode or disposition would not show in the
    // in-memory object that is returned.
    calls.push_back({Narrow(oqa::types::u16string_t(path)), access, share, disposition, flags});
    if (oqa::Failed(answer)) return answer;
    oqa::objptr_t<oqa::IIO> io;
    const oqa::result_t r = oqa::CreateSimpleObject<MemoryIoImpl>(io, nullptr, std::uint64_t{16});
    *out = io.detach();
    return r;
  }
  struct Call {
    std::string path;
    std::uint32_t access, share, disposition, flags;
  };
  std::vector<Call> calls;
  oqa::result_t answer = oqa::rc::kOk;
};
using FileFactoryDouble = oqa::AutoObject<FileFactoryDoubleImpl>;

// What one engine-side service heard of a scan request.
struct HeardRequest {
  // The only field that adds up over several requests. The others are overwritten and describe the
  // latest one.
  int calls = 0;
  oqa::IServiceLocator* stage = nullptr;
  std::uint32_t size = 0;  // startup requests only
  std::uint32_t flags = 0;
  // Starts as false, so a check for true cannot pass when the service was never called.
  bool reserved_null = false;  // startup requests only
  // What the caller's output held on entry. The start value differs from zero, so reading 0
  // afterwards proves that the call came with a zeroed output. Only the boot double fills it.
  std::uint32_t out_before = 0xffffffff;
  // The structure is assigned and not pointed to, so a test can look at it after the request
  // itself is gone.
  avengine::ProcessSettings settings;
};

class BootServiceDoubleImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<avengine::IBootScanner> {
 public:
  // Reads request, its settings and out without checking them, so the code under test must pass
  // all three.
  oqa::result_t Scan(oqa::IServiceLocator* stage, const avengine::BootScanRequest* request,
                     std::uint32_t* out) override {
    ++heard.calls;
    heard.stage = stage;
    heard.flags = request->flags;
    // The double reads *out but never writes it, so the caller finds its own value there after the
    // call.
    heard.out_before = *out;
    heard.settings = *request->settings;
    return answer;
  }
  HeardRequest heard;
  oqa::result_t answer = oqa::rc::kOk;
};
using BootServiceDouble = oqa::AutoObject<BootServiceDoubleImpl>;

class StartupServiceDoubleImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                 public oqa::Implements<startup_scanner::IStartupScanner> {
 public:
  oqa::result_t Scan(oqa::IServiceLocator* stage, oqa::IObject* reserved,
                     const avengine::StartupScanRequest* request) override {
    ++heard.calls;
    heard.stage = stage;
    heard.size = request->size;
    heard.flags = request->flags;
    // Two places have to be empty for this to be true: the reserved argument must be null and the
    // reserved field of the request must be zero.
    heard.reserved_null = reserved == nullptr && request->reserved == 0;
    heard.settings = *request->settings;
    return answer;
  }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved5() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved6() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved7() override { return oqa::rc::kNotImplemented; }
  // Overwrites the details of an earlier cleanup, while cleanups counts them all. The list and its
  // entries are read without checks, so ios and request must not be null.
  oqa::result_t Cleanup(oqa::IServiceLocator* locator, const startup_scanner::IoList* ios,
                        std::uint64_t reserved, const avengine::CleanupRequest* request) override {
    ++cleanups;
    cleanup_locator = locator;
    cleanup_list = ios;
    // Without this a second cleanup would add its entries to those of the first.
    cleanup_ios.clear();
    for (const oqa::objptr_t<oqa::IIO>& io : *ios) cleanup_ios.push_back(io.get());
    cleanup_reserved = reserved;
    cleanup_size = request->size;
    cleanup_flags = request->flags;
    return cleanup_answer;
  }
  HeardRequest heard;
  oqa::result_t answer = oqa::rc::kOk;
  int cleanups = 0;
  oqa::IServiceLocator* cleanup_locator = nullptr;
  // Kept to compare identity, that is, to see whether the caller passed on the same list. The
  // entries are copied separately because the list may be gone by the time a test looks.
  const startup_scanner::IoList* cleanup_list = nullptr;
  std::vector<oqa::IIO*> cleanup_ios;
  // Starts at 1, and the flags below at 0xff, so a check for zero only passes if a cleanup really
  // ran and passed zero.
  std::uint64_t cleanup_reserved = 1;
  std::uint32_t cleanup_size = 0;
  std::uint32_t cleanup_flags = 0xff;
  // Separate from answer, so a test can let the scan succeed and the cleanup fail, or the reverse.
  oqa::result_t cleanup_answer = oqa::rc::kOk;
};
using StartupServiceDouble = oqa::AutoObject<StartupServiceDoubleImpl>;

// A scanned object of the type at the path, as the scanning service makes them.
inline oqa::objptr_t<IAvsObject> MakeObject(oqa::IServiceLocator* locator, std::uint32_t type,
                                            const char16_t* path, std::uint8_t scanner_type) {
  oqa::objptr_t<IAvsObject> object;
  // A failed creation marks the test as failed but does not stop it, and the pointer is returned
  // all the same.
  EXPECT_EQ(CreateAvsObject(locator, oqa::types::u16string_t(path),
                            Parameters(kOsScannerActive, scanner_type), type, object.put()),
            oqa::rc::kOk);
  return object;
}

// Cure entries over in-memory objects, named /cure/0, /cure/1, ... and detected in mode 5.
inline oqa::types::vector_t<CureItem> MakeCureEntries(std::size_t count) {
  oqa::types::vector_t<CureItem> entries;
  for (std::size_t i = 0; i < count; ++i) {
    CureItem entry;
    oqa::CreateSimpleObject<MemoryIoImpl>(entry.io, nullptr, std::uint64_t{8});
    // Counting from zero gives each entry its own path: a count of 2 makes /cure/0 and /cure/1,
    // and a count of 0 gives an empty list.
    const std::string path = "/cure/" + std::to_string(i);
    // The same text goes in twice, as UTF-16 in the path and as UTF-8 in the settings' name, so
    // code that reads either one sees the same object.
    entry.path = oqa::types::u16string_t(Widen(path).c_str());
    entry.settings.name.assign(path.data(), path.size());
    entry.settings.procmode = 5;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Process settings whose every number differs and whose texts are all set.
inline AvengineSettings HandMadeSettings(const std::string& path) {
  // Because the numbers differ, a field that is copied into the wrong place or left out does not
  // compare equal to the one expected.
  AvengineSettings s;
  s.sflags = 0x11;
  s.name.assign(path.data(), path.size());
  s.type = 21;
  s.smode = 22;
  s.format = 23;
  s.packers = 24;
  s.dmode = 25;
  s.hexelvl = 26;
  s.hscrlvl = 27;
  s.hflag = 28;
  s.procmode = 29;
  s.extra1[0] = 30;  // offset 92
  s.extra1[1] = 31;  // offset 96
  s.extra1[2] = 32;  // offset 100
  s.second.assign("second text");
  s.third.assign("third text");
  // Fills 40 to 43, clear of the 30 to 32 in extra1, so a mix-up of the two arrays shows.
  for (std::uint32_t i = 0; i < 4; ++i) s.extra2[i] = 40 + i;
  // The upper half is not zero, so a copy that passes through 32 bits comes out as 0x51515151 and
  // is noticed.
  s.extra3 = 0x5151515151515151;
  return s;
}

// Forgets the lines the tracer has kept.
inline void ClearTracer(oqa::test::RecordingTracerImpl& tracer) {
  // Lines and levels run in parallel, one level for each line, so both are emptied under a single
  // lock. Clearing only one would pair later lines with the wrong levels.
  std::lock_guard<std::mutex> lock(tracer.mutex);
  tracer.lines.clear();
  tracer.levels.clear();
}

// The failure lines of a tracer that begin with prefix, in order.
inline std::vector<std::string> ErrorLinesWith(oqa::test::RecordingTracerImpl& tracer,
                                               const std::string& prefix) {
  std::lock_guard<std::mutex> lock(tracer.mutex);
  std::vector<std::string> found;
  for (std::size_t i = 0; i < tracer.lines.size(); ++i) {
    // Lower numbers are more severe, so this keeps errors and anything graver. The rfind from
    // position 0 can match only at the very start: the prefix "zph" fits "zph: avs" but not "a
    // zph". An empty prefix fits each line.
    if (tracer.levels[i] <= oqa::tracer::kTraceError && tracer.lines[i].rfind(prefix, 0) == 0) {
      // Copied while the lock is held, so the result stays valid when the tracer goes on logging
      // or is cleared.
      found.push_back(tracer.lines[i]);
    }
  }
  return found;
}

}  // namespace zeph::avs::test
