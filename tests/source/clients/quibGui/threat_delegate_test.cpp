// The threat delegate through the view in its host window: row sizes, the fold icon, the prompt's
// colour, the action editor, the view's selection and the text selection copied across rows.
#include <QPointer>
#include <QSignalSpy>

#include "threat_test_support.h"

namespace {

using quibgui_test::ThreatRow;
using quibgui_test::ThreatRows;
using Model = ThreatListModel;

// What stands between the texts of two rows on the clipboard: a line of 56 hyphens with a line
// feed on either side.
const QString kCopySeparator =
    QStringLiteral("\n") + QString(56, QLatin1Char('-')) + QStringLiteral("\n");

// The size hints of a collapsed row, of the same expanded with two parameters and of an expanded
// row without parameters.
void ExpectSizeHints(const QSize& collapsed, const QSize& expanded) {
  // The first row has two parameters to unfold and the second has none. The model is made after
  // the rows, since it sets up its row states for those it finds.
  ThreatRows() = {ThreatRow(L"a", L"1", {0}, -1, quibgui_test::TwoDigests()),
                  ThreatRow(L"b", L"2")};
  Model model;
  ThreatDelegate delegate;
  const QStyleOptionViewItem option;
  EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), collapsed);
  // Both rows are expanded now, yet the second must keep the collapsed size, because it has no
  // parameters to make room for.
  model.expendAll();
  EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), expanded);
  EXPECT_EQ(delegate.sizeHint(option, model.index(1, 0)), collapsed);
  // The rows outlive this function, so they are emptied for the cases that follow.
  ThreatRows().clear();
}

// A plain test without a fixture, so it has to make sure of the application itself before a
// delegate is used.
TEST(ThreatDelegateAtDpi120, SizeHintScales) {
  quibgui_test::EnsureApp();
  // These are the sizes of SizeHintAt96 times 120/96 = 1.25, with the fraction dropped: 300 gives
  // 375, 70 gives 87.5 and so 87, 110 gives 137.5 and so 137.
  ExpectSizeHints(QSize(375, 87), QSize(375, 137));
}

// Helpers to compare what is painted, to drag over text and to open the editor. They work in the
// viewport's coordinates, which is where the view gets its mouse events and where the rows are
// painted.
class ThreatDelegateTest : public quibgui_test::ShownThreatList {
 protected:
  // The fold icon's place in a row.
  QRect FoldIcon(int row) const { return {RowRect(row).topLeft() + QPoint(12, 30), QSize(11, 11)}; }
  // The frame drawn over the viewport's background.
  QImage OverBackground(const QPixmap& frame) const {
    // The same pixel format as Grabbed returns. Two images of different formats could not be
    // compared pixel by pixel without a conversion.
    QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Viewport()->palette().color(QPalette::Base));
    QPainter painter(&image);
    painter.drawPixmap(0, 0, frame);
    return image;
  }
  QImage Grabbed(const QRect& rect) const {
    return Grab(rect).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // A whole drag with the left button. A test that wants the dragged text calls CopiedText
  // afterwards, which relies on the repaint at the end here.
  void DragText(QPoint from, QPoint to) const {
    QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(Viewport(), to);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, to);
    Viewport()->repaint();  // painting hands each row's selected text to the model
  }
  // Copies what the model holds for its rows and does not paint. After a change of the selection
  // the viewport must have been repainted first, or the text is that of the last painting.
  QString CopiedText() const {
    host->model->copySelectedAction();
    return ClipboardText();
  }
  // One click on the action box is enough to open the editor. The result is null if none was made.
  // A closed editor that still waits for its deletion is also a child of the viewport, so tests
  // deliver that deletion before they open the next one.
  MyComboBox* OpenEditor(int row) const {
    QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, ActionBox(RowRect(row)).center());
    return Viewport()->findChild<MyComboBox*>();
  }
};

// The two parameters add 40 to the height of a collapsed row.
TEST_F(ThreatDelegateTest, SizeHintAt96) { ExpectSizeHints(QSize(300, 70), QSize(300, 110)); }

// The same click position is tried on a row with parameters and on one without, and the two must
// act differently. The painted icon is compared before and after the unfolding.
TEST_F(ThreatDelegateTest, FoldIconExpandsTheRow) {
  ThreatRows() = {ThreatRow(L"With.Digests", L"/tmp/a", {0}, 0, quibgui_test::TwoDigests()),
                  ThreatRow(L"Without", L"/tmp/b", {0}, 0)};
  Show();
  const ImageStrip foldOn(QStringLiteral(":/images/tree_images/fold_on.png"), 5);
  const ImageStrip foldOff(QStringLiteral(":/images/tree_images/fold_off.png"), 5);
  EXPECT_EQ(Grabbed(FoldIcon(0)), OverBackground(foldOn.Frame(0)));
  // The size of the icon's place in FoldIcon, filled with the plain background: the picture of a
  // row where nothing is drawn there.
  QImage empty(11, 11, QImage::Format_ARGB32_Premultiplied);
  empty.fill(Viewport()->palette().color(QPalette::Base));
  EXPECT_EQ(Grabbed(FoldIcon(1)), empty);  // no icon without parameters

  // Where the icon would be, a click starts a text selection.
  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, FoldIcon(1).center());
  EXPECT_FALSE(host->ViewIndex(1).data(Model::ExpandedRole).toBool());
  EXPECT_TRUE(host->delegate->HasTextSelection());

  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, FoldIcon(0).center());
  EXPECT_TRUE(host->ViewIndex(0).data(Model::ExpandedRole).toBool());
  // The click on the row without parameters had left a text selection; a click on a real fold icon
  // drops it.
  EXPECT_FALSE(host->delegate->HasTextSelection());
  // The view lays its rows out again by itself: the next row moves down.
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowRect(1).top() == 110; }));
  EXPECT_EQ(RowRect(0).height(), 110);
  // The icon has changed with the row's state, so the viewport is painted again before the picture
  // is taken.
  Viewport()->repaint();
  EXPECT_EQ(Grabbed(FoldIcon(0)), OverBackground(foldOff.Frame(0)));

  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, FoldIcon(0).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowRect(1).top() == 70; }));
}

// The box is painted twice, with the prompt in black and in red, and the pictures are compared
// pixel by pixel. This needs no knowledge of the font or of where its pixels fall.
TEST_F(ThreatDelegateTest, PromptInTheHighlightColourAtHalfOpacity) {
  // The row allows actions and has none chosen, which is the state in which the prompt is shown.
  ThreatRows() = {ThreatRow(L"Pending", L"/tmp/a", {0, 2})};
  Show();
  const QRect box = ActionBox(RowRect(0));
  // The model's highlight colour starts as black, so this first picture needs no call to set it.
  const QImage black = Grabbed(box);
  host->model->SetHighlightColor(Qt::red);
  Viewport()->repaint();
  const QImage red = Grabbed(box);
  // Where the prompt is drawn, red adds to the red channel only: src * a over the same backdrop.
  int changed = 0;
  int most = 0;
  for (int y = 0; y < black.height(); ++y) {
    for (int x = 0; x < black.width(); ++x) {
      const QColor b = black.pixelColor(x, y);
      const QColor r = red.pixelColor(x, y);
      // Equal pixels are those the prompt does not touch. They say nothing about its colour and
      // are left out of the count.
      if (b == r) continue;
      ++changed;
      // With the same coverage the backdrop shows through equally in both pictures, so green and
      // blue should match. The tolerance of 3 leaves room for rounding.
      EXPECT_LE(std::abs(r.green() - b.green()), 3) << x << "," << y;
      EXPECT_LE(std::abs(r.blue() - b.blue()), 3) << x << "," << y;
      most = std::max(most, r.red() - b.red());
    }
  }
  // Without this the loop would also pass if no prompt had been drawn at all.
  EXPECT_GT(changed, 20);
  // At alpha 128 the full gain is 128. The lower limit leaves room for smoothed glyph edges, and
  // the upper one fails if the prompt is drawn with clearly more opacity.
  EXPECT_GE(most, 100);  // a fully covered pixel gains 255 * 128 / 255
  EXPECT_LE(most, 132);
  // A chosen action shows its name instead, unchanged by the highlight colour.
  host->model->SetAction(0, 2);
  Viewport()->repaint();
  const QImage chosen = Grabbed(box);
  host->model->SetHighlightColor(Qt::black);
  Viewport()->repaint();
  EXPECT_EQ(Grabbed(box), chosen);
}

TEST_F(ThreatDelegateTest, ActionEditorOffersTheAllowedActions) {
  ThreatRows() = {ThreatRow(L"First", L"/tmp/a", {3, 0, 2}),
                  ThreatRow(L"Second", L"/tmp/b", {0, 1})};
  Show();
  // A guarded pointer, which turns null when the widget is deleted. That is how the test sees
  // below that the editor is gone.
  QPointer<MyComboBox> editor = OpenEditor(0);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_TRUE(editor->view()->isVisible());  // its list is open at once
  QStringList texts;
  QList<uint> codes;
  for (int i = 0; i < editor->count(); ++i) {
    texts << editor->itemText(i);
    codes << editor->itemData(i).toUInt();
  }
  // The row allows 3, 0 and 2 in this order; the editor lists them by ascending code and keeps
  // each code as the entry's data.
  EXPECT_EQ(texts, QStringList({"Skip", "Delete", "Disinfect"}));
  EXPECT_EQ(codes, QList<uint>({0, 2, 3}));
  // No action is chosen yet, so no entry may be preselected as if it were.
  EXPECT_EQ(editor->currentIndex(), -1);
  EXPECT_TRUE(editor->geometry().intersects(ActionBox(RowRect(0))));

  // Choosing "Delete" writes its code and closes the editor.
  QAbstractItemView* list = editor->view();
  // The second entry of the list is "Delete" with code 2, and 2 is what the row must hold
  // afterwards.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualRect(list->model()->index(1, 0)).center());
  // A deletion put off with deleteLater waits for its event. It is delivered here, so the pointer
  // can be checked at once.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ThreatRows()[0].selectedAction, 2);
  EXPECT_TRUE(editor.isNull());

  // A second editor closes the first.
  QPointer<MyComboBox> first = OpenEditor(0);
  ASSERT_NE(first, nullptr);
  // The reopened editor starts from the action stored in the row.
  EXPECT_EQ(first->currentText(), QStringLiteral("Delete"));
  // Called directly, not through a click, so the view doesn't manage this editor and the test has
  // to delete it.
  std::unique_ptr<QWidget> second(
      host->delegate->createEditor(Viewport(), QStyleOptionViewItem(), host->ViewIndex(1)));
  ASSERT_NE(second, nullptr);
  // The first editor must be closed by now but may still exist, so its visibility is checked and
  // not the pointer.
  EXPECT_FALSE(first->isVisible());
}

TEST_F(ThreatDelegateTest, BulkActionsCloseTheEditorAndLeaveTheViewEditable) {
  ThreatRows() = {ThreatRow(L"First", L"/tmp/a", {0, 2}), ThreatRow(L"Second", L"/tmp/b", {0, 1})};
  Show();
  QPointer<MyComboBox> editor = OpenEditor(0);
  ASSERT_NE(editor, nullptr);
  host->model->setSkipAction();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Both ends are accepted, deleted or just hidden. The null check comes first, so a deleted
  // editor is not asked for its visibility.
  EXPECT_TRUE(editor.isNull() || !editor->isVisible());
  QPointer<MyComboBox> next = OpenEditor(1);
  ASSERT_NE(next, nullptr);
  // A new editor must have been opened. If the view still took the first row as being edited, none
  // would appear here.
  EXPECT_NE(next, editor);
  EXPECT_TRUE(next->isVisible());
  // The bulk action reached this row too, although the open editor belonged to the other one.
  EXPECT_EQ(next->currentText(), QStringLiteral("Skip"));
}

// Row 1 is selected first and must stay so through a press and a release on the action box of row
// 0. The two halves of the click are checked apart, since either could move the selection.
TEST_F(ThreatDelegateTest, ActionBoxPressLeavesTheViewsSelection) {
  ThreatRows() = {ThreatRow(L"First", L"/tmp/a", {0, 2}), ThreatRow(L"Second", L"/tmp/b", {0, 1})};
  Show();
  QItemSelectionModel* selection = host->view->selectionModel();
  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(RowRect(1), 0, 10));
  EXPECT_TRUE(selection->isSelected(host->ViewIndex(1)));
  QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, ActionBox(RowRect(0)).center());
  EXPECT_TRUE(selection->isSelected(host->ViewIndex(1)));
  EXPECT_FALSE(selection->isSelected(host->ViewIndex(0)));
  QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, ActionBox(RowRect(0)).center());
  EXPECT_TRUE(selection->isSelected(host->ViewIndex(1)));
  // The counter-check: a click on a text line of the same row does select it, so it was the action
  // box that made the difference.
  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(RowRect(0), 2, 10));
  EXPECT_TRUE(selection->isSelected(host->ViewIndex(0)));
}

// The drag starts within the object line of the first row and ends within the name of the second.
// Expected are the rest of the object, the whole line below it, and the beginning of the name.
TEST_F(ThreatDelegateTest, DragAcrossTwoRowsCopiesTheCoveredText) {
  const wchar_t* const object = L"/home/user/Downloads/archive-with-a-long-name.tar.gz";
  const wchar_t* const next = L"Backdoor.Second.Row";
  ThreatRows() = {ThreatRow(L"Trojan.First", object, {0}), ThreatRow(next, L"/tmp/b", {0})};
  Show();
  DragText(LinePoint(RowRect(0), 1, 100), LinePoint(RowRect(1), 0, 40));
  const QStringList rows = CopiedText().split(kCopySeparator);
  ASSERT_EQ(rows.size(), 2) << CopiedText().toStdString();
  const QStringList first = rows[0].split(QLatin1Char('\n'));
  // The name of the first row lies above the start of the drag and is not part of the text, which
  // leaves two lines.
  ASSERT_EQ(first.size(), 2);
  const QString tail = first[0];
  EXPECT_FALSE(tail.isEmpty());
  // Where exactly the text is cut depends on the font. So the piece must be shorter than the
  // whole, not empty, and the end of it.
  EXPECT_LT(tail.size(), QString::fromWCharArray(object).size());
  EXPECT_TRUE(QString::fromWCharArray(object).endsWith(tail)) << tail.toStdString();
  EXPECT_EQ(first[1], QStringLiteral("Virus"));
  const QString head = rows[1];
  EXPECT_FALSE(head.isEmpty());
  EXPECT_LT(head.size(), QString::fromWCharArray(next).size());
  EXPECT_TRUE(QString::fromWCharArray(next).startsWith(head)) << head.toStdString();

  // The same drag upwards selects the same.
  DragText(LinePoint(RowRect(1), 0, 40), LinePoint(RowRect(0), 1, 100));
  EXPECT_EQ(CopiedText(), rows.join(kCopySeparator));
}

// Both points lie on the object line, 100 pixels apart. The text is checked as a part of the path,
// since its exact ends depend on the font.
TEST_F(ThreatDelegateTest, OneLineDragsSelectInBothDirections) {
  ThreatRows() = {ThreatRow(L"Trojan.First", L"/home/user/Downloads/archive.tar.gz", {0})};
  Show();
  const QPoint left = LinePoint(RowRect(0), 1, 20);
  const QPoint right = LinePoint(RowRect(0), 1, 120);
  DragText(left, right);
  const QString toTheRight = CopiedText();
  EXPECT_FALSE(toTheRight.isEmpty());
  EXPECT_TRUE(QStringLiteral("/home/user/Downloads/archive.tar.gz").contains(toTheRight));
  DragText(right, left);
  EXPECT_EQ(CopiedText(), toTheRight);
}

TEST_F(ThreatDelegateTest, FullyCoveredLineGivesItsWholeText) {
  // 329 characters, far more than a row has room for, so the line is painted elided.
  const QString object = QStringLiteral("/var/lib/") + QString(300, QLatin1Char('x')) +
                         QStringLiteral("/end-of-the-path.bin");
  ThreatRows() = {ThreatRow(L"Trojan.First", object.toStdWString().c_str(), {0})};
  Show();
  // The drag begins inside the first line and ends inside the third. Both may give a part of their
  // text, while the line between is covered over its full width.
  DragText(LinePoint(RowRect(0), 0, 30), LinePoint(RowRect(0), 2, 15));
  const QStringList lines = CopiedText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(QStringLiteral("Trojan.First").endsWith(lines[0]));
  EXPECT_EQ(lines[1], object);  // not the elided text the line shows
  EXPECT_TRUE(QStringLiteral("Virus").startsWith(lines[2]));
}

// A drag in progress has priority: selecting everything is refused until the button is released,
// and the refused call leaves the drag's own points as they are.
TEST_F(ThreatDelegateTest, SelectAllWaitsForTheDragToEnd) {
  ThreatRows() = {ThreatRow(L"Trojan.First", L"/tmp/a", {0}), ThreatRow(L"Second", L"/tmp/b")};
  Show();
  QSignalSpy all(host->delegate, &ThreatDelegate::selectAllAction);
  const QPoint from = LinePoint(RowRect(0), 1, 2);
  const QPoint to = LinePoint(RowRect(1), 0, 30);
  QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(Viewport(), to);
  host->delegate->selectAll();
  // The button is still down, so the signal that tells of a full selection must not have been
  // sent.
  EXPECT_EQ(all.size(), 0);
  QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(host->delegate->SelectionStart(), from);
  EXPECT_EQ(host->delegate->SelectionEnd(), to);

  host->delegate->selectAll();
  EXPECT_EQ(all.size(), 1);
  // The start has moved from the dragged point to the corner of the viewport: the full selection
  // replaces the drag.
  EXPECT_EQ(host->delegate->SelectionStart(), QPoint(0, 0));
  Viewport()->repaint();
  EXPECT_EQ(CopiedText(), QStringLiteral("Trojan.First\n/tmp/a\nVirus") + kCopySeparator +
                              "Second\n/tmp/b\nVirus");
}

// A selection may run in any direction, so its end can lie above or left of its start. Each case
// must be dropped by a bulk action in the same way.
TEST_F(ThreatDelegateTest, BulkActionsDropASelectionDraggedEitherWay) {
  ThreatRows() = {ThreatRow(L"Trojan.First", L"/tmp/first-object", {0}),
                  ThreatRow(L"Second", L"/tmp/b", {0})};
  Show();
  const struct {
    const char* what;
    QPoint from, to;
  } cases[] = {
      {"down to the right", LinePoint(RowRect(0), 1, 10), LinePoint(RowRect(1), 0, 60)},
      {"down to the left", LinePoint(RowRect(0), 1, 60), LinePoint(RowRect(1), 0, 10)},
      {"up to the right", LinePoint(RowRect(1), 0, 10), LinePoint(RowRect(0), 1, 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DragText(c.from, c.to);
    // Makes sure that this drag did select something; otherwise the empty text below would prove
    // nothing.
    EXPECT_FALSE(CopiedText().isEmpty());
    host->model->setSkipAction();
    EXPECT_FALSE(host->delegate->HasTextSelection());
    // The model has dropped its texts by itself already. Painting again would hand it new ones if
    // the delegate still had a selection, and that is what the next check would notice.
    Viewport()->repaint();
    EXPECT_EQ(CopiedText(), QString());
  }
}

}  // namespace
