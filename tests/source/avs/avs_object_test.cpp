// Scanned object: its properties, trusted-vendor test, OS object id and clone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "avs_test_support.h"
#include "source/avs/avs_object.h"

namespace zeph::avs {
namespace {

using test::AvsEnvironment;
using test::Parameters;
using test::U16;

// Exercises objects made by CreateAvsObject through their IAvsObject interface, against the
// allocator and tracer of an AvsEnvironment. The tests follow an object's life: creation and its
// refusals, facts that are absent until set, trust answers derived from the signature, the id
// built for offline and running systems, and cloning. The larger ones walk a table of cases, with
// SCOPED_TRACE naming the failing row. The last test asks for the property bag from several
// threads at once. The constant holds the three flags that together make a signature explicitly
// trusted.
constexpr std::uint32_t kExplicitFlags = kSignatureSigned | kSignatureTrusted | kSignatureExplicit;

// env_ belongs to the fixture, so it outlives the object pointers local to a test body, which were
// created with its locator.
class AvsObjectTest : public ::testing::Test {
 protected:
  oqa::objptr_t<IAvsObject> Make(const char16_t* path, const ScannerParameters& parameters,
                                 std::uint32_t type = kObjectFile) {
    oqa::objptr_t<IAvsObject> object;
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
    // creation the test goes on with whatever pointer came back.
    EXPECT_EQ(CreateAvsObject(&env_.locator, U16(path), parameters, type, object.put()),
              oqa::rc::kOk);
    return object;
  }
  AvsEnvironment env_;
};

TEST_F(AvsObjectTest, PropertiesBeforeAndAfterTheFactsAreSet) {
  oqa::objptr_t<IAvsObject> object =
      Make(u"/tmp/a", Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/tmp"));
  // One table serves both passes, before and after the facts are set. The size is in bytes: 16 and
  // 32 for the hashes, 4 for the trust flags. The row with id 5 stays kNotFound in both passes.
  static const struct {
    std::uint32_t id;
    oqa::result_t before;
    oqa::result_t after;
    std::uint64_t size;
  } cases[] = {
      {kPropertyMd5, oqa::rc::kNotFound, oqa::rc::kOk, 16},
      {kPropertySha256, oqa::rc::kNotFound, oqa::rc::kOk, 32},
      {kPropertyTrustedSignature, oqa::rc::kNotFound, oqa::rc::kOk, 4},
      {kPropertyExplicitTrustedSignature, oqa::rc::kNotFound, oqa::rc::kOk, 4},
      {kPropertyTrustedVendor, oqa::rc::kNotFound, oqa::rc::kOk, 4},
      {5, oqa::rc::kNotFound, oqa::rc::kNotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ObjectPropertyValue value{};
    EXPECT_EQ(object->GetProperty(c.id, &value), c.before);
  }
  std::uint8_t md5[16];
  std::uint8_t sha256[32];
  // The two patterns do not overlap, 0 to 15 against 100 to 131, so a mix-up of the hashes would
  // show in the single bytes compared below.
  for (int i = 0; i < 16; ++i) md5[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 32; ++i) sha256[i] = static_cast<std::uint8_t>(100 + i);
  ASSERT_EQ(object->SetHashes(md5, sha256), oqa::rc::kOk);
  SignatureInfo info;  // all flags clear: still a fact once set
  ASSERT_EQ(object->SetSignatureInfo(&info), oqa::rc::kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ObjectPropertyValue value{};
    ASSERT_EQ(object->GetProperty(c.id, &value), c.after);
    // Rows that expect no value have nothing further to compare.
    if (c.after != oqa::rc::kOk) continue;
    EXPECT_EQ(value.size, c.size);
    if (c.id == kPropertyMd5) {
      EXPECT_EQ(value.data[15], 15);
    }
    if (c.id == kPropertySha256) {
      EXPECT_EQ(value.data[0], 100);
    }
    // This takes the trust properties to be numbered from kPropertyTrustedSignature upwards, with
    // the hashes below it. With all signature flags clear, each of them answers 0.
    if (c.id >= kPropertyTrustedSignature) {
      EXPECT_EQ(value.value, 0u);
    }
  }
}

TEST_F(AvsObjectTest, TrustedSignatureFamily) {
  // Trust needs the signed and trusted flags, explicit trust also the explicit flag, and vendor
  // trust in addition a known organization or the vendor bit. The maker's name is found anywhere
  // in any ASCII case: after "VelMAR" breaks off at the space, the search still finds the full
  // name behind it. Eight of its nine letters are not enough. The other vendor name counts in its
  // exact case only, so the spelling in capitals gives 0.
  static const struct {
    const char* name;
    std::uint32_t flags;
    const char16_t* organization;
    std::uint32_t trusted;
    std::uint32_t explicit_trusted;
    std::uint32_t vendor;
  } cases[] = {
      {"no explicit", kSignatureSigned | kSignatureTrusted, u"VELMARUND Labs", 1, 0, 0},
      {"maker mixed case after false start", kExplicitFlags, u"The VelMAR VeLmArUnD Group", 1, 1,
       1},
      {"maker at the very end", kExplicitFlags, u"xvelmarund", 1, 1, 1},
      {"maker cut off by the end", kExplicitFlags, u"Velmarun", 1, 1, 0},
      // Cyrillic and full-width look-alikes of some of the letters.
      {"non-ASCII look-alikes", kExplicitFlags, u"V\u0415LMARUND \uFF36ELMARUND", 1, 1, 0},
      {"Cyrillic A inside", kExplicitFlags, u"velm\u0410rund", 1, 1, 0},
      {"Microsoft prefix", kExplicitFlags, u"Microsoft Corporation", 1, 1, 1},
      {"Microsoft in capitals", kExplicitFlags, u"MICROSOFT Corporation", 1, 1, 0},
      {"first eight letters only", kExplicitFlags, u"Microsof", 1, 1, 0},
      {"vendor bit", kExplicitFlags | kSignatureTrustedVendor, u"Anyone", 1, 1, 1},
      {"vendor bit without explicit", kSignatureSigned | kSignatureTrusted | 0x400000, u"Anyone", 1,
       0, 0},
      {"not signed", kSignatureTrusted | kSignatureExplicit, u"VELMARUND", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per row keeps the signature of one case from reaching the next.
    oqa::objptr_t<IAvsObject> object =
        Make(u"/tmp/a", Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/tmp"));
    SignatureInfo info;
    info.signatureFlags = c.flags;
    info.subjectOrganizationName = U16(c.organization);
    ASSERT_EQ(object->SetSignatureInfo(&info), oqa::rc::kOk);
    ObjectPropertyValue value{};
    ASSERT_EQ(object->GetProperty(kPropertyTrustedSignature, &value), oqa::rc::kOk);
    EXPECT_EQ(value.value, c.trusted);
    ASSERT_EQ(object->GetProperty(kPropertyExplicitTrustedSignature, &value), oqa::rc::kOk);
    EXPECT_EQ(value.value, c.explicit_trusted);
    ASSERT_EQ(object->GetProperty(kPropertyTrustedVendor, &value), oqa::rc::kOk);
    EXPECT_EQ(value.value, c.vendor);
  }
}

TEST_F(AvsObjectTest, CreationAndInitialisationRules) {
  oqa::objptr_t<IAvsObject> object;
  // An empty path and, further down, a null locator are both refused with kInvalidArgument.
  EXPECT_EQ(CreateAvsObject(&env_.locator, U16(u""), Parameters(kOsScannerActive, kScannerCustom),
                            kObjectFile, object.put()),
            oqa::rc::kInvalidArgument);
  // A refused creation must leave the output pointer empty.
  EXPECT_FALSE(object);
  EXPECT_EQ(CreateAvsObject(nullptr, U16(u"/a"), Parameters(kOsScannerActive, kScannerCustom),
                            kObjectFile, object.put()),
            oqa::rc::kInvalidArgument);
  object = Make(u"/a", Parameters(kOsScannerActive, kScannerCustom));
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->IsInitialized());
  // Creation writes a trace line; only its fixed beginning is compared.
  EXPECT_TRUE(env_.HasLine("zph: avs: object: AvsObject 0x"));
  std::uint64_t data = 0;
  // User data is absent until it is set, so a size of 0 could be told from no size at all.
  EXPECT_EQ(object->GetUserData(&data), oqa::rc::kNotFound);
  const std::uint64_t size = 4096;
  ASSERT_EQ(object->SetUserData(&size), oqa::rc::kOk);
  ASSERT_EQ(object->GetUserData(&data), oqa::rc::kOk);
  EXPECT_EQ(data, 4096u);
  // The path is fetched into a string with an allocator of its own. GetPath must fill that string
  // without changing its allocator, which the pointer comparison below checks.
  oqa::test::CountingAllocator callers;
  oqa::types::u16string_t path(&callers);
  ASSERT_EQ(object->GetPath(&path), oqa::rc::kOk);
  EXPECT_EQ(test::Std(path), u"/a");
  EXPECT_EQ(path.get_allocator(), static_cast<oqa::IAllocator*>(&callers));
  // Marking a fresh object answers kFalse, yet the object is marked afterwards, so this result
  // does not mean that marking failed.
  EXPECT_EQ(object->Mark(), oqa::rc::kFalse);
  EXPECT_TRUE(object->IsMarked());
  // The last reference has to go before the counts are read. The local path string is still alive,
  // but it uses the other allocator and does not disturb the zero expected from env_.
  object = nullptr;
  EXPECT_EQ(env_.allocator.live.load(), 0);
  EXPECT_EQ(oqa::GetModuleObjectCount(), 0);
}

TEST_F(AvsObjectTest, OsObjectId) {
  test::OsObject os;
  test::PathConverter converter;
  // The running system needs neither OS object nor converter. The offline rows need the converter,
  // and whole-system memory needs the OS object as well. An offline process with a path of its own
  // keeps that path, and the boot record row succeeds without an OS object.
  static const struct {
    const char* name;
    std::int32_t os_type;
    std::uint8_t scanner;
    bool with_os;
    bool with_converter;
    std::uint32_t object_type;
    const char16_t* path;
    oqa::result_t result;
    std::uint32_t kind;
    const char16_t* id_path;
    const char* line;
  } cases[] = {
      {"running system file", kOsScannerActive, kScannerCustom, false, false, kObjectFile,
       u"/etc/passwd", oqa::rc::kOk, 4, u"/etc/passwd", nullptr},
      {"offline system memory", kOsScannerOffline, kScannerMemory, true, true, kObjectSystemMemory,
       u"System Memory", oqa::rc::kOk, 1, u"memory:os", nullptr},
      {"offline memory without OS explorer", kOsScannerOffline, kScannerMemory, false, true,
       kObjectSystemMemory, u"System Memory", oqa::rc::kInvalidArgument, 1, u"",
       "zph: avs: object: Invalid OS object"},
      {"offline named process", kOsScannerOffline, kScannerMemory, true, true, kObjectSystemMemory,
       u"/usr/bin/x (pid 4)", oqa::rc::kOk, 1, u"/usr/bin/x (pid 4)", nullptr},
      {"offline boot record", kOsScannerOffline, kScannerBoot, false, true, kObjectMbr, u"/dev/sda",
       oqa::rc::kOk, 2, u"/dev/sda", nullptr},
      {"offline without path converter", kOsScannerOffline, kScannerBoot, false, false, kObjectVbr,
       u"/dev/sda1", oqa::rc::kInterfaceNotSupported, 3, u"",
       "zph: avs: object: Can't query path converter with error 0x80000001"},
      {"unknown OS scanner type", kOsScannerUnknown, kScannerCustom, false, true, kObjectFile,
       u"/a", oqa::rc::kInvalidArgument, 0, u"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the converter of the previous row, so that a row without one really runs without it.
    env_.locator.services.clear();
    if (c.with_converter) env_.locator.services[avengine::IPathConverter::kIid] = &converter;
    oqa::objptr_t<IAvsObject> object =
        Make(c.path, Parameters(c.os_type, c.scanner, c.with_os ? &os : nullptr), c.object_type);
    UniversalPath id;
    EXPECT_EQ(object->GetOsObjectId(&id), c.result);
    // The kind and path are compared only on success; in the failing rows those columns are not
    // read.
    if (c.result == oqa::rc::kOk) {
      EXPECT_EQ(id.kind, c.kind);
      EXPECT_EQ(test::Std(id.path), std::u16string(c.id_path));
    }
    if (c.line) {
      EXPECT_TRUE(env_.HasLine(c.line));
    }
  }
  // The count covers the whole table: just the successful system memory row may reach
  // GetMemoryPath, not the named process or the boot record. The first and last id bytes, 1 and
  // 16, show that the OS object's id arrived in full.
  EXPECT_EQ(converter.memory_calls, 1);
  EXPECT_EQ(converter.last_id[0], 1);
  EXPECT_EQ(converter.last_id[15], 16);
}

TEST_F(AvsObjectTest, CloneOfAMarkedObjectWithHashes) {
  test::OsObject os;
  oqa::objptr_t<IAvsObject> object =
      Make(u"/srv/x", Parameters(kOsScannerActive, kScannerStartup, &os), kObjectStartup);
  // Only the first byte is given and the rest are zero, so the first byte is the one compared on
  // the clone.
  std::uint8_t md5[16] = {5};
  std::uint8_t sha256[32] = {0xab};
  ASSERT_EQ(object->SetHashes(md5, sha256), oqa::rc::kOk);
  // The mark, the hashes and the bag property are all set before Clone, because the clone is
  // expected to carry them.
  object->Mark();
  oqa::objptr_t<oqa::IPropertyBag> bag;
  ASSERT_EQ(object->GetPropertyBag(bag.put()), oqa::rc::kOk);
  const oqa::PropertyValue value = oqa::PropertyValue::FromUInt32(7);
  bag->SetProperty(42, &value);

  oqa::objptr_t<IAvsObject> clone;
  ASSERT_EQ(object->Clone(clone.put()), oqa::rc::kOk);
  ASSERT_NE(clone.get(), object.get());
  EXPECT_TRUE(clone->IsMarked());
  EXPECT_TRUE(clone->HasHashes());
  std::uint8_t got_md5[16] = {};
  std::uint8_t got_sha[32] = {};
  ASSERT_EQ(clone->GetMd5(got_md5), oqa::rc::kOk);
  ASSERT_EQ(clone->GetSha256(got_sha), oqa::rc::kOk);
  EXPECT_EQ(got_md5[0], 5);
  EXPECT_EQ(got_sha[0], 0xab);
  SignatureInfo info;
  // The source never received signature info, so the clone must report it as missing and not as an
  // empty fact.
  EXPECT_EQ(clone->GetSignatureInfo(&info), oqa::rc::kNotFound);
  EXPECT_EQ(clone->GetObjectType(), kObjectStartup);
  ScannerParameters parameters;
  ASSERT_EQ(clone->GetScannerParameters(&parameters), oqa::rc::kOk);
  // The OS object is shared: the clone's parameters refer to the very same one. The property bag,
  // in contrast, has to be a different bag holding copied values.
  EXPECT_EQ(parameters.object.get(), static_cast<oqa::IObject*>(&os));
  oqa::objptr_t<oqa::IPropertyBag> clone_bag;
  ASSERT_EQ(clone->GetPropertyBag(clone_bag.put()), oqa::rc::kOk);
  ASSERT_NE(clone_bag.get(), bag.get());
  oqa::PropertyValue copied;
  ASSERT_EQ(clone_bag->GetProperty(42, &copied), oqa::rc::kOk);
  EXPECT_EQ(copied.get<std::uint32_t>(), 7u);
}

// The bag is made when first asked for: threads asking at once all get the one bag, which keeps
// what is merged into it; a clone of an object whose bag was never asked for has one of its own.
TEST_F(AvsObjectTest, FirstAsksOfTheBagShareOneBag) {
  oqa::objptr_t<IAvsObject> object =
      Make(u"/tmp/b", Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/tmp"));
  // Cloned before anything asks for the bag or merges into it, which the last checks of this test
  // rely on.
  oqa::objptr_t<IAvsObject> untouched_clone;
  ASSERT_EQ(object->Clone(untouched_clone.put()), oqa::rc::kOk);

  constexpr int kThreads = 4;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<oqa::objptr_t<oqa::IPropertyBag>> bags(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    threads.emplace_back([&object, &bags, i] { object->GetPropertyBag(bags[i].put()); });
  }
  // The pointers may be read only after the join, which makes the writes of the threads visible
  // here.
  for (std::thread& thread : threads) thread.join();
  for (const oqa::objptr_t<oqa::IPropertyBag>& bag : bags) {
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag.get(), bags[0].get());
  }

  oqa::objptr_t<oqa::IPropertyBag> source;
  ASSERT_EQ(oqa::CreatePropertyBag(&env_.locator, oqa::IPropertyBag::kIid, source.put_void()),
            oqa::rc::kOk);
  const oqa::PropertyValue value = oqa::PropertyValue::FromUInt32(9);
  source->SetProperty(43, &value);
  ASSERT_EQ(object->MergeProperties(source.get()), oqa::rc::kOk);
  oqa::PropertyValue merged;
  // Read through a pointer handed out before the merge, which shows that merging fills the
  // existing bag and does not replace it.
  ASSERT_EQ(bags[0]->GetProperty(43, &merged), oqa::rc::kOk);
  EXPECT_EQ(merged.get<std::uint32_t>(), 9u);

  oqa::objptr_t<oqa::IPropertyBag> clone_bag;
  ASSERT_EQ(untouched_clone->GetPropertyBag(clone_bag.put()), oqa::rc::kOk);
  ASSERT_TRUE(clone_bag);
  EXPECT_NE(clone_bag.get(), bags[0].get());
  // Property 43 was merged into the source object alone, so finding it here would mean that the
  // two bags are connected.
  EXPECT_NE(clone_bag->GetProperty(43, &merged), oqa::rc::kOk);
}

}  // namespace
}  // namespace zeph::avs
