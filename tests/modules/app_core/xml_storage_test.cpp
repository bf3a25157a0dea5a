// Tests of the XML storage: typed values, ordinary XML, rewrites of the file and threads.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_core_test_support.h"
#include "component/oqa/text/conversion.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/services.h"

namespace app_core::test {
namespace {

using oqa::objptr_t;
using oqa::types::variant_t;
namespace rc = oqa::rc;

// Binary mode keeps line ends as they are in the file. A file that cannot be opened reads as empty
// text, so an empty result does not prove that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// test opens it. Earlier content is replaced.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Whether two variants of the same tag hold the same value.
bool SameValue(const variant_t& a, const variant_t& b) {
  // The type is part of the value here: 5 as u32 and 5 as u64 are not the same.
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case variant_t::kString:
      return a.get<oqa::types::string_t>().view() == b.get<oqa::types::string_t>().view();
    case variant_t::kU16String:
      return a.get<oqa::types::u16string_t>().view() == b.get<oqa::types::u16string_t>().view();
    case variant_t::kBytes: {
      const auto& x = a.get<oqa::types::vector_t<std::uint8_t>>();
      const auto& y = b.get<oqa::types::vector_t<std::uint8_t>>();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    }
    case variant_t::kBool:
      return a.as_bool() == b.as_bool();
    default:
      // The remaining types are compared as the raw eight bytes of the payload. That makes a
      // double match bit for bit, so 0.1 has to come back exactly.
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();  // payloads are zero-filled
  }
}

// An empty list gives a variant that holds no bytes but has the bytes tag, which serves as a
// preset for reading.
variant_t Bytes(std::initializer_list<std::uint8_t> bytes) {
  oqa::types::vector_t<std::uint8_t> v;
  for (std::uint8_t b : bytes) v.push_back(b);
  return variant_t::FromBytes(v);
}

class XmlStorageTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // The override replaces the base fixture's set-up, so it has to be called by hand, before the
    // files of a test are made.
    TempFolderTest::SetUp();
    objptr_t<oqa::IObject> object;
    ASSERT_EQ(CreateXmlStorageFactory(&env_.locator, object.put()), rc::kOk);
    factory_ = oqa::QueryInterfaceAs<IXmlStorageFactory>(object.get());
    ASSERT_TRUE(factory_);
  }

  // The file is truncated, so it starts empty and stays so until the root is flushed. The local io
  // reference ends with this method, so the storage has to keep its own for later flushes.
  objptr_t<oqa::IStorage> Create(const std::string& name, const char* root) {
    objptr_t<oqa::IStorage> storage;
    auto io = OpenFileIo(PathOf(name), O_RDWR | O_CREAT | O_TRUNC);
    EXPECT_TRUE(io);
    EXPECT_EQ(factory_->CreateStorage(io.get(), root, storage.put()), rc::kOk);
    return storage;
  }

  // Opens for reading only, so a test that flushes a reopened document must open the file itself.
  // When a failure is expected, the returned pointer is empty.
  objptr_t<oqa::IStorage> Open(const std::string& name, oqa::result_t expected = rc::kOk) {
    objptr_t<oqa::IStorage> storage;
    auto io = OpenFileIo(PathOf(name), O_RDONLY);
    EXPECT_TRUE(io);
    EXPECT_EQ(factory_->OpenStorage(io.get(), 1, storage.put()), expected);
    return storage;
  }

  oqa::test::TestEnvironment env_;
  objptr_t<IXmlStorageFactory> factory_;
};

TEST_F(XmlStorageTest, EveryValueTypeReadsBackWithItsType) {
  // Mixes what XML text can lose: characters that need escaping, a CR LF pair that a parser would
  // turn into a single LF if written raw, a tab, a trailing space and a character that takes two
  // UTF-16 units.
  static const char16_t kWide[] = u"Caf\u00e9 & <x> \"q\"\r\n\t\U0001F600 end ";
  // Integers sit at the ends of their ranges, where a wrong width or sign would show. The name
  // with a space and the empty name show that value names, unlike node names, need not be XML
  // names.
  const struct {
    const char* name;
    variant_t value;
  } cases[] = {
      {"bool", variant_t::FromBool(true)},
      {"i8", variant_t::FromScalar(variant_t::kInt8, std::int8_t{-128})},
      {"char", variant_t::FromScalar(variant_t::kChar, 'z')},
      {"i16", variant_t::FromScalar(variant_t::kInt16, std::int16_t{-32768})},
      {"i32", variant_t::FromInt32(-2147483647 - 1)},
      {"i64", variant_t::FromInt64(INT64_MIN)},
      {"u8", variant_t::FromScalar(variant_t::kUInt8, std::uint8_t{255})},
      {"u16", variant_t::FromScalar(variant_t::kUInt16, std::uint16_t{65535})},
      {"u32", variant_t::FromUInt32(0xffffffffu)},
      {"u64", variant_t::FromUInt64(~0ull)},
      {"double", variant_t::FromScalar(variant_t::kDouble, 0.1)},
      {"datetime", variant_t::FromDateTime(133534752000000000)},
      {"str", variant_t::FromString(oqa::types::string_t("a&b<c>\"d\"\r\n"))},
      {"wstr", variant_t::FromU16String(oqa::types::u16string_t(kWide))},
      {"empty wstr", variant_t::FromU16String(oqa::types::u16string_t())},
      {"bytes", Bytes({0x00, 0xff, 0x10, 0x7f})},
      {"", variant_t::FromU16String(oqa::types::u16string_t(u"own text"))},
  };
  {
    // The inner scope releases the written document before the file is opened, so what is checked
    // below comes from the file alone.
    auto root = Create("typed.xml", "Report");
    objptr_t<oqa::IStorage> node;
    ASSERT_EQ(root->AddNode("Metadata", node.put()), rc::kOk);
    for (const auto& c : cases) ASSERT_EQ(node->SetValue(c.name, &c.value, 0), rc::kOk) << c.name;
    ASSERT_EQ(root->Flush(), rc::kOk);
  }
  auto root = Open("typed.xml");
  ASSERT_TRUE(root);
  objptr_t<oqa::IStorage> node;
  ASSERT_EQ(root->GetNode("Metadata", node.put()), rc::kOk);
  std::uint32_t count = 0;
  ASSERT_EQ(node->GetValueCount(&count), rc::kOk);
  // The value with the empty name counts like the others.
  EXPECT_EQ(count, std::size(cases));
  std::uint32_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    variant_t stored;  // tag 0: the type it was written with
    ASSERT_EQ(node->GetValue(c.name, &stored, 0), rc::kOk);
    EXPECT_TRUE(SameValue(stored, c.value));
    variant_t preset = c.value;  // the caller presets the type it wants
    // Places follow the order in which the values were set, so the index of a case in the table is
    // also its place in the node.
    ASSERT_EQ(node->GetValueAt(index, &preset, 0), rc::kOk);
    EXPECT_TRUE(SameValue(preset, c.value));
    char name[64];
    // The size goes in as the room in the buffer and may come back changed, so it is set anew for
    // each name.
    std::uint32_t size = sizeof name;
    ASSERT_EQ(node->GetValueName(index, name, &size), rc::kOk);
    EXPECT_STREQ(name, c.name);
    ++index;
  }
}

// Texts read from the storage that holds them give back every unit as set, a lone surrogate
// included, both as UTF-16 and as UTF-8 text.
TEST_F(XmlStorageTest, TextsReadBackUnitForUnitFromTheStorageThatHoldsThem) {
  // Written as arrays because a string literal cannot name a lone surrogate. The closing 0 is
  // needed, as the string is built from a bare pointer.
  static const char16_t kLoneHigh[] = {u'a', 0xD800, u'b', 0};
  static const char16_t kLoneLow[] = {0xDC00, u'z', 0};
  const struct {
    const char* name;
    const char16_t* text;
  } cases[] = {
      {"plain", u"Not scanned"},
      {"long", u"/a/folder/name/longer/than/the/inline/room"},
      {"pair", u"Caf\u00e9 \U0001F600"},
      {"lone high", kLoneHigh},
      {"lone low", kLoneLow},
      {"empty", u""},
  };
  auto root = Create("texts.xml", "Report");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const oqa::types::u16string_t text(c.text);
    const variant_t value = variant_t::FromU16String(text);
    ASSERT_EQ(root->SetValue(c.name, &value, 0), rc::kOk);
    variant_t wide;
    ASSERT_EQ(root->GetValue(c.name, &wide, 0), rc::kOk);
    EXPECT_TRUE(SameValue(wide, value));
    // The preset string tag asks for the UTF-16 value as UTF-8 text.
    variant_t narrow = variant_t::FromString(oqa::types::string_t());
    ASSERT_EQ(root->GetValue(c.name, &narrow, 0), rc::kOk);
    oqa::types::string_t utf8;
    // The expected text comes from the library's own conversion, so the storage has to agree with
    // it even for a lone surrogate, which strict UTF-8 has no form for.
    ASSERT_EQ(oqa::text::Utf16ToUtf8(text.view(), utf8), rc::kOk);
    EXPECT_TRUE(narrow.get<oqa::types::string_t>().view() == utf8.view());
  }
  // Writing must accept the lone surrogates too, not just keep them in memory.
  EXPECT_EQ(root->Flush(), rc::kOk);
}

TEST_F(XmlStorageTest, MissingOrUnconvertibleGivesNegativeResults) {
  auto root = Create("errors.xml", "Root");
  objptr_t<oqa::IStorage> node;
  ASSERT_EQ(root->AddNode("Section", node.put()), rc::kOk);
  const variant_t big = variant_t::FromUInt32(300);
  const variant_t negative = variant_t::FromInt32(-1);
  const variant_t text = variant_t::FromU16String(oqa::types::u16string_t(u"12"));
  ASSERT_EQ(node->SetValue("big", &big, 0), rc::kOk);
  ASSERT_EQ(node->SetValue("negative", &negative, 0), rc::kOk);
  ASSERT_EQ(node->SetValue("text", &text, 0), rc::kOk);

  // A conversion is allowed only when the value survives it. 300 as u8 is refused and not cut to
  // 44, and -1 as u32 is refused and not turned into 4294967295, while the wider types take both.
  static const struct {
    const char* name;
    std::uint32_t tag;
    oqa::result_t expected;
  } cases[] = {
      {"big", variant_t::kBool, rc::kInvalidType},
      {"big", variant_t::kU16String, rc::kInvalidType},
      {"big", variant_t::kUInt8, rc::kInvalidType},  // does not fit
      {"big", variant_t::kUInt64, rc::kOk},          // widening is fine
      {"negative", variant_t::kUInt32, rc::kInvalidType},
      {"negative", variant_t::kInt64, rc::kOk},
      {"text", variant_t::kUInt32, rc::kInvalidType},  // typed text is not parsed
      {"text", variant_t::kString, rc::kOk},
      {"missing", variant_t::kUInt32, rc::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " as " << c.tag);
    // The scalar serves only to preset the tag. The two string tags need a real, empty string
    // behind them, so the next lines replace the variant for these.
    variant_t v = variant_t::FromScalar(c.tag, std::uint64_t{0});
    if (c.tag == variant_t::kU16String) v = variant_t::FromU16String(oqa::types::u16string_t());
    if (c.tag == variant_t::kString) v = variant_t::FromString(oqa::types::string_t());
    EXPECT_EQ(node->GetValue(c.name, &v, 0), c.expected);
  }
  variant_t v;
  // The node holds three values, at places 0 to 2, so 3 is the first place past the end.
  EXPECT_EQ(node->GetValueAt(3, &v, 0), rc::kOutOfRange);
  objptr_t<oqa::IStorage> missing;
  EXPECT_EQ(root->GetNode("Nowhere", missing.put()), rc::kNotFound);
  // The root has one child, so place 1 is already out of range; a wrong place and a wrong name
  // give different results.
  EXPECT_EQ(root->GetNodeAt(1, missing.put()), rc::kOutOfRange);
  EXPECT_EQ(root->RemoveNode("Nowhere"), rc::kNotFound);
  // The name becomes an element name in the file, where spaces are not allowed.
  EXPECT_EQ(root->AddNode("not a name", missing.put()), rc::kInvalidArgument);
  const variant_t object = variant_t::FromObject(nullptr);
  // An object has no stored form, so it is refused when it is set and not later by Flush.
  EXPECT_EQ(node->SetValue("object", &object, 0), rc::kInvalidType);

  // Names: the length with no buffer, too small a buffer refused.
  std::uint32_t size = 0;
  ASSERT_EQ(node->GetName(nullptr, &size), rc::kOk);
  // The reported length leaves out the closing zero: seven characters for the name Section.
  EXPECT_EQ(size, 7u);
  // Seven bytes hold the characters but not the closing zero, so this is the largest buffer that
  // must still be refused; eight is the smallest that works.
  char small[7];
  size = sizeof small;
  EXPECT_EQ(node->GetName(small, &size), rc::kBufferTooSmall);
  char enough[8];
  size = sizeof enough;
  ASSERT_EQ(node->GetName(enough, &size), rc::kOk);
  EXPECT_STREQ(enough, "Section");

  // The inner element is never closed, so the closing tag of the root does not match it.
  WriteFile(PathOf("broken.xml"), "<Root><Open></Root>");
  EXPECT_FALSE(Open("broken.xml", rc::kSyntaxError));
  WriteFile(PathOf("empty.xml"), "");
  EXPECT_FALSE(Open("empty.xml", rc::kSyntaxError));
}

// The place of the parser's refusal: its byte offset, the line it lies on and why.
TEST_F(XmlStorageTest, TextThatIsNoXmlTellsWhereAndWhy) {
  static const struct {
    const char* text;
    std::uint64_t offset;
    std::uint64_t line;
    const char* description;
  } cases[] = {
      {"<Root>\n  <Open>\n</Root>", 18, 3, "Start-end tags mismatch"},
      {"<Root a=\"1></Root>", 9, 1, "Error parsing element attribute"},
      {"", 0, 1, "No document element found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each round replaces the same file, and the stream opened by the helper truncates it, so
    // nothing of the previous text is left.
    WriteFile(PathOf("bad.xml"), c.text);
    auto io = OpenFileIo(PathOf("bad.xml"), O_RDONLY);
    ASSERT_TRUE(io);
    objptr_t<oqa::IStorage> storage;
    IXmlStorageFactory::ParseError error;
    EXPECT_EQ(factory_->OpenStorageWithError(io.get(), 1, storage.put(), &error), rc::kSyntaxError);
    EXPECT_FALSE(storage);
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.line, c.line);
    EXPECT_STREQ(error.description, c.description);
  }
  // A document that is read leaves the place empty, and none is needed.
  WriteFile(PathOf("good.xml"), "<Root/>");
  auto io = OpenFileIo(PathOf("good.xml"), O_RDONLY);
  objptr_t<oqa::IStorage> storage;
  IXmlStorageFactory::ParseError error;
  // A line other than zero is put in first, so the check shows that a successful open resets the
  // record and does not merely leave it alone.
  error.line = 7;
  EXPECT_EQ(factory_->OpenStorageWithError(io.get(), 1, storage.put(), &error), rc::kOk);
  EXPECT_EQ(error.line, 0u);
  storage = nullptr;
  EXPECT_EQ(factory_->OpenStorageWithError(io.get(), 1, storage.put(), nullptr), rc::kOk);
}

TEST_F(XmlStorageTest, OrdinaryXmlReadsElementsAttributesAndText) {
  // The file carries a byte order mark, CR LF line ends, spaces before the closing bracket of a
  // tag and no typed values, as a document written by other means may.
  WriteFile(PathOf("scanProgress.xml"),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<CustomScanProgress>\r\n"
            "    <Scanner type=\"Custom\" Status=\"Finished\" >\r\n"
            "        <TargetPath>/srv/a &amp; b</TargetPath>\r\n"
            "    </Scanner>\r\n"
            "    <SCANNER type=\"Custom\" Status=\"InProgress\" >\r\n"
            "        <TargetPath>/home</TargetPath>\r\n"
            "        <LastCheckedPath>/home/\xD0\xB6.txt</LastCheckedPath>\r\n"
            "    </SCANNER>\r\n"
            "    <Settings threadCount=\"5\" flags=\"0x10\" safeScan=\"true\" name=\"x\"/>\r\n"
            "</CustomScanProgress>\r\n");
  auto root = Open("scanProgress.xml");
  ASSERT_TRUE(root);
  std::uint32_t count = 0;
  ASSERT_EQ(root->GetNodeCount(&count), rc::kOk);
  // Only elements count as nodes; the line ends and indentation between them do not.
  ASSERT_EQ(count, 3u);

  // The two names differ only in case. They are reached by place, in document order, and each has
  // to keep the spelling of the file.
  static const struct {
    std::uint32_t index;
    const char* name;
    const char16_t* status;
    const char16_t* target;
  } entries[] = {
      {0, "Scanner", u"Finished", u"/srv/a & b"},
      {1, "SCANNER", u"InProgress", u"/home"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    objptr_t<oqa::IStorage> scanner;
    ASSERT_EQ(root->GetNodeAt(e.index, scanner.put()), rc::kOk);
    char name[255];
    std::uint32_t size = sizeof name;
    ASSERT_EQ(scanner->GetName(name, &size), rc::kOk);
    EXPECT_STREQ(name, e.name);
    variant_t status = variant_t::FromU16String(oqa::types::u16string_t());
    // An attribute is read through the same call as a typed value of that name.
    ASSERT_EQ(scanner->GetValue("Status", &status, 0), rc::kOk);
    EXPECT_EQ(status.get<oqa::types::u16string_t>().view(), oqa::types::u16string_view(e.status));
    objptr_t<oqa::IStorage> target;
    ASSERT_EQ(scanner->GetNode("TargetPath", target.put()), rc::kOk);
    variant_t text = variant_t::FromU16String(oqa::types::u16string_t());
    // The empty name stands for the element's own text. The entity in the file comes back as a
    // plain ampersand.
    ASSERT_EQ(target->GetValue("", &text, 0), rc::kOk);
    EXPECT_EQ(text.get<oqa::types::u16string_t>().view(), oqa::types::u16string_view(e.target));
  }
  objptr_t<oqa::IStorage> in_progress;
  ASSERT_EQ(root->GetNodeAt(1, in_progress.put()), rc::kOk);
  objptr_t<oqa::IStorage> last;
  ASSERT_EQ(in_progress->GetNode("LastCheckedPath", last.put()), rc::kOk);
  variant_t path;  // tag 0: text of ordinary XML comes as UTF-16
  // A null name means the element's own text, just like the empty one above.
  ASSERT_EQ(last->GetValue(nullptr, &path, 0), rc::kOk);
  ASSERT_EQ(path.tag(), variant_t::kU16String);
  EXPECT_EQ(path.get<oqa::types::u16string_t>().view(),
            oqa::types::u16string_view(u"/home/\u0436.txt"));

  // Attribute text is read as the type asked for when it can be.
  objptr_t<oqa::IStorage> settings;
  ASSERT_EQ(root->GetNode("Settings", settings.put()), rc::kOk);
  // Untyped text is parsed for the preset type: 5 and 0x10 give the numbers 5 and 16, and true
  // gives a bool. Text that does not fit is refused, so x is no number and 5 is no bool. The value
  // column counts only for the successful rows.
  static const struct {
    const char* name;
    variant_t preset;
    oqa::result_t expected;
    std::uint64_t value;
  } attributes[] = {
      {"threadCount", variant_t::FromUInt32(0), rc::kOk, 5},
      {"flags", variant_t::FromUInt32(0), rc::kOk, 16},
      {"safeScan", variant_t::FromBool(false), rc::kOk, 1},
      {"name", variant_t::FromUInt32(0), rc::kInvalidType, 0},
      {"threadCount", variant_t::FromBool(false), rc::kInvalidType, 0},
  };
  for (const auto& a : attributes) {
    SCOPED_TRACE(a.name);
    // A copy is needed because GetValue writes its result over the preset, and the table is
    // constant.
    variant_t v = a.preset;
    ASSERT_EQ(settings->GetValue(a.name, &v, 0), a.expected);
    if (a.expected == rc::kOk) {
      EXPECT_EQ(v.tag(), a.preset.tag());
      // Both kinds are brought to 64 bits, so true compares as 1 with the table.
      EXPECT_EQ(v.tag() == variant_t::kBool ? std::uint64_t{v.as_bool()} : v.get<std::uint32_t>(),
                a.value);
    }
  }
}

TEST_F(XmlStorageTest, EveryRootFlushRewritesTheWholeFile) {
  auto root = Create("report.xml", "Report");
  objptr_t<oqa::IStorage> blocks;
  ASSERT_EQ(root->AddNode("EventBlocks", blocks.put()), rc::kOk);
  objptr_t<oqa::IStorage> block;
  ASSERT_EQ(blocks->AddNode("Block0", block.put()), rc::kOk);
  const variant_t version = variant_t::FromUInt32(1);
  ASSERT_EQ(block->SetValue("Version", &version, 0), rc::kOk);
  ASSERT_EQ(block->Flush(), rc::kOk);  // a child's Flush leaves the file to the root
  // The file was truncated when the storage was created, so empty text means that neither the
  // creation nor the child's Flush has written to it.
  EXPECT_EQ(ReadFile(PathOf("report.xml")), "");

  ASSERT_EQ(root->Flush(), rc::kOk);
  const std::string first = ReadFile(PathOf("report.xml"));
  EXPECT_NE(first.find("<Block0>"), std::string::npos);
  ASSERT_EQ(root->Flush(), rc::kOk);
  EXPECT_EQ(ReadFile(PathOf("report.xml")), first);  // rewritten, not appended

  objptr_t<oqa::IStorage> second;
  ASSERT_EQ(blocks->AddNode("Block1", second.put()), rc::kOk);
  ASSERT_EQ(root->Flush(), rc::kOk);
  // A node with neither values nor children is written as a single empty element.
  EXPECT_NE(ReadFile(PathOf("report.xml")).find("<Block1/>"), std::string::npos);

  // A node held while it is removed stays usable; the shorter document truncates the file.
  ASSERT_EQ(blocks->RemoveNode("Block0"), rc::kOk);
  // The held object still accepts a value, but it no longer belongs to the document: the next text
  // must not contain its name.
  EXPECT_EQ(block->SetValue("Late", &version, 0), rc::kOk);
  ASSERT_EQ(root->Flush(), rc::kOk);
  const std::string last = ReadFile(PathOf("report.xml"));
  EXPECT_EQ(last.find("Block0"), std::string::npos);
  // The removed block held a value and the one left is empty, so the new text must not have grown
  // beyond a small allowance.
  EXPECT_LT(last.size(), first.size() + 10);
  // The closing tag and its line feed are 10 characters, so finding them 10 from the end proves
  // that nothing of the longer text follows.
  EXPECT_EQ(last.rfind("</Report>\n"), last.size() - 10);

  // What was written reads back through the same storage.
  auto reopened = Open("report.xml");
  ASSERT_TRUE(reopened);
  char name[16];
  std::uint32_t size = sizeof name;
  ASSERT_EQ(reopened->GetName(name, &size), rc::kOk);
  EXPECT_STREQ(name, "Report");
}

// The root writes only what the file does not hold yet: a Flush after no change, or after reads
// alone, leaves the file untouched, and every kind of change is written by the next one.
TEST_F(XmlStorageTest, ARootFlushWritesOnlyAfterAChange) {
  const variant_t one = variant_t::FromUInt32(1);
  const variant_t two = variant_t::FromUInt32(2);
  // Each row changes the document in its own way between two flushes. The functions capture
  // nothing, so that they convert to plain function pointers; a failed assertion inside one leaves
  // only that function.
  static const struct {
    const char* name;
    bool writes;
    void (*between)(oqa::IStorage* root, oqa::IStorage* block, const variant_t& value);
  } cases[] = {
      {"nothing", false, [](oqa::IStorage*, oqa::IStorage*, const variant_t&) {}},
      {"reads", false,
       [](oqa::IStorage* root, oqa::IStorage*, const variant_t&) {
         // A packed leaf made an object of its own again is the same document.
         objptr_t<oqa::IStorage> blocks, first, at;
         // The three references end with this function, so the leaves are let go again before the
         // document is asked whether it has changed.
         ASSERT_EQ(root->GetNode("EventBlocks", blocks.put()), rc::kOk);
         ASSERT_EQ(blocks->GetNode("Event0", first.put()), rc::kOk);
         ASSERT_EQ(blocks->GetNodeAt(1, at.put()), rc::kOk);
         variant_t read = variant_t::FromUInt32(0);
         EXPECT_EQ(first->GetValue("Version", &read, 0), rc::kOk);
       }},
      {"value set", true,
       [](oqa::IStorage*, oqa::IStorage* block, const variant_t& value) {
         ASSERT_EQ(block->SetValue("Version", &value, 0), rc::kOk);
       }},
      {"node added", true,
       [](oqa::IStorage*, oqa::IStorage* block, const variant_t&) {
         objptr_t<oqa::IStorage> added;
         ASSERT_EQ(block->AddNode("Added", added.put()), rc::kOk);
       }},
      {"node removed", true,
       [](oqa::IStorage* root, oqa::IStorage*, const variant_t&) {
         objptr_t<oqa::IStorage> blocks;
         ASSERT_EQ(root->GetNode("EventBlocks", blocks.put()), rc::kOk);
         // The removed leaf is one that the test does not hold, so this covers a removal without a
         // live object.
         ASSERT_EQ(blocks->RemoveNode("Event1"), rc::kOk);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a document and file of its own, so the count of writes starts afresh.
    const std::string name = std::string(c.name) + ".xml";
    auto io = OpenFileIo(PathOf(name), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(io);
    // The cast relies on OpenFileIo making this very class; it gives access to the count of
    // writes, which the interface does not offer.
    auto* file = static_cast<FileIoImpl*>(io.get());
    objptr_t<oqa::IStorage> root;
    ASSERT_EQ(factory_->CreateStorage(io.get(), "Report", root.put()), rc::kOk);
    // The question about unwritten changes is asked through a second interface of the root object.
    const auto changes = oqa::QueryInterfaceAs<IXmlDocumentChanges>(root.get());
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->HasUnwrittenChanges());  // nothing written yet
    objptr_t<oqa::IStorage> blocks, block;
    ASSERT_EQ(root->AddNode("EventBlocks", blocks.put()), rc::kOk);
    // Each leaf is let go at the end of its round, while the block added after them stays held, so
    // both held and unheld children are in the document when it is flushed.
    for (const char* event : {"Event0", "Event1", "Event2"}) {
      objptr_t<oqa::IStorage> leaf;
      ASSERT_EQ(blocks->AddNode(event, leaf.put()), rc::kOk);
      ASSERT_EQ(leaf->SetValue("Version", &one, 0), rc::kOk);
    }
    ASSERT_EQ(blocks->AddNode("Block", block.put()), rc::kOk);
    ASSERT_EQ(root->Flush(), rc::kOk);
    const std::string first = ReadFile(PathOf(name));
    // The count is kept as a starting point, because how many writes one flush takes is left open.
    const int written = file->writes.load();
    EXPECT_GT(written, 0);
    EXPECT_FALSE(changes->HasUnwrittenChanges());

    c.between(root.get(), block.get(), two);
    // Asked before the Flush, which would clear the answer.
    EXPECT_EQ(changes->HasUnwrittenChanges(), c.writes);
    ASSERT_EQ(root->Flush(), rc::kOk);
    EXPECT_EQ(file->writes.load() > written, c.writes);
    const std::string second = ReadFile(PathOf(name));
    // The value set is 2 where 1 was stored, or a node comes or goes, so each writing case must
    // also change the text and not only cause a write.
    EXPECT_EQ(second == first, !c.writes);

    // Once written, the next Flush has nothing to write again.
    const int after = file->writes.load();
    ASSERT_EQ(root->Flush(), rc::kOk);
    EXPECT_EQ(file->writes.load(), after);
    EXPECT_FALSE(changes->HasUnwrittenChanges());
  }
}

// Many children of one node keep their order and places when some leave, wherever they lie:
// the first, across the ends of the node's blocks of children, and the last.
TEST_F(XmlStorageTest, ManyChildrenKeepTheirOrderWhenSomeAreRemoved) {
  auto root = Create("many.xml", "Report");
  objptr_t<oqa::IStorage> blocks;
  ASSERT_EQ(root->AddNode("EventBlocks", blocks.put()), rc::kOk);
  constexpr int kCount = 10000;
  for (int i = 0; i < kCount; ++i) {
    objptr_t<oqa::IStorage> leaf;
    ASSERT_EQ(blocks->AddNode(("Event" + std::to_string(i)).c_str(), leaf.put()), rc::kOk);
    const variant_t value = variant_t::FromUInt32(static_cast<std::uint32_t>(i));
    ASSERT_EQ(leaf->SetValue("Number", &value, 0), rc::kOk);
  }
  // The indexes lie on both sides of 4096 and 8192, besides the first and the last. Nodes are
  // removed by the name they were given, so an earlier removal does not shift the meaning of a
  // later index.
  const std::vector<int> removed = {0, 4095, 4096, 4097, 8191, 8192, kCount - 1};
  for (const int i : removed) {
    ASSERT_EQ(blocks->RemoveNode(("Event" + std::to_string(i)).c_str()), rc::kOk) << i;
  }
  // Holds the original number for each place left. Places 0 to 4093 hold 1 to 4094, and place 4094
  // holds 4098, because 4095 to 4097 are gone. In all 9993 remain.
  std::vector<int> expected;
  for (int i = 0; i < kCount; ++i) {
    if (std::find(removed.begin(), removed.end(), i) == removed.end()) expected.push_back(i);
  }
  ASSERT_EQ(root->Flush(), rc::kOk);
  auto reopened = Open("many.xml");
  ASSERT_TRUE(reopened);
  // The same checks run on the document changed in memory and on the one read from its file, so a
  // mistake in either shows.
  for (oqa::IStorage* document : {root.get(), reopened.get()}) {
    objptr_t<oqa::IStorage> list;
    ASSERT_EQ(document->GetNode("EventBlocks", list.put()), rc::kOk);
    std::uint32_t count = 0;
    ASSERT_EQ(list->GetNodeCount(&count), rc::kOk);
    ASSERT_EQ(count, expected.size());
    // Looking at every 97th place keeps the test short and still reaches from place 0 to 9991, on
    // all sides of the removed ones.
    for (std::uint32_t at = 0; at < count; at += 97) {
      char name[32];
      std::uint32_t size = sizeof name;
      ASSERT_EQ(list->GetNodeName(at, name, &size), rc::kOk);
      EXPECT_EQ(std::string(name), "Event" + std::to_string(expected[at]));
      objptr_t<oqa::IStorage> leaf;
      // The name alone could be right while the content had slipped, so the number stored in the
      // leaf at the same place is checked too.
      ASSERT_EQ(list->GetNodeAt(at, leaf.put()), rc::kOk);
      variant_t value = variant_t::FromUInt32(0);
      ASSERT_EQ(leaf->GetValue("Number", &value, 0), rc::kOk);
      EXPECT_EQ(value.get<std::uint32_t>(), static_cast<std::uint32_t>(expected[at]));
    }
  }
}

// A document of many megabytes goes to its file in pieces: every node and value reads back, and a
// rewrite of a smaller document leaves no tail of the larger one.
TEST_F(XmlStorageTest, ALargeDocumentIsWrittenWholeAndTruncatedByASmallerOne) {
  auto root = Create("large.xml", "Report");
  objptr_t<oqa::IStorage> events;
  ASSERT_EQ(root->AddNode("Events", events.put()), rc::kOk);
  constexpr std::uint32_t kEvents = 30000;  // about 4 MB of text
  // The three characters at the end have to be escaped, so escaping also takes place wherever one
  // piece of the output ends and the next begins.
  const std::u16string wide = std::u16string(60, u'o') + u"<&>";
  const oqa::types::u16string_t object(wide.data(), wide.size());
  for (std::uint32_t i = 0; i < kEvents; ++i) {
    objptr_t<oqa::IStorage> event;
    // All these nodes share one name, which is allowed; they can be told apart only by place and
    // by the number inside.
    ASSERT_EQ(events->AddNode("Event", event.put()), rc::kOk);
    const variant_t n = variant_t::FromUInt32(i);
    ASSERT_EQ(event->SetValue("N", &n, 0), rc::kOk);
    const variant_t text = variant_t::FromU16String(object);
    ASSERT_EQ(event->SetValue("Object", &text, 0), rc::kOk);
  }
  ASSERT_EQ(root->Flush(), rc::kOk);
  const std::uintmax_t large = std::filesystem::file_size(PathOf("large.xml"));
  // 3 shifted by 20 bits is 3145728 bytes, a lower bound that keeps the document well beyond a
  // single small buffer.
  EXPECT_GT(large, 3u << 20);
  {
    auto reopened = Open("large.xml");
    ASSERT_TRUE(reopened);
    objptr_t<oqa::IStorage> read;
    ASSERT_EQ(reopened->GetNode("Events", read.put()), rc::kOk);
    std::uint32_t count = 0;
    ASSERT_EQ(read->GetNodeCount(&count), rc::kOk);
    EXPECT_EQ(count, kEvents);
    // Places 0, 15000 and 29999 are looked at. With the count checked above, a piece lost or
    // written twice on the way would show as a wrong number in the middle or at the end.
    for (const std::uint32_t index : {0u, kEvents / 2, kEvents - 1}) {
      objptr_t<oqa::IStorage> event;
      ASSERT_EQ(read->GetNodeAt(index, event.put()), rc::kOk);
      variant_t n = variant_t::FromUInt32(0);
      ASSERT_EQ(event->GetValue("N", &n, 0), rc::kOk);
      EXPECT_EQ(n.get<std::uint32_t>(), index);
      variant_t text = variant_t::FromU16String(oqa::types::u16string_t());
      ASSERT_EQ(event->GetValue("Object", &text, 0), rc::kOk);
      EXPECT_TRUE(text.get<oqa::types::u16string_t>().view() == object.view());
    }
  }
  // The first document is still open and keeps its file, so the small text is written over the
  // large one and not into a new file.
  ASSERT_EQ(root->RemoveNode("Events"), rc::kOk);
  ASSERT_EQ(root->Flush(), rc::kOk);
  const std::string small = ReadFile(PathOf("large.xml"));
  // Only the declaration and the root are left, which is far below 200 characters; a file that was
  // not cut would still have megabytes.
  EXPECT_LT(small.size(), 200u);
  EXPECT_EQ(small.find("Event"), std::string::npos) << small;
  // The parser has to accept the short file as well, which it would not do with stray markup left
  // behind the root.
  EXPECT_TRUE(Open("large.xml"));
}

// Leaves that nobody holds are kept in a compact form: whatever a leaf holds, whether it is held
// while its siblings come, read again, changed afterwards or removed, the document writes and
// reads back exactly what was set, and a reopened document writes the same text again.
TEST_F(XmlStorageTest, LeavesReadAndWriteAsTheyWereSetWhateverHoldsThem) {
  static const char16_t kLone[] = {u'a', 0xd800, u'b', 0};
  // One leaf for each kind of content, each with a single value. The table also gives the order of
  // the nodes, which the expected text and the reading loop below follow.
  const struct {
    const char* node;
    const char* value;
    variant_t content;
  } leaves[] = {
      {"Event0", "Action", variant_t::FromU16String(oqa::types::u16string_t(u"Not scanned"))},
      {"Event1", "Object", variant_t::FromU16String(oqa::types::u16string_t(u"/t/\u00e9 <&>\""))},
      {"Event2", "Time", variant_t::FromDateTime(134420091771143265)},
      {"Event3", "Lone", variant_t::FromU16String(oqa::types::u16string_t(kLone))},
      {"Event4", "Empty", variant_t::FromU16String(oqa::types::u16string_t())},
      {"Event5", "Count", variant_t::FromUInt64(~0ull)},
      {"Event6", "Signed", variant_t::FromInt64(INT64_MIN)},
      {"Event7", "Raw", Bytes({0x00, 0xff})},
      {"Event8", "", variant_t::FromString(oqa::types::string_t("own\ttext"))},
  };
  // The whole text is fixed byte for byte, including the order in which changes made later appear.
  // The three bytes in Event3 are the lone surrogate 0xD800 in the UTF-8 pattern; the literal is
  // split after them because the following b would otherwise be read as part of the hex escape.
  // Event4 is missing because it is removed before the Flush.
  constexpr char kExpected[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Report xmlns:q=\"urn:quibl:storage\">\n"
      "  <Block>\n"
      "    <Event0>\n"
      "      <q:value name=\"Action\" type=\"wstr\">Not scanned</q:value>\n"
      "      <q:value name=\"Late\" type=\"u32\">7</q:value>\n"
      "    </Event0>\n"
      "    <Event1>\n"
      "      <q:value name=\"Object\" type=\"wstr\">/t/\xc3\xa9 &lt;&amp;&gt;\"</q:value>\n"
      "    </Event1>\n"
      "    <Event2>\n"
      "      <q:value name=\"Time\" type=\"datetime\">134420091771143265</q:value>\n"
      "    </Event2>\n"
      "    <Event3>\n"
      "      <q:value name=\"Lone\" type=\"wstr\">a\xed\xa0\x80"
      "b</q:value>\n"
      "    </Event3>\n"
      "    <Event5>\n"
      "      <q:value name=\"Count\" type=\"u64\">18446744073709551615</q:value>\n"
      "      <q:value name=\"Again\" type=\"u32\">5</q:value>\n"
      "    </Event5>\n"
      "    <Event6>\n"
      "      <q:value name=\"Signed\" type=\"i64\">-9223372036854775808</q:value>\n"
      "      <Inner>\n"
      "        <q:value name=\"Deep\" type=\"u32\">6</q:value>\n"
      "      </Inner>\n"
      "    </Event6>\n"
      "    <Event7>\n"
      "      <q:value name=\"Raw\" type=\"bytes\">00ff</q:value>\n"
      "    </Event7>\n"
      "    <Event8>\n"
      "      <q:value name=\"\" type=\"str\">own\ttext</q:value>\n"
      "    </Event8>\n"
      "    <Last/>\n"
      "  </Block>\n"
      "</Report>\n";
  auto root = Create("leaves.xml", "Report");
  objptr_t<oqa::IStorage> block;
  ASSERT_EQ(root->AddNode("Block", block.put()), rc::kOk);
  objptr_t<oqa::IStorage> held;  // the first leaf, held while the others come
  for (const auto& leaf : leaves) {
    objptr_t<oqa::IStorage> node;
    ASSERT_EQ(block->AddNode(leaf.node, node.put()), rc::kOk);
    ASSERT_EQ(node->SetValue(leaf.value, &leaf.content, 0), rc::kOk) << leaf.node;
    // Only the first leaf is kept; each of the others loses its last outside reference at the end
    // of its round.
    if (!held) held = node;
  }
  objptr_t<oqa::IStorage> last;
  ASSERT_EQ(block->AddNode("Last", last.put()), rc::kOk);
  const variant_t late = variant_t::FromUInt32(7);
  // This goes through the reference held since the first round, and the value must land behind
  // Action in the same node, as the expected text has it.
  ASSERT_EQ(held->SetValue("Late", &late, 0), rc::kOk);
  {
    // A leaf read again and changed keeps the change after the next one is read; one that gets a
    // child of its own keeps it; a removed one is gone.
    objptr_t<oqa::IStorage> again;
    // Place 5 is still Event5 here, because Event4 is removed only further down.
    ASSERT_EQ(block->GetNodeAt(5, again.put()), rc::kOk);
    const variant_t five = variant_t::FromUInt32(5);
    ASSERT_EQ(again->SetValue("Again", &five, 0), rc::kOk);
    // Letting go before the next leaf is read means that the change has to be kept by the document
    // itself and not by this object.
    again = nullptr;
    objptr_t<oqa::IStorage> parent;
    ASSERT_EQ(block->GetNode("Event6", parent.put()), rc::kOk);
    objptr_t<oqa::IStorage> inner;
    // Event6 gains a child, so it is no longer a plain leaf; its value is written first and the
    // child after it.
    ASSERT_EQ(parent->AddNode("Inner", inner.put()), rc::kOk);
    const variant_t six = variant_t::FromUInt32(6);
    ASSERT_EQ(inner->SetValue("Deep", &six, 0), rc::kOk);
    ASSERT_EQ(block->RemoveNode("Event4"), rc::kOk);
  }
  ASSERT_EQ(root->Flush(), rc::kOk);
  EXPECT_EQ(ReadFile(PathOf("leaves.xml")), kExpected);

  // Every leaf reads back by name and by place, from this document and from the file.
  for (const auto& doc : {root, Open("leaves.xml")}) {
    ASSERT_TRUE(doc);
    objptr_t<oqa::IStorage> read;
    ASSERT_EQ(doc->GetNode("Block", read.put()), rc::kOk);
    std::uint32_t count = 0;
    ASSERT_EQ(read->GetNodeCount(&count), rc::kOk);
    // Nine leaves less the removed one, plus the node named Last.
    EXPECT_EQ(count, 9u);
    std::uint32_t at = 0;
    for (const auto& leaf : leaves) {
      // The place is not raised for the removed leaf, so from here on Event5 is expected at place
      // 4, Event6 at 5 and so on.
      if (std::string_view(leaf.node) == "Event4") continue;
      char name[16];
      std::uint32_t size = sizeof name;
      ASSERT_EQ(read->GetNodeName(at, name, &size), rc::kOk);
      EXPECT_STREQ(name, leaf.node);
      objptr_t<oqa::IStorage> by_name, by_place;
      ASSERT_EQ(read->GetNode(leaf.node, by_name.put()), rc::kOk);
      // The place moves on only here, after the name at the same place has been checked above.
      ASSERT_EQ(read->GetNodeAt(at++, by_place.put()), rc::kOk);
      for (oqa::IStorage* node : {by_name.get(), by_place.get()}) {
        // Presets the type that was written. String and bytes tags need a real, empty value behind
        // them, so the branches below replace the scalar for these.
        variant_t value = variant_t::FromScalar(leaf.content.tag(), std::uint64_t{0});
        if (leaf.content.tag() == variant_t::kU16String) {
          value = variant_t::FromU16String(oqa::types::u16string_t());
        } else if (leaf.content.tag() == variant_t::kString) {
          value = variant_t::FromString(oqa::types::string_t());
        } else if (leaf.content.tag() == variant_t::kBytes) {
          value = Bytes({});
        }
        ASSERT_EQ(node->GetValue(leaf.value, &value, 0), rc::kOk) << leaf.node;
        EXPECT_TRUE(SameValue(value, leaf.content)) << leaf.node;
      }
    }
  }
  {
    // Opened for writing as well, unlike in the fixture's helper, because this document is
    // flushed.
    auto io = OpenFileIo(PathOf("leaves.xml"), O_RDWR);
    objptr_t<oqa::IStorage> reopened;
    ASSERT_EQ(factory_->OpenStorage(io.get(), 1, reopened.put()), rc::kOk);
    objptr_t<oqa::IStorage> read, first;
    ASSERT_EQ(reopened->GetNode("Block", read.put()), rc::kOk);
    // One leaf is read first, so the Flush meets a document in which a leaf has been handed out
    // since it was opened.
    ASSERT_EQ(read->GetNodeAt(0, first.put()), rc::kOk);
    ASSERT_EQ(reopened->Flush(), rc::kOk);
  }
  EXPECT_EQ(ReadFile(PathOf("leaves.xml")), kExpected);
}

TEST_F(XmlStorageTest, NodesAreReadOnSeveralThreadsWhileTheRootFlushes) {
  auto root = Create("threads.xml", "Report");
  constexpr int kBlocks = 8;
  // These nodes are all in place before any thread starts. Nodes added later come behind them, so
  // places 0 to 7 keep their blocks and readers can expect the number at a place to equal the
  // place.
  for (int i = 0; i < kBlocks; ++i) {
    objptr_t<oqa::IStorage> block;
    ASSERT_EQ(root->AddNode(("Block" + std::to_string(i)).c_str(), block.put()), rc::kOk);
    const variant_t v = variant_t::FromUInt32(static_cast<std::uint32_t>(i));
    ASSERT_EQ(block->SetValue("Index", &v, 0), rc::kOk);
  }
  std::atomic<bool> stop{false};
  // The threads count their failures, because a fatal assertion would leave only the thread's own
  // function and let the test go on.
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; !stop.load(); ++round) {
        objptr_t<oqa::IStorage> block;
        // Each reader starts at another block and goes round all eight, so they meet at different
        // nodes.
        const auto index = static_cast<std::uint32_t>((round + t) % kBlocks);
        if (root->GetNodeAt(index, block.put()) != rc::kOk) ++failures;
        variant_t v = variant_t::FromUInt32(0);
        // The pointer is tested first, so a failed lookup is counted and not followed.
        if (!block || block->GetValue("Index", &v, 0) != rc::kOk ||
            v.get<std::uint32_t>() != index) {
          ++failures;
        }
      }
    });
  }
  std::thread writer([&] {
    objptr_t<oqa::IStorage> events;
    if (root->AddNode("Events", events.put()) != rc::kOk) ++failures;
    // The document keeps growing until the test stops it, so the flushes below meet changes in
    // progress and not a finished tree.
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      objptr_t<oqa::IStorage> event;
      if (events->AddNode("Event", event.put()) != rc::kOk) ++failures;
      const variant_t v = variant_t::FromUInt32(i);
      if (event->SetValue("N", &v, 0) != rc::kOk) ++failures;
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(root->Flush(), rc::kOk);
  // Must come before the joins, since both kinds of thread loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  // With the threads gone, this writes whatever was added after the last flush of the loop, and
  // the file must then parse as a whole.
  ASSERT_EQ(root->Flush(), rc::kOk);
  EXPECT_TRUE(Open("threads.xml"));
}

}  // namespace
}  // namespace app_core::test
