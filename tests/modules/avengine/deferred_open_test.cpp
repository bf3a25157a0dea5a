// An I/O that opens its file only at its first use: a kept clean verdict answers it unopened,
// anything else opens it once before a byte is read, and the facts of what it opened decide.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "component/oqa/system/verified_object.h"
#include "engine_test_support.h"
#include "modules/avengine/engine_core.h"

namespace avengine::test {
namespace {

// A file found with some facts and opened on demand: the identity is the facts it was found
// with until it opens, then those of the open file. Counts the opens and the reads.
class DeferredIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<oqa::IIO, oqa::IFileIdentity, oqa::IDeferredFile> {
 public:
  DeferredIoImpl(std::string path, const oqa::FileIdentity& seen)
      : path_(std::move(path)), seen_(seen) {}
  ~DeferredIoImpl() {
    if (fd_ >= 0) ::close(fd_);
  }
  oqa::result_t OpenNow() override {
    if (fd_ >= 0) return oqa::rc::kOk;
    ++opens;
    if (refuse != oqa::rc::kOk) return refuse;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    return fd_ >= 0 ? oqa::rc::kOk : oqa::rc::kFileNotFound;
  }
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const oqa::result_t r = OpenNow();
    if (oqa::Failed(r)) return r;
    ++reads;
    return FdRead(fd_, buffer, size, read);
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return oqa::rc::kNotSupported;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* pos) override {
    const oqa::result_t r = OpenNow();
    return oqa::Failed(r) ? r : FdSeek(fd_, origin, offset, pos);
  }
  oqa::result_t GetPos(std::uint64_t* pos) override { return Seek(1, 0, pos); }
  oqa::result_t GetSize(std::uint64_t* size) override {
    if (fd_ < 0) {
      *size = seen_.size;
      return oqa::rc::kOk;
    }
    return FdSize(fd_, size);
  }
  oqa::result_t SetSize(std::int64_t) override { return oqa::rc::kNotSupported; }
  oqa::result_t Flush() override { return oqa::rc::kOk; }
  oqa::result_t GetIdentity(oqa::FileIdentity* id) override {
    if (fd_ < 0) {
      *id = seen_;
      return oqa::rc::kOk;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return oqa::rc::kUnexpected;
    *id = oqa::filesystem::IdentityOf(st);
    return oqa::rc::kOk;
  }

  std::atomic<int> opens{0};
  std::atomic<int> reads{0};
  oqa::result_t refuse = oqa::rc::kOk;

 private:
  std::string path_;
  oqa::FileIdentity seen_;
  int fd_ = -1;
};

class DeferredOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("deferred");
    bases_.folder = root_ + "/bases";
    bases_.files["rules/test.yar"] = TestRule();
    bases_.Write();
    UseConfig("<config/>");
    VerdictCache::Instance().Clear();
    engine_.Make(bases_.folder, root_ + "/cache");
  }
  void TearDown() override {
    engine_.engine = nullptr;
    VerdictCache::Instance().Clear();
    oqa::test::RemoveTempFolder(root_);
  }

  static oqa::FileIdentity FactsOfPath(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return oqa::filesystem::IdentityOf(st);
  }

  // A deferred I/O over path, found with the facts seen.
  static oqa::objptr_t<oqa::IIO> Found(const std::string& path, const oqa::FileIdentity& seen,
                                       DeferredIoImpl** raw) {
    auto* object = new oqa::Object<DeferredIoImpl, oqa::SimpleObjectFactory>(path, seen);
    oqa::objptr_t<oqa::IIO> io;
    io.attach(static_cast<oqa::IIO*>(object));
    *raw = object;
    return io;
  }

  struct Counts {
    int opens = 0;
    int reads = 0;
    int begun = 0;
    std::size_t detections = 0;
  };

  // Scans path through a deferred I/O found with the facts seen, whose open answers refuse.
  Counts Scan(const std::string& path, const oqa::FileIdentity& seen,
              oqa::result_t expected = oqa::rc::kOk, oqa::result_t refuse = oqa::rc::kOk) {
    RecordingLocator locator;
    auto context = engine_.Context(&locator);
    DeferredIoImpl* raw = nullptr;
    const oqa::objptr_t<oqa::IIO> io = Found(path, seen, &raw);
    raw->refuse = refuse;
    const ScanIoSettings settings = MakeScanSettings(path);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), expected);
    locator.ExpectAllCompleted();
    Counts counts;
    counts.opens = raw->opens;
    counts.reads = raw->reads;
    for (const auto& call : locator.calls()) {
      if (call.kind == CallKind::kBegin) ++counts.begun;
    }
    counts.detections = locator.Detections().size();
    return counts;
  }

  std::string root_;
  BasesFolder bases_;
  EngineUnderTest engine_;
};

TEST_F(DeferredOpenTest, AKeptVerdictAnswersWithoutAnOpenAndAMissOpensOnceBeforeTheRead) {
  const std::string file = root_ + "/clean.txt";
  WriteFile(file, "nothing to see here\n");
  const oqa::FileIdentity seen = FactsOfPath(file);
  const Counts first = Scan(file, seen);
  EXPECT_EQ(first.opens, 1);
  EXPECT_GT(first.reads, 0);
  const Counts again = Scan(file, seen);
  EXPECT_EQ(again.opens, 0) << "answered from the facts it was found with";
  EXPECT_EQ(again.reads, 0);
  EXPECT_EQ(again.begun, 1) << "still reported as scanned";
}

TEST_F(DeferredOpenTest, WhatTheOpenFindsDecidesWhenItIsNotWhatWasSeen) {
  const std::string file = root_ + "/clean.txt";
  WriteFile(file, "nothing to see here\n");
  const oqa::FileIdentity now = FactsOfPath(file);
  Scan(file, now);  // its verdict is kept under the facts of the file itself
  // Facts of a file since replaced: no verdict for them; the open finds the file whose verdict
  // is kept, which answers without a read.
  oqa::FileIdentity earlier = now;
  earlier.ino += 1;
  const Counts replaced = Scan(file, earlier);
  EXPECT_EQ(replaced.opens, 1);
  EXPECT_EQ(replaced.reads, 0);
  EXPECT_EQ(replaced.begun, 1);
  // A file changed after it was seen is read as it is now.
  const std::string bad = root_ + "/bad.txt";
  WriteFile(bad, "harmless for now\n");
  const oqa::FileIdentity seen_bad = FactsOfPath(bad);
  WriteFile(bad, TestSample());
  const Counts changed = Scan(bad, seen_bad);
  EXPECT_EQ(changed.opens, 1);
  EXPECT_GT(changed.reads, 0);
  EXPECT_EQ(changed.detections, 1u);
}

TEST_F(DeferredOpenTest, AnOpenThatIsRefusedEndsTheScanBeforeItBegins) {
  const std::string file = root_ + "/clean.txt";
  WriteFile(file, "nothing to see here\n");
  const Counts refused =
      Scan(file, FactsOfPath(file), oqa::rc::kNotRegularFile, oqa::rc::kNotRegularFile);
  EXPECT_EQ(refused.opens, 1);
  EXPECT_EQ(refused.reads, 0);
  EXPECT_EQ(refused.begun, 0) << "nothing is reported for an object that could not be opened";
}

}  // namespace
}  // namespace avengine::test
