// Many threads scanning at once, more than there are rule scanners: every scan finishes, each
// with its own correct verdict.
#include <thread>

#include "engine_test_support.h"

namespace avengine::test {
namespace {

// Two thousand files are written, every tenth holding the sample, and one engine is shared by
// forty threads that take file numbers from an atomic counter until none are left. Each thread
// scans through its own context and locator, so a verdict that lands on another thread's file
// shows as a mismatch with the file's number. Only the three atomics are written by several
// threads, and they are read for the final checks after every thread has joined.
TEST(EngineConcurrencyTest, FortyThreadsScanTwoThousandFiles) {
  const std::string root = oqa::test::MakeTempFolder("avengine-threads");
  UseConfig("<config><engine verdictCache=\"false\"/></config>");
  BasesFolder bases;
  bases.folder = root + "/bases";
  bases.files["rules/test.yar"] = TestRule();
  bases.Write();
  constexpr int kFiles = 2000;
  constexpr int kThreads = 40;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(root + "/f/" + std::to_string(i),
              i % 10 == 0 ? TestSample() : "clean file " + std::to_string(i) + "\n");
  }
  EngineUnderTest engine;
  engine.Make(bases.folder, "");
  std::atomic<int> next{0}, detected{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      RecordingLocator locator;
      oqa::objptr_t<IIOScanContext> context;
      if (oqa::Failed(engine.engine->CreateContext(&locator, nullptr, IIOScanContext::kIid,
                                                   context.put_void()))) {
        ++wrong;
        return;
      }
      // Each number goes to exactly one thread. A thread stops at its first number of 2000 or
      // more, so the counter overshoots but no file is skipped or scanned twice.
      for (int i = next++; i < kFiles; i = next++) {
        const std::string path = root + "/f/" + std::to_string(i);
        auto io = OpenCounting(path, nullptr);
        const ScanIoSettings settings = MakeScanSettings(path);
        if (context->ScanIo(io.get(), &settings) != oqa::rc::kOk) ++wrong;
        const bool found = !locator.Detections().empty();
        if (found != (i % 10 == 0)) ++wrong;
        if (found) ++detected;
        locator.ExpectAllCompleted();
        // The locator serves the thread's next file too: without the reset, a detection in file 10
        // would still be there for a clean one.
        locator.Reset();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(detected.load(), kFiles / 10);
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace avengine::test
