// A holder for a mutex that is only ever held for a few instructions but taken by every scanning
// thread for every object: a thread that finds it held tries again a while before it sleeps on
// it, so that two threads meeting on it rarely cost a system call.
#pragma once

#include <mutex>

namespace oqa::sync {

class BriefLock {
 public:
  explicit BriefLock(std::mutex& mutex) : mutex_(mutex) {
    for (int tries = 0; tries < 256; ++tries) {
      if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    mutex_.lock();
  }
  ~BriefLock() { mutex_.unlock(); }
  BriefLock(const BriefLock&) = delete;
  BriefLock& operator=(const BriefLock&) = delete;

 private:
  std::mutex& mutex_;
};

}  // namespace oqa::sync
