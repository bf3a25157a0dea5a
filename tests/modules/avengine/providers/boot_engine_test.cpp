// The boot and startup scans through the real engine: a stage whose engine facade converts the
// 232-byte record into the engine's scan settings, as the scanning service does, and records the
// engine's callbacks.
#include <climits>
#include <cstdlib>

#include "engine_files.h"
#include "engine_test_support.h"
#include "modules/api/providers/scanners.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Converts the record and hands the object to the engine's own context.
class ConvertingContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<IIOContext> {
 public:
  // The wrapper holds its own reference to the engine's context, so that context lives as long as
  // the wrapper does.
  explicit ConvertingContextImpl(oqa::objptr_t<IIOScanContext> inner) : inner_(std::move(inner)) {}
  oqa::result_t ProcessIo(oqa::IIO* io, const ProcessSettings* p) override {
    // The size is checked before the other fields are read, because it shows that the caller built
    // the record with the layout expected here. A null record is refused in the same way.
    if (!p || p->size != ProcessSettings::kSize) return oqa::rc::kInvalidArgument;
    ScanIoSettings s;
    // The name is passed with its length, so the conversion doesn't depend on a terminator. The
    // remaining fields are copied over unchanged.
    const std::string name = ToUtf8({p->name.data(), p->name.size()});
    s.name.assign(name.data(), name.size());
    s.type = p->type;
    s.smode = p->smode;
    s.format = p->format;
    s.packers = p->packers;
    s.dmode = p->dmode;
    s.hexelvl = p->hexelvl;
    s.hscrlvl = p->hscrlvl;
    s.hflag = p->hflag;
    s.procmode = p->procmode;
    // The settings live on this stack frame, so the pointer is good for the length of this call.
    // The engine's own result goes back to the caller as it is.
    return inner_->ScanIo(io, &s);
  }

 private:
  oqa::objptr_t<IIOScanContext> inner_;
};

// Stands in for the engine on the stage. A request for an IIOContext gets a ConvertingContextImpl
// around the engine's IIOScanContext, and a request for another interface goes straight to the
// engine. In both cases the caller's locator is ignored and the recording one is passed, so what
// the engine reports ends up where the test can read it.
class RealFacadeImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<IEngine> {
 public:
  RealFacadeImpl(IEngine* engine, avengine::test::RecordingLocatorImpl* recording)
      : engine_(engine), recording_(recording) {}
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag* bag, oqa::iid_t iid,
                              void** out) override {
    if (iid != IIOContext::kIid) return engine_->CreateContext(recording_, bag, iid, out);
    oqa::objptr_t<IIOScanContext> inner;
    const oqa::result_t r =
        engine_->CreateContext(recording_, bag, IIOScanContext::kIid, inner.put_void());
    // On either failure the engine's or the factory's code is returned and *out is left untouched.
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<IIOContext> context;
    const oqa::result_t c =
        oqa::CreateSimpleObject<ConvertingContextImpl>(context, nullptr, std::move(inner));
    if (oqa::Failed(c)) return c;
    *out = context.get();
    // The local pointer drops its reference on return. Without this extra one the caller would be
    // left with a destroyed object.
    context->AddRef();
    return oqa::rc::kOk;
  }

 private:
  // Both pointers are borrowed. The tests declare the engine and the recording before the facade,
  // so these are destroyed after it.
  IEngine* engine_;
  avengine::test::RecordingLocatorImpl* recording_;
};

// The stage handed to Scan. It answers for the engine with the facade and for progress with
// itself, and passes other requests on to the test environment's locator. Like the facade, it
// borrows its pointers, so it is declared last in the tests.
class EngineStageImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, startup_scanner::IProgressCallback> {
 public:
  EngineStageImpl(oqa::test::TestEnvironment* env, IEngine* facade) : env_(env), facade_(facade) {}
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    if (iid == IEngine::kIid) {
      // The engine's interface under a different key is answered with kNotFound here and isn't
      // passed on to the environment.
      if (key != kEngineServiceKey) return oqa::rc::kNotFound;
      facade_->AddRef();
      *out = facade_;
      return oqa::rc::kOk;
    }
    if (iid == startup_scanner::IProgressCallback::kIid) return QueryInterface(iid, out);
    return env_->locator.GetService(iid, key, out);
  }
  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override {
    // Each call overwrites the pair, so after a scan it holds the final progress.
    last = {done, total};
    return oqa::rc::kOk;
  }
  std::pair<std::uint32_t, std::uint32_t> last{0, 0};

 private:
  oqa::test::TestEnvironment* env_;
  IEngine* facade_;
};

class BootEngineTest : public ProvidersTest {
 protected:
  // Objects are named by real paths, so the fixture folder is too.
  void SetUp() override {
    // The base set-up comes first because realpath resolves a folder that already exists. The
    // tests build their paths afterwards, so those paths start from the resolved name and compare
    // equal to what the scan reports.
    ProvidersTest::SetUp();
    char buffer[PATH_MAX];
    ASSERT_TRUE(::realpath(dir_.c_str(), buffer));
    dir_ = buffer;
  }
};

TEST_F(BootEngineTest, TheMarkerIsReportedOnTheMbrObject) {
  avengine::test::BasesFolder bases{Path("bases"), {}};
  bases.files["rules/boot.yar"] =
      "rule BootMarker\n{\n  meta:\n    threat = \"Test.BootMarker\"\n  strings:\n    $m = \"" +
      kBootMarker + "\"\n  condition:\n    $m\n}\n";
  // The rules must be on disk before engine.Make is given this folder.
  bases.Write();
  std::filesystem::create_directories(Path("cache"));
  std::string mbr(512, '\0');
  // Replacing as many bytes as the marker holds keeps the record at 512 bytes. The marker sits at
  // offset 64, well inside the first sector.
  mbr.replace(64, kBootMarker.size(), kBootMarker);
  Write("dev/vda", mbr + std::string((1 << 20) - 512, '\x11'));
  // The partition is filler without the marker, so a correct scan of both records gives exactly
  // one detection.
  Write("dev/vda1", std::string(512 << 10, '\x22'));
  Write("sys/block/vda/vda1/partition", "1\n");
  std::string error;
  // The sys and dev roots send the scanner to the fixture folders instead of the machine's own
  // disks, so they are set before the scanner is created.
  app_core::SetModuleConfig(
      app_core::ModuleConfig::Parse("<config><engine verdictCache=\"false\"/><roots sys=\"" +
                                        Path("sys") + "\" dev=\"" + Path("dev") + "\"/></config>",
                                    &error));

  avengine::test::EngineUnderTest engine;
  engine.Make(Path("bases"), Path("cache"));
  ASSERT_TRUE(engine.engine) << engine.AllLines();
  avengine::test::RecordingLocator recording;
  recording.tracer = &env_.tracer;
  // The chain is stage, facade, converting context, engine. The engine's reports come back through
  // the recording and not through the scanner.
  oqa::AutoObject<RealFacadeImpl> facade(engine.engine.get(), &recording);
  oqa::AutoObject<EngineStageImpl> stage(&env_, &facade);

  oqa::objptr_t<IBootScanner> scanner;
  ASSERT_EQ(CreateBootScanner(&env_.locator, reinterpret_cast<oqa::IObject**>(scanner.put())), 0);
  ProcessSettings settings;
  settings.format = 0x18;
  BootScanRequest request{0, 0, &settings};
  std::uint32_t out = 0;
  ASSERT_EQ(scanner->Scan(&stage, &request, &out), 0) << engine.AllLines();

  const auto detections = recording.Detections();
  ASSERT_EQ(detections.size(), 1u) << engine.AllLines();
  // The object is reported by its device name, not by the path of the image in the fixture folder.
  EXPECT_EQ(detections[0].first, "/dev/vda");
  EXPECT_EQ(detections[0].second.name, "Test.BootMarker");
  // Two records are counted, the disk's and the partition's, although one of them is detected.
  EXPECT_EQ(stage.last, std::make_pair(2u, 2u));
}

TEST_F(BootEngineTest, StartupTargetsAreScannedByTheEngine) {
  avengine::test::BasesFolder bases{Path("bases"), {}};
  bases.files["rules/startup.yar"] =
      "rule StartupMarker\n{\n  meta:\n    threat = \"Test.StartupMarker\"\n  strings:\n"
      "    $m = \"" +
      kBootMarker + "\"\n  condition:\n    $m\n}\n";
  bases.Write();
  std::filesystem::create_directories(Path("cache"));
  // The script holds the marker and the crontab below names the script without holding the marker.
  // The detection therefore has to come from scanning the program and not the table that starts
  // it.
  Write("root/usr/bin/evil", "#!/bin/sh\necho " + kBootMarker + "\n", 0755);
  Write("root/etc/crontab", "@reboot root /usr/bin/evil\n");
  std::string error;
  // With the fs root set, /usr/bin/evil in the crontab means root/usr/bin/evil in the fixture
  // folder.
  app_core::SetModuleConfig(app_core::ModuleConfig::Parse(
      "<config><engine verdictCache=\"false\"/><roots fs=\"" + Path("root") + "\"/></config>",
      &error));

  avengine::test::EngineUnderTest engine;
  engine.Make(Path("bases"), Path("cache"));
  ASSERT_TRUE(engine.engine) << engine.AllLines();
  avengine::test::RecordingLocator recording;
  recording.tracer = &env_.tracer;
  oqa::AutoObject<RealFacadeImpl> facade(engine.engine.get(), &recording);
  oqa::AutoObject<EngineStageImpl> stage(&env_, &facade);

  oqa::objptr_t<startup_scanner::IStartupScanner> scanner;
  ASSERT_EQ(CreateStartupScanner(&env_.locator, reinterpret_cast<oqa::IObject**>(scanner.put())),
            0);
  ProcessSettings settings;
  StartupScanRequest request;
  request.settings = &settings;
  ASSERT_EQ(scanner->Scan(&stage, nullptr, &request), 0) << engine.AllLines();
  const auto detections = recording.Detections();
  ASSERT_EQ(detections.size(), 1u) << engine.AllLines();
  // Unlike the boot scan, which reports /dev/vda, the startup scan reports the real path with the
  // root in front.
  EXPECT_EQ(detections[0].first, Path("root/usr/bin/evil"));
  EXPECT_EQ(detections[0].second.name, "Test.StartupMarker");
  EXPECT_EQ(stage.last, std::make_pair(2u, 2u));
}

}  // namespace
}  // namespace avengine::providers::test
