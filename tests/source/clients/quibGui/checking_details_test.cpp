// The checking-details window over the interface manager's details store: the model's icons,
// texts and extra row (with Qt's model contract), the window's overlays and column widths, the
// size-limit row, the out-of-memory view, and lines a scan thread appends while it is open.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <thread>

#include "CheckingDetailsDlg.h"
#include "DetailsManager.h"
#include "greyMessageWidget.h"
#include "guiManager.h"
#include "gui_test_support.h"

namespace {

using Tester = QAbstractItemModelTester;

// The details store belongs to the process-wide manager, so lines, flags and columns written by
// one test would still be there for the next. The fixture therefore clears it on both sides of a
// test, and dialogs made inside one test all read this same store.
class CheckingDetailsTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override {
    store_ = ICIDataSingleton<guiManager>::Instance()->GetDetailsStore();
    ASSERT_NE(store_, nullptr);
    store_->Clear();
    // The client's two columns, added once per run as the client does.
    if (store_->GetHeadersCount() == 0) {
      // Clear leaves the headers in place, so adding them without the count check would give the
      // second test four columns.
      store_->InsertHeader(L"Event", -1);
      store_->InsertHeader(L"Object", -1);
      store_->SetHeaderWidth(0, 220);
      store_->SetHeaderWidth(1, -1);
    }
  }
  void TearDown() override { store_->Clear(); }

  // Position -1 appends, which lets the tests address rows in the order they wrote them. This is
  // also called from a second thread in the last test.
  void Line(int kind, bool important, const wchar_t* event, const wchar_t* object) {
    store_->InsertLine(-1, kind, important, event, object);
  }
  static QTreeView* TableOf(CheckingDetailsDlg& dialog) {
    return dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  }
  // The overlay that shows `text`, or null.
  static greyMessageWidget* OverlayWith(CheckingDetailsDlg& dialog, const QString& text) {
    // The label is used without a null check, so this relies on each overlay holding a QLabel. The
    // text is what tells one overlay from another.
    for (auto* overlay : dialog.findChildren<greyMessageWidget*>()) {
      if (overlay->findChild<QLabel*>()->text() == text) return overlay;
    }
    return nullptr;
  }

  DetailsManager* store_ = nullptr;
};

TEST_F(CheckingDetailsTest, KindsGiveTheirIconsAndCellsTheirTexts) {
  const struct {
    // The frame is an index into the 12-frame strip built below. The numbers are not simply kind +
    // 3: kind 6 skips to frame 10, and kind 7 has no icon at all.
    int kind;
    int frame;  // -1: no icon
  } kinds[] = {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}, {6, 10}, {7, -1}};
  for (const auto& row : kinds) Line(row.kind, false, L"Event text", L"/tmp/\u00e9");
  // The cast gives the null the type of a text pointer. A null second text still makes a row, but
  // its "Object" cell stays invalid instead of becoming an empty string.
  store_->InsertLine(-1, 2, false, L"Only event", static_cast<const wchar_t*>(nullptr));
  CheckingDetailsModel model;
  // In Fatal mode a breach of the model contract ends the run at the signal that exposed it, so
  // the checks below need not look for one.
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  // These lines are all unimportant and stay hidden until this call; then the 8 kinds and the
  // one-cell line make 9 rows.
  model.showNoImportantEvent(true);
  ASSERT_EQ(model.rowCount(), 9);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Event"));
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Object"));
  EXPECT_FALSE(model.headerData(2, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
  const ImageStrip strip(QStringLiteral(":/images/all_icons_16.png"), 12);
  // Stops at 8 because row 8, the one-cell line, has no entry in `kinds`.
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    const QVariant icon = model.data(model.index(row, 0), Qt::DecorationRole);
    if (kinds[row].frame < 0) {
      EXPECT_FALSE(icon.isValid());
    } else {
      EXPECT_EQ(quibgui_test::MatchingFrame(icon.value<QPixmap>().toImage(), strip),
                kinds[row].frame);
    }
    EXPECT_FALSE(model.data(model.index(row, 1), Qt::DecorationRole).isValid());
    EXPECT_EQ(model.data(model.index(row, 1)).toString(), QStringLiteral("/tmp/\u00e9"));
    EXPECT_EQ(model.data(model.index(row, 0), Qt::ToolTipRole).toString(),
              QStringLiteral("Event text"));
    // Compares with QVariant(false), so an ordinary row must answer the role with a real false; an
    // invalid variant would not pass.
    EXPECT_EQ(model.data(model.index(row, 0), CheckingDetailsModel::TooLargeRole), QVariant(false));
  }
  // A line of one cell fills "Event" only.
  EXPECT_EQ(model.data(model.index(8, 0)).toString(), QStringLiteral("Only event"));
  EXPECT_FALSE(model.data(model.index(8, 1)).isValid());
  // A valid parent has no rows and no child index.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  EXPECT_FALSE(model.index(0, 0, model.index(0, 0)).isValid());
  EXPECT_FALSE(model.index(9, 0).isValid());
}

TEST_F(CheckingDetailsTest, NoThreatsOverlayFollowsTheCheckBoxAndStaysCentred) {
  // Both lines are unimportant, so the overlay must go by the rows shown and not by whether the
  // store is empty.
  Line(1, false, L"OK", L"/tmp/a");
  Line(1, false, L"OK", L"/tmp/b");
  CheckingDetailsDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Scan results"));
  EXPECT_EQ(dialog.size(), QSize(822, 582));
  ASSERT_TRUE(dialog.UpdateDetailsInfo());
  dialog.show();
  QTreeView* table = TableOf(dialog);
  Tester tester(table->model(), Tester::FailureReportingMode::Fatal);
  EXPECT_EQ(table->columnWidth(0), 220);
  EXPECT_EQ(table->model()->rowCount(), 0);
  greyMessageWidget* overlay = OverlayWith(dialog, QStringLiteral("No threats found"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isVisible());
  // One size is larger and one smaller than the initial 822 by 582, so the overlay has to be moved
  // both ways.
  for (const QSize size : {QSize(900, 700), QSize(700, 500)}) {
    dialog.resize(size);
    QCoreApplication::processEvents();
    const QRect view = table->geometry();
    const QRect own = overlay->rect();
    // The expected point repeats the integer arithmetic on QRect edges, where right() is left +
    // width - 1. A rect 100 wide at 0 has right() 99 and half 49, so computing from width() could
    // be one pixel off.
    EXPECT_EQ(overlay->pos(), QPoint((view.left() + view.right()) / 2 - own.right() / 2,
                                     (view.top() + view.bottom()) / 2 - own.bottom() / 2));
  }
  auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkBox"));
  EXPECT_EQ(box->text(), QStringLiteral("Show informational messages"));
  box->click();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(table->model()->rowCount(), 2);
  box->click();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(table->model()->rowCount(), 0);
}

TEST_F(CheckingDetailsTest, SizeLimitRowSpansTheTableWhereItsLimitWasReached) {
  Line(2, true, L"Detect", L"/tmp/virus");
  Line(1, false, L"OK", L"/tmp/clean");
  // Stays set for all three cases. With all lines shown it adds the notice (2 lines + 1 = 3 rows);
  // with important lines only it is ignored (1 row), and there the other flag adds the notice (1 +
  // 1 = 2).
  store_->SetTooManyObjects(true);
  const struct {
    bool all;
    bool importantLimit;
    int rows;
    bool extra;
  } cases[] = {{true, false, 3, true}, {false, false, 1, false}, {false, true, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    store_->SetTooManyImportantEvents(c.importantLimit);
    CheckingDetailsDlg dialog;
    // Chosen before the details are loaded, so the first fill already uses the right filter.
    dialog.SetInformationShown(c.all);
    ASSERT_TRUE(dialog.UpdateDetailsInfo());
    QTreeView* table = TableOf(dialog);
    QAbstractItemModel* model = table->model();
    Tester tester(model, Tester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->rowCount(), c.rows);
    // Without the notice the last row is the ordinary "Detect" line, which must neither carry the
    // role nor be spanned.
    const QModelIndex last = model->index(c.rows - 1, 0);
    EXPECT_EQ(last.data(CheckingDetailsModel::TooLargeRole).toBool(), c.extra);
    EXPECT_EQ(table->isFirstColumnSpanned(c.rows - 1, QModelIndex()), c.extra);
    if (!c.extra) continue;
    EXPECT_FALSE(last.data().isValid());
    // The delegate writes the notice across the row and nothing else.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 600, 20);
    QImage drawn(600, 20, QImage::Format_ARGB32);
    QImage expected = drawn;
    drawn.fill(Qt::white);
    expected.fill(Qt::white);
    {
      // The inner scope ends the painter before its image is compared.
      QPainter painter(&drawn);
      table->itemDelegate()->paint(&painter, option, last);
      // Painting the second column as well proves that it adds nothing over the notice.
      table->itemDelegate()->paint(&painter, option, model->index(c.rows - 1, 1));
    }
    {
      QPainter painter(&expected);
      painter.drawText(option.rect, Qt::AlignTop,
                       QStringLiteral("Number of the checked objects is too large and cannot be "
                                      "displayed completely"));
    }
    EXPECT_EQ(drawn, expected);
  }
}

TEST_F(CheckingDetailsTest, OutOfMemoryShowsOnlyItsOverlay) {
  Line(2, true, L"Detect", L"/tmp/virus");
  store_->SetOutOfMemory(true);
  CheckingDetailsDlg dialog;
  ASSERT_TRUE(dialog.UpdateDetailsInfo());
  dialog.show();
  // The store does hold an important line, yet the view gets no model at all.
  EXPECT_EQ(TableOf(dialog)->model(), nullptr);
  const auto overlays = dialog.findChildren<greyMessageWidget*>();
  ASSERT_EQ(overlays.size(), 1);
  EXPECT_EQ(overlays.first()->findChild<QLabel*>()->text(), QStringLiteral("Not enough memory"));
  EXPECT_TRUE(overlays.first()->isVisible());
}

// At twice the size both overlays grow with their texts, which fit on one line.
TEST_F(CheckingDetailsTest, OverlaysFitTheirTextsAtDpi192) {
  // Loaded before the flag is set: the first dialog gets the overlay for an empty result, the
  // second the one for lack of memory.
  CheckingDetailsDlg clean;
  ASSERT_TRUE(clean.UpdateDetailsInfo());
  store_->SetOutOfMemory(true);
  CheckingDetailsDlg starved;
  ASSERT_TRUE(starved.UpdateDetailsInfo());
  for (CheckingDetailsDlg* dialog : {&clean, &starved}) {
    dialog->show();
    auto* overlay = dialog->findChild<greyMessageWidget*>();
    ASSERT_NE(overlay, nullptr);
    auto* label = overlay->findChild<QLabel*>();
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_EQ(overlay->size(), QSize(578, 162));
    // heightForWidth gives the height after wrapping; a second line would need about twice the
    // line spacing and fail.
    EXPECT_LE(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing() + 1);
  }
}

TEST_F(CheckingDetailsTest, LinesWrittenWhileOpenAppearAtTheNextRefresh) {
  CheckingDetailsDlg dialog;
  ASSERT_TRUE(dialog.UpdateDetailsInfo());
  dialog.show();
  QTreeView* table = TableOf(dialog);
  auto* model = qobject_cast<CheckingDetailsModel*>(table->model());
  ASSERT_NE(model, nullptr);
  Tester tester(model, Tester::FailureReportingMode::Fatal);
  greyMessageWidget* overlay = OverlayWith(dialog, QStringLiteral("No threats found"));
  ASSERT_TRUE(overlay->isVisible());
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  std::thread scan([this] {
    for (int i = 0; i < 50; ++i) Line(1, false, L"OK", L"/tmp/file");
    Line(2, true, L"Detect", L"/tmp/virus");
  });
  // No events are processed between the writes and the check below, so the window's timer cannot
  // refresh the model in between.
  scan.join();
  // Nothing is announced before the refresh.
  EXPECT_EQ(model->rowCount(), 0);
  model->Refresh();
  EXPECT_EQ(model->rowCount(), 1);
  // The 50 hidden lines must not be announced; the single insertion is the "Detect" row.
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_FALSE(overlay->isVisible());
  model->showNoImportantEvent(true);
  EXPECT_EQ(model->rowCount(), 51);
  Line(4, true, L"Processing error", L"/tmp/broken");
  model->Refresh();
  EXPECT_EQ(model->rowCount(), 52);
  EXPECT_EQ(model->data(model->index(51, 0)).toString(), QStringLiteral("Processing error"));
  // Any other change than an append resets the view; so does the limit flag.
  reset.clear();
  // The 52 lines stay and the notice becomes row 52, giving 53 rows.
  store_->SetTooManyObjects(true);
  model->Refresh();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model->rowCount(), 53);
  EXPECT_TRUE(table->isFirstColumnSpanned(52, QModelIndex()));
  Line(1, false, L"OK", L"/tmp/late");  // refused past the limit
  store_->Clear();
  model->Refresh();
  EXPECT_EQ(reset.count(), 2);
  EXPECT_EQ(model->rowCount(), 0);
  // The window's own timer does the same while it runs.
  Line(1, false, L"OK", L"/tmp/after");
  // qWaitFor runs the event loop, which the timer needs. The line is accepted and counted only if
  // Clear also dropped the limit flag, and the model still shows unimportant lines.
  ASSERT_TRUE(QTest::qWaitFor([model] { return model->rowCount() == 1; }, 3000));
}

}  // namespace
