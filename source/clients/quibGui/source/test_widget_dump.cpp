// The test build's widget dump (see test_widget_dump.h); the release build leaves this file out.
#include "test_widget_dump.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionTab>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

#include "StyledDlg.h"
#include "gui_util.h"

namespace {

// Turns the visible windows into tab-separated text and keeps a file in step with it. A timer
// object owned by the caller builds the text at each tick and writes it only when it differs from
// the last text written. One writer serves one dump and walks each top-level window depth first: a
// widget's own line, then the lines of its tabs, header sections or cells, then its children. Free
// functions derive the text, state and layout fields from the widget's Qt type. Widgets are read
// throughout, so all of it has to run on the GUI thread.
constexpr int kWidgetDumpIntervalMs = 100;
// Bounds the rows written per item view (a view shows far fewer at once).
constexpr int kWidgetDumpMaxCells = 2000;

// Keeps one element on one line with its fields apart. The backslash is replaced first; later, it
// would double the backslashes that the other replacements put in. A carriage return is dropped,
// so "a\r\nb" becomes a, backslash, n, b, the same as for a plain line feed. Qt's own line and
// paragraph separators count as line feeds too.
QString WidgetDumpEscape(QString text) {
  text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  text.replace(QLatin1Char('\r'), QString());
  text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  text.replace(QChar::LineSeparator, QLatin1String("\\n"));
  text.replace(QChar::ParagraphSeparator, QLatin1String("\\n"));
  return text;
}

// A button's text without its mnemonic marks ("&&" stays one "&").
QString WidgetDumpWithoutMnemonics(const QString& text) {
  QString plain;
  plain.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    // Skips the mark and takes the character after it unseen: "&Save" gives "Save", and in "A &&
    // B" the second "&" is the one taken, which gives "A & B". A lone "&" at the very end has
    // nothing after it and is kept.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    plain.append(text[i]);
  }
  return plain;
}

// Follows the label's own choice of format: with AutoText, Qt guesses from the text whether it is
// rich. Rich text goes through a QTextDocument so that the dump holds the words on the screen and
// not their markup.
QString WidgetDumpLabelText(const QLabel* label) {
  QString text = label->text();
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// The first matching type decides, and a window comes before all of them: a label or frame shown
// as a top-level window gives its title. A line edit gives its displayed text, so a password field
// gives its mask characters and not the password. A widget that matches nothing gives an empty
// text.
QString WidgetDumpText(const QWidget* widget) {
  if (widget->isWindow()) return widget->windowTitle();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    return WidgetDumpWithoutMnemonics(button->text());
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return WidgetDumpLabelText(label);
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->displayText();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return text->toPlainText();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
  // Widgets of our own that show a text keep it in a "text" property.
  const QMetaObject* meta = widget->metaObject();
  const int property = meta->indexOfProperty("text");
  // Only a property declared as a string is read; a "text" of another type would otherwise be
  // converted and look like shown text.
  if (property >= 0 && meta->property(property).type() == QVariant::String)
    return meta->property(property).read(widget).toString();
  return {};
}

// The keys are added in a fixed order, so an unchanged widget gives the same string at each dump
// and the comparison of whole dumps holds. A button or group box that cannot be checked gets no
// "checked" key, which tells it apart from an unchecked one.
QString WidgetDumpState(const QWidget* widget) {
  QStringList state;
  if (widget->isWindow()) {
    // The effectiveWinId call only reads the identifier, where winId could make Qt create a native
    // window as a side effect of the dump.
    state << QStringLiteral("active=%1").arg(widget->isActiveWindow() ? 1 : 0)
          << QStringLiteral("wid=%1").arg(static_cast<qulonglong>(widget->effectiveWinId()));
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
      button != nullptr && button->isCheckable()) {
    state << QStringLiteral("checked=%1").arg(button->isChecked() ? 1 : 0);
  }
  if (const auto* group = qobject_cast<const QGroupBox*>(widget);
      group != nullptr && group->isCheckable()) {
    state << QStringLiteral("checked=%1").arg(group->isChecked() ? 1 : 0);
  }
  if (widget->hasFocus()) state << QStringLiteral("focus=1");
  return state.isEmpty() ? QStringLiteral("-") : state.join(QLatin1Char(','));
}

// ---- what the layout check compares -----------------------------------------------------------

// The layout field: "key=value" pairs joined by commas, "-" when there is nothing to say.
class WidgetDumpLayout {
 public:
  void Size(const char* key, const QSize& size) {
    pairs_
        << QStringLiteral("%1=%2x%3").arg(QLatin1String(key)).arg(size.width()).arg(size.height());
  }
  void Rect(const char* key, const QRect& rect) {
    // Colons separate the four numbers because commas already separate the pairs: a rectangle at
    // 100,50 of 400 by 30 becomes "caption=100:50:400:30".
    pairs_ << QStringLiteral("%1=%2:%3:%4:%5")
                  .arg(QLatin1String(key))
                  .arg(rect.x())
                  .arg(rect.y())
                  .arg(rect.width())
                  .arg(rect.height());
  }
  void Flag(const char* key) { pairs_ << QStringLiteral("%1=1").arg(QLatin1String(key)); }
  QString Text() const { return pairs_.isEmpty() ? QStringLiteral("-") : pairs_.join(','); }

 private:
  QStringList pairs_;
};

// The text's width by the widget's own font metrics, without mnemonic marks.
int WidgetDumpTextWidth(const QWidget* widget, const QString& text) {
  // The marks have to go before measuring: "&" is not drawn as such, and its width would make the
  // text seem wider than it is.
  return widget->fontMetrics().horizontalAdvance(WidgetDumpWithoutMnemonics(text));
}

// A push button, check box or radio button: the text beside the icon or indicator, in the
// contents rectangle of the style.
void WidgetDumpButtonLayout(const QAbstractButton* button, WidgetDumpLayout& layout) {
  QStyle* style = button->style();
  // The option is filled by hand because the button's own initStyleOption is protected. It must
  // carry what the style looks at when it works out the contents rectangle, or the room would
  // differ from the painted one.
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  // A check box or radio button gives part of its width to the indicator, so its room is the
  // rectangle the style leaves beside that, not the one of a push button.
  if (qobject_cast<const QCheckBox*>(button) != nullptr) contents = QStyle::SE_CheckBoxContents;
  if (qobject_cast<const QRadioButton*>(button) != nullptr)
    contents = QStyle::SE_RadioButtonContents;
  if (const auto* push = qobject_cast<const QPushButton*>(button)) {
    // A style may set aside a margin for the default button's mark, which makes the contents
    // smaller; without the flag the room would come out too large.
    if (push->autoDefault() || push->isDefault())
      option.features |= QStyleOptionButton::AutoDefaultButton;
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
  }
  const QRect room = style->subElementRect(contents, &option, button);
  int width = button->text().isEmpty() ? 0 : WidgetDumpTextWidth(button, button->text());
  int height = button->text().isEmpty() ? 0 : button->fontMetrics().height();
  if (!button->icon().isNull()) {
    // The gap of 4 counts only between an icon and a text. A text of 60x15 with a 16x16 icon needs
    // 80x16; the icon alone needs 16x16.
    width += button->iconSize().width() + (width > 0 ? 4 : 0);
    height = std::max(height, button->iconSize().height());
    layout.Size("icon", button->iconSize());
    layout.Size("iconroom", button->size());
  }
  // With neither text nor icon there is nothing to compare, so no "need" and no "room" are
  // written.
  if (width == 0) return;
  layout.Size("need", QSize(width, height));
  layout.Size("room", room.size());
}

// A tool button as the style lays out its label: the rectangle less the frame width, the icon
// and the text beside, under or instead of each other.
void WidgetDumpToolButtonLayout(const QToolButton* button, WidgetDumpLayout& layout) {
  const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  // The frame is taken off on both sides: a button of 100x30 with a frame of 2 has a room of
  // 96x26.
  const QSize room = button->rect().adjusted(frame, frame, -frame, -frame).size();
  const bool icon = !button->icon().isNull() && button->toolButtonStyle() != Qt::ToolButtonTextOnly;
  // An icon-only button without an icon shows its text after all, so that text is measured too.
  const bool text =
      !button->text().isEmpty() && (button->toolButtonStyle() != Qt::ToolButtonIconOnly || !icon);
  if (icon) {
    layout.Size("icon", button->iconSize());
    layout.Size("iconroom", button->size());
  }
  if (!text) return;
  const int textWidth = WidgetDumpTextWidth(button, button->text());
  const int textHeight = button->fontMetrics().height();
  QSize need(textWidth, textHeight);
  if (icon && button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
    // Stacked, the wider part sets the width and the heights add up; side by side, the widths and
    // the gap add up and the taller part sets the height. A 24x24 icon with a text of 50x16 needs
    // 50x40 stacked and, with a gap of 4, 78x24 side by side.
    need = QSize(std::max(textWidth, button->iconSize().width()),
                 button->iconSize().height() + textHeight);
  } else if (icon) {
    need = QSize(button->iconSize().width() + style_util::DpiScaledInt(4) + textWidth,
                 std::max(textHeight, button->iconSize().height()));
  }
  layout.Size("need", need);
  layout.Size("room", room);
}

// A label: its whole text in one line, or, word-wrapped, the height its width gives it; a
// picture at its size.
void WidgetDumpLabelLayout(const QLabel* label, WidgetDumpLayout& layout) {
  const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
  if (!pixmap.isNull()) {
    // The pixmap's size is in device pixels while the label's rectangle is in logical ones. A
    // 64x64 pixmap with a ratio of 2 is shown at 32x32, and that is what has to fit.
    layout.Size("icon", pixmap.size() / pixmap.devicePixelRatio());
    layout.Size("iconroom", label->contentsRect().size());
    return;
  }
  if (label->text().isEmpty()) return;
  if (label->wordWrap()) {
    layout.Flag("wrap");
    // The needed width is the label's own width on purpose, so that only the height can fall
    // short.
    layout.Size("need", QSize(label->width(), label->heightForWidth(label->width())));
  } else {
    layout.Size("need", label->minimumSizeHint());
  }
  // The whole label is the room here and not its contents rectangle, because both size hints above
  // already include the margins and the frame.
  layout.Size("room", label->size());
}

// Whether the widget paints over its rectangle (a plain container does not).
bool WidgetDumpPaints(const QWidget* widget) {
  // A true "systemType" property settles the answer before the class or the background is asked.
  if (widget->property("systemType").toBool()) return false;
  if (widget->autoFillBackground()) return true;
  // A QLabel is a QFrame as well, so it has to be asked first; the frame test knows nothing of a
  // label's text or picture.
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    return !label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull() ||
           label->frameShape() != QFrame::NoFrame;
  // A frame counts when it has a visible shape or a style sheet of its own, and a scroll area
  // counts in any case. Other frames end here as plain containers and never reach the class names
  // below.
  if (const auto* frame = qobject_cast<const QFrame*>(widget))
    return frame->frameShape() != QFrame::NoFrame || !frame->styleSheet().isEmpty() ||
           qobject_cast<const QAbstractScrollArea*>(widget) != nullptr;
  static const char* const kPainting[] = {"QAbstractButton", "QLineEdit",    "QComboBox",
                                          "QTabBar",         "QProgressBar", "QGroupBox",
                                          "QAbstractSlider"};
  for (const char* name : kPainting) {
    // The test by name also holds for derived classes, so "QAbstractButton" covers push buttons,
    // tool buttons, check boxes and radio buttons.
    if (widget->inherits(name)) return true;
  }
  return false;
}

// Whether the widget lies in the scrolled contents of a scroll area, which clips it by design.
bool WidgetDumpScrolled(const QWidget* widget) {
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr && !parent->isWindow();
       parent = parent->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    // Only the viewport's descendants are scrolled. For a button in a page inside a viewport, the
    // page fails the test and the viewport, one step up, passes it. The viewport itself and the
    // scroll bars beside it do not count, since they stay in place.
    if (area != nullptr && area->viewport() == parent) return true;
  }
  return false;
}

// A window reports only its caption and returns early; the other keys are for the widgets inside
// it.
QString WidgetDumpWidgetLayout(const QWidget* widget) {
  WidgetDumpLayout layout;
  if (widget->isWindow()) {
    if (const auto* dialog = qobject_cast<const StyledDlg*>(widget)) {
      const QRect caption = dialog->CaptionRect();
      if (!caption.isEmpty())
        layout.Rect("caption", caption.translated(widget->mapToGlobal(QPoint(0, 0))));
    }
    return layout.Text();
  }
  // A QToolButton is a QAbstractButton too, so it has to be tested first to get its own rules.
  if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
    WidgetDumpToolButtonLayout(tool, layout);
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    WidgetDumpButtonLayout(button, layout);
  } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    WidgetDumpLabelLayout(label, layout);
  }
  // Both sides are plain text: for a button the marks are already gone, so a button "&Open" with
  // the tooltip "Open" gets the flag.
  if (!widget->toolTip().isEmpty() && widget->toolTip() == WidgetDumpText(widget))
    layout.Flag("tip");
  if (WidgetDumpPaints(widget)) layout.Flag("paints");
  if (WidgetDumpScrolled(widget)) layout.Flag("scrolled");
  return layout.Text();
}

class WidgetDumpWriter {
 public:
  // The order of the list is the order of the fields in the file. The name and the text come from
  // outside and are escaped; the other fields are built here from keys and numbers or are class
  // names, which hold no tab or line feed.
  void Line(const QString& kind, int window, const QObject* object, bool enabled,
            const QString& state, const QRect& rect, const QString& text,
            const QString& layout = QStringLiteral("-")) {
    lines_ << QStringList{kind,
                          QString::number(window),
                          QString::fromLatin1(object->metaObject()->className()),
                          WidgetDumpEscape(object->objectName()),
                          enabled ? QStringLiteral("1") : QStringLiteral("0"),
                          state,
                          QString::number(rect.x()),
                          QString::number(rect.y()),
                          QString::number(rect.width()),
                          QString::number(rect.height()),
                          WidgetDumpEscape(text),
                          layout}
                  .join(QLatin1Char('\t'));
  }

  void Widget(int window, const QWidget* widget) {
    // A widget's position is relative to its parent, so its origin is mapped to the screen;
    // rectangles of different depths can then be compared directly.
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    Line(widget->isWindow() ? QStringLiteral("window") : QStringLiteral("widget"), window, widget,
         widget->isEnabled(), WidgetDumpState(widget), rect, WidgetDumpText(widget),
         WidgetDumpWidgetLayout(widget));
    if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) Tabs(window, tabs);
    if (const auto* header = qobject_cast<const QHeaderView*>(widget)) Sections(window, header);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) View(window, view);
    for (const QObject* child : widget->children()) {
      const auto* sub = qobject_cast<const QWidget*>(child);
      // A dialog can be a child of a widget and still be a window. It is left out here because the
      // list of top-level windows brings it with its own index; otherwise its lines would appear
      // twice.
      if (sub != nullptr && !sub->isWindow() && sub->isVisible()) Widget(window, sub);
    }
  }

  // Even without any visible window the text is one line feed and not empty, so it differs from
  // the empty text a new WidgetDump starts with and the file is created at the first tick.
  QByteArray Text() const { return (lines_.join(QLatin1Char('\n')) + '\n').toUtf8(); }

 private:
  void Tabs(int window, const QTabBar* tabs) {
    for (int i = 0; i < tabs->count(); ++i) {
      // Hidden tabs are passed over but keep their numbers: with tab 1 hidden, the lines carry
      // index 0 and index 2.
      if (!tabs->isTabVisible(i)) continue;
      const QRect local = tabs->tabRect(i);
      const QRect rect(tabs->mapToGlobal(local.topLeft()), local.size());
      Line(QStringLiteral("tab"), window, tabs, tabs->isEnabled() && tabs->isTabEnabled(i),
           QStringLiteral("index=%1").arg(i), rect, WidgetDumpWithoutMnemonics(tabs->tabText(i)),
           TabLayout(tabs, i));
    }
  }

  // A tab's text against the text rectangle the style gives it.
  static QString TabLayout(const QTabBar* tabs, int index) {
    WidgetDumpLayout layout;
    if (tabs->tabText(index).isEmpty()) return layout.Text();
    QStyleOptionTab option;
    option.initFrom(tabs);
    // Has to follow initFrom, which sets the rectangle of the whole tab bar; the style would then
    // lay the text out across all tabs.
    option.rect = tabs->tabRect(index);
    option.text = tabs->tabText(index);
    option.shape = tabs->shape();
    const QRect room = tabs->style()->subElementRect(QStyle::SE_TabBarTabText, &option, tabs);
    layout.Size("need", QSize(WidgetDumpTextWidth(tabs, tabs->tabText(index)),
                              tabs->fontMetrics().height()));
    layout.Size("room", room.size());
    if (!tabs->tabToolTip(index).isEmpty() &&
        tabs->tabToolTip(index) == WidgetDumpWithoutMnemonics(tabs->tabText(index))) {
      layout.Flag("tip");
    }
    return layout.Text();
  }

  // The visible sections of a header: the size their contents ask for against their size.
  void Sections(int window, const QHeaderView* header) {
    const QAbstractItemModel* model = header->model();
    if (model == nullptr) return;
    for (int logical = 0; logical < header->count(); ++logical) {
      if (header->isSectionHidden(logical) || header->sectionSize(logical) <= 0) continue;
      const QString text = model->headerData(logical, header->orientation()).toString();
      // The position takes scrolling into account and can be negative. A section 100 wide at -40
      // still shows 60 pixels and is written; at -120 it lies outside the viewport and is skipped
      // below.
      const int position = header->sectionViewportPosition(logical);
      const bool horizontal = header->orientation() == Qt::Horizontal;
      const QRect local = horizontal
                              ? QRect(position, 0, header->sectionSize(logical), header->height())
                              : QRect(0, position, header->width(), header->sectionSize(logical));
      if (!local.intersects(header->viewport()->rect())) continue;
      WidgetDumpLayout layout;
      if (!text.isEmpty() && horizontal) {
        // The hint is a width for a horizontal header, so the height is filled in with the
        // section's own and only the width is compared. Vertical headers get no sizes.
        layout.Size("need", QSize(header->sectionSizeHint(logical), local.height()));
        layout.Size("room", local.size());
      }
      const QRect rect(header->viewport()->mapToGlobal(local.topLeft()), local.size());
      Line(QStringLiteral("section"), window, header, header->isEnabled(),
           QStringLiteral("index=%1").arg(logical), rect, text, layout.Text());
    }
  }

  void View(int window, const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (model == nullptr) return;
    // The count starts anew for each view, so a long list in one view does not cut the next one
    // short.
    cells_ = 0;
    Rows(window, view, model, view->rootIndex(), 0);
  }

  // Calls itself for expanded tree rows with a depth one higher; a view that is not a tree gives
  // only the rows right under its root index.
  void Rows(int window, const QAbstractItemView* view, const QAbstractItemModel* model,
            const QModelIndex& parent, int depth) {
    const auto* tree = qobject_cast<const QTreeView*>(view);
    const QRect visible = view->viewport()->rect();
    // The limit is tested before a row, so a row once begun is written whole: at 1999 cells, a row
    // of three ends the dump of the view at 2002.
    for (int row = 0; row < model->rowCount(parent) && cells_ < kWidgetDumpMaxCells; ++row) {
      // A hidden row takes its children with it, because the jump also skips the descent below.
      if (tree != nullptr && tree->isRowHidden(row, parent)) continue;
      for (int column = 0; column < model->columnCount(parent); ++column) {
        const QModelIndex index = model->index(row, column, parent);
        const QRect local = view->visualRect(index);
        if (!local.isValid() || !local.intersects(visible)) continue;
        QString state = QStringLiteral("row=%1,column=%2,depth=%3").arg(row).arg(column).arg(depth);
        const QVariant checked = index.data(Qt::CheckStateRole);
        if (checked.isValid()) state += QStringLiteral(",checked=%1").arg(checked.toInt());
        const bool spanned =
            tree != nullptr && column == 0 && tree->isFirstColumnSpanned(row, parent);
        // The text of a spanned row may run on to the right edge of the viewport: from a left edge
        // at 20 to a right edge at 399 its room is 380 wide. The rectangle in the line stays the
        // one the view reports.
        const QRect room =
            spanned ? QRect(local.topLeft(), QPoint(visible.right(), local.bottom())) : local;
        const QRect rect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
        Line(QStringLiteral("row"), window, view,
             view->isEnabled() && (index.flags() & Qt::ItemIsEnabled) != 0, state, rect,
             index.data(Qt::DisplayRole).toString(), CellLayout(view, index, room));
        ++cells_;
      }
      const QModelIndex first = model->index(row, 0, parent);
      // The descent does not depend on whether the row itself was written, since a parent scrolled
      // out above can have children in view.
      if (tree != nullptr && tree->isExpanded(first)) Rows(window, view, model, first, depth + 1);
    }
  }

  // A cell drawn by the plain delegate: the width its contents ask for against its own.
  // The cells of the item widgets hold plain texts and icons whatever their delegate paints
  // besides; those of other views only when a delegate that sizes them as Qt's own do draws them
  // (the checking details' delegate only adds its icons).
  QString CellLayout(const QAbstractItemView* view, const QModelIndex& index, const QRect& room) {
    WidgetDumpLayout layout;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QAbstractItemDelegate* delegate = view->itemDelegate(index);
    if (text.isEmpty() || delegate == nullptr) return layout.Text();
    const QMetaObject* kind = delegate->metaObject();
    // Comparing the meta-objects matches exactly these two classes and not their subclasses, which
    // may paint and size a cell in their own way.
    if (kind != &QStyledItemDelegate::staticMetaObject &&
        kind != &QItemDelegate::staticMetaObject &&
        qstrcmp(kind->className(), "CheckingDetailsDelegate") != 0) {
      if (!view->inherits("QTreeWidget") && !view->inherits("QListWidget") &&
          !view->inherits("QTableWidget")) {
        return layout.Text();
      }
      // From here on the plain delegate stands in for the view's own and measures only the text
      // and icon.
      delegate = &plain_;
    }
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    // An unset icon size is invalid; the style's small icon size then takes its place, as in Qt's
    // own views.
    option.decorationSize = view->iconSize().isValid()
                                ? view->iconSize()
                                : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize),
                                        view->style()->pixelMetric(QStyle::PM_SmallIconSize));
    option.rect = room;
    const QSize hint = delegate->sizeHint(option, index);
    // The height is cut to the room's, so only the width can fall short: a hint of 120x40 in a
    // room of 100x20 is written as need=120x20.
    layout.Size("need", QSize(hint.width(), std::min(hint.height(), room.height())));
    layout.Size("room", room.size());
    if (index.data(Qt::ToolTipRole).toString() == text) layout.Flag("tip");
    return layout.Text();
  }

  QStringList lines_;
  int cells_ = 0;
  QStyledItemDelegate plain_;
};

// The timer is a child of this object and this object a child of the owner, so both end with the
// owner. The class needs no Q_OBJECT, because the slot is connected by member pointer.
class WidgetDump : public QObject {
 public:
  WidgetDump(const QString& path, QObject* owner) : QObject(owner), path_(path) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &WidgetDump::Write);
    timer->start(kWidgetDumpIntervalMs);
  }

 private:
  void Write() {
    const QByteArray text = quibgui::TestWidgetDumpText();
    // An unchanged interface leaves the file alone, so its modification time tells when something
    // last changed.
    if (text == last_) return;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
      return;  // the next tick tries again
    // Set only after a successful commit. After a failure the old text stays here, and the file is
    // written at a later tick even if the interface no longer changes.
    last_ = text;
  }

  QString path_;
  QByteArray last_;
};

}  // namespace

namespace quibgui {

QByteArray TestWidgetDumpText() {
  WidgetDumpWriter writer;
  int window = 0;
  for (const QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    // The number rises only for visible windows, so there are no gaps. It ties the lines of one
    // dump together and can change for a window when others open or close.
    writer.Widget(window++, top);
  }
  return writer.Text();
}

void StartTestWidgetDump(QObject* owner) {
  const QString path = qEnvironmentVariable("QUIBL_TEST_WIDGETS");
  if (path.isEmpty()) return;
  new WidgetDump(path, owner);  // owned by `owner`
}

}  // namespace quibgui
