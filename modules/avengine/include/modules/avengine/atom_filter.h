// A quick pass over an object's bytes before the rules' own: libyara finds a string only after
// its automaton reached a state that names strings to check, and it reaches such a state only
// right after the bytes that spell the state's path from the root. The filter holds those paths
// (at most a few bytes each) and says whether the bytes hold one of them; when they hold none, no
// string of the rules can match them.
#pragma once

#include <yara.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avengine {

class AtomFilter {
 public:
  // Off: it answers every question with "may match".
  AtomFilter() = default;

  // Reads the compiled rules' automaton. Off when the root state itself names strings (a string
  // without atoms is checked at every offset), or when the tables cannot be read as expected.
  static AtomFilter FromRules(YR_RULES* rules);

  bool on() const { return on_; }
  // True when the bytes hold one of the paths, or when the filter is off.
  bool MayMatch(const std::uint8_t* data, std::size_t size) const;
  // The same, looking at 32 places at once (when the processor can) or at one at a time.
  bool MayMatchOfWidth(const std::uint8_t* data, std::size_t size, std::size_t width) const;
  // The paths, each as its bytes; for tests.
  std::vector<std::vector<std::uint8_t>> Paths() const;

 private:
  struct Path {
    std::uint32_t bytes;  // the path's bytes, the first in the lowest byte
    std::uint8_t length;  // 2 to kLongest
  };
  static constexpr std::size_t kLongest = 4;

  bool HoldsAt(const std::uint8_t* data, std::size_t size, std::size_t at) const;
  // From `from` on, one place at a time.
  bool MayMatchFrom(const std::uint8_t* data, std::size_t size, std::size_t from) const;
  bool MayMatchWide(const std::uint8_t* data, std::size_t size) const;
  void Add(const std::uint8_t* bytes, std::size_t length);
  void MakeBuckets();

  bool on_ = false;
  // Bit p is set when some path begins with the pair p (its first byte in the low half), or is
  // the pair's first byte alone.
  std::vector<std::uint64_t> pairs_;
  // Bit b is set when b alone is a path.
  std::uint64_t singles_[4] = {0, 0, 0, 0};
  // The paths of two bytes or more, ordered by their first pair.
  std::vector<Path> paths_;
  // The paths' first pairs sorted into eight buckets, for a compare of 32 places at once: bit k
  // of first_low_[n] is set when a first byte of bucket k has the low nibble n, and likewise for
  // the high nibbles and the second bytes. A place whose two bytes share a bucket in all four is
  // looked at.
  alignas(16) std::uint8_t first_low_[16] = {};
  alignas(16) std::uint8_t first_high_[16] = {};
  alignas(16) std::uint8_t second_low_[16] = {};
  alignas(16) std::uint8_t second_high_[16] = {};
};

}  // namespace avengine
