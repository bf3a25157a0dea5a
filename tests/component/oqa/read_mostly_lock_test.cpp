// Tests of the read-mostly lock: readers share it, a writer excludes them and waits for those
// under way, and what the writer wrote is what the next readers see.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/sync/read_mostly_lock.h"

namespace oqa {
namespace {

using sync::ReadMostlyLock;

TEST(ReadMostlyLockTest, ReadersOnSeveralThreadsHoldItAtOnce) {
  ReadMostlyLock lock;
  constexpr int kReaders = 20;  // more threads than the lock has slots
  std::atomic<int> inside{0};
  std::atomic<bool> all_in{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      const std::shared_lock<ReadMostlyLock> hold(lock);
      if (inside.fetch_add(1) + 1 == kReaders) all_in.store(true);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!all_in.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(all_in.load());
}

TEST(ReadMostlyLockTest, AWriterWaitsForTheReadersUnderWayAndKeepsNewOnesOut) {
  ReadMostlyLock lock;
  std::atomic<bool> reader_in{false};
  std::atomic<bool> release_reader{false};
  std::atomic<bool> writer_in{false};
  std::thread reader([&] {
    const std::shared_lock<ReadMostlyLock> hold(lock);
    reader_in.store(true);
    while (!release_reader.load()) std::this_thread::yield();
  });
  while (!reader_in.load()) std::this_thread::yield();
  std::atomic<bool> release_writer{false};
  std::thread writer([&] {
    const std::unique_lock<ReadMostlyLock> hold(lock);
    writer_in.store(true);
    while (!release_writer.load()) std::this_thread::yield();
    writer_in.store(false);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writer_in.load()) << "the writer went in while a reader held the lock";
  release_reader.store(true);
  reader.join();
  while (!writer_in.load()) std::this_thread::yield();
  // A reader that comes while the writer holds the lock waits for it to leave.
  bool saw_writer = true;
  std::thread late([&] {
    const std::shared_lock<ReadMostlyLock> hold(lock);
    saw_writer = writer_in.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release_writer.store(true);
  late.join();
  writer.join();
  EXPECT_FALSE(saw_writer);
}

TEST(ReadMostlyLockTest, WritersAndReadersNeverOverlap) {
  // Writers move a pair of values together; a reader that saw them apart would have read while
  // a writer was in the middle.
  ReadMostlyLock lock;
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        const std::shared_lock<ReadMostlyLock> hold(lock);
        if (first != second) torn.store(true);
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const std::unique_lock<ReadMostlyLock> hold(lock);
        ++first;
        ++second;
      }
    });
  }
  threads[4].join();
  threads[5].join();
  done.store(true);
  for (int r = 0; r < 4; ++r) threads[r].join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(first, 4000);
  EXPECT_EQ(second, 4000);
}

}  // namespace
}  // namespace oqa
