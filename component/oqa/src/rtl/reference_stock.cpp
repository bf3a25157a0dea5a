// The thread's stock of references: a few entries, each an object's count and the references
// this thread holds of it beyond those its code holds.
#include "component/oqa/rtl/reference_stock.h"

#include <cstddef>

namespace oqa {
namespace {

// A batch is taken from an object's count when the stock is empty and given back when the stock
// reaches two batches, so a thread writes the count at most once per batch of references.
constexpr std::uint32_t kBatch = 1024;
constexpr std::size_t kEntries = 8;

struct StockEntry {
  std::atomic<std::uint32_t>* refs = nullptr;
  void* object = nullptr;
  detail::StockedDestroy destroy = nullptr;
  std::uint32_t held = 0;  // references in stock, all counted in *refs
};

struct ThreadStock {
  unsigned depth = 0;
  StockEntry entries[kEntries];
};

thread_local ThreadStock t_stock;

// The entry of the count, or an empty one made its own; null when every entry holds a stock of
// other objects. An entry whose stock is empty may name an object that is gone: it claims
// nothing of it and is taken over by the next object.
StockEntry* EntryOf(ThreadStock& stock, std::atomic<std::uint32_t>* refs) noexcept {
  for (StockEntry& entry : stock.entries) {
    if (entry.refs == refs) return &entry;
  }
  for (StockEntry& entry : stock.entries) {
    if (entry.held == 0) {
      entry.refs = refs;
      return &entry;
    }
  }
  return nullptr;
}

// The calling thread's entry of the object while a scope is open, else null.
StockEntry* OpenEntry(std::atomic<std::uint32_t>& refs, void* object,
                      detail::StockedDestroy destroy) noexcept {
  ThreadStock& stock = t_stock;
  if (stock.depth == 0) return nullptr;
  StockEntry* const entry = EntryOf(stock, &refs);
  if (!entry) return nullptr;
  entry->object = object;
  entry->destroy = destroy;
  return entry;
}

}  // namespace

ReferenceStockScope::ReferenceStockScope() noexcept { ++t_stock.depth; }

ReferenceStockScope::~ReferenceStockScope() {
  ThreadStock& stock = t_stock;
  if (--stock.depth != 0) return;
  // Outside the stock from here: the destructions below count their own references directly.
  for (StockEntry& entry : stock.entries) {
    const std::uint32_t held = entry.held;
    std::atomic<std::uint32_t>* const refs = entry.refs;
    void* const object = entry.object;
    const detail::StockedDestroy destroy = entry.destroy;
    entry = StockEntry{};
    if (held == 0) continue;
    if (refs->fetch_sub(held, std::memory_order_acq_rel) == held) destroy(object);
  }
}

namespace detail {

bool TakeStockedReference(std::atomic<std::uint32_t>& refs, void* object,
                          StockedDestroy destroy) noexcept {
  StockEntry* const entry = OpenEntry(refs, object, destroy);
  if (!entry) return false;
  if (entry->held == 0) {
    // The caller holds a reference already, so the count cannot be reaching zero meanwhile.
    refs.fetch_add(kBatch, std::memory_order_relaxed);
    entry->held = kBatch;
  }
  --entry->held;
  return true;
}

bool GiveStockedReference(std::atomic<std::uint32_t>& refs, void* object,
                          StockedDestroy destroy) noexcept {
  StockEntry* const entry = OpenEntry(refs, object, destroy);
  if (!entry) return false;
  if (++entry->held >= 2 * kBatch) {
    // What stays in stock is still counted, so the count stays above zero.
    refs.fetch_sub(kBatch, std::memory_order_release);
    entry->held -= kBatch;
  }
  return true;
}

}  // namespace detail
}  // namespace oqa
