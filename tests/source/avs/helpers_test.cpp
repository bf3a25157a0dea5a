// Shared helpers: parameter equality, scanner lookup, opening through a scanner, bag merge and
// hash text.
#include <gtest/gtest.h>

#include "avs_test_support.h"
#include "source/avs/avs_engine.h"
#include "source/avs/helpers.h"

namespace zeph::avs {
namespace {

using test::AvsEnvironment;
using test::Parameters;
using test::U16;

// Each row is compared in both orders. The rows show which fields count for which type: the path
// for custom scanners, matched exactly and by case, the explorer for startup, and the type alone
// for boot. Unknown and out-of-range types are never equal, even to an identical set.
TEST(ScannerParametersEqualTest, Table) {
  test::OsObject os;
  test::OsObject other_os;
  static const struct {
    const char* name;
    std::uint8_t type_a;
    std::uint8_t type_b;
    // Index into the explorers array below, so the order of that array and these numbers must
    // change together.
    int os_a;  // 0 none, 1 os, 2 other_os
    int os_b;
    const char16_t* path_a;
    const char16_t* path_b;
    bool equal;
  } cases[] = {
      {"custom same path", kScannerCustom, kScannerCustom, 0, 0, u"/home/u", u"/home/u", true},
      {"custom case differs", kScannerCustom, kScannerCustom, 0, 0, u"/home/U", u"/home/u", false},
      {"custom prefix", kScannerCustom, kScannerCustom, 0, 0, u"/home", u"/home/u", false},
      {"two boot", kScannerBoot, kScannerBoot, 1, 0, u"/a", u"/b", true},
      {"two efi", kScannerEfi, kScannerEfi, 0, 0, u"", u"", true},
      {"memory and startup, same explorer", kScannerMemory, kScannerStartup, 1, 1, u"", u"", false},
      {"two memory without explorer", kScannerMemory, kScannerMemory, 0, 0, u"", u"", true},
      {"two memory, same explorer", kScannerMemory, kScannerMemory, 1, 1, u"", u"", true},
      {"two startup, other explorers", kScannerStartup, kScannerStartup, 1, 2, u"", u"", false},
      {"two unknown", kScannerUnknown, kScannerUnknown, 0, 0, u"", u"", false},
      {"two out of range", 9, 9, 0, 0, u"", u"", false},
  };
  oqa::IObject* explorers[] = {nullptr, &os, &other_os};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first argument is active here and offline in the other set, in every row. A row that
    // expects equality therefore also shows that this difference is ignored.
    ScannerParameters a = Parameters(kOsScannerActive, c.type_a, explorers[c.os_a], c.path_a);
    ScannerParameters b = Parameters(kOsScannerOffline, c.type_b, explorers[c.os_b], c.path_b);
    EXPECT_EQ(ScannerParametersEqual(a, b), c.equal);
    EXPECT_EQ(ScannerParametersEqual(b, a), c.equal);
  }
}

// Covers an empty list, a list without a match and a list with two matches, with one scanner that
// can't report its parameters standing first in the list.
TEST(FindScannerTest, EmptyNoMatchAndFirstOfTwo) {
  AvsEnvironment env;
  test::FakeScanner boot_a;
  test::FakeScanner custom;
  test::FakeScanner broken;
  test::FakeScanner boot_b;
  boot_a.parameters = Parameters(kOsScannerActive, kScannerBoot);
  custom.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/srv");
  broken.parameters = Parameters(kOsScannerActive, kScannerEfi);
  // The type is still filled in above, so it is this failing result that makes the scanner
  // unreadable to the search.
  broken.parameters_result = oqa::rc::kNotInitialized;
  boot_b.parameters = Parameters(kOsScannerActive, kScannerBoot);

  // Declared after the fakes, so the vector and its pointers are destroyed before the stack
  // objects they point to.
  oqa::types::vector_t<oqa::objptr_t<IScanner>> scanners;
  oqa::objptr_t<IScanner> found;
  // An empty list is an argument error, distinct from the not-found result that a filled list
  // gives below.
  EXPECT_EQ(FindScanner(&env.tracer, &env.allocator, scanners,
                        Parameters(kOsScannerActive, kScannerBoot), found.put()),
            oqa::rc::kInvalidArgument);

  // The order matters: the broken scanner comes first, so a search reaches the others only by
  // going past its failure, and boot_a precedes boot_b so that the first of two matches can be
  // told apart.
  for (IScanner* s : {static_cast<IScanner*>(&broken), static_cast<IScanner*>(&custom),
                      static_cast<IScanner*>(&boot_a), static_cast<IScanner*>(&boot_b)}) {
    scanners.push_back(oqa::objptr_t<IScanner>(s));
  }
  // "/SRV" differs from the custom scanner's "/srv" in case only, which is enough for no match.
  // The broken scanner costs a log line but doesn't become the result of the search.
  EXPECT_EQ(
      FindScanner(&env.tracer, &env.allocator, scanners,
                  Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/SRV"), found.put()),
      oqa::rc::kNotFound);
  EXPECT_FALSE(found);
  EXPECT_TRUE(env.HasLine("zph: avs: Can't get scanner parameter with error 0x8000006b"));

  // Both boot scanners match, and the earlier one in the list must win.
  ASSERT_EQ(FindScanner(&env.tracer, &env.allocator, scanners,
                        Parameters(kOsScannerActive, kScannerBoot), found.put()),
            oqa::rc::kOk);
  EXPECT_EQ(found.get(), static_cast<IScanner*>(&boot_a));
  found = nullptr;
  ASSERT_EQ(
      FindScanner(&env.tracer, &env.allocator, scanners,
                  Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/srv"), found.put()),
      oqa::rc::kOk);
  EXPECT_EQ(found.get(), static_cast<IScanner*>(&custom));
}

// The scanner type stored in the object decides the outcome. Types 1 to 5 can reach the scanner's
// own open, whose status is passed on and logged, while the unknown type and 6 are refused with a
// different log line.
TEST(OpenIoWithScannerTest, LogsTheScannerAndTheStatus) {
  AvsEnvironment env;
  test::MemoryIo io(10);
  test::FakeScanner scanner;
  test::FakeScannerFactory factory;
  factory.scanner = &scanner;
  scanner.opened = &io;
  static const struct {
    const char* name;
    std::uint8_t type;
    // What the fake scanner is told to answer. The last two rows set success here and still expect
    // kNotSupported, so the refusal there can't come from the scanner.
    oqa::result_t open_result;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {"custom", kScannerCustom, oqa::rc::kOk, oqa::rc::kOk,
       "zph: avs: Opening I/O with scanner <Custom> has been fininshed with status 0x0"},
      {"memory refuses", kScannerMemory, oqa::rc::kNotImplemented, oqa::rc::kNotImplemented,
       "zph: avs: Opening I/O with scanner <Memory> has been fininshed with status 0x80000043"},
      {"unknown type", kScannerUnknown, oqa::rc::kOk, oqa::rc::kNotSupported,
       "zph: avs: Can't <Unknown> scanner with error 0x80000042"},
      {"type above 5", 6, oqa::rc::kOk, oqa::rc::kNotSupported,
       "zph: avs: Can't <> scanner with error 0x80000042"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scanner.open_result = c.open_result;
    oqa::objptr_t<IAvsObject> object;
    ASSERT_EQ(CreateAvsObject(&env.locator, U16(u"/srv/a"),
                              Parameters(kOsScannerActive, c.type, nullptr, u"/srv"), kObjectFile,
                              object.put()),
              oqa::rc::kOk);
    oqa::objptr_t<oqa::IIO> opened;
    EXPECT_EQ(OpenIoWithScanner(&env.locator, &factory, &object, opened.put()), c.result);
    // The output pointer must be set exactly when the call succeeds, so a failed open leaves
    // nothing behind.
    EXPECT_EQ(opened.get() != nullptr, oqa::Succeeded(c.result));
    // The environment and its log are shared by the rows. Each row expects a different line, so an
    // earlier row can't satisfy a later check.
    EXPECT_TRUE(env.HasLine(c.line));
  }
  oqa::objptr_t<oqa::IIO> opened;
  EXPECT_EQ(OpenIoWithScanner(&env.locator, &factory, nullptr, opened.put()),
            oqa::rc::kInvalidArgument);
}

// Fills a source bag with one property per value type, puts a rival value for id 12 in the
// destination, merges, and then checks presence, type, the kept value and the total.
TEST(MergePropertyBagTest, CopiesTheSevenTagsAndNeverOverwrites) {
  test::OsObject object;  // outlives the bags that hold it
  oqa::objptr_t<oqa::IPropertyBag> source;
  oqa::objptr_t<oqa::IPropertyBag> destination;
  ASSERT_EQ(oqa::CreatePropertyBag(nullptr, oqa::IPropertyBag::kIid, source.put_void()),
            oqa::rc::kOk);
  ASSERT_EQ(oqa::CreatePropertyBag(nullptr, oqa::IPropertyBag::kIid, destination.put_void()),
            oqa::rc::kOk);
  oqa::types::vector_t<std::uint8_t> bytes;
  bytes.push_back(1);
  static const struct {
    std::uint32_t id;
    bool copied;
  } cases[] = {
      {1, true},    // bool
      {2, true},    // int32
      {3, true},    // int64
      {4, true},    // uint32
      {5, true},    // uint64
      {6, true},    // date and time
      {7, true},    // 8-bit string
      {8, false},   // UTF-16 string
      {9, false},   // interface
      {10, false},  // byte vector
      {11, false},  // double
      {12, false},  // already in the destination
  };
  // Position is tied to the id: values[i] is stored under id i + 1, so id 7 is values[6], the
  // 8-bit string. A new row needs an entry in both tables and a higher loop bound.
  const oqa::PropertyValue values[] = {
      oqa::PropertyValue::FromBool(true),
      oqa::PropertyValue::FromInt32(-2),
      oqa::PropertyValue::FromInt64(-3),
      oqa::PropertyValue::FromUInt32(4),
      oqa::PropertyValue::FromUInt64(5),
      oqa::PropertyValue::FromDateTime(6),
      oqa::PropertyValue::FromString(oqa::types::string_t("seven")),
      oqa::PropertyValue::FromU16String(U16(u"eight")),
      oqa::PropertyValue::FromObject(&object),
      oqa::PropertyValue::FromBytes(bytes),
      oqa::PropertyValue::FromScalar(oqa::types::variant_t::kDouble, 11.0),
      oqa::PropertyValue::FromUInt32(12),
  };
  for (std::uint32_t i = 0; i < 12; ++i) ASSERT_EQ(source->SetProperty(i + 1, &values[i]), 0);
  // Id 12 holds an unsigned 32-bit value in both bags, a type that id 4 shows is copied. Only its
  // presence in the destination keeps the source's 12 from replacing 99.
  const oqa::PropertyValue kept = oqa::PropertyValue::FromUInt32(99);
  ASSERT_EQ(destination->SetProperty(12, &kept), oqa::rc::kOk);

  ASSERT_EQ(MergePropertyBag(destination.get(), source.get()), oqa::rc::kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    oqa::PropertyValue got;
    const bool present = oqa::Succeeded(destination->GetProperty(c.id, &got));
    // Id 12 is present although it isn't copied, because the destination had it before the merge.
    EXPECT_EQ(present, c.copied || c.id == 12);
    if (c.copied) {
      // The type must survive the merge too, so an int32 may not arrive as an int64.
      EXPECT_EQ(got.tag(), values[c.id - 1].tag());
    }
  }
  oqa::PropertyValue got;
  ASSERT_EQ(destination->GetProperty(12, &got), oqa::rc::kOk);
  EXPECT_EQ(got.get<std::uint32_t>(), 99u);
  ASSERT_EQ(destination->GetProperty(7, &got), oqa::rc::kOk);
  EXPECT_EQ(std::string(got.get<oqa::types::string_t>().c_str()), "seven");
  std::uint64_t count = 0;
  destination->GetCount(&count);
  // Seven copied properties plus the one already there; a skipped type must not leave an empty
  // entry.
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(MergePropertyBag(nullptr, source.get()), oqa::rc::kInvalidArgument);
}

// Each byte becomes two lower-case digits, with a leading zero kept, as 0x05 gives "05".
TEST(FormatHashHexTest, Table) {
  static const struct {
    std::vector<std::uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0x05}, "05"},
      {{0xab}, "ab"},
      {{0x00, 0xff, 0x10}, "00ff10"},
      // The published MD5 of the empty input.
      {{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42,
        0x7e},
       "d41d8cd98f00b204e9800998ecf8427e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new string for each row, since the formatter appends: 00, ff, 10 grows the text to "00",
    // "00ff", then "00ff10".
    oqa::types::string_t text;
    for (const std::uint8_t byte : c.bytes) FormatHashHex(text, byte);
    EXPECT_EQ(std::string(text.c_str()), c.text);
  }
}

// The names are the ones shown between angle brackets in the log lines of OpenIoWithScanner. A
// type above 5 gives an empty string and not null, which is why that log shows "<>".
TEST(ScannerTypeNameTest, Table) {
  static const struct {
    std::uint32_t type;
    const char* name;
  } cases[] = {{0, "Unknown"}, {1, "Memory"}, {2, "Startup"}, {3, "Boot"},
               {4, "Custom"},  {5, "Efi"},    {6, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(GetScannerTypeName(c.type), c.name);
  }
}

// With a null locator the result is still kNotImplemented, not an argument error, and the output
// pointer stays empty.
TEST(ScannerFactorySeamTest, NotImplementedUntilInstalled) {
  oqa::objptr_t<IScannerFactory> factory;
  EXPECT_EQ(CreateScannerFactory(nullptr, factory.put()), oqa::rc::kNotImplemented);
  EXPECT_FALSE(factory);
}

}  // namespace
}  // namespace zeph::avs
