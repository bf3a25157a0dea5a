// The action-choice window against Qt's plain list, side by side in one run (times, peak memory,
// ratios): the window over 100,000 threat rows (construction, first paint, the layout and the
// scroll to the end, "Skip all" with its repaint, a "Continue" refused with the message box
// answered, an accepted "Continue"); and a QStringListModel of the same names in a plain
// QListView for the phases it has. Offscreen, no assertion.
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <memory>

#include "ActionsChoiceDlg.h"
#include "ThreatListView.h"
#include "dialog_shots.h"
#include "gui_bench_support.h"
#include "offscreen_gui_app.h"
#include "threat_list_host.h"

namespace {

using quibgui_bench::FinishLayout;
using quibgui_bench::Ms;
using quibgui_bench::ResetPeak;
using quibgui_bench::StatusKb;

constexpr int kChoiceRows = 100000;
constexpr int kChoicePhases = 7;

struct ChoicePhases {
  const char* names[kChoicePhases] = {
      "construction",       "first paint",      "layout to the end", "scroll to the end",
      "skip all + repaint", "refused continue", "accepted continue"};
  double ms[kChoicePhases] = {};
  bool measured[kChoicePhases] = {};
  long peakKb = 0;  // above the resident size at the start
};

ChoicePhases RunActionsChoice() {
  ChoicePhases p;
  quibgui_test::FillSampleThreatRows(kChoiceRows);
  const long startKb = ResetPeak();
  std::unique_ptr<ActionsChoiceDlg> dialog;
  p.ms[0] = Ms([&] { dialog = std::make_unique<ActionsChoiceDlg>(); });
  QListView* view = dialog->ListView();
  quibgui_bench::TimeShowLayoutScroll(dialog.get(), view, p.ms + 1);
  p.ms[4] = Ms([&] {
    dialog->findChild<QToolButton*>(QStringLiteral("buttonSkipAll"))->click();
    view->viewport()->repaint();
    FinishLayout(view);
  });
  auto* next = dialog->findChild<QPushButton*>(QStringLiteral("buttonContinue"));
  std::vector<ThreatInfoBlock>& rows = quibgui_test::ThreatRows();
  rows.front().selectedAction = -1;  // the first row (it offers actions) waits again
  p.ms[5] = Ms([&] {
    quibgui_shots::PressFirstButtonOfNextModal(dialog.get(), 0);
    next->click();
    view->viewport()->repaint();
  });
  if (!dialog->isVisible()) std::fprintf(stderr, "the refused continue closed the window\n");
  rows.front().selectedAction = 0;
  p.ms[6] = Ms([&] { next->click(); });
  if (dialog->isVisible()) std::fprintf(stderr, "the accepted continue left the window open\n");
  for (int i = 0; i < kChoicePhases; ++i) p.measured[i] = true;
  p.peakKb = StatusKb("VmHWM:") - startKb;
  dialog.reset();
  rows.clear();
  return p;
}

ChoicePhases RunPlainChoiceList() {
  ChoicePhases p;
  QStringList names;
  names.reserve(kChoiceRows);
  for (int i = 0; i < kChoiceRows; ++i) {
    names << QString::fromStdWString(quibgui_test::SampleThreatRow(i).detectName);
  }
  const long startKb = ResetPeak();
  const quibgui_bench::PlainList list = quibgui_bench::TimePlainList(names, p.ms);
  for (int i = 0; i < 5; ++i) p.measured[i] = true;
  p.peakKb = StatusKb("VmHWM:") - startKb;
  return p;
}

}  // namespace

int main(int /*argc*/, char** argv) {
  qputenv("QT_FONT_DPI", "96");
  const auto app = quibgui_bench::MakeOffscreenApp(argv[0]);
  quibgui_bench::InstallInterfaceLook();

  const ChoicePhases plain = RunPlainChoiceList();
  const ChoicePhases ours = RunActionsChoice();
  std::printf("action choice over %d rows, offscreen at 96 DPI (ms)\n", kChoiceRows);
  std::printf("  %-30s %14s %12s %8s\n", "", "ActionsChoice", "QListView", "ratio");
  for (int i = 0; i < kChoicePhases; ++i) {
    if (plain.measured[i]) {
      std::printf("  %-30s %14.1f %12.1f %8.2f\n", ours.names[i], ours.ms[i], plain.ms[i],
                  plain.ms[i] > 0 ? ours.ms[i] / plain.ms[i] : 0.0);
    } else {
      std::printf("  %-30s %14.1f %12s %8s\n", ours.names[i], ours.ms[i], "-", "-");
    }
  }
  std::printf(
      "  %-30s %11ld kB %9ld kB %8.2f\n", "peak memory above the start", ours.peakKb, plain.peakKb,
      plain.peakKb > 0 ? static_cast<double>(ours.peakKb) / static_cast<double>(plain.peakKb)
                       : 0.0);
  return 0;
}
