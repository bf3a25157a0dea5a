// The checking-details window against Qt's own item model, side by side in one run (times and
// ratios): over 100,000 lines of a scan, opening the window, switching "Show informational
// messages" on, scrolling to the end, and one refresh that appends 10,000 lines; each against a
// QStandardItemModel of the same rows in the same QTreeView. Offscreen, no assertion.
#include <QApplication>
#include <QCheckBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <cstdio>
#include <string>

#include "CheckingDetailsDlg.h"
#include "DetailsManager.h"
#include "guiManager.h"
#include "gui_bench_support.h"
#include "offscreen_gui_app.h"

namespace {

using quibgui_bench::Ms;

// One line in 50 is a threat, so these lines hold 2,000 threats and 98,000 informational messages.
constexpr int kLines = 100000;
constexpr int kAppended = 10000;

// Numbering goes on from the given start, so the refresh adds objects 100000 to 109999 and the
// 1-in-50 pattern continues unbroken.
void AddDetailsLines(DetailsManager* store, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    const std::wstring object = L"/home/user/files/object-" + std::to_wstring(i) + L".bin";
    const bool threat = i % 50 == 0;
    store->InsertLine(-1, threat ? 2 : 1, threat, threat ? L"Detect" : L"OK", object.c_str());
  }
}

QString DetailsObject(int i) { return QStringLiteral("/home/user/files/object-%1.bin").arg(i); }

// Follows the same threat rule and texts as AddDetailsLines, so both sides show equal rows. The
// model takes ownership of the items.
void AddStandardRows(QStandardItemModel* model, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    const bool threat = i % 50 == 0;
    model->appendRow({new QStandardItem(threat ? QStringLiteral("Detect") : QStringLiteral("OK")),
                      new QStandardItem(DetailsObject(i))});
  }
}

// grab() renders the viewport at once, so the painting falls inside the timed call instead of
// waiting for the event loop; events still queued are then handled.
void Paint(QTreeView* view) {
  (void)view->viewport()->grab();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  const auto app = quibgui_bench::MakeOffscreenApp(argv[0]);
  const char* names[4] = {"open the window", "show informational messages", "scroll to the end",
                          "refresh appending 10,000 lines"};
  double ours[4] = {};
  double plain[4] = {};

  // The store is a shared singleton, filled before the window is built; the dialog is not handed
  // any lines directly.
  DetailsManager* store = ICIDataSingleton<guiManager>::Instance()->GetDetailsStore();
  store->InsertHeader(L"Event", -1);
  store->InsertHeader(L"Object", -1);
  store->SetHeaderWidth(0, 220);
  AddDetailsLines(store, 0, kLines);
  {
    CheckingDetailsDlg dialog;
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ours[0] = Ms([&] {
      dialog.UpdateDetailsInfo();
      dialog.show();
      Paint(view);
    });
    ours[1] = Ms([&] {
      dialog.findChild<QCheckBox*>(QStringLiteral("checkBox"))->click();
      Paint(view);
    });
    ours[2] = Ms([&] {
      view->scrollToBottom();
      Paint(view);
    });
    // Adding to the store is left out of the timing: the phase covers the model's Refresh, the
    // scroll and the paint. On the Qt side the append itself is timed, since that model holds its
    // own rows.
    AddDetailsLines(store, kLines, kAppended);
    ours[3] = Ms([&] {
      qobject_cast<CheckingDetailsModel*>(view->model())->Refresh();
      view->scrollToBottom();
      Paint(view);
    });
  }
  {
    QTreeView view;
    view.resize(800, 480);
    // Lets the view take one row's height for all instead of measuring rows one by one.
    view.setUniformRowHeights(true);
    QStandardItemModel important;
    QStandardItemModel all;
    plain[0] = Ms([&] {
      important.setHorizontalHeaderLabels({QStringLiteral("Event"), QStringLiteral("Object")});
      // Steps over the threat lines alone, giving the 2,000 rows of the list without informational
      // messages.
      for (int i = 0; i < kLines; i += 50) {
        important.appendRow(
            {new QStandardItem(QStringLiteral("Detect")), new QStandardItem(DetailsObject(i))});
      }
      view.setModel(&important);
      view.show();
      Paint(&view);
    });
    // Switching the messages on is matched by building a second model with all 100,000 rows and
    // setting it on the view.
    plain[1] = Ms([&] {
      all.setHorizontalHeaderLabels({QStringLiteral("Event"), QStringLiteral("Object")});
      AddStandardRows(&all, 0, kLines);
      view.setModel(&all);
      Paint(&view);
    });
    plain[2] = Ms([&] {
      view.scrollToBottom();
      Paint(&view);
    });
    plain[3] = Ms([&] {
      AddStandardRows(&all, kLines, kAppended);
      view.scrollToBottom();
      Paint(&view);
    });
  }
  std::printf("checking details over %d lines (ms): window / QStandardItemModel = ratio\n", kLines);
  for (int i = 0; i < 4; ++i) {
    // A ratio below 1 means the window was faster: 50 ms against 200 ms prints 0.25.
    std::printf("  %-32s %9.2f / %9.2f = %6.2f\n", names[i], ours[i], plain[i],
                plain[i] > 0 ? ours[i] / plain[i] : 0.0);
  }
  store->Clear();
  return 0;
}
