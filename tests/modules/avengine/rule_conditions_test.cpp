// Whether every rule of some sources needs one of its strings to match: the shipped bases, the
// precedence of `or`, `and` and `not`, words hidden in comments, texts and regular expressions,
// string sets that cover nothing, and sources that can't be read. Each valid case is compiled by
// the rules library too, and each case read as needing a string is scanned over bytes holding
// none of its strings, where no rule may match.
#include "rule_conditions.h"

#include <gtest/gtest.h>
#include <yara/compiler.h>
#include <yara/error.h>
#include <yara/libyara.h>
#include <yara/rules.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace avengine::test {
namespace {

struct ConditionCase {
  const char* name;
  const char* source;
  std::size_t rules;  // the count passed, which the compiler must give too for a valid case
  bool needs_string;
  bool valid = true;  // the rules compiler accepts it
};

const ConditionCase kConditionCases[] = {
    // Precedence: `or` lowest, then `and`, then `not`.
    {"a lone string", R"(rule a { strings: $a = "abc" condition: $a })", 1, true},
    {"or with filesize", R"(rule a { strings: $a = "abc" condition: $a or filesize > 10 })", 1,
     false},
    {"and binds tighter than or",
     R"(rule a { strings: $a = "abc" $b = "def" condition: $a and filesize > 10 or $b })", 1, true},
    {"or in parentheses",
     R"(rule a { strings: $a = "abc" $b = "def" condition: $a and (filesize > 10 or $b) })", 1,
     true},
    {"or in parentheses without a string on one side",
     R"(rule a { strings: $a = "abc" condition: filesize > 10 and ($a or uint32(0) == 0x464c457f) })",
     1, false},
    {"not", R"(rule a { strings: $a = "abc" condition: not $a })", 1, false},
    {"or not", R"(rule a { strings: $a = "abc" $b = "def" condition: $a or not $b })", 1, false},
    {"not binds tighter than and",
     R"(rule a { strings: $a = "abc" $b = "def" condition: not $a and $b })", 1, true},
    {"not over parentheses",
     R"(rule a { strings: $a = "abc" $b = "def" condition: not ($a and $b) })", 1, false},
    {"nested parentheses",
     R"(rule a { strings: $a = "abc" $b = "def" condition: ((($a)) or ($b and true)) })", 1, true},
    // Single strings at a place.
    {"at an offset", R"(rule a { strings: $a = "abc" condition: $a at 0 })", 1, true},
    {"at a computed offset",
     R"(rule a { strings: $a = "abc" $b = "def" condition: $a at @b[1] + uint16(0) \ 2 })", 1,
     true},
    {"in a range", R"(rule a { strings: $a = "abc" condition: $a in (0..filesize - 1) })", 1, true},
    {"in a range or at an offset",
     R"(rule a { strings: $a = "abc" $b = "def" condition: $a in (0..100) or $b at 5 })", 1, true},
    // Counts, offsets and lengths are numbers: never read as needing a match.
    {"count above zero", R"(rule a { strings: $a = "abc" condition: #a > 0 })", 1, false},
    {"count at least one", R"(rule a { strings: $a = "abc" condition: #a >= 1 })", 1, false},
    {"count is zero", R"(rule a { strings: $a = "abc" condition: #a == 0 })", 1, false},
    {"first offset", R"(rule a { strings: $a = "abc" condition: @a[1] == 0 })", 1, false},
    {"first length", R"(rule a { strings: $a = "abc" condition: !a[1] == 3 })", 1, false},
    // String sets.
    {"any of them", R"(rule a { strings: $a = "abc" $b = "def" condition: any of them })", 1, true},
    {"all of them", R"(rule a { strings: $a = "abc" $b = "def" condition: all of them })", 1, true},
    {"two of them", R"(rule a { strings: $a = "abc" $b = "def" condition: 2 of them })", 1, true},
    {"zero of them", R"(rule a { strings: $a = "abc" $b = "def" condition: 0 of them })", 1, false},
    {"a percentage of them", R"(rule a { strings: $a = "abc" $b = "def" condition: 50% of them })",
     1, false},
    {"any of a wildcard",
     R"(rule a { strings: $x1 = "abc" $x2 = "def" $y = "ghi" condition: any of ($x*) or $y })", 1,
     true},
    {"all of a list and a wildcard",
     R"(rule a { strings: $x1 = "abc" $x2 = "def" $y = "ghi" condition: all of ($y, $x*) })", 1,
     true},
    {"any of a wildcard that covers nothing",
     R"(rule a { strings: $x1 = "abc" condition: any of ($z*) })", 1, false, false},
    {"any of a list naming an undeclared string",
     R"(rule a { strings: $x1 = "abc" condition: any of ($x1, $z) })", 1, false, false},
    {"all of them without strings", R"(rule a { condition: all of them })", 1, false, false},
    {"anonymous strings", R"(rule a { strings: $ = "abc" $ = "def" condition: any of them })", 1,
     true},
    {"anonymous strings by wildcard",
     R"(rule a { strings: $ = "abc" $ = "def" condition: all of ($*) })", 1, true},
    {"for of", R"(rule a { strings: $a = "abc" condition: for any of them : ($ at 0) })", 1, false},
    {"for in a range",
     R"(rule a { strings: $a = "abc" condition: for all i in (1..#a) : (@a[i] < 100) })", 1, false},
    // Words and brackets inside comments, texts, hex strings and regular expressions.
    {"or and brackets in a text and comments", R"(rule a {
       meta: note = "} or true ("
       strings: $a = "x or y } ) and ("
       condition: $a /* or filesize > 0 } */ // or true )
     })",
     1, true},
    {"or and brace in a hex comment and a regular expression", R"(rule a {
       strings:
         $a = { 61 62 /* } or ( */ 63 [1-2] ( 64 | 65 ) ?? 66 }
         $b = /x or y\} \/ and \)/ nocase
       condition: $a and object_path matches /\) or \}/ and $b
     })",
     1, true},
    {"a comment does not hide or",
     R"(rule a { strings: $a = "abc" condition: $a /* and */ or true })", 1, false},
    {"an escaped quote keeps the text open",
     R"(rule a { strings: $a = "abc\" or true" condition: $a })", 1, true},
    // Other forms: externals, modules, division, modifiers, tags.
    {"an external alone", R"(rule a { strings: $a = "abc" condition: in_archive or $a })", 1,
     false},
    {"an external beside a string",
     R"(rule a { strings: $a = "abc" condition: $a and object_type == 3 })", 1, true},
    {"a module call beside a string", R"(import "math"
     rule a { strings: $a = "abc" condition: $a and math.entropy(0, filesize) > 7.0 })",
     1, true},
    {"a module call alone", R"(import "math"
     rule a { condition: math.entropy(0, filesize) > 7.0 })",
     1, false},
    {"division and units", R"(rule a { strings: $a = "abc" condition: filesize \ 2 < 1MB and $a })",
     1, true},
    {"modifiers and tags", R"(rule a : one two {
       strings: $a = "abc" wide ascii nocase fullword $b = "def" xor(1-5) private $c = "ghi" base64
       condition: 2 of them
     })",
     1, true},
    // Several rules: rule references, global and private rules.
    {"a rule reference alone", R"(rule a { strings: $a = "abc" condition: $a }
     rule b { condition: a })",
     2, false},
    {"a rule reference beside a string", R"(rule a { strings: $a = "abc" condition: $a }
     rule b { strings: $b = "def" condition: a and $b })",
     2, true},
    {"a string of another rule", R"(rule a { strings: $a = "abc" condition: $a }
     rule b { strings: $b = "def" condition: $a })",
     2, false, false},
    {"private and global rules", R"(private rule a { strings: $a = "abc" condition: $a }
     global private rule b { strings: $b = "def" condition: $b }
     private global rule c { strings: $c = "ghi" condition: $c at 0 })",
     3, true},
    {"a global rule without a string", R"(global rule g { condition: filesize < 1MB }
     rule b { strings: $b = "def" condition: $b })",
     2, false},
    {"one rule of two without a string", R"(rule a { strings: $a = "abc" condition: $a }
     rule b { condition: true })",
     2, false},
    // What the reader must refuse.
    {"an include", R"(include "other.yar"
     rule a { strings: $a = "abc" condition: $a })",
     1, false, false},
    {"an unclosed parenthesis", R"(rule a { strings: $a = "abc" condition: $a and (filesize > 0 })",
     1, false, false},
    {"an unopened parenthesis", R"(rule a { strings: $a = "abc" condition: $a and true) })", 1,
     false, false},
    {"crossed brackets", R"(rule a { strings: $a = "abc" condition: $a and (@a[1) == 0] })", 1,
     false, false},
    {"an offset compared", R"(rule a { strings: $a = "abc" condition: $a at 0 == 0 })", 1, false,
     false},
    {"an unterminated text", "rule a { strings: $a = \"abc condition: $a }", 1, false, false},
    // The compiler ends a comment left open at the end of the source; the reader refuses it.
    {"an unterminated comment",
     R"(rule a { strings: $a = "abc" condition: $a } /* rule b { condition: true })", 1, false},
    {"an unterminated regular expression", R"(rule a { strings: $a = /abc condition: $a })", 1,
     false, false},
    {"an unterminated hex string", R"(rule a { strings: $a = { 61 62 condition: $a })", 1, false,
     false},
    {"no condition", R"(rule a { strings: $a = "abc" })", 1, false, false},
    {"an empty condition", R"(rule a { strings: $a = "abc" condition: })", 1, false, false},
    {"an unknown section", R"(rule a { strings: $a = "abc" other: 1 condition: $a })", 1, false,
     false},
    {"no closing brace", R"(rule a { strings: $a = "abc" condition: $a)", 1, false, false},
    {"a dangling and", R"(rule a { strings: $a = "abc" condition: $a and })", 1, false, false},
};

// Compiles sources as the bases loader does (one namespace each, the same externals); null when
// the compiler refuses them.
class CompiledRules {
 public:
  explicit CompiledRules(const std::vector<std::string>& sources) {
    if (yr_initialize() != ERROR_SUCCESS) return;
    initialized_ = true;
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) return;
    yr_compiler_define_integer_variable(compiler, "object_type", 3);
    yr_compiler_define_string_variable(compiler, "object_path", "");
    yr_compiler_define_boolean_variable(compiler, "in_archive", 0);
    yr_compiler_set_callback(
        compiler,
        [](int level, const char*, int, const YR_RULE*, const char* message, void* user) {
          auto* first = static_cast<std::string*>(user);
          if (level == YARA_ERROR_LEVEL_ERROR && first->empty()) *first = message;
        },
        &error_);
    bool ok = true;
    int index = 0;
    for (const std::string& s : sources) {
      const std::string ns = "ns" + std::to_string(index++);
      ok = ok && yr_compiler_add_string(compiler, s.c_str(), ns.c_str()) == 0;
    }
    if (ok) yr_compiler_get_rules(compiler, &rules_);
    yr_compiler_destroy(compiler);
  }
  ~CompiledRules() {
    if (rules_) yr_rules_destroy(rules_);
    if (initialized_) yr_finalize();
  }
  CompiledRules(const CompiledRules&) = delete;
  CompiledRules& operator=(const CompiledRules&) = delete;

  YR_RULES* rules() const { return rules_; }
  const std::string& error() const { return error_; }

  // How many rules match the bytes.
  int Matches(const std::string& bytes) const {
    int matches = 0;
    const int r = yr_rules_scan_mem(
        rules_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0,
        [](YR_SCAN_CONTEXT*, int message, void*, void* user) {
          if (message == CALLBACK_MSG_RULE_MATCHING) ++*static_cast<int*>(user);
          return CALLBACK_CONTINUE;
        },
        &matches, 0);
    EXPECT_EQ(r, ERROR_SUCCESS);
    return matches;
  }

 private:
  bool initialized_ = false;
  YR_RULES* rules_ = nullptr;
  std::string error_;
};

std::string ReadSource(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RuleConditionsTest, ReadsEachCaseAsExpected) {
  for (const ConditionCase& c : kConditionCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EveryRuleNeedsAStringMatch({c.source}, c.rules), c.needs_string);
  }
  // The count must be the compiler's: another one means the sources were read otherwise.
  const char* one = R"(rule a { strings: $a = "abc" condition: $a })";
  EXPECT_TRUE(EveryRuleNeedsAStringMatch({one}, 1));
  EXPECT_FALSE(EveryRuleNeedsAStringMatch({one}, 0));
  EXPECT_FALSE(EveryRuleNeedsAStringMatch({one}, 2));
  EXPECT_TRUE(EveryRuleNeedsAStringMatch({}, 0));
}

// The table holds only what the compiler reads as the case says, and a rule read as needing a
// string matches none of the bytes that hold no string: zeros, with and without an ELF magic.
TEST(RuleConditionsTest, CasesAgreeWithTheRulesCompilerAndScanner) {
  std::string zeros(4096, '\0');
  std::string elf = zeros;
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  int matched_without_strings = 0;
  for (const ConditionCase& c : kConditionCases) {
    SCOPED_TRACE(c.name);
    const CompiledRules compiled({c.source});
    EXPECT_EQ(compiled.rules() != nullptr, c.valid) << compiled.error();
    if (!compiled.rules()) continue;
    EXPECT_EQ(compiled.rules()->num_rules, c.rules);
    const int matches = compiled.Matches(zeros) + compiled.Matches(elf);
    if (c.needs_string) {
      EXPECT_EQ(matches, 0);
    }
    matched_without_strings += matches;
  }
  // The scan itself can match: some cases read as not needing a string do so on these bytes.
  EXPECT_GT(matched_without_strings, 0);
}

TEST(RuleConditionsTest, ShippedRulesAllNeedAString) {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(QUIBL_SOURCE_DIR "/bases/rules")) {
    if (entry.path().extension() == ".yar") texts.push_back(ReadSource(entry.path()));
  }
  ASSERT_FALSE(texts.empty());
  std::vector<std::string_view> all;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    const CompiledRules compiled({text});
    ASSERT_NE(compiled.rules(), nullptr);
    EXPECT_TRUE(EveryRuleNeedsAStringMatch({text}, compiled.rules()->num_rules));
    all.emplace_back(text);
  }
  const CompiledRules compiled(texts);
  ASSERT_NE(compiled.rules(), nullptr);
  const std::size_t count = compiled.rules()->num_rules;
  EXPECT_TRUE(EveryRuleNeedsAStringMatch(all, count));
  EXPECT_FALSE(EveryRuleNeedsAStringMatch(all, count + 1));
  EXPECT_FALSE(EveryRuleNeedsAStringMatch(all, count - 1));
  // One more source whose rule needs no string spoils the whole set.
  all.emplace_back("rule extra { condition: filesize > 0 }");
  EXPECT_FALSE(EveryRuleNeedsAStringMatch(all, count + 1));
}

}  // namespace
}  // namespace avengine::test
