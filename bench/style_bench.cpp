// The busy progress bar of the interface's style against Qt's "Fusion" style: a 400 x 33 bar
// painted offscreen 10,000 times through each, side by side in one run (times and ratio).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>
#include <cstdio>
#include <memory>

#include "resources.h"
#include "velmarund_style.h"

namespace {

constexpr int kPaints = 10000;

// Gives the total milliseconds of kPaints rounds. Filling the canvas and opening the painter are
// timed too; both styles pay that same cost, so it pulls the ratio towards 1.
double PaintMs(QStyle* style, QProgressBar* bar) {
  QStyleOptionProgressBar option;
  option.initFrom(bar);
  option.rect = QRect(0, 0, 400, 33);
  // Qt draws a progress bar as busy when minimum and maximum are both 0.
  option.minimum = 0;
  option.maximum = 0;
  option.progress = 0;
  option.orientation = Qt::Horizontal;
  QImage canvas(400, 33, QImage::Format_ARGB32_Premultiplied);
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < kPaints; ++i) {
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    style->drawControl(QStyle::CE_ProgressBar, &option, &painter, bar);
  }
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before QApplication, whose constructor loads the platform plugin.
  quibgui::AddQtPluginFolder();
  char flag[] = "-platform";
  char platform[] = "offscreen";
  // QApplication keeps references to the argument count and array, so both are locals of main that
  // outlive it. The count of 3 leaves out the closing null.
  char* app_argv[] = {argv[0], flag, platform, nullptr};
  int app_argc = 3;
  (void)argc;
  QApplication app(app_argc, app_argv);
  quibgui::RegisterResources();

  VelmarundStyle ours;
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  if (!fusion) {
    std::fprintf(stderr, "style_bench: no Fusion style\n");
    return 1;
  }
  QProgressBar bar;
  bar.setRange(0, 0);
  bar.resize(400, 33);
  // Both warm-up results are dropped, so one-time work stays out of the measured calls below.
  PaintMs(&ours, &bar);  // warm-up: strip, highlight cache
  PaintMs(fusion.get(), &bar);
  const double oursMs = PaintMs(&ours, &bar);
  const double fusionMs = PaintMs(fusion.get(), &bar);
  std::printf("busy bar 400x33, %d paints\n", kPaints);
  // Milliseconds times 1000 over the paint count: 50 ms for 10,000 paints is 5 us each.
  std::printf("  VelmarundStyle: %8.1f ms (%.2f us per paint)\n", oursMs, oursMs * 1000 / kPaints);
  std::printf("  Fusion:         %8.1f ms (%.2f us per paint)\n", fusionMs,
              fusionMs * 1000 / kPaints);
  std::printf("  ratio VelmarundStyle / Fusion: %.2f\n", oursMs / fusionMs);
  return 0;
}
