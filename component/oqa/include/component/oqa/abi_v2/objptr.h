// Interface holders of the crash-handling library: null-safe reference helpers and a holder
// that may stay empty, for services whose absence the caller decides about.
//
//   auto writer = oqa::abi_v2::detail::QueryServiceOptional<IDumpWriter>(locator);
//   if (!writer) ...;                                  // nobody offers it
//   IDumpWriter* w = oqa::abi_v2::GetServiceOrThrow<IDumpWriter>(locator);  // or throw
#pragma once

#include <utility>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"

namespace oqa::abi_v2 {
namespace detail {

// Releases *slot when it is set and clears it.
template <class I>
inline void Release(I*& slot) noexcept {
  I* p = std::exchange(slot, nullptr);
  if (p) p->Release();
}

// Shares p: the returned pointer carries a reference of its own.
template <class I>
[[nodiscard]] inline I* CopyObjPtr(I* p) noexcept {
  if (p) p->AddRef();
  return p;
}

// Takes the reference out of *slot, leaving it null.
template <class I>
[[nodiscard]] inline I* MoveObjPtr(I*& slot) noexcept {
  return std::exchange(slot, nullptr);
}

// Owns one reference, or nothing. Moving leaves the source empty; it cannot be copied, so the
// reference has exactly one owner.
template <class I>
class OptionalObjPtr {
 public:
  OptionalObjPtr() noexcept = default;
  // Takes over a reference the caller owns (null gives an empty holder).
  explicit OptionalObjPtr(I* adopted) noexcept : ptr_(adopted) {}
  OptionalObjPtr(OptionalObjPtr&& other) noexcept : ptr_(MoveObjPtr(other.ptr_)) {}
  OptionalObjPtr& operator=(OptionalObjPtr&& other) noexcept {
    if (this != &other) {
      Release(ptr_);
      ptr_ = MoveObjPtr(other.ptr_);
    }
    return *this;
  }
  OptionalObjPtr(const OptionalObjPtr&) = delete;
  OptionalObjPtr& operator=(const OptionalObjPtr&) = delete;
  ~OptionalObjPtr() { Release(ptr_); }

  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  I* get() const noexcept { return ptr_; }
  I* operator->() const noexcept { return ptr_; }
  // Gives the reference to the caller; the holder is empty afterwards.
  [[nodiscard]] I* detach() noexcept { return MoveObjPtr(ptr_); }

 private:
  I* ptr_ = nullptr;
};

// Asks the locator for I under key; an empty holder when the locator fails or answers null.
// The locator's answer goes to *result when it is wanted (0x80000046 without a locator).
template <class I>
OptionalObjPtr<I> QueryServiceOptional(IServiceLocator* locator, service_id_t key = 0,
                                       result_t* result = nullptr) noexcept {
  void* p = nullptr;
  result_t r = locator ? locator->GetService(I::kIid, key, &p) : rc::kInvalidArgument;
  if (Succeeded(r) && !p) r = rc::kUnexpected;
  if (result) *result = r;
  if (Failed(r)) return OptionalObjPtr<I>();
  return OptionalObjPtr<I>(static_cast<I*>(p));
}

}  // namespace detail

// The service with one reference, or GetInterfaceException "Can't get interface" carrying the
// id, the key and the locator's code.
template <class I>
I* GetServiceOrThrow(IServiceLocator* locator, service_id_t key = 0) {
  result_t r = rc::kOk;
  detail::OptionalObjPtr<I> found = detail::QueryServiceOptional<I>(locator, key, &r);
  if (!found)
    throw GetInterfaceException(__FILE__, __LINE__, "Can't get interface", I::kIid, key, r);
  return found.detach();
}

}  // namespace oqa::abi_v2
