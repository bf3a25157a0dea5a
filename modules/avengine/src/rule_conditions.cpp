// The rule sources are read in two steps: tokens as the rules compiler
// splits them (comments, texts, hex strings and regular expressions kept whole), then each
// condition cut at its top-level `or` and `and`. Only a few shapes of term count as needing a
// string; every other form, known or not, counts as not needing one.
#include "rule_conditions.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace avengine {
namespace {

// The kinds keep look-alikes apart: a quoted "and" is kText and can't be taken for the operator,
// which is a kIdentifier.
enum class RuleTokenKind {
  kIdentifier,
  kStringId,      // $name, $ alone, $prefix*
  kStringCount,   // #name
  kStringOffset,  // @name
  kStringLength,  // !name
  kNumber,
  kText,
  kRegex,
  kHex,
  kPunct,
};

// `text` is a view into the rule source, with its quotes or leading sign kept, so the source must
// outlive the tokens.
struct RuleToken {
  RuleTokenKind kind;
  std::string_view text;
  // Empty for other kinds of token, for fractions and for values above 64 bits; such a number is
  // still a valid token.
  std::optional<std::uint64_t> integer;  // a number's value, when an integer that fits
};

using RuleTokens = std::span<const RuleToken>;

// These tests compare with ASCII ranges instead of calling <cctype>, so the locale and bytes from
// 0x80 up have no influence on them.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool Is(const RuleToken& t, RuleTokenKind kind, std::string_view text) {
  return t.kind == kind && t.text == text;
}
bool IsWord(const RuleToken& t, std::string_view word) {
  return Is(t, RuleTokenKind::kIdentifier, word);
}
bool IsPunct(const RuleToken& t, std::string_view punct) {
  return Is(t, RuleTokenKind::kPunct, punct);
}

// Splits one source into tokens; false when some part of it is no token.
class RuleLexer {
 public:
  explicit RuleLexer(std::string_view source) : src_(source) {}

  // Appends tokens until the source ends. The tokens read so far are handed to Next, since the
  // meaning of '{' depends on what stands before it.
  bool Run(std::vector<RuleToken>* tokens) {
    while (true) {
      if (!SkipBlanksAndComments()) return false;
      if (pos_ >= src_.size()) return true;
      RuleToken token{RuleTokenKind::kPunct, {}, std::nullopt};
      if (!Next(*tokens, &token)) return false;
      tokens->push_back(token);
    }
  }

 private:
  bool SkipBlanksAndComments() {
    while (pos_ < src_.size()) {
      if (IsBlank(src_[pos_])) {
        ++pos_;
      } else if (src_.substr(pos_, 2) == "//") {
        // A line comment may end the source without a newline; an open block comment, below, makes
        // the source unreadable.
        const std::size_t end = src_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? src_.size() : end + 1;
      } else if (src_.substr(pos_, 2) == "/*") {
        const std::size_t end = src_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Chooses the token by its first character, moves `pos_` past it and cuts the text from the
  // source. Run has skipped blanks and comments already, so a '/' seen here opens no comment.
  bool Next(const std::vector<RuleToken>& before, RuleToken* token) {
    const std::size_t start = pos_;
    const char c = src_[pos_];
    if (c == '"') {
      if (!Quoted('"')) return false;
      token->kind = RuleTokenKind::kText;
    } else if (c == '/') {
      // As for the compiler, a slash that opens no comment opens a regular expression.
      if (!Quoted('/')) return false;
      while (pos_ < src_.size() && (src_[pos_] == 'i' || src_[pos_] == 's')) ++pos_;
      token->kind = RuleTokenKind::kRegex;
    } else if (c == '{' && before.size() >= 2 && IsPunct(before.back(), "=") &&
               before[before.size() - 2].kind == RuleTokenKind::kStringId) {
      // A '{' opens a hex string only right after `$name =`; elsewhere it is the brace of a rule
      // body and falls through to Punct.
      if (!HexString()) return false;
      token->kind = RuleTokenKind::kHex;
    } else if (IsDigit(c)) {
      if (!Number(token)) return false;
    } else if (IsIdentifierStart(c)) {
      while (pos_ < src_.size() && IsIdentifierChar(src_[pos_])) ++pos_;
      token->kind = RuleTokenKind::kIdentifier;
    } else if (c == '$' || c == '#' || c == '@' || (c == '!' && src_.substr(pos_, 2) != "!=")) {
      ++pos_;
      while (pos_ < src_.size() && IsIdentifierChar(src_[pos_])) ++pos_;
      // Only `$` takes a trailing star, as the wildcard in `$b*`. In `#a*2` the star stays a token
      // of its own, the multiplication.
      if (c == '$' && pos_ < src_.size() && src_[pos_] == '*') ++pos_;
      token->kind = c == '$'   ? RuleTokenKind::kStringId
                    : c == '#' ? RuleTokenKind::kStringCount
                    : c == '@' ? RuleTokenKind::kStringOffset
                               : RuleTokenKind::kStringLength;
    } else if (!Punct()) {
      return false;
    }
    token->text = src_.substr(start, pos_ - start);
    return true;
  }

  // A text or a regular expression: up to the unescaped closing character, on one line.
  bool Quoted(char close) {
    // Starts on the opening character and, on success, stops just past the closing one.
    for (++pos_; pos_ < src_.size(); ++pos_) {
      const char c = src_[pos_];
      if (c == '\n') return false;
      // The escaped character is stepped over unseen, so `\"` does not end a text and `\\` does
      // not escape the quote after it. An escape can't carry the token over a line end.
      if (c == '\\') {
        if (pos_ + 1 >= src_.size() || src_[pos_ + 1] == '\n') return false;
        ++pos_;
      } else if (c == close) {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  // Checks only which characters occur, not whether the pattern is well formed. Comments are
  // skipped whole, because a '}' inside one does not close the string.
  bool HexString() {
    for (++pos_; pos_ < src_.size(); ++pos_) {
      const char c = src_[pos_];
      if (c == '}') {
        ++pos_;
        return true;
      }
      if (src_.substr(pos_, 2) == "/*") {
        const std::size_t end = src_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        // Left on the comment's final '/', since the loop's own increment steps past it; `end + 2`
        // would skip the character that follows.
        pos_ = end + 1;
      } else if (src_.substr(pos_, 2) == "//") {
        const std::size_t end = src_.find('\n', pos_);
        // A line comment that reaches the end of the source leaves no room for the closing '}'.
        if (end == std::string_view::npos) return false;
        pos_ = end;
      } else if (!IsHexDigit(c) && !IsBlank(c) &&
                 std::string_view("?~-[]()|").find(c) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  // Reads a number with its prefix, fraction and size suffix. False means the characters form no
  // number; a number that is merely too large succeeds with an empty `integer`.
  bool Number(RuleToken* token) {
    token->kind = RuleTokenKind::kNumber;
    std::uint64_t base = 10;
    if (src_.substr(pos_, 2) == "0x" || src_.substr(pos_, 2) == "0o") {
      base = src_[pos_ + 1] == 'x' ? 16 : 8;
      pos_ += 2;
    }
    const std::size_t digits = pos_;
    std::optional<std::uint64_t> value = 0;
    for (; pos_ < src_.size(); ++pos_) {
      const char c = src_[pos_];
      std::uint64_t d = 0;
      if (IsDigit(c)) {
        d = static_cast<std::uint64_t>(c - '0');
      } else if (base == 16 && IsHexDigit(c)) {
        d = static_cast<std::uint64_t>((c | 0x20) - 'a') + 10;
      } else {
        break;
      }
      // Can be true only in octal, for the digits 8 and 9.
      if (d >= base) return false;
      // Tested before multiplying: `value * base + d` fits exactly when `value` is at most
      // (UINT64_MAX - d) / base. Once emptied, the value stays empty while the remaining digits
      // are still consumed.
      if (value && *value > (UINT64_MAX - d) / base) value.reset();
      if (value) value = *value * base + d;
    }
    // A prefix without digits, such as a bare "0x", is no number.
    if (pos_ == digits) return false;
    // A digit must follow the dot, so in `(1..3)` the 1 ends before the range operator `..`.
    if (base == 10 && pos_ + 1 < src_.size() && src_[pos_] == '.' && IsDigit(src_[pos_ + 1])) {
      for (++pos_; pos_ < src_.size() && IsDigit(src_[pos_]);) ++pos_;
      value.reset();
    }
    const std::string_view suffix = src_.substr(pos_, 2);
    if (suffix == "KB" || suffix == "MB") {
      // "2KB" becomes one token with the value 2048.
      const std::uint64_t unit = suffix == "KB" ? 1024 : 1024 * 1024;
      if (value && *value > UINT64_MAX / unit) value.reset();
      if (value) value = *value * unit;
      pos_ += 2;
    }
    // A letter, digit or underscore glued to the number, as in "12abc", refuses the source rather
    // than splitting it in two tokens.
    if (pos_ < src_.size() && IsIdentifierChar(src_[pos_])) return false;
    token->integer = value;
    return true;
  }

  bool Punct() {
    // Pairs are tried before single characters; otherwise `<=` would come out as `<` and `=`.
    static constexpr std::string_view kPairs[] = {"==", "!=", "<=", ">=", "<<", ">>", ".."};
    for (const std::string_view pair : kPairs) {
      if (src_.substr(pos_, 2) == pair) {
        pos_ += 2;
        return true;
      }
    }
    if (std::string_view("()[]{}<>=+-*\\%&|^~.,:").find(src_[pos_]) == std::string_view::npos) {
      return false;
    }
    ++pos_;
    return true;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
};

// The index of the bracket closing the one at `open`; the brackets were checked to balance.
std::size_t Closing(RuleTokens tokens, std::size_t open) {
  // One counter serves both bracket types. That works because RuleReader::Rule matches each
  // closing bracket with its own type before conditions are analysed.
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (IsPunct(tokens[i], "(") || IsPunct(tokens[i], "[")) ++depth;
    if (IsPunct(tokens[i], ")") || IsPunct(tokens[i], "]")) {
      if (--depth == 0) return i;
    }
  }
  return tokens.size();
}

// Checks that the first bracket closes at the very end. In `($a) and ($b)` it closes at index 2 of
// 7 tokens, so the outer brackets are not a pair and must not be stripped.
bool IsWrapped(RuleTokens tokens) {
  return tokens.size() >= 2 && IsPunct(tokens.front(), "(") &&
         Closing(tokens, 0) == tokens.size() - 1;
}

// The parts between the top-level `word`s; none when a part is empty.
std::optional<std::vector<RuleTokens>> SplitAt(RuleTokens tokens, std::string_view word) {
  // Without the word at top level the whole input is the single part. Words inside brackets are
  // left for the recursion that opens those brackets. Since no part is ever empty, callers may
  // read `part[0]` unchecked.
  std::vector<RuleTokens> parts;
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (IsPunct(tokens[i], "(") || IsPunct(tokens[i], "[")) ++depth;
    if (IsPunct(tokens[i], ")") || IsPunct(tokens[i], "]")) --depth;
    if (depth == 0 && IsWord(tokens[i], word)) {
      if (i == start) return std::nullopt;
      parts.push_back(tokens.subspan(start, i - start));
      start = i + 1;
    }
  }
  if (start == tokens.size()) return std::nullopt;
  parts.push_back(tokens.subspan(start));
  return parts;
}

// The declared strings of one rule, by name without the `$`; an anonymous one is "".
using DeclaredStrings = std::vector<std::string_view>;

bool IsDeclared(const DeclaredStrings& strings, std::string_view name) {
  // A bare `$` names no particular string, so it does not count as declared even when the rule has
  // anonymous strings.
  if (name.empty()) return false;
  for (const std::string_view s : strings) {
    if (s == name) return true;
  }
  return false;
}

// One member of a parenthesised string set: a declared string, or a wildcard that covers one.
bool IsSetMember(const RuleToken& t, const DeclaredStrings& strings) {
  if (t.kind != RuleTokenKind::kStringId) return false;
  const std::string_view name = t.text.substr(1);
  if (name.empty() || name.back() != '*') return IsDeclared(strings, name);
  // `$b*` covers any declared name that starts with "b". `$*` has an empty prefix and covers every
  // string, anonymous ones included.
  const std::string_view prefix = name.substr(0, name.size() - 1);
  for (const std::string_view s : strings) {
    if (s.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// The offset after `at`: an arithmetic value, with nothing at its top level that could bind it
// into a comparison or another boolean form.
bool IsPlainValue(RuleTokens tokens) {
  static constexpr std::string_view kBooleanWords[] = {
      "and",       "or",        "not",     "of",         "for",      "in",
      "at",        "them",      "all",     "any",        "none",     "matches",
      "contains",  "icontains", "defined", "startswith", "endswith", "istartswith",
      "iendswith", "iequals",   "true",    "false"};
  static constexpr std::string_view kArithmetic[] = {"+", "-", "*", "\\", "%",  "&",
                                                     "|", "^", "~", "<<", ">>", "."};
  if (tokens.empty()) return false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const RuleToken& t = tokens[i];
    switch (t.kind) {
      case RuleTokenKind::kNumber:
      case RuleTokenKind::kStringCount:
      case RuleTokenKind::kStringOffset:
      case RuleTokenKind::kStringLength:
        break;
      case RuleTokenKind::kIdentifier:
        for (const std::string_view w : kBooleanWords) {
          if (t.text == w) return false;
        }
        break;
      case RuleTokenKind::kPunct: {
        if (IsPunct(t, "(") || IsPunct(t, "[")) {
          // Jumps to the closing bracket, so arguments and indexes are not examined: what stands
          // inside can't bind to the tokens outside. The loop then goes on after it.
          i = Closing(tokens, i);
          break;
        }
        bool arithmetic = false;
        for (const std::string_view op : kArithmetic) arithmetic = arithmetic || t.text == op;
        if (!arithmetic) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Declared ahead because it and TermNeedsString call each other, one level of brackets at a time.
bool ConditionNeedsString(RuleTokens condition, const DeclaredStrings& strings);

// `any of them`, `all of ($a, $b*)`, `2 of them` and the like, with a set of at least one string.
bool OfNeedsString(RuleTokens term, const DeclaredStrings& strings) {
  // TermNeedsString passes on parts made by SplitAt, so at least one token is present.
  const RuleToken& quantity = term[0];
  const bool quantity_ok =
      IsWord(quantity, "any") || IsWord(quantity, "all") ||
      (quantity.kind == RuleTokenKind::kNumber && quantity.integer && *quantity.integer >= 1);
  // "0 of them" can hold with no match, hence the minimum of 1. A percentage as in `50% of them`
  // has `%` in place of `of` and ends here too.
  if (!quantity_ok || term.size() < 3 || !IsWord(term[1], "of")) return false;
  const RuleTokens set = term.subspan(2);
  // Anything after `them`, such as a range, makes the set longer than one token and leads to a
  // refusal below. An empty set is refused since `all` of nothing would demand no match.
  if (set.size() == 1 && IsWord(set[0], "them")) return !strings.empty();
  if (set.size() < 3 || !IsWrapped(set)) return false;
  for (std::size_t i = 1; i + 1 < set.size(); ++i) {
    // Members stand at odd indexes and commas at even ones. `($a, $b*)` is five tokens, with
    // members at 1 and 3; `($a,)` is four and fails the odd size test at the end.
    const bool member_place = i % 2 == 1;
    if (member_place ? !IsSetMember(set[i], strings) : !IsPunct(set[i], ",")) return false;
  }
  return set.size() % 2 == 1;  // ends on a member, not on a comma
}

// One operand of a top-level `and`: only the shapes below need a string.
bool TermNeedsString(RuleTokens term, const DeclaredStrings& strings) {
  // Brackets around the whole term are stripped and the inside is judged as a condition of its
  // own. An empty pair gives an empty condition, which SplitAt refuses.
  if (IsWrapped(term)) return ConditionNeedsString(term.subspan(1, term.size() - 2), strings);
  if (term[0].kind == RuleTokenKind::kStringId) {
    if (!IsDeclared(strings, term[0].text.substr(1))) return false;
    if (term.size() == 1) return true;
    // A string has to match before it can be at an offset or in a range, so both forms need it,
    // provided nothing else is attached to them.
    if (IsWord(term[1], "at")) return IsPlainValue(term.subspan(2));
    return IsWord(term[1], "in") && IsWrapped(term.subspan(2));
  }
  // Terms such as `not $a` or `#a > 0` also arrive here and fail on their first token, so they
  // count as needing no string.
  return OfNeedsString(term, strings);
}

// Cut at `or` (every side must need a string), then at `and` (one operand must).
bool ConditionNeedsString(RuleTokens condition, const DeclaredStrings& strings) {
  // `or` binds weaker than `and`, so it is cut first. `$a and filesize < 10KB or $b` gives two
  // sides that each need a string and passes; `$a or filesize < 10KB` fails, because its second
  // side can hold alone.
  const auto sides = SplitAt(condition, "or");
  if (!sides) return false;
  for (const RuleTokens side : *sides) {
    const auto terms = SplitAt(side, "and");
    if (!terms) return false;
    bool needs = false;
    // One operand is enough, as an `and` can't be true while that operand is false.
    for (const RuleTokens term : *terms) needs = needs || TermNeedsString(term, strings);
    if (!needs) return false;
  }
  return true;
}

// Reads the rules of one source's tokens, counting them; false as soon as a rule can't be read
// or can match without a string.
class RuleReader {
 public:
  explicit RuleReader(RuleTokens tokens) : t_(tokens) {}

  // Adds to `*rules` instead of resetting it, so the caller can sum over several sources. After a
  // false result the count is of no use.
  bool Run(std::size_t* rules) {
    for (const RuleToken& t : t_) {
      // An include would bring in rules that are not among these tokens, so the word is refused
      // wherever it stands as an identifier.
      if (IsWord(t, "include")) return false;
    }
    while (i_ < t_.size()) {
      if (IsWord(t_[i_], "import")) {
        if (!Has(1) || t_[i_ + 1].kind != RuleTokenKind::kText) return false;
        i_ += 2;
        continue;
      }
      if (!Rule()) return false;
      ++*rules;
    }
    return true;
  }

 private:
  // Tells whether the token `ahead` places on exists; it has to be asked before each look at `t_`,
  // as the span does no bounds check.
  bool Has(std::size_t ahead) const { return i_ + ahead < t_.size(); }
  // Looks without moving `i_`; whoever enters the section skips the name and colon itself.
  bool Section(std::string_view name) const {
    return Has(1) && IsWord(t_[i_], name) && IsPunct(t_[i_ + 1], ":");
  }

  // Reads one rule from its modifiers to its closing brace. The sections must come as meta,
  // strings, condition, with the first two optional, and a successful read leaves `i_` on the
  // token after the rule.
  bool Rule() {
    while (Has(0) && (IsWord(t_[i_], "private") || IsWord(t_[i_], "global"))) ++i_;
    if (!Has(1) || !IsWord(t_[i_], "rule") || t_[i_ + 1].kind != RuleTokenKind::kIdentifier) {
      return false;
    }
    i_ += 2;
    if (Has(0) && IsPunct(t_[i_], ":")) {
      const std::size_t tags = ++i_;
      while (Has(0) && t_[i_].kind == RuleTokenKind::kIdentifier) ++i_;
      // A colon after the rule name promises at least one tag.
      if (i_ == tags) return false;
    }
    if (!Has(0) || !IsPunct(t_[i_], "{")) return false;
    ++i_;
    if (Section("meta") && !Meta()) return false;
    DeclaredStrings strings;
    if (Section("strings") && !Strings(&strings)) return false;
    if (!Section("condition")) return false;
    i_ += 2;
    const std::size_t start = i_;
    // Holds the brackets still open, innermost last. This establishes the balance that Closing and
    // SplitAt depend on: `([)]` has equal counts but is refused here.
    std::string open;
    for (; Has(0); ++i_) {
      const RuleToken& t = t_[i_];
      if (IsPunct(t, "(") || IsPunct(t, "[")) {
        open.push_back(t.text[0]);
      } else if (IsPunct(t, ")") || IsPunct(t, "]")) {
        if (open.empty() || open.back() != (t.text[0] == ')' ? '(' : '[')) return false;
        open.pop_back();
      } else if (IsPunct(t, "{")) {
        return false;
      } else if (IsPunct(t, "}")) {
        break;
      }
    }
    // Refuses a body without its closing brace, a bracket left open and an empty condition.
    if (!Has(0) || !open.empty() || i_ == start) return false;
    const RuleTokens condition = t_.subspan(start, i_ - start);
    ++i_;
    return ConditionNeedsString(condition, strings);
  }

  // `name = value` lines up to the next section.
  bool Meta() {
    i_ += 2;
    // The next section's name is followed by ':' and not '=', which ends the loop without a list
    // of section names. Anything else unexpected ends it as well and then fails the section tests
    // in Rule.
    while (Has(1) && t_[i_].kind == RuleTokenKind::kIdentifier && IsPunct(t_[i_ + 1], "=")) {
      i_ += 2;
      // The lexer gives the sign of a negative value as a separate token.
      if (Has(0) && IsPunct(t_[i_], "-")) ++i_;
      if (!Has(0)) return false;
      const RuleToken& v = t_[i_];
      if (v.kind != RuleTokenKind::kText && v.kind != RuleTokenKind::kNumber &&
          !IsWord(v, "true") && !IsWord(v, "false")) {
        return false;
      }
      ++i_;
    }
    return true;
  }

  // `$name = value modifiers` up to the condition.
  bool Strings(DeclaredStrings* strings) {
    i_ += 2;
    while (Has(0) && t_[i_].kind == RuleTokenKind::kStringId) {
      const std::string_view name = t_[i_].text.substr(1);
      // A wildcard has meaning in a set but can't name a declaration.
      if (!name.empty() && name.back() == '*') return false;
      if (!Has(2) || !IsPunct(t_[i_ + 1], "=")) return false;
      const RuleTokenKind value = t_[i_ + 2].kind;
      if (value != RuleTokenKind::kText && value != RuleTokenKind::kHex &&
          value != RuleTokenKind::kRegex) {
        return false;
      }
      // Anonymous strings are stored as empty names. They can't be looked up by name, but they
      // make `them` a set that is not empty.
      strings->push_back(name);
      i_ += 3;
      // `condition` is an identifier as well and would be swallowed as a modifier without the
      // Section test.
      while (Has(0) && t_[i_].kind == RuleTokenKind::kIdentifier && !Section("condition")) {
        ++i_;
        if (!Has(0) || !IsPunct(t_[i_], "(")) continue;
        // Skips the arguments of a modifier, as in `xor(0x01-0xff)`. A nested bracket or a brace
        // is refused, so an unclosed list can't run on into the rest of the rule.
        for (++i_; Has(0) && !IsPunct(t_[i_], ")"); ++i_) {
          if (IsPunct(t_[i_], "(") || IsPunct(t_[i_], "{") || IsPunct(t_[i_], "}")) return false;
        }
        if (!Has(0)) return false;
        ++i_;
      }
    }
    return !strings->empty();
  }

  // A view of the caller's tokens, and `i_` is the next one to read; both helpers and Rule advance
  // this one cursor.
  RuleTokens t_;
  std::size_t i_ = 0;
};

}  // namespace

// Reads each source with fresh tokens and stops at the first one that fails. No sources and zero
// compiled rules give true.
bool EveryRuleNeedsAStringMatch(const std::vector<std::string_view>& sources,
                                std::size_t compiled_rules) {
  std::size_t rules = 0;
  for (const std::string_view source : sources) {
    std::vector<RuleToken> tokens;
    if (!RuleLexer(source).Run(&tokens) || !RuleReader(tokens).Run(&rules)) return false;
  }
  // Compares this reader's count with the compiler's, so a source that the two divide into rules
  // differently is not vouched for.
  return rules == compiled_rules;
}

}  // namespace avengine
