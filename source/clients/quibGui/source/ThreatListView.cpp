// The threat list view: copy shortcut, context menu and the delegate's mouse routing.
#include "ThreatListView.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>

#include "ThreatDelegate.h"

// Offers mouse events over the rows to the threat delegate first and lets the list view handle
// what the delegate leaves. Copying, collapsing and expanding are only announced as signals for
// others to carry out, while selecting all goes straight to the delegate. The mouse routing and
// the selection do nothing extra unless the item delegate is a ThreatDelegate.
ThreatListView::ThreatListView(QWidget* parent) : QListView(parent) {
  // Rows differ in height: laid out in batches, a long list does not hold the window.
  setUniformItemSizes(false);
  setLayoutMode(QListView::Batched);
  // Ctrl+C anywhere in the window copies the selected text of the list.
  m_copyShortcut = new QShortcut(QKeySequence::Copy, this, nullptr, nullptr, Qt::WindowShortcut);
  connect(m_copyShortcut, &QShortcut::activated, this, &ThreatListView::copySelectedAction);
  connect(this, &QWidget::customContextMenuRequested, this,
          &ThreatListView::customContextMenuRequested);
}

ThreatListView::~ThreatListView() = default;

void ThreatListView::updateGeometries() { QListView::updateGeometries(); }

int ThreatListView::verticalOffset() const { return QListView::verticalOffset(); }

bool ThreatListView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      if (auto* delegate = qobject_cast<ThreatDelegate*>(itemDelegate())) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = indexAt(mouse->localPos().toPoint());
        // Over empty space the index is invalid and the rectangle empty, yet the delegate is still
        // asked. An event it consumes never reaches QListView's own mouse handling.
        if (delegate->MouseEvent(mouse, index, visualRect(index))) return false;
      }
      break;
    default:
      break;
  }
  return QListView::viewportEvent(event);
}

QMenu* ThreatListView::CreateContextMenu() {
  auto* menu = new QMenu(this);
  connect(menu->addAction(tr("Collapse all")), &QAction::triggered, this,
          &ThreatListView::collapseAll);
  connect(menu->addAction(tr("Expend all")), &QAction::triggered, this, &ThreatListView::expendAll);
  menu->addSeparator();
  QAction* copy = menu->addAction(tr("&Copy"));
  copy->setShortcut(QKeySequence::Copy);
  connect(copy, &QAction::triggered, this, &ThreatListView::copySelectedAction);
  menu->addSeparator();
  QAction* all = menu->addAction(tr("Select all"));
  all->setShortcut(QKeySequence::SelectAll);
  connect(all, &QAction::triggered, this, &ThreatListView::selectAllAction);
  return menu;
}

void ThreatListView::customContextMenuRequested(const QPoint& pos) {
  QMenu* menu = CreateContextMenu();
  // exec returns only after the menu has closed, so the menu can be deleted on the next line.
  menu->exec(mapToGlobal(pos));
  delete menu;
}

void ThreatListView::viewUpdate() {
  // The rows are drawn on the viewport, a widget of its own; updating the view alone would not
  // repaint them.
  viewport()->update();
  update();
}

void ThreatListView::selectAllAction() {
  if (auto* delegate = qobject_cast<ThreatDelegate*>(itemDelegate())) delegate->selectAll();
}
