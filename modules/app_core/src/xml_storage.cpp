// The XML storage factory: documents read from and written to an oqa::IIO as trees of
// oqa::IStorage nodes with typed values (the text form is described in README.md).
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using oqa::objptr_t;
using oqa::result_t;
using oqa::types::variant_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;

#define XML_TAG "zph: xml: "

constexpr char kValueElement[] = "q:value";
constexpr char kNamespaceAttribute[] = "xmlns:q";
constexpr char kNamespace[] = "urn:quibl:storage";
// Far above any settings file, report or progress file; a stray or damaged file is refused before
// it is read, so it can neither exhaust memory nor stall the window that opens it.
constexpr std::uint64_t kMaxDocumentSize = 1ull << 28;
constexpr std::uint32_t kIoChunk = 1u << 24;
// A document's text goes to its file in pieces of about this size.
constexpr std::size_t kTextChunk = 1u << 20;

// ---- value types ------------------------------------------------------------------------------

enum class Kind { kBool, kSigned, kUnsigned, kDouble, kString, kU16String, kBytes };

struct TypeRow {
  std::uint32_t tag;
  const char* name;  // the type attribute in the text form
  Kind kind;
  unsigned size;  // payload bytes of scalars
};

const TypeRow kTypes[] = {
    {variant_t::kBool, "bool", Kind::kBool, 1},
    {variant_t::kInt8, "i8", Kind::kSigned, 1},
    {variant_t::kChar, "char", Kind::kSigned, 1},
    {variant_t::kInt16, "i16", Kind::kSigned, 2},
    {variant_t::kInt32, "i32", Kind::kSigned, 4},
    {variant_t::kInt64, "i64", Kind::kSigned, 8},
    {variant_t::kUInt8, "u8", Kind::kUnsigned, 1},
    {variant_t::kUInt16, "u16", Kind::kUnsigned, 2},
    {variant_t::kUInt32, "u32", Kind::kUnsigned, 4},
    {variant_t::kUInt64, "u64", Kind::kUnsigned, 8},
    {variant_t::kDouble, "double", Kind::kDouble, 8},
    {variant_t::kDateTime, "datetime", Kind::kSigned, 8},
    {variant_t::kString, "str", Kind::kString, 0},
    {variant_t::kU16String, "wstr", Kind::kU16String, 0},
    {variant_t::kBytes, "bytes", Kind::kBytes, 0},
};

const TypeRow* TypeByTag(std::uint32_t tag) {
  for (const TypeRow& row : kTypes) {
    if (row.tag == tag) return &row;
  }
  return nullptr;
}

const TypeRow* TypeByName(std::string_view name) {
  for (const TypeRow& row : kTypes) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

bool IsInteger(const TypeRow* t) { return t->kind == Kind::kSigned || t->kind == Kind::kUnsigned; }

// Whether an integer (signed when is_signed, as its 64-bit pattern) fits the target type.
bool Fits(std::uint64_t bits, bool is_signed, const TypeRow* target) {
  const unsigned width = target->size * 8;
  if (target->kind == Kind::kUnsigned) {
    if (is_signed && static_cast<std::int64_t>(bits) < 0) return false;
    return width == 64 || bits < (1ull << width);
  }
  if (!is_signed && bits > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const std::int64_t v = static_cast<std::int64_t>(bits);
  if (width == 64) return true;
  const std::int64_t limit = 1ll << (width - 1);
  return v >= -limit && v < limit;
}

// A stored value: typed as written, or text read from ordinary XML (type null), which is given
// in whatever type it can be read as.
struct StoredValue {
  const std::string* name = nullptr;  // in the document's names; null for none
  const TypeRow* type = nullptr;
  std::uint64_t bits = 0;  // scalars; signed ones sign-extended, doubles as their bit pattern
  // 8-bit text, bytes, the untyped text (UTF-8), or UTF-16 text: its UTF-8 form, or when it
  // holds a lone surrogate (bits 1) its code units as they are. A document of many values keeps
  // each text once, in its smallest exact form.
  std::string text;
};

// A UTF-16 text into v.
void SetWide(StoredValue& v, const char16_t* first, const char16_t* last) {
  if (oqa::text::IsWellFormedUtf16(first, last)) {
    oqa::types::string_t utf8;
    if (oqa::Failed(oqa::text::Utf16ToUtf8(first, last, utf8))) throw std::bad_alloc();
    v.text.assign(utf8.data(), utf8.size());
    v.bits = 0;
    return;
  }
  v.text.assign(reinterpret_cast<const char*>(first),
                static_cast<std::size_t>(last - first) * sizeof(char16_t));
  v.bits = 1;
}

// The UTF-16 text of v into out (whose allocator stays).
void GetWide(const StoredValue& v, oqa::types::u16string_t& out) {
  if (v.bits == 0) {
    if (!oqa::text::Utf8ToUtf16(v.text.data(), v.text.data() + v.text.size(), out)) {
      throw std::bad_alloc();
    }
    return;
  }
  out.resize(v.text.size() / sizeof(char16_t));
  if (!out.empty()) std::memcpy(out.data(), v.text.data(), out.size() * sizeof(char16_t));
}

// The value names of one document, each held once and numbered in the order they came: a
// document of many values of few names keeps a pointer a value, and a packed node a number.
struct ValueNames {
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::vector<const std::string*> by_number;
};

const std::string* InternName(ValueNames& names, std::string_view name) {
  const auto [it, added] =
      names.numbers.emplace(std::string(name), static_cast<std::uint32_t>(names.by_number.size()));
  if (added) names.by_number.push_back(&it->first);
  return &it->first;
}

std::string_view NameOf(const StoredValue& v) {
  return v.name ? std::string_view(*v.name) : std::string_view();
}

struct TreeNode;

constexpr std::uint64_t kNotPacked = ~0ull;
constexpr std::size_t kNoChild = ~std::size_t{0};

// A child of a node: an object of its own while someone may hold it or it has children of its
// own, otherwise only its packed form in the document (PackedNodes), which costs little more
// than its texts. A child that is its own object again keeps the place of its packed form, so
// one that is only read packs back into the same bytes.
struct ChildRef {
  std::shared_ptr<TreeNode> node;
  std::uint64_t packed = kNotPacked;
};

// The children of a node, in blocks of kBlock once there are that many: a node of a million
// children (a large report) grows without a second copy of them all beside the first, and a node
// of a few holds one small block.
class ChildList {
 public:
  class ConstIterator {
   public:
    ConstIterator(const ChildList* list, std::size_t at) : list_(list), at_(at) {}
    const ChildRef& operator*() const { return (*list_)[at_]; }
    ConstIterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const ConstIterator& other) const { return at_ != other.at_; }

   private:
    const ChildList* list_;
    std::size_t at_;
  };

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  ChildRef& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const ChildRef& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  ConstIterator begin() const { return ConstIterator(this, 0); }
  ConstIterator end() const { return ConstIterator(this, size_); }

  void push_back(ChildRef child) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(child));
    ++size_;
  }
  void clear() noexcept {
    blocks_.clear();
    size_ = 0;
  }
  // Removes the children drop answers true for; the others keep their order.
  template <class F>
  void EraseIf(F&& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (drop((*this)[i])) continue;
      if (kept != i) (*this)[kept] = std::move((*this)[i]);
      ++kept;
    }
    while (size_ > kept) PopBack();
  }
  void EraseAt(std::size_t index) {
    for (std::size_t i = index; i + 1 < size_; ++i) (*this)[i] = std::move((*this)[i + 1]);
    PopBack();
  }

 private:
  // Every block but the last is full, so a place is found by division.
  static constexpr std::size_t kBlock = 4096;
  void PopBack() {
    blocks_.back().pop_back();
    --size_;
    if (blocks_.back().empty()) blocks_.pop_back();
  }

  std::vector<std::vector<ChildRef>> blocks_;
  std::size_t size_ = 0;
};

struct TreeNode {
  std::string name;
  ChildList children;
  std::vector<StoredValue> values;
  // The child that became an object of its own last: packed when the next one does, so a
  // document of many leaves written or read one after another holds one of them as an object.
  std::size_t live_child = kNoChild;
};

// ---- packed nodes -----------------------------------------------------------------------------

void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads what PutVarint and the packing wrote; the bytes are the document's own.
class PackedReader {
 public:
  explicit PackedReader(std::string_view bytes) : rest_(bytes) {}

  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (unsigned shift = 0; !rest_.empty() && shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return v;
  }

  std::string_view Bytes() { return Take(static_cast<std::size_t>(Varint())); }

  std::string_view Take(std::size_t size) {
    size = std::min(size, rest_.size());
    const std::string_view bytes = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return bytes;
  }

 private:
  std::string_view rest_;
};

// The packed forms of a document's leaves, one after another in chunks that never move; a
// place is the chunk's number and the offset in it.
class PackedNodes {
 public:
  std::uint64_t Add(std::string_view record) {
    std::string length;
    PutVarint(length, record.size());
    const std::size_t need = length.size() + record.size();
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < need) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max(kChunk, need));
    }
    std::string& chunk = chunks_.back();
    const std::uint64_t place =
        (static_cast<std::uint64_t>(chunks_.size() - 1) << 32) | chunk.size();
    chunk += length;
    chunk.append(record);
    return place;
  }

  std::string_view At(std::uint64_t place) const {
    const std::string& chunk = chunks_[static_cast<std::size_t>(place >> 32)];
    PackedReader reader(std::string_view(chunk).substr(place & 0xffffffffu));
    return reader.Bytes();
  }

 private:
  static constexpr std::size_t kChunk = 1u << 18;
  std::vector<std::string> chunks_;
};

// The short texts that many packed values share ("Not scanned", "File not found"), each held
// once and given by its number; the first kMax short texts a document packs are taken.
class SharedTexts {
 public:
  // The text's number plus one, or 0 when it is packed as it is.
  std::uint64_t Find(std::string_view text) {
    if (text.size() > kMaxSize) return 0;
    const auto it = numbers_.find(text);
    if (it != numbers_.end()) return it->second + 1ull;
    if (texts_.size() >= kMax) return 0;
    const std::string& kept = texts_.emplace_back(text);
    numbers_.emplace(kept, static_cast<std::uint32_t>(texts_.size() - 1));
    return texts_.size();
  }
  const std::string& At(std::uint64_t number) const {
    return texts_[static_cast<std::size_t>(number - 1)];
  }

 private:
  static constexpr std::size_t kMaxSize = 32;
  static constexpr std::size_t kMax = 4096;
  std::deque<std::string> texts_;  // never moves what it holds
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

// A leaf as bytes: its name, then per value the name's number, the type's row, the scalar bits
// and the text, or twice a shared text's number plus one for the text.
void PackLeaf(const TreeNode& node, const ValueNames& names, SharedTexts& shared,
              std::string& out) {
  out.clear();
  PutVarint(out, node.name.size());
  out += node.name;
  PutVarint(out, node.values.size());
  for (const StoredValue& v : node.values) {
    PutVarint(out, v.name ? names.numbers.find(*v.name)->second + 1ull : 0);
    PutVarint(out, v.type ? static_cast<std::uint64_t>(v.type - kTypes) + 1 : 0);
    PutVarint(out, v.bits);
    const std::uint64_t number = shared.Find(v.text);
    if (number != 0) {
      PutVarint(out, number * 2 + 1);
    } else {
      PutVarint(out, v.text.size() * 2);
      out += v.text;
    }
  }
}

std::string_view PackedName(std::string_view record) { return PackedReader(record).Bytes(); }

void UnpackLeaf(std::string_view record, const ValueNames& names, const SharedTexts& shared,
                TreeNode& node) {
  PackedReader reader(record);
  node.name.assign(reader.Bytes());
  node.children.clear();
  node.live_child = kNoChild;
  node.values.resize(static_cast<std::size_t>(reader.Varint()));
  for (StoredValue& v : node.values) {
    const std::uint64_t name = reader.Varint();
    v.name = name ? names.by_number[static_cast<std::size_t>(name - 1)] : nullptr;
    const std::uint64_t type = reader.Varint();
    v.type = type ? &kTypes[type - 1] : nullptr;
    v.bits = reader.Varint();
    const std::uint64_t text = reader.Varint();
    if (text % 2 == 1) {
      v.text.assign(shared.At(text / 2));
    } else {
      v.text.assign(reader.Take(static_cast<std::size_t>(text / 2)));
    }
  }
}

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads text as the target type into v (bits, text or wide); false when it is not one.
bool ParseText(std::string_view raw, const TypeRow* target, StoredValue& v) {
  switch (target->kind) {
    case Kind::kString:
      v.text.assign(raw);
      return true;
    case Kind::kU16String: {
      oqa::types::u16string_t wide;
      if (!oqa::text::Utf8ToUtf16(raw.data(), raw.data() + raw.size(), wide)) return false;
      SetWide(v, wide.data(), wide.data() + wide.size());
      return true;
    }
    case Kind::kBytes: {
      const std::string_view s = Trim(raw);
      if (s.size() % 2 != 0) return false;
      v.text.clear();
      for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        v.text.push_back(static_cast<char>(hi * 16 + lo));
      }
      return true;
    }
    case Kind::kBool: {
      const std::string_view s = Trim(raw);
      if (EqualsFolded(s, "true") || s == "1") {
        v.bits = 1;
      } else if (EqualsFolded(s, "false") || s == "0") {
        v.bits = 0;
      } else {
        return false;
      }
      return true;
    }
    case Kind::kDouble: {
      const std::string_view s = Trim(raw);
      double d = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return false;
      std::memcpy(&v.bits, &d, sizeof d);
      return true;
    }
    case Kind::kSigned:
    case Kind::kUnsigned: {
      std::string_view s = Trim(raw);
      bool negative = false;
      if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
      }
      int base = 10;
      if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
      }
      std::uint64_t magnitude = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
      if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
      if (negative) {
        if (magnitude > (1ull << 63)) return false;
        v.bits = ~magnitude + 1;
        return Fits(v.bits, magnitude != 0, target);
      }
      v.bits = magnitude;
      return Fits(v.bits, false, target);
    }
  }
  return false;
}

std::string ScalarText(const StoredValue& v) {
  char buffer[64];
  switch (v.type->kind) {
    case Kind::kBool:
      return v.bits ? "true" : "false";
    case Kind::kSigned: {
      const auto r =
          std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(v.bits));
      return std::string(buffer, r.ptr);
    }
    case Kind::kUnsigned: {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.bits);
      return std::string(buffer, r.ptr);
    }
    case Kind::kDouble: {
      double d = 0;
      std::memcpy(&d, &v.bits, sizeof d);
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, d);  // shortest exact form
      return std::string(buffer, r.ptr);
    }
    default:
      return {};
  }
}

// The value's text in the document.
std::string ValueText(const StoredValue& v) {
  if (!v.type) return v.text;
  switch (v.type->kind) {
    case Kind::kString:
      return v.text;
    case Kind::kU16String: {
      if (v.bits == 0) return v.text;
      oqa::types::u16string_t wide;
      GetWide(v, wide);
      oqa::types::string_t utf8;
      if (oqa::Failed(oqa::text::Utf16ToUtf8(wide.data(), wide.data() + wide.size(), utf8))) {
        throw std::bad_alloc();
      }
      return std::string(utf8.data(), utf8.size());
    }
    case Kind::kBytes: {
      static const char kHex[] = "0123456789abcdef";
      std::string out;
      out.reserve(v.text.size() * 2);
      for (unsigned char c : v.text) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      return out;
    }
    default:
      return ScalarText(v);
  }
}

// The variant's content as a stored value; false for kinds the storage does not keep.
bool FromVariant(const variant_t& value, StoredValue& v) {
  const TypeRow* type = TypeByTag(value.tag());
  if (!type) return false;
  v.type = type;
  switch (type->kind) {
    case Kind::kBool:
      v.bits = value.as_bool() ? 1 : 0;
      return true;
    case Kind::kString: {
      const auto& s = value.get<oqa::types::string_t>();
      v.text.assign(s.data(), s.size());
      return true;
    }
    case Kind::kU16String: {
      const auto& s = value.get<oqa::types::u16string_t>();
      SetWide(v, s.data(), s.data() + s.size());
      return true;
    }
    case Kind::kBytes: {
      const auto& b = value.get<oqa::types::vector_t<std::uint8_t>>();
      v.text.assign(reinterpret_cast<const char*>(b.data()), b.size());
      return true;
    }
    default:
      break;
  }
  switch (type->size) {
    case 1:
      v.bits = value.get<std::uint8_t>();
      if (type->kind == Kind::kSigned) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): the sign extension is the point.
        v.bits = static_cast<std::uint64_t>(static_cast<std::int8_t>(v.bits));
      }
      break;
    case 2:
      v.bits = value.get<std::uint16_t>();
      if (type->kind == Kind::kSigned)
        v.bits = static_cast<std::uint64_t>(static_cast<std::int16_t>(v.bits));
      break;
    case 4:
      v.bits = value.get<std::uint32_t>();
      if (type->kind == Kind::kSigned)
        v.bits = static_cast<std::uint64_t>(static_cast<std::int32_t>(v.bits));
      break;
    default:
      v.bits = value.get<std::uint64_t>();
      break;
  }
  return true;
}

// Writes v (already in the target type) into out, keeping the allocator of a preset string.
void ToVariant(const StoredValue& v, const TypeRow* target, variant_t* out) {
  switch (target->kind) {
    case Kind::kBool:
      *out = variant_t::FromBool(v.bits != 0);
      return;
    case Kind::kString:
      if (out->tag() == variant_t::kString) {
        out->get<oqa::types::string_t>().assign(v.text.data(), v.text.size());
      } else {
        *out = variant_t::FromString(oqa::types::string_t(v.text.data(), v.text.size()));
      }
      return;
    case Kind::kU16String:
      if (out->tag() == variant_t::kU16String) {
        GetWide(v, out->get<oqa::types::u16string_t>());
      } else {
        oqa::types::u16string_t wide;
        GetWide(v, wide);
        *out = variant_t::FromU16String(wide);
      }
      return;
    case Kind::kBytes: {
      if (out->tag() != variant_t::kBytes) {
        *out = variant_t::FromBytes(oqa::types::vector_t<std::uint8_t>());
      }
      auto& bytes = out->get<oqa::types::vector_t<std::uint8_t>>();
      bytes.clear();
      bytes.append_zeros(v.text.size());
      if (!v.text.empty()) std::memcpy(bytes.data(), v.text.data(), v.text.size());
      return;
    }
    default:
      break;
  }
  switch (target->size) {
    case 1:
      *out = variant_t::FromScalar(target->tag, static_cast<std::uint8_t>(v.bits));
      return;
    case 2:
      *out = variant_t::FromScalar(target->tag, static_cast<std::uint16_t>(v.bits));
      return;
    case 4:
      *out = variant_t::FromScalar(target->tag, static_cast<std::uint32_t>(v.bits));
      return;
    default:
      *out = variant_t::FromScalar(target->tag, v.bits);
      return;
  }
}

// The stored value in the type preset in *out (tag 0: its own; untyped text: UTF-16 text).
result_t ReadValue(const StoredValue& v, variant_t* out) {
  std::uint32_t want = out->tag();
  if (want == variant_t::kEmpty) want = v.type ? v.type->tag : variant_t::kU16String;
  const TypeRow* target = TypeByTag(want);
  if (!target) return rc::kInvalidType;
  if (!v.type) {
    StoredValue parsed;
    if (!ParseText(v.text, target, parsed)) return rc::kInvalidType;
    ToVariant(parsed, target, out);
    return rc::kOk;
  }
  if (v.type == target) {
    ToVariant(v, target, out);
    return rc::kOk;
  }
  if (IsInteger(v.type) && IsInteger(target)) {
    if (!Fits(v.bits, v.type->kind == Kind::kSigned, target)) return rc::kInvalidType;
    ToVariant(v, target, out);
    return rc::kOk;
  }
  if (v.type->kind == Kind::kString && target->kind == Kind::kU16String) {
    StoredValue converted;
    if (!ParseText(v.text, target, converted)) return rc::kInvalidType;
    ToVariant(converted, target, out);
    return rc::kOk;
  }
  if (v.type->kind == Kind::kU16String && target->kind == Kind::kString) {
    StoredValue converted;
    converted.text = ValueText(v);
    ToVariant(converted, target, out);
    return rc::kOk;
  }
  return rc::kInvalidType;
}

struct Document {
  objptr_t<oqa::IServiceLocator> locator;  // makes the node objects
  objptr_t<oqa::IIO> io;
  // The names, the packed leaves and the scratch text change under tree_lock held alone.
  ValueNames names;
  PackedNodes packed;
  SharedTexts shared;
  std::string scratch;
  std::shared_ptr<TreeNode> root;
  // Reads share the tree, changes take it alone; a root Flush reads it while it serialises.
  std::shared_mutex tree_lock;
  std::uint64_t changes = 0;  // every change of the tree counts one, under tree_lock held alone
  std::mutex flush_lock;      // one writer of the file at a time
  // The count of changes the last written text held; none written yet while unset.
  bool written = false;
  std::uint64_t written_changes = 0;  // both under flush_lock
};

std::string_view ChildName(const Document& doc, const ChildRef& child) {
  return child.node ? std::string_view(child.node->name) : PackedName(doc.packed.At(child.packed));
}

// Packs the parent's child at index when it is a leaf nobody else holds (tree_lock held alone:
// no one can be taking a new hold of it from the tree).
void PackChild(Document& doc, TreeNode& parent, std::size_t index) {
  if (index >= parent.children.size()) return;
  ChildRef& child = parent.children[index];
  if (!child.node || child.node.use_count() != 1 || !child.node->children.empty()) return;
  PackLeaf(*child.node, doc.names, doc.shared, doc.scratch);
  if (child.packed == kNotPacked || doc.packed.At(child.packed) != doc.scratch) {
    child.packed = doc.packed.Add(doc.scratch);
  }
  child.node.reset();
  if (parent.live_child == index) parent.live_child = kNoChild;
}

// A leaf as a child of parent: packed at once.
void AddPackedChild(Document& doc, TreeNode& parent, const TreeNode& leaf) {
  PackLeaf(leaf, doc.names, doc.shared, doc.scratch);
  parent.children.push_back(ChildRef{nullptr, doc.packed.Add(doc.scratch)});
}

// The child at index as an object of its own (tree_lock held alone); the one before it that was
// made so is packed again.
std::shared_ptr<TreeNode> LiveChild(Document& doc, TreeNode& parent, std::size_t index) {
  ChildRef& child = parent.children[index];
  if (child.node) return child.node;
  if (parent.live_child != index) PackChild(doc, parent, parent.live_child);
  auto node = std::make_shared<TreeNode>();
  UnpackLeaf(doc.packed.At(child.packed), doc.names, doc.shared, *node);
  child.node = node;
  parent.live_child = index;
  return node;
}

// ---- text form --------------------------------------------------------------------------------

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Node names become element names, so they must be XML names; the colon is kept for the
// storage's own elements.
bool IsNodeName(const char* name) {
  if (!name || !IsNameStart(name[0])) return false;
  for (const char* p = name + 1; *p; ++p) {
    const char c = *p;
    if (!IsNameStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

bool NeedsEscape(unsigned char c, bool attribute) {
  if (c == '&' || c == '<' || c == '>') return true;
  if (c == '"') return attribute;
  // Control characters (also CR, and in attributes tab and line feed, which a reader would
  // normalise) go as character references so that the text reads back as written.
  return c < 0x20 && (attribute || (c != '\n' && c != '\t'));
}

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t run = 0;  // start of the characters that go as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!NeedsEscape(c, attribute)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += "&#";
        out += std::to_string(c);
        out.push_back(';');
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// The text of a document as it is made: whenever it holds a chunk, drain hands it on and empties
// it, so a large tree never lies in memory twice.
struct TextSink {
  std::string text;
  std::function<void(std::string&)> drain;

  void Step() {
    if (text.size() >= kTextChunk) drain(text);
  }
};

void WriteNode(TextSink& sink, const Document& doc, const TreeNode& node, int depth, bool root) {
  std::string& out = sink.text;
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out.push_back('<');
  out += node.name;
  if (root) {
    out += " " + std::string(kNamespaceAttribute) + "=\"" + kNamespace + "\"";
  }
  if (node.values.empty() && node.children.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const StoredValue& v : node.values) {
    out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
    out += "<q:value name=\"";
    AppendEscaped(out, NameOf(v), true);
    out.push_back('"');
    if (v.type) {
      out += " type=\"";
      out += v.type->name;
      out.push_back('"');
    }
    out.push_back('>');
    AppendEscaped(out, ValueText(v), false);
    out += "</q:value>\n";
  }
  TreeNode unpacked;  // each packed child in turn, in room that is used again
  for (const ChildRef& child : node.children) {
    if (child.node) {
      WriteNode(sink, doc, *child.node, depth + 1, false);
    } else {
      UnpackLeaf(doc.packed.At(child.packed), doc.names, doc.shared, unpacked);
      WriteNode(sink, doc, unpacked, depth + 1, false);
    }
    sink.Step();
  }
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += "</";
  out += node.name;
  out += ">\n";
}

std::string OwnText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

// Elements are nodes, attributes untyped values, an element's text the value of the empty
// name, and the storage's own value elements typed values.
void LoadNode(const pugi::xml_node& element, TreeNode& node, bool root, Document& doc) {
  node.name = element.name();
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (root && std::strcmp(a.name(), kNamespaceAttribute) == 0) continue;
    StoredValue v;
    v.name = InternName(doc.names, a.name());
    v.text = a.value();
    node.values.push_back(std::move(v));
  }
  std::string text = OwnText(element);
  if (!Trim(text).empty()) {
    StoredValue v;
    v.name = InternName(doc.names, "");
    v.text = std::move(text);
    node.values.push_back(std::move(v));
  }
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (std::strcmp(child.name(), kValueElement) == 0) {
      StoredValue v;
      v.name = InternName(doc.names, child.attribute("name").value());
      const std::string raw = OwnText(child);
      const TypeRow* type = TypeByName(child.attribute("type").value());
      if (type && ParseText(raw, type, v)) {
        v.type = type;
      } else {
        v.text = raw;
      }
      node.values.push_back(std::move(v));
      continue;
    }
    TreeNode sub;
    LoadNode(child, sub, false, doc);
    if (sub.children.empty()) {
      AddPackedChild(doc, node, sub);
    } else {
      node.children.push_back(ChildRef{std::make_shared<TreeNode>(std::move(sub))});
    }
  }
}

// ---- documents and nodes ----------------------------------------------------------------------

result_t CopyName(std::string_view name, char* buffer, std::uint32_t* size) {
  if (!size) return rc::kInvalidArgument;
  if (name.size() >= 0xffffffffu) return rc::kInvalidSize;
  const std::uint32_t capacity = *size;
  *size = static_cast<std::uint32_t>(name.size());
  if (!buffer) return rc::kOk;
  if (capacity <= name.size()) return rc::kBufferTooSmall;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  return rc::kOk;
}

using NodeStrategy =
    oqa::CompositeServiceStrategy<oqa::ServiceStrategyAdapter<oqa::AllocatorProvider>,
                                  oqa::ServiceStrategyAdapter<oqa::TracerProvider>>;

class StorageNode : public oqa::ObjectRootEx<NodeStrategy>,
                    public oqa::Implements<oqa::IStorage, IXmlDocumentChanges> {
 public:
  StorageNode(oqa::IServiceLocator* locator, std::shared_ptr<Document> doc,
              std::shared_ptr<TreeNode> node)
      : ObjectRootEx(locator), doc_(std::move(doc)), node_(std::move(node)) {}

  static result_t Make(const std::shared_ptr<Document>& doc, std::shared_ptr<TreeNode> node,
                       oqa::IStorage** out) {
    return oqa::CreateObject<StorageNode>(doc->locator.get(), oqa::IStorage::kIid,
                                          reinterpret_cast<void**>(out), doc, std::move(node));
  }

  result_t AddNode(const char* name, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!IsNodeName(name)) return rc::kInvalidArgument;
    auto child = std::make_shared<TreeNode>();
    child->name = name;
    {
      std::unique_lock lock(doc_->tree_lock);
      ++doc_->changes;
      PackChild(*doc_, *node_, node_->live_child);
      node_->children.push_back(ChildRef{child});
      node_->live_child = node_->children.size() - 1;
    }
    const result_t r = Make(doc_, child, out);
    if (oqa::Failed(r)) {
      std::unique_lock lock(doc_->tree_lock);
      ++doc_->changes;
      node_->children.EraseIf([&](const ChildRef& c) { return c.node == child; });
      node_->live_child = kNoChild;
    }
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t RemoveNode(const char* name) override try {
    if (!name) return rc::kInvalidArgument;
    std::shared_ptr<TreeNode> removed;  // freed after the lock is dropped
    std::unique_lock lock(doc_->tree_lock);
    auto& children = node_->children;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (ChildName(*doc_, children[i]) == name) {
        removed = std::move(children[i].node);
        children.EraseAt(i);
        ++doc_->changes;
        node_->live_child = kNoChild;
        return rc::kOk;
      }
    }
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetNode(const char* name, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!name) return rc::kInvalidArgument;
    std::shared_ptr<TreeNode> found;
    bool packed = false;
    {
      std::shared_lock lock(doc_->tree_lock);
      for (const ChildRef& child : node_->children) {
        if (ChildName(*doc_, child) == name) {
          found = child.node;
          packed = !found;
          break;
        }
      }
    }
    if (packed) {
      std::unique_lock lock(doc_->tree_lock);
      auto& children = node_->children;
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (ChildName(*doc_, children[i]) == name) {
          found = LiveChild(*doc_, *node_, i);
          break;
        }
      }
    }
    if (!found) return rc::kNotFound;
    return Make(doc_, std::move(found), out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetName(char* buffer, std::uint32_t* size) override try {
    std::shared_lock lock(doc_->tree_lock);
    return CopyName(node_->name, buffer, size);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetNodeCount(std::uint32_t* count) override try {
    if (!count) return rc::kInvalidArgument;
    std::shared_lock lock(doc_->tree_lock);
    *count = static_cast<std::uint32_t>(node_->children.size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetNodeName(std::uint32_t index, char* buffer, std::uint32_t* size) override try {
    std::shared_lock lock(doc_->tree_lock);
    if (index >= node_->children.size()) return rc::kOutOfRange;
    return CopyName(ChildName(*doc_, node_->children[index]), buffer, size);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetNodeAt(std::uint32_t index, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    std::shared_ptr<TreeNode> found;
    {
      std::shared_lock lock(doc_->tree_lock);
      if (index >= node_->children.size()) return rc::kOutOfRange;
      found = node_->children[index].node;
    }
    if (!found) {
      std::unique_lock lock(doc_->tree_lock);
      if (index >= node_->children.size()) return rc::kOutOfRange;
      found = LiveChild(*doc_, *node_, index);
    }
    return Make(doc_, std::move(found), out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetValueCount(std::uint32_t* count) override try {
    if (!count) return rc::kInvalidArgument;
    std::shared_lock lock(doc_->tree_lock);
    *count = static_cast<std::uint32_t>(node_->values.size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetValueName(std::uint32_t index, char* buffer, std::uint32_t* size) override try {
    std::shared_lock lock(doc_->tree_lock);
    if (index >= node_->values.size()) return rc::kOutOfRange;
    return CopyName(NameOf(node_->values[index]), buffer, size);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t SetValue(const char* name, const variant_t* value, std::uint32_t) override try {
    if (!value) return rc::kInvalidArgument;
    StoredValue v;
    if (!FromVariant(*value, v)) return rc::kInvalidType;
    std::unique_lock lock(doc_->tree_lock);
    ++doc_->changes;
    v.name = InternName(doc_->names, name ? name : "");
    for (StoredValue& existing : node_->values) {
      if (existing.name == v.name) {
        existing = std::move(v);
        return rc::kOk;
      }
    }
    node_->values.push_back(std::move(v));
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetValue(const char* name, variant_t* value, std::uint32_t) override try {
    if (!value) return rc::kInvalidArgument;
    const std::string_view wanted = name ? name : "";
    std::shared_lock lock(doc_->tree_lock);
    for (const StoredValue& v : node_->values) {
      if (NameOf(v) == wanted) return ReadValue(v, value);
    }
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t GetValueAt(std::uint32_t index, variant_t* value, std::uint32_t) override try {
    if (!value) return rc::kInvalidArgument;
    std::shared_lock lock(doc_->tree_lock);
    if (index >= node_->values.size()) return rc::kOutOfRange;
    return ReadValue(node_->values[index], value);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  // A node's changes are part of the document from the moment they are made, and the root's
  // Flush writes all of them.
  bool HasUnwrittenChanges() override {
    std::lock_guard flush(doc_->flush_lock);
    std::shared_lock lock(doc_->tree_lock);
    return !doc_->written || doc_->changes != doc_->written_changes;
  }

  // Only the root writes, and only when the file does not hold the document as it is now.
  result_t Flush() override try {
    if (node_ != doc_->root) return rc::kOk;
    std::lock_guard flush(doc_->flush_lock);
    std::uint64_t changes = 0;
    {
      std::shared_lock lock(doc_->tree_lock);
      changes = doc_->changes;
    }
    if (doc_->written && changes == doc_->written_changes) return rc::kOk;
    oqa::IIO* io = doc_->io.get();
    result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
    std::uint64_t size = 0;
    TextSink sink;
    sink.drain = [&](std::string& text) {
      if (oqa::Succeeded(r)) r = WriteAll(io, text);
      size += text.size();
      text.clear();
    };
    sink.text.assign("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    {
      // Written while it is read: no change comes between two pieces of one text.
      std::shared_lock lock(doc_->tree_lock);
      changes = doc_->changes;
      WriteNode(sink, *doc_, *node_, 0, true);
      sink.drain(sink.text);
    }
    if (oqa::Succeeded(r)) r = io->SetSize(static_cast<std::int64_t>(size));
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << XML_TAG "Can't write document with error 0x" << std::hex << r;
      return r;
    }
    doc_->written = true;
    doc_->written_changes = changes;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

 private:
  // One piece of the text at the file's current place; a short write is a full disk.
  static result_t WriteAll(oqa::IIO* io, const std::string& text) {
    result_t r = rc::kOk;
    for (std::size_t done = 0; oqa::Succeeded(r) && done < text.size();) {
      const auto chunk =
          static_cast<std::uint32_t>(std::min<std::size_t>(text.size() - done, kIoChunk));
      std::uint32_t written = 0;
      r = io->Write(text.data() + done, chunk, &written);
      if (oqa::Succeeded(r) && written != chunk) r = rc::kOutOfSpace;
      done += chunk;
    }
    return r;
  }

  std::shared_ptr<Document> doc_;
  std::shared_ptr<TreeNode> node_;
};

class XmlStorageFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<IXmlStorageFactory> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t CreateStorage(oqa::IIO* io, const char* root_name, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!io || !IsNodeName(root_name)) return rc::kInvalidArgument;
    auto doc = NewDocument(io);
    doc->root->name = root_name;
    return StorageNode::Make(doc, doc->root, out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

  result_t OpenStorage(oqa::IIO* io, std::uint32_t mode, oqa::IStorage** out) override {
    return OpenStorageWithError(io, mode, out, nullptr);
  }

  result_t OpenStorageWithError(oqa::IIO* io, std::uint32_t mode, oqa::IStorage** out,
                                ParseError* error) override try {
    if (error) *error = ParseError{};
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!io) return rc::kInvalidArgument;
    if (mode != 1) return rc::kNotSupported;
    std::string data;
    result_t r = ReadAll(io, data);
    if (oqa::Failed(r)) return r;
    pugi::xml_document parsed;
    const pugi::xml_parse_result result =
        parsed.load_buffer(data.data(), data.size(),
                           pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
    const pugi::xml_node element = parsed.document_element();
    if (!result || !element) {
      OQA_TRACE(GetTracer(), kTraceError)
          << XML_TAG "Can't parse document: " << result.description() << " at offset "
          << static_cast<unsigned long long>(result.offset);
      if (error) DescribeParseError(data, result, *error);
      return rc::kSyntaxError;
    }
    auto doc = NewDocument(io);
    LoadNode(element, *doc->root, true, *doc);
    return StorageNode::Make(doc, doc->root, out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), XML_TAG)

 private:
  std::shared_ptr<Document> NewDocument(oqa::IIO* io) {
    auto doc = std::make_shared<Document>();
    doc->locator.copy_from(GetServiceLocator());
    doc->io.copy_from(io);
    doc->root = std::make_shared<TreeNode>();
    return doc;
  }

  // A document without an element is refused at its end.
  static void DescribeParseError(const std::string& data, const pugi::xml_parse_result& result,
                                 ParseError& error) {
    const bool parsed = static_cast<bool>(result);
    const std::size_t at =
        parsed ? data.size() : std::min(data.size(), static_cast<std::size_t>(result.offset));
    error.offset = at;
    error.line = 1 + static_cast<std::uint64_t>(std::count(
                         data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    const char* text = parsed ? "No document element" : result.description();
    std::snprintf(error.description, sizeof error.description, "%s", text);
  }

  result_t ReadAll(oqa::IIO* io, std::string& data) {
    std::uint64_t size = 0;
    result_t r = io->GetSize(&size);
    if (oqa::Failed(r)) return r;
    if (size > kMaxDocumentSize) return rc::kFileIsTooBig;
    r = io->Seek(oqa::kSeekBegin, 0, nullptr);
    if (oqa::Failed(r)) return r;
    data.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    for (;;) {
      if (done == data.size()) data.resize(done + 4096);  // the file may have grown
      if (data.size() > kMaxDocumentSize) return rc::kFileIsTooBig;
      std::uint32_t got = 0;
      const auto want =
          static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - done, kIoChunk));
      r = io->Read(data.data() + done, want, &got);
      if (oqa::Failed(r)) return r;
      if (got == 0) break;
      done += got;
    }
    data.resize(done);
    return rc::kOk;
  }
};

}  // namespace

result_t CreateXmlStorageFactory(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<XmlStorageFactory>(locator, out);
}

}  // namespace app_core
