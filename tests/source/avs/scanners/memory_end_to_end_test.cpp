// The memory scanner end to end, as root: the scanning service's memory proxy and memory-scan
// locator over the real engine of libapp_core.so, and a child of the test that runs a copy of a
// system binary made unique by a marker of the test's own, which the bases list by its digest.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "engine_stage.h"
#include "scanners_test_support.h"
#include "source/avs/scanners/memory_scanner.h"

namespace zeph::avs::test {
namespace {

// A child of the test running exe; the constructor returns once the exec has happened (the
// close-on-exec pipe closes) and the destructor kills and reaps it.
class RunningChild {
 public:
  RunningChild(const std::string& exe, const char* argument) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::execl(exe.c_str(), exe.c_str(), argument, static_cast<char*>(nullptr));
      const int error = errno;
      if (::write(fds[1], &error, sizeof error) != sizeof error) ::_exit(126);
      ::_exit(127);
    }
    ::close(fds[1]);
    int error = 0;
    EXPECT_EQ(::read(fds[0], &error, sizeof error), 0) << "exec failed with errno " << error;
    ::close(fds[0]);
  }
  ~RunningChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  int pid() const { return pid_; }
  bool Alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  int pid_ = -1;
};

// The stage and cure locator as the memory scanner meets it: the settings manager, and an engine
// facade whose memory contexts are the scanning service's proxy over a memory-scan locator and
// the real engine's context; everything else from the fixture's stage.
class MemoryStageImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IServiceLocator, avengine::IEngine> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    if (iid == avengine::IEngine::kIid) return QueryInterface(iid, out);
    if (iid == ISettingsManager::kIid) return settings->QueryInterface(iid, out);
    return stage->GetService(iid, key, out);
  }
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag* bag, oqa::iid_t kind,
                              void** out) override {
    if (kind != avengine::IKernelMemoryContext::kIid) return oqa::rc::kNotSupported;
    oqa::result_t r = ScanMemoryContextServiceLocator::Create(stage, memory_locator);
    if (oqa::Succeeded(r)) {
      r = memory_locator->Init(cure ? nullptr : scan_callback, cure ? cure_callback : nullptr,
                               *parameters);
    }
    oqa::objptr_t<avengine::IKernelMemoryContext> context;
    if (oqa::Succeeded(r))
      r = engine->CreateContext(memory_locator.get(), bag, kind, context.put_void());
    ObjectRef<KernelMemoryContextProxy> proxy;
    if (oqa::Succeeded(r)) r = KernelMemoryContextProxy::Create(stage, proxy);
    if (oqa::Succeeded(r)) r = proxy->SetMemoryLocator(memory_locator.get());
    if (oqa::Succeeded(r)) r = proxy->SetEngineContext(context.get());
    if (oqa::Succeeded(r)) r = proxy->QueryInterface(kind, out);
    ++contexts;
    return r;
  }

  oqa::IServiceLocator* stage = nullptr;
  avengine::IEngine* engine = nullptr;
  ISettingsManager* settings = nullptr;
  IObjectScanCallback* scan_callback = nullptr;
  IObjectCureCallback* cure_callback = nullptr;
  const ScannerParameters* parameters = nullptr;
  bool cure = false;
  int contexts = 0;
  ObjectRef<ScanMemoryContextServiceLocator> memory_locator;
};
using MemoryStage = oqa::AutoObject<MemoryStageImpl>;

class MemoryEndToEndTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the memory of a process is read as root";
    AvsEngineTest::SetUp();
    scanner_.parameters = Parameters(kOsScannerActive, kScannerMemory);
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    memory_stage_.memory_locator = nullptr;
    AvsEngineTest::TearDown();
  }

  MemoryStage memory_stage_;
};

TEST_F(MemoryEndToEndTest, ChildRunningAMarkedBinaryIsFoundAndCuredWithoutHarm) {
  std::random_device random;
  std::string marker = "quibl-scanners-memory-";
  for (int i = 0; i < 4; ++i) marker += std::to_string(random());
  const std::string exe = folder_ + "/sleeper";
  const std::string bytes = avengine::test::ReadWhole("/bin/sleep") + marker;
  avengine::test::WriteFile(exe, bytes, 0755);
  bases_.files["hashes/marked.hsh"] =
      "sha256 " + avengine::test::Sha256Hex(bytes) + " high 3 Test.Marked.Binary\n";
  RunningChild child(exe, "600");
  StartEngine("<config><engine verdictCache=\"false\"/><memory pids=\"" +
              std::to_string(child.pid()) + "\"/></config>");

  const oqa::objptr_t<ISettingsManager> settings = MakeSettingsManager(&stage_);
  ASSERT_TRUE(settings);
  KeepingScanCallback kept;
  memory_stage_.stage = &stage_;
  memory_stage_.engine = engine_.get();
  memory_stage_.settings = settings.get();
  memory_stage_.scan_callback = &kept;
  memory_stage_.cure_callback = &cure_callback_;
  memory_stage_.parameters = &scanner_.parameters;
  {
    const oqa::objptr_t<IScanner> scanner = MakeScanner<MemoryScanner>(
        &stage_, [&](MemoryScanner& s) { return s.Init(scanner_.parameters, nullptr); });
    ASSERT_TRUE(scanner);
    ASSERT_EQ(scanner->Scan(&memory_stage_), oqa::rc::kOk);
    const int finished = Find("zph: memory: Scan finished with status 0x0");
    ASSERT_GE(finished, 0) << AllLines();
    ASSERT_EQ(kept.threats.size(), 1u) << AllLines();
    const ThreatFacts threat = FactsOf(kept.threats[0].get());
    const std::string fileless = exe + " (pid " + std::to_string(child.pid()) + ")";
    EXPECT_EQ(threat.name, "Test.Marked.Binary");
    EXPECT_EQ(threat.path, fileless);

    memory_stage_.cure = true;
    oqa::types::vector_t<CureItem> entries;
    entries.emplace_back();
    const int cure_from = static_cast<int>(Lines().size());
    ASSERT_EQ(scanner->Cure(&memory_stage_, &entries, &kept.threats), oqa::rc::kOk);
    EXPECT_EQ(Count(" Add fileless path <"), 1) << AllLines();
    EXPECT_GE(Find(" Add fileless path <" + fileless + "> for cure", cure_from), 0) << AllLines();
    EXPECT_GE(Find("zph: memory: Cure finished with status 0x", cure_from), 0) << AllLines();
    EXPECT_EQ(memory_stage_.contexts, 2);

    // The user chose no memory threat: nothing is cured at all.
    const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> none;
    ASSERT_EQ(scanner->Cure(&memory_stage_, &entries, &none), oqa::rc::kOk);
    EXPECT_EQ(memory_stage_.contexts, 2);
    EXPECT_EQ(Count("zph: memory: Cure started"), 1);
    kept.threats.clear();
  }
  EXPECT_TRUE(child.Alive());
}

}  // namespace
}  // namespace zeph::avs::test
