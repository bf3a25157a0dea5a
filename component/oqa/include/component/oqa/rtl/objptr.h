// The RAII holder of interface pointers and the null-safe reference helpers.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"

namespace oqa {
namespace detail {

template <class I>
inline void AddRef(I* p) noexcept {
  if (p) p->AddRef();
}

template <class I>
inline void Release(I* p) noexcept {
  if (p) p->Release();
}

// Releases *slot when it is set and clears it.
template <class I>
inline void ReleaseObject(I*& slot) noexcept {
  I* p = std::exchange(slot, nullptr);
  if (p) p->Release();
}

}  // namespace detail

template <class I>
inline void ReleaseInterface(I*& slot) noexcept {
  detail::ReleaseObject(slot);
}

// Owns one reference to an interface. Copying adds a reference, destruction releases it.
template <class I>
class objptr_t {
  static_assert(
      requires { I::kIid; },
      "objptr_t<I> needs I to declare `static constexpr oqa::iid_t kIid` (its interface id)");

 public:
  objptr_t() noexcept = default;
  objptr_t(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // Shares p: adds a reference of its own.
  explicit objptr_t(I* p) noexcept : ptr_(p) { detail::AddRef(ptr_); }
  objptr_t(const objptr_t& other) noexcept : ptr_(other.ptr_) { detail::AddRef(ptr_); }
  objptr_t(objptr_t&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~objptr_t() { Release(); }

  // Copy and swap: self-assignment keeps the reference.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
  objptr_t& operator=(const objptr_t& other) noexcept {
    objptr_t(other).swap(*this);
    return *this;
  }
  objptr_t& operator=(objptr_t&& other) noexcept {
    objptr_t(std::move(other)).swap(*this);
    return *this;
  }
  objptr_t& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  // Takes over a reference the caller already owns.
  void attach(I* p) noexcept {
    Release();
    ptr_ = p;
  }
  // Gives the reference to the caller.
  [[nodiscard]] I* detach() noexcept { return std::exchange(ptr_, nullptr); }
  // Shares p (adds a reference of its own) in place of the held pointer.
  void copy_from(I* p) noexcept { objptr_t(p).swap(*this); }
  void Release() noexcept { detail::ReleaseObject(ptr_); }

  // For out-parameters: the holder must be empty.
  I** put() noexcept {
    assert(ptr_ == nullptr);
    return &ptr_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // The analyzer cannot follow the reference count that keeps ptr_ alive.
  I* get() const noexcept { return ptr_; }  // NOLINT(clang-analyzer-cplusplus.NewDelete)
  I* operator->() const noexcept { return ptr_; }
  I& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  void swap(objptr_t& other) noexcept { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const objptr_t& a, const objptr_t& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const objptr_t& a, std::nullptr_t) noexcept { return !a.ptr_; }

 private:
  I* ptr_ = nullptr;
};

// Asks obj for interface I; null when it does not offer it.
template <class I, class From>
objptr_t<I> QueryInterfaceAs(From* obj) noexcept {
  objptr_t<I> r;
  if (obj) {
    if (Failed(obj->QueryInterface(I::kIid, r.put_void()))) r.attach(nullptr);
  }
  return r;
}

template <class I, class From>
result_t QueryInterfaceAs(From* obj, objptr_t<I>& out) noexcept {
  out = nullptr;
  if (!obj) return rc::kInvalidArgument;
  result_t r = obj->QueryInterface(I::kIid, out.put_void());
  if (Failed(r)) out.attach(nullptr);
  return r;
}

// Asks the locator for interface I under service key (0: any provider).
template <class I>
result_t GetServiceAs(IServiceLocator* locator, service_id_t key, objptr_t<I>& out) noexcept {
  out = nullptr;
  if (!locator) return rc::kInvalidArgument;
  result_t r = locator->GetService(I::kIid, key, out.put_void());
  if (Failed(r)) out.attach(nullptr);
  return r;
}

template <class I>
objptr_t<I> GetServiceAs(IServiceLocator* locator, service_id_t key = 0) noexcept {
  objptr_t<I> r;
  GetServiceAs(locator, key, r);
  return r;
}

}  // namespace oqa
