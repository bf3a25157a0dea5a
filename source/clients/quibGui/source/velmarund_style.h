// The interface's widget style: glass push and tool buttons, combo-box drop-downs, check boxes,
// radio buttons, tree branches, tabs, progress bars and green frames, DPI-scaled metrics, and
// Qt's "Windows" style for everything else. Qt thread only.
#pragma once

#include <QBasicTimer>
#include <QCommonStyle>
#include <QList>
#include <QPointer>

#include "image_strip.h"

class QStyleOptionProgressBar;
class QStyleOptionViewItem;

// One busy progress bar being animated: when its current sweep started.
class Animation {
 public:
  virtual ~Animation() = default;
  qint64 start = 0;  // milliseconds of the interface's monotonic clock
  QPointer<QWidget> widget;
};

class VelmarundStyle : public QCommonStyle {
  Q_OBJECT

 public:
  // Falls back on Qt's "Windows" style.
  VelmarundStyle();
  // Falls back on `fallback` (owned; null: QCommonStyle answers).
  explicit VelmarundStyle(QStyle* fallback);
  ~VelmarundStyle() override;

  // Switches the DPI-scaled layout metrics on or off; returns the previous setting.
  bool SetScaledMetrics(bool on);

  using QCommonStyle::polish;
  using QCommonStyle::unpolish;
  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

  // ---- painters -------------------------------------------------------------------------------
  void DrawGlassButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
  void DrawDropDown(const QStyleOption* option, QPainter* painter) const;
  void DrawCheckGlass(const QStyleOption* option, QPainter* painter) const;
  void DrawRadioIndicator(const QStyleOption* option, QPainter* painter) const;
  void DrawTreeBranch(const QStyleOption* option, QPainter* painter) const;
  // False when the green frame strip cannot be had (the request then falls through).
  bool DrawGreenFrame(const QStyleOption* option, QPainter* painter) const;
  void DrawTabShape(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
  void DrawToolButtonLabel(const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const;
  void DrawProgressBar(const QStyleOptionProgressBar* option, QPainter* painter,
                       const QWidget* widget) const;
  void DrawProgressStrip(QPainter* painter, const QRect& rect, int filled) const;

  // ---- busy-bar animations --------------------------------------------------------------------
  Animation* FindAnimation(const QWidget* widget) const;
  void StopAnimation(const QWidget* widget);
  // Takes ownership; replaces an animation of the same widget and starts the shared timer.
  void StartAnimation(Animation* animation);
  int AnimationCount() const { return static_cast<int>(m_animations.size()); }
  bool IsAnimationTimerActive() const { return m_animationTimer.isActive(); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  int LayoutMargin(bool window) const;
  int LayoutSpacing() const;
  void DrawPushButtonLabel(const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const;
  void DrawBusyBar(const QStyleOptionProgressBar* option, QPainter* painter,
                   const QWidget* widget) const;
  // The layout of a view item's check, decoration and text rectangles.
  void viewItemLayout(const QStyleOptionViewItem* option, QRect* checkRect, QRect* pixmapRect,
                      QRect* textRect) const;
  QSize viewItemSize(const QStyleOptionViewItem* option, int role) const;

  mutable ImageStrip m_tabStrip;
  mutable GlassPainter m_buttonGlass;
  mutable ImageStrip m_progressStrip;
  QList<Animation*> m_animations;
  QBasicTimer m_animationTimer;
  QStyle* m_fallback = nullptr;
  bool m_scaledMetrics = true;
};
