// The quick pass before the rules: whatever libyara finds a string in, the pass lets through.
#include <yara.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/avengine/atom_filter.h"
#include "modules/avengine/bases.h"
#include "test_support.h"

namespace avengine::test {
namespace {

// Holds AtomFilter against libyara itself: rules are compiled, a filter is made from them, and
// both look at the same bytes. Where StringsFound counts a string, the filter must say that the
// bytes may match; the opposite error, passing bytes without a string, is allowed. StringCases
// feeds the placed samples, the random bytes and the comparison of compiled with reloaded rules.
// The suite keeps one YaraLibrary alive around all its tests, and the rules made in a test go
// before it does.
struct RulesDeleter {
  void operator()(YR_RULES* rules) const { yr_rules_destroy(rules); }
};
using RulesPtr = std::unique_ptr<YR_RULES, RulesDeleter>;

// The sources compiled together, each in a namespace of its own.
RulesPtr Compile(const std::vector<std::string>& sources) {
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) != ERROR_SUCCESS) return nullptr;
  YR_RULES* rules = nullptr;
  bool added = true;
  for (std::size_t i = 0; i < sources.size() && added; ++i) {
    // The call returns a number of errors, not an error code, so 0 is success. The namespaces n0,
    // n1 and so on are needed because the cases each define a rule r, which would clash in a
    // shared one.
    added = yr_compiler_add_string(compiler, sources[i].c_str(),
                                   ("n" + std::to_string(i)).c_str()) == 0;
  }
  // Rules may not be asked of a compiler that has met errors, so a failed source skips the call
  // and the result is null.
  if (!added || yr_compiler_get_rules(compiler, &rules) != ERROR_SUCCESS) rules = nullptr;
  yr_compiler_destroy(compiler);
  return RulesPtr(rules);
}
RulesPtr Compile(const std::string& source) { return Compile(std::vector<std::string>{source}); }

// Both messages are counted, since a string can be found although its rule's condition is false.
// The count so depends on strings alone, and a string found many times adds 1.
int CountStringMatches(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
  if (message == CALLBACK_MSG_RULE_MATCHING || message == CALLBACK_MSG_RULE_NOT_MATCHING) {
    const auto* rule = static_cast<const YR_RULE*>(data);
    const YR_STRING* string = nullptr;
    yr_rule_strings_foreach(rule, string) {
      if (context->matches[string->idx].count > 0) ++*static_cast<int*>(user);
    }
  }
  return CALLBACK_CONTINUE;
}

// How many of the rules' strings libyara finds in the bytes.
int StringsFound(YR_RULES* rules, const std::string& bytes) {
  int found = 0;
  // The last argument, 0, sets no time limit.
  yr_rules_scan_mem(rules, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                    SCAN_FLAGS_REPORT_RULES_MATCHING | SCAN_FLAGS_REPORT_RULES_NOT_MATCHING,
                    &CountStringMatches, &found, 0);
  return found;
}

bool MayMatch(const AtomFilter& filter, const std::string& bytes) {
  return filter.MayMatch(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class AtomFilterTest : public ::testing::Test {
 protected:
  // Built once before the first test and reset after the last, rather than at static destruction.
  static void SetUpTestSuite() { library_ = std::make_unique<YaraLibrary>(); }
  static void TearDownTestSuite() { library_.reset(); }
  static std::unique_ptr<YaraLibrary> library_;
};
std::unique_ptr<YaraLibrary> AtomFilterTest::library_;

// Rules of every kind of string, each with bytes that hold one of its strings.
struct StringCase {
  const char* name;
  std::string rule;
  std::vector<std::string> samples;
};

// Several samples are worked out by hand. The bytes 2d 3a 27 38 30 are "xorme" with each byte
// xored with 0x55 (0x78 gives 0x2d), and plain "xorme" is key 0. The two MZ samples have 4 and 6
// bytes before PE, which is the two wildcards plus the shortest jump, 2, and the longest, 4.
// Literals with zero bytes need the s suffix, or they would end at the first zero.
std::vector<StringCase> StringCases() {
  using namespace std::string_literals;
  return {
      {"text", R"(rule r { strings: $a = "abcdefgh" condition: any of them })", {"abcdefgh"}},
      {"short texts",
       R"(rule r { strings: $a = "q" $b = "zy" $c = "kjw" condition: any of them })",
       {"q", "zy", "kjw"}},
      {"nocase",
       R"(rule r { strings: $a = "HeLLo World" nocase condition: any of them })",
       {"hello world", "HELLO WORLD"}},
      {"wide and ascii",
       R"(rule r { strings: $a = "wider" wide ascii condition: any of them })",
       {"w\0i\0d\0e\0r\0"s, "wider"}},
      {"xor",
       R"(rule r { strings: $a = "xorme" xor condition: any of them })",
       {"\x2d\x3a\x27\x38\x30"s, "xorme"}},
      {"base64",
       R"(rule r { strings: $a = "base64 text!" base64 condition: any of them })",
       {"YmFzZTY0IHRleHQh"}},
      {"fullword",
       R"(rule r { strings: $a = "word" fullword condition: any of them })",
       {" word "}},
      {"hex with jumps and alternatives",
       R"(rule r { strings: $a = { 4D 5A ?? ?? [2-4] 50 45 ( 00 | 01 ) } condition: any of them })",
       {"MZ\x01\x02\x03\x04PE\x01"s, "MZ\0\0\0\0\0\0PE\0"s}},
      {"hex nibbles",
       R"(rule r { strings: $a = { 6? 6? 6? 6? } condition: any of them })",
       {"abcd"}},
      {"regular expressions",
       R"(rule r { strings: $a = /ab+c[0-9]{2,}/ $b = /(bash|sh) -i/ $c = /foo.bar/is
          condition: any of them })",
       {"abbbbc42", "bash -i", "sh -i", "FOO\nBAR"}},
      {"two rules sharing atoms",
       R"(rule r { strings: $a = "shared1" condition: $a } rule s { strings: $a = "shared2"
          condition: $a })",
       {"shared1", "shared2"}},
  };
}

// Every width the filter is asked at.
constexpr std::size_t kWidths[] = {1, 32};

TEST_F(AtomFilterTest, LetsThroughEveryPlaceAStringIsFound) {
  for (const StringCase& c : StringCases()) {
    SCOPED_TRACE(c.name);
    const auto rules = Compile(c.rule);
    ASSERT_TRUE(rules);
    const AtomFilter filter = AtomFilter::FromRules(rules.get());
    ASSERT_TRUE(filter.on());
    for (const std::string& sample : c.samples) {
      // At every place of filler long enough for the wide compare and its tail.
      for (std::size_t before = 0; before < 80; before += 1) {
        const std::string bytes = std::string(before, '.') + sample + std::string(80 - before, '.');
        // Checked first, because a sample libyara itself does not find would prove nothing about
        // the filter.
        ASSERT_GT(StringsFound(rules.get(), bytes), 0) << before;
        for (const std::size_t width : kWidths) {
          EXPECT_TRUE(filter.MayMatchOfWidth(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size(), width))
              << "width " << width << " at " << before;
        }
      }
      // Followed by every byte, for the wide compare's tables of second bytes.
      for (int next = 0; next < 256; ++next) {
        const std::string bytes =
            std::string(40, '.') + sample + static_cast<char>(next) + std::string(40, '.');
        for (const std::size_t width : kWidths) {
          EXPECT_TRUE(filter.MayMatchOfWidth(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size(), width))
              << "width " << width << " before " << next;
        }
      }
      // Without filler every sample is shorter than 32 bytes, down to the single byte "q", so a
      // full wide block cannot be read.
      EXPECT_TRUE(MayMatch(filter, sample));
    }
    // A filter that always said yes would pass all the checks above; this one has to refuse bytes
    // without atoms, and empty input too.
    EXPECT_FALSE(MayMatch(filter, std::string(4096, '.')));
    EXPECT_FALSE(MayMatch(filter, ""));
  }
}

// Bytes drawn from the strings' own bytes, so that atoms and near misses are frequent: whenever
// libyara finds a string, the filter must have let the bytes through; and it must turn some away.
TEST_F(AtomFilterTest, NeverTurnsAwayBytesLibyaraFindsAStringIn) {
  // A fixed seed and plain remainders give the same bytes on every run and platform; the
  // standard's distributions may differ between libraries.
  std::mt19937 random(20261218);
  for (const StringCase& c : StringCases()) {
    SCOPED_TRACE(c.name);
    const auto rules = Compile(c.rule);
    ASSERT_TRUE(rules);
    const AtomFilter filter = AtomFilter::FromRules(rules.get());
    std::string alphabet = ".\n";
    // Repeated bytes are kept, so a byte frequent in the samples is drawn more often.
    for (const std::string& sample : c.samples) alphabet += sample;
    int found = 0;
    int turned_away = 0;
    for (int round = 0; round < 3000; ++round) {
      std::string bytes;
      const std::size_t length = random() % 120;
      while (bytes.size() < length) {
        if (random() % 8 == 0) {
          // A piece of a sample: its atoms, cut anywhere.
          const std::string& sample = c.samples[random() % c.samples.size()];
          const std::size_t from = random() % sample.size();
          // The length is at least 1 and never runs past the sample: from offset 5 of "abcdefgh"
          // it is 1 to 3. The piece is added whole, so bytes may end up longer than the drawn
          // length.
          bytes += sample.substr(from, 1 + random() % (sample.size() - from));
        } else {
          bytes += alphabet[random() % alphabet.size()];
        }
      }
      const bool libyara = StringsFound(rules.get(), bytes) > 0;
      found += libyara ? 1 : 0;
      for (const std::size_t width : kWidths) {
        const bool may = filter.MayMatchOfWidth(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size(), width);
        // Only this direction is asserted. A yes where libyara finds nothing costs a needless
        // scan, while a no where it finds something would lose a detection.
        if (libyara) {
          ASSERT_TRUE(may) << "width " << width << ", round " << round;
        }
        // Counted for each width, so one round can add 2.
        turned_away += may ? 0 : 1;
      }
    }
    // Without these two counts the case could pass with no string ever found, or with a filter
    // that lets everything through.
    EXPECT_GT(found, 0);
    EXPECT_GT(turned_away, 0);
  }
}

// Rules are often loaded from their compiled file: its automaton gives the same paths.
TEST_F(AtomFilterTest, RulesLoadedFromTheirCompiledFileGiveTheSamePaths) {
  const std::string folder = oqa::test::MakeTempFolder("atom-filter");
  std::vector<std::string> sources;
  for (const StringCase& c : StringCases()) sources.push_back(c.rule);
  const auto compiled = Compile(sources);
  ASSERT_TRUE(compiled);
  const std::string file = folder + "/rules.bin";
  ASSERT_EQ(yr_rules_save(compiled.get(), file.c_str()), ERROR_SUCCESS);
  YR_RULES* raw = nullptr;
  ASSERT_EQ(yr_rules_load(file.c_str(), &raw), ERROR_SUCCESS);
  const RulesPtr loaded(raw);
  const AtomFilter before = AtomFilter::FromRules(compiled.get());
  const AtomFilter after = AtomFilter::FromRules(loaded.get());
  EXPECT_TRUE(after.on());
  auto a = before.Paths();
  auto b = after.Paths();
  // Only the set of paths has to agree, so both lists are sorted before they are compared.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // Keeps two empty or nearly empty lists from passing as equal.
  EXPECT_GT(a.size(), 100u);
  oqa::test::RemoveTempFolder(folder);
}

TEST_F(AtomFilterTest, IsOffWhenAStringHasNoAtomsOrThereAreNoRules) {
  // A string libyara must try at every offset leaves the root state naming it.
  const auto everywhere = Compile(R"(rule r { strings: $a = /[^z]/ condition: $a })");
  ASSERT_TRUE(everywhere);
  const AtomFilter off = AtomFilter::FromRules(everywhere.get());
  EXPECT_FALSE(off.on());
  // A filter that is off knows nothing and must say yes, even to a hundred z, in which this rule's
  // string cannot be found.
  EXPECT_TRUE(MayMatch(off, std::string(100, 'z')));
  // A default filter is off as well and says yes even to a null pointer with length 0, where a
  // filter that is on refuses empty input.
  EXPECT_TRUE(AtomFilter().MayMatch(nullptr, 0));
  EXPECT_FALSE(AtomFilter().on());
  EXPECT_FALSE(AtomFilter::FromRules(nullptr).on());

  // Rules without strings: no string can match, whatever the bytes.
  const auto stringless = Compile(R"(rule r { condition: filesize > 0 })");
  ASSERT_TRUE(stringless);
  // On with no paths is not the same as off: it refuses everything. The answer is about strings
  // only, as the condition filesize > 0 would still be true of these bytes.
  const AtomFilter none = AtomFilter::FromRules(stringless.get());
  EXPECT_TRUE(none.on());
  EXPECT_TRUE(none.Paths().empty());
  EXPECT_FALSE(MayMatch(none, "anything"));
}

}  // namespace
}  // namespace avengine::test
