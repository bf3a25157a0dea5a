// Per-thread stocks of references to the few objects that every scanning thread references for
// every object it makes: the allocator that every string and component holds, the tracer that
// every component holds. Their counts would otherwise be one cache line written by every thread
// many times per file.
//
// A class opts in with `static constexpr bool kStockedReferences = true;`. Inside a
// ReferenceStockScope, a reference taken to such an object comes from the thread's stock, which
// takes a batch from the object's count when it runs out, and a reference given back goes to the
// stock, which returns a batch when it holds too many. The object's count is therefore never
// below the references really held, so it is never destroyed early; a last reference given back
// inside a scope destroys the object when the scope's thread leaves its outermost scope and
// returns the stock. Outside every scope, references are counted as for any other object.
#pragma once

#include <atomic>
#include <cstdint>

namespace oqa {

// Opens the calling thread's stock for its lifetime; scopes nest, and the outermost one returns
// what the thread holds in stock when it ends. A scope belongs to the thread that made it.
class ReferenceStockScope {
 public:
  ReferenceStockScope() noexcept;
  ~ReferenceStockScope();
  ReferenceStockScope(const ReferenceStockScope&) = delete;
  ReferenceStockScope& operator=(const ReferenceStockScope&) = delete;
};

namespace detail {

using StockedDestroy = void (*)(void* object);

// True when the reference was taken from or given to the thread's stock; false when no scope is
// open or the stock has no room for another object, and the caller counts it itself.
bool TakeStockedReference(std::atomic<std::uint32_t>& refs, void* object,
                          StockedDestroy destroy) noexcept;
bool GiveStockedReference(std::atomic<std::uint32_t>& refs, void* object,
                          StockedDestroy destroy) noexcept;

template <class T>
concept HasStockedReferences = requires {
  requires T::kStockedReferences;
};

}  // namespace detail
}  // namespace oqa
