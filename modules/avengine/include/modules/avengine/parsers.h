// The engine's text formats: the bases manifest, hash lists, rule meta values and config numbers.
// Each parser takes outside bytes and either fills its result or names the first fault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avengine {

using Sha256 = std::array<std::uint8_t, 32>;

struct ManifestFile {
  std::string path;  // relative, '/'-separated, no "." or ".." parts
  std::uint64_t size = 0;
  Sha256 sha256{};
};

struct Manifest {
  std::string version;
  std::int64_t time = 0;  // seconds since 1970
  std::vector<ManifestFile> files;
};

// "format 1", "version", "time", then "file <path> <size> <sha256>" lines; '#' starts a comment.
bool ParseManifest(std::string_view text, Manifest* out, std::string* error);

// Danger of a detection, most dangerous first; kGood allow-lists an object.
enum class Danger : std::uint8_t { kHigh, kMedium, kLow, kInfo, kSilent, kGood };
std::optional<Danger> ParseDanger(std::string_view text);

enum class HashKind : std::uint8_t { kMd5, kSha256 };

struct HashRecord {
  HashKind kind = HashKind::kSha256;
  std::vector<std::uint8_t> digest;
  std::optional<std::uint64_t> size;  // the listed object's size, where the line gives it
  Danger danger = Danger::kHigh;
  std::uint32_t type = 3;
  std::string name;
};

// "<md5|sha256> <hex>[:<size>] <danger> <type> <name>" lines; '#' comments and blank lines are
// skipped. A digest with its object's size matches only an object of that size, and lets a scan
// leave every object of a size no line gives unhashed.
bool ParseHashList(std::string_view text, std::vector<HashRecord>* out, std::string* error);

enum class CureKind : std::uint8_t { kNone, kStrip, kLines, kTerminate };

// The meta of one rule as the engine uses it.
struct RuleMeta {
  std::string threat;  // empty: "<namespace>.<rule>"
  Danger danger = Danger::kHigh;
  std::uint32_t type = 3;
  CureKind cure = CureKind::kNone;
  std::uint64_t id = 0;  // 0: derived from the rule's name
  std::uint32_t revision = 0;
  std::uint32_t heuristic = 0;  // 0: not heuristic, else 1-3
  bool ignore_signature = false;
};

// Applies one meta entry; false names a value the engine cannot use (the rule keeps its default).
bool ApplyRuleMeta(std::string_view key, std::string_view text, std::int64_t integer,
                   bool is_integer, RuleMeta* meta, std::string* error);

// A config number: decimal, or 0x hex, with an optional K/M/G suffix; nullopt when it is not one.
std::optional<std::uint64_t> ParseConfigNumber(std::string_view text);

// "YYYY-MM-DDThh:mm:ssZ" to seconds since 1970.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

bool ParseHex(std::string_view hex, std::vector<std::uint8_t>* out);
std::string ToHex(const std::uint8_t* data, std::size_t size);

}  // namespace avengine
