// Tests of the spin lock, the record vector and the copy-on-write table built on them.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa/abi_v2/cow_vector.h"
#include "component/oqa/abi_v2/multibyte.h"
#include "component/oqa/abi_v2/spin_lock.h"
#include "component/oqa/abi_v2/vector.h"
#include "component/oqa/rtl/error_handling/exception.h"

namespace oqa::abi_v2 {
namespace {

// The size of the signal registrator's records; only copied bytewise.
struct Record {
  // Twenty words of 8 bytes make the 160 bytes asserted below.
  std::uint64_t words[20];
};
static_assert(sizeof(Record) == 160);

// Fills every word with the same value, so a record mixed from two writes shows up as words that
// differ.
Record MakeRecord(std::uint64_t value) {
  Record r;
  for (auto& w : r.words) w = value;
  return r;
}

// ---- spin lock --------------------------------------------------------------------------------

TEST(AbiV2SpinLockTest, SerialisesThreads) {
  // The word is 0 while free and 1 while held.
  sync::LockWord word{0};
  std::uint64_t counter = 0;  // deliberately not atomic: the lock is what protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        sync::SpinLock::Lock(&word);
        ++counter;
        sync::SpinLock::Unlock(&word);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads times 20000 rounds; a lost increment would leave the total lower.
  EXPECT_EQ(counter, 80000u);
  EXPECT_EQ(word.load(), 0u);
}

TEST(AbiV2SpinLockTest, GuardRefusesMisuse) {
  sync::LockWord word{0};
  {
    sync::SpinLockGuard guard(&word);
    // Constructing the guard does not take the lock, so there is nothing to unlock yet.
    EXPECT_THROW(guard.Unlock(), LockError);
    guard.Lock();
    EXPECT_EQ(word.load(), 1u);
    // A second Lock on a held word could only spin forever, so the guard throws instead.
    EXPECT_THROW(guard.Lock(), LockError);
    guard.Unlock();
    EXPECT_EQ(word.load(), 0u);
    // Locked again so that the scope ends with the lock held and the destructor has work to do.
    guard.Lock();
  }
  EXPECT_EQ(word.load(), 0u);  // the destructor unlocked what the guard held

  // A guard that never locked must not clear the word on destruction, or it would free another
  // holder's lock.
  word = 1;  // held by somebody else
  { sync::SpinLockGuard idle(&word); }
  EXPECT_EQ(word.load(), 1u);
}

// ---- record vector ----------------------------------------------------------------------------

TEST(AbiV2VectorTest, GrowsLikeTheFrameworkVector) {
  types::vector_t<Record> records;
  records.push_back(MakeRecord(1));
  EXPECT_EQ(records.capacity(), 4u);
  // The first push reserved room for 4 records; the fifth doubles that to 8.
  for (int i = 2; i <= 5; ++i) records.push_back(MakeRecord(i));
  EXPECT_EQ(records.capacity(), 8u);

  types::vector_t<Record> three;
  for (int i = 0; i < 3; ++i) three.push_back(MakeRecord(i));
  const std::vector<Record> ten(10, MakeRecord(9));
  // Three records plus ten need 13, which is more than doubling would give, so the capacity
  // becomes exactly 13 and index 12 is the last appended record.
  three.append(ten.data(), ten.data() + ten.size());
  EXPECT_EQ(three.capacity(), 13u);
  EXPECT_EQ(three[12].words[19], 9u);

  // A copy reserves only what it holds: 5 records, not the source's capacity of 8.
  const types::vector_t<Record> copy(records);
  EXPECT_EQ(copy.size(), 5u);
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_EQ(copy[4].words[0], 5u);
  // This is the largest 64-bit value divided by the record size of 160, rounded down.
  EXPECT_EQ(types::vector_t<Record>::max_size(), 0x199999999999999u);
}

TEST(AbiV2VectorTest, LimitsThrowWithTheOperationsName) {
  types::vector_t<Record> records;
  records.push_back(MakeRecord(0));
  try {
    records.reserve(types::vector_t<Record>::max_size() + 1);
    ADD_FAILURE();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::reserve");
  }
  try {
    // The count alone equals the limit, but one record is already present, so the sum is one too
    // many.
    records.append(types::vector_t<Record>::max_size(), MakeRecord(0));
    ADD_FAILURE();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::append");
  }
  // Neither refused call may change the contents.
  EXPECT_EQ(records.size(), 1u);
  // Doubling is capped at the largest count.
  types::vector_t<char> bytes;
  bytes.append(10, 'x');
  // The expected result is the 10 bytes already held plus the ~0 - 20 asked for.
  EXPECT_EQ(bytes.grow_size(~std::uint64_t{0} - 20), ~std::uint64_t{0} - 10);
}

// ---- copy-on-write table ----------------------------------------------------------------------

class AbiV2CowVectorTest : public ::testing::Test {
 protected:
  // Changes go through Modify, which hands the callback the vector to edit. When a snapshot shares
  // the block, that vector is a private copy that replaces the table's block afterwards.
  void Append(std::uint64_t value) {
    table_.Modify(
        [value](types::vector_t<Record>& records) { records.push_back(MakeRecord(value)); });
  }
  static std::vector<std::uint64_t> Values(const detail::CowVectorPtr<Record>& table) {
    std::vector<std::uint64_t> values;
    // The first word is enough, since MakeRecord gives all words of a record the same value.
    for (const Record& r : table) values.push_back(r.words[0]);
    return values;
  }

  // Must stay declared before table_: members are destroyed in reverse order, so the lock outlives
  // the table that points to it.
  sync::LockWord lock_{0};
  detail::CowVectorPtr<Record> table_{&lock_};
};

TEST_F(AbiV2CowVectorTest, SnapshotKeepsTheRecordsItWasTakenWith) {
  Append(1);
  Append(2);
  detail::CowVectorPtr<Record> before = table_.Snapshot();
  // The snapshot keeps this block alive, so its address cannot be reused and the later comparison
  // of addresses means something.
  const auto* old_block = before.block();
  // The block is shared with the snapshot here, so the table moves to a copy holding 1, 2, 3; the
  // erase then leaves 2, 3.
  Append(3);
  table_.Modify([](types::vector_t<Record>& records) {
    records.erase(records.begin(), records.begin() + 1);
  });
  detail::CowVectorPtr<Record> after = table_.Snapshot();

  EXPECT_EQ(Values(before), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(Values(after), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_NE(after.block(), old_block);
  // The earlier snapshot holds the last reference to the old block: releasing it deletes it.
  EXPECT_EQ(before.release(), 0u);
  // release() returns the number of references that remain.
  EXPECT_EQ(after.release(), 1u);  // the table still holds the new one
  EXPECT_EQ(lock_.load(), 0u);
}

TEST_F(AbiV2CowVectorTest, ChangeWithoutSnapshotStaysInPlace) {
  Append(1);
  // Nobody else holds the block, so the next change needs no copy and the address must stay the
  // same.
  const auto* block = table_.block();
  Append(2);
  EXPECT_EQ(table_.block(), block);
  { detail::CowVectorPtr<Record> snapshot = table_.Snapshot(); }
  // The snapshot above has already gone, so the block has a single owner again.
  Append(3);
  EXPECT_EQ(table_.block(), block);
  EXPECT_EQ(Values(table_), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(AbiV2CowVectorTest, FailedCopyLeavesTheTableAsItWas) {
  Append(1);
  // The held snapshot makes Modify work on a copy, so the record pushed before the throw
  // disappears with that copy.
  detail::CowVectorPtr<Record> snapshot = table_.Snapshot();
  const auto* block = table_.block();
  EXPECT_THROW(table_.Modify([](types::vector_t<Record>& records) {
    records.push_back(MakeRecord(2));
    throw std::runtime_error("change failed");
  }),
               std::runtime_error);
  EXPECT_EQ(table_.block(), block);
  EXPECT_EQ(Values(table_), (std::vector<std::uint64_t>{1}));
  // The lock must be freed on the exception path too, or the next Append would spin forever.
  EXPECT_EQ(lock_.load(), 0u);
  Append(4);  // the lock is free again
  EXPECT_EQ(Values(table_), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(Values(snapshot), (std::vector<std::uint64_t>{1}));
}

TEST_F(AbiV2CowVectorTest, ReadersSeeWholeTablesWhileAWriterChangesIt) {
  constexpr std::uint64_t kWrites = 2000;
  std::atomic<bool> stop{false};
  // Counts each wrong word and each shrinking table, and is checked once the threads have
  // finished.
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      while (!stop.load()) {
        // Held for the whole pass, so the writer often meets a shared block and has to copy it.
        detail::CowVectorPtr<Record> snapshot = table_.Snapshot();
        // Record i holds i + 1 in every word; the count only grows.
        std::uint64_t i = 0;
        for (const Record& r : snapshot) {
          ++i;
          // The third record, for example, must hold 3 in all 20 words.
          for (std::uint64_t w : r.words) torn += w != i;
        }
        // After the loop i is the number of records seen; fewer than last time would mean an older
        // table appeared after a newer one.
        torn += i < last;
        last = i;
      }
    });
  }
  for (std::uint64_t v = 1; v <= kWrites; ++v) Append(v);
  // Set before joining, because the readers loop until they see it.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(table_.size(), kWrites);
}

// ---- multibyte to UTF-16 ----------------------------------------------------------------------

class CtypeLocale {
 public:
  // With a null name setlocale only reports the current locale. The name is copied because a later
  // setlocale call may overwrite the returned text.
  explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Uses the size rather than a terminator, so embedded NULs take part in the comparison.
std::u16string Text(const oqa::types::u16string_t& s) { return std::u16string(s.data(), s.size()); }

TEST(AbiV2MultiByteTest, ConvertsAndCountsNulBytes) {
  static const char input[] = "ab\0c";
  oqa::types::u16string_t out(u"previous content");
  // Writing at position 0 replaces all the previous content, and the NUL in the middle is
  // converted like any other character.
  ASSERT_EQ(text::MultiByteToUtf16(input, input + 4, out, 0), rc::kOk);
  EXPECT_EQ(Text(out), std::u16string(u"ab\0c", 4));

  // From a position past the end the gap is zero-filled; an empty range only sets the size.
  oqa::types::u16string_t tail(u"xy");
  // The text has 2 units and the write starts at 4, so units 2 and 3 become zero and 'a' lands at
  // index 4.
  ASSERT_EQ(text::MultiByteToUtf16(input, input + 1, tail, 4), rc::kOk);
  EXPECT_EQ(Text(tail), std::u16string(u"xy\0\0a", 5));
  ASSERT_EQ(text::MultiByteToUtf16(input, input, tail, 1), rc::kOk);
  EXPECT_EQ(Text(tail), u"x");
}

TEST(AbiV2MultiByteTest, Utf8LocaleGivesSurrogatePairs) {
  CtypeLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.ok());
  // Four bytes encode U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits 0x3D give 0xD83D
  // and lower ten bits 0x200 give 0xDE00.
  static const char emoji[] = "\xf0\x9f\x98\x80!";
  oqa::types::u16string_t out;
  ASSERT_EQ(text::MultiByteToUtf16(emoji, emoji + 5, out, 0), rc::kOk);
  EXPECT_EQ(Text(out), (std::u16string{0xD83D, 0xDE00, u'!'}));
}

TEST(AbiV2MultiByteTest, InvalidInputLeavesTheStringUnchanged) {
  CtypeLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.ok());
  static const struct {
    const char* bytes;
    // Given explicitly so that a range can end in the middle of a character.
    std::size_t length;
  } cases[] = {
      {"\xff", 1},        // not UTF-8 at all
      {"ok\xf0\x9f", 4},  // cut short by the end of the range
      {"\xc3(", 2},       // a lead byte without its continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes, c.length)));
    oqa::types::u16string_t out(u"keep");
    EXPECT_EQ(text::MultiByteToUtf16(c.bytes, c.bytes + c.length, out, 0), rc::kInvalidArgument);
    // The second case starts with a valid "ok", so this also shows that no partly converted text
    // is left behind.
    EXPECT_EQ(Text(out), u"keep");
  }
}

}  // namespace
}  // namespace oqa::abi_v2
