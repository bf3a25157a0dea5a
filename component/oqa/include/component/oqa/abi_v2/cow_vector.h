// A copy-on-write table that signal handlers read while other threads change it.
//
// The table lives in a reference-counted block. A reader takes a snapshot (one reference to
// the current block, taken under the spin lock), reads it without any lock and releases it. A
// writer changes the block in place when nobody holds a snapshot, and otherwise builds a changed
// copy and publishes it; a published block is never changed while another reference exists,
// so a snapshot keeps showing what it was taken with.
//
//   oqa::abi_v2::sync::LockWord lock{0};
//   oqa::abi_v2::detail::CowVectorPtr<Record> table(&lock);
//   table.Modify([&](auto& records) { records.push_back(record); });
//   auto snapshot = table.Snapshot();
//   for (const Record& r : snapshot) ...;
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>

#include "component/oqa/abi_v2/spin_lock.h"
#include "component/oqa/abi_v2/vector.h"

namespace oqa::abi_v2::detail {

template <class T>
struct CowVectorBlock {
  std::atomic<std::uint32_t> refs{1};
  types::vector_t<T> elements;

  std::uint32_t AddRef() noexcept { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Deletes the block when the count reaches 0.
  std::uint32_t Release() noexcept {
    // acq_rel: a writer that sees the count drop to 1 must see this reader's reads finished.
    const std::uint32_t before = refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) delete this;
    return before - 1;
  }
};

template <class T>
class CowVectorPtr {
 public:
  using Block = CowVectorBlock<T>;

  // An empty holder, e.g. for a snapshot to be taken later.
  CowVectorPtr() noexcept = default;
  // The holder inside the owning object, with the lock word it shares; starts empty.
  explicit CowVectorPtr(sync::LockWord* lock) noexcept : lock_(lock) {}
  CowVectorPtr(const CowVectorPtr&) = delete;
  CowVectorPtr& operator=(const CowVectorPtr&) = delete;
  CowVectorPtr(CowVectorPtr&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), lock_(other.lock_) {}
  CowVectorPtr& operator=(CowVectorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, nullptr);
      lock_ = other.lock_;
    }
    return *this;
  }
  ~CowVectorPtr() { reset(); }

  // One reference to the current block, taken under the lock. The snapshot is read-only.
  CowVectorPtr Snapshot() const noexcept {
    CowVectorPtr snapshot;
    sync::SpinLock::Lock(lock_);
    snapshot.block_ = block_;
    if (block_) block_->AddRef();
    sync::SpinLock::Unlock(lock_);
    return snapshot;
  }

  // Drops the held reference; the block's count after it (0 when nothing was held).
  std::uint32_t release() noexcept {
    Block* block = std::exchange(block_, nullptr);
    return block ? block->Release() : 0;
  }
  void reset() noexcept { release(); }

  // Applies change(elements) to the table: in place when nobody holds a snapshot, otherwise on
  // a copy that replaces the current block. When change throws on a copy, the table stays as
  // it was; on the block itself it must leave the elements valid.
  template <class Change>
  void Modify(Change&& change) {
    assert(lock_ != nullptr);
    sync::SpinLockGuard guard(lock_);
    guard.Lock();
    Block* old = nullptr;
    if (block_ && block_->refs.load(std::memory_order_acquire) == 1) {
      change(block_->elements);
    } else {
      std::unique_ptr<Block, Releaser> fresh(new Block);
      if (block_) {
        fresh->elements.reserve(block_->elements.size() + 1);
        fresh->elements.append(block_->elements.begin(), block_->elements.end());
      }
      change(fresh->elements);
      old = std::exchange(block_, fresh.release());
    }
    guard.Unlock();
    // Outside the lock: the old block dies with its last snapshot.
    if (old) old->Release();
  }

  const T* begin() const noexcept { return block_ ? block_->elements.begin() : nullptr; }
  const T* end() const noexcept { return block_ ? block_->elements.end() : nullptr; }
  std::uint64_t size() const noexcept { return block_ ? block_->elements.size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::uint64_t i) const noexcept { return block_->elements[i]; }
  const Block* block() const noexcept { return block_; }

 private:
  struct Releaser {
    void operator()(Block* block) const noexcept { block->Release(); }
  };

  Block* block_ = nullptr;
  sync::LockWord* lock_ = nullptr;
};

}  // namespace oqa::abi_v2::detail
