// The engine context proxies through the real engine and real file objects: the size limit,
// the block size, what reaches the file object below the cache, the process-settings form and
// the kernel-memory proxy's own answers.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zeph::avs::test {
namespace {

constexpr std::uint32_t kKiB64 = 0x10000;
constexpr std::uint32_t kMiB = 0x100000;

// Owns the recorder that sits between a file object and the proxy, so a test can look at the reads
// after ScanIo has returned.
class ContextProxiesTest : public AvsEngineTest {
 protected:
  void TearDown() override {
    // The recorder wraps an open file, so it is released while the base fixture is still up; the
    // base TearDown runs last.
    recorder_ = nullptr;
    AvsEngineTest::TearDown();
  }
  // Scans through the proxy with a read recorder between the file object and the cache.
  oqa::result_t ScanRecorded(IoScanContextProxy* proxy, const std::string& path,
                             oqa::AutoObject<ReadRecorderImpl>** recorder_out = nullptr) {
    // Replacing the member destroys the recorder of the previous scan, so a pointer handed out
    // earlier dangles from here on.
    recorder_ = std::make_unique<oqa::AutoObject<ReadRecorderImpl>>(OpenFile(path));
    // The caller only borrows this pointer: it is valid until the next ScanRecorded call or
    // TearDown. It is set before the scan, so it is usable even when ScanIo refuses.
    if (recorder_out) *recorder_out = recorder_.get();
    const avengine::ScanIoSettings settings = SettingsFor(path);
    return proxy->ScanIo(recorder_.get(), &settings);
  }
  // Writes an empty file and then extends it, so a size of many megabytes needs no buffer in the
  // test. The added bytes read as zeros.
  std::string MakeSizedFile(const std::string& name, std::uint64_t size) {
    const std::string path = WriteFile(name, "");
    std::filesystem::resize_file(path, size);
    return path;
  }
  std::unique_ptr<oqa::AutoObject<ReadRecorderImpl>> recorder_;
};

// Each case checks four things together: the result code, the log line, the reads and the callback
// events. They must agree on whether the object was refused.
TEST_F(ContextProxiesTest, SizeLimitRefusesBiggerObjectsBeforeTheEngine) {
  StartEngine();
  // The limit is inclusive: with max 1000 an object of 1000 bytes is scanned and one of 1001 is
  // refused. A max of 0 switches the check off, so 5000 bytes pass.
  static const struct {
    std::uint32_t max;
    std::uint64_t size;
    oqa::result_t result;
  } cases[] = {
      {1000, 1000, oqa::rc::kOk},
      {1000, 1001, static_cast<oqa::result_t>(0x80000044)},
      {0, 5000, oqa::rc::kOk},  // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max << " / " << c.size);
    // The counts below expect exactly one started and one finished event, so events of the
    // previous case must be gone.
    record_.Clear();
    // The size is part of the name, which gives each case its own path. A "too big" line logged
    // for sized-1001 therefore cannot match the check for another case.
    const std::string path = MakeSizedFile("sized-" + std::to_string(c.size), c.size);
    ObjectRef<IoScanContextProxy> proxy = MakeIoProxy(false, c.max);
    ASSERT_TRUE(proxy);
    oqa::AutoObject<ReadRecorderImpl>* recorder = nullptr;
    EXPECT_EQ(ScanRecorded(proxy.get(), path, &recorder), c.result);
    const bool refused = c.result != oqa::rc::kOk;
    EXPECT_EQ(Logged("zph: avs: sl: File <" + path + "> is too big"), refused);
    // A refused object never reaches the engine: nothing is read; it is still told, as an
    // object that ended with a processing error.
    EXPECT_EQ(recorder->Reads().empty(), refused);
    EXPECT_EQ(record_.Of(CallbackEvent::kStarted).size(), 1u);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    ASSERT_EQ(finished.size(), 1u);
    // Comparing with refused tests both directions: a refused object must end with the processing
    // error and a scanned one must not.
    EXPECT_EQ(finished[0].status == kScanProcessingError, refused);
  }
  // Without its size the object is scanned whatever the limit.
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy(false, 10);
  // The recorder is built by hand here because fail_size has to be set before the scan, and
  // ScanRecorded would start it at once. The file has 100 bytes against a limit of 10, so a known
  // size would have led to a refusal.
  recorder_ =
      std::make_unique<oqa::AutoObject<ReadRecorderImpl>>(OpenFile(MakeSizedFile("unsized", 100)));
  recorder_->fail_size = true;
  record_.Clear();
  const avengine::ScanIoSettings settings = SettingsFor(folder_ + "/unsized");
  EXPECT_EQ(proxy->ScanIo(recorder_.get(), &settings), oqa::rc::kOk);
  EXPECT_EQ(record_.Of(CallbackEvent::kStarted).size(), 1u);
}

// The two sizes lie on either side of the switch: 0xFFFFF is one byte short of a megabyte and is
// read in 64 KiB blocks, 0x100000 is exactly one megabyte and is read in 1 MiB blocks.
TEST_F(ContextProxiesTest, BlockSizeFollowsTheObjectSize) {
  StartEngine();
  static const struct {
    std::uint64_t size;
    std::uint32_t block;
  } cases[] = {{0xFFFFF, kKiB64}, {0x100000, kMiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
    oqa::AutoObject<ReadRecorderImpl>* recorder = nullptr;
    ASSERT_EQ(ScanRecorded(proxy.get(), MakeSizedFile("blocks-" + std::to_string(c.size), c.size),
                           &recorder),
              oqa::rc::kOk);
    const auto reads = recorder->Reads();
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(reads.empty());
    for (const auto& read : reads) {
      // The size is the one requested, not the bytes left in the file. With 0xFFFFF bytes, a block
      // at 0xF0000 still asks for 0x10000 although only 0xFFFF remain.
      EXPECT_EQ(read.size, c.block);
      EXPECT_EQ(read.position % c.block, 0u);
    }
  }
  EXPECT_TRUE(Logged("zph: avs: sl: Scan I/O finished with result 0x0")) << AllLines();
}

TEST_F(ContextProxiesTest, LargeObjectReachesItsFileInWholeAlignedMegabytes) {
  StartEngine();
  constexpr std::uint64_t kSize = 40ull * kMiB;
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  oqa::AutoObject<ReadRecorderImpl>* recorder = nullptr;
  ASSERT_EQ(ScanRecorded(proxy.get(), MakeSizedFile("large", kSize), &recorder), oqa::rc::kOk);
  const auto reads = recorder->Reads();
  // 40 MiB in 1 MiB blocks needs at least 40 reads. More are accepted, since a block may be read
  // again.
  ASSERT_GE(reads.size(), kSize / kMiB);
  std::uint64_t covered = 0;
  for (const auto& read : reads) {
    EXPECT_EQ(read.size, kMiB);
    EXPECT_EQ(read.position % kMiB, 0u);
    // This keeps the furthest end of the reads, not a sum, so repeated blocks do not inflate it.
    // The last block starts at 39 MiB and ends exactly at kSize.
    covered = std::max<std::uint64_t>(covered, read.position + read.size);
  }
  EXPECT_EQ(covered, kSize);
}

TEST_F(ContextProxiesTest, ProcessSettingsBecomeScanSettings) {
  StartEngine();
  const std::string path = WriteFile("process.txt", "clean text");
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  oqa::objptr_t<oqa::IIO> io = OpenFile(path);
  avengine::ProcessSettings settings;
  // Widening byte by byte is right only for an ASCII path. The suffix makes the name differ from
  // the real file, so a match below shows that the name came from the settings, and the last
  // character needs a surrogate pair in UTF-16.
  const std::u16string name = std::u16string(path.begin(), path.end()) + u"-grin-\U0001F600";
  settings.name = oqa::types::u16string_t(name.c_str());
  settings.format = 0x18;
  settings.hexelvl = 3;
  settings.hflag = 7;
  settings.hscrlvl = 5;
  settings.procmode = 1;
  // The cast first picks one interface of the proxy, and the query then has to reach IIOContext
  // from it, as a caller holding only the scan interface would.
  auto context = oqa::QueryInterfaceAs<avengine::IIOContext>(
      static_cast<avengine::IIOScanContext*>(proxy.get()));
  ASSERT_TRUE(context);
  ASSERT_EQ(context->ProcessIo(io.get(), &settings), oqa::rc::kOk);
  // The pair is one 4-byte sequence in the engine's name, and the object's path again.
  const std::string utf8 = path + "-grin-\xF0\x9F\x98\x80";
  EXPECT_TRUE(Logged(" Begin processing path < " + utf8 +
                     "> type: 0x0 sflags: 0x201 smode: 0x0 "
                     "format: 0x18 packers: 0x0 dmode: 0x0 hexelvl: 0x3 hscrlvl: 0x5 hflag: 0x7 "
                     "procmode: 0x1"))
      << AllLines();
  const auto started = record_.Of(CallbackEvent::kStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].path, utf8);

  avengine::ProcessSettings wrong;
  // 224 is the size of the scan record; a process record has 232 bytes. The size field alone makes
  // the conversion fail.
  wrong.size = 224;
  EXPECT_EQ(context->ProcessIo(io.get(), &wrong), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(
      Logged("zph: avs: sl: Can't convert process to scan I/O settings with error 0x80000046"));
  // These settings were accepted above, so the null file object is the only reason for the
  // refusal.
  EXPECT_EQ(context->ProcessIo(nullptr, &settings), oqa::rc::kInvalidArgument);
}

TEST_F(ContextProxiesTest, ScanIoRefusesBadArgumentsAndAMissingEngineContext) {
  StartEngine();
  const std::string path = WriteFile("arguments.txt", "clean text");
  oqa::objptr_t<oqa::IIO> io = OpenFile(path);
  ObjectRef<IoScanContextProxy> bare;
  // Create alone gives a proxy without an engine context. The file object and settings passed to
  // it are valid, so the missing context is what the result reports.
  ASSERT_EQ(IoScanContextProxy::Create(&stage_, bare), oqa::rc::kOk);
  const avengine::ScanIoSettings good = SettingsFor(path);
  EXPECT_EQ(bare->ScanIo(io.get(), &good), oqa::rc::kNotInitialized);
  EXPECT_EQ(bare->SetEngineContext(nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(bare->SetNotificationLocator(nullptr), oqa::rc::kInvalidArgument);

  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  static const struct {
    const char* name;
    bool io;
    std::uint32_t size;
  } cases[] = {{"no I/O", false, 224}, {"a 232-byte record", true, 232}, {"size 0", true, 0}};
  // Here the proxy is ready and one argument is wrong per case. 232 is the size of the process
  // record, which this call must not take for a scan record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    avengine::ScanIoSettings settings = SettingsFor(path);
    settings.size = c.size;
    EXPECT_EQ(proxy->ScanIo(c.io ? io.get() : nullptr, &settings), oqa::rc::kInvalidArgument);
  }
  // Refused arguments produce no events at all, unlike an object over the size limit, which is
  // still reported as started and finished.
  EXPECT_TRUE(record_.Events().empty());
}

TEST_F(ContextProxiesTest, MemoryProxyAnswersBothKindsAndNeedsItsLocator) {
  ObjectRef<KernelMemoryContextProxy> proxy;
  ASSERT_EQ(KernelMemoryContextProxy::Create(&stage_, proxy), oqa::rc::kOk);
  oqa::objptr_t<oqa::IObject> cure, scan, other;
  auto* object = static_cast<avengine::ICureKernelMemoryContext*>(proxy.get());
  ASSERT_EQ(object->QueryInterface(avengine::ICureKernelMemoryContext::kIid, cure.put_void()),
            oqa::rc::kOk);
  ASSERT_EQ(object->QueryInterface(avengine::IKernelMemoryContext::kIid, scan.put_void()),
            oqa::rc::kOk);
  // Both interface ids must lead to the same pointer, so a caller may ask for either kind and
  // still work with one object.
  EXPECT_EQ(cure.get(), scan.get());
  EXPECT_EQ(object->QueryInterface(avengine::IIOScanContext::kIid, other.put_void()),
            oqa::rc::kInterfaceNotSupported);

  // No locator was set after Create, so both calls have to stop with an error before doing any
  // work.
  EXPECT_EQ(proxy->Scan(), oqa::rc::kNotInitialized);
  EXPECT_EQ(proxy->AddCurePath(u"/bin/x (pid 7)"), oqa::rc::kNotInitialized);
  EXPECT_TRUE(Logged("zph: avs: sl: Empty context sl"));
}

}  // namespace
}  // namespace zeph::avs::test
