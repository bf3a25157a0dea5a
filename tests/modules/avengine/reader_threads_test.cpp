// The OLE2, mail and PDF readers on several scan threads at once: the libraries' one-time set-up
// is raced by the first readers of a process, and every thread still gets every child.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "reader_fixtures.h"
#include "reader_test_support.h"

namespace avengine::test {
namespace {

TEST(ReaderThreadsTest, ReadersRunOnSeveralThreadsAtOnce) {
  const std::string sample = TestSample();
  const struct {
    const char* reader;
    std::string bytes;
    const char* child;
  } cases[] = {
      {"ole2", WriteCompoundFile({{"Docs/eicar.com", sample}}), "Docs/eicar.com"},
      {"mail", MailWithAttachment("eicar.com", sample, "base64"), "eicar.com"},
      {"pdf", WritePdf({"BT ET", "eicar.com", sample}), "eicar.com"},
  };
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::atomic<int> found{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts with a different reader, so the first calls of each kind race.
        for (std::size_t k = 0; k < std::size(cases); ++k) {
          const auto& c = cases[(k + static_cast<std::size_t>(t)) % std::size(cases)];
          ReaderTestHost host;
          const Drained d = DrainReader(c.reader, c.bytes, host);
          const DrainedChild* child = d.Find(c.child);
          if (d.end == containers::Step::kEnd && child != nullptr && child->bytes == sample) {
            ++found;
          }
        }
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found.load(), kThreads * kRounds * static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace avengine::test
