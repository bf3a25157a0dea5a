// The base of every window of the interface: a frameless dialog that paints its own frame and
// caption, carries its own close, maximise and minimise buttons, moves when its header is
// dragged, rounds its corners, can be locked against closing, and grows on screens above 96 DPI.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include "image_strip.h"

class QLayout;
class QToolButton;

class StyledDlg : public QDialog {
  Q_OBJECT

 public:
  explicit StyledDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~StyledDlg() override;

  // Locks or unlocks the window against closing; the close button follows.
  virtual void LockWindow(bool bLock);
  bool IsWindowLocked() const { return m_locked; }

  // Removes the rectangle from the title drag area (down to the header's bottom).
  void ExcludeFromDragArea(QRect rect);
  QRect ClientRect() const { return m_clientRect; }
  QRegion DragArea() const { return m_dragArea; }
  void DrawTitle(QPainter* painter, const QString& title);
  // Where the painted caption (icon and title) lies in the window; empty when none is painted.
  virtual QRect CaptionRect() const;
  // Paints the green frame strip around the rectangle (cached per size).
  void DrawGreenFrame(QPainter* painter, const QRect& rect);

  // Enlarges the widget and scales its layouts by the screen scale factor.
  static void ScaleToDpi(QWidget* widget);
  // Prints one layout's spacing and margins (a diagnostic).
  static void DumpLayout(QLayout* layout);

 public slots:
  void toggleMaximize();
  void toggleMinimize();

 protected slots:
  // Runs once, at the first show or at the first event 1000; overrides call the base first.
  virtual void onInit();

 protected:
  // Where DrawTitle puts the title.
  QRect TitleRect(const QString& title) const;
  // Paints the body before the frame; nothing in the base.
  virtual void PaintBody(QPainter* painter, const QRect& clientRect);

  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

  QToolButton* m_closeButton = nullptr;
  QToolButton* m_minButton = nullptr;
  QToolButton* m_maxButton = nullptr;

 private:
  bool IsMainWindow() const;
  void RunInit();
  void LoadFrame(bool main, bool big);
  void UpdateTitleArea();
  void PaintFrame(QPainter* painter);

  bool m_initDone = false;
  // Frame pieces: tll, tl, tc, tr, trr, bll, bl, bc, br, brr, ml, mr.
  QPixmap m_tll, m_tl, m_tc, m_tr, m_trr, m_bll, m_bl, m_bc, m_br, m_brr, m_ml, m_mr;
  QRegion m_leftBottom, m_leftTop, m_rightBottom, m_rightTop;
  QPixmap m_sizeGrip;
  QRect m_clientRect;
  QRegion m_dragArea;
  int m_headerHeight = 0;
  QRect m_iconRect;
  ImageStrip m_greenFrame;
  QRect m_restoreGeometry;
  bool m_maximized = false;
  bool m_locked = false;
  QPoint m_dragOffset;
  bool m_dragging = false;
};
