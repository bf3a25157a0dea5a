// The two models of the results dialog's reports tab: the events of the selected reports as a
// tree of event blocks (one per scan) with their events in four columns, and the dates tree's
// selection model, which keeps a selection within one group of items (days or single reports)
// and holds it still while the right mouse button is down over the tree.
#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QList>
#include <QVector>

#include "ReportManager.h"

class ReportEventsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int kColumns = 4;

  explicit ReportEventsModel(QObject* parent = nullptr);
  ~ReportEventsModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void Clear();
  // One row per event block of the reports, in order; before them one row per report time that
  // could not be opened ("damaged").
  void SetReports(const QVector<Report>& reports,
                  const QVector<QDateTime>& damaged = QVector<QDateTime>());

 private:
  // The block of a top-level row, or null for a damaged report's row or outside the rows.
  ReportEventsBlock* BlockOfRow(int row) const;
  int TopLevelCount() const { return static_cast<int>(m_damaged.size()) + blocks.size(); }
  void DeleteBlocks();

  QList<ReportEventsBlock*> blocks;
  QVector<QDateTime> m_damaged;
};

class ReportsSelectionModel : public QItemSelectionModel {
  Q_OBJECT

 public:
  // The item role that holds an item's group.
  static constexpr int GroupRole = Qt::UserRole + 2;

  explicit ReportsSelectionModel(QAbstractItemModel* model);
  ReportsSelectionModel(QAbstractItemModel* model, QObject* parent);
  ~ReportsSelectionModel() override;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void select(const QItemSelection& selection,
              QItemSelectionModel::SelectionFlags command) override;
  using QItemSelectionModel::select;

  // The group of the index: its role-258 integer, or `fallback` without one.
  static int GroupOf(const QModelIndex& index, int fallback);
  bool IsRightButtonPressed() const { return rightButtonPressed; }
  // Ends the freeze: the context menu took the button's release.
  void ClearRightButton() { rightButtonPressed = false; }

 private:
  bool rightButtonPressed = false;
  int currentGroup = 0;
};
