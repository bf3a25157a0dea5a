// The holder of a component object by its own class, for the callers of the class's operations
// that lie outside its interfaces, and the creation functions that fill it.
#pragma once

#include <cstddef>
#include <utility>

#include "component/oqa/rtl/object.h"
#include "component/oqa/services/service_locator.h"

namespace zeph::avs {

// Owns one reference, as the framework's interface holder does; copying adds one.
template <class T>
class ObjectRef {
 public:
  ObjectRef() noexcept = default;
  ObjectRef(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // Shares p: adds a reference of its own.
  explicit ObjectRef(T* p) noexcept : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ObjectRef(const ObjectRef& other) noexcept : ObjectRef(other.ptr_) {}
  ObjectRef(ObjectRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ObjectRef() { Release(); }

  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): copy and swap.
  ObjectRef& operator=(const ObjectRef& other) noexcept {
    ObjectRef(other).swap(*this);
    return *this;
  }
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    ObjectRef(std::move(other)).swap(*this);
    return *this;
  }
  ObjectRef& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  // Takes over a reference the caller already owns.
  void attach(T* p) noexcept {
    Release();
    ptr_ = p;
  }
  [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }
  void Release() noexcept {
    T* p = std::exchange(ptr_, nullptr);
    if (p) p->Release();
  }

  T* get() const noexcept { return ptr_; }  // NOLINT(clang-analyzer-cplusplus.NewDelete)
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  void swap(ObjectRef& other) noexcept { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const ObjectRef& a, const ObjectRef& b) noexcept {
    return a.ptr_ == b.ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

// T on the global heap; a construction failure is logged through log_locator's tracer.
template <class T, class... A>
oqa::result_t CreateSimpleObjectRef(ObjectRef<T>& out, oqa::IServiceLocator* log_locator,
                                    A&&... args) noexcept {
  out = nullptr;
  try {
    out.attach(oqa::ObjectCreator<T, oqa::SimpleObjectFactory>::New(std::forward<A>(args)...));
  } catch (...) {
    return oqa::HandleConstructionException(log_locator);
  }
  return oqa::rc::kOk;
}

// T through the locator's allocator; the constructor receives the locator first.
template <class T, class... A>
oqa::result_t CreateObjectRef(oqa::IServiceLocator* locator, ObjectRef<T>& out,
                              A&&... args) noexcept {
  out = nullptr;
  oqa::Object<T, oqa::LocatorObjectFactory>* raw = nullptr;
  const oqa::result_t r = oqa::CreateObjectNoQuery<T>(locator, &raw, std::forward<A>(args)...);
  if (oqa::Failed(r)) return r;
  if (!raw) return oqa::rc::kUnexpected;
  out.attach(raw);
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
