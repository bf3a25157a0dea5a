// The command-line parser: argument conversion, matching against the registered names, value
// lookup and conversion by kind.
#include "source/cmdline/cmdline_parser.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

// Turns raw argument bytes into UTF-16, pairs them with registered option names and converts the
// stored text only when a value is asked for. ArgvToU16Strings marks undecodable bytes instead of
// failing, and Parse later rejects the marked argument. Names must be registered before Parse,
// since a name's kind decides whether the next argument is its value; the same kind later selects
// the conversion in GetValueAt. Parse adds to the stored records without clearing them, so a
// second call on the same parser would mix both command lines.
constexpr char16_t kReplacement = 0xFFFD;
// Undecodable argument bytes 0x80..0xFF are kept as these lone low surrogates.
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

// EncodeUtf16 fills one or two units and returns how many: U+1F600 appends D83D DE00.
void AppendCodePoint(oqa::types::u16string_t& out, std::uint32_t code_point) {
  char16_t units[2];
  const std::uint32_t n = oqa::text::EncodeUtf16(code_point, units);
  out.append(units, n);
}

// Decodes one argument into text (escaped bytes for what does not decode) and shown (U+FFFD in
// their place). Returns whether the whole argument decoded.
bool DecodeArgument(const char* argument, oqa::types::u16string_t& text,
                    oqa::types::u16string_t& shown) {
  // Only well-formed sequences decode: without that, an escaped byte could not be told from a
  // decoded character, and C0 80 would smuggle a NUL into a path.
  const auto* p = reinterpret_cast<const unsigned char*>(argument);
  std::size_t left = std::strlen(argument);
  bool valid = true;
  while (left != 0) {
    std::uint32_t code_point = 0;
    const auto* at = reinterpret_cast<const char*>(p);
    const std::size_t n = oqa::text::DecodeUtf8CharStrict(at, at + left, &code_point);
    // A failed decode consumes exactly one byte and tries again at the next, so valid text after a
    // bad byte is still decoded.
    if (n == 0) {
      valid = false;
      // The byte stays recoverable from the unit: C0 80 becomes U+DCC0 U+DC80 in text and two
      // U+FFFD in shown. A failing byte is at least 0x80, as ASCII decodes, so the result stays in
      // the escape range.
      text.push_back(static_cast<char16_t>(0xDC00 + p[0]));
      shown.push_back(kReplacement);
      ++p;
      --left;
      continue;
    }
    AppendCodePoint(text, code_point);
    AppendCodePoint(shown, code_point);
    p += n;
    left -= n;
  }
  return valid;
}

// A lone low surrogate of the escape range: a byte the conversion could not decode.
bool HoldsUndecodableByte(const oqa::types::u16string_t& argument) {
  for (std::uint64_t i = 0; i < argument.size(); ++i) {
    const char16_t unit = argument[i];
    if (unit < kEscapeFirst || unit > kEscapeLast) continue;
    // A genuine character can end in the same range: U+1F480 is D83D DC80. Its high surrogate
    // tells it apart, and strict decoding never yields a lone high surrogate that could hide an
    // escaped byte.
    const bool paired = i != 0 && argument[i - 1] >= 0xD800 && argument[i - 1] <= 0xDBFF;
    if (!paired) return true;
  }
  return false;
}

// True for an empty argument too; only the space character counts, so a tab is not blank.
bool IsBlank(const oqa::types::u16string_t& argument) {
  for (char16_t unit : argument) {
    if (unit != u' ') return false;
  }
  return true;
}

std::u16string TrimSpaces(const oqa::types::u16string_t& argument) {
  // Both scans stop when the bounds meet, so an argument of spaces alone gives an empty string.
  // Inner spaces are kept.
  std::uint64_t first = 0;
  std::uint64_t last = argument.size();
  while (first < last && argument[first] == u' ') ++first;
  while (last > first && argument[last - 1] == u' ') --last;
  return std::u16string(argument.data() + first, last - first);
}

bool IsSilentSwitch(const oqa::types::u16string_t& argument) {
  return argument.compare_nocase(u"-silent") == 0;
}

std::u16string Decimal(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The UTF-8 form of a value (a lone surrogate as its 3-byte form).
std::string NarrowValue(const std::u16string& value) {
  oqa::types::string_t narrow;
  const result_t r = oqa::text::Utf16ToUtf8(value.data(), value.data() + value.size(), narrow);
  // Thrown rather than returned, so that the catch-all of GetValueAt turns it into a result code.
  if (oqa::Failed(r)) throw std::bad_alloc();
  return std::string(narrow.data(), narrow.size());
}

}  // namespace

result_t ArgvToU16Strings(oqa::IAllocator* allocator, int argc, const char* const* argv,
                          const void* reserved, CmdlineArguments& arguments,
                          oqa::types::u16string_t& command_line) {
  arguments.clear();
  command_line.clear();
  if (argv == nullptr || reserved != nullptr || argc <= 0) return rc::kInvalidArgument;
  for (int i = 0; i < argc; ++i) {
    // A null entry becomes an empty argument instead of being skipped, which keeps later positions
    // equal to their argv indexes.
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    oqa::types::u16string_t text(allocator);
    oqa::types::u16string_t shown(allocator);
    // The result can be ignored: the escaped units left in text carry the failure to Parse.
    DecodeArgument(argument, text, shown);
    if (i != 0) command_line.push_back(u' ');
    // The joined line is built from shown, so it holds no lone surrogates. The arguments a and "b
    // c" join as: a "b c". Quotes inside an argument are copied as they stand.
    if (std::strchr(argument, ' ') != nullptr) {
      command_line.push_back(u'"');
      command_line.append(shown);
      command_line.push_back(u'"');
    } else {
      command_line.append(shown);
    }
    arguments.push_back(std::move(text));
  }
  return rc::kOk;
}

CmdlineParser::CmdlineParser(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

CmdlineParser::~CmdlineParser() = default;

result_t CmdlineParser::AddArgument(const char16_t* name, const CmdlineValueKind& kind) try {
  if (name == nullptr) return rc::kInvalidArgument;
  const auto [it, added] = options_.emplace(std::u16string(name), kind);
  (void)it;
  return added ? rc::kOk : rc::kAlreadyExists;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

result_t CmdlineParser::Parse(const CmdlineArguments& arguments) try {
  const std::uint64_t count = arguments.size();
  // Runs before any return, so silence is known even when the arguments are refused. The program
  // path at index 0 is not considered.
  for (std::uint64_t i = 1; i < count && !silent_; ++i) silent_ = IsSilentSwitch(arguments[i]);
  // A separate pass over every argument, the program path included, so that undecodable input is
  // refused before any record is stored.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!HoldsUndecodableByte(arguments[i])) continue;
    error_text_ = u"The command-line parameter at position " + Decimal(i) + u" is not valid UTF-8";
    return rc::kInvalidArgument;
  }
  if (count < 2) return rc::kOk;

  std::u16string pending;
  bool expect_value = false;
  for (std::uint64_t i = 1; i < count; ++i) {
    const oqa::types::u16string_t& argument = arguments[i];
    if (expect_value) {
      // Taken before the blank and name checks, so a value may be empty, blank or look like an
      // option: "-custom" followed by "-h" stores "-h" as the path. The value is not trimmed.
      values_.emplace(pending, ValueRecord{i, std::u16string(argument.data(), argument.size())});
      expect_value = false;
      continue;
    }
    if (IsBlank(argument)) continue;
    std::u16string name = TrimSpaces(argument);
    // The match is exact and case-sensitive after trimming: with "-h" registered, " -h " is found
    // and "-H" is not. Records stored before an unknown name remain after the failure.
    const auto option = options_.find(name);
    if (option == options_.end()) {
      error_text_ = u"You are using an unsupported command-line parameter: <" +
                    std::u16string(argument.data(), argument.size()) + u">";
      return rc::kNotFound;
    }
    if (option->second == kCmdlineFlag) {
      // A flag stores an empty value, so repeated flags are counted and have positions like other
      // options.
      values_.emplace(std::move(name), ValueRecord{i, std::u16string()});
      continue;
    }
    // Catching a value option in last place here means the loop cannot end with expect_value still
    // set.
    if (i + 1 == count) {
      // Named, so that the console does not print a bare "Error: ".
      error_text_ = u"Missing value of the command-line parameter: <" +
                    std::u16string(argument.data(), argument.size()) + u">";
      return rc::kOutOfRange;
    }
    pending = std::move(name);
    expect_value = true;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

result_t CmdlineParser::GetErrorText(oqa::types::u16string_t& text) const try {
  // Empty as long as no Parse has failed.
  text.assign(error_text_.data(), error_text_.size());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

const CmdlineParser::ValueRecord* CmdlineParser::FindRecord(const char16_t* name,
                                                            std::uint32_t index) const {
  // The name must not be null; callers check it first. A multimap inserts equal keys at the end of
  // their range, so the range runs in command-line order.
  const auto [first, last] = values_.equal_range(std::u16string(name));
  const auto count = static_cast<std::uint64_t>(std::distance(first, last));
  if (index >= count) return nullptr;
  auto it = first;
  // Counts back from the end: for values a, b, c, index 0 advances 2 steps to c and index 2
  // advances none, to a.
  std::advance(it, static_cast<std::ptrdiff_t>(count - 1 - index));
  return &it->second;
}

bool CmdlineParser::HasOption(const char16_t* name) {
  try {
    return name != nullptr && values_.count(std::u16string(name)) != 0;
  } catch (...) {
    // Building the key may throw, and a bool has no room for an error code, so a failure reads as
    // "not given".
    return false;
  }
}

std::uint32_t CmdlineParser::GetValueCount(const char16_t* name) {
  try {
    if (name == nullptr) return 0;
    return static_cast<std::uint32_t>(values_.count(std::u16string(name)));
  } catch (...) {
    return 0;
  }
}

// The untyped out must point to the type that belongs to the registered kind; nothing here can
// verify it. On failure nothing is written for an unknown name, index or kind.
result_t CmdlineParser::GetValueAt(const char16_t* name, std::uint32_t index, void* out) try {
  if (name == nullptr || out == nullptr) return rc::kInvalidArgument;
  const ValueRecord* record = FindRecord(name, index);
  if (record == nullptr) return rc::kNotFound;
  const auto option = options_.find(std::u16string(name));
  if (option == options_.end()) return rc::kNotFound;
  const CmdlineValueKind kind = option->second;
  // An enum can carry a number outside its list, and AddArgument stores kinds unchecked; this
  // keeps such a kind from reaching the float default below.
  if (kind > kCmdlineText) return rc::kNotSupported;
  if (kind == kCmdlineFlag) {
    *static_cast<std::uint8_t*>(out) = 1;
    return rc::kOk;
  }
  if (kind == kCmdlineText) {
    static_cast<oqa::types::u16string_t*>(out)->assign(record->value.data(), record->value.size());
    return rc::kOk;
  }
  // The conversions read base 10 and report no parse errors: "12abc" reads as 12 and "abc" as 0,
  // both with kOk. Narrow kinds keep the low bits, so 70000 as a 16-bit value is 4464, and "-1" as
  // UInt32 is 4294967295.
  const std::string text = NarrowValue(record->value);
  const char* digits = text.c_str();
  switch (kind) {
    case kCmdlineInt16:
      *static_cast<std::int16_t*>(out) =
          static_cast<std::int16_t>(std::strtol(digits, nullptr, 10));
      break;
    case kCmdlineUInt16:
      *static_cast<std::uint16_t*>(out) =
          static_cast<std::uint16_t>(std::strtoul(digits, nullptr, 10));
      break;
    case kCmdlineInt32:
      *static_cast<std::int32_t*>(out) =
          static_cast<std::int32_t>(std::strtol(digits, nullptr, 10));
      break;
    case kCmdlineUInt32:
      *static_cast<std::uint32_t*>(out) =
          static_cast<std::uint32_t>(std::strtoul(digits, nullptr, 10));
      break;
    case kCmdlineInt64:
      *static_cast<std::int64_t*>(out) = std::strtoll(digits, nullptr, 10);
      break;
    case kCmdlineUInt64:
      *static_cast<std::uint64_t*>(out) = std::strtoull(digits, nullptr, 10);
      break;
    // Only the float kind gets here: flag and text have returned above, and larger kinds were
    // refused.
    default:
      *static_cast<float*>(out) = std::strtof(digits, nullptr);
      break;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

result_t CmdlineParser::GetValue(const char16_t* name, void* out) {
  if (name == nullptr || out == nullptr) return rc::kInvalidArgument;
  const result_t r = GetValueAt(name, 0, out);
  // Any success code is reduced to kOk, so callers may compare with it directly.
  return oqa::Failed(r) ? r : rc::kOk;
}

result_t CmdlineParser::GetValuePositionAt(const char16_t* name, std::uint32_t index,
                                           std::uint64_t* out) try {
  if (name == nullptr || out == nullptr) return rc::kInvalidArgument;
  // The same lookup as GetValueAt, so one index names the same occurrence in both. For a value
  // option the position is the value's, not the name's: in "prog -d x" it is 2. For a flag it is
  // the flag's own.
  const ValueRecord* record = FindRecord(name, index);
  if (record == nullptr) return rc::kNotFound;
  *out = record->position;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

result_t CmdlineParser::GetValuePosition(const char16_t* name, std::uint64_t* out) {
  if (name == nullptr || out == nullptr) return rc::kInvalidArgument;
  const result_t r = GetValuePositionAt(name, 0, out);
  return oqa::Failed(r) ? r : rc::kOk;
}

}  // namespace zeph
