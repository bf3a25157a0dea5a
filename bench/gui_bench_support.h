// What the interface benchmarks share: the process's memory figures from /proc, timing one piece
// of work, showing a window, running a list view's batched layout to its end, and the
// interface's faces and style.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QListView>
#include <QStringList>
#include <QStringListModel>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

#include "velmarund_style.h"

namespace quibgui_bench {

// A field of /proc/self/status in kB ("VmHWM:" the peak resident size, "VmRSS:" the current).
inline long StatusKb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

// Resets the peak to the current resident size and returns that size.
inline long ResetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
  return StatusKb("VmRSS:");
}

inline double Ms(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Runs events until a (batched) layout has reached the last row.
inline void FinishLayout(QListView* view) {
  const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
  while (!view->visualRect(last).isValid()) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

inline void Show(QWidget* window) {
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) std::fprintf(stderr, "window not exposed\n");
}

// Times, into ms[0] to ms[2]: showing the window with the list's first paint, the list's layout to
// its end, and the scroll to the end with its repaint.
inline void TimeShowLayoutScroll(QWidget* window, QListView* view, double* ms) {
  ms[0] = Ms([&] {
    Show(window);
    view->viewport()->repaint();
  });
  ms[1] = Ms([&] { FinishLayout(view); });
  ms[2] = Ms([&] {
    view->scrollToBottom();
    view->viewport()->repaint();
  });
}

// Qt's plain list, the yardstick of the interface's lists.
struct PlainList {
  std::unique_ptr<QStringListModel> model;
  std::unique_ptr<QListView> view;
};

// Times, into ms[0] to ms[4]: the model and the view over the names (748 x 519, the threat list's
// viewport), the first paint, the layout to the end, the scroll to the end, and a change of every
// row with its repaint. Returns the list for further phases.
inline PlainList TimePlainList(const QStringList& names, double* ms) {
  PlainList list;
  ms[0] = Ms([&] {
    list.model = std::make_unique<QStringListModel>(names);
    list.view = std::make_unique<QListView>();
    list.view->setModel(list.model.get());
    list.view->resize(748, 519);
  });
  QListView* view = list.view.get();
  TimeShowLayoutScroll(view, view, ms + 1);
  ms[4] = Ms([&] {
    const int rows = list.model->rowCount();
    emit list.model->dataChanged(list.model->index(0, 0), list.model->index(rows - 1, 0));
    view->viewport()->repaint();
    FinishLayout(view);
  });
  return list;
}

// The interface's two faces from the bundle and its widget style, which the application owns.
inline void InstallInterfaceLook() {
  for (const QString& face : {QStringLiteral("Regular"), QStringLiteral("SemiBold")}) {
    QFontDatabase::addApplicationFont(
        QStringLiteral(":/fonts/Velmarund Sans Text %1.ttf").arg(face));
  }
  QApplication::setStyle(new VelmarundStyle);
}

}  // namespace quibgui_bench
