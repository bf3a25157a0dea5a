// The framework's allocator-aware vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "component/oqa/detail/alloc_helpers.h"
#include "component/oqa/services/allocator.h"

namespace oqa::types {

// Holds one reference to its allocator (null: the C heap). Growth builds the new elements
// before the old ones move, so a value taken from the vector itself may be appended; a failed
// growth leaves the vector as it was.
template <class T, class Alloc = abi_v1_allocator>
class vector_t {
  static_assert(alignof(T) <= alignof(std::max_align_t), "allocators give max_align_t blocks");

 public:
  using value_type = T;
  using size_type = std::uint64_t;
  using iterator = T*;
  using const_iterator = const T*;

  static constexpr size_type max_size() noexcept { return ~size_type{0} / sizeof(T); }

  vector_t() noexcept = default;
  explicit vector_t(IAllocator* allocator) noexcept : allocator_(allocator) {
    if (allocator_ != nullptr) allocator_->AddRef();
  }
  // An exact-size copy with the source's allocator; no storage for an empty source.
  vector_t(const vector_t& other) : vector_t(other.allocator_) {
    const size_type count = other.size();
    if (count == 0) return;
    T* fresh = allocate(count);
    try {
      copy_into(other.begin_, other.end_, fresh, count);
    } catch (...) {
      oqa::detail::FreeWithAllocator(allocator_, fresh);
      throw;
    }
    begin_ = fresh;
    end_ = fresh + count;
    end_of_storage_ = fresh + count;
  }
  // Takes the source's storage; the source is left empty and keeps its allocator.
  vector_t(vector_t&& other) noexcept : vector_t(other.allocator_) {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(end_of_storage_, other.end_of_storage_);
  }
  ~vector_t() {
    destroy_range(begin_, end_);
    free_storage();
    if (allocator_ != nullptr) allocator_->Release();
  }

  // The target ends up holding the source's allocator; its old elements go afterwards.
  vector_t& operator=(const vector_t& other) {
    if (this == &other) return *this;
    vector_t copy(other);
    swap(copy);
    return *this;
  }
  vector_t& operator=(vector_t&& other) noexcept {
    if (this == &other) return *this;
    vector_t taken(std::move(other));
    swap(taken);
    return *this;
  }

  size_type size() const noexcept { return static_cast<size_type>(end_ - begin_); }
  size_type capacity() const noexcept { return static_cast<size_type>(end_of_storage_ - begin_); }
  bool empty() const noexcept { return begin_ == end_; }
  T* data() noexcept { return begin_; }
  const T* data() const noexcept { return begin_; }
  T* begin() noexcept { return begin_; }
  T* end() noexcept { return end_; }
  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }
  T& operator[](size_type i) noexcept { return begin_[i]; }
  const T& operator[](size_type i) const noexcept { return begin_[i]; }
  T& front() noexcept { return *begin_; }
  const T& front() const noexcept { return *begin_; }
  T& back() noexcept { return end_[-1]; }
  const T& back() const noexcept { return end_[-1]; }
  IAllocator* get_allocator() const noexcept { return allocator_; }

  // Adds n elements at the end; maker(T* place) constructs one element at place.
  template <class Maker>
  void append(size_type n, Maker&& maker) {
    if (static_cast<size_type>(end_of_storage_ - end_) >= n) {
      build(end_, n, maker);
      end_ += n;
      return;
    }
    const size_type count = size();
    if (n > max_size() - count) throw std::length_error("vector::append");
    size_type capacity = count < n ? count + n : (count > max_size() / 2 ? max_size() : 2 * count);
    if (capacity < 4) capacity = 4;
    T* fresh = allocate(capacity);
    try {
      build(fresh + count, n, maker);
    } catch (...) {
      oqa::detail::FreeWithAllocator(allocator_, fresh);
      throw;
    }
    relocate_into(fresh, count, n, capacity);
  }

  // Room for n elements in all, so that appending up to them moves nothing.
  void reserve(size_type n) {
    if (n <= capacity()) return;
    if (n > max_size()) throw std::length_error("vector::reserve");
    relocate_into(allocate(n), size(), 0, n);
  }

  void push_back(const T& value) {
    append(1, [&value](T* place) { ::new (static_cast<void*>(place)) T(value); });
  }
  void push_back(T&& value) {
    append(1, [&value](T* place) { ::new (static_cast<void*>(place)) T(std::move(value)); });
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    append(1, [&](T* place) { ::new (static_cast<void*>(place)) T(std::forward<Args>(args)...); });
    return back();
  }
  // n copies of one value.
  void append_copies(size_type n, const T& value) {
    append(n, [&value](T* place) { ::new (static_cast<void*>(place)) T(value); });
  }
  // n zero (value-initialised) elements.
  void append_zeros(size_type n) {
    append(n, [](T* place) { ::new (static_cast<void*>(place)) T(); });
  }

  void pop_back() noexcept {
    --end_;
    end_->~T();
  }
  void clear() noexcept {
    destroy_range(begin_, end_);
    end_ = begin_;
  }
  // Removes [first, last); the elements after it move down.
  T* erase(T* first, T* last) {
    if (first == last) return first;
    T* to = first;
    for (T* from = last; from != end_; ++from, ++to) *to = std::move(*from);
    destroy_range(to, end_);
    end_ = to;
    return first;
  }
  T* erase(T* position) { return erase(position, position + 1); }

  void swap(vector_t& other) noexcept {
    oqa::detail::SwapAllocators(allocator_, other.allocator_);
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(end_of_storage_, other.end_of_storage_);
  }

 private:
  T* allocate(size_type count) {
    void* block = oqa::detail::Allocate(allocator_, count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  void free_storage() noexcept { oqa::detail::FreeWithAllocator(allocator_, begin_); }

  // Builds n elements at place; on an exception the built ones are destroyed in reverse.
  template <class Maker>
  static void build(T* place, size_type n, Maker& maker) {
    size_type built = 0;
    try {
      for (; built < n; ++built) maker(place + built);
    } catch (...) {
      while (built != 0) place[--built].~T();
      throw;
    }
  }

  // Copies [first, last) to `to`; on an exception the copies are destroyed in reverse.
  static void copy_into(const T* first, const T* last, T* to, size_type count) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (count != 0) std::memcpy(static_cast<void*>(to), first, count * sizeof(T));
    } else {
      (void)count;
      size_type made = 0;
      try {
        for (; first != last; ++first, ++made) ::new (static_cast<void*>(to + made)) T(*first);
      } catch (...) {
        while (made != 0) to[--made].~T();
        throw;
      }
    }
  }

  // Moves the old elements in front of the n built at fresh + count and takes the new block.
  void relocate_into(T* fresh, size_type count, size_type n, size_type capacity) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (count != 0) std::memcpy(static_cast<void*>(fresh), begin_, count * sizeof(T));
    } else if constexpr (std::is_nothrow_move_constructible_v<T>) {
      for (size_type i = 0; i < count; ++i) {
        ::new (static_cast<void*>(fresh + i)) T(std::move(begin_[i]));
      }
      destroy_range(begin_, end_);
    } else {
      try {
        copy_into(begin_, end_, fresh, count);
      } catch (...) {
        destroy_range(fresh + count, fresh + count + n);
        oqa::detail::FreeWithAllocator(allocator_, fresh);
        throw;
      }
      destroy_range(begin_, end_);
    }
    free_storage();
    begin_ = fresh;
    end_ = fresh + count + n;
    end_of_storage_ = fresh + capacity;
  }

  static void destroy_range(T* first, T* last) noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (; first != last; ++first) first->~T();
    }
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* end_of_storage_ = nullptr;
  IAllocator* allocator_ = nullptr;
};

template <class T, class Alloc>
void swap(vector_t<T, Alloc>& a, vector_t<T, Alloc>& b) noexcept {
  a.swap(b);
}

}  // namespace oqa::types
