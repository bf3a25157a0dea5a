// The framework's allocator-aware string (8-bit and UTF-16) and its non-owning view.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "component/oqa/detail/alloc_helpers.h"
#include "component/oqa/services/allocator.h"

namespace oqa {

template <class CharT>
struct char_traits : std::char_traits<CharT> {};

namespace types {
namespace detail {

// Units are ordered as unsigned values; with fold, 'a'..'z' count as 'A'..'Z' and nothing else.
template <class CharT>
int CompareUnits(const CharT* left, std::uint64_t left_size, const CharT* right,
                 std::uint64_t right_size, bool fold) noexcept {
  using Unit = std::make_unsigned_t<CharT>;
  const std::uint64_t common = left_size < right_size ? left_size : right_size;
  for (std::uint64_t i = 0; i < common; ++i) {
    Unit a = static_cast<Unit>(left[i]);
    Unit b = static_cast<Unit>(right[i]);
    if (fold) {
      if (a >= 'a' && a <= 'z') a = static_cast<Unit>(a - ('a' - 'A'));
      if (b >= 'a' && b <= 'z') b = static_cast<Unit>(b - ('a' - 'A'));
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (left_size == right_size) return 0;
  return left_size < right_size ? -1 : 1;
}

template <class CharT>
std::uint64_t TextLength(const CharT* text) noexcept {
  return text != nullptr ? std::char_traits<CharT>::length(text) : 0;
}

// Keeps the buffer that a growing string left, so that a source text inside it stays readable
// until the copy is done; freed through the owning string's allocator.
template <class CharT>
struct string_old_buffer {
  CharT* buffer = nullptr;
  IAllocator** allocator = nullptr;
  std::uint64_t count = 0;  // capacity + 1 of the string that owned the buffer

  string_old_buffer() = default;
  string_old_buffer(const string_old_buffer&) = delete;
  string_old_buffer& operator=(const string_old_buffer&) = delete;
  ~string_old_buffer() { reset(); }

  void reset() noexcept {
    if (buffer != nullptr) oqa::detail::FreeWithAllocator(*allocator, buffer);
    buffer = nullptr;
    allocator = nullptr;
    count = 0;
  }
  void hold(CharT* old, IAllocator** owner, std::uint64_t units) noexcept {
    reset();
    buffer = old;
    allocator = owner;
    count = units;
  }
};

}  // namespace detail

template <class CharT>
class basic_string_view {
 public:
  using value_type = CharT;
  using size_type = std::uint64_t;
  using const_pointer = const CharT*;
  using const_iterator = const CharT*;

  constexpr basic_string_view() noexcept = default;
  constexpr basic_string_view(const CharT* data, size_type size) noexcept
      : data_(data), size_(size) {}
  // NUL-terminated text; null gives the empty view.
  basic_string_view(const CharT* text) noexcept  // NOLINT(google-explicit-constructor)
      : data_(text), size_(detail::TextLength(text)) {}

  constexpr const CharT* data() const noexcept { return data_; }
  constexpr size_type size() const noexcept { return size_; }
  constexpr size_type length() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const CharT* begin() const noexcept { return data_; }
  constexpr const CharT* end() const noexcept { return data_ + size_; }
  constexpr const CharT& operator[](size_type i) const noexcept { return data_[i]; }

  const CharT& at(size_type i) const {
    if (i >= size_) throw std::out_of_range("oqa::basic_string_view::at()");
    return data_[i];
  }

  int compare(basic_string_view other) const noexcept {
    return detail::CompareUnits(data_, size_, other.data_, other.size_, false);
  }

  friend bool operator==(basic_string_view a, basic_string_view b) noexcept {
    return a.compare(b) == 0;
  }
  friend bool operator<(basic_string_view a, basic_string_view b) noexcept {
    return a.compare(b) < 0;
  }

 private:
  const CharT* data_ = nullptr;
  size_type size_ = 0;
};

// Holds one reference to its allocator (null: the C heap). Texts of up to 15 bytes or 7 UTF-16
// units live in the object itself; the unit at index size() is always 0.
template <class CharT, class Traits = char_traits<CharT>, class Alloc = abi_v1_allocator>
class basic_string_t {
 public:
  using value_type = CharT;
  using traits_type = Traits;
  using size_type = std::uint64_t;
  using iterator = CharT*;
  using const_iterator = const CharT*;
  using view_type = basic_string_view<CharT>;
  using old_buffer = detail::string_old_buffer<CharT>;

  static constexpr size_type kInlineUnits = 16 / sizeof(CharT);
  static constexpr size_type kInlineCapacity = kInlineUnits - 1;
  static constexpr size_type npos = ~size_type{0};
  static constexpr size_type max_size() noexcept { return ~size_type{0} / sizeof(CharT) - 1; }

  basic_string_t() noexcept : basic_string_t(static_cast<IAllocator*>(nullptr)) {}
  explicit basic_string_t(IAllocator* allocator) noexcept
      : data_(inline_), size_(0), capacity_(kInlineCapacity), allocator_(allocator) {
    for (auto& unit : inline_) unit = 0;
    if (allocator_ != nullptr) allocator_->AddRef();
  }
  basic_string_t(const CharT* text, size_type n, IAllocator* allocator = nullptr)
      : basic_string_t(allocator) {
    if constexpr (sizeof(CharT) == 2) {
      if (n > max_size()) throw std::length_error("oqa::basic_string_t constructor");
      if (n > capacity_) {
        CharT* fresh = allocate_units(n + 1);
        data_ = fresh;
        capacity_ = n;
        data_[0] = 0;
      }
    }
    append(text, n);
  }
  // NUL-terminated text; null gives the empty string.
  basic_string_t(const CharT* text,  // NOLINT(google-explicit-constructor)
                 IAllocator* allocator = nullptr)
      : basic_string_t(allocator) {
    append(text, detail::TextLength(text));
  }
  explicit basic_string_t(view_type text, IAllocator* allocator = nullptr)
      : basic_string_t(text.data(), text.size(), allocator) {}
  basic_string_t(const basic_string_t& other) : basic_string_t(other.allocator_) {
    append(other.data_, other.size_);
  }
  // Takes the source's buffer; the source is left empty and inline and keeps its allocator.
  basic_string_t(basic_string_t&& other) noexcept : basic_string_t(other.allocator_) {
    take_storage(other);
  }
  ~basic_string_t() {
    free_storage(nullptr);
    if (allocator_ != nullptr) allocator_->Release();
  }

  basic_string_t& operator=(const basic_string_t& other) {
    if (this == &other) return *this;
    if (allocator_ == other.allocator_) {
      assign(other.data_, other.size_);
    } else {
      basic_string_t copy(other);
      swap(copy);
    }
    return *this;
  }
  basic_string_t& operator=(basic_string_t&& other) noexcept {
    if (this == &other) return *this;
    free_storage(nullptr);
    data_ = inline_;
    capacity_ = kInlineCapacity;
    size_ = 0;
    if (other.allocator_ != nullptr) other.allocator_->AddRef();
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = other.allocator_;
    take_storage(other);
    return *this;
  }
  basic_string_t& operator=(const CharT* text) { return assign(text); }
  basic_string_t& operator=(view_type text) { return assign(text.data(), text.size()); }

  // --- access ---
  size_type size() const noexcept { return size_; }
  size_type length() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  CharT* data() noexcept { return data_; }
  const CharT* data() const noexcept { return data_; }
  const CharT* c_str() const noexcept { return data_; }
  CharT* begin() noexcept { return data_; }
  CharT* end() noexcept { return data_ + size_; }
  const CharT* begin() const noexcept { return data_; }
  const CharT* end() const noexcept { return data_ + size_; }
  CharT& operator[](size_type i) noexcept { return data_[i]; }
  const CharT& operator[](size_type i) const noexcept { return data_[i]; }
  CharT& back() noexcept { return data_[size_ - 1]; }
  const CharT& back() const noexcept { return data_[size_ - 1]; }
  IAllocator* get_allocator() const noexcept { return allocator_; }
  view_type view() const noexcept { return view_type(data_, size_); }
  operator view_type() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)

  // --- growth ---

  // Ensures room for n more units. With a holder, a heap buffer that growth leaves is handed to
  // it instead of being freed. The terminator is the caller's to write.
  void reserve_extra(size_type n, old_buffer* holder = nullptr) {
    if (capacity_ - size_ >= n) return;
    if (n > max_size() - size_) throw std::length_error("oqa::basic_string_t::reserve_extra()");
    const size_type capacity = grown_capacity(size_ + n);
    CharT* fresh = allocate_units(capacity + 1);
    copy_units(fresh, data_, size_);
    free_storage(holder);
    data_ = fresh;
    capacity_ = capacity;
  }

  // Grows by n units with the gap at pos + overwrite; the overwrite units after pos are the
  // caller's to replace and are not carried to a new buffer.
  void resize_extra_at(size_type n, size_type pos, size_type overwrite,
                       old_buffer* holder = nullptr) {
    const size_type tail_from = pos + overwrite;
    if (capacity_ - size_ >= n) {
      move_units(data_ + tail_from + n, data_ + tail_from, size_ - tail_from);
      size_ += n;
      data_[size_] = 0;
      return;
    }
    if (n > max_size() - size_) throw std::length_error("oqa::basic_string_t::resize_extra_at");
    const size_type capacity = grown_capacity(size_ + n);
    CharT* fresh = allocate_units(capacity + 1);
    copy_units(fresh, data_, pos);
    copy_units(fresh + tail_from + n, data_ + tail_from, size_ - tail_from);
    fresh[size_ + n] = 0;
    free_storage(holder);
    data_ = fresh;
    size_ += n;
    capacity_ = capacity;
  }

  void reserve(size_type n) {
    if (capacity_ < n) {
      reserve_extra(n - size_);
      data_[size_] = 0;
    }
  }

  void resize(size_type n, CharT unit = CharT()) {
    if (n > size_) {
      if (n > capacity_) reserve_extra(n - size_);
      fill_units(data_ + size_, n - size_, unit);
    }
    size_ = n;
    data_[size_] = 0;
  }

  void clear() noexcept {
    size_ = 0;
    data_[0] = 0;
  }

  // --- append ---

  // The source may lie inside this string.
  basic_string_t& append(const CharT* text, size_type n) {
    old_buffer holder;
    reserve_extra(n, &holder);
    move_units(data_ + size_, text, n);
    size_ += n;
    data_[size_] = 0;
    return *this;
  }
  basic_string_t& append(const CharT* first, const CharT* last) {
    return append(first, static_cast<size_type>(last - first));
  }
  basic_string_t& append(const CharT* text) { return append(text, detail::TextLength(text)); }
  basic_string_t& append(view_type text) { return append(text.data(), text.size()); }
  basic_string_t& append(const basic_string_t& other) { return append(other.data_, other.size_); }
  // n copies of one unit; a value that does not fit in a unit appends nothing.
  basic_string_t& append(size_type n, std::uint32_t unit) {
    using Unit = std::make_unsigned_t<CharT>;
    if (unit > static_cast<std::uint32_t>(static_cast<Unit>(~Unit{0}))) return *this;
    reserve_extra(n);
    fill_units(data_ + size_, n, static_cast<CharT>(unit));
    size_ += n;
    data_[size_] = 0;
    return *this;
  }
  // At most count units of source from pos on.
  basic_string_t& append(const basic_string_t& source, size_type pos, size_type count) {
    if (pos > source.size_) throw std::out_of_range("oqa::basic_string_t::append()");
    const size_type left = source.size_ - pos;
    return append(source.data_ + pos, count < left ? count : left);
  }
  void push_back(CharT unit) { append(&unit, 1); }
  basic_string_t& operator+=(const basic_string_t& other) { return append(other); }
  basic_string_t& operator+=(view_type text) { return append(text); }
  basic_string_t& operator+=(const CharT* text) { return append(text); }
  basic_string_t& operator+=(CharT unit) {
    push_back(unit);
    return *this;
  }

  // --- insert, replace, erase ---

  // pos must not exceed size(). A source overlapping the string is copied first.
  basic_string_t& insert(size_type pos, const CharT* text, size_type n) {
    if (overlaps(text, n)) {
      basic_string_t copy(text, n, allocator_);
      return insert(pos, copy.data_, n);
    }
    resize_extra_at(n, pos, 0);
    copy_units(data_ + pos, text, n);
    return *this;
  }
  basic_string_t& insert(size_type pos, const CharT* first, const CharT* last) {
    return insert(pos, first, static_cast<size_type>(last - first));
  }
  basic_string_t& insert(size_type pos, const CharT* text) {
    return insert(pos, text, detail::TextLength(text));
  }
  basic_string_t& insert(size_type pos, view_type text) {
    return insert(pos, text.data(), text.size());
  }

  // Replaces up to count units from pos by the text.
  basic_string_t& replace(size_type pos, size_type count, const CharT* text, size_type n) {
    if (pos > size_) throw std::out_of_range("oqa::basic_string_t::replace");
    if (count > size_ - pos) count = size_ - pos;
    if (overlaps(text, n)) {
      basic_string_t copy(text, n, allocator_);
      return replace(pos, count, copy.data_, n);
    }
    if (n > count) {
      resize_extra_at(n - count, pos, count);
    } else {
      move_units(data_ + pos + n, data_ + pos + count, size_ - pos - count);
      size_ -= count - n;
      data_[size_] = 0;
    }
    copy_units(data_ + pos, text, n);
    return *this;
  }
  basic_string_t& replace(size_type pos, size_type count, view_type text) {
    return replace(pos, count, text.data(), text.size());
  }

  basic_string_t& erase(size_type pos, size_type count = npos) {
    if (pos > size_) throw std::out_of_range("oqa::basic_string_t::erase");
    if (count > size_ - pos) count = size_ - pos;
    move_units(data_ + pos, data_ + pos + count, size_ - pos - count);
    size_ -= count;
    data_[size_] = 0;
    return *this;
  }

  // --- assign ---

  // Overlap with the current text is allowed.
  basic_string_t& assign(const CharT* text, size_type n) {
    old_buffer holder;
    if (n > size_) {
      resize_extra_at(n - size_, 0, size_, &holder);
    } else {
      size_ = n;
    }
    move_units(data_, text, n);
    data_[n] = 0;
    return *this;
  }
  basic_string_t& assign(const CharT* text) { return assign(text, detail::TextLength(text)); }
  basic_string_t& assign(view_type text) { return assign(text.data(), text.size()); }

  // Exchanges allocators, sizes, capacities and buffers; inline texts stay in their objects.
  void swap(basic_string_t& other) noexcept {
    if (this == &other) return;
    oqa::detail::SwapAllocators(allocator_, other.allocator_);
    const bool mine_inline = is_inline();
    const bool theirs_inline = other.is_inline();
    CharT* const mine = data_;
    CharT* const theirs = other.data_;
    for (size_type i = 0; i < kInlineUnits; ++i) std::swap(inline_[i], other.inline_[i]);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    data_ = theirs_inline ? inline_ : theirs;
    other.data_ = mine_inline ? other.inline_ : mine;
  }

  // --- search and comparison ---

  size_type find(CharT unit, size_type pos = 0) const noexcept {
    for (size_type i = pos; i < size_; ++i) {
      if (data_[i] == unit) return i;
    }
    return npos;
  }
  size_type rfind(CharT unit, size_type pos = npos) const noexcept {
    if (size_ == 0) return npos;
    size_type i = pos < size_ ? pos : size_ - 1;
    for (;; --i) {
      if (data_[i] == unit) return i;
      if (i == 0) return npos;
    }
  }
  basic_string_t substr(size_type pos, size_type count = npos) const {
    if (pos > size_) throw std::out_of_range("oqa::basic_string_t::substr");
    const size_type left = size_ - pos;
    return basic_string_t(data_ + pos, count < left ? count : left, allocator_);
  }

  // -1, 0 or 1 against a NUL-terminated text.
  int compare(const CharT* text) const noexcept {
    return detail::CompareUnits(data_, size_, text, detail::TextLength(text), false);
  }
  int compare(view_type text) const noexcept {
    return detail::CompareUnits(data_, size_, text.data(), text.size(), false);
  }
  int compare(const basic_string_t& other) const noexcept { return compare(other.view()); }
  // As compare, with only 'a'..'z' folded to upper case.
  int compare_nocase(const CharT* text) const noexcept {
    return detail::CompareUnits(data_, size_, text, detail::TextLength(text), true);
  }
  int compare_nocase(view_type text) const noexcept {
    return detail::CompareUnits(data_, size_, text.data(), text.size(), true);
  }
  bool ends_with(const CharT* text) const noexcept { return ends_with(view_type(text)); }
  bool ends_with(view_type text) const noexcept {
    if (text.size() > size_) return false;
    return detail::CompareUnits(data_ + size_ - text.size(), text.size(), text.data(), text.size(),
                                false) == 0;
  }

  friend bool operator==(const basic_string_t& a, const basic_string_t& b) noexcept {
    return a.compare(b.view()) == 0;
  }
  friend bool operator==(const basic_string_t& a, const CharT* b) noexcept {
    return a.compare(b) == 0;
  }
  friend bool operator==(const basic_string_t& a, view_type b) noexcept {
    return a.compare(b) == 0;
  }
  friend bool operator<(const basic_string_t& a, const basic_string_t& b) noexcept {
    return a.compare(b.view()) < 0;
  }

 private:
  bool is_inline() const noexcept { return data_ == inline_; }

  bool overlaps(const CharT* text, size_type n) const noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(text);
    const auto last = reinterpret_cast<std::uintptr_t>(text + n);
    const auto own_first = reinterpret_cast<std::uintptr_t>(data_);
    const auto own_last = reinterpret_cast<std::uintptr_t>(data_ + size_);
    return n != 0 && first < own_last && last > own_first;
  }

  size_type grown_capacity(size_type needed) const noexcept {
    const size_type doubled = capacity_ > max_size() / 2 ? max_size() : 2 * capacity_;
    return doubled > needed ? doubled : needed;
  }

  CharT* allocate_units(size_type units) {
    void* block = oqa::detail::Allocate(allocator_, units * sizeof(CharT));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<CharT*>(block);
  }

  // Gives up the heap buffer (to the holder when one is given); data_ is the caller's to reset.
  void free_storage(old_buffer* holder) noexcept {
    if (capacity_ == 0 || is_inline()) return;
    if (holder != nullptr) {
      holder->hold(data_, &allocator_, capacity_ + 1);
    } else {
      oqa::detail::FreeWithAllocator(allocator_, data_);
    }
  }

  // Takes the source's text (its heap buffer or its inline units); this string must be inline.
  void take_storage(basic_string_t& other) noexcept {
    if (other.is_inline()) {
      for (size_type i = 0; i < kInlineUnits; ++i) inline_[i] = other.inline_[i];
      data_ = inline_;
      capacity_ = kInlineCapacity;
    } else {
      data_ = other.data_;
      capacity_ = other.capacity_;
    }
    size_ = other.size_;
    other.data_ = other.inline_;
    other.size_ = 0;
    other.capacity_ = kInlineCapacity;
    other.inline_[0] = 0;
  }

  // No block the units live in can exceed PTRDIFF_MAX bytes; saying so keeps the optimiser
  // from warning about sizes that the growth checks have already refused.
  static void assume_object_size(size_type n) noexcept {
    if (n > static_cast<size_type>(PTRDIFF_MAX) / sizeof(CharT)) __builtin_unreachable();
  }
  // g++ 12 at -O2 reports overreads of short literals on paths that the size checks exclude
  // (its known false positive on inlined memmove); the copies below are bounded by n.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
  static void copy_units(CharT* to, const CharT* from, size_type n) noexcept {
    assume_object_size(n);
    if (n != 0) std::memcpy(to, from, n * sizeof(CharT));
  }
  static void move_units(CharT* to, const CharT* from, size_type n) noexcept {
    assume_object_size(n);
    if (n != 0) std::memmove(to, from, n * sizeof(CharT));
  }
#pragma GCC diagnostic pop
  static void fill_units(CharT* to, size_type n, CharT unit) noexcept {
    if constexpr (sizeof(CharT) == 1) {
      oqa::detail::FillBytes(to, static_cast<unsigned char>(unit), n);
    } else {
      for (size_type i = 0; i < n; ++i) to[i] = unit;
    }
  }

  CharT* data_;
  size_type size_;
  size_type capacity_;
  IAllocator* allocator_;
  CharT inline_[kInlineUnits];
};

template <class CharT, class Traits, class Alloc>
void swap(basic_string_t<CharT, Traits, Alloc>& a,
          basic_string_t<CharT, Traits, Alloc>& b) noexcept {
  a.swap(b);
}

// Puts the NUL-terminated text in front of the string and hands the string on.
template <class CharT, class Traits, class Alloc>
basic_string_t<CharT, Traits, Alloc> operator+(const CharT* text,
                                               basic_string_t<CharT, Traits, Alloc>&& string) {
  using String = basic_string_t<CharT, Traits, Alloc>;
  const std::uint64_t length = detail::TextLength(text);
  if (length > String::max_size() - string.size()) {
    throw std::length_error("oqa::basic_string_t::insert");
  }
  string.insert(0, text, length);
  return String(std::move(string));
}

using string_t = basic_string_t<char>;
using u16string_t = basic_string_t<char16_t>;
using string_view = basic_string_view<char>;
using u16string_view = basic_string_view<char16_t>;

// Writes the bytes as they are.
std::ostream& operator<<(std::ostream& out, const string_t& text);
// Writes UTF-8; a surrogate pair becomes one code point, a lone surrogate its 3-byte form.
std::ostream& operator<<(std::ostream& out, const u16string_t& text);

}  // namespace types
}  // namespace oqa
