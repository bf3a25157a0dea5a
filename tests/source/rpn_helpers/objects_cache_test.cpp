// The objects cache: its two faces over one map, its bound, and readers beside a writer.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

using rpn::byte_vector_t;

// Exercises one cache object through its two interfaces, which store a value and a tag under a key
// of raw bytes. SetUp makes the object through its factory and asks it for the second interface;
// the tests then write through either one, read mostly through Read, and take the counts from
// impl(). They cover replaced and near-identical keys, failed allocations, eviction at the byte
// bound, and eight readers running beside one writer.
byte_vector_t Bytes(const std::string& text) {
  byte_vector_t v;
  v.append_zeros(text.size());
  if (!text.empty()) std::memcpy(v.data(), text.data(), text.size());
  return v;
}

std::string Text(const byte_vector_t& v) { return std::string(v.begin(), v.end()); }

class ObjectsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objects = MakeService<data_storage::IObjectsCache>(GetObjectsCacheFactory,
                                                       ObjectsCacheImpl::kClassId, &env.locator);
    ASSERT_TRUE(objects);
    data = oqa::QueryInterfaceAs<rpn::IDataCache>(objects.get());
    ASSERT_TRUE(data);
  }
  // The downcast holds because the factory getter in SetUp makes this class. It is needed for the
  // counts, which the tests read from the implementation.
  ObjectsCacheImpl& impl() { return *static_cast<ObjectsCacheImpl*>(objects.get()); }
  // The value and tag under key, or "missing".
  std::string Read(const std::string& key, std::int32_t* tag = nullptr) {
    // Both outputs start with marker values, so that a miss can be shown to leave them untouched.
    byte_vector_t value = Bytes("untouched");
    std::int32_t got = -1;
    const result_t r = data->Get(Bytes(key), value, got);
    if (r == rc::kNotFound) {
      EXPECT_EQ(Text(value), "untouched");
      EXPECT_EQ(got, -1);
      return "missing";
    }
    EXPECT_EQ(r, rc::kOk);
    if (tag) *tag = got;
    return Text(value);
  }

  // Declared before the two pointers and so destroyed after them: the cache is released while the
  // environment it was made with still exists.
  oqa::test::TestEnvironment env;
  objptr_t<data_storage::IObjectsCache> objects;
  objptr_t<rpn::IDataCache> data;
};

TEST_F(ObjectsCacheTest, KeysValuesAndTags) {
  EXPECT_EQ(Read("never"), "missing");
  ASSERT_EQ(data->Put(Bytes("k"), Bytes("first"), 1), rc::kOk);
  ASSERT_EQ(data->Put(Bytes("k"), Bytes("second"), 2), rc::kOk);
  std::int32_t tag = 0;
  EXPECT_EQ(Read("k", &tag), "second");
  EXPECT_EQ(tag, 2);
  EXPECT_EQ(impl().entry_count(), 1u);

  // A key and the same key with a zero byte more are two keys; the empty key is a key.
  ASSERT_EQ(data->Put(Bytes(std::string("\x01", 1)), Bytes("one"), 3), rc::kOk);
  // The length is given because a plain literal would end at the zero byte and repeat the key
  // before it.
  ASSERT_EQ(data->Put(Bytes(std::string("\x01\x00", 2)), Bytes("one zero"), 4), rc::kOk);
  ASSERT_EQ(data->Put(Bytes(""), Bytes(""), 5), rc::kOk);
  EXPECT_EQ(Read(std::string("\x01", 1)), "one");
  EXPECT_EQ(Read(std::string("\x01\x00", 2)), "one zero");
  EXPECT_EQ(Read("", &tag), "");
  EXPECT_EQ(tag, 5);
  // The four are "k", the one-byte key, the two-byte key and the empty key.
  EXPECT_EQ(impl().entry_count(), 4u);

  // The faces share the map; the first face drops the tag on the way out.
  const std::int32_t seven = 7;
  // This face takes the tag by pointer, and a null one is refused below with kInvalidArgument.
  ASSERT_EQ(objects->Put(Bytes("shared"), Bytes("value"), &seven), rc::kOk);
  EXPECT_EQ(Read("shared", &tag), "value");
  EXPECT_EQ(tag, 7);
  byte_vector_t value;
  EXPECT_EQ(objects->Get(Bytes("k"), value), rc::kOk);
  EXPECT_EQ(Text(value), "second");
  EXPECT_EQ(objects->Put(Bytes("k"), Bytes("x"), nullptr), rc::kInvalidArgument);

  EXPECT_EQ(objects->ReservedSlot5(), rc::kNotImplemented);
  EXPECT_EQ(data->ReservedSlot5(), rc::kNotImplemented);
  // Four from before plus "shared"; the refused Put added nothing.
  EXPECT_EQ(impl().entry_count(), 5u);
}

TEST_F(ObjectsCacheTest, FailedPutLeavesTheStoreAsItWas) {
  ASSERT_EQ(data->Put(Bytes("k"), Bytes("kept"), 1), rc::kOk);
  env.allocator.fail_allocations = true;
  // One Put replaces a key and the next adds one, so both ways of writing must fail without
  // leaving a half-made change.
  EXPECT_EQ(data->Put(Bytes("k"), Bytes("replacement"), 2), rc::kOutOfMemory);
  EXPECT_EQ(data->Put(Bytes("new"), Bytes("value"), 3), rc::kOutOfMemory);
  env.allocator.fail_allocations = false;
  std::int32_t tag = 0;
  EXPECT_EQ(Read("k", &tag), "kept");
  EXPECT_EQ(tag, 1);
  EXPECT_EQ(Read("new"), "missing");
  EXPECT_EQ(impl().entry_count(), 1u);
}

TEST_F(ObjectsCacheTest, BoundEvictsTheOldestWrites) {
  const std::string mib(1u << 20, 'v');
  const auto key = [](int i) { return "key" + std::to_string(i); };
  // 63 entries of a little over 1 MiB each fit; key0 is written again, so key1 is the oldest.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(data->Put(Bytes(key(i)), Bytes(mib), i), rc::kOk);
  // Writing key0 again leaves the count at 63 but makes it the newest entry.
  ASSERT_EQ(data->Put(Bytes(key(0)), Bytes(mib), 100), rc::kOk);
  EXPECT_EQ(impl().entry_count(), 63u);
  // Two more entries would make 65, so the two oldest writes, key1 and key2, have to go, while
  // key0 stays thanks to its second write.
  ASSERT_EQ(data->Put(Bytes(key(63)), Bytes(mib), 63), rc::kOk);
  ASSERT_EQ(data->Put(Bytes(key(64)), Bytes(mib), 64), rc::kOk);
  EXPECT_LE(impl().byte_count(), ObjectsCacheImpl::kMaxBytes);
  EXPECT_EQ(Read(key(1)), "missing");
  EXPECT_EQ(Read(key(2)), "missing");
  std::int32_t tag = 0;
  EXPECT_EQ(Read(key(0), &tag).size(), mib.size());
  EXPECT_EQ(tag, 100);
  EXPECT_EQ(Read(key(3)).size(), mib.size());
  EXPECT_EQ(Read(key(64)).size(), mib.size());

  // An entry larger than the whole bound is refused and evicts nothing.
  const std::uint64_t count = impl().entry_count();
  // The value alone is as large as the bound, and the key's four bytes take the entry over it.
  const byte_vector_t huge = Bytes(std::string(ObjectsCacheImpl::kMaxBytes, 'h'));
  EXPECT_EQ(data->Put(Bytes("huge"), huge, 0), rc::kInsufficientResources);
  EXPECT_EQ(impl().entry_count(), count);
  EXPECT_EQ(Read("huge"), "missing");
}

// Readers see each value whole: every byte of a value is its tag.
TEST_F(ObjectsCacheTest, ReadersBesideAWriter) {
  constexpr int kKeys = 16;
  constexpr int kRounds = 400;
  for (int k = 0; k < kKeys; ++k) {
    // Each key exists before a reader starts and none is removed later, so a failed Get counts as
    // an error. Zero bytes with tag 0 already keep the rule that the readers check.
    ASSERT_EQ(data->Put(Bytes("k" + std::to_string(k)), Bytes(std::string(64, '\0')), 0), rc::kOk);
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      // The second condition gives each reader at least 16 turns, one for each key, even if the
      // writer is done before the reader starts. Adding r makes the readers begin at different
      // keys.
      for (int i = 0; !done.load() || i < kKeys; ++i) {
        byte_vector_t value;
        std::int32_t tag = -1;
        if (data->Get(Bytes("k" + std::to_string((i + r) % kKeys)), value, tag) != rc::kOk) {
          ++torn;
          continue;
        }
        for (std::uint8_t b : value) torn += b != static_cast<std::uint8_t>(tag);
      }
    });
  }
  for (int round = 1; round <= kRounds; ++round) {
    // Bytes and tag both wrap at 256: round 300 writes 70 bytes of 44 with tag 44. A key is
    // rewritten every 16 rounds, which also changes its length, from 65 in round 1 to 67 in round
    // 17.
    const std::string value(64 + round % 7, static_cast<char>(round));
    ASSERT_EQ(data->Put(Bytes("k" + std::to_string(round % kKeys)), Bytes(value),
                        static_cast<std::uint8_t>(round)),
              rc::kOk);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(impl().entry_count(), static_cast<std::uint64_t>(kKeys));
}

}  // namespace
}  // namespace rpn_helpers::test
