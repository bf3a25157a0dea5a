// Shared helpers of the threat list tests: a fixture that owns the interface manager's threat
// rows for one case, a row builder, and a shown host window whose rows are laid out.
#pragma once

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui_test_support.h"
#include "harness/threat_list_host.h"

namespace quibgui_test {

// A threat row with the fields the list shows and the actions it allows.
inline ThreatInfoBlock ThreatRow(const wchar_t* name, const wchar_t* object,
                                 std::vector<std::int64_t> allowed = {}, std::int64_t selected = -1,
                                 std::vector<std::pair<std::string, std::string>> parameters = {}) {
  ThreatInfoBlock row;
  row.detectName = name;
  row.objectName = object;
  row.dangerLevel = 3;
  row.threatKind = 1;
  row.allowedActions = std::move(allowed);
  row.selectedAction = selected;
  row.parameters = std::move(parameters);
  return row;
}

inline std::vector<std::pair<std::string, std::string>> TwoDigests() {
  return {{"MD5:", "0cc175b9c0f1b6a831c399e269772661"},
          {"SHA256:", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"}};
}

// The interface manager's rows belong to one case: empty before and after it.
class ThreatRowsTest : public GuiTest {
 protected:
  void SetUp() override { ThreatRows().clear(); }
  void TearDown() override {
    ThreatRows().clear();
    QGuiApplication::clipboard()->clear();
  }

  static QString ClipboardText() { return QGuiApplication::clipboard()->text(); }
};

// A host window over the current rows, shown, active and laid out.
class ShownThreatList : public ThreatRowsTest {
 protected:
  void Show() {
    host = std::make_unique<ThreatListHost>();
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    Settle();
  }
  void TearDown() override {
    host.reset();
    ThreatRowsTest::TearDown();
  }

  // Runs the batched layout and the pending paints to their end.
  void Settle() const {
    QCoreApplication::processEvents();
    host->view->doItemsLayout();
    QCoreApplication::processEvents();
    host->view->viewport()->repaint();
  }

  QWidget* Viewport() const { return host->view->viewport(); }
  QRect RowRect(int row) const { return host->view->visualRect(host->ViewIndex(row)); }
  // The action box of a row in viewport coordinates (the editor's size and place).
  static QRect ActionBox(const QRect& row) {
    const QSize size = style_util::DpiScaledSize(QSize(170, 20));
    const int top = row.top() + style_util::DpiScaledInt(5) + style_util::DpiScaledInt(20);
    return {QPoint(row.right() - size.width() - style_util::DpiScaledInt(5), top), size};
  }
  // The middle of the row's text line 0 (name), 1 (object) or 2 (category) at x from the text's
  // left edge.
  static QPoint LinePoint(const QRect& row, int line, int x) {
    const int left = row.left() + style_util::DpiScaledInt(20) + style_util::DpiScaledInt(11) +
                     style_util::DpiScaledInt(5);
    return {left + x,
            row.top() + style_util::DpiScaledInt(5) + line * style_util::DpiScaledInt(20) + 10};
  }
  QImage Grab(const QRect& rect) const { return Viewport()->grab(rect).toImage(); }

  std::unique_ptr<ThreatListHost> host;
};

}  // namespace quibgui_test
