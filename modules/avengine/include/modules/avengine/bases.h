// The loaded, verified bases: compiled rules with their meta, and the hash lists.
#pragma once

#include <yara.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/avengine/atom_filter.h"
#include "modules/avengine/parsers.h"

namespace avengine {

struct BasesLocation {
  std::string folder;         // the bases folder
  std::string manifest_name;  // in the folder
  std::string cache_folder;   // compiled rules live here; empty: none
  std::string database_name;  // compiled rules' file name in the cache folder
};

// The kinds of digest a scan computes.
struct HashKinds {
  bool md5 = false;
  bool sha256 = false;
  bool any() const { return md5 || sha256; }
};

struct RuleInfo {
  RuleMeta meta;
  std::string name;      // threat name to report
  std::uint64_t record;  // record id
};

class Bases {
 public:
  ~Bases();
  Bases(const Bases&) = delete;
  Bases& operator=(const Bases&) = delete;

  // Verifies and loads the bases; nullptr with *error set to the whole log text when refused.
  // When the refusal is a folder or file that could not be opened or read (not its content),
  // *unreadable, when given, names it with the system's error text.
  static std::unique_ptr<Bases> Load(const BasesLocation& location, std::string* error,
                                     std::string* note, std::string* unreadable = nullptr);

  YR_RULES* rules() const { return rules_; }
  // False only when no rule can match the bytes: every rule needs one of its strings, and the
  // bytes hold none of the atoms libyara would look for them after.
  bool RulesMayMatch(const std::uint8_t* data, std::size_t size) const {
    return atoms_.MayMatch(data, size);
  }
  const RuleInfo* FindRule(const YR_RULE* rule) const;
  // The record of the digest of an object of this size: a line that gives a size matches only
  // an object of that size.
  const HashRecord* FindHash(HashKind kind, const std::uint8_t* digest, std::uint64_t size) const;
  // Which digests some line could match on an object of this size: all a scan needs to compute.
  HashKinds HashKindsFor(std::uint64_t size) const;
  bool has_md5() const { return !md5_.empty(); }
  bool has_sha256() const { return !sha256_.empty(); }
  std::size_t rule_count() const { return rule_info_.size(); }
  std::size_t hash_count() const { return md5_.size() + sha256_.size(); }
  const Manifest& manifest() const { return manifest_; }
  // Identifies these bases exactly: the manifest's SHA-256.
  const Sha256& identity() const { return identity_; }
  // The manifest time as 100-ns ticks since 1601.
  std::uint64_t time_ticks() const;

 private:
  Bases() = default;

  Manifest manifest_;
  Sha256 identity_{};
  YR_RULES* rules_ = nullptr;
  // Off unless every rule needs a string.
  AtomFilter atoms_;
  std::unordered_map<const YR_RULE*, RuleInfo> rule_info_;
  std::unordered_map<std::string, HashRecord> md5_;
  std::unordered_map<std::string, HashRecord> sha256_;
  // The kinds of the lines without a size, which every object may match, and those of the lines
  // of each size given.
  HashKinds unsized_;
  std::unordered_map<std::uint64_t, HashKinds> sized_;
};

// Keeps libyara initialised while any holder lives.
class YaraLibrary {
 public:
  YaraLibrary();
  ~YaraLibrary();
  YaraLibrary(const YaraLibrary&) = delete;
  YaraLibrary& operator=(const YaraLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace avengine
