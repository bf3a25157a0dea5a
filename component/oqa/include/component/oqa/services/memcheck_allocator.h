// The memory-checking allocator and its factory: count every block and report usage and leaks.
//
// A MemcheckAllocator forwards to a base allocator, zero-fills what it hands out, and counts
// the blocks still out, their peak and the bytes requested. When its last reference goes it
// writes "alloc: " usage lines to its tracer, plus an error line when blocks are still out.
// Until Init gives it a base, every request fails quietly.
//
// Every component allocates through the root's one instance, from every scanning thread, so no
// counter is shared: each thread counts in a slot of its own (blocks it allocated less blocks it
// freed, and the bytes it asked for), and the figures are the slots added up. The peak is raised
// whenever a thread's own count reaches a new high: then the slots are added up, and the sum is
// kept when it is the largest yet. It is exact while one thread allocates at a time, and for a
// peak that every thread holds at once; when threads hand blocks to one another it can miss what
// a thread allocates below its own earlier high, or be off by the blocks that others allocate or
// free while the sum is taken. The leak count is exact. The lock only keeps the reports' lines
// together.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"

namespace anti_rootkit {

class MemcheckAllocator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<oqa::IAllocator> {
 public:
  // Every string and component of every scanning thread holds it: its references are stocked
  // per thread inside the scanning threads' scopes (oqa::ReferenceStockScope).
  static constexpr bool kStockedReferences = true;

  explicit MemcheckAllocator(oqa::IServiceLocator* locator);
  ~MemcheckAllocator();

  // May be called again to change base and tag; a null tag is an empty one.
  oqa::result_t Init(oqa::IAllocator* base, const char16_t* tag);

  void* Alloc(std::size_t size) override;
  // A null block allocates; size 0 answers null and leaves the block and the counters alone.
  void* Realloc(void* block, std::size_t size) override;
  // Counts every non-null block given back, wherever it came from.
  void Free(void* block) override;

  // The four usage lines at level 700.
  void ReportUsage();
  // An error line and 0x8000004b when blocks are still out, else 0.
  oqa::result_t ReportLeaks();

 private:
  // One thread's counts. A slot's stride keeps neighbours off each other's cache lines whatever
  // the object's alignment; threads past the slot count share slots, which stay exact.
  struct CountSlot {
    std::atomic<std::int64_t> live{0};  // may go below 0: a block can be freed on another thread
    std::atomic<std::int64_t> high{0};  // the highest live taken
    std::atomic<std::uint64_t> bytes{0};
    char padding[104];
  };
  static constexpr std::size_t kCountSlots = 16;

  CountSlot& OwnSlot() noexcept;
  void RaisePeak() noexcept;
  std::uint64_t LiveChunks() const noexcept;
  std::uint64_t AllocatedBytes() const noexcept;

  bool initialised_ = false;
  oqa::objptr_t<oqa::IAllocator> base_;
  oqa::types::u16string_t tag_;
  std::recursive_mutex lock_;
  char padding_[64];  // keeps the read-mostly fields above off the first slot's line
  CountSlot slots_[kCountSlots];
  std::atomic<std::uint64_t> peak_chunks_{0};
  char padding2_[120];  // and the reference count that follows this object off the peak's
};

// Wraps every allocator of its base factory in a MemcheckAllocator of its own.
class MemcheckAllocatorFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                 public oqa::Implements<oqa::IAllocatorFactory> {
 public:
  explicit MemcheckAllocatorFactory(oqa::IServiceLocator* locator);
  ~MemcheckAllocatorFactory();

  oqa::result_t Init(oqa::IAllocatorFactory* base, const char16_t* tag);

  oqa::result_t CreateAllocator(oqa::IAllocator** out) override;
  // The new allocator's tag reads "<tag> alloc 0x<base allocator> from 0x<this factory>".
  oqa::result_t CreateAllocatorEx(std::uint32_t flags, oqa::IAllocator** out) override;

 private:
  bool initialised_ = false;
  oqa::objptr_t<oqa::IAllocatorFactory> base_;
  oqa::types::u16string_t tag_;
};

}  // namespace anti_rootkit
