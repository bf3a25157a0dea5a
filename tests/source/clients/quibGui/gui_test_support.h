// Shared helpers of the interface module's tests: the process's one application object
// (offscreen unless the test run names a platform), a stepped monotonic clock, frame matching
// against image strips, and temporary strip images with one flat colour per frame.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <QWidget>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "gui_util.h"
#include "image_strip.h"
#include "resources.h"

namespace quibgui_test {

// The process's application, made on first use. Cases that must run before it exists do not call
// this.
inline QApplication* EnsureApp() {
  static int argc = 3;
  static char name[] = "quibgui_tests";
  static char flag[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {name, flag, platform, nullptr};
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  quibgui::AddQtPluginFolder();
  // Offscreen cases run at 96 DPI unless the run names another (the per-DPI cases); under Xvfb the
  // X server's DPI holds.
  const QByteArray platform_name = qgetenv("QT_QPA_PLATFORM");
  if ((platform_name.isEmpty() || platform_name == "offscreen") &&
      qEnvironmentVariableIsEmpty("QT_FONT_DPI")) {
    qputenv("QT_FONT_DPI", "96");
  }
  // A run that names a platform (the Xvfb cases) keeps it.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) argc = 1;
  // Lives for the whole process.
  static QApplication* const app = new QApplication(argc, argv);
  return app;
}

// A fixture for cases that need the application.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApp(); }
};

// The interface's monotonic clock, stepped by hand.
struct SteppedClock {
  static qint64& Now() {
    static qint64 now = 0;
    return now;
  }
  static qint64 Read() { return Now(); }
  SteppedClock() { gui_util::SetMonotonicClock(&SteppedClock::Read); }
  ~SteppedClock() { gui_util::SetMonotonicClock(nullptr); }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;
};

// The index of the strip frame whose pixels equal the image's (scaled to the frame size first
// when the sizes differ), or -1.
inline int MatchingFrame(const QImage& drawn, const ImageStrip& strip) {
  const QImage probe = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < strip.Count(); ++i) {
    QImage frame = strip.Frame(i).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (frame.size() != probe.size()) {
      frame = frame.scaled(probe.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    if (frame == probe) return i;
  }
  return -1;
}

// An empty transparent image to paint on.
inline QImage Canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A flat colour per frame: frame i is Hue(i).
inline QColor Hue(int frame) { return QColor(QColor::fromHsv((frame * 47) % 360, 255, 200).rgb()); }

// Writes a strip image of `width` x `height` in which every `frameWidth` columns have their own
// flat colour; returns its path inside `dir`.
inline QString WriteStrip(const QTemporaryDir& dir, const QString& name, int width, int height,
                          int frameWidth) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  for (int x = 0, i = 0; x + frameWidth <= width && frameWidth > 0; x += frameWidth, ++i) {
    p.fillRect(x, 0, frameWidth, height, Hue(i));
  }
  p.end();
  const QString path = dir.filePath(name);
  image.save(path, "PNG");
  return path;
}

// A press at `from`, a move to `to` with the button held and a release there, in the widget's
// coordinates, delivered to the widget itself.
inline void Drag(QWidget* widget, QPoint from, QPoint to, Qt::MouseButton button) {
  const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButton which,
                             Qt::MouseButtons held) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), which, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, from, button, button);
  send(QEvent::MouseMove, to, Qt::NoButton, button);
  send(QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

}  // namespace quibgui_test
