// The test build's widget dump (see test_widget_dump.h); the release build leaves this file out.
#include "test_widget_dump.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

namespace {

constexpr int kWidgetDumpIntervalMs = 100;
// Bounds the rows written per item view (a view shows far fewer at once).
constexpr int kWidgetDumpMaxCells = 2000;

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
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    plain.append(text[i]);
  }
  return plain;
}

QString WidgetDumpLabelText(const QLabel* label) {
  QString text = label->text();
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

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
  if (property >= 0 && meta->property(property).type() == QVariant::String)
    return meta->property(property).read(widget).toString();
  return {};
}

QString WidgetDumpState(const QWidget* widget) {
  QStringList state;
  if (widget->isWindow()) {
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

class WidgetDumpWriter {
 public:
  void Line(const QString& kind, int window, const QObject* object, bool enabled,
            const QString& state, const QRect& rect, const QString& text) {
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
                          WidgetDumpEscape(text)}
                  .join(QLatin1Char('\t'));
  }

  void Widget(int window, const QWidget* widget) {
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    Line(widget->isWindow() ? QStringLiteral("window") : QStringLiteral("widget"), window, widget,
         widget->isEnabled(), WidgetDumpState(widget), rect, WidgetDumpText(widget));
    if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) Tabs(window, tabs);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) View(window, view);
    for (const QObject* child : widget->children()) {
      const auto* sub = qobject_cast<const QWidget*>(child);
      if (sub != nullptr && !sub->isWindow() && sub->isVisible()) Widget(window, sub);
    }
  }

  QByteArray Text() const { return (lines_.join(QLatin1Char('\n')) + '\n').toUtf8(); }

 private:
  void Tabs(int window, const QTabBar* tabs) {
    for (int i = 0; i < tabs->count(); ++i) {
      if (!tabs->isTabVisible(i)) continue;
      const QRect local = tabs->tabRect(i);
      const QRect rect(tabs->mapToGlobal(local.topLeft()), local.size());
      Line(QStringLiteral("tab"), window, tabs, tabs->isEnabled() && tabs->isTabEnabled(i),
           QStringLiteral("index=%1").arg(i), rect, WidgetDumpWithoutMnemonics(tabs->tabText(i)));
    }
  }

  void View(int window, const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (model == nullptr) return;
    cells_ = 0;
    Rows(window, view, model, view->rootIndex(), 0);
  }

  void Rows(int window, const QAbstractItemView* view, const QAbstractItemModel* model,
            const QModelIndex& parent, int depth) {
    const auto* tree = qobject_cast<const QTreeView*>(view);
    const QRect visible = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(parent) && cells_ < kWidgetDumpMaxCells; ++row) {
      if (tree != nullptr && tree->isRowHidden(row, parent)) continue;
      for (int column = 0; column < model->columnCount(parent); ++column) {
        const QModelIndex index = model->index(row, column, parent);
        const QRect local = view->visualRect(index);
        if (!local.isValid() || !local.intersects(visible)) continue;
        QString state = QStringLiteral("row=%1,column=%2,depth=%3").arg(row).arg(column).arg(depth);
        const QVariant checked = index.data(Qt::CheckStateRole);
        if (checked.isValid()) state += QStringLiteral(",checked=%1").arg(checked.toInt());
        const QRect rect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
        Line(QStringLiteral("row"), window, view,
             view->isEnabled() && (index.flags() & Qt::ItemIsEnabled) != 0, state, rect,
             index.data(Qt::DisplayRole).toString());
        ++cells_;
      }
      const QModelIndex first = model->index(row, 0, parent);
      if (tree != nullptr && tree->isExpanded(first)) Rows(window, view, model, first, depth + 1);
    }
  }

  QStringList lines_;
  int cells_ = 0;
};

class WidgetDump : public QObject {
 public:
  WidgetDump(const QString& path, QObject* owner) : QObject(owner), path_(path) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &WidgetDump::Write);
    timer->start(kWidgetDumpIntervalMs);
  }

 private:
  void Write() {
    WidgetDumpWriter writer;
    int window = 0;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      writer.Widget(window++, top);
    }
    const QByteArray text = writer.Text();
    if (text == last_) return;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
      return;  // the next tick tries again
    last_ = text;
  }

  QString path_;
  QByteArray last_;
};

}  // namespace

namespace quibgui {

void StartTestWidgetDump(QObject* owner) {
  const QString path = qEnvironmentVariable("QUIBL_TEST_WIDGETS");
  if (path.isEmpty()) return;
  new WidgetDump(path, owner);  // owned by `owner`
}

}  // namespace quibgui
