// The threat row delegate: painting, text selection, the fold icon and the action editor.
#include "ThreatDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <algorithm>

#include "ThreatListModel.h"
#include "ThreatListView.h"
#include "gui_util.h"

namespace {

using style_util::DpiScaledInt;

// The height of a text line's box: as high as the line step, so that large fonts above 96 DPI are
// not clipped.
int ThreatLineHeight() { return DpiScaledInt(20); }

// The selected action that reads as none.
constexpr uint kDelegateNoAction = 4294967295U;
// After its list closes, the action editor hides itself this much later.
constexpr int kActionEditorHideMs = 100;

// Plain and covered pieces of a line are drawn with the same flags, so they sit on one baseline.
constexpr int kThreatLineFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

// Draws the covered part of a line: white on dark blue, or in the line's own colour when that is
// not black.
void PaintCoveredText(QPainter* painter, const QRect& rect, const QString& text) {
  painter->fillRect(rect, Qt::darkBlue);
  // Kept and put back at the end, because the caller goes on drawing the rest of the line with
  // this pen.
  const QPen pen = painter->pen();
  if (pen.color() == Qt::black) painter->setPen(Qt::white);
  painter->drawText(rect, kThreatLineFlags, text);
  painter->setPen(pen);
}

}  // namespace

// A list closed without a choice emits no activated signal, so commitDataAndCloseEditor does not
// run and the box would stay over the row; the timer hides it. The delay lets a real choice be
// committed first. If the editor is deleted before then, the timer does nothing.
void MyComboBox::hidePopup() {
  QComboBox::hidePopup();
  QTimer::singleShot(kActionEditorHideMs, this, SLOT(hide()));
}

ThreatDelegate::ThreatDelegate(QObject* parent)
    : QItemDelegate(parent),
      m_editorSize(style_util::DpiScaledSize(QSize(170, 20))),
      m_foldOn(QStringLiteral(":/images/tree_images/fold_on.png"), 5),
      m_foldOff(QStringLiteral(":/images/tree_images/fold_off.png"), 5),
      m_separator(QStringLiteral(":/images/about_line.png")) {
  const QSize icon = style_util::DpiScaledSize(QSize(11, 11));
  // Both strips get the same size, since FoldBox measures the first one for either icon.
  m_foldOn.ResizeFrames(icon);
  m_foldOff.ResizeFrames(icon);
}

ThreatDelegate::~ThreatDelegate() = default;

// The delegate expects its view as parent; with another parent this is null, which callers have to
// check.
QAbstractItemView* ThreatDelegate::View() const {
  return qobject_cast<QAbstractItemView*>(parent());
}

// The distance in pixels between viewport and content coordinates. The selection is stored in
// content coordinates: a point at viewport y 40 in a list scrolled by 100 is kept as 140, and
// after scrolling on to 120 it is painted at 20.
int ThreatDelegate::VerticalOffset() const {
  if (const auto* view = qobject_cast<const ThreatListView*>(parent()))
    return view->verticalOffset();
  if (const QAbstractItemView* view = View()) return view->verticalScrollBar()->value();
  return 0;
}

// Relative to the row's top left corner. The icon is centred on the height of a folded row, so it
// stays in place when the row unfolds. With unscaled sizes its top is 70 / 2 - 11 / 2 = 30.
QRect ThreatDelegate::FoldBox() const {
  const QSize icon = m_foldOn.FrameSize();
  return {DpiScaledInt(12), DpiScaledInt(70) / 2 - icon.height() / 2, icon.width(), icon.height()};
}

void ThreatDelegate::RepaintViewport() const {
  if (const QAbstractItemView* view = View()) view->viewport()->update();
}

// ---- geometry and painting ------------------------------------------------------------------

QSize ThreatDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                               const QModelIndex& index) const {
  QSize size = style_util::DpiScaledSize(QSize(300, 70));
  if (index.data(ThreatListModel::ExpandedRole).toBool()) {
    const int parameters = index.data(ThreatListModel::ParametersRole).value<param_list_t>().size();
    // One text line per parameter: three parameters make an unscaled row 70 + 60 = 130 high.
    // PaintParameters starts 65 below the row's top and uses the same step, so a change here must
    // be made there too.
    size.rheight() += DpiScaledInt(20.0 * parameters);
  }
  return size;
}

// A row has an action box when its action map is not empty and its selection is either none, which
// shows a prompt, or a key of the map. Painting and hit testing both ask here, so a click cannot
// land on a box that was not drawn.
bool ThreatDelegate::HasActionBox(const QModelIndex& index) {
  const QVariant value = index.data(ThreatListModel::ActionsRole);
  if (value.userType() != qMetaTypeId<action_list_t>()) return false;
  const action_list_t actions = value.value<action_list_t>();
  const uint selected = index.data(ThreatListModel::SelectedActionRole).toUInt();
  return !actions.isEmpty() &&
         (selected == kDelegateNoAction || actions.contains(static_cast<int>(selected)));
}

// Painting also gathers the selected text: the helpers draw their lines and return the covered
// parts, which are then stored in the model under SelectedTextRole. A changed selection therefore
// reaches the model through a repaint.
void ThreatDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  const QRect row = option.rect;
  // Reserved even in rows without a fold icon, so that texts line up across rows; unscaled it is
  // 20 + 11 + 5 = 36.
  const int foldWidth = DpiScaledInt(20) + m_foldOn.FrameSize().width() + DpiScaledInt(5);
  const bool expanded = index.data(ThreatListModel::ExpandedRole).toBool();
  if (index.data(ThreatListModel::HasParametersRole).toBool()) {
    const ImageStrip& fold = expanded ? m_foldOff : m_foldOn;
    painter->drawPixmap(row.left() + DpiScaledInt(12), row.top() + FoldBox().top(), fold.Frame(0));
  }

  // The main area starts 5 scaled pixels below the row's top. InActionBox and updateEditorGeometry
  // add the same 5, so the three must change together.
  const QRect main(QPoint(row.left() + foldWidth, row.top() + DpiScaledInt(5)), row.bottomRight());
  QString selected = PaintMainText(painter, option, index, main);
  if (expanded) {
    const QRect parameters(QPoint(main.left() + DpiScaledInt(20), main.top() + DpiScaledInt(60)),
                           main.bottomRight());
    // The last argument tells whether main text was selected, which decides if the parameters
    // begin on a new, indented line.
    selected += PaintParameters(painter, option, index, parameters, !selected.isEmpty());
  }
  // The row's selected text is what the model copies; the sort proxy passes it on.
  if (auto* model = const_cast<QAbstractItemModel*>(index.model())) {
    model->setData(index, selected, ThreatListModel::SelectedTextRole);
  }

  // The check also protects the loop: a null pixmap has width 0, so x would never advance.
  if (!m_separator.isNull()) {
    for (int x = row.left(); x < row.right(); x += m_separator.width()) {
      painter->drawPixmap(x, row.bottom() - 1, m_separator);
    }
  }
}

// Draws three lines one step apart: the name in bold, the object and the category. Returns their
// selected parts joined by line breaks; an empty part adds no blank line.
QString ThreatDelegate::PaintMainText(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index, const QRect& rect) const {
  painter->save();
  const int top = rect.top();
  const int left = rect.left();
  const int right = rect.right();
  const int step = DpiScaledInt(20);

  QFont bold = option.font;
  bold.setWeight(QFont::Bold);
  painter->setFont(bold);
  const QString name =
      PaintSelectableText(painter, QRect(left, top, right - left + 1, ThreatLineHeight()),
                          index.data(ThreatListModel::DetectNameRole).toString(), Qt::ElideRight);
  painter->setFont(option.font);

  const int boxLeft = right - m_editorSize.width() - DpiScaledInt(5);
  // Kept for hit testing and for placing the editor, with x counted from the row's left edge and y
  // from the top of the main area. In an unscaled row 400 wide, starting at 0, the right edge is
  // 399 and the box begins at 399 - 170 - 5 = 224. It is set for rows without a box too, so
  // readers must ask HasActionBox as well.
  m_actionBox = QRect(QPoint(boxLeft - option.rect.left(), step),
                      QSize(m_editorSize.width(), m_editorSize.height()));
  int objectRight = right;
  if (HasActionBox(index)) {
    PaintActionBox(painter, option, index,
                   QRect(QPoint(boxLeft, top + m_actionBox.top()), m_actionBox.size()));
    // Only the object line shares its height with the box, so only that line is shortened.
    objectRight = boxLeft - 1;
  }
  const QString object = PaintSelectableText(
      painter, QRect(left, top + step, objectRight - left + 1, ThreatLineHeight()),
      index.data(ThreatListModel::ObjectRole).toString(), Qt::ElideMiddle);

  const QVariant color = index.data(ThreatListModel::CategoryColorRole);
  // Set after the name and object are drawn, so that just the category takes this colour;
  // restore() undoes it.
  if (color.isValid()) painter->setPen(QColor(color.toString()));
  const QString category = PaintSelectableText(
      painter, QRect(left, top + 2 * step, right - left + 1, ThreatLineHeight()),
      index.data(ThreatListModel::CategoryRole).toString(), Qt::ElideRight);
  painter->restore();

  QString text = name;
  for (const QString& part : {object, category}) {
    if (!text.isEmpty() && !part.isEmpty()) text += QLatin1Char('\n');
    text += part;
  }
  return text;
}

// Draws an imitation of a closed combo box through the style. A real widget exists only while an
// action is being edited. The caller has checked HasActionBox.
void ThreatDelegate::PaintActionBox(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index, const QRect& box) const {
  const QWidget* view = View();
  if (view == nullptr) view = option.widget;
  const QStyle* style = view != nullptr ? view->style() : QApplication::style();
  const uint selected = index.data(ThreatListModel::SelectedActionRole).toUInt();
  const QString text = selected == kDelegateNoAction ? QString()
                                                     : index.data(ThreatListModel::ActionsRole)
                                                           .value<action_list_t>()
                                                           .value(static_cast<int>(selected));

  QStyleOptionComboBox combo;
  if (view != nullptr) combo.initFrom(view);
  combo.rect = box;
  combo.editable = false;
  combo.currentText = text;
  combo.state = QStyle::State_Enabled | QStyle::State_Active;
  // The last mouse position keeps its value after the pointer leaves, so the row's own hover state
  // is needed as well.
  if ((option.state & QStyle::State_MouseOver) && box.contains(m_lastMousePos)) {
    combo.state |= QStyle::State_MouseOver;
  }
  style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter, view);
  if (!text.isEmpty()) {
    style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter, view);
    return;
  }
  // No action is chosen yet: a half transparent prompt is drawn by hand, shortened to the space
  // the style leaves for text.
  const QRect field =
      style->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxEditField, view);
  painter->save();
  const QFont font = view != nullptr ? view->font() : option.font;
  painter->setFont(font);
  QColor prompt = index.data(ThreatListModel::HighlightColorRole).value<QColor>();
  prompt.setAlpha(128);
  painter->setPen(prompt);
  const QString label =
      QFontMetrics(font).elidedText(tr("Please select action"), Qt::ElideRight, field.width());
  painter->drawText(field, Qt::AlignLeft | Qt::AlignVCenter, label);
  painter->restore();
}

QString ThreatDelegate::PaintParameters(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index, const QRect& rect,
                                        bool mainSelected) const {
  const param_list_t parameters = index.data(ThreatListModel::ParametersRole).value<param_list_t>();
  painter->save();
  painter->setFont(option.font);
  const QFontMetrics metrics(option.font);
  // A first pass finds the widest name, so that all values start in the same column.
  int nameWidth = 0;
  for (const auto& parameter : parameters) {
    nameWidth = std::max(nameWidth, metrics.horizontalAdvance(parameter.first));
  }
  nameWidth += 1;
  const int valueLeft = rect.left() + nameWidth + DpiScaledInt(5);

  QString text;
  int y = rect.top();
  for (const auto& [name, value] : parameters) {
    const QString namePart = PaintSelectableText(
        painter, QRect(rect.left(), y, nameWidth, ThreatLineHeight()), name, Qt::ElideRight);
    const QString valuePart = PaintSelectableText(
        painter, QRect(valueLeft, y, rect.right() - valueLeft + 1, ThreatLineHeight()),
        value.toString(), Qt::ElideRight);
    // Builds the text to copy. With main text selected, a parameter Size of 12 gives a line break,
    // four spaces, "Size", two spaces and "12". With nothing selected before it, the result is
    // "Size  12", without a leading break or indent.
    if (!namePart.isEmpty()) {
      if (!text.isEmpty() || mainSelected) text += QLatin1Char('\n');
      if (mainSelected) text += QLatin1String("    ");
      text += namePart;
    }
    if (!valuePart.isEmpty()) {
      if (!text.isEmpty() || mainSelected) text += QLatin1String("  ");
      text += valuePart;
    }
    y += DpiScaledInt(20);
  }
  painter->restore();
  return text;
}

// Draws one line, shortened to fit its box, with the part under the selection highlighted, and
// returns the covered text, or an empty string when nothing is covered. The highlight ends with
// the text, not with the box.
QString ThreatDelegate::PaintSelectableText(QPainter* painter, const QRect& box,
                                            const QString& text, Qt::TextElideMode mode) const {
  const QFontMetrics metrics = painter->fontMetrics();
  const QString elided = metrics.elidedText(text, mode, box.width());
  const int width = metrics.horizontalAdvance(elided);
  const QRect textRect(box.left(), box.top(), width, box.height());
  if (!m_hasSelection) {
    painter->drawText(textRect, kThreatLineFlags, elided);
    return {};
  }
  const QPoint offset(0, VerticalOffset());
  const QPoint start = m_selectionStart - offset;
  const QPoint end = m_selectionEnd - offset;
  // The vertical position decides first. For a box from y 100 to 119 and a selection from y 90 to
  // 110, the start lies above and the end inside, so the line is covered from its left edge up to
  // the end point's column.
  const bool startsAbove = start.y() < box.top();
  const bool endsBelow = end.y() > box.bottom();
  const bool startsIn = !startsAbove && start.y() <= box.bottom();
  const bool endsIn = !endsBelow && end.y() >= box.top();

  if (startsAbove && endsBelow) {
    PaintCoveredText(painter, textRect, elided);
    return text;  // the whole line, not its elided form
  }
  if (startsIn || endsIn) {
    // The start column counts only on the line where the selection starts, the end column only
    // where it ends; a line in between is covered across its full width.
    const int from = startsIn ? start.x() : textRect.left();
    const int to = endsIn ? end.x() : textRect.left() + width;
    // Whole characters: after those that end left of the start column, up to the first that
    // passes the end column.
    int first = 0;
    // Leaves last below first, which means that no character is covered, unless the columns meet
    // the text.
    int last = -1;
    if (from < textRect.left() + width && to >= textRect.left()) {
      const int count = elided.size();
      // With characters 10 pixels wide from x 0 and columns 25 to 42, the first two end at 10 and
      // 20 and are skipped, so first is 2. The character ending at 50 is the first to pass 42, so
      // last is 4.
      while (first < count &&
             textRect.left() + metrics.horizontalAdvance(elided.left(first + 1)) < from) {
        ++first;
      }
      last = count - 1;
      for (int i = first; i < count; ++i) {
        if (textRect.left() + metrics.horizontalAdvance(elided.left(i + 1)) > to) {
          last = i;
          break;
        }
      }
    }
    if (first <= last) {
      // The line is drawn as three pieces side by side. The covered piece is cut from the
      // shortened text, so it can contain the ellipsis, while a fully covered line returns its
      // original text.
      const QString head = elided.left(first);
      QString covered = elided.mid(first, last - first + 1);
      const QString tail = elided.mid(last + 1);
      const int headWidth = metrics.horizontalAdvance(head);
      const int coveredWidth = metrics.horizontalAdvance(covered);
      painter->drawText(QRect(textRect.left(), box.top(), headWidth, box.height()),
                        kThreatLineFlags, head);
      PaintCoveredText(painter,
                       QRect(textRect.left() + headWidth, box.top(), coveredWidth, box.height()),
                       covered);
      painter->drawText(QRect(textRect.left() + headWidth + coveredWidth, box.top(),
                              width - headWidth - coveredWidth, box.height()),
                        kThreatLineFlags, tail);
      return covered;
    }
  }
  painter->drawText(textRect, kThreatLineFlags, elided);
  return {};
}

// ---- the action editor ----------------------------------------------------------------------

QWidget* ThreatDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                      const QModelIndex& index) const {
  if (!index.isValid() || index.data(ThreatListModel::ActionsRole).isNull()) return nullptr;
  auto* self = const_cast<ThreatDelegate*>(this);
  // Emitted before the new box is connected to the signal; afterwards it would close the new box
  // as well. The cast is needed because createEditor is const and signals are not.
  emit self->closeAllEditors();  // at most one editor is open
  auto* combo = new MyComboBox(parent);
  // activated fires on a user's choice and not on setCurrentIndex, so filling the box does not
  // commit anything.
  connect(combo, QOverload<int>::of(&QComboBox::activated), self,
          &ThreatDelegate::commitDataAndCloseEditor);
  connect(self, &ThreatDelegate::closeAllEditors, combo, &QWidget::close);
  return combo;
}

// Rebuilds the list from the model. The early returns leave the box empty with no current item,
// and setModelData then writes nothing.
void ThreatDelegate::FillEditor(QComboBox* combo, const QModelIndex& index) {
  combo->clear();
  const QVariant value = index.data(ThreatListModel::ActionsRole);
  if (value.userType() != qMetaTypeId<action_list_t>()) return;
  const action_list_t actions = value.value<action_list_t>();
  const uint selected = index.data(ThreatListModel::SelectedActionRole).toUInt();
  const bool none = selected == kDelegateNoAction;
  if (actions.isEmpty() || (!none && !actions.contains(static_cast<int>(selected)))) return;
  for (auto it = actions.cbegin(); it != actions.cend(); ++it) {
    combo->addItem(it.value(), static_cast<uint>(it.key()));
  }
  // The keys were added as uint, the type of selected, so findData can match them. Index -1 shows
  // no action as chosen.
  combo->setCurrentIndex(none ? -1 : combo->findData(selected));
  // The list opens at least as wide as its longest action, whatever the box's width.
  QAbstractItemView* list = combo->view();
  const QAbstractItemView* items = list;
  // Adds the frame on both sides and a scroll bar's width, so that neither cuts into the text.
  list->setMinimumWidth(items->sizeHintForColumn(0) + 2 * list->frameWidth() +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
}

// The view sets the editor's geometry first, which already fills the box, so filling here covers a
// box that is still empty. The list opens at once, without a second click.
void ThreatDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  if (combo == nullptr) return;
  if (combo->count() == 0) FillEditor(combo, index);
  combo->showPopup();
}

// Puts the editor exactly over the painted box, using the rectangle that the last painting stored,
// and refills it from the model.
void ThreatDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  const QRect row = option.rect;
  const int top = row.top() + DpiScaledInt(5);
  editor->setGeometry(QRect(QPoint(row.left() + m_actionBox.left(), top + m_actionBox.top()),
                            QPoint(row.left() + m_actionBox.right(), top + m_actionBox.bottom())));
  if (auto* combo = qobject_cast<QComboBox*>(editor)) FillEditor(combo, index);
}

void ThreatDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const {
  const auto* combo = qobject_cast<QComboBox*>(editor);
  // With no current item there is no choice to store, and the model keeps its value.
  if (combo == nullptr || combo->currentIndex() < 0) return;
  model->setData(index, combo->currentData(Qt::UserRole), ThreatListModel::SelectedActionRole);
}

// Runs as a slot of the editor's activated signal, since sender() names the editor to close. The
// commit comes first because the view reads the choice from the editor, which closeEditor then
// gives up.
void ThreatDelegate::commitDataAndCloseEditor() {
  auto* editor = qobject_cast<QWidget*>(sender());
  if (editor == nullptr) return;
  emit commitData(editor);
  emit closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
}

void ThreatDelegate::closeEditors() { emit closeAllEditors(); }

// ---- mouse and selection --------------------------------------------------------------------

bool ThreatDelegate::InActionBox(const QModelIndex& index, const QRect& rowRect,
                                 const QPoint& pos) const {
  // The stored box is empty until a row has been painted, so nothing can be hit before then.
  if (!index.isValid() || m_actionBox.isEmpty() || !HasActionBox(index)) return false;
  return m_actionBox.translated(rowRect.left(), rowRect.top() + DpiScaledInt(5)).contains(pos);
}

// Takes content coordinates in either drag order: dragging from (80, 30) to (20, 10) stores (20,
// 10) as the start. PaintSelectableText relies on the start not lying below the end.
void ThreatDelegate::SetSelection(const QPoint& from, const QPoint& to) {
  // The upper point starts the selection; on one pixel row the left one does.
  const bool fromFirst = from.y() < to.y() || (from.y() == to.y() && from.x() <= to.x());
  m_selectionStart = fromFirst ? from : to;
  m_selectionEnd = fromFirst ? to : from;
  m_hasSelection = true;
}

// Handles the fold icon, the action box and text selection, in that order on a press. True is
// returned for clicks in the action box; other events return false, including those that changed
// the selection.
bool ThreatDelegate::MouseEvent(QMouseEvent* event, const QModelIndex& index,
                                const QRect& rowRect) {
  QAbstractItemView* view = View();
  const QPoint pos = event->localPos().toPoint();
  m_lastMousePos = pos;
  // Repaints the row so that the action box can follow the pointer with its hover look.
  if (view != nullptr && index.isValid()) view->update(index);
  const QPoint content = pos + QPoint(0, VerticalOffset());

  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (event->button() != Qt::LeftButton) return false;
      if (index.isValid() && index.data(ThreatListModel::HasParametersRole).toBool() &&
          FoldBox().contains(pos - rowRect.topLeft())) {
        // Unfolding moves the rows below, so stored content positions would end up on other lines.
        clearSelection();
        if (view != nullptr && view->model() != nullptr) {
          view->model()->setData(index, !index.data(ThreatListModel::ExpandedRole).toBool(),
                                 ThreatListModel::ExpandedRole);
          // The row changes its height: the view lays its rows out again.
          emit sizeHintChanged(index);
          if (auto* list = qobject_cast<ThreatListView*>(view)) list->updateGeometries();
        }
        return false;
      }
      // The press is only claimed here; the editor opens on the release, and no text drag begins.
      if (InActionBox(index, rowRect, pos)) {
        clearSelection();
        return true;
      }
      if (m_selectionEnabled) {
        // Must come before m_dragging is set, because clearSelection does nothing during a drag.
        clearSelection();
        m_dragging = true;
        m_dragStart = content;
        RepaintViewport();
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (event->button() != Qt::LeftButton) return false;
      // Checked before the action box, so a drag that ends over a box selects text and does not
      // open the editor.
      if (m_dragging) {
        m_dragging = false;
        SetSelection(m_dragStart, content);
        return false;
      }
      if (view != nullptr && InActionBox(index, rowRect, pos)) {
        view->edit(index);
        return true;
      }
      return false;
    case QEvent::MouseMove:
      if (m_dragging) {
        SetSelection(m_dragStart, content);
        RepaintViewport();
      }
      return false;
    default:
      return false;
  }
}

// Refused during a drag, whose next move or release would overwrite the result.
void ThreatDelegate::selectAll() {
  auto* view = qobject_cast<QListView*>(parent());
  if (m_dragging || view == nullptr) return;
  const int width = view->viewport()->width() + view->horizontalScrollBar()->maximum();
  // The scroll bar's maximum is the part of the content that does not fit: a viewport 300 high
  // with maximum 500 means content 800 high, and the selection ends at y 799.
  const int height = view->viewport()->height() + view->verticalScrollBar()->maximum();
  m_selectionStart = QPoint(0, 0);
  m_selectionEnd = QPoint(width - 1, height - 1);
  m_hasSelection = true;
  emit selectAllAction();
  view->viewport()->update();
}

void ThreatDelegate::clearSelection() {
  // Any stored selection is dropped, whichever way it was dragged.
  if (m_dragging || !m_hasSelection) return;
  // Dropping the flag is enough, as painting does not read the two points without it. It is
  // cleared before the signal, so connected slots already find no selection.
  m_hasSelection = false;
  emit clearSelectionAction();
  if (qobject_cast<QListView*>(parent()) != nullptr) RepaintViewport();
}
