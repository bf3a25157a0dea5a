// Fuzz entry: rule meta values; the first line is the key, the rest its text or integer.
#include <charconv>
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/parsers.h"

// Splits the input at its first newline, applies key and text as one rule meta value, and traps if
// heuristic ends above 3 or danger becomes kGood. The text then also goes through the number and
// time parsers.
QUIBL_FUZZ_ENTRY(rule_meta) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view key = input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? "" : input.substr(nl + 1);
  std::int64_t integer = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
  // Only a text consumed to its end counts: "12" does, "12x" stops at the x and does not.
  const bool is_integer = ec == std::errc() && p == text.data() + text.size() && !text.empty();
  avengine::RuleMeta meta;
  std::string error;
  avengine::ApplyRuleMeta(key, text, integer, is_integer, &meta, &error);
  if (meta.heuristic > 3 || meta.danger == avengine::Danger::kGood) __builtin_trap();
  avengine::ParseConfigNumber(text);
  avengine::ParseUtcTime(text);
  return 0;
}
