// The checking details store: columns and cells, the size limits and the flags, and writers on
// several threads with a reader.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DetailsManager.h"

namespace {

QByteArray Cell(const LineInfo& line, int index) {
  return index < line.cells.size() ? line.cells[index] : QByteArray("<none>");
}

TEST(DetailsManagerTest, ColumnsAndCells) {
  DetailsManager details;
  // No columns: a line without cells.
  details.InsertLine(-1, 3, false, L"event", L"object");
  ASSERT_EQ(details.GetLinesCount(), 1);
  EXPECT_EQ(details.GetLineInfo(0).cells.size(), 0);
  EXPECT_EQ(details.GetLineInfo(0).kind, 3);

  details.InsertHeader(L"Event", -1);
  details.InsertHeader(L"Object", 7);
  details.SetHeaderWidth(0, 220);
  details.SetHeaderWidth(9, 5);
  EXPECT_EQ(details.GetHeadersCount(), 2);
  EXPECT_EQ(details.GetHeaderWidth(0), 220);
  EXPECT_EQ(details.GetHeaderWidth(1), -1);
  EXPECT_EQ(details.GetHeaderWidth(5), -1);
  EXPECT_EQ(details.GetHeaderWidth(-1), -1);
  EXPECT_EQ(details.GetHeaderInfo(1).title, QStringLiteral("Object"));
  // The line stored before gained one empty cell per column.
  EXPECT_EQ(details.GetLineInfo(0).cells.size(), 2);

  const wchar_t* none = nullptr;
  details.InsertLine(-1, 1, true, L"Detected", L"/tmp/\u00e9\U0001F600");
  details.InsertLine(-1, 2, false, L"OK", none);  // a null object text: one cell
  details.InsertLine(0, 4, false, L"first");      // fewer texts than columns: only those read
  details.InsertLine(-2, 4, false, L"dropped", L"x");
  ASSERT_EQ(details.GetLinesCount(), 4);
  EXPECT_EQ(Cell(details.GetLineInfo(0), 0), QByteArray("first"));
  EXPECT_EQ(details.GetLineInfo(0).cells.size(), 1);
  EXPECT_EQ(Cell(details.GetLineInfo(2), 1), QByteArray("/tmp/\xc3\xa9\xf0\x9f\x98\x80"));
  EXPECT_EQ(details.GetLineInfo(3).cells.size(), 1);
  EXPECT_EQ(details.GetImportantLinesCount(), 1);
  EXPECT_EQ(Cell(details.GetImportantLineInfo(0), 0), QByteArray("Detected"));
  // Out of range: empty records.
  EXPECT_EQ(details.GetLineInfo(9).cells.size(), 0);
  EXPECT_EQ(details.GetImportantLineInfo(-1).cells.size(), 0);

  // A header inserted at 0: every line gets an empty first cell.
  details.InsertHeader(L"Time", 0);
  EXPECT_EQ(details.GetHeaderInfo(0).title, QStringLiteral("Time"));
  for (int i = 0; i < details.GetLinesCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Cell(details.GetLineInfo(i), 0), QByteArray());
  }
  EXPECT_EQ(Cell(details.GetLineInfo(2), 1), QByteArray("Detected"));

  // Removing the important line takes it from both lists.
  details.RemoveLine(2);
  details.RemoveLine(99);
  EXPECT_EQ(details.GetLinesCount(), 3);
  EXPECT_EQ(details.GetImportantLinesCount(), 0);
}

TEST(DetailsManagerTest, SizeLimitsAndFlags) {
  DetailsManager details;
  details.InsertHeader(L"Event", -1);
  const std::wstring big(100000, L'a');
  // 800 lines of 100,000 bytes reach the limit exactly; the 801st passes it and is dropped.
  for (int i = 0; i < 800; ++i) details.InsertLine(-1, 0, false, big.c_str());
  EXPECT_FALSE(details.IsTooManyObjects());
  details.InsertLine(-1, 0, false, big.c_str());
  EXPECT_TRUE(details.IsTooManyObjects());
  EXPECT_EQ(details.GetLinesCount(), 800);
  // Important lines are still kept, up to 1001 stored; the next one is dropped and flagged.
  for (int i = 0; i < 1001; ++i) details.InsertLine(-1, 1, true, L"x");
  EXPECT_FALSE(details.IsTooManyImportantEvents());
  EXPECT_EQ(details.GetImportantLinesCount(), 1001);
  details.InsertLine(-1, 1, true, L"x");
  EXPECT_TRUE(details.IsTooManyImportantEvents());
  EXPECT_EQ(details.GetImportantLinesCount(), 1001);
  EXPECT_EQ(details.GetLinesCount(), 1801);
  // Refused before conversion: the lines keep their count.
  details.InsertLine(-1, 0, false, L"y");
  details.InsertLine(-1, 1, true, L"y");
  EXPECT_EQ(details.GetLinesCount(), 1801);

  details.Clear();
  EXPECT_FALSE(details.IsTooManyObjects());
  EXPECT_FALSE(details.IsTooManyImportantEvents());
  EXPECT_EQ(details.GetLinesCount(), 0);
  EXPECT_EQ(details.GetHeadersCount(), 1);

  details.SetOutOfMemory(true);
  details.InsertLine(-1, 0, false, L"refused");
  EXPECT_EQ(details.GetLinesCount(), 0);
  details.Clear();
  EXPECT_FALSE(details.IsOutOfMemory());
  details.InsertLine(-1, 0, false, L"accepted");
  EXPECT_EQ(details.GetLinesCount(), 1);
}

TEST(DetailsManagerTest, ThreeWritersAndAReader) {
  DetailsManager details;
  details.InsertHeader(L"Event", -1);
  details.InsertHeader(L"Object", -1);
  constexpr int kLines = 2000;
  std::vector<std::thread> writers;
  writers.reserve(3);
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&details, w] {
      const std::wstring object = L"/data/file" + std::to_wstring(w);
      for (int i = 0; i < kLines; ++i) {
        details.InsertLine(-1, w, i % 10 == 0, L"OK", object.c_str());
      }
    });
  }
  int seen = 0;
  while (seen < 3 * kLines) {
    seen = details.GetLinesCount();
    if (seen > 0) {
      const LineInfo line = details.GetLineInfo(seen - 1);
      ASSERT_EQ(line.cells.size(), 2);
      ASSERT_EQ(line.cells[0], QByteArray("OK"));
    }
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(details.GetLinesCount(), 3 * kLines);
  EXPECT_EQ(details.GetImportantLinesCount(), 3 * kLines / 10);
}

}  // namespace
