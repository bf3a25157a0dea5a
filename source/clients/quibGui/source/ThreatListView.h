// The list view of the threat rows: the copy shortcut of its window, the context menu (collapse
// all, expand all, copy, select all) and the viewport's mouse events routed to the threat
// delegate. Rows differ in height, so the view lays them out in batches. Qt thread only.
#pragma once

#include <QListView>

class QMenu;
class QShortcut;

class ThreatListView : public QListView {
  Q_OBJECT

 public:
  explicit ThreatListView(QWidget* parent = nullptr);
  ~ThreatListView() override;

  // Public for the delegate.
  void updateGeometries() override;
  int verticalOffset() const override;

  // The context menu with its entries, a child of the view; the caller shows and deletes it.
  QMenu* CreateContextMenu();

 signals:
  void copySelectedAction();
  void collapseAll();
  void expendAll();

 protected:
  bool viewportEvent(QEvent* event) override;

 private slots:
  void customContextMenuRequested(const QPoint& pos);
  void viewUpdate();
  void selectAllAction();

 private:
  QShortcut* m_copyShortcut = nullptr;
};
