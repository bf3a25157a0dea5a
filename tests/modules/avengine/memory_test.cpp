// The memory scan on children of the test: a marker in a child's heap, a child running a unique
// binary listed by its digest, a large mapping read up to the cap, and cancellation by Yield.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "action_test_support.h"
#include "engine_test_support.h"

namespace avengine::test {
namespace {

// The tests set the config themselves, as some need other limits, and make an engine of their own.
// SetUp only prepares the rule in memory and ScanMemory writes the bases, so a test can still add
// files to them in between.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-memory");
    marker_ = "quibl-marker-" + RandomHex(16);
    std::string hex;
    for (unsigned char c : marker_) hex += ToHex(&c, 1) + " ";
    bases_.folder = root_ + "/bases";
    bases_.files["rules/mem.yar"] =
        "rule Marker { meta: threat = \"Test.Memory.Marker\" strings: $m = { " + hex +
        "} condition: $m }\n";
  }
  void TearDown() override {
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  // Returns the scan's result so that a test can expect a cancellation as well as success. The
  // check is an EXPECT because an ASSERT can't be used in a function that returns a value; the
  // null test then keeps Scan from being called on a missing context.
  oqa::result_t ScanMemory(RecordingLocator& locator, EngineUnderTest& engine) {
    bases_.Write();
    engine.Make(bases_.folder, "");
    oqa::objptr_t<IKernelMemoryContext> context;
    EXPECT_EQ(engine.engine->CreateContext(&locator, nullptr, IKernelMemoryContext::kIid,
                                           context.put_void()),
              oqa::rc::kOk);
    if (!context) return oqa::rc::kUnexpected;
    return context->Scan();
  }

  // An unreadable link gives an empty string. readlink adds no terminating null, so the length it
  // returns bounds the string.
  static std::string ExeOf(int pid) {
    char link[4096];
    const ssize_t n =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
  }

  std::string root_;
  std::string marker_;
  BasesFolder bases_;
};

// The child is forked from the test, so the expected name is the test binary's path with the
// child's pid. The test process holds marker_ itself, yet the scan of the whole machine must still
// give one detection, the child's.
TEST_F(MemoryTest, MarkerInChildHeapIsOneFilelessDetection) {
  std::string* kept = nullptr;
  TestChild child([&] { kept = new std::string(marker_ + "-in-heap"); });
  static const struct {
    const char* name;
    bool only_child;
  } cases[] = {{"pids naming the child", true}, {"the whole machine", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading the memory of other users' processes needs root, so the second case is passed over
    // for an ordinary user.
    if (!c.only_child && ::geteuid() != 0) continue;
    UseConfig(c.only_child
                  ? "<config><memory pids=\"" + std::to_string(child.pid()) + "\"/></config>"
                  : "<config/>");
    RecordingLocator locator;
    EngineUnderTest engine;
    EXPECT_EQ(ScanMemory(locator, engine), oqa::rc::kOk);
    const auto detections = locator.Detections();
    ASSERT_EQ(detections.size(), 1u) << engine.AllLines();
    EXPECT_EQ(detections[0].second.name, "Test.Memory.Marker");
    EXPECT_EQ(detections[0].second.fileless_flag, 1u);
    EXPECT_EQ(detections[0].second.fileless_name,
              ExeOf(child.pid()) + " (pid " + std::to_string(child.pid()) + ")");
    // Only the fixed parts of the summary are compared, since the counts depend on the machine.
    EXPECT_TRUE(engine.Logged("zph: avengine: mem: Scanned <")) << engine.AllLines();
    EXPECT_TRUE(engine.Logged("; skipped <")) << engine.AllLines();
  }
  delete kept;
}

TEST_F(MemoryTest, UniqueBinaryIsFoundByItsDigest) {
  const std::string exe = root_ + "/sleeper";
  std::string bytes = ReadWhole("/bin/sleep");
  // If /bin/sleep couldn't be read, the test stops here instead of starting a file that holds only
  // the appended text.
  ASSERT_FALSE(bytes.empty());
  // Bytes after the end of an ELF image don't keep it from running, but they change the file's
  // digest. The random part makes that digest new in each run.
  bytes += "unique:" + RandomHex(16);
  WriteFile(exe, bytes, 0755);
  // The record is added before ScanMemory writes the bases. The child runs another program and has
  // no marker in its memory, so the detection can only come from this digest.
  bases_.files["hashes/exe.hsh"] = "sha256 " + Sha256Hex(bytes) + " high 3 Test.Unique.Binary\n";
  TestChild child(exe, "30");
  UseConfig("<config><memory pids=\"" + std::to_string(child.pid()) + "\"/></config>");
  RecordingLocator locator;
  EngineUnderTest engine;
  EXPECT_EQ(ScanMemory(locator, engine), oqa::rc::kOk);
  const auto detections = locator.Detections();
  ASSERT_EQ(detections.size(), 1u) << engine.AllLines();
  EXPECT_EQ(detections[0].second.name, "Test.Unique.Binary");
  EXPECT_EQ(detections[0].second.fileless_name, exe + " (pid " + std::to_string(child.pid()) + ")");
}

TEST_F(MemoryTest, LargeMappingIsReadUpToTheProcessCap) {
  TestChild child([] {
    // The child maps 1 GiB. MAP_NORESERVE asks for no swap to be set aside, so the mapping can
    // succeed on a small machine.
    void* p = ::mmap(nullptr, 1ull << 30, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // _exit ends the child at once, without running the exit handlers it inherited from the test
    // process.
    if (p == MAP_FAILED) ::_exit(1);
  });
  // The region limit of 2 GiB lies above the 1 GiB mapping, so the region isn't left out for its
  // size. The process limit of 64 MiB is what stops the reading, hence <64> MiB in the log.
  UseConfig("<config><memory regionMax=\"2G\" processMax=\"64M\" pids=\"" +
            std::to_string(child.pid()) + "\"/></config>");
  RecordingLocator locator;
  EngineUnderTest engine;
  EXPECT_EQ(ScanMemory(locator, engine), oqa::rc::kOk);
  EXPECT_TRUE(engine.Logged("zph: avengine: mem: Scanned <1> processes, <")) << engine.AllLines();
  // The process counts as scanned and not as skipped, although only a part of it was read. The
  // number of regions varies and is left out of both checks.
  EXPECT_TRUE(engine.Logged("regions, <64> MiB; skipped <0>")) << engine.AllLines();
}

// The child holds the marker, so an uncancelled scan would report it. The first Yield already
// answers kCancelled, and the scan must return that code with no detection and no process counted.
TEST_F(MemoryTest, YieldCancelEndsTheWalk) {
  std::string* kept = nullptr;
  TestChild child([&] { kept = new std::string(marker_ + "-in-heap"); });
  UseConfig("<config><memory pids=\"" + std::to_string(child.pid()) + "\"/></config>");
  RecordingLocator locator;
  locator.on_yield = [](int) { return oqa::rc::kCancelled; };
  EngineUnderTest engine;
  EXPECT_EQ(ScanMemory(locator, engine), oqa::rc::kCancelled);
  EXPECT_TRUE(locator.Detections().empty());
  EXPECT_TRUE(engine.Logged("zph: avengine: mem: Scanned <0> processes")) << engine.AllLines();
  delete kept;
}

}  // namespace
}  // namespace avengine::test
