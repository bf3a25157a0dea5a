// The read-mostly lock: per-thread reader counts against one writer flag.
#include "component/oqa/sync/read_mostly_lock.h"

#include <chrono>
#include <thread>

#include "component/oqa/sync/thread_slot.h"

namespace oqa::sync {

std::atomic<std::int64_t>& ReadMostlyLock::OwnReaders() noexcept {
  return slots_[ThreadSlot(kSlots)].readers;
}

void ReadMostlyLock::lock_shared() {
  std::atomic<std::int64_t>& readers = OwnReaders();
  for (;;) {
    // Both sides write their own mark before they read the other's, in one total order: a reader
    // and a writer that meet always see at least one of the two marks.
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return;
    readers.fetch_sub(1, std::memory_order_seq_cst);
    // The writer holds writers_ until it is done; the flag is down before it lets go.
    const std::lock_guard<std::mutex> wait(writers_);
  }
}

void ReadMostlyLock::unlock_shared() noexcept {
  OwnReaders().fetch_sub(1, std::memory_order_release);
}

void ReadMostlyLock::lock() {
  writers_.lock();
  writing_.store(true, std::memory_order_seq_cst);
  for (Slot& slot : slots_) {
    for (unsigned looks = 0; slot.readers.load(std::memory_order_seq_cst) != 0; ++looks) {
      if (looks < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
}

void ReadMostlyLock::unlock() noexcept {
  writing_.store(false, std::memory_order_seq_cst);
  writers_.unlock();
}

}  // namespace oqa::sync
