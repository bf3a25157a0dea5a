// The exception filter's handler table: copy-on-write rows read from signal handlers.
#include "component/app_core/crash_handler/exception_filter.h"

#include <atomic>
#include <memory>
#include <utility>

#include "component/oqa/abi_v2/objptr.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/types/vector.h"

namespace app_core::crash_handler {
namespace detail {

// One handler with the signals it was added for; a copy shares the handler.
struct HandlerRow {
  // The row takes a reference of its own, which its destructor gives back, so the caller's
  // reference is untouched.
  HandlerRow(std::uint32_t f, IExceptionHandler* h, SignalList s)
      : flags(f), handler(oqa::abi_v2::detail::CopyObjPtr(h)), signals(std::move(s)) {}
  HandlerRow(const HandlerRow& other)
      : flags(other.flags),
        handler(oqa::abi_v2::detail::CopyObjPtr(other.handler)),
        signals(other.signals) {}
  HandlerRow(HandlerRow&& other) noexcept
      : flags(other.flags),
        handler(oqa::abi_v2::detail::MoveObjPtr(other.handler)),
        signals(std::move(other.signals)) {}
  HandlerRow& operator=(const HandlerRow&) = delete;
  HandlerRow& operator=(HandlerRow&& other) noexcept {
    if (this != &other) {
      // The old handler is released before the pointer is overwritten, or its reference would be
      // lost. The self-assignment test above matters here: without it the row would release the
      // handler it is about to keep.
      oqa::abi_v2::detail::Release(handler);
      flags = other.flags;
      handler = oqa::abi_v2::detail::MoveObjPtr(other.handler);
      // vector_t has no move assignment: its copy assignment may allocate and throw here.
      SignalList moved(std::move(other.signals));
      signals.swap(moved);
    }
    return *this;
  }
  ~HandlerRow() { oqa::abi_v2::detail::Release(handler); }

  bool Lists(std::int32_t signal) const noexcept {
    for (std::int32_t s : signals) {
      if (s == signal) return true;
    }
    return false;
  }

  std::uint32_t flags;
  IExceptionHandler* handler;
  SignalList signals;
};

using RowVector = oqa::types::vector_t<HandlerRow>;

// A published block is never changed while a snapshot of it exists; its rows keep their
// handlers alive for as long as the block lives.
struct RowBlock {
  // The starting count of 1 is the table's own reference, and each snapshot adds one. A count of 1
  // seen under the lock therefore means that no reader is left.
  std::atomic<std::uint32_t> refs{1};
  RowVector rows;

  void AddRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    // acq_rel: the writer that sees the count drop to 1 must see this reader done.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

struct HandlerTable {
  // Stays null until the first Modify call, which is why readers check a snapshot's block before
  // using it.
  RowBlock* block = nullptr;

  ~HandlerTable() {
    if (block) block->Release();
  }

  struct Snapshot {
    RowBlock* block = nullptr;
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
      if (block) block->Release();
    }
  };

  // Reading the pointer and raising the count happen under one lock. Otherwise a writer could swap
  // the block and drop its last reference between the two steps, leaving the reader with freed
  // memory.
  void TakeSnapshot(oqa::abi_v2::sync::LockWord* lock, Snapshot& out) const noexcept {
    oqa::abi_v2::sync::SpinLock::Lock(lock);
    out.block = block;
    if (block) block->AddRef();
    oqa::abi_v2::sync::SpinLock::Unlock(lock);
  }

  // change(rows) in place when nobody holds a snapshot, else on a copy with one spare row.
  template <class Change>
  auto Modify(oqa::abi_v2::sync::LockWord* lock, Change&& change) {
    oqa::abi_v2::sync::SpinLockGuard guard(lock);
    guard.Lock();
    if (!block) block = new RowBlock;
    RowBlock* old = nullptr;
    decltype(change(block->rows)) result;
    // The lock is held, so no new snapshot can appear after this test. The acquire load pairs with
    // the release in RowBlock::Release, so a departed reader's accesses are finished before the
    // rows are changed in place.
    if (block->refs.load(std::memory_order_acquire) == 1) {
      result = change(block->rows);
    } else {
      // If copying a row or running change throws, this holder frees the unfinished block and the
      // published one stays as it was. The exception then goes on to the caller's catch.
      std::unique_ptr<RowBlock, void (*)(RowBlock*)> fresh(new RowBlock,
                                                           [](RowBlock* b) { b->Release(); });
      for (const HandlerRow& row : block->rows) fresh->rows.push_back(row);
      result = change(fresh->rows);
      old = std::exchange(block, fresh.release());
    }
    guard.Unlock();
    // Drops the table's reference to the replaced block; the last snapshot holder deletes it if
    // readers remain. This is done after unlocking because deleting the block releases its
    // handlers, which may run their code.
    if (old) old->Release();
    return result;
  }
};

}  // namespace detail

ExceptionFilter::ExceptionFilter(oqa::ITracer* tracer) : table_(new detail::HandlerTable) {
  tracer_ = tracer;
}

ExceptionFilter::~ExceptionFilter() { delete table_; }

oqa::result_t ExceptionFilter::AddExceptionHandler(const std::int32_t* first,
                                                   const std::int32_t* last, std::uint32_t flags,
                                                   IExceptionHandler* handler) {
  try {
    SignalList signals;
    signals.append(first, last);
    // The row is built before Modify takes the lock, which keeps this allocation out of the locked
    // section. Nothing looks for duplicates: a handler added twice has two rows and needs two
    // removals.
    detail::HandlerRow row(flags, handler, std::move(signals));
    return table_->Modify(&lock_, [&](detail::RowVector& rows) {
      rows.push_back(row);
      return oqa::rc::kOk;
    });
  } catch (...) {
    return oqa::HandleException(tracer_, "AddExceptionHandler");
  }
}

oqa::result_t ExceptionFilter::RemoveExceptionHandler(IExceptionHandler* handler) {
  return RemoveExceptionHandler(handler, nullptr);
}

// Erases the first row whose handler has this address, which is the oldest one, or returns
// kNotFound. The caller's own reference to the handler is not affected.
oqa::result_t ExceptionFilter::RemoveExceptionHandler(IExceptionHandler* handler,
                                                      SignalList* removed) noexcept {
  try {
    return table_->Modify(&lock_, [&](detail::RowVector& rows) {
      for (detail::HandlerRow* row = rows.begin(); row != rows.end(); ++row) {
        if (row->handler != handler) continue;
        // The signals are copied out before the erase, as the row and its list are gone
        // afterwards.
        if (removed) removed->append(row->signals.begin(), row->signals.end());
        rows.erase(row);
        return oqa::rc::kOk;
      }
      return oqa::rc::kNotFound;
    });
  } catch (...) {
    return oqa::HandleException(tracer_, "RemoveExceptionHandler");
  }
}

// Asks the handlers that list the signal in turn, on a snapshot, so a handler runs without the
// table lock held and its row stays alive even if it is removed meanwhile. Returns 0 when claimed
// and 1 when nobody wanted the signal.
oqa::result_t ExceptionFilter::HandleException(const SignalContext* record,
                                               posix::dump_writer::IDumpWriter** writer) noexcept {
  try {
    detail::HandlerTable::Snapshot snapshot;
    table_->TakeSnapshot(&lock_, snapshot);
    if (!snapshot.block) return 1;
    const detail::RowVector& rows = snapshot.block->rows;
    // Rows are appended on adding, so walking backwards asks the newest handler first. The test
    // comes before the decrement takes effect: with three rows i is 2, 1, 0, and an empty table
    // skips the loop without the unsigned index wrapping.
    for (auto i = rows.size(); i-- > 0;) {
      const detail::HandlerRow& row = rows[i];
      if (!row.Lists(record->signal)) continue;
      posix::dump_writer::IDumpWriter* local = nullptr;
      const oqa::result_t r = row.handler->HandleException(record, &local);
      if (r == 0) {
        // On a claim the writer's reference passes to the caller; a caller that gave no place for
        // it has it released here.
        if (writer) {
          *writer = local;
        } else {
          oqa::abi_v2::detail::Release(local);
        }
        return 0;
      }
      oqa::abi_v2::detail::Release(local);
      // 1 means "not mine" and moves on to the next older row. Any other nonzero result ends the
      // search at once, and older handlers are not asked.
      if (r != 1) return r;
    }
    return 1;
  } catch (...) {
    return oqa::HandleException(tracer_, "HandleException");
  }
}

bool ExceptionFilter::IsHandled(std::int32_t signal) const noexcept {
  detail::HandlerTable::Snapshot snapshot;
  table_->TakeSnapshot(&lock_, snapshot);
  if (!snapshot.block) return false;
  for (const detail::HandlerRow& row : snapshot.block->rows) {
    if (row.Lists(signal)) return true;
  }
  return false;
}

}  // namespace app_core::crash_handler
