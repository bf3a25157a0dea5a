// The scanning service over the real engine: the product's root locator with libapp_core.so
// loaded as the program loads it, its engine over a bases folder the test writes, a stage locator
// that stands in for the one the scan driver makes, recording doubles of the scan callback, the
// cure callback and the pended-task counter, and files and archives the test makes at run time.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avs_test_support.h"
#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/module_count.h"
#include "component/oqa/rtl/objbase.h"
#include "engine_doubles.h"
#include "engine_test_support.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/api/service_manager.h"
#include "source/avs/callbacks.h"
#include "source/avs/context_proxies.h"
#include "source/avs/memory_locator.h"
#include "source/avs/object_locator.h"
#include "source/business_logic/root_locator/root_service_locator.h"

namespace zeph::avs::test {

inline std::string Utf8(const oqa::types::u16string_t& text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::Utf16ToUtf8(text.view(), out), oqa::rc::kOk);
  return std::string(out.data(), out.size());
}

inline std::string PathOf(IAvsObject* object) {
  oqa::types::u16string_t path;
  if (!object || oqa::Failed(object->GetPath(&path))) return {};
  return Utf8(path);
}

// What a threat record holds, kept after the record is gone.
struct ThreatFacts {
  std::string name;
  std::string path;
  std::uint32_t danger = 0;
  std::uint32_t curability = 0;
  ExtendedDetectInfo detect;
};

inline ThreatFacts FactsOf(IAvsThreat* threat) {
  ThreatFacts facts;
  oqa::types::u16string_t name;
  threat->GetDetectName(&name);
  facts.name = Utf8(name);
  oqa::types::u16string_t path;
  threat->GetObjectPath(&path);
  facts.path = Utf8(path);
  facts.danger = threat->GetDangerLevel();
  facts.curability = threat->GetCurability();
  threat->GetExtendedDetectInfo(&facts.detect);
  return facts;
}

// One call the recording callbacks heard, in the order they heard them.
struct CallbackEvent {
  enum Kind { kStarted, kThreat, kFalseAlarm, kFinished, kCureStarted, kCureResult };
  Kind kind;
  std::string path;
  ThreatFacts threat;                // kThreat, kFalseAlarm
  bool with_io = false;              // kThreat, kFalseAlarm
  std::uint32_t status = 0;          // kFinished
  std::vector<ThreatFacts> threats;  // kFinished
  oqa::result_t error = 0;           // kFinished: the first processing error
  std::uint32_t limit = 0;           // kFinished: its limit
  std::string limitObject;           // kFinished: what the limit left out
  std::uint32_t action = 0;          // kCureResult
  std::uint32_t result = 0;          // kCureResult
};

// Records the scan and cure callbacks of a stage; safe from several threads.
class RecordingCallbacks {
 public:
  void Add(CallbackEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<CallbackEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<CallbackEvent> Of(CallbackEvent::Kind kind) {
    std::vector<CallbackEvent> out;
    for (CallbackEvent& e : Events()) {
      if (e.kind == kind) out.push_back(std::move(e));
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<CallbackEvent> events_;
};

class RecordingScanCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                  public oqa::Implements<IObjectScanCallback> {
 public:
  explicit RecordingScanCallbackImpl(RecordingCallbacks* record) : record_(record) {}
  bool IsStopRequested() override { return false; }
  void OnObjectScanStarted(IAvsObject* object) override {
    record_->Add({CallbackEvent::kStarted, PathOf(object)});
  }
  void OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) override {
    CallbackEvent e{CallbackEvent::kThreat, PathOf(object)};
    e.threat = FactsOf(threat);
    e.with_io = io != nullptr;
    record_->Add(std::move(e));
    *skipped = skip_threats;
  }
  void OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) override {
    CallbackEvent e{CallbackEvent::kFalseAlarm, {}};
    e.threat = FactsOf(threat);
    e.path = e.threat.path;
    e.with_io = io != nullptr;
    record_->Add(std::move(e));
  }
  void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) override {
    CallbackEvent e{CallbackEvent::kFinished, PathOf(object)};
    e.status = result->status;
    e.error = result->error;
    e.limit = result->limit;
    e.limitObject.assign(result->limitObject.data(), result->limitObject.size());
    for (const oqa::objptr_t<IAvsThreat>& threat : result->threats) {
      e.threats.push_back(FactsOf(threat.get()));
    }
    record_->Add(std::move(e));
  }
  void OnProgress(std::uint32_t) override {}
  bool skip_threats = false;

 private:
  RecordingCallbacks* record_;
};
using RecordingScanCallback = oqa::AutoObject<RecordingScanCallbackImpl>;

class RecordingCureCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                  public oqa::Implements<IObjectCureCallback> {
 public:
  explicit RecordingCureCallbackImpl(RecordingCallbacks* record) : record_(record) {}
  void OnCureStarted(IAvsObject* object) override {
    record_->Add({CallbackEvent::kCureStarted, PathOf(object)});
  }
  void OnCureResult(IAvsObject* object, const ObjectDisinfectionResult* result) override {
    CallbackEvent e{CallbackEvent::kCureResult, PathOf(object)};
    e.action = result->action;
    e.result = result->result;
    record_->Add(std::move(e));
  }

 private:
  RecordingCallbacks* record_;
};
using RecordingCureCallback = oqa::AutoObject<RecordingCureCallbackImpl>;

// The stage's count of object scans that go on asynchronously.
class RecordingTaskNotifierImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                  public oqa::Implements<IAsyncTaskNotifier> {
 public:
  oqa::result_t AddPendedTask() override {
    ++added;
    return oqa::rc::kOk;
  }
  oqa::result_t RemovePendedTask() override {
    ++removed;
    return oqa::rc::kOk;
  }
  std::atomic<int> added{0};
  std::atomic<int> removed{0};
};
using RecordingTaskNotifier = oqa::AutoObject<RecordingTaskNotifierImpl>;

// Opens an object's path through the product's plain file factory, as the custom scanner does.
inline oqa::result_t OpenWithPlainFileFactory(oqa::IServiceLocator* locator,
                                              const oqa::objptr_t<IAvsObject>* object,
                                              oqa::IIO** io) {
  oqa::objptr_t<oqa::IFileFactory> files;
  oqa::result_t r =
      oqa::GetServiceAs(locator, zeph::ZephRootServiceLocator::kFileFactoryService, files);
  if (oqa::Failed(r)) return r;
  oqa::types::u16string_t path;
  r = (*object)->GetPath(&path);
  if (oqa::Failed(r)) return r;
  return files->CreateFile(path.c_str(), oqa::kAccessRead, 0, oqa::kOpenExisting, 0, io);
}

// A scanner of the stage that opens its objects through the plain file factory.
class FileScannerImpl : public FakeScannerImpl {
 public:
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override {
    ++opens;
    return OpenWithPlainFileFactory(locator, object, io);
  }
  std::atomic<int> opens{0};
};
using FileScanner = oqa::AutoObject<FileScannerImpl>;

// Stands in for the stage locator: the recording tracer, the counting allocator and the stage's
// scanner, then the product's root.
class StageLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* own = nullptr;
    if (iid == oqa::IAllocator::kIid) own = allocator;
    if (iid == oqa::ITracer::kIid) own = tracer;
    if (iid == IScanner::kIid) own = scanner;
    if (own) {
      own->AddRef();
      *out = own;
      return oqa::rc::kOk;
    }
    return parent ? parent->GetService(iid, key, out) : oqa::rc::kInterfaceNotSupported;
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  IScanner* scanner = nullptr;
  oqa::IServiceLocator* parent = nullptr;
};
using StageLocator = oqa::AutoObject<StageLocatorImpl>;

// Counts every read that reaches the file object below the block cache.
class ReadRecorderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IIO, oqa::IFileIdentity> {
 public:
  explicit ReadRecorderImpl(oqa::objptr_t<oqa::IIO> file) : file_(std::move(file)) {}
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    std::uint64_t position = 0;
    file_->GetPos(&position);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.push_back({position, size});
    }
    return file_->Read(buffer, size, read);
  }
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    return file_->Write(data, size, written);
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    return file_->Seek(origin, offset, position);
  }
  oqa::result_t GetPos(std::uint64_t* position) override { return file_->GetPos(position); }
  oqa::result_t GetSize(std::uint64_t* size) override {
    if (fail_size) return oqa::rc::kAccessDenied;
    return file_->GetSize(size);
  }
  oqa::result_t SetSize(std::int64_t size) override { return file_->SetSize(size); }
  oqa::result_t Flush() override { return file_->Flush(); }
  oqa::result_t GetIdentity(oqa::FileIdentity* identity) override {
    auto facts = oqa::QueryInterfaceAs<oqa::IFileIdentity>(file_.get());
    return facts ? facts->GetIdentity(identity) : oqa::rc::kNotImplemented;
  }
  std::vector<MemoryIoImpl::ReadCall> Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  bool fail_size = false;

 private:
  oqa::objptr_t<oqa::IIO> file_;
  std::mutex mutex_;
  std::vector<MemoryIoImpl::ReadCall> reads_;
};

// A member of an archive the test writes.
struct ArchiveMember {
  std::string name;
  std::string bytes;
};

class AvsEngineTest : public ::testing::Test {
 protected:
  using GetFactoryFn = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t,
                                         oqa::IObjectFactory**);

  // A rule on a marker of the test's own, found in files it writes at run time.
  static constexpr char kMarker[] = "quibl-avs-test-marker-5d1f";
  static std::string MarkerRule(const std::string& name, const std::string& marker,
                                const std::string& meta = "") {
    return "rule " + name + " { meta: threat = \"Test." + name + "\" " + meta +
           " strings: $m = \"" + marker + "\" condition: $m }\n";
  }

  void SetUp() override {
    folder_ = oqa::test::MakeTempFolder("zeph-avs-engine");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(root_.IsInitialized());
    baseline_objects_ = oqa::GetModuleObjectCount();
    bases_.folder = folder_ + "/bases";
    bases_.files["rules/test.yar"] = MarkerRule("Marker", kMarker);
    stage_.allocator = &allocator_;
    stage_.tracer = &tracer_;
    stage_.scanner = &scanner_;
    stage_.parent = &root_;
    scanner_.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/");
  }

  void TearDown() override {
    io_locator_ = nullptr;
    memory_locator_ = nullptr;
    engine_ = nullptr;
    manager_ = nullptr;
    if (module_) {
      EXPECT_EQ(dlclose(module_), 0);
    }
    EXPECT_EQ(allocator_.live.load(), 0);
    EXPECT_EQ(oqa::GetModuleObjectCount(), baseline_objects_);
    oqa::test::RemoveTempFolder(folder_);
  }

  // Writes the bases and the module's config, loads libapp_core.so as the program does and
  // starts its engine over the bases.
  void StartEngine(
      const std::string& config = "<config><engine verdictCache=\"false\"/></config>") {
    bases_.Write();
    avengine::test::WriteFile(folder_ + "/mod/config.qvm", config);
    module_ = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module_, "oqaGetObjectFactory"));
    ASSERT_NE(get_factory, nullptr);
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(get_factory(&root_, app_core::service_manager::kServiceManagerCreatorClassId,
                          factory.put()),
              oqa::rc::kOk);
    oqa::objptr_t<app_core::service_manager::IServiceManagerCreator> creator;
    ASSERT_EQ(
        factory->CreateInstance(&root_, app_core::service_manager::IServiceManagerCreator::kIid,
                                creator.put_void()),
        oqa::rc::kOk);
    zeph::bl::QvmConfig qvm;
    const std::string mod = folder_ + "/mod";
    qvm.moduleFolder = oqa::types::u16string_t(std::u16string(mod.begin(), mod.end()).c_str());
    qvm.locator = &root_;
    ASSERT_EQ(creator->Create(&root_, &qvm, manager_.put()), oqa::rc::kOk);
    ASSERT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(&root_),
                                avengine::kEngineServiceKey, engine_),
              oqa::rc::kOk);
    auto init = oqa::QueryInterfaceAs<avengine::IEngineInit>(engine_.get());
    ASSERT_TRUE(init);
    const avengine::EngineSettings settings =
        avengine::test::MakeSettings(bases_.folder, folder_ + "/cache");
    ASSERT_EQ(init->Init(&settings), oqa::rc::kOk);
  }

  // What the stage locator makes for an I/O scan context: a per-object locator over the stage,
  // the engine's context reporting to it, and the proxy the scanner gets. A scan stage reports
  // to scan_callback, by default the recording one.
  ObjectRef<IoScanContextProxy> MakeIoProxy(bool cure_stage = false, std::uint32_t max_size = 0,
                                            IObjectScanCallback* scan_callback = nullptr) {
    ObjectRef<IoScanContextProxy> proxy;
    io_locator_ = nullptr;
    EXPECT_EQ(ScanIoContextServiceLocator::Create(&stage_, io_locator_), oqa::rc::kOk);
    if (!io_locator_) return proxy;
    if (!scan_callback) scan_callback = &scan_callback_;
    EXPECT_EQ(io_locator_->Init(&notifier_, cure_stage ? nullptr : scan_callback,
                                cure_stage ? &cure_callback_ : nullptr, scanner_.parameters),
              oqa::rc::kOk);
    oqa::objptr_t<avengine::IIOScanContext> context;
    EXPECT_EQ(engine_->CreateContext(io_locator_.get(), nullptr, avengine::IIOScanContext::kIid,
                                     context.put_void()),
              oqa::rc::kOk);
    EXPECT_EQ(IoScanContextProxy::Create(&stage_, proxy), oqa::rc::kOk);
    if (!proxy || !context) return nullptr;
    EXPECT_EQ(proxy->SetNotificationLocator(io_locator_.get()), oqa::rc::kOk);
    EXPECT_EQ(proxy->SetEngineContext(context.get()), oqa::rc::kOk);
    if (max_size != 0) {
      EXPECT_EQ(proxy->SetMaxObjectSize(max_size), oqa::rc::kOk);
    }
    return proxy;
  }

  // The same for a kernel-memory context and its memory-scan locator.
  ObjectRef<KernelMemoryContextProxy> MakeMemoryProxy(bool cure_stage = false) {
    ObjectRef<KernelMemoryContextProxy> proxy;
    memory_locator_ = nullptr;
    EXPECT_EQ(ScanMemoryContextServiceLocator::Create(&stage_, memory_locator_), oqa::rc::kOk);
    if (!memory_locator_) return proxy;
    EXPECT_EQ(memory_locator_->Init(cure_stage ? nullptr : &scan_callback_,
                                    cure_stage ? &cure_callback_ : nullptr, scanner_.parameters),
              oqa::rc::kOk);
    oqa::objptr_t<avengine::IKernelMemoryContext> context;
    EXPECT_EQ(engine_->CreateContext(memory_locator_.get(), nullptr,
                                     avengine::IKernelMemoryContext::kIid, context.put_void()),
              oqa::rc::kOk);
    EXPECT_EQ(KernelMemoryContextProxy::Create(&stage_, proxy), oqa::rc::kOk);
    if (!proxy || !context) return nullptr;
    EXPECT_EQ(proxy->SetMemoryLocator(memory_locator_.get()), oqa::rc::kOk);
    EXPECT_EQ(proxy->SetEngineContext(context.get()), oqa::rc::kOk);
    return proxy;
  }

  // A per-object locator over the stage for tests that play the engine themselves.
  ObjectRef<ScanIoContextServiceLocator> MakeObjectLocator(bool cure_stage = false) {
    ObjectRef<ScanIoContextServiceLocator> locator;
    EXPECT_EQ(ScanIoContextServiceLocator::Create(&stage_, locator), oqa::rc::kOk);
    if (!locator) return locator;
    EXPECT_EQ(locator->Init(&notifier_, cure_stage ? nullptr : &scan_callback_,
                            cure_stage ? &cure_callback_ : nullptr, scanner_.parameters),
              oqa::rc::kOk);
    return locator;
  }
  // What the I/O proxy tells the locator before it hands a top object to the engine.
  void BeginTop(ScanIoContextServiceLocator* locator, const std::string& path) {
    EXPECT_EQ(locator->BeginProcessing(SettingsFor(path), &top_io_, 0x10000), oqa::rc::kOk);
  }
  // The engine's order for an object without children: begin, end and completion.
  void ScanObject(ScanIoContextServiceLocator* locator, FakeScanObject& object,
                  avengine::IVerdict* verdict = nullptr) {
    EXPECT_EQ(locator->OnScanBegin(&object), oqa::rc::kOk);
    EXPECT_EQ(locator->OnScanEnd(&object), oqa::rc::kOk);
    EXPECT_EQ(locator->OnAsyncScanCompleted(&object.async, verdict), oqa::rc::kOk);
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    avengine::test::WriteFile(path, bytes);
    return path;
  }

  // A zip or tar archive of the members, written with libarchive.
  std::string WriteArchive(const std::string& name, const std::vector<ArchiveMember>& members,
                           bool zip = true) {
    std::string bytes = ArchiveBytes(members, zip);
    return WriteFile(name, bytes);
  }
  static std::string ArchiveBytes(const std::vector<ArchiveMember>& members, bool zip = true) {
    struct archive* a = archive_write_new();
    if (zip) {
      archive_write_set_format_zip(a);
    } else {
      archive_write_set_format_pax_restricted(a);
    }
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const ArchiveMember& m : members) {
      struct archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, m.name.c_str());
      archive_entry_set_size(entry, static_cast<la_int64_t>(m.bytes.size()));
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
      EXPECT_EQ(archive_write_data(a, m.bytes.data(), m.bytes.size()),
                static_cast<la_ssize_t>(m.bytes.size()));
      archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    return std::string(buffer.data(), used);
  }

  // The product's file object for an existing file, read only.
  oqa::objptr_t<oqa::IIO> OpenFile(const std::string& path) {
    oqa::objptr_t<oqa::IFileFactory> files;
    EXPECT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(&root_),
                                zeph::ZephRootServiceLocator::kFileFactoryService, files),
              oqa::rc::kOk);
    oqa::objptr_t<oqa::IIO> io;
    if (!files) return io;
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(files->CreateFile(wide.c_str(), oqa::kAccessRead, 0, oqa::kOpenExisting, 0, io.put()),
              oqa::rc::kOk);
    return io;
  }

  static avengine::ScanIoSettings SettingsFor(const std::string& path) {
    return avengine::test::MakeScanSettings(path);
  }

  // Scans a file through the proxy as a scanner does.
  oqa::result_t ScanFile(IoScanContextProxy* proxy, const std::string& path) {
    oqa::objptr_t<oqa::IIO> io = OpenFile(path);
    if (!io) return oqa::rc::kUnexpected;
    const avengine::ScanIoSettings settings = SettingsFor(path);
    return proxy->ScanIo(io.get(), &settings);
  }

  std::vector<std::string> Lines() { return tracer_.Lines(); }
  bool Logged(const std::string& needle) { return Find(needle) >= 0; }
  // The index of the first line at or after from that holds needle, or -1.
  int Find(const std::string& needle, int from = 0) {
    const std::vector<std::string> lines = Lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[static_cast<std::size_t>(i)].find(needle) != std::string::npos) return i;
    }
    return -1;
  }
  int Count(const std::string& needle) {
    int n = 0;
    for (const std::string& line : Lines()) n += line.find(needle) != std::string::npos;
    return n;
  }
  std::string AllLines() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

  std::string folder_;
  oqa::AutoObject<zeph::ZephRootServiceLocator> root_;
  std::int32_t baseline_objects_ = 0;
  avengine::test::BasesFolder bases_;
  void* module_ = nullptr;
  oqa::objptr_t<app_core::service_manager::IServiceManager> manager_;
  oqa::objptr_t<avengine::IEngine> engine_;

  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  FileScanner scanner_;
  StageLocator stage_;
  RecordingCallbacks record_;
  RecordingScanCallback scan_callback_{&record_};
  RecordingCureCallback cure_callback_{&record_};
  RecordingTaskNotifier notifier_;
  MemoryIo top_io_{64};
  ObjectRef<ScanIoContextServiceLocator> io_locator_;
  ObjectRef<ScanMemoryContextServiceLocator> memory_locator_;
};

}  // namespace zeph::avs::test
