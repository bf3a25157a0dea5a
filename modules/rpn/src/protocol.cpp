// The JSON the library speaks with the cloud service, the record walk through a descriptor, the
// path coder's templates and the feature ids.
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "component/oqa/text/conversion.h"
#include "modules/rpn/cloud_library.h"

namespace rpn {

using oqa::result_t;
namespace rc = oqa::rc;
using Json = nlohmann::ordered_json;

namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0x3f gives "3f". FromHex reads the
// same layout back.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Accepts both letter cases. Callers must test for the -1 before shifting the value into a number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text must be exactly n * 2 digits, without prefix or separators; "a7" gives 10 << 4 | 7 =
// 167. A bad digit returns false after earlier bytes were already stored, so out should be a
// scratch buffer, as in ParseReputationBody.
bool FromHex(const std::string& text, std::uint8_t* out, std::size_t n) {
  if (text.size() != n * 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Measures first, then writes into a string of exactly that length, so both calls must be given
// the same range.
std::string Utf8(const char16_t* begin, const char16_t* end) {
  std::string out(oqa::text::Utf8LengthOfUtf16(begin, end), '\0');
  oqa::text::WriteUtf16AsUtf8(begin, end, out.data());
  return out;
}

// Copies the bytes instead of casting the pointer, because a field's address need not be aligned
// for T. The value is read in the host's byte order.
template <class T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Turns one field into a JSON value; p must point at storage of the type that code names, since
// nothing here can check it.
Json Scalar(std::uint32_t code, const std::uint8_t* p) {
  switch (static_cast<oqa::SerFieldType>(code)) {
    case oqa::SerFieldType::UInt8:
      return p[0];
    case oqa::SerFieldType::UInt16:
      return Load<std::uint16_t>(p);
    case oqa::SerFieldType::UInt32:
      return Load<std::uint32_t>(p);
    // 64-bit values travel as decimal strings. A JSON reader that keeps numbers as doubles is
    // exact up to 2^53 and would turn 9007199254740993 into 9007199254740992.
    case oqa::SerFieldType::UInt64:
    case oqa::SerFieldType::DateTime:
      return std::to_string(Load<std::uint64_t>(p));
    case oqa::SerFieldType::Bool:
      return p[0] != 0;
    case oqa::SerFieldType::String8: {
      const auto* s = reinterpret_cast<const oqa::types::string_t*>(p);
      return std::string(s->data(), s->size());
    }
    case oqa::SerFieldType::String16: {
      const auto* s = reinterpret_cast<const oqa::types::u16string_t*>(p);
      return Utf8(s->begin(), s->end());
    }
  }
  throw std::invalid_argument("unknown field type");
}

// Gives the width of a fixed-size value so that Walk can find the byte behind an optional. Strings
// have no case here and throw.
std::size_t ScalarSize(std::uint32_t code) {
  switch (static_cast<oqa::SerFieldType>(code)) {
    case oqa::SerFieldType::UInt8:
    case oqa::SerFieldType::Bool:
      return 1;
    case oqa::SerFieldType::UInt16:
      return 2;
    case oqa::SerFieldType::UInt32:
      return 4;
    case oqa::SerFieldType::UInt64:
    case oqa::SerFieldType::DateTime:
      return 8;
    default:
      throw std::invalid_argument("an optional of this type is not supported");
  }
}

// Adds the fields of the record at base to out, in descriptor order, which ordered_json preserves.
// Nested and base records recurse with their own address as the new base. Any malformed descriptor
// throws, so a caller gets a complete object or an exception.
void Walk(Json& out, const std::uint8_t* base, const oqa::SerObjDescriptor* d, int depth) {
  // Descriptors are static tables; the bound only stops a reference cycle.
  if (!d || depth > 32) throw std::invalid_argument("bad descriptor");
  // The table ends at the kSerFieldEnd entry, not at a count. A null fields pointer yields an
  // empty object.
  for (const oqa::SerFieldDescriptor* f = d->fields; f && f->flags != oqa::kSerFieldEnd; ++f) {
    const std::uint8_t* p = base + f->offset;
    if (f->flags == oqa::kSerFieldNested || f->flags == oqa::kSerFieldBase) {
      // The link leads to a cell that holds the descriptor pointer, so both levels are checked
      // before the recursion.
      const auto* ref = static_cast<const oqa::SerTypeReference*>(f->link);
      if (!ref || !ref->cell || !*ref->cell) throw std::invalid_argument("bad record reference");
      const oqa::SerObjDescriptor* sub = *ref->cell;
      Json child = Json::object();
      Walk(child, p, sub, depth + 1);
      // An unnamed base or nested record falls back to its type's name, then to "base". Two
      // children that end up with the same key share one entry, and the later one replaces the
      // earlier.
      const char* key = f->name ? f->name : (sub->name ? sub->name : "base");
      out[key] = std::move(child);
      continue;
    }
    if (!f->name) throw std::invalid_argument("unnamed field");
    const auto code = static_cast<oqa::SerFieldType>(f->type);
    switch (f->flags) {
      case oqa::kSerFieldPlain:
        out[f->name] = Scalar(f->type, p);
        break;
      case oqa::kSerFieldFixedArray:
        if (code != oqa::SerFieldType::UInt8) throw std::invalid_argument("array of non-bytes");
        // Since elements are single bytes, f->size serves directly as the byte count.
        out[f->name] = Hex(p, f->size);
        break;
      case oqa::kSerFieldVector: {
        if (code != oqa::SerFieldType::UInt8) throw std::invalid_argument("vector of non-bytes");
        const auto* v = reinterpret_cast<const byte_vector_t*>(p);
        out[f->name] = Hex(v->data(), v->size());
        break;
      }
      case oqa::kSerFieldOptional: {
        // For an optional UInt32 size is 4, so p[4] decides between the number in p[0] to p[3] and
        // null.
        const std::size_t size = ScalarSize(f->type);
        // The engaged byte follows the value.
        out[f->name] = p[size] ? Scalar(f->type, p) : Json(nullptr);
        break;
      }
      default:
        throw std::invalid_argument("unknown field flags");
    }
  }
}

}  // namespace

// The id is the CRC-32 of the name without its terminator. A null or empty name gives 0.
std::uint32_t FeatureId(const char* name) {
  return name && *name ? requirements::Crc32(name, name + std::strlen(name)) : 0;
}

// Returns kOk for online and kFalse for offline, so a plain success test can't tell them apart. On
// an error *online keeps its old value. The match is case-sensitive: "Online" gives kInvalidType.
result_t ParseStatusBody(const std::string& body, bool* online) {
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return rc::kSyntaxError;
  if (!j.is_object()) return rc::kInvalidType;
  auto it = j.find("status");
  if (it == j.end() || !it->is_string()) return rc::kInvalidType;
  const std::string& s = it->get_ref<const std::string&>();
  if (s == "online") {
    *online = true;
    return rc::kOk;
  }
  if (s == "offline") {
    *online = false;
    return rc::kFalse;
  }
  return rc::kInvalidType;
}

// Items carry no identifier, so the order matters: ParseReputationBody pairs answers with them by
// index. An item without hashes still gets its entry, which keeps the later indexes aligned.
std::string BuildReputationBody(const engine::ReputationItem* items, std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const engine::ReputationItem& item = items[i];
    Json o = Json::object();
    if (item.flags & engine::kItemHasMd5) o["md5"] = Hex(item.md5, 16);
    if (item.flags & engine::kItemHasSha256) o["sha256"] = Hex(item.sha256, 32);
    o["size"] = std::to_string(item.size);
    o["format"] = item.format;
    list.push_back(std::move(o));
  }
  Json body = Json::object();
  body["items"] = std::move(list);
  return body.dump();
}

// All or nothing: answers is written after the last item has passed every check, so a bad item
// leaves the caller's array untouched. It must have room for count entries.
result_t ParseReputationBody(const std::string& body, std::size_t count,
                             engine::ReputationAnswer* answers) {
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return rc::kSyntaxError;
  if (!j.is_object()) return rc::kInvalidType;
  auto items = j.find("items");
  if (items == j.end() || !items->is_array()) return rc::kInvalidType;
  if (items->size() != count) return rc::kInvalidResult;
  std::vector<engine::ReputationAnswer> parsed(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& o = (*items)[i];
    engine::ReputationAnswer& a = parsed[i];
    if (!o.is_object()) return rc::kInvalidType;
    auto verdict = o.find("verdict");
    if (verdict == o.end() || !verdict->is_string()) return rc::kInvalidType;
    const std::string& v = verdict->get_ref<const std::string&>();
    if (v == "clean") {
      a.verdict = kVerdictClean;
    } else if (v == "malware") {
      a.verdict = kVerdictMalware;
    } else if (v == "unknown") {
      a.verdict = kVerdictUnknown;
    } else {
      return rc::kInvalidType;
    }
    // Optional fields may be absent, but a present one must have the right type; "name": null is
    // refused. A long name is cut to leave the last byte of the array for the terminator.
    if (auto name = o.find("name"); name != o.end()) {
      if (!name->is_string()) return rc::kInvalidType;
      const std::string& n = name->get_ref<const std::string&>();
      std::memcpy(a.name, n.data(), std::min(n.size(), sizeof a.name - 1));
    }
    if (auto danger = o.find("danger"); danger != o.end()) {
      // Negative and fractional numbers fail the first test. The range is checked on 64 bits
      // before narrowing, as 4294967297 would otherwise become 1.
      if (!danger->is_number_unsigned() || danger->get<std::uint64_t>() > 0xffffffffu) {
        return rc::kInvalidType;
      }
      a.danger = danger->get<std::uint32_t>();
    }
    if (auto policy = o.find("policy"); policy != o.end()) {
      if (!policy->is_string() ||
          !FromHex(policy->get_ref<const std::string&>(), a.policy, sizeof a.policy)) {
        return rc::kInvalidType;
      }
    }
    // The limit of 255 lets the group fit one byte. This must run after the policy is decoded,
    // because the store below replaces that byte even when no group was sent.
    if (auto group = o.find("group"); group != o.end()) {
      if (!group->is_number_unsigned() || group->get<std::uint64_t>() > 255) {
        return rc::kInvalidType;
      }
      a.group = group->get<std::uint32_t>();
    }
    // The policy block carries the group in its fifth byte.
    a.policy[4] = static_cast<std::uint8_t>(a.group);
  }
  std::copy(parsed.begin(), parsed.end(), answers);
  return rc::kOk;
}

std::string SerializeRecord(const void* record, const oqa::SerObjDescriptor* descriptor) {
  if (!record || !descriptor) throw std::invalid_argument("no record");
  Json out = Json::object();
  Walk(out, static_cast<const std::uint8_t*>(record), descriptor, 0);
  // Compact output with non-ASCII text left unescaped. Invalid UTF-8, which a String8 field can
  // hold, becomes U+FFFD; the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Accepts a lowercase "0x" and one to eight hex digits, hence 3 to 10 characters. Eight digits
// fill 32 bits exactly, so the shift loses nothing. "0x1a2" runs 1, 26, 418. *type_id is set on
// success alone.
bool ParseStatKey(const char16_t* begin, const char16_t* end, std::uint32_t* type_id) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  if (!begin || n < 3 || n > 10 || begin[0] != u'0' || begin[1] != u'x') return false;
  std::uint32_t v = 0;
  for (const char16_t* c = begin + 2; c != end; ++c) {
    // The bound comes before the cast because narrowing could forge a digit: U+0130 would become
    // 0x30, which is '0'.
    const int d = *c < 128 ? HexValue(static_cast<char>(*c)) : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *type_id = v;
  return true;
}

// Replaces a home prefix by a template id and leaves the rest in *encoded. "/home/u1/docs/a" gives
// kPathTemplateHome and "docs/a", without the user name; other paths come back whole with
// kPathTemplateNone.
std::uint32_t EncodePath(const std::u16string& path, std::u16string* encoded) {
  static const std::u16string kHome = u"/home/";
  static const std::u16string kRoot = u"/root";
  // A user name of at least one character must follow, so "/home/" and "/home//x" don't match
  // here.
  if (path.size() > kHome.size() && path.compare(0, kHome.size(), kHome) == 0 &&
      path[kHome.size()] != u'/') {
    const std::size_t user_end = path.find(u'/', kHome.size());
    {
      *encoded = user_end == std::u16string::npos ? std::u16string() : path.substr(user_end + 1);
      return kPathTemplateHome;
    }
  }
  // The next character must be a slash or the end, which keeps "/rootfs" from being taken for
  // "/root".
  if (path.compare(0, kRoot.size(), kRoot) == 0 &&
      (path.size() == kRoot.size() || path[kRoot.size()] == u'/')) {
    *encoded = path.size() == kRoot.size() ? std::u16string() : path.substr(kRoot.size() + 1);
    return kPathTemplateRoot;
  }
  *encoded = path;
  return kPathTemplateNone;
}

}  // namespace rpn
