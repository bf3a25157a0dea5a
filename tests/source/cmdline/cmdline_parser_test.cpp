// Tests of the argument conversion and of the parser's matching and value lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline_test_support.h"
#include "source/cmdline/cmdline_parser.h"

namespace zeph::test {
namespace {

using Parser = oqa::AutoObject<CmdlineParser>;

// The first text takes the place of the program path, so option positions in the tests start at 1.
CmdlineArguments Args(const std::vector<std::string>& texts) {
  CmdlineArguments args;
  for (const std::string& text : texts) args.push_back(U16(text));
  return args;
}

// The tests share one set of registered options, with one name for each value kind they need. Each
// test makes its own parser, registers the set and then parses, since a name that is not
// registered fails the parse.
class ParserTest : public CmdlineTest {
 protected:
  // The last option has a kind outside the named ones. Registration accepts it and its value is
  // recorded by the parse; the kind matters only when the value is asked for.
  void Register(Parser& parser) {
    const struct {
      const char16_t* name;
      CmdlineValueKind kind;
    } options[] = {
        {u"-h", kCmdlineFlag},     {u"-d", kCmdlineText},          {u"-custom", kCmdlineText},
        {u"-i16", kCmdlineInt16},  {u"-u16", kCmdlineUInt16},      {u"-i32", kCmdlineInt32},
        {u"-u32", kCmdlineUInt32}, {u"-i64", kCmdlineInt64},       {u"-u64", kCmdlineUInt64},
        {u"-f", kCmdlineFloat},    {u"-odd", CmdlineValueKind(9)},
    };
    for (const auto& option : options) {
      ASSERT_EQ(parser.AddArgument(option.name, option.kind), rc::kOk);
    }
  }

  // Asking for the text must itself succeed, so a failed query is reported apart from a wrong
  // message.
  std::string ErrorText(const Parser& parser) {
    oqa::types::u16string_t text;
    EXPECT_EQ(parser.GetErrorText(text), rc::kOk);
    return U8(text);
  }
};

TEST_F(ParserTest, ConversionJoinsTheLineAndQuotesArgumentsWithSpaces) {
  // An argument with a space is wrapped in quotes, and quotes inside it are not escaped, so the
  // joined line cannot always be split back. An empty argument adds nothing but its separator,
  // which is why the first line ends in a space.
  static const struct {
    std::vector<const char*> argv;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"/opt/quibl", "a b", ""}, {"/opt/quibl", "a b", ""}, "/opt/quibl \"a b\" "},
      {{"quibl", "-d", "/tmp/x"}, {"quibl", "-d", "/tmp/x"}, "quibl -d /tmp/x"},
      {{"quibl", "\xd0\xbf\xd1\x83\xd1\x82\xd1\x8c", "\xf0\x9f\x98\x80"},
       {"quibl", "путь", "\xf0\x9f\x98\x80"},
       "quibl путь \xf0\x9f\x98\x80"},
      {{"quibl", "say \"hi\" there"}, {"quibl", "say \"hi\" there"}, "quibl \"say \"hi\" there\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CmdlineArguments args;
    // The old text must be replaced and not appended to.
    oqa::types::u16string_t line(u"stale");
    ASSERT_EQ(ArgvToU16Strings(&allocator_, static_cast<int>(c.argv.size()), c.argv.data(), nullptr,
                               args, line),
              rc::kOk);
    ASSERT_EQ(args.size(), c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(U8(args[i]), c.args[i]);
    EXPECT_EQ(U8(line), c.line);
  }
}

TEST_F(ParserTest, ConversionRefusesMissingInputAndEmptiesItsOutputs) {
  const char* argv[] = {"quibl"};
  const int reserved = 0;
  // Each row spoils one of the three inputs and leaves the other two valid, so each check is
  // reached on its own.
  static const struct {
    const char* name;
    bool with_argv;
    int argc;
    bool with_reserved;
  } cases[] = {
      {"no argv", false, 1, false},
      {"argc 0", true, 0, false},
      {"reserved set", true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start filled, which shows that a refused call empties them instead of leaving
    // old data.
    CmdlineArguments args = Args({"old"});
    oqa::types::u16string_t line(u"old");
    EXPECT_EQ(ArgvToU16Strings(&allocator_, c.argc, c.with_argv ? argv : nullptr,
                               c.with_reserved ? &reserved : nullptr, args, line),
              rc::kInvalidArgument);
    EXPECT_TRUE(args.empty());
    EXPECT_TRUE(line.empty());
  }
}

// An argument that is not UTF-8 keeps its place and fails the parse by position, so that the
// next argument cannot become the previous option's value.
TEST_F(ParserTest, ArgumentThatIsNotUtf8FailsTheParseByPosition) {
  // The last three rows are well formed bit by bit and fail on their value: C0 80 would give 0 in
  // two bytes, ED B2 80 gives U+DC80, and F4 90 80 80 gives 0x110000.
  static const struct {
    const char* bad;
  } cases[] = {
      {"\xff"},              // a byte that starts nothing
      {"/tmp/\xe3\x81"},     // cut short
      {"\xc3\x41"},          // lead byte without its continuation
      {"\xc0\x80"},          // overlong NUL
      {"\xed\xb2\x80"},      // an encoded surrogate
      {"\xf4\x90\x80\x80"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bad)));
    const char* argv[] = {"quibl", "-d", c.bad, "-h"};
    CmdlineArguments args;
    oqa::types::u16string_t line;
    // The conversion itself succeeds and keeps four entries. The bad one is reported later, by the
    // parse.
    ASSERT_EQ(ArgvToU16Strings(&allocator_, 4, argv, nullptr, args, line), rc::kOk);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_NE(U8(line).find("\xef\xbf\xbd"), std::string::npos);  // shown as U+FFFD

    Parser parser(&locator_);
    Register(parser);
    EXPECT_EQ(parser.Parse(args), rc::kInvalidArgument);
    EXPECT_EQ(ErrorText(parser), "The command-line parameter at position 2 is not valid UTF-8");
    // Neither option is recorded: "-d" lacks a usable value and "-h" comes after the failure. Had
    // the bad argument been dropped, "-d" would have taken "-h" as its value.
    EXPECT_FALSE(parser.HasOption(u"-d"));
    EXPECT_FALSE(parser.HasOption(u"-h"));
  }
}

TEST_F(ParserTest, SilentIsFoundInAnyCaseEvenWhenTheParseFails) {
  // The option is not registered here, so the search for it runs apart from the matching of names.
  // It ignores case but does not trim, and so " -silent" is missed.
  static const struct {
    std::vector<std::string> args;
    bool silent;
    result_t result;
  } cases[] = {
      {{"quibl"}, false, rc::kOk},
      {{"-silent"}, false, rc::kOk},  // the program path is not looked at
      {{"quibl", "-h", "-SiLeNt"}, true, rc::kNotFound},
      {{"quibl", "-d", "-silent"}, true, rc::kOk},  // a value, but still silent
      {{"quibl", " -silent"}, false, rc::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parser parser(&locator_);
    Register(parser);
    EXPECT_EQ(parser.Parse(Args(c.args)), c.result);
    EXPECT_EQ(parser.IsSilent(), c.silent);
  }
}

TEST_F(ParserTest, ParseFailuresLeaveANamedErrorText) {
  // Names are trimmed before matching but compared with case, so "-H" is unknown while " -custom "
  // is known and lacks its value. The message shows the argument as typed, spaces included.
  static const struct {
    std::vector<std::string> args;
    result_t result;
    std::string text;
  } cases[] = {
      {{"quibl", "-x"}, rc::kNotFound, "You are using an unsupported command-line parameter: <-x>"},
      {{"quibl", "-H"}, rc::kNotFound, "You are using an unsupported command-line parameter: <-H>"},
      {{"quibl", "-h", " -q "},
       rc::kNotFound,
       "You are using an unsupported command-line parameter: < -q >"},
      {{"quibl", "-h", "-d"}, rc::kOutOfRange, "Missing value of the command-line parameter: <-d>"},
      {{"quibl", "-h", " -custom "},
       rc::kOutOfRange,
       "Missing value of the command-line parameter: < -custom >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parser parser(&locator_);
    Register(parser);
    EXPECT_EQ(parser.Parse(Args(c.args)), c.result);
    EXPECT_EQ(ErrorText(parser), c.text);
    // The second half lets through the rows that do not begin with "-h". In the others the option
    // was recorded before the failure and must still be there.
    EXPECT_TRUE(parser.HasOption(u"-h") || c.args[1] != "-h");  // records so far stay
  }
}

TEST_F(ParserTest, NamesAreTrimmedBlanksSkippedAndValuesTakenAsTheyAre) {
  Parser parser(&locator_);
  Register(parser);
  // The path is at 0, "-h" at 1, two blanks at 2 and 3, "-d" at 4 with its value "-h" at 5, and
  // "-custom" at 6 with a single space at 7.
  ASSERT_EQ(parser.Parse(Args({"quibl", "  -h ", "", "   ", "-d", "-h", "-custom", " "})), rc::kOk);
  // The second "-h" was used up as a value, so the count stays at 1.
  EXPECT_EQ(parser.GetValueCount(u"-h"), 1u);
  oqa::types::u16string_t value;
  ASSERT_EQ(parser.GetValue(u"-d", &value), rc::kOk);
  EXPECT_EQ(U8(value), "-h");
  ASSERT_EQ(parser.GetValue(u"-custom", &value), rc::kOk);
  EXPECT_EQ(U8(value), " ");
  std::uint64_t position = 0;
  ASSERT_EQ(parser.GetValuePosition(u"-h", &position), rc::kOk);
  // A flag has no value of its own, so its position is that of the option.
  EXPECT_EQ(position, 1u);
  // A flag that was given is read as a one-byte 1.
  std::uint8_t flag = 0;
  ASSERT_EQ(parser.GetValue(u"-h", &flag), rc::kOk);
  EXPECT_EQ(flag, 1);
}

TEST_F(ParserTest, RepeatedOptionsAreIndexedFromTheLastOne) {
  Parser parser(&locator_);
  Register(parser);
  ASSERT_EQ(parser.Parse(Args({"quibl", "-custom", "A", "-custom", "B"})), rc::kOk);
  EXPECT_EQ(parser.GetValueCount(u"-custom"), 2u);
  // For an option with a value the position is the value's: A stands at 2 and B at 4. The last row
  // asks one past the end, which must leave both outputs as they were.
  static const struct {
    std::uint32_t index;
    result_t result;
    std::string value;
    std::uint64_t position;
  } cases[] = {
      {0, rc::kOk, "B", 4},
      {1, rc::kOk, "A", 2},
      {2, rc::kNotFound, "unchanged", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    oqa::types::u16string_t value(u"unchanged");
    std::uint64_t position = 99;
    EXPECT_EQ(parser.GetValueAt(u"-custom", c.index, &value), c.result);
    EXPECT_EQ(parser.GetValuePositionAt(u"-custom", c.index, &position), c.result);
    EXPECT_EQ(U8(value), c.value);
    EXPECT_EQ(position, c.position);
  }
  // Asking without an index gives the same value as index 0.
  oqa::types::u16string_t last;
  ASSERT_EQ(parser.GetValue(u"-custom", &last), rc::kOk);
  EXPECT_EQ(U8(last), "B");
}

// Conversion stops at the first character that does not fit, so "12abc" gives 12 and "abc" gives 0
// without an error. Values that are too wide are cut to the type: 70000 becomes 4464 in 16 bits
// and -1 becomes 0xFFFF. The two 64-bit values lie outside the 32-bit range, so a narrower
// conversion would show.
TEST_F(ParserTest, NumericKindsConvertLikeTheCLibrary) {
  Parser parser(&locator_);
  Register(parser);
  ASSERT_EQ(parser.Parse(Args({"quibl", "-i32", "12abc", "-u32", "abc", "-i16", "70000", "-u16",
                               "-1", "-i64", "-9000000000", "-u64", "18000000000", "-f", "2.5"})),
            rc::kOk);
  // It starts at neither 0 nor 12, so a call that wrote nothing would be noticed.
  std::int32_t i32 = -5;
  ASSERT_EQ(parser.GetValue(u"-i32", &i32), rc::kOk);
  EXPECT_EQ(i32, 12);
  std::uint32_t u32 = 5;
  ASSERT_EQ(parser.GetValue(u"-u32", &u32), rc::kOk);
  EXPECT_EQ(u32, 0u);
  std::int16_t i16 = 0;
  ASSERT_EQ(parser.GetValue(u"-i16", &i16), rc::kOk);
  EXPECT_EQ(i16, static_cast<std::int16_t>(70000));
  std::uint16_t u16 = 0;
  ASSERT_EQ(parser.GetValue(u"-u16", &u16), rc::kOk);
  EXPECT_EQ(u16, 0xFFFF);
  std::int64_t i64 = 0;
  ASSERT_EQ(parser.GetValue(u"-i64", &i64), rc::kOk);
  EXPECT_EQ(i64, -9000000000LL);
  std::uint64_t u64 = 0;
  ASSERT_EQ(parser.GetValue(u"-u64", &u64), rc::kOk);
  EXPECT_EQ(u64, 18000000000ULL);
  float f = 0;
  ASSERT_EQ(parser.GetValue(u"-f", &f), rc::kOk);
  EXPECT_FLOAT_EQ(f, 2.5f);
}

TEST_F(ParserTest, QueriesRefuseBadArguments) {
  Parser parser(&locator_);
  Register(parser);
  EXPECT_EQ(parser.AddArgument(nullptr, kCmdlineFlag), rc::kInvalidArgument);
  EXPECT_EQ(parser.AddArgument(u"-d", kCmdlineFlag), rc::kAlreadyExists);
  ASSERT_EQ(parser.Parse(Args({"quibl", "-d", "x", "-odd", "y"})), rc::kOk);
  oqa::types::u16string_t value;
  std::uint64_t position = 0;
  EXPECT_FALSE(parser.HasOption(nullptr));
  // The count has no way to return an error, so a null name counts as an option that was not
  // given.
  EXPECT_EQ(parser.GetValueCount(nullptr), 0u);
  EXPECT_EQ(parser.GetValue(nullptr, &value), rc::kInvalidArgument);
  EXPECT_EQ(parser.GetValue(u"-d", nullptr), rc::kInvalidArgument);
  EXPECT_EQ(parser.GetValuePosition(u"-d", nullptr), rc::kInvalidArgument);
  // The option is registered but was not on the line, which is a different failure from a null
  // argument.
  EXPECT_EQ(parser.GetValue(u"-custom", &value), rc::kNotFound);
  EXPECT_EQ(parser.GetValue(u"-odd", &value), rc::kNotSupported);
  // The first registration's kind stays: "-d" still takes a value.
  ASSERT_EQ(parser.GetValue(u"-d", &value), rc::kOk);
  EXPECT_EQ(U8(value), "x");
  // The position does not depend on the kind, so it can be read where the value cannot: "-odd" is
  // at 3 and "y" at 4.
  EXPECT_EQ(parser.GetValuePosition(u"-odd", &position), rc::kOk);
  EXPECT_EQ(position, 4u);
}

TEST_F(ParserTest, ConstructionNeedsAllocatorAndTracer) {
  // This locator offers an allocator but no tracer, so the constructor must throw instead of
  // leaving a parser that is half set up.
  oqa::test::TestLocator without_tracer;
  without_tracer.allocator = &allocator_;
  EXPECT_THROW(Parser parser(&without_tracer), oqa::GetInterfaceException);
}

}  // namespace
}  // namespace zeph::test

namespace zeph::test {
namespace {

// The parser has two interface bases, which may lie at different addresses inside it. The casts
// give the exact pointer that a caller of each interface needs, and the id 0 answers with the
// values container.
TEST_F(ParserTest, AnswersItsTwoContainersAndNothingElse) {
  Parser parser(&locator_);
  static const struct {
    oqa::iid_t iid;
    void* expected;
    result_t result;
  } cases[] = {
      {0, static_cast<ICmdlineValuesContainer*>(&parser), rc::kOk},
      {ICmdlineValuesContainer::kIid, static_cast<ICmdlineValuesContainer*>(&parser), rc::kOk},
      {ICmdlineArgumentsContainer::kIid, static_cast<ICmdlineArgumentsContainer*>(&parser),
       rc::kOk},
      {oqa::IServiceLocator::kIid, nullptr, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    // It starts non-null, so the last row shows that a refused query clears the pointer.
    void* out = &parser;
    EXPECT_EQ(parser.QueryInterface(c.iid, &out), c.result);
    EXPECT_EQ(out, c.expected);
  }
  // The parser lives in this scope and is not counted. Both calls return 0, and Release must not
  // destroy the object.
  EXPECT_EQ(parser.AddRef(), 0u);
  EXPECT_EQ(parser.Release(), 0u);
}

}  // namespace
}  // namespace zeph::test
