// The crash-handling library's vector of plain records: copied bytewise, grown by doubling.
//
// It keeps the layout of the framework's vector (begin, end, end of storage, one allocator
// reference, the C heap when there is none), restricted to trivially copyable elements so that
// moving storage is one block copy and destruction only frees.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "component/oqa/detail/alloc_helpers.h"
#include "component/oqa/services/allocator.h"

namespace oqa::abi_v2::types {

template <class T>
class vector_t {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved bytewise");

 public:
  using value_type = T;
  using size_type = std::uint64_t;

  static constexpr size_type max_size() noexcept { return ~size_type{0} / sizeof(T); }

  vector_t() noexcept = default;
  explicit vector_t(IAllocator* allocator) noexcept : allocator_(allocator) {
    if (allocator_) allocator_->AddRef();
  }
  // An exact-size copy sharing the source's allocator.
  vector_t(const vector_t& other) : vector_t(other.allocator_) {
    const size_type count = other.size();
    if (count > max_size()) throw std::length_error("construct");
    if (count == 0) return;
    begin_ = allocate(count);
    move_range(other.begin_, other.end_, begin_);
    end_ = begin_ + count;
    capacity_end_ = end_;
  }
  vector_t(vector_t&& other) noexcept
      : begin_(std::exchange(other.begin_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        capacity_end_(std::exchange(other.capacity_end_, nullptr)),
        allocator_(other.allocator_) {
    if (allocator_) allocator_->AddRef();
  }
  vector_t& operator=(const vector_t& other) {
    if (this != &other) {
      vector_t copy(other);
      swap(copy);
    }
    return *this;
  }
  ~vector_t() {
    deallocate(begin_);
    if (allocator_) allocator_->Release();
  }

  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }
  T* begin() noexcept { return begin_; }
  T* end() noexcept { return end_; }
  const T* data() const noexcept { return begin_; }
  size_type size() const noexcept { return static_cast<size_type>(end_ - begin_); }
  size_type capacity() const noexcept { return static_cast<size_type>(capacity_end_ - begin_); }
  bool empty() const noexcept { return begin_ == end_; }
  T& operator[](size_type i) noexcept { return begin_[i]; }
  const T& operator[](size_type i) const noexcept { return begin_[i]; }
  IAllocator* get_allocator() const noexcept { return allocator_; }

  // Storage for count elements through the allocator (malloc without one).
  T* allocate(size_type count) {
    void* block = oqa::detail::Allocate(allocator_, count * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* storage) noexcept { oqa::detail::FreeWithAllocator(allocator_, storage); }

  void reserve(size_type count) {
    if (count > max_size()) throw std::length_error("vector::reserve");
    if (count > capacity()) relocate(count);
  }

  // Appends n copies of value; the value may be an element of this vector.
  void append(size_type n, const T& value) {
    if (n > capacity() - size()) {
      const T copy = value;
      relocate(grow_size(n));
      fill(n, copy);
    } else {
      fill(n, value);
    }
  }
  void push_back(const T& value) { append(1, value); }

  // Appends the range [first, last), which must not lie inside this vector.
  void append(const T* first, const T* last) {
    const auto n = static_cast<size_type>(last - first);
    if (n > capacity() - size()) relocate(grow_size(n));
    move_range(first, last, end_);
    end_ += n;
  }

  // Replaces the elements by the range [first, last), which must not lie inside this vector.
  void assign(const T* first, const T* last) {
    end_ = begin_;
    append(first, last);
  }

  // Removes [first, last), keeping the order of the rest.
  void erase(T* first, T* last) noexcept {
    if (first == last) return;
    std::memmove(static_cast<void*>(first), last,
                 static_cast<std::size_t>(end_ - last) * sizeof(T));
    end_ -= last - first;
  }

  void clear() noexcept { end_ = begin_; }

  void swap(vector_t& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(capacity_end_, other.capacity_end_);
    oqa::detail::SwapAllocators(allocator_, other.allocator_);
  }

  // Bytewise copy of [first, last) to dest.
  static void move_range(const T* first, const T* last, T* dest) noexcept {
    if (first != last) {
      std::memcpy(static_cast<void*>(dest), first,
                  static_cast<std::size_t>(last - first) * sizeof(T));
    }
  }

  // The capacity for n more elements: size + max(size, n), at most max_size(), at least 4.
  size_type grow_size(size_type n) const {
    const size_type count = size();
    if (n > max_size() - count) throw std::length_error("vector::append");
    const size_type extra = count > n ? count : n;
    size_type grown = extra > max_size() - count ? max_size() : count + extra;
    return grown < 4 ? 4 : grown;
  }

 private:
  void relocate(size_type capacity) {
    T* fresh = allocate(capacity);
    const size_type count = size();
    move_range(begin_, end_, fresh);
    deallocate(begin_);
    begin_ = fresh;
    end_ = fresh + count;
    capacity_end_ = fresh + capacity;
  }

  void fill(size_type n, const T& value) noexcept {
    for (size_type i = 0; i < n; ++i) end_[i] = value;
    end_ += n;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* capacity_end_ = nullptr;
  IAllocator* allocator_ = nullptr;
};

}  // namespace oqa::abi_v2::types
