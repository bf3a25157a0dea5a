// The report wrappers over the real report store and over a counting double, the report events
// model with Qt's model contract, and the dates tree's selection model.
#include <QAbstractItemModelTester>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTreeView>
#include <memory>

#include "ReportEventsModel.h"
#include "ReportManager.h"
#include "report_test_support.h"

namespace {

using quibgui_test::FileTimeOf;
using quibgui_test::HandEvent;
using Tester = QAbstractItemModelTester;
// The file time of the start of 1970 in UTC, so an event with this time must read back as 0 ms
// since the epoch.
constexpr std::int64_t kEpoch1970 = 116444736000000000;

// ---- a block of many made-up events that counts its reads --------------------------------------

class CountingEventImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<oqa::IStorage> {
 public:
  // The index decides the event's contents, so no table of events has to be kept.
  explicit CountingEventImpl(std::uint32_t index) : index_(index) {}
  oqa::result_t GetValue(const char* name, oqa::types::variant_t* value,
                         std::uint32_t /*flags*/) override {
    // Copied into a string so that names are compared by their characters, not by pointer.
    const std::string key = name;
    // Events lie one millisecond apart: index 5 gives 50,000 ticks, or 5 ms after the epoch.
    if (key == "Time") {
      *value = oqa::types::variant_t::FromDateTime(kEpoch1970 + index_ * 10000);
      return 0;
    }
    // Even indexes are detections and odd ones are plain results. Other names, such as the
    // information field, succeed with an empty text.
    const char16_t* text = key == "Action"   ? (index_ % 2 == 0 ? u"Detect" : u"OK")
                           : key == "Object" ? u"/tmp/object"
                                             : u"";
    *value = oqa::types::variant_t::FromU16String(oqa::types::u16string_t(text));
    return 0;
  }
  // The calls that the reading path does not need answer a failure, so a test would notice if the
  // path began to depend on them.
  oqa::result_t AddNode(const char*, IStorage**) override { return kNo; }
  oqa::result_t RemoveNode(const char*) override { return kNo; }
  oqa::result_t GetNode(const char*, IStorage**) override { return kNo; }
  oqa::result_t GetName(char*, std::uint32_t*) override { return kNo; }
  // An event has no child nodes, which is a successful answer of zero and not a failure.
  oqa::result_t GetNodeCount(std::uint32_t* count) override {
    *count = 0;
    return 0;
  }
  oqa::result_t GetNodeName(std::uint32_t, char*, std::uint32_t*) override { return kNo; }
  oqa::result_t GetNodeAt(std::uint32_t, IStorage**) override { return kNo; }
  oqa::result_t GetValueCount(std::uint32_t*) override { return kNo; }
  oqa::result_t GetValueName(std::uint32_t, char*, std::uint32_t*) override { return kNo; }
  oqa::result_t SetValue(const char*, const oqa::types::variant_t*, std::uint32_t) override {
    return kNo;
  }
  oqa::result_t GetValueAt(std::uint32_t, oqa::types::variant_t*, std::uint32_t) override {
    return kNo;
  }
  oqa::result_t Flush() override { return kNo; }
  // The top bit marks it as a failure code; the block and report doubles below answer with the
  // same one.
  static constexpr oqa::result_t kNo = static_cast<oqa::result_t>(0x80000043);

 private:
  std::uint32_t index_;
};

class CountingBlockImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<zeph::IReportEventBlock> {
 public:
  // The list of reads is borrowed from the test and must outlive the block.
  CountingBlockImpl(std::uint32_t count, std::vector<std::uint32_t>* reads)
      : count_(count), reads_(reads) {}
  // Answering the count leaves the list of reads alone, so asking for the size does not look like
  // reading an event.
  oqa::result_t GetNodeCount(std::uint32_t* count) override {
    *count = count_;
    return 0;
  }
  oqa::result_t GetNodeAt(std::uint32_t index, IStorage** out) override {
    // Recorded before the range check, so a request past the end is counted as well.
    reads_->push_back(index);
    if (index >= count_) return CountingEventImpl::kNo;
    oqa::objptr_t<oqa::IStorage> event;
    // Each event is made when it is asked for, so a block can claim billions of them without using
    // memory. Detaching passes the reference on to the caller.
    const oqa::result_t r = oqa::CreateSimpleObject<CountingEventImpl>(event, nullptr, index);
    *out = event.detach();
    return r;
  }
  oqa::result_t GetValue(const char* name, oqa::types::variant_t* value, std::uint32_t) override {
    // The type is the one value a block has; its title in the model comes from here.
    if (std::string(name) != "Type") return CountingEventImpl::kNo;
    *value = oqa::types::variant_t::FromU16String(oqa::types::u16string_t(u"Scan"));
    return 0;
  }
  oqa::result_t Close() override { return 0; }
  oqa::result_t AddNode(const char*, IStorage**) override { return CountingEventImpl::kNo; }
  oqa::result_t RemoveNode(const char*) override { return CountingEventImpl::kNo; }
  oqa::result_t GetNode(const char*, IStorage**) override { return CountingEventImpl::kNo; }
  oqa::result_t GetName(char*, std::uint32_t*) override { return CountingEventImpl::kNo; }
  oqa::result_t GetNodeName(std::uint32_t, char*, std::uint32_t*) override {
    return CountingEventImpl::kNo;
  }
  oqa::result_t GetValueCount(std::uint32_t*) override { return CountingEventImpl::kNo; }
  oqa::result_t GetValueName(std::uint32_t, char*, std::uint32_t*) override {
    return CountingEventImpl::kNo;
  }
  oqa::result_t SetValue(const char*, const oqa::types::variant_t*, std::uint32_t) override {
    return CountingEventImpl::kNo;
  }
  oqa::result_t GetValueAt(std::uint32_t, oqa::types::variant_t*, std::uint32_t) override {
    return CountingEventImpl::kNo;
  }
  oqa::result_t Flush() override { return CountingEventImpl::kNo; }

 private:
  std::uint32_t count_;
  std::vector<std::uint32_t>* reads_;
};

class OneBlockReportImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<zeph::IReport> {
 public:
  // The smart pointer takes its own reference, so the block stays alive as long as the report
  // does.
  explicit OneBlockReportImpl(zeph::IReportEventBlock* block) : block_(block) {}
  oqa::result_t GetCreationTime(oqa::datetime::datetime_t* out) override {
    *out = 0;
    return 0;
  }
  oqa::result_t AddEventBlock(zeph::IReportEventBlock**) override { return CountingEventImpl::kNo; }
  oqa::result_t GetEventBlockCount(std::uint32_t* out) override {
    *out = 1;
    return 0;
  }
  oqa::result_t GetEventBlock(std::uint32_t index, zeph::IReportEventBlock** out) override {
    // The report has exactly one block, so index 0 alone is valid.
    if (index != 0) return CountingEventImpl::kNo;
    // The caller gets a reference of its own to release, while the member keeps the report's.
    block_->AddRef();
    *out = block_.get();
    return 0;
  }
  oqa::result_t Flush() override { return CountingEventImpl::kNo; }
  // Presented as a finished report, not the one still being written.
  bool IsActive() override { return false; }
  oqa::result_t Delete() override { return CountingEventImpl::kNo; }

 private:
  oqa::objptr_t<zeph::IReportEventBlock> block_;
};

// ---- records -----------------------------------------------------------------------------------

TEST(ReportEventRecordTest, ImportanceAndText) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(0);
  // "Detected" shows that "Detect" must match as a whole, while "Start of Disinfection run" shows
  // that "Disinfection" may stand anywhere in the text. The last case has an important action but
  // no time, and is therefore not important.
  const struct {
    const char* action;
    bool timed;
    bool important;
  } cases[] = {
      {"Detect", true, true},         {"Detected", true, false},
      {"Disinfection", true, true},   {"Start of Disinfection run", true, true},
      {"Delete", true, true},         {"Restore", true, true},
      {"Cure", true, true},           {"Processing error", true, true},
      {"Copy failed", true, true},    {"Quarantined", true, false},
      {"Select action", true, false}, {"Detect", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ReportEventRecord record;
    record.action = QString::fromLatin1(c.action);
    // Untimed cases keep the default, invalid time of the record.
    if (c.timed) record.time = at;
    EXPECT_EQ(record.IsImportant(), c.important);
  }
  ReportEventRecord line;
  line.action = QStringLiteral("Detect");
  line.object = QStringLiteral("/tmp/a");
  line.info = QStringLiteral("x");
  // Without a time there is no line at all: the text is null, not a line with an empty bracket.
  EXPECT_TRUE(line.ToString().isNull());
  // Single digits show the padding: 9:5:3 and 7 ms must print as 09:05:03.007.
  line.time = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 3, 7));
  EXPECT_EQ(line.ToString(), QStringLiteral("[09:05:03.007] Detect - /tmp/a - x\n"));
}

// ---- the wrappers over the real store ----------------------------------------------------------

class ReportObjectsTest : public quibgui_test::ReportStoreTest {};

TEST_F(ReportObjectsTest, ActiveReportBlocksAndLazyEvents) {
  // Covers the three outcomes of reading a time: valid, absent, and present but rejected by the
  // conversion.
  AddActiveBlock("Scan", {{"Detect", "/tmp/virus", "Trojan", kEpoch1970},
                          {"Quarantined", "/tmp/untimed", "none", 0, false},
                          {"Detect", "/tmp/old", "before", -2}});
  ReportManager manager;
  manager.SetReportManager(store_.get());
  const Report active = manager.GetActiveReport();
  ASSERT_TRUE(active.IsValid());
  EXPECT_TRUE(active.GetCreationTime().isValid());
  // None of the three events adds text here, although the first has a valid time.
  EXPECT_TRUE(active.ToString().isEmpty());
  ASSERT_EQ(active.GetEventBlockCount(), 1u);
  // An index past the last block gives an invalid wrapper, which the caller can test instead of
  // catching an error.
  EXPECT_FALSE(active.GetEventBlock(1).IsValid());
  ReportEventsBlock block = active.GetEventBlock(0);
  EXPECT_EQ(block.GetType(), QStringLiteral("Scan"));
  ASSERT_EQ(block.EventCount(), 3);
  // One past the end and a negative index both give an empty record and leave the cache untouched,
  // so bad indexes cannot make it grow.
  for (const int outside : {3, -1}) {
    EXPECT_TRUE(block.GetEvent(outside).action.isNull());
    EXPECT_EQ(block.CachedCount(), 0);
  }
  const ReportEventRecord first = block.GetEvent(0);
  // The stored time equals the 1970 offset, so nothing remains after the conversion.
  EXPECT_EQ(first.time.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(first.action, QStringLiteral("Detect"));
  EXPECT_EQ(first.object, QStringLiteral("/tmp/virus"));
  EXPECT_EQ(first.info, QStringLiteral("Trojan"));
  EXPECT_TRUE(first.IsImportant());
  // Without a time the fields are read, nothing is important, and it is read again next time.
  const ReportEventRecord untimed = block.GetEvent(1);
  EXPECT_EQ(untimed.object, QStringLiteral("/tmp/untimed"));
  EXPECT_FALSE(untimed.time.isValid());
  EXPECT_FALSE(untimed.IsImportant());
  // A time the conversion rejects gives an event without a time, never an exception.
  const ReportEventRecord rejected = block.GetEvent(2);
  EXPECT_EQ(rejected.object, QStringLiteral("/tmp/old"));
  EXPECT_FALSE(rejected.time.isValid());
  // A copy shares the block and starts with an empty cache; self-assignment keeps it alive.
  ReportEventsBlock copy(block);
  EXPECT_EQ(copy.CachedCount(), 0);
  copy = copy;
  EXPECT_EQ(copy.GetType(), QStringLiteral("Scan"));
  // A default-made block has no store object behind it, yet must answer reads with empty results.
  EXPECT_FALSE(ReportEventsBlock().GetEvent(0).time.isValid());
  EXPECT_EQ(ReportEventsBlock().CachedCount(), 0);

  manager.SetReportManager(nullptr);
  // Starts with one entry to prove that the list is emptied even when there is no store to ask.
  QVector<QDateTime> times{QDateTime::currentDateTime()};
  manager.GetReportTimes(times);
  EXPECT_TRUE(times.isEmpty());
  EXPECT_FALSE(manager.GetActiveReport().IsValid());
}

// The active report is written while the window reads it: an event whose time is not there yet
// is read again, and shows its time once it has one.
TEST_F(ReportObjectsTest, AnEventWithoutATimeIsReadAgain) {
  zeph::IReport* active = store_->GetActiveReport();
  ASSERT_NE(active, nullptr);
  oqa::objptr_t<zeph::IReportEventBlock> written;
  ASSERT_EQ(active->AddEventBlock(written.put()), 0);
  oqa::objptr_t<oqa::IStorage> node;
  ASSERT_EQ(written->AddNode(nullptr, node.put()), 0);
  // The action alone would be important, so the missing time is what keeps the event from being so
  // at first.
  SetText(node.get(), "Action", "Detect");
  ReportManager manager;
  manager.SetReportManager(store_.get());
  // The wrapper is made before the time is written and is kept, so the later read shows that it
  // did not hold on to the incomplete record.
  ReportEventsBlock block = manager.GetActiveReport().GetEventBlock(0);
  ASSERT_EQ(block.EventCount(), 1);
  EXPECT_FALSE(block.GetEvent(0).time.isValid());
  // 50,000 ticks of 100 nanoseconds are 5 ms, the value expected below.
  const auto time = oqa::types::variant_t::FromDateTime(kEpoch1970 + 50000);
  ASSERT_EQ(node->SetValue("Time", &time, 0), 0);
  const ReportEventRecord later = block.GetEvent(0);
  EXPECT_EQ(later.time.toMSecsSinceEpoch(), 5);
  EXPECT_TRUE(later.IsImportant());
}

TEST_F(ReportObjectsTest, ListingOpeningAndDeletingByDate) {
  // Two days back keeps the files clear of today's active report, and a morning hour leaves room
  // for the second file on the same day.
  const std::time_t old = quibgui_test::LocalSecondsDaysAgo(2, 9, 5, 3);
  WriteReport(old, quibgui_test::ReportDocument(
                       {{"Scan", {{"Detect", "/tmp/a", "x", FileTimeOf(old, 7)}}}}));
  const std::time_t later = old + 60;
  // This file is scrambled and the first is plain, so listing and opening must handle both forms
  // together.
  WriteReport(later, quibgui_test::ReportDocument({{"Scan", {}}}), true);
  ReportManager manager;
  manager.SetReportManager(store_.get());
  QVector<QDateTime> days;
  manager.GetReportTimes(days);
  ASSERT_EQ(days.size(), 2);  // that day and today
  // Days are listed by their local midnight, so the expected entry is the file's time with the
  // clock part cleared.
  QDateTime start = QDateTime::fromSecsSinceEpoch(old);
  start.setTime(QTime(0, 0));
  EXPECT_EQ(days.first(), start);
  QVector<QDateTime> times;
  // The range includes both ends. Taking one millisecond off the next midnight keeps the following
  // day out.
  manager.GetReportTimesInRange(start, start.addDays(1).addMSecs(-1), times);
  EXPECT_EQ(times, (QVector<QDateTime>{QDateTime::fromSecsSinceEpoch(old),
                                       QDateTime::fromSecsSinceEpoch(later)}));
  QVector<Report> reports;
  manager.OpenReports(start, start.addDays(1).addMSecs(-1), reports);
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[0].GetCreationTime(), QDateTime::fromSecsSinceEpoch(old));
  ReportEventsBlock block = reports[0].GetEventBlock(0);
  // The store's ticks keep their milliseconds: the 7 ms added when the event was written must come
  // back.
  EXPECT_EQ(block.GetEvent(0).time, QDateTime::fromMSecsSinceEpoch(old * 1000LL + 7));
  // Finding the block proves that the scrambled file was decoded, even though the block holds no
  // events.
  EXPECT_EQ(reports[1].GetEventBlockCount(), 1u);
  // Drops the wrappers, and with them their hold on the opened reports, before the files are
  // deleted.
  reports.clear();
  manager.DeleteReports(start, start.addDays(1).addMSecs(-1));
  // The list still holds the earlier days, so a count of one also shows that the call replaces its
  // contents.
  manager.GetReportTimes(days);
  EXPECT_EQ(days.size(), 1);  // the active report is never deleted
}

// ---- the events model --------------------------------------------------------------------------

class ReportEventsModelTest : public quibgui_test::ReportStoreTest {};

TEST_F(ReportEventsModelTest, BlocksEventsColoursAndDamagedReports) {
  // One important event, one ordinary event a millisecond later, and one without a time; the block
  // added after them has no events.
  AddActiveBlock("Scan", {{"Detect", "/tmp/virus", "Trojan", kEpoch1970},
                          {"OK", "/tmp/clean", "", kEpoch1970 + 10000},
                          {"Quarantined", "/tmp/untimed", "", 0, false}});
  AddActiveBlock("Disinfection", {});
  ReportManager manager;
  manager.SetReportManager(store_.get());
  QTreeView view;
  // The view is the model's parent and deletes it. The model also needs the view in order to span
  // the title rows.
  auto* model = new ReportEventsModel(&view);
  view.setModel(model);
  // Checks the model contract on each change and aborts on a breach. It is declared after the
  // view, so it is destroyed while the model still exists.
  Tester tester(model, Tester::FailureReportingMode::Fatal);
  EXPECT_EQ(model->rowCount(), 0);
  // The root claims children even while it has no rows.
  EXPECT_TRUE(model->hasChildren());
  const QDateTime damaged(QDate(2024, 3, 5), QTime(7, 8, 9));
  // One readable report with two blocks and one damaged date give three top rows: the damaged one
  // first, then the blocks.
  model->SetReports({manager.GetActiveReport()}, {damaged});
  ASSERT_EQ(model->rowCount(), 3);
  // Titles and damage messages are longer than the first column, so each top row is spread across
  // the full width.
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(view.isFirstColumnSpanned(row, QModelIndex()));
  // The damaged report's row says so, in red, without children.
  const QModelIndex bad = model->index(0, 0);
  EXPECT_EQ(bad.data().toString(),
            QStringLiteral("The report of 05.03.2024 07:08:09 is damaged and cannot be shown"));
  EXPECT_EQ(bad.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_FALSE(model->hasChildren(bad));
  const QModelIndex scan = model->index(1, 0);
  EXPECT_EQ(scan.data().toString(), QStringLiteral("Scan"));
  EXPECT_EQ(scan.data(Qt::SizeHintRole).toSize(), QSize(0, 16));
  // The size hint is given for the other columns too, although they have no text.
  EXPECT_EQ(model->index(1, 2).data(Qt::SizeHintRole).toSize(), QSize(0, 16));
  EXPECT_FALSE(model->index(1, 2).data().isValid());
  ASSERT_EQ(model->rowCount(scan), 3);
  EXPECT_EQ(model->rowCount(model->index(1, 1)), 0);  // only column 0 has children
  EXPECT_FALSE(model->hasChildren(model->index(1, 1)));
  const QModelIndex empty = model->index(2, 0);
  // An empty block still claims children while its row count is zero, so a caller must not take
  // the claim as proof of rows.
  EXPECT_TRUE(model->hasChildren(empty));
  EXPECT_EQ(model->rowCount(empty), 0);
  const QModelIndex detect = model->index(0, 1, scan);
  // The parent is always given in column 0, even for a child in another column, as Qt's contract
  // expects.
  EXPECT_EQ(model->parent(detect), scan);
  // Hours, minutes and seconds depend on the local zone, so the first eight characters are
  // computed and the milliseconds stay fixed at .000.
  EXPECT_EQ(
      model->index(0, 0, scan).data().toString(),
      QStringLiteral("00:00:00.000")
          .replace(0, 8, QDateTime::fromMSecsSinceEpoch(0).toString(QStringLiteral("hh:mm:ss"))));
  EXPECT_EQ(detect.data().toString(), QStringLiteral("Detect"));
  EXPECT_EQ(model->index(0, 2, scan).data(Qt::ToolTipRole).toString(),
            QStringLiteral("/tmp/virus"));
  EXPECT_EQ(model->index(0, 3, scan).data().toString(), QStringLiteral("Trojan"));
  // The highlight belongs to the action cell of an important event. The next checks show that the
  // object cell of the same row and the action of an ordinary event stay plain.
  EXPECT_EQ(detect.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_EQ(detect.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
  EXPECT_FALSE(model->index(0, 2, scan).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model->index(1, 1, scan).data(Qt::BackgroundRole).isValid());
  const QModelIndex untimed = model->index(2, 0, scan);
  // A missing time shows as an empty cell instead of a made-up date.
  EXPECT_TRUE(untimed.data().toString().isEmpty());
  EXPECT_FALSE(model->index(2, 1, scan).data(Qt::BackgroundRole).isValid());
  // Events are enabled but cannot be selected or edited.
  EXPECT_EQ(model->flags(detect), Qt::ItemIsEnabled);
  EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
  const char* const titles[] = {"Time", "Action", "Object name", "Information"};
  for (int section = 0; section < 4; ++section) {
    EXPECT_EQ(model->headerData(section, Qt::Horizontal).toString(),
              QLatin1String(titles[section]));
  }
  // There are four columns, so section 4 is one past the end and gets an invalid value, as do
  // roles other than the display role.
  EXPECT_FALSE(model->headerData(4, Qt::Horizontal).isValid());
  EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
  model->Clear();
  EXPECT_EQ(model->rowCount(), 0);
}

TEST(ReportEventsModelCountingTest, ReadsOnlyTheRowsTheViewShows) {
  quibgui_test::EnsureApp();
  std::vector<std::uint32_t> reads;
  oqa::objptr_t<zeph::IReportEventBlock> block;
  ASSERT_EQ(oqa::CreateSimpleObject<CountingBlockImpl>(block, nullptr, 100000u, &reads), 0);
  ReportEventsBlock wrapped(block.get());
  // Wrapping the block and counting its events must not read a single one.
  EXPECT_EQ(wrapped.EventCount(), 100000);
  EXPECT_TRUE(reads.empty());
  // A hostile count is clamped and sizes nothing.
  oqa::objptr_t<zeph::IReportEventBlock> huge;
  // The largest 32-bit count does not fit Qt's int row numbers, so it is cut to 2,147,483,647.
  ASSERT_EQ(oqa::CreateSimpleObject<CountingBlockImpl>(huge, nullptr, 0xFFFFFFFFu, &reads), 0);
  ReportEventsBlock hostile(huge.get());
  EXPECT_EQ(hostile.EventCount(), std::numeric_limits<int>::max());
  // The last reachable index, 2,147,483,646, is even, so the double answers "Detect". One cached
  // entry shows that storage follows the reads and not the count.
  EXPECT_EQ(hostile.GetEvent(std::numeric_limits<int>::max() - 1).action, QStringLiteral("Detect"));
  EXPECT_EQ(hostile.CachedCount(), 1);
  // Forgets the read above, so the list now covers what the view causes.
  reads.clear();
  // A view over a report of one block of 100,000 events reads only the rows it paints.
  oqa::objptr_t<zeph::IReport> report;
  ASSERT_EQ(oqa::CreateSimpleObject<OneBlockReportImpl>(report, nullptr, block.get()), 0);
  QTreeView view;
  view.resize(400, 300);
  // Equal row heights let the view measure one row and reuse the result instead of asking each of
  // the 100,000 for its size.
  view.setUniformRowHeights(true);
  auto* model = new ReportEventsModel(&view);
  view.setModel(model);
  model->SetReports({Report(report.get())});
  // The events become visible rows once their block is expanded.
  view.expand(model->index(0, 0));
  (void)view.grab();
  EXPECT_FALSE(reads.empty());
  // The limit leaves room for repeated reads of the same row; the loop below checks separately
  // that none lies beyond the first hundred.
  EXPECT_LT(reads.size(), 200u);
  for (const std::uint32_t index : reads) EXPECT_LT(index, 100u);
  const std::size_t painted = reads.size();
  view.scrollToBottom();
  (void)view.grab();
  // Jumping to the end may add one more screen of reads, but must not walk through the rows in
  // between.
  EXPECT_LT(reads.size(), painted + 200);
  // The last read must lie between 99,000 and 99,999, which proves that the view did reach the
  // bottom.
  EXPECT_EQ(reads.back() / 1000, 99u);
}

// ---- the selection model -----------------------------------------------------------------------

class ReportsSelectionTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override {
    // Builds two day items with two reports each, followed by a childless top-level item for the
    // active report.
    for (int day = 0; day < 2; ++day) {
      auto* item = new QStandardItem(QStringLiteral("day %1").arg(day));
      // Days alone carry a group number. Reports and the active item have none and so fall back to
      // the caller's default, which puts them together.
      item->setData(1, ReportsSelectionModel::GroupRole);
      for (int report = 0; report < 2; ++report) {
        item->appendRow(new QStandardItem(QStringLiteral("report %1").arg(report)));
      }
      model_.appendRow(item);
    }
    model_.appendRow(new QStandardItem(QStringLiteral("active")));
  }
  QModelIndex Day(int i) { return model_.index(i, 0); }
  QModelIndex ReportOf(int day, int i) { return model_.index(i, 0, Day(day)); }

  QStandardItemModel model_;
};

TEST_F(ReportsSelectionTest, GroupsStayApart) {
  ReportsSelectionModel selection(&model_);
  // The second argument is what comes back when the item has no group or the index is invalid.
  EXPECT_EQ(ReportsSelectionModel::GroupOf(Day(0), -1), 1);
  EXPECT_EQ(ReportsSelectionModel::GroupOf(ReportOf(0, 0), -1), -1);
  EXPECT_EQ(ReportsSelectionModel::GroupOf(QModelIndex(), 7), 7);
  selection.select(Day(0), QItemSelectionModel::ClearAndSelect);
  // Both days have group 1, so the second is added to the first.
  selection.select(Day(1), QItemSelectionModel::Select);
  EXPECT_EQ(selection.selectedIndexes().size(), 2);
  // Adding a report to days changes nothing.
  selection.select(ReportOf(0, 1), QItemSelectionModel::Select);
  EXPECT_EQ(selection.selectedIndexes(), (QModelIndexList{Day(0), Day(1)}));
  // A click (with Clear) on a report replaces the days; the active report shares the group.
  selection.select(ReportOf(1, 0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(selection.selectedIndexes(), QModelIndexList{ReportOf(1, 0)});
  // The active item sits at the top level like the days, but it has no group number and therefore
  // joins the selected report.
  selection.select(model_.index(2, 0), QItemSelectionModel::Select);
  EXPECT_EQ(selection.selectedIndexes().size(), 2);
  // One request with Clear over both groups keeps each range's own group.
  QItemSelection mixed;
  mixed.select(Day(0), Day(1));
  mixed.select(ReportOf(0, 0), ReportOf(0, 1));
  selection.select(mixed, QItemSelectionModel::ClearAndSelect);
  // Two days and two reports stay selected: within a request that clears first, the groups are not
  // weighed against each other.
  EXPECT_EQ(selection.selectedIndexes().size(), 4);
}

TEST_F(ReportsSelectionTest, RightButtonFreezesTheSelectionUntilARelease) {
  ReportsSelectionModel selection(&model_);
  selection.select(Day(0), QItemSelectionModel::ClearAndSelect);
  // A plain object is enough to stand for the watched viewport.
  QObject viewport;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  // The filter only takes note of the button and answers false, so the view still receives the
  // event.
  EXPECT_FALSE(selection.eventFilter(&viewport, &press));
  EXPECT_TRUE(selection.IsRightButtonPressed());
  // While the button is held, even a request that clears first is dropped, so the menu acts on the
  // selection it was opened for.
  selection.select(Day(1), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(selection.selectedIndexes(), QModelIndexList{Day(0)});
  // On a release, the button that changed is the right one and the set of buttons still held is
  // empty.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), Qt::RightButton, Qt::NoButton,
                      Qt::NoModifier);
  EXPECT_FALSE(selection.eventFilter(&viewport, &release));
  // A null event must be let through without being read.
  EXPECT_FALSE(selection.eventFilter(&viewport, nullptr));
  selection.select(Day(1), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(selection.selectedIndexes(), QModelIndexList{Day(1)});
  // The context menu's end clears the freeze as a release does.
  EXPECT_FALSE(selection.eventFilter(&viewport, &press));
  // Needed when a menu takes the release for itself: the filter would never see it, and the
  // selection would stay frozen.
  selection.ClearRightButton();
  selection.select(Day(0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(selection.selectedIndexes(), QModelIndexList{Day(0)});
}

}  // namespace
