// The verdict cache's file and bounds: a damaged or foreign file ignored with one line and
// written anew, a cache folder that cannot be written, a change of bases or engine settings, and
// the oldest entries dropped past the bound.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine_test_support.h"
#include "modules/avengine/engine_core.h"

namespace avengine::test {
namespace {

class VerdictCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("verdicts");
    bases_.folder = root_ + "/bases";
    bases_.files["rules/test.yar"] = TestRule();
    bases_.Write();
    clean_ = root_ + "/files/clean.txt";
    WriteFile(clean_, "nothing to see here\n");
    UseConfig("<config/>");
  }
  void TearDown() override {
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  // Scans the clean file; the number of reads the engine made of it (0: answered by the cache).
  int ScanClean(EngineUnderTest& engine) {
    RecordingLocator locator;
    auto context = engine.Context(&locator);
    CountingFileIoImpl* raw = nullptr;
    auto io = OpenCounting(clean_, &raw);
    const ScanIoSettings settings = MakeScanSettings(clean_);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    locator.ExpectAllCompleted();
    EXPECT_TRUE(locator.Detections().empty());
    return raw->reads.load();
  }

  // A run of the program: an engine, the cache in memory empty as in a new process, that scans
  // the clean file twice; the reads of the first scan.
  int Run(const std::string& cache, const std::string& data = std::string(),
          std::string* lines = nullptr) {
    VerdictCache::Instance().Clear();
    EngineUnderTest engine;
    engine.Make(bases_.folder, cache, data);
    const int first = ScanClean(engine);
    EXPECT_EQ(ScanClean(engine), 0) << "a clean verdict is kept within the run";
    if (lines) *lines = engine.AllLines();
    return first;
  }

  static int CountOf(const std::string& all, const std::string& text) {
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  std::string root_;
  BasesFolder bases_;
  std::string clean_;
};

TEST_F(VerdictCacheTest, DamagedOrForeignFileIsIgnoredWithOneLineAndWrittenAnew) {
  const std::string cache = root_ + "/cache";
  const std::string file = cache + "/verdicts.qvc";
  Run(cache);  // a valid file to damage
  const std::string valid = ReadWhole(file);
  ASSERT_GE(valid.size(), 52u);
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"garbage", [&] { WriteFile(file, std::string(100, 'x'), 0600); }},
      {"cut in a key", [&] { WriteFile(file, valid.substr(0, valid.size() - 5), 0600); }},
      {"other magic", [&] { WriteFile(file, "QVC1" + valid.substr(4), 0600); }},
      {"shorter than its header", [&] { WriteFile(file, "QVC2", 0600); }},
      {"writable by others", [&] { WriteFile(file, valid, 0666); }},
      {"a link to a valid file",
       [&] {
         WriteFile(root_ + "/elsewhere.qvc", valid, 0600);
         std::filesystem::remove(file);
         std::filesystem::create_symlink(root_ + "/elsewhere.qvc", file);
       }},
      {"a folder", [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    std::string lines;
    EXPECT_GT(Run(cache, std::string(), &lines), 0) << "nothing is taken from it";
    EXPECT_EQ(CountOf(lines, "Verdict cache file <" + file + "> is not valid and is ignored"), 1)
        << lines;
    if (std::filesystem::is_directory(file)) {
      std::filesystem::remove(file);  // not ours to remove: it stays, and nothing is kept in it
      continue;
    }
    // The run wrote a valid file in its place, which the next run uses without a word.
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Run(cache, std::string(), &lines), 0);
    EXPECT_EQ(CountOf(lines, "Verdict cache"), 0) << lines;
  }
}

TEST_F(VerdictCacheTest, UnwritableCacheFolderFallsBackToTheDataFolderOrToMemory) {
  // A read-only product folder: its cache folder can be neither made nor written.
  WriteFile(root_ + "/product", "a file, so nothing can be made under it");
  const std::string cache = root_ + "/product/cache";
  const std::string data = root_ + "/data";
  std::filesystem::create_directories(data);
  std::string lines;
  EXPECT_GT(Run(cache, data, &lines), 0);
  EXPECT_EQ(CountOf(lines, "Verdict cache is kept in <" + data + "/verdicts.qvc>: <" + cache +
                               "> is not writable"),
            1)
      << lines;
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "/verdicts.qvc"));
  EXPECT_EQ(Run(cache, data), 0) << "the next run takes it from the data folder";

  // Neither folder: the cache lives for the run only, and says so.
  const std::string no_data = root_ + "/product/data";
  EXPECT_GT(Run(cache, no_data, &lines), 0);
  EXPECT_EQ(CountOf(lines, "Verdict cache is kept in memory only"), 1) << lines;
  EXPECT_FALSE(std::filesystem::exists(no_data));
}

TEST_F(VerdictCacheTest, OtherBasesOrEngineSettingsEmptyIt) {
  const std::string cache = root_ + "/cache";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"new bases",
       [&] {
         bases_.version = "1.2.9";
         std::filesystem::remove_all(bases_.folder);
         bases_.Write();
       }},
      {"another whole-scan limit",
       [&] { UseConfig("<config><engine wholeScanLimit=\"2097152\"/></config>"); }},
      {"another archive depth", [&] { UseConfig("<config><archives depth=\"3\"/></config>"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run(cache);
    EXPECT_EQ(Run(cache), 0) << "unchanged, the next run answers from the cache";
    c.change();
    std::string lines;
    EXPECT_GT(Run(cache, std::string(), &lines), 0);
    EXPECT_EQ(CountOf(lines, "holds verdicts of other bases or engine settings"), 1) << lines;
    EXPECT_EQ(Run(cache), 0);
  }
}

TEST_F(VerdictCacheTest, TheFileIsWrittenOnlyWhenWhatIsHeldChanged) {
  const std::string cache = root_ + "/cache";
  const std::string file = cache + "/verdicts.qvc";
  auto facts = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec);
  };
  EXPECT_GT(Run(cache), 0);
  const auto written = facts();
  EXPECT_EQ(Run(cache), 0);
  EXPECT_EQ(facts(), written) << "a run that only asks the cache leaves its file alone";

  // Another file's verdict, or one taken from a file that is not there any more, is written.
  WriteFile(clean_, "nothing to see here either\n");
  EXPECT_GT(Run(cache), 0);
  const auto rewritten = facts();
  EXPECT_NE(rewritten.first, written.first);
  EXPECT_EQ(Run(cache), 0);
  EXPECT_EQ(facts(), rewritten);
  std::filesystem::remove(file);
  EXPECT_GT(Run(cache), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(Run(cache), 0);
}

TEST(VerdictCacheBound, OldestEntriesAreDroppedPastTheBoundAndTheFileKeepsTheirAge) {
  const std::string root = oqa::test::MakeTempFolder("verdict-bound");
  VerdictCache& cache = VerdictCache::Instance();
  std::vector<std::string> lines;
  Sha256 identity{};
  identity[0] = 0xb0;
  cache.Open(identity, {root}, &lines);
  cache.Clear();
  // Key n: its number in the first bytes, its last byte spreading the keys evenly.
  auto key = [](std::uint32_t n) {
    CacheKey k{};
    std::memcpy(k.data(), &n, sizeof n);
    k[15] = static_cast<std::uint8_t>(n);
    return k;
  };
  constexpr std::uint32_t kOver = 32;
  const auto max = static_cast<std::uint32_t>(VerdictCache::kMaxEntries);
  for (std::uint32_t n = 0; n < max + kOver; ++n) cache.Add(key(n));
  EXPECT_EQ(cache.size(), VerdictCache::kMaxEntries);
  for (std::uint32_t n = 0; n < kOver; ++n) EXPECT_FALSE(cache.Contains(key(n))) << n;
  EXPECT_TRUE(cache.Contains(key(kOver)));
  EXPECT_TRUE(cache.Contains(key(max + kOver - 1)));
  cache.Add(key(kOver));  // a key held already is not added again, and keeps its age
  EXPECT_EQ(cache.size(), VerdictCache::kMaxEntries);

  // Through the file, the oldest stay the oldest: one more key per shard drops the next ones.
  ASSERT_TRUE(cache.Save());
  EXPECT_EQ(std::filesystem::file_size(root + "/verdicts.qvc"),
            36 + 16 * VerdictCache::kMaxEntries);
  Sha256 other = identity;
  other[0] = 0xb1;
  cache.Open(other, {root}, &lines);  // other bases drop what is in memory and ignore the file
  EXPECT_EQ(cache.size(), 0u);
  cache.Open(identity, {root}, &lines);
  EXPECT_EQ(cache.size(), VerdictCache::kMaxEntries);
  EXPECT_FALSE(cache.Contains(key(0)));
  for (std::uint32_t n = 0; n < 16; ++n) cache.Add(key(max + kOver + n));
  for (std::uint32_t n = kOver; n < kOver + 16; ++n) EXPECT_FALSE(cache.Contains(key(n))) << n;
  EXPECT_TRUE(cache.Contains(key(kOver + 16)));
  cache.Open(identity, {root}, &lines);  // the same identity again keeps what is in memory
  EXPECT_EQ(cache.size(), VerdictCache::kMaxEntries);
  EXPECT_TRUE(cache.Contains(key(max + kOver)));
  cache.Clear();
  oqa::test::RemoveTempFolder(root);
}

TEST(VerdictCacheBound, EveryKeptKeyIsFoundAndNoDroppedOne) {
  // Keys alike but for a few bits, added well past the bound: each drop takes one key out of the
  // look-up and leaves every other one found.
  VerdictCache& cache = VerdictCache::Instance();
  std::vector<std::string> lines;
  cache.Open(Sha256{0xb2}, {}, &lines);  // in memory only
  cache.Clear();
  auto key = [](std::uint32_t n) {
    CacheKey k{};
    k.fill(0x5a);
    std::memcpy(k.data() + 6, &n, sizeof n);
    k[15] = static_cast<std::uint8_t>(n * 7);
    return k;
  };
  constexpr std::uint32_t kDropped = 40000;
  const auto max = static_cast<std::uint32_t>(VerdictCache::kMaxEntries);
  for (std::uint32_t n = 0; n < max + kDropped; ++n) cache.Add(key(n));
  ASSERT_EQ(cache.size(), VerdictCache::kMaxEntries);
  std::uint32_t wrong = 0;
  for (std::uint32_t n = 0; n < max + kDropped; ++n) {
    if (cache.Contains(key(n)) != (n >= kDropped)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  cache.Clear();
}

TEST(VerdictCacheBound, KeysAddedWhileTheFileIsWrittenReachItWithTheNextSave) {
  const std::string root = oqa::test::MakeTempFolder("verdict-saving");
  VerdictCache& cache = VerdictCache::Instance();
  std::vector<std::string> lines;
  const Sha256 identity{0xb3};
  cache.Open(identity, {root}, &lines);
  cache.Clear();
  auto key = [](std::uint32_t thread, std::uint32_t n) {
    CacheKey k{};
    std::memcpy(k.data(), &n, sizeof n);
    std::memcpy(k.data() + 4, &thread, sizeof thread);
    k[15] = static_cast<std::uint8_t>(n + thread);
    return k;
  };
  constexpr std::uint32_t kThreads = 3;
  constexpr std::uint32_t kEach = 5000;
  std::atomic<bool> adding{true};
  std::thread saver([&] {
    while (adding) EXPECT_TRUE(cache.Save());
  });
  std::vector<std::thread> adders;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (std::uint32_t n = 0; n < kEach; ++n) {
        cache.Add(key(t, n));
        EXPECT_TRUE(cache.Contains(key(t, n / 2)));
      }
    });
  }
  for (std::thread& adder : adders) adder.join();
  adding = false;
  saver.join();
  ASSERT_TRUE(cache.Save());

  // A new process: what the file holds is every key added.
  cache.Clear();
  cache.Open(Sha256{0xb4}, {root}, &lines);
  cache.Open(identity, {root}, &lines);
  ASSERT_EQ(cache.size(), std::size_t{kThreads} * kEach);
  std::uint32_t missing = 0;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    for (std::uint32_t n = 0; n < kEach; ++n) missing += cache.Contains(key(t, n)) ? 0 : 1;
  }
  EXPECT_EQ(missing, 0u);
  cache.Clear();
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace avengine::test
