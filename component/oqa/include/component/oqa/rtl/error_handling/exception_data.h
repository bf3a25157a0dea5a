// The data block shared by an exception and its copies, and its property rows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "component/oqa/meta/any_value.h"
#include "component/oqa/rtl/error_handling/exception_text.h"

namespace oqa::detail {

struct ExceptionProperty {
  static constexpr std::size_t kMaxNameLength = 31;
  char name[kMaxNameLength + 1] = {};
  meta::AnyValue value;  // its type id is the property's kind
};

// A growable array on the C heap; the exception code must not depend on any allocator.
template <class T>
struct CHeapArray {
  T* items = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;
};

struct ExceptionData {
  ExceptionText message;
  ExceptionText whatText;
  CHeapArray<std::uint64_t> callStack;  // innermost first
  CHeapArray<ExceptionProperty> properties;
  std::atomic<std::uint32_t> refs{1};

  ExceptionData() noexcept = default;
  ExceptionData(const ExceptionData&) = delete;
  ExceptionData& operator=(const ExceptionData&) = delete;
  ~ExceptionData();

  const ExceptionProperty* Find(const char* name) const noexcept;
  // Replaces the value of a present name, else appends a row (room for 4, then doubling).
  void Set(const char* name, meta::AnyValue value);
  // Up to 64 return addresses, doubling the buffer while it fills; drops the first skip.
  void CaptureCallStack(int skip);
};

}  // namespace oqa::detail
