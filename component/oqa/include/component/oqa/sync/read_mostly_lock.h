// A reader-writer lock for a gate that every scanning thread passes for every object and that is
// closed for writing only a few times in its life (an observer list torn down, a callback closed).
//
// A reader counts itself in its own thread's slot (oqa::sync::ThreadSlot), so that readers on
// different threads never write to one cache line; a writer raises its flag and waits until every
// slot is empty. A reader that finds the flag raised steps back out and waits for the writer.
// Writers exclude each other and every reader; a writer waiting keeps new readers out, so a thread
// that already reads must not read again while another may want to write (as with a
// writer-preferring lock). It has lock/unlock and lock_shared/unlock_shared, no try_ or timed
// forms, so std::unique_lock and std::shared_lock hold it; a shared hold must be released on the
// thread that took it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace oqa::sync {

class ReadMostlyLock {
 public:
  ReadMostlyLock() = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock_shared();
  void unlock_shared() noexcept;
  // Waits for the readers under way; they are short, so it yields and then naps between looks.
  void lock();
  void unlock() noexcept;

 private:
  static constexpr std::size_t kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<std::int64_t> readers{0};
  };

  std::atomic<std::int64_t>& OwnReaders() noexcept;

  Slot slots_[kSlots];
  alignas(64) std::atomic<bool> writing_{false};
  std::mutex writers_;
};

}  // namespace oqa::sync
