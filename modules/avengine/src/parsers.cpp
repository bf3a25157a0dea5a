// The engine's text-format parsers; strict, so a damaged bases file is refused, never guessed at.
#include "modules/avengine/parsers.h"

#include <charconv>
#include <cstring>

namespace avengine {
namespace {

// Returns a narrower view of the same characters and copies nothing. Dropping '\r' at both ends
// lets files with CRLF line ends parse like those with plain '\n'.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits off the next blank-separated word.
std::string_view NextWord(std::string_view& s) {
  // Blanks are trimmed before the word is measured, and again after it is cut off. Callers rely on
  // the second trim: once the last word is taken, `s.empty()` tells that nothing else stands on
  // the line. With no word left, the result is an empty view.
  s = Trim(s);
  std::size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  s = Trim(s);
  return word;
}

// Calls `fn` for each line that still has content after its comment and outer blanks are removed,
// and stops at the first refusal. `fn` puts the reason in its second argument, and the line number
// is added here. Empty and comment lines are counted too, so the number matches what an editor
// shows.
template <class Fn>
bool ForEachLine(std::string_view text, std::string* error, Fn&& fn) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a '\n'; the whole rest is then consumed, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // A '#' starts a comment anywhere in the line, so no value in these formats can contain that
    // character.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = Trim(line);
    if (line.empty()) continue;
    // Tested after the comment is cut, so a NUL inside a comment does not refuse the file.
    if (line.find('\0') != std::string_view::npos) {
      *error = "line " + std::to_string(number) + ": NUL byte";
      return false;
    }
    std::string why;
    if (!fn(line, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

// The whole text must be decimal digits that fit 64 bits. `from_chars` takes no sign or leading
// blank for an unsigned type, and comparing `p` with the end refuses trailing characters as in
// "12x".
bool ParseUnsigned(std::string_view text, std::uint64_t* out) {
  if (text.empty()) return false;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Accepts a path made of plain components only: no leading slash, no empty, "." or ".." part, no
// control characters below 0x20, and at most 4096 bytes.
bool SafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.size() > 4096) return false;
  std::size_t start = 0;
  // The `<=` gives a trailing slash one more round: for "a/" the second round starts at 2, equal
  // to the size, finds an empty part and refuses the path.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  for (char c : path) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and being taken
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

// Accepts digits of either case. Empty input succeeds with an empty result, so callers that expect
// a digest check the length themselves. On a bad digit `out` keeps the bytes decoded before it.
bool ParseHex(std::string_view hex, std::vector<std::uint8_t>* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::uint8_t v = 0;
    const auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    // Both characters of the pair must be consumed; "4g" stops after the 4 and is refused.
    if (ec != std::errc() || p != hex.data() + i + 2) return false;
    out->push_back(v);
  }
  return true;
}

std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 0xf]);
  }
  return s;
}

std::optional<std::int64_t> ParseUtcTime(std::string_view t) {
  // YYYY-MM-DDThh:mm:ssZ
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':' || t[19] != 'Z') {
    return std::nullopt;
  }
  // Reads a field of exactly `n` characters; stopping early at a character that is no digit fails
  // the whole time.
  auto num = [&](std::size_t at, std::size_t n, int* v) {
    const auto [p, ec] = std::from_chars(t.data() + at, t.data() + at + n, *v);
    return ec == std::errc() && p == t.data() + at + n;
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, &y) || !num(5, 2, &mo) || !num(8, 2, &d) || !num(11, 2, &h) || !num(14, 2, &mi) ||
      !num(17, 2, &s)) {
    return std::nullopt;
  }
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  // Days from civil (proleptic Gregorian).
  const int yy = y - (mo <= 2);
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at a year's end. An era is 400 years, or 146097 days.
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day zero to 1970-01-01. For that date yy is 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 584388 + 135080 - 719468 gives 0.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

// Fills a local manifest and moves it to `out` at the very end, so a refused text leaves the
// caller's manifest as it was. Keys may come in any order, and a repeated version or time replaces
// the earlier one.
bool ParseManifest(std::string_view text, Manifest* out, std::string* error) {
  Manifest m;
  bool have_format = false, have_version = false, have_time = false;
  const bool ok = ForEachLine(text, error, [&](std::string_view line, std::string* why) {
    const std::string_view key = NextWord(line);
    if (key == "format") {
      if (NextWord(line) != "1" || !line.empty()) return *why = "unsupported format", false;
      have_format = true;
    } else if (key == "version") {
      if (line.empty()) return *why = "empty version", false;
      m.version = std::string(line);
      have_version = true;
    } else if (key == "time") {
      const auto t = ParseUtcTime(line);
      if (!t) return *why = "bad time", false;
      m.time = *t;
      have_time = true;
    } else if (key == "file") {
      ManifestFile f;
      f.path = std::string(NextWord(line));
      std::vector<std::uint8_t> digest;
      if (!SafeRelativePath(f.path)) return *why = "bad path", false;
      if (!ParseUnsigned(NextWord(line), &f.size)) return *why = "bad size", false;
      // The tests run left to right: the digest word has to be taken off before `line.empty()` can
      // tell that nothing follows it. The length test also guards the 32-byte copy below.
      if (!ParseHex(NextWord(line), &digest) || digest.size() != 32 || !line.empty()) {
        return *why = "bad sha256", false;
      }
      std::memcpy(f.sha256.data(), digest.data(), 32);
      // Paths are compared byte for byte, so names that differ in case count as two files.
      for (const ManifestFile& other : m.files) {
        if (other.path == f.path) return *why = "file listed twice", false;
      }
      m.files.push_back(std::move(f));
    } else {
      return *why = "unknown key", false;
    }
    return true;
  });
  if (!ok) return false;
  if (!have_format || !have_version || !have_time) {
    *error = "format, version or time missing";
    return false;
  }
  *out = std::move(m);
  return true;
}

std::optional<Danger> ParseDanger(std::string_view text) {
  static const struct {
    const char* name;
    Danger danger;
  } kNames[] = {{"high", Danger::kHigh}, {"medium", Danger::kMedium}, {"low", Danger::kLow},
                {"info", Danger::kInfo}, {"silent", Danger::kSilent}, {"good", Danger::kGood}};
  for (const auto& n : kNames) {
    if (text == n.name) return n.danger;
  }
  return std::nullopt;
}

// A line reads as kind, digest with an optional ":size", danger, type and name. All records are
// collected first; one bad line refuses the list and leaves `out` untouched.
bool ParseHashList(std::string_view text, std::vector<HashRecord>* out, std::string* error) {
  std::vector<HashRecord> records;
  const bool ok = ForEachLine(text, error, [&](std::string_view line, std::string* why) {
    HashRecord r;
    const std::string_view kind = NextWord(line);
    std::size_t want = 0;
    if (kind == "md5") {
      r.kind = HashKind::kMd5;
      want = 16;
    } else if (kind == "sha256") {
      r.kind = HashKind::kSha256;
      want = 32;
    } else {
      return *why = "unknown hash kind", false;
    }
    std::string_view digest = NextWord(line);
    // The size is split off before the hex is decoded, as ':' is no hex digit. Without a colon
    // `r.size` keeps its default.
    if (const std::size_t colon = digest.find(':'); colon != std::string_view::npos) {
      std::uint64_t size = 0;
      if (!ParseUnsigned(digest.substr(colon + 1), &size)) return *why = "bad size", false;
      r.size = size;
      digest = digest.substr(0, colon);
    }
    if (!ParseHex(digest, &r.digest) || r.digest.size() != want) {
      return *why = "bad digest", false;
    }
    const auto danger = ParseDanger(NextWord(line));
    if (!danger) return *why = "bad danger", false;
    r.danger = *danger;
    std::uint64_t type = 0;
    if (!ParseUnsigned(NextWord(line), &type) || type > 0xffffffffu) {
      return *why = "bad type", false;
    }
    r.type = static_cast<std::uint32_t>(type);
    // The name is all that remains of the line, so it may contain blanks.
    if (line.empty()) return *why = "no name", false;
    r.name = std::string(line);
    records.push_back(std::move(r));
    return true;
  });
  if (!ok) return false;
  *out = std::move(records);
  return true;
}

// Applies one metadata entry; the caller repeats it for each entry of a rule. `integer` is used
// when `is_integer` is set, otherwise `text` is.
bool ApplyRuleMeta(std::string_view key, std::string_view text, std::int64_t integer,
                   bool is_integer, RuleMeta* meta, std::string* error) {
  // Numeric keys may be written as a number or as a text of digits, so 5 and "5" give the same
  // value. A negative integer is refused before the cast could turn it into a huge one.
  auto number = [&](std::uint64_t* v) {
    if (is_integer) {
      if (integer < 0) return false;
      *v = static_cast<std::uint64_t>(integer);
      return true;
    }
    return ParseUnsigned(text, v);
  };
  std::uint64_t v = 0;
  if (key == "threat") {
    if (is_integer || text.empty()) return *error = "threat must be a text", false;
    meta->threat = std::string(text);
  } else if (key == "danger") {
    const auto d = ParseDanger(text);
    if (!d || *d == Danger::kGood) return *error = "bad danger", false;
    meta->danger = *d;
  } else if (key == "type") {
    if (!number(&v) || v > 0xffffffffu) return *error = "bad type", false;
    meta->type = static_cast<std::uint32_t>(v);
  } else if (key == "cure") {
    if (text == "strip") {
      meta->cure = CureKind::kStrip;
    } else if (text == "lines") {
      meta->cure = CureKind::kLines;
    } else if (text == "terminate") {
      meta->cure = CureKind::kTerminate;
    } else {
      return *error = "bad cure", false;
    }
  } else if (key == "id") {
    if (!number(&v) || v == 0) return *error = "bad id", false;
    meta->id = v;
  } else if (key == "revision") {
    if (!number(&v) || v > 0xffffffffu) return *error = "bad revision", false;
    meta->revision = static_cast<std::uint32_t>(v);
  } else if (key == "heuristic") {
    if (!number(&v) || v < 1 || v > 3) return *error = "bad heuristic", false;
    meta->heuristic = static_cast<std::uint32_t>(v);
  } else if (key == "ignore_signature") {
    meta->ignore_signature = is_integer ? integer != 0 : text == "true" || text == "1";
  }
  // Keys not listed above are accepted and ignored, so rules can carry other metadata such as an
  // author.
  return true;
}

// Reads decimal or 0x-prefixed hex with an optional K, M or G suffix: "0x10K" gives 16 * 1024 =
// 16384. The suffix comes off first, so it never reaches the digit parser.
std::optional<std::uint64_t> ParseConfigNumber(std::string_view text) {
  text = Trim(text);
  std::uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        scale = 1ull << 10;
        break;
      case 'M':
        scale = 1ull << 20;
        break;
      case 'G':
        scale = 1ull << 30;
        break;
      default:
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  std::uint64_t v = 0;
  int base = 10;
  // More than two characters are required, so a bare "0x" is read as decimal, stops at the 'x' and
  // is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  // Dividing the maximum by the scale finds an overflow before the multiplication could wrap.
  if (v > ~0ull / scale) return std::nullopt;
  return v * scale;
}

}  // namespace avengine
