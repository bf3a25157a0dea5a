// The delegate that draws a row of the threat list (fold icon, detection name, object, category,
// action box, parameters, separator) and handles its mouse: the fold icon expands the row, the
// action box opens an action editor, a drag elsewhere selects text across rows like a text view.
// Qt thread only.
#pragma once

#include <QComboBox>
#include <QItemDelegate>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "image_strip.h"

class QAbstractItemView;
class QMouseEvent;

// The action editor: a combo box that hides itself shortly after its list closes.
class MyComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
  void hidePopup() override;
};

class ThreatDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit ThreatDelegate(QObject* parent = nullptr);
  ~ThreatDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // A mouse press, release or move over the view's viewport, with the row under the cursor and
  // that row's rectangle; true when the delegate has consumed it (the view then leaves it alone).
  bool MouseEvent(QMouseEvent* event, const QModelIndex& index, const QRect& rowRect);

  // The text selection in content coordinates (start has the smaller y); false without one.
  bool HasTextSelection() const { return m_hasSelection; }
  QPoint SelectionStart() const { return m_selectionStart; }
  QPoint SelectionEnd() const { return m_selectionEnd; }

 signals:
  void closeAllEditors();
  void selectAllAction();
  void clearSelectionAction();

 public slots:
  void selectAll();
  void clearSelection();
  void closeEditors();

 private slots:
  void commitDataAndCloseEditor();

 private:
  QAbstractItemView* View() const;
  int VerticalOffset() const;
  QRect FoldBox() const;
  // Whether the row shows an action box: it allows actions and holds none or one of them.
  static bool HasActionBox(const QModelIndex& index);
  bool InActionBox(const QModelIndex& index, const QRect& rowRect, const QPoint& pos) const;
  void SetSelection(const QPoint& from, const QPoint& to);
  void RepaintViewport() const;
  static void FillEditor(QComboBox* combo, const QModelIndex& index);

  // Each draws its lines and returns their selected text.
  QString PaintMainText(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index, const QRect& rect) const;
  void PaintActionBox(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index, const QRect& box) const;
  QString PaintParameters(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index, const QRect& rect, bool mainSelected) const;
  // One line of text in the box, elided with the mode, drawn with its selected part highlighted;
  // returns that part.
  QString PaintSelectableText(QPainter* painter, const QRect& box, const QString& text,
                              Qt::TextElideMode mode) const;

  QPoint m_lastMousePos{0, 0};  // viewport coordinates
  QSize m_editorSize;
  // The action box of the last painted row: horizontally from the row's left, vertically from the
  // top of the row's main text.
  mutable QRect m_actionBox;
  ImageStrip m_foldOn;
  ImageStrip m_foldOff;
  QPixmap m_separator;
  QPoint m_selectionStart;  // content coordinates: viewport y plus the vertical scroll offset
  QPoint m_selectionEnd;
  bool m_hasSelection = false;
  QPoint m_dragStart;
  bool m_dragging = false;
  bool m_selectionEnabled = true;
};
