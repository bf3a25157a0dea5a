// The scan-area tree of a ScanSettingsManager in an item view (one column: the name with its icon
// and a tri-state check box), and the tree view of the settings dialog, which expands again the
// first top-level entry that was expanded. Qt thread only.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>

#include "image_strip.h"

class ScanSettingsManager;
struct ScanSettingsItem;

class ScanSettingsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The entry's expanded flag, 0 or 1.
  static constexpr int kExpandedRole = Qt::UserRole + 1;

  explicit ScanSettingsModel(QObject* parent = nullptr);
  ~ScanSettingsModel() override;

  // Holds the manager with one reference, releasing the previous one; false for null.
  bool SetManager(ScanSettingsManager* manager);
  ScanSettingsManager* Manager() const { return m_manager; }
  // Column 0 of the entry; invalid for null or an entry not in the tree.
  QModelIndex IndexOfItem(ScanSettingsItem* entry) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void AllItemUnchecked(bool bStatus);

 public slots:
  void CommitState();
  void RevertStateToSaved();
  void RevertStateToDefault();
  void UpdateItems();
  void RereadItems();
  void expanded(const QModelIndex& index);
  void collapsed(const QModelIndex& index);

 private:
  static ScanSettingsItem* ItemOf(const QModelIndex& index);
  // Emits AllItemUnchecked for the top-level entries' states.
  void ReportAllUnchecked();
  // dataChanged over every row, parent by parent.
  void EmitAllChanged(const QModelIndex& parent = QModelIndex());

  ScanSettingsManager* m_manager = nullptr;
  ImageStrip m_icons;
};

class ScanSettingsTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit ScanSettingsTreeView(QWidget* parent = nullptr);
  ~ScanSettingsTreeView() override;

  void setModel(QAbstractItemModel* model) override;

 signals:
  void UpdateItems();
};
