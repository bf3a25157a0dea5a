// The framework's exception family: data blocks, properties, texts and the carried result code.
#include "component/oqa/rtl/error_handling/exception.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "component/oqa/meta/any_value.h"
#include "component/oqa/rtl/error_handling/exception_data.h"
#include "exception_format.h"

namespace oqa {

namespace detail {

namespace {

// Implements exceptions whose copies share one reference-counted block holding the message,
// properties, call stack and composed text, while each copy keeps its own file and line. The block
// is made by the constructors that take a narrow message, or else when the first property is set.
// Result-code exceptions store their code as the "oqa.result" property, and GetResultFromException
// reads it back from there. The helpers at the top manage the malloc-based arrays inside the
// block, and what() composes its text on first use and keeps it in the block.
template <class T>
void FreeArray(CHeapArray<T>& array) noexcept {
  for (std::size_t i = array.count; i-- > 0;) array.items[i].~T();
  std::free(array.items);
  // Resetting the fields makes a second call harmless: it destroys nothing and frees null.
  array = {};
}

// Makes room for one more item: 4 at first, then twice as many.
template <class T>
void GrowForOne(CHeapArray<T>& array) {
  if (array.count < array.capacity) return;
  const std::size_t capacity = array.capacity ? array.capacity * 2 : 4;
  // The new storage is obtained before the old is touched, so a failed allocation leaves the array
  // as it was. Items are then moved one at a time, because realloc would copy their bytes without
  // running constructors.
  auto* items = static_cast<T*>(std::malloc(capacity * sizeof(T)));
  if (!items) throw std::bad_alloc();
  for (std::size_t i = 0; i < array.count; ++i) {
    ::new (&items[i]) T(std::move(array.items[i]));
    array.items[i].~T();
  }
  std::free(array.items);
  array.items = items;
  array.capacity = capacity;
}

}  // namespace

// The frames are plain integers and need no destructors, unlike the property rows, whose values
// must be destroyed one by one.
ExceptionData::~ExceptionData() {
  std::free(callStack.items);
  FreeArray(properties);
}

// A linear search; names are unique because Set replaces an existing row. The returned pointer
// holds only until a Set that grows the array, which moves the rows.
const ExceptionProperty* ExceptionData::Find(const char* name) const noexcept {
  for (std::size_t i = 0; i < properties.count; ++i) {
    if (std::strcmp(properties.items[i].name, name) == 0) return &properties.items[i];
  }
  return nullptr;
}

// Replaces the value when the name is present, keeping its position, and otherwise adds a row at
// the end. A name longer than kMaxNameLength is reported as std::bad_alloc before anything
// changes.
void ExceptionData::Set(const char* name, meta::AnyValue value) {
  const std::size_t length = std::strlen(name);
  if (length > ExceptionProperty::kMaxNameLength) throw std::bad_alloc();
  if (auto* present = const_cast<ExceptionProperty*>(Find(name))) {
    present->value = std::move(value);
    return;
  }
  // Growing comes before the row's address is taken, since it can move the whole array.
  GrowForOne(properties);
  auto* row = ::new (&properties.items[properties.count]) ExceptionProperty();
  std::memcpy(row->name, name, length + 1);
  row->value = std::move(value);
  // Counted last, so a row that is not yet complete is never visible to Find or the destructor.
  ++properties.count;
}

// Stores the return addresses of the current stack without the innermost skip frames. With 12
// frames and a skip of 5, 7 are kept, starting at buffer[5]. A negative skip counts as zero, and a
// skip of count or more leaves the stored stack unchanged.
void ExceptionData::CaptureCallStack(int skip) {
  int size = 64;
  void** buffer = nullptr;
  int count = 0;
  for (;;) {
    // The result goes to a separate pointer because a failed realloc leaves the old buffer
    // allocated, and it still has to be freed.
    auto* grown = static_cast<void**>(std::realloc(buffer, sizeof(void*) * size));
    if (!grown) {
      std::free(buffer);
      throw std::bad_alloc();
    }
    buffer = grown;
    count = ::backtrace(buffer, size);
    // A completely filled buffer may have cut the stack short, so the capture is repeated at
    // double the size. A stack of 100 frames fills 64 entries, then fits in 128.
    if (count != size) break;
    size *= 2;
  }
  const int kept = skip < count ? count - (skip > 0 ? skip : 0) : 0;
  if (kept > 0) {
    auto* items = static_cast<std::uint64_t*>(std::malloc(sizeof(std::uint64_t) * kept));
    if (!items) {
      std::free(buffer);
      throw std::bad_alloc();
    }
    for (int i = 0; i < kept; ++i) {
      items[i] = reinterpret_cast<std::uintptr_t>(buffer[count - kept + i]);
    }
    // An earlier capture is released only once its replacement is complete.
    std::free(callStack.items);
    callStack = {items, static_cast<std::size_t>(kept), static_cast<std::size_t>(kept)};
  }
  std::free(buffer);
}

}  // namespace detail

// ---- oqa::exception --------------------------------------------------------------------------

exception::exception(const char* file, int line) noexcept
    : file_(file), line_(line), data_(nullptr) {}

exception::exception(const char* file, int line, const char* message, int skip)
    // ExceptionData is the shared data block, not an exception.
    // NOLINTNEXTLINE(bugprone-throw-keyword-missing)
    : file_(file), line_(line), data_(new detail::ExceptionData()) {
  try {
    if (message) data_->message.Append(message, std::strlen(message));
    data_->CaptureCallStack(skip);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the block is freed
    // here. No copy can exist yet, so the count need not be consulted.
    delete data_;
    throw;
  }
}

exception::exception(const exception& other) noexcept
    : std::exception(other), file_(other.file_), line_(other.line_), data_(other.data_) {
  // Relaxed: the copy is made from a live reference, as with any shared count.
  if (data_) data_->refs.fetch_add(1, std::memory_order_relaxed);
}

// The new reference is taken before the old one goes, so self-assignment keeps the block.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
exception& exception::operator=(const exception& other) noexcept {
  std::exception::operator=(other);
  if (other.data_) other.data_->refs.fetch_add(1, std::memory_order_relaxed);
  detail::ExceptionData* old = std::exchange(data_, other.data_);
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (old && old->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
  file_ = other.file_;
  line_ = other.line_;
  return *this;
}

exception::~exception() {
  // acq_rel: the copy that frees the block must see what the others wrote into it.
  if (data_ && data_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete data_;
}

// Returns the block shared with the existing copies, so a property set through one of them shows
// in the others. Copies taken while there is no block each get their own later.
detail::ExceptionData& exception::EnsureData() {
  if (!data_) data_ = new detail::ExceptionData();  // NOLINT(bugprone-throw-keyword-missing)
  return *data_;
}

// Works on a copy so that the caller's value keeps its type id. Readers cast the stored value by
// this id, so it must match what the value really holds.
void exception::SetProperty(const char* name, const meta::AnyValue& value, std::uint32_t type_id) {
  meta::AnyValue copy(value);
  copy.setTypeId(type_id);
  EnsureData().Set(name, std::move(copy));
}

// The integer kind matters to readers: GetResultFromException accepts "oqa.result" only as an
// Int32 and "os.result" only as a UInt32.
void exception::SetPropertyInt32(const char* name, std::int32_t value) {
  EnsureData().Set(name, meta::AnyValue::FromInt32(value));
}
void exception::SetPropertyUInt32(const char* name, std::uint32_t value) {
  EnsureData().Set(name, meta::AnyValue::FromUInt32(value));
}
void exception::SetPropertyInt64(const char* name, std::int64_t value) {
  EnsureData().Set(name, meta::AnyValue::FromInt64(value));
}
void exception::SetPropertyUInt64(const char* name, std::uint64_t value) {
  EnsureData().Set(name, meta::AnyValue::FromUInt64(value));
}
// A null text is passed on with length 0, since strlen must not see it.
void exception::SetPropertyText(const char* name, const char* text) {
  EnsureData().Set(name, meta::AnyValue::FromText(text, text ? std::strlen(text) : 0));
}

const detail::ExceptionProperty* exception::FindProperty(const char* name) const noexcept {
  return data_ ? data_->Find(name) : nullptr;
}

// Composes the text on the first call and returns the kept one afterwards, so properties should be
// set before that. The pointer belongs to the shared block and lives as long as it does.
const char* exception::what() const noexcept {
  if (!data_) return "Unknown exception";
  detail::ExceptionText& text = data_->whatText;
  if (!text.empty()) return text.c_str();
  try {
    detail::ComposeWhat(text, file_, line_, *data_);
  } catch (...) {
    // Drops a half-written text so that the next call composes it afresh; this call falls back to
    // the bare message.
    text.clear();
    return data_->message.c_str();
  }
  return text.c_str();
}

// ---- oqa::Exception --------------------------------------------------------------------------

Exception::Exception(const char* file, int line, const char16_t* message)
    : exception(file, line), message_(message ? message : u"") {}

// The UTF-16 message is kept in this object, not in the shared block. No block or call stack is
// made here, unlike in the narrow-message constructor.
Exception::Exception(const char* file, int line, const detail::ExceptionMessage& message)
    : exception(file, line), message_(message) {}

Exception::Exception(const char* file, int line, const char* message, int skip)
    : exception(file, line, message, skip) {}

Exception::~Exception() = default;

detail::ExceptionMessage Exception::GetDescription() const { return message_; }

detail::ExceptionMessage Exception::GetFullDescription() const noexcept {
  try {
    detail::ExceptionMessage text = GetDescription();
    detail::AppendSiteUtf16(text, file(), line());
    return text;
  } catch (...) {
    // Building the text can allocate and convert, but the method is noexcept, so a failure gives
    // an empty description.
    return {};
  }
}

// ---- result-code exceptions ------------------------------------------------------------------

ResultCodeException::ResultCodeException(const char* file, int line, result_t code,
                                         const char16_t* message)
    : ExceptionBase(file, line, message) {
  SetPropertyInt32("oqa.result", code);
}

ResultCodeException::ResultCodeException(const char* file, int line, result_t code,
                                         const detail::ExceptionMessage& message)
    : ExceptionBase(file, line, message) {
  SetPropertyInt32("oqa.result", code);
}

ResultCodeException::ResultCodeException(const char* file, int line, result_t code,
                                         const char* message)
    : ExceptionBase(file, line, message, 5) {
  SetPropertyInt32("oqa.result", code);
}

// Sets no code, so GetResultFromException gives kExceptionHasNoResultCode unless a property it
// reads is added later.
ResultCodeException::ResultCodeException(const char* file, int line, const char* message, int skip)
    : ExceptionBase(file, line, message, skip) {}

// The code is read back from the properties rather than from a field, so a later change to
// "oqa.result" shows up in the description.
detail::ExceptionMessage ResultCodeException::GetDescription() const {
  detail::ExceptionMessage text = message();
  detail::AppendResultDescriptionUtf16(text, GetResultFromException(*this));
  return text;
}

CheckResultFailedException::CheckResultFailedException(const char* file, int line,
                                                       const char* expression, result_t code)
    : ExceptionBase(file, line, expression, 5) {
  SetPropertyInt32("oqa.result", code);
}

// Returns a fixed name instead of the composed text; the failed expression stays available in the
// data block.
const char* CheckResultFailedException::what() const noexcept {
  return "CheckResultFailedException";
}

// The 5 leaves the five innermost frames out of the captured stack.
GetInterfaceException::GetInterfaceException(const char* file, int line, const char* message,
                                             iid_t iid, std::uint32_t service_key, result_t code)
    : exception(file, line, message, 5) {
  SetPropertyUInt32("oqa.iid", iid);
  SetPropertyUInt32("oqa.serviceKey", service_key);
  SetPropertyInt32("oqa.result", code);
}

const char* LockError::what() const noexcept { return "LockError"; }

// ---- reading the code ------------------------------------------------------------------------

result_t GetResultFromException(const exception& e) noexcept {
  const auto* data = e.data();
  if (!data) return rc::kExceptionHasNoResultCode;
  // The kind is checked before the cast. A property of this name with another kind is passed over,
  // and the next source is tried.
  if (const auto* p = data->Find("oqa.result"); p && p->value.typeId() == meta::kKindInt32) {
    return *static_cast<const std::int32_t*>(p->value.value());
  }
  if (const auto* p = data->Find("os.result"); p && p->value.typeId() == meta::kKindUInt32) {
    return ResultFromErrno(static_cast<int>(*static_cast<const std::uint32_t*>(p->value.value())));
  }
  // Only the presence of a text is known here, not a number: an empty one counts as success and
  // any other as an unspecified platform error.
  if (const auto* p = data->Find("os.module_result"); p && p->value.typeId() == meta::kKindString) {
    return detail::PropertyText(*p).empty() ? rc::kOk : rc::kUnspecifiedPlatformError;
  }
  return rc::kExceptionHasNoResultCode;
}

}  // namespace oqa
