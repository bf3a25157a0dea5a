// A heap-held value of any described type.
#include "component/oqa/meta/any_value.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "builtin_strings.h"

namespace oqa::meta {

namespace {
// Keeps a value of any described type in its own heap block, next to the descriptor cursor that
// tells how to copy and destroy it. Assignment builds a temporary and swaps, so a copy that throws
// leaves the target unchanged. A type of size 0 has no block, and a null pointer makes
// construction and Reset stop early.
void* AllocateValue(std::uint64_t size) {
  if (size == 0) return nullptr;
  void* p = std::malloc(static_cast<std::size_t>(size));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

AnyValue::AnyValue(const DescriptorCursor& cursor, const void* source, std::uint32_t typeId)
    : cursor_(cursor), value_(AllocateValue(cursor.size)), type_id_(typeId) {
  if (!value_) return;
  try {
    CopyConstructValue(cursor_, value_, source);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the block must be freed here.
    std::free(value_);
    throw;
  }
}

AnyValue::AnyValue(const AnyValue& other) : AnyValue(other.cursor_, other.value_, other.type_id_) {}

AnyValue& AnyValue::operator=(const AnyValue& other) {
  if (this != &other) {
    AnyValue copy(other);
    swap(copy);
  }
  return *this;
}

AnyValue::AnyValue(AnyValue&& other) noexcept
    : cursor_(other.cursor_),
      value_(std::exchange(other.value_, nullptr)),
      type_id_(other.type_id_) {
  other.cursor_ = EmptyDescriptor();
  other.type_id_ = kKindEmpty;
}

AnyValue& AnyValue::operator=(AnyValue&& other) noexcept {
  if (this != &other) {
    AnyValue moved(std::move(other));
    swap(moved);
  }
  return *this;
}

AnyValue::~AnyValue() { Reset(); }

AnyValue AnyValue::FromText(const char* text, std::size_t length) {
  AnyValue result;
  void* storage = AllocateValue(StringDescriptor().size);
  try {
    detail::ConstructText(storage, text, length);
  } catch (...) {
    std::free(storage);
    throw;
  }
  // Set only once the text is built, so result never refers to storage freed above.
  result.cursor_ = StringDescriptor();
  result.value_ = storage;
  result.type_id_ = kKindString;
  return result;
}

void AnyValue::swap(AnyValue& other) noexcept {
  std::swap(cursor_, other.cursor_);
  std::swap(value_, other.value_);
  std::swap(type_id_, other.type_id_);
}

void AnyValue::Reset() noexcept {
  if (!value_) return;
  if (!(cursor_.flags & kFlagNoDestroy)) DestroyObject(cursor_, value_);
  std::free(value_);
  // Makes a second Reset, or the destructor after it, do nothing.
  value_ = nullptr;
}

}  // namespace oqa::meta
