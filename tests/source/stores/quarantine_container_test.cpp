// Tests of the ".zrq" container and the quarantined object: the exact layout, header checks,
// property decoding, damaged containers, flushing and the enumerator.
#include <gtest/gtest.h>

#include "quarantine_test_support.h"

namespace zeph::test {
namespace {

// Containers are built byte by byte with BuildContainer and held against what QuarantineObject
// reads and writes, which pins the format from both sides. Reading tests put such an image on disk
// and let the manager's cache fill decode it; writing tests go through Add, AddProperty and Flush
// and compare the resulting file. The header takes 64 bytes, then comes the data, then the
// property records. A record is 4 bytes of length, 4 of id and the value, and the length counts
// the id and the value.
class QuarantineContainerTest : public QuarantineTest {
 protected:
  // An object over a container that does not exist, to call the container routines on.
  oqa::objptr_t<IQuarantineObject> Probe() {
    QuarantineRecord record(&allocator_);
    record.path = U16(dir_ + "/none.zrq");
    QuarantineObject* created = nullptr;
    // The object starts out clean (third argument false), so its release has nothing to save and
    // none.zrq never appears. EXPECT is used because ASSERT works only in functions returning
    // void.
    EXPECT_EQ(QuarantineObject::Create(&locator_, std::move(record), false, nullptr, &created),
              rc::kOk);
    oqa::objptr_t<IQuarantineObject> object;
    // Create hands over a reference that the caller owns. attach adopts it, so the smart pointer
    // gives it back.
    object.attach(created);
    return object;
  }
  // The result borrows from the smart pointer: it adds no reference and is good only while the
  // object is held elsewhere.
  static QuarantineObject* Own(const oqa::objptr_t<IQuarantineObject>& object) {
    return dynamic_cast<QuarantineObject*>(object.get());
  }
  // The object cached for a hand-built container in a fresh manager.
  oqa::objptr_t<IQuarantineObject> Cached(const Bytes& container) {
    // The container must be on disk before List, whose enumeration makes the manager fill its
    // cache. The names are fixed and exactly one object is expected, so a test calls this once.
    fs::create_directory(quarantine_ + "/QUIBLQ0003");
    WriteFile(quarantine_ + "/QUIBLQ0003/quibl0000.zrq", container);
    auto objects = List(manager_);
    EXPECT_EQ(objects.size(), 1u);
    return objects.empty() ? nullptr : objects[0];
  }
};

TEST_F(QuarantineContainerTest, HandBuiltContainerIsReadByTheManager) {
  // The 17 bytes include a zero and 0xff, so they come back whole only if the stored size, not the
  // content, ends them.
  const Bytes data = {'M', 'Z', 0x90, 0x00, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes sha = Sha(7);
  const std::vector<HandProperty> properties = {{0, Utf16Z("/home/u/evil.bin")},
                                                {1, Utf16Z("EICAR-Test")},
                                                {2, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
                                                {3, Metadata(sha)}};
  oqa::objptr_t<IQuarantineObject> object = Cached(BuildContainer(data, properties));
  ASSERT_TRUE(object);
  for (const auto& p : properties) {
    SCOPED_TRACE(p.id);
    QuarantineBytes value;
    ASSERT_EQ(object->GetProperty(p.id, &value), rc::kOk);
    EXPECT_EQ(ToBytes(value), p.value);
  }
  QuarantineBytes value;
  // kNotFound means that properties were decoded but this id is not among them; an object without
  // any answers kNotInitialized instead.
  EXPECT_EQ(object->GetProperty(4, &value), rc::kNotFound);
  EXPECT_TRUE(Logged("zph: qm: No property with id = 4", oqa::tracer::kTraceDebug));
  QuarantineBytes read;
  ASSERT_EQ(object->GetData(&read), rc::kOk);
  EXPECT_EQ(ToBytes(read), data);
  // Find needs both the whole path from property 0 and the hash carried in property 3. A path one
  // character short or another hash must not match.
  EXPECT_TRUE(Find(manager_, "/home/u/evil.bin", sha));
  EXPECT_FALSE(Find(manager_, "/home/u/evil.bi", sha));
  EXPECT_FALSE(Find(manager_, "/home/u/evil.bin", Sha(8)));
  EXPECT_TRUE(
      Logged("zph: qm: Cache quarantine object <" + quarantine_ + "/QUIBLQ0003/quibl0000.zrq>"));
}

// The file is exactly what the description gives: records in ascending id whatever the order
// they were added in, empty values left out, the key restarting for every run.
TEST_F(QuarantineContainerTest, SavedContainerHasTheDescribedLayout) {
  static const struct {
    const char* name;
    Bytes data;
    // Properties in the order AddProperty gets them; stored below lists what the file must hold,
    // in file order.
    std::vector<HandProperty> added;
    std::vector<HandProperty> stored;
  } cases[] = {
      {"added 3 0 2 1",
       {10, 20, 30, 40, 50, 60, 70, 80, 90},
       {{3, Metadata(Sha(1))}, {0, Utf16Z("/a")}, {2, Bytes(8, 9)}, {1, Utf16Z("d")}},
       {{0, Utf16Z("/a")}, {1, Utf16Z("d")}, {2, Bytes(8, 9)}, {3, Metadata(Sha(1))}}},
      {"an empty value is not stored", {1}, {{1, {}}, {0, Utf16Z("/b")}}, {{0, Utf16Z("/b")}}},
      {"no property", {5, 6, 7}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::objptr_t<IQuarantineObject> object = Add(c.data);
    ASSERT_TRUE(object);
    for (const auto& p : c.added) {
      // An empty value is accepted with kOk too. It is dropped when the container is written, so
      // the caller gets no sign of it.
      ASSERT_EQ(object->AddProperty(p.id, ToQuarantine(p.value)), rc::kOk);
    }
    ASSERT_EQ(object->Flush(), rc::kOk);
    const std::string path = U8(Own(object)->GetPath().view());
    const Bytes file = ReadFile(path);
    EXPECT_EQ(file, BuildContainer(c.data, c.stored));
    if (c.stored.empty()) {
      // Without properties nothing follows the data: 3 data bytes make a file of 64 + 3 = 67
      // bytes.
      EXPECT_EQ(file.size(), 64 + c.data.size());
    }
  }
}

// The same value is saved in two containers at different offsets and behind different neighbours.
// Equal record bytes then show that neither the file position nor earlier records feed into the
// encoding.
TEST_F(QuarantineContainerTest, ARecordsBytesDependOnlyOnItsIdAndValue) {
  const Bytes value = Utf16Z("/same/path");
  const Bytes one = BuildContainer({1, 2, 3}, {{0, value}});
  oqa::objptr_t<IQuarantineObject> a = Add({1, 2, 3});
  oqa::objptr_t<IQuarantineObject> b = Add({9, 9, 9, 9, 9});
  ASSERT_EQ(a->AddProperty(0, ToQuarantine(value)), rc::kOk);
  ASSERT_EQ(b->AddProperty(1, ToQuarantine(Utf16Z("/other/longer/path"))), rc::kOk);
  ASSERT_EQ(b->AddProperty(2, ToQuarantine(value)), rc::kOk);
  ASSERT_EQ(a->Flush(), rc::kOk);
  ASSERT_EQ(b->Flush(), rc::kOk);
  const Bytes fa = ReadFile(U8(Own(a)->GetPath().view()));
  const Bytes fb = ReadFile(U8(Own(b)->GetPath().view()));
  EXPECT_EQ(fa, one);
  // The record of id 2 in b comes after another record and other data; only its id byte differs
  // from a's record of id 0.
  Bytes record_a(fa.begin() + 64 + 3, fa.end());
  // The record of id 2 is written last, so it is cut from the end of b with the length of a's only
  // record.
  Bytes record_b(fb.end() - static_cast<std::ptrdiff_t>(record_a.size()), fb.end());
  // The id starts at byte 4, after the length. Flipping bit 1 of the stored byte turns id 2 into
  // id 0 without decoding, because the key is combined with the bytes by XOR.
  record_b[4] ^= 2;
  EXPECT_EQ(record_a, record_b);
}

TEST_F(QuarantineContainerTest, VerifyHeaderChecksInOrder) {
  // The image is 64 + 4 + 14 = 82 bytes, 0x52 in the messages below. The record takes 14: 4 for
  // the length, 4 for the id and 6 for "/x" with its terminator in UTF-16. Data starts at 0x40 and
  // properties at 0x44, so a property size of 15 ends at 0x53 and is refused, while 14 ends
  // exactly at 0x52 and passes.
  const Bytes good = BuildContainer({1, 2, 3, 4}, {{0, Utf16Z("/x")}});
  static const struct {
    const char* name;
    std::uint64_t field;  // offset of a u64 or u32 to change; ~0 cuts the image to 63 bytes
    std::uint64_t value;
    // Picks the width of the write: Put64 when true, Put32 when false. The magic and the version
    // are 4-byte fields, so a wide write there would spill into the next field.
    bool wide;
    result_t expected;
    const char* line;
  } cases[] = {
      {"63 bytes", ~0ull, 0, false, rc::kInvalidSize, nullptr},
      {"magic", 0, 0x444a4d58, false, rc::kInvalidSignature, nullptr},
      {"version 2", 4, 2, false, rc::kInvalidVersion, nullptr},
      {"header size", 8, 65, true, rc::kInvalidSize, nullptr},
      {"type 0", 56, 0, true, rc::kInvalidType, nullptr},
      {"data one byte past the end", 48, 4 + 14 + 1, true, rc::kUnexpected,
       "zph: qm: Invalid data offset <40> or size <13>. Must be less or equal than <52>"},
      {"data offset past the end", 40, 0x53, true, rc::kUnexpected, "Invalid data offset <53>"},
      {"properties one byte past the end", 32, 15, true, rc::kUnexpected,
       "zph: qm: Invalid properties offset <44> or size <f>. Must be less than <52>"},
      {"properties ending at the end", 32, 14, true, rc::kOk, nullptr},
  };
  oqa::objptr_t<IQuarantineObject> probe = Probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an intact copy, so only the one changed field can cause the result.
    Bytes image = good;
    if (c.field == ~0ull) {
      image.resize(63);
    } else if (c.wide) {
      Put64(image, c.field, c.value);
    } else {
      Put32(image, c.field, static_cast<std::uint32_t>(c.value));
    }
    EXPECT_EQ(Own(probe)->VerifyHeader(ToQuarantine(image)), c.expected);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line, oqa::tracer::kTraceError));
    }
  }
}

TEST_F(QuarantineContainerTest, PropertyRecordsAreDecodedAsFarAsTheyGo) {
  // Record lengths below 4 carry no id; a second record of an id loses to the first.
  Bytes image = BuildContainer({7}, {{0, Utf16Z("/first")}, {0, Utf16Z("/dup")}});
  // The data is one byte, so the properties start at 65. The two records take 22 and 18 bytes,
  // which puts end at 105; the third adds a 4-byte length and 2 bytes of content.
  const std::uint64_t end = image.size();
  image.resize(end + 4 + 2);
  Put32(image, end, 2);  // a record of length 2: no id
  // Count and size must both cover the added record: 3 records in 105 - 64 - 1 + 6 = 46 bytes.
  // With the old values the decoder would stop before it.
  Put64(image, 24, 3);
  Put64(image, 32, end - 64 - 1 + 6);
  oqa::objptr_t<IQuarantineObject> object = Cached(image);
  ASSERT_TRUE(object);
  QuarantineBytes value;
  ASSERT_EQ(object->GetProperty(0, &value), rc::kOk);
  EXPECT_EQ(ToBytes(value), Utf16Z("/first"));
  EXPECT_TRUE(Logged("zph: qm: Property with id = 0is already exists", oqa::tracer::kTraceDebug));
  // The short record still fits the area, so it is passed over and does not mark the container as
  // damaged; that is why GetData works below.
  EXPECT_FALSE(Logged("Invalid property size"));
  QuarantineBytes data;
  EXPECT_EQ(object->GetData(&data), rc::kOk);
  EXPECT_EQ(ToBytes(data), Bytes{7});
}

// A count larger than the records present stops at "Invalid property size": the properties
// decoded so far stay, but the container is damaged, so its data is never handed out and it is
// never restored.
TEST_F(QuarantineContainerTest, DamagedPropertyAreaKeepsPropertiesButRefusesData) {
  Bytes image = BuildContainer({1, 2, 3}, {{0, Utf16Z("/d")}, {3, Metadata(Sha(3))}});
  // Two records are present but five are announced, so decoding runs out of bytes at the third.
  Put64(image, 24, 5);
  oqa::objptr_t<IQuarantineObject> object = Cached(image);
  ASSERT_TRUE(object);
  EXPECT_TRUE(Logged("zph: qm: Invalid property size", oqa::tracer::kTraceError));
  QuarantineBytes value;
  EXPECT_EQ(object->GetProperty(0, &value), rc::kOk);
  // Find still matches a damaged container, since the path and the hash were decoded before the
  // area ran out.
  EXPECT_TRUE(Find(manager_, "/d", Sha(3)));
  QuarantineBytes data;
  EXPECT_EQ(object->GetData(&data), rc::kInvalidSize);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(Logged("zph: qm: Can't get data of damaged quarantined object <" + quarantine_ +
                         "/QUIBLQ0003/quibl0000.zrq> with error 0x8000005c",
                     oqa::tracer::kTraceError));
  EXPECT_EQ(manager_->Restore(object.get()), rc::kInvalidSize);
  // The damage is noticed before the restore routine is called, so nothing is written to the
  // original path.
  EXPECT_EQ(RestoreDouble::Get().calls, 0);
  EXPECT_TRUE(Logged("zph: qm: Can't restore damaged quarantined object <"));
  EXPECT_TRUE(fs::exists(quarantine_ + "/QUIBLQ0003/quibl0000.zrq"));
}

TEST_F(QuarantineContainerTest, ContainerWithoutPropertiesIsListedWithoutThem) {
  oqa::objptr_t<IQuarantineObject> object = Cached(BuildContainer({4, 4}, {}));
  ASSERT_TRUE(object);
  EXPECT_TRUE(Logged("zph: qm: Can't get properties with error 0x8000005a"));
  QuarantineBytes value;
  EXPECT_EQ(object->GetProperty(0, &value), rc::kNotInitialized);
  // Here a missing property table also blocks additions. A newly added object answers GetProperty
  // the same way but does take properties, as the next test shows.
  EXPECT_EQ(object->AddProperty(0, ToQuarantine(Utf16Z("/x"))), rc::kSharingViolation);
  QuarantineBytes data;
  EXPECT_EQ(object->GetData(&data), rc::kOk);
  EXPECT_EQ(ToBytes(data), (Bytes{4, 4}));
}

TEST_F(QuarantineContainerTest, NewObjectTakesPropertiesUntilFlushedAndReloadsItsData) {
  const Bytes data = {3, 1, 4, 1, 5, 9, 2, 6};
  oqa::objptr_t<IQuarantineObject> object = Add(data);
  ASSERT_TRUE(object);
  QuarantineBytes value;
  EXPECT_EQ(object->GetProperty(0, &value), rc::kNotInitialized);
  ASSERT_EQ(object->AddProperty(0, ToQuarantine(Utf16Z("/one"))), rc::kOk);
  // The first value of an id wins; the "/one" read back after the flush confirms that "/two" left
  // no trace.
  EXPECT_EQ(object->AddProperty(0, ToQuarantine(Utf16Z("/two"))), rc::kAlreadyDone);
  EXPECT_TRUE(Logged("zph: qm: Property with id = 0is already exists"));
  ASSERT_EQ(object->Flush(), rc::kOk);
  const std::string path = U8(Own(object)->GetPath().view());
  EXPECT_EQ(path, quarantine_ + "/QUIBLQ0000/quibl0000.zrq");

  // Not dirty: nothing is written.
  fs::remove(path);
  EXPECT_EQ(object->Flush(), rc::kOk);
  EXPECT_FALSE(fs::exists(path));
  // The container is put back before the reads and the rewrite below, so they start from the state
  // the first flush left.
  WriteFile(path, BuildContainer(data, {{0, Utf16Z("/one")}}));

  ASSERT_EQ(object->GetProperty(0, &value), rc::kOk);
  EXPECT_EQ(ToBytes(value), Utf16Z("/one"));
  QuarantineBytes read;
  ASSERT_EQ(object->GetData(&read), rc::kOk);
  EXPECT_EQ(ToBytes(read), data);

  // A later property rewrites the whole container in place of the old one.
  ASSERT_EQ(object->AddProperty(1, ToQuarantine(Utf16Z("det"))), rc::kOk);
  ASSERT_EQ(object->Flush(), rc::kOk);
  EXPECT_EQ(ReadFile(path), BuildContainer(data, {{0, Utf16Z("/one")}, {1, Utf16Z("det")}}));
  // The listing is exact, so a temporary file left behind by the rewrite would fail here.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"QUIBLQ0000", "QUIBLQ0000/quibl0000.zrq"}));
}

TEST_F(QuarantineContainerTest, FailedSaveKeepsTheObjectDirtyAndTheReleaseLogsIt) {
  oqa::objptr_t<IQuarantineObject> object = Add({8, 8, 8});
  ASSERT_TRUE(object);
  ASSERT_EQ(object->AddProperty(0, ToQuarantine(Utf16Z("/z"))), rc::kOk);
  // The locator now withholds the file interface, which makes the save fail before anything can be
  // written.
  locator_.withhold_files = true;
  EXPECT_EQ(object->Flush(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(Logged("zph: qm: Can't save quarantined object with error 0x80000001"));
  locator_.withhold_files = false;
  // This flush writes only if the failed one left the object dirty; had the flag been cleared, the
  // file would be missing.
  ASSERT_EQ(object->Flush(), rc::kOk);
  EXPECT_EQ(ReadFile(quarantine_ + "/QUIBLQ0000/quibl0000.zrq"),
            BuildContainer({8, 8, 8}, {{0, Utf16Z("/z")}}));

  // A new object that nobody flushed is written at its final release; a failure there is
  // logged.
  oqa::objptr_t<IQuarantineObject> second = Add({9});
  // The manager's cache holds a reference as well, so dropping this one is not enough. The object
  // is saved once the manager has gone too.
  second = nullptr;
  manager_ = nullptr;
  EXPECT_EQ(ReadFile(quarantine_ + "/QUIBLQ0000/quibl0001.zrq"), BuildContainer({9}, {}));

  QuarantineRecord record(&allocator_);
  record.path = U16(dir_ + "/lone.zrq");
  record.data.append_zeros(4);
  QuarantineObject* lone = nullptr;
  // Created dirty (third argument true) and outside any manager, so the single Release below is
  // the final one and triggers the save.
  ASSERT_EQ(QuarantineObject::Create(&locator_, std::move(record), true, nullptr, &lone), rc::kOk);
  locator_.withhold_files = true;
  lone->Release();
  EXPECT_TRUE(Logged("zph: qm: Can't flush quarantined object <" + dir_ +
                         "/lone.zrq> at its release with error 0x80000001",
                     oqa::tracer::kTraceError));
  EXPECT_FALSE(fs::exists(dir_ + "/lone.zrq"));
}

TEST_F(QuarantineContainerTest, EnumeratorWalksItsSnapshot) {
  for (std::uint8_t i = 0; i < 3; ++i) Quarantine({i}, "/f" + std::to_string(i), Sha(i));
  oqa::objptr_t<IQuarantineEnumerator> e;
  ASSERT_EQ(manager_->Enumerate(e.put()), rc::kOk);
  // The refused call must not move the position: the first pass still gets all three objects.
  EXPECT_EQ(e->Next(nullptr), rc::kInvalidArgument);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::int32_t count = 0;
    ASSERT_EQ(e->GetCount(&count), rc::kOk);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
      oqa::objptr_t<IQuarantineObject> object;
      EXPECT_EQ(e->Next(object.put()), rc::kOk);
      EXPECT_TRUE(object);
    }
    // A raw pointer with a marker value shows that Next leaves the output alone at the end. A
    // smart pointer would try to release the marker.
    IQuarantineObject* untouched = reinterpret_cast<IQuarantineObject*>(0x1);
    EXPECT_EQ(e->Next(&untouched), rc::kFalse);
    EXPECT_EQ(untouched, reinterpret_cast<IQuarantineObject*>(0x1));
    // Rewinds for the second pass, and after that pass for the Next call below the loop.
    EXPECT_EQ(e->Reset(), rc::kOk);
  }
  // An object deleted while the enumerator holds it stays valid, without properties.
  oqa::objptr_t<IQuarantineObject> first;
  ASSERT_EQ(e->Next(first.put()), rc::kOk);
  ASSERT_EQ(manager_->Delete(first.get()), rc::kOk);
  QuarantineBytes value;
  EXPECT_EQ(first->GetProperty(0, &value), rc::kNotInitialized);
  std::int32_t count = 0;
  // The snapshot keeps counting the deleted object, while a new enumeration lists only the two
  // that are left.
  EXPECT_EQ(e->GetCount(&count), rc::kOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(List(manager_).size(), 2u);
}

}  // namespace
}  // namespace zeph::test
