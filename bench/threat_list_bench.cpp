// The threat list against Qt's plain list, side by side in one run (times, peak memory, ratios):
// the view in its host window over 100,000 threat rows (model and view over the rows, first
// paint, the batched layout to its end, scroll to the end, "Skip all" with its repaint, expand
// all, select all with the copy), and 999 rows re-sorted through the sort proxy; each against a
// QStringListModel of the same names in a plain QListView. Offscreen, no assertion.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QListView>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gui_bench_support.h"
#include "offscreen_gui_app.h"
#include "threat_list_host.h"
#include "velmarund_style.h"

namespace {

using quibgui_bench::FinishLayout;
using quibgui_bench::Ms;
using quibgui_bench::ResetPeak;
using quibgui_bench::StatusKb;

constexpr int kRows = 100000;
constexpr int kSortRows = 999;
constexpr int kSorts = 200;

struct Phases {
  const char* names[7] = {"model and view over the rows",
                          "first paint",
                          "layout to the end",
                          "scroll to the end",
                          "skip all + repaint",
                          "expand all + layout",
                          "select all + copy"};
  double ms[7] = {};
  long peakKb = 0;  // above the resident size at the start
};

Phases RunThreatList() {
  Phases p;
  quibgui_test::FillSampleThreatRows(kRows);
  const long startKb = ResetPeak();
  std::unique_ptr<quibgui_test::ThreatListHost> host;
  p.ms[0] = Ms([&] { host = std::make_unique<quibgui_test::ThreatListHost>(); });
  QListView* view = host->view;
  quibgui_bench::TimeShowLayoutScroll(host.get(), view, p.ms + 1);
  p.ms[4] = Ms([&] {
    host->model->setSkipAction();
    view->viewport()->repaint();
    FinishLayout(view);
  });
  p.ms[5] = Ms([&] {
    host->model->expendAll();
    FinishLayout(view);
    view->viewport()->repaint();
  });
  p.ms[6] = Ms([&] {
    host->delegate->selectAll();
    view->viewport()->repaint();
    host->model->copySelectedAction();
  });
  p.peakKb = StatusKb("VmHWM:") - startKb;
  host.reset();
  quibgui_test::ThreatRows().clear();
  return p;
}

Phases RunPlainList() {
  Phases p;
  QStringList names;
  names.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    names << QString::fromStdWString(quibgui_test::SampleThreatRow(i).detectName);
  }
  const long startKb = ResetPeak();
  const quibgui_bench::PlainList list = quibgui_bench::TimePlainList(names, p.ms);
  QStringListModel* model = list.model.get();
  QListView* view = list.view.get();
  p.ms[5] = Ms([&] {
    emit model->layoutChanged();
    FinishLayout(view);
    view->viewport()->repaint();
  });
  p.ms[6] = Ms([&] {
    view->selectAll();
    view->viewport()->repaint();
    QStringList texts;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
      texts << index.data().toString();
    }
    QGuiApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
  });
  p.peakKb = StatusKb("VmHWM:") - startKb;
  return p;
}

// Re-sorts the list back and forth, the pending rows changing between the sorts.
double SortThreatRows() {
  quibgui_test::FillSampleThreatRows(kSortRows);
  ThreatListModel model;
  MySortModel sorted;
  sorted.setSourceModel(&model);
  const double ms = Ms([&] {
    for (int i = 0; i < kSorts; ++i) {
      if (i % 2 == 0) {
        model.setDefaultAction();
      } else {
        model.setSkipAction();
      }
      sorted.sort(-1);
      sorted.sort(0);
    }
  });
  quibgui_test::ThreatRows().clear();
  return ms;
}

double SortPlainRows() {
  QStringList names;
  for (int i = 0; i < kSortRows; ++i) {
    names << QString::fromStdWString(quibgui_test::SampleThreatRow(i).detectName);
  }
  QStringListModel model(names);
  QSortFilterProxyModel sorted;
  sorted.setSourceModel(&model);
  return Ms([&] {
    for (int i = 0; i < kSorts; ++i) {
      emit model.dataChanged(model.index(0, 0), model.index(kSortRows - 1, 0));
      sorted.sort(-1);
      sorted.sort(0);
    }
  });
}

}  // namespace

int main(int /*argc*/, char** argv) {
  qputenv("QT_FONT_DPI", "96");
  const auto app = quibgui_bench::MakeOffscreenApp(argv[0]);
  quibgui_bench::InstallInterfaceLook();

  const Phases plain = RunPlainList();
  const Phases ours = RunThreatList();
  std::printf("threat list over %d rows, offscreen at 96 DPI (ms)\n", kRows);
  std::printf("  %-30s %12s %12s %8s\n", "", "ThreatList", "QListView", "ratio");
  for (int i = 0; i < 7; ++i) {
    std::printf("  %-30s %12.1f %12.1f %8.2f\n", ours.names[i], ours.ms[i], plain.ms[i],
                plain.ms[i] > 0 ? ours.ms[i] / plain.ms[i] : 0.0);
  }
  std::printf(
      "  %-30s %9ld kB %9ld kB %8.2f\n", "peak memory above the start", ours.peakKb, plain.peakKb,
      plain.peakKb > 0 ? static_cast<double>(ours.peakKb) / static_cast<double>(plain.peakKb)
                       : 0.0);
  const double sortOurs = SortThreatRows();
  const double sortPlain = SortPlainRows();
  std::printf("%d rows re-sorted %d times through the sort proxy (ms)\n", kSortRows, kSorts);
  std::printf("  MySortModel: %8.1f  QSortFilterProxyModel over names: %8.1f  ratio %.2f\n",
              sortOurs, sortPlain, sortPlain > 0 ? sortOurs / sortPlain : 0.0);
  return 0;
}
