// The quarantine access object over the product's quarantine store with files the test
// quarantined in its own folder: the list with its texts, a batch of delete, restore and an
// unsupported mark, and a missing store.
#include <time.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "QuarantineManager.h"
#include "quarantine_test_support.h"
#include "scan_settings_support.h"

namespace {

using zeph::test::Bytes;

// The file time of a local calendar time with milliseconds.
Bytes LocalFileTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // The braces zero the fields that are not set below, so mktime never reads leftover stack
  // contents.
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative flag makes mktime work out whether daylight saving applies on that date. With a
  // fixed 0, a summer date would come out an hour off in zones that have it.
  local.tm_isdst = -1;
  const std::int64_t seconds = ::mktime(&local);
  // A file time counts steps of 100 nanoseconds from 1601, so a second is 10,000,000 ticks and a
  // millisecond 10,000. For example, 123 ms adds 1,230,000, and the last term moves the origin
  // from 1970 to 1601.
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds * 10000000 + ms * 10000 + 116444736000000000);
  Bytes bytes(8);
  // The low byte goes first: ticks of 0x0102 would begin with the bytes 02 01.
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = (ticks >> (8 * i)) & 0xFF;
  return bytes;
}

// UTF-16LE without a trailing zero unit.
Bytes Utf16(const std::string& text) {
  Bytes bytes = zeph::test::Utf16Z(text);
  // Drops the two bytes of the closing zero unit, so a test can store a name both with and without
  // a terminator.
  bytes.resize(bytes.size() - 2);
  return bytes;
}

class QuarantineAccessTest : public zeph::test::QuarantineTest {
 protected:
  // The base runs first because the allocator and the store come from it. The locator must be
  // complete before the access object is created over it.
  void SetUp() override {
    QuarantineTest::SetUp();
    access_locator_.allocator = &allocator_;
    access_locator_.tracer = &access_tracer_;
    access_locator_.extraIid = zeph::IQuarantineManager::kIid;
    access_locator_.extra = manager_.get();
    ASSERT_EQ(oqa::CreateObjectNoQuery<CQuarantineManager>(&access_locator_, &access_), 0);
  }
  void TearDown() override {
    // When creation in SetUp fails, gtest skips the test body but still runs TearDown, so the
    // pointer can be null here. The object is released before the base tears down the store it
    // works on.
    if (access_ != nullptr) access_->Release();
    QuarantineTest::TearDown();
  }
  // Quarantines a file of the test's folder with the three properties and removes the file.
  void QuarantineFile(const std::string& name, const Bytes& data, const Bytes& detect,
                      const Bytes& time) {
    const std::string path = dir_ + "/" + name;
    zeph::test::WriteFile(path, data);
    oqa::objptr_t<zeph::IQuarantineObject> object = Add(data);
    // A fatal assertion in a helper leaves just the helper, so the calling test goes on and fails
    // later on the item count.
    ASSERT_TRUE(object);
    // The original path is stored with its terminator, while the detection name and time are
    // stored exactly as the caller gives them. That lets a test hand in unterminated or short
    // values.
    EXPECT_EQ(object->AddProperty(zeph::kQuarantineOriginalName,
                                  zeph::test::ToQuarantine(zeph::test::Utf16Z(path))),
              0);
    EXPECT_EQ(object->AddProperty(zeph::kQuarantineDetectName, zeph::test::ToQuarantine(detect)),
              0);
    EXPECT_EQ(object->AddProperty(zeph::kQuarantineTime, zeph::test::ToQuarantine(time)), 0);
    EXPECT_EQ(object->Flush(), 0);
    // With the original gone, a file found at this path later can only have been written by a
    // restore.
    std::filesystem::remove(path);
  }
  bool Logged(const std::string& text) {
    // Keeps one list of lines in a local, so both iterators below belong to the same container.
    const auto lines = access_tracer_.Lines();
    return std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  oqa::test::RecordingTracer access_tracer_;
  quibgui_test::ScanLocator access_locator_;
  // Holds one reference, taken in SetUp and given back in TearDown.
  CQuarantineManager::Wrapper* access_ = nullptr;
};

TEST_F(QuarantineAccessTest, ListTextsAndOneBatchOfActions) {
  EXPECT_EQ(access_->Init(), 0);
  EXPECT_EQ(access_->Refresh(), 0);
  EXPECT_TRUE(access_->GetItems().empty());

  const Bytes first = {'o', 'n', 'e'};
  // The zero byte and 0xFF would expose a restore that treats the contents as text or stops at a
  // zero.
  const Bytes second = {'t', 'w', 'o', 0, 0xFF};
  const Bytes third = {'3'};
  QuarantineFile("a.bin", first, zeph::test::Utf16Z("Trojan.A"),
                 LocalFileTime(2024, 3, 5, 7, 8, 9, 123));
  // Seven bytes are too short for a file time, so this item is listed with an empty date instead
  // of failing the whole list.
  QuarantineFile("b.bin", second, Utf16("Worm.B"), Bytes(7, 1));
  QuarantineFile("c.bin", third, Utf16("Virus.C"), LocalFileTime(1999, 12, 31, 23, 59, 59, 0));
  ASSERT_EQ(access_->Refresh(), 0);
  // A reference into the access object's own list: the actions set through it below are what
  // ApplyActions reads.
  auto& items = access_->GetItems();
  ASSERT_EQ(items.size(), 3u);
  const struct {
    std::string name;
    const wchar_t* detect;
    const wchar_t* date;
  } expected[] = {
      {dir_ + "/a.bin", L"Trojan.A", L"2024.03.05 07:08:09.123"},
      {dir_ + "/b.bin", L"Worm.B", L""},
      {dir_ + "/c.bin", L"Virus.C", L"1999.12.31 23:59:59.000"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Widening byte by byte gives the right text as long as the temporary path is plain ASCII.
    EXPECT_EQ(items[i].name, std::wstring(expected[i].name.begin(), expected[i].name.end()));
    EXPECT_EQ(items[i].detectName, expected[i].detect);
    EXPECT_EQ(items[i].dateText, expected[i].date);
    EXPECT_EQ(items[i].action, 0u);
    EXPECT_NE(items[i].object, nullptr);
  }

  // Action 1 deletes, 2 restores, 0 leaves the item alone, and 3 is unknown: it is logged but does
  // not make the batch fail.
  items[0].action = 1;
  items[1].action = 2;
  items[2].action = 3;
  EXPECT_EQ(access_->ApplyActions(), 0);
  EXPECT_EQ(zeph::test::ReadFile(dir_ + "/b.bin"), second);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.bin"));
  EXPECT_TRUE(Logged("zeph: QuarantineManager: Unsupported action 3"));
  // Deleting the deleted object again fails, and so does the restore of the third: both are
  // logged, the batch goes on past the first and answers its failure, and the third stays.
  items[1].action = 0;
  items[2].action = 2;
  // Makes the restore of the third item fail with a code that can be told apart from the delete's
  // failure.
  zeph::test::RestoreDouble::Get().answer = oqa::rc::kAccessDenied;
  const int calls = zeph::test::RestoreDouble::Get().calls;
  const oqa::result_t failed = access_->ApplyActions();
  EXPECT_TRUE(oqa::Failed(failed));
  EXPECT_NE(failed, oqa::rc::kAccessDenied);  // the delete's, which came first
  EXPECT_EQ(zeph::test::RestoreDouble::Get().calls, calls + 1);
  EXPECT_TRUE(Logged("zeph: QuarantineManager: DeleteObject return 0x"));
  EXPECT_TRUE(Logged("zeph: QuarantineManager: RestoreObject return 0x"));
  // With the delete switched off, the restore is the one failure left, so its own code is the
  // batch's answer.
  items[0].action = 0;
  EXPECT_EQ(access_->ApplyActions(), oqa::rc::kAccessDenied);
  // The first was deleted and the second left the store when it was restored. The third stays
  // because its restores failed.
  ASSERT_EQ(access_->Refresh(), 0);
  ASSERT_EQ(access_->GetItems().size(), 1u);
  EXPECT_EQ(access_->GetItems()[0].detectName, L"Virus.C");
  EXPECT_EQ(access_->GetItems()[0].action, 0u);
  access_->ClearItems();
  EXPECT_TRUE(access_->GetItems().empty());
}

TEST_F(QuarantineAccessTest, WithoutTheStore) {
  QuarantineFile("a.bin", {'x'}, Utf16("Trojan.A"), LocalFileTime(2024, 3, 5, 7, 8, 9, 123));
  ASSERT_EQ(access_->Refresh(), 0);
  ASSERT_EQ(access_->GetItems().size(), 1u);
  // Init and Refresh look the store up again on each call, so taking it away after creation is
  // noticed.
  access_locator_.extra = nullptr;
  EXPECT_EQ(access_->Init(), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(access_->Refresh(), oqa::rc::kInterfaceNotSupported);
  EXPECT_TRUE(Logged("zeph: QuarantineManager: QuarantineManager interface not found"));
  // A failed refresh keeps the old list instead of emptying it.
  EXPECT_EQ(access_->GetItems().size(), 1u);
  EXPECT_EQ(access_->ApplyActions(), oqa::rc::kInterfaceNotSupported);
}

TEST(QuarantineAccessTime, TimesThatCannotBeShown) {
  const auto text = [](std::int64_t fileTime, std::size_t size = 8) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
      // Shifting as unsigned gives the two's complement bytes of a negative time: -2 becomes FE
      // followed by seven FF.
      bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(fileTime) >> (8 * i));
    }
    return CQuarantineManager::FormatQuarantineTime(bytes, size);
  };
  EXPECT_EQ(text(0, 7), L"");
  EXPECT_EQ(text(-2), L"");
  EXPECT_EQ(text(INT64_MIN), L"");
  text(INT64_MAX);  // far in the future: a text or none, never an exception
  // The start of 1970 can be shown, but its text depends on the local time zone, so just its
  // presence is checked.
  EXPECT_FALSE(text(116444736000000000).empty());
  EXPECT_EQ(CQuarantineManager::FormatQuarantineTime(nullptr, 8), L"");
}

TEST(QuarantineAccessCreation, WithoutAllocatorThrows) {
  oqa::test::RecordingTracer tracer;
  quibgui_test::ScanLocator locator;
  // The tracer alone is set, so the missing allocator is what makes the constructor throw.
  locator.tracer = &tracer;
  EXPECT_THROW(CQuarantineManager manager(&locator), oqa::GetInterfaceException);
}

}  // namespace
