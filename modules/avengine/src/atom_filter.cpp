// The automaton's tables, as libyara's headers describe them: the entry at state + code (code =
// byte + 1) is a transition of that state when its low bits hold the code, and the state's match
// table entry is non-zero when the state names strings to check.
#include "modules/avengine/atom_filter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "containers/reader.h"

namespace avengine {

namespace {

// Builds a quick test from the automaton of compiled YARA rules that tells whether a buffer can
// hold any of its byte paths. FromRules walks the transition tables and hands each path that ends
// in a matching state to Add, then sorts the longer paths and fills the nibble tables. MayMatch
// looks for candidate places, 32 at a time where the wide search is available, and HoldsAt
// confirms each against the full paths. A false answer rules out every path, and a true one only
// means the rules have to run. A filter that was not switched on answers true for everything.
constexpr std::size_t kPairBits = 1U << 16;
// The automaton's paths are no longer than libyara's atoms; deeper states mean tables that are
// not laid out as expected.
constexpr std::size_t kDeepest = 8;
// Past this many paths the pass would check too often to save anything.
constexpr std::size_t kMostPaths = 1U << 20;

// The first byte is the low one, so "ab" (0x61, 0x62) gives 0x6261. The same order is used for
// Path::bytes, whose low 16 bits can therefore be compared with a pair directly. Two bytes must be
// readable at d.
std::uint32_t PairAt(const std::uint8_t* d) {
  return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8;
}

bool Bit(const std::uint64_t* bits, std::uint32_t n) {
  return ((bits[n >> 6] >> (n & 63)) & 1) != 0;
}
void SetBit(std::uint64_t* bits, std::uint32_t n) { bits[n >> 6] |= std::uint64_t{1} << (n & 63); }

}  // namespace

// Walks the automaton depth first with a stack of its own, each entry carrying the bytes that led
// to its state. Only the end of the function sets on_, so every early return gives a filter that
// excludes nothing, and tables it can't represent cost speed but no matches.
AtomFilter AtomFilter::FromRules(YR_RULES* rules) {
  AtomFilter filter;
  if (!rules || !rules->ac_transition_table || !rules->ac_match_table) return filter;
  const YR_AC_TRANSITION* const table = rules->ac_transition_table;
  const std::uint32_t* const matches = rules->ac_match_table;
  YR_RULES_STATS stats{};
  if (yr_rules_get_stats(rules, &stats) != ERROR_SUCCESS) return filter;
  const std::size_t slots = stats.ac_tables_size;
  // Matches at the root are strings to be checked at every position, with no bytes to look for, so
  // no buffer could be ruled out.
  if (slots == 0 || matches[YR_AC_ROOT_STATE] != 0) return filter;

  filter.pairs_.assign(kPairBits / 64, 0);
  struct Visit {
    std::uint32_t state;
    std::uint8_t depth;
    std::uint8_t bytes[kDeepest];
  };
  std::vector<Visit> stack{Visit{YR_AC_ROOT_STATE, 0, {}}};
  std::size_t seen = 0;
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    for (std::uint32_t code = 1; code <= 256; ++code) {
      const std::size_t slot = std::size_t{visit.state} + code;
      // Slots grow with the code, so once one is past the table the remaining ones are too.
      if (slot >= slots) break;
      const YR_AC_TRANSITION transition = table[slot];
      if (YR_AC_INVALID_TRANSITION(transition, code)) continue;
      const auto next = static_cast<std::uint32_t>(YR_AC_NEXT_STATE(transition));
      // A root that keeps every byte's transition keeps those that lead back to it.
      if (next == YR_AC_ROOT_STATE) continue;
      // The depth test comes before the write to child.bytes, which has room for kDeepest bytes.
      // The count of followed transitions also bounds the walk should the tables lead in a circle.
      if (next >= slots || visit.depth + 1U > kDeepest || ++seen > kMostPaths) return AtomFilter{};
      Visit child = visit;
      child.state = next;
      child.bytes[child.depth++] = static_cast<std::uint8_t>(code - 1);
      if (matches[next] != 0) {
        // A path too long to be packed drops the whole filter, because leaving out just that path
        // would make MayMatch deny buffers that hold it.
        if (child.depth > kLongest) return AtomFilter{};
        filter.Add(child.bytes, child.depth);
      }
      stack.push_back(child);
    }
  }
  // HoldsAt finds the paths of a pair by binary search, which needs this order by the first two
  // bytes.
  std::sort(filter.paths_.begin(), filter.paths_.end(),
            [](const Path& a, const Path& b) { return (a.bytes & 0xffff) < (b.bytes & 0xffff); });
  filter.MakeBuckets();
  filter.on_ = true;
  return filter;
}

// Fills four 16-entry tables, indexed by the low and high nibble of the first and second byte,
// with one bit per bucket. For a path starting "ab" the bucket's bit goes into first_low_[1],
// first_high_[6], second_low_[2] and second_high_[6]. A place is a candidate when one bit is set
// in all four.
void AtomFilter::MakeBuckets() {
  std::vector<std::uint8_t> firsts;
  for (std::uint32_t b = 0; b < 256; ++b) {
    if (Bit(singles_, b)) firsts.push_back(static_cast<std::uint8_t>(b));
  }
  for (const Path& p : paths_) firsts.push_back(static_cast<std::uint8_t>(p.bytes));
  std::sort(firsts.begin(), firsts.end());
  firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
  // Each first byte has a bucket of its own while there are eight or fewer.
  std::uint8_t bucket_of[256] = {};
  // The ninth first byte shares the bucket of the first one. Sharing only adds candidates that the
  // exact pair test then drops, and loses none.
  for (std::size_t i = 0; i < firsts.size(); ++i)
    bucket_of[firsts[i]] = static_cast<std::uint8_t>(1U << (i % 8));
  const auto mark = [&](std::uint8_t first, std::uint8_t second) {
    const std::uint8_t bucket = bucket_of[first];
    first_low_[first & 15] |= bucket;
    first_high_[first >> 4] |= bucket;
    second_low_[second & 15] |= bucket;
    second_high_[second >> 4] |= bucket;
  };
  for (std::uint32_t b = 0; b < 256; ++b) {
    if (!Bit(singles_, b)) continue;
    // A single-byte path accepts any second byte. The values n * 17 are 0x00, 0x11 up to 0xff, so
    // 16 calls set the bucket for each low and each high nibble.
    for (std::uint32_t n = 0; n < 16; ++n)
      mark(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(n * 17));
  }
  for (const Path& p : paths_)
    mark(static_cast<std::uint8_t>(p.bytes), static_cast<std::uint8_t>(p.bytes >> 8));
}

// A one-byte path sets its bit in singles_ and all 256 pairs that begin with it, so the pair test
// lets it through whatever follows. A longer one is packed with its first byte lowest: "abc"
// becomes 0x636261 with length 3.
void AtomFilter::Add(const std::uint8_t* bytes, std::size_t length) {
  if (length == 1) {
    SetBit(singles_, bytes[0]);
    for (std::uint32_t second = 0; second < 256; ++second)
      SetBit(pairs_.data(), bytes[0] | second << 8);
    return;
  }
  Path path{0, static_cast<std::uint8_t>(length)};
  for (std::size_t i = 0; i < length; ++i)
    path.bytes |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  SetBit(pairs_.data(), PairAt(bytes));
  paths_.push_back(path);
}

// The exact test at one place. Requires at < size and paths_ already sorted.
bool AtomFilter::HoldsAt(const std::uint8_t* data, std::size_t size, std::size_t at) const {
  if (Bit(singles_, data[at])) return true;
  if (at + 1 >= size) return false;
  const std::uint32_t pair = PairAt(data + at);
  auto it =
      std::lower_bound(paths_.begin(), paths_.end(), pair,
                       [](const Path& p, std::uint32_t key) { return (p.bytes & 0xffff) < key; });
  const std::size_t left = size - at;
  std::uint32_t ahead = 0;
  // Near the end of the buffer fewer bytes are copied and the rest of ahead stays zero. Paths
  // longer than what is left are skipped below, so those zeros are never taken for data.
  std::memcpy(&ahead, data + at, std::min(left, kLongest));
  for (; it != paths_.end() && (it->bytes & 0xffff) == pair; ++it) {
    if (it->length > left) continue;
    // Length 4 has its own case because shifting a 32-bit value by 32 is undefined. Length 3 gives
    // 0xffffff.
    const std::uint32_t mask = it->length == 4 ? 0xffffffffU : (1U << (8 * it->length)) - 1;
    if ((ahead & mask) == it->bytes) return true;
  }
  return false;
}

bool AtomFilter::MayMatch(const std::uint8_t* data, std::size_t size) const {
  return MayMatchOfWidth(data, size, 32);
}

bool AtomFilter::MayMatchOfWidth(const std::uint8_t* data, std::size_t size,
                                 std::size_t width) const {
  if (!on_) return true;
  if (size == 0) return false;
  if (width == 32 && containers::WidePairSearch()) return MayMatchWide(data, size);
  return MayMatchFrom(data, size, 0);
}

// The last byte has no successor, so only a single-byte path can start there and it is tested
// apart. Requires size > 0, which MayMatchOfWidth has checked.
bool AtomFilter::MayMatchFrom(const std::uint8_t* data, std::size_t size, std::size_t from) const {
  const std::uint64_t* const pairs = pairs_.data();
  for (std::size_t i = from; i + 1 < size; ++i) {
    if (Bit(pairs, PairAt(data + i)) && HoldsAt(data, size, i)) return true;
  }
  return Bit(singles_, data[size - 1]);
}

#if defined(__x86_64__)
// 32 places at a time: each byte's nibbles pick its buckets from the four tables, and a place is
// looked at only when its first and second byte have a bucket in common.
__attribute__((target("avx2"))) bool AtomFilter::MayMatchWide(const std::uint8_t* data,
                                                              std::size_t size) const {
  // The byte shuffle works within each 128-bit half, so both halves need the same 16-entry table.
  // The aligned load requires the tables to lie on 16-byte boundaries.
  const __m256i first_low =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(first_low_)));
  const __m256i first_high =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(first_high_)));
  const __m256i second_low =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(second_low_)));
  const __m256i second_high =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(second_high_)));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  const std::uint64_t* const pairs = pairs_.data();
  std::size_t i = 0;
  // The second load starts one byte later, so a round needs 33 bytes. With size 33 there is one
  // round, and MayMatchFrom then only has the last byte to test.
  for (; i + 32 + 1 <= size; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    // There is no shift for single bytes, so the 16-bit shift lets in bits of the neighbouring
    // byte, and the mask removes them.
    __m256i m = _mm256_and_si256(
        _mm256_shuffle_epi8(first_low, _mm256_and_si256(a, nibble)),
        _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble)));
    m = _mm256_and_si256(m, _mm256_shuffle_epi8(second_low, _mm256_and_si256(b, nibble)));
    m = _mm256_and_si256(
        m, _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble)));
    // A zero byte in m means no common bucket, so the inverted mask has a bit set for each place
    // worth a look.
    auto looked = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
    while (looked != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(looked));
      if (Bit(pairs, PairAt(data + at)) && HoldsAt(data, size, at)) return true;
      looked &= looked - 1;
    }
  }
  return MayMatchFrom(data, size, i);
}
#else
bool AtomFilter::MayMatchWide(const std::uint8_t* data, std::size_t size) const {
  return MayMatchFrom(data, size, 0);
}
#endif

// Gives the paths back as byte strings: single bytes in rising order first, then the longer ones
// in the order of paths_.
std::vector<std::vector<std::uint8_t>> AtomFilter::Paths() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint32_t b = 0; b < 256; ++b) {
    if (Bit(singles_, b)) out.push_back({static_cast<std::uint8_t>(b)});
  }
  for (const Path& p : paths_) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < p.length; ++i)
      bytes.push_back(static_cast<std::uint8_t>(p.bytes >> (8 * i)));
    out.push_back(std::move(bytes));
  }
  return out;
}

}  // namespace avengine
