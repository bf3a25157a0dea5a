// The results window: the quarantined objects with restore and delete, the reports by day with
// the events of the selected reports, and the local promotion page. The main window owns one and
// shows it from its links; everything runs on the Qt thread.
#pragma once

#include <QDateTime>
#include <QIcon>
#include <QItemSelection>
#include <QStyledItemDelegate>
#include <memory>

#include "ReportManager.h"
#include "StyledDlg.h"

class QTreeView;
class QUrl;
class ReportEventsModel;
class ReportsSelectionModel;

namespace zeph {
class IReportManager;
}

namespace Ui {
class CCITotalResultsDlg;
}

// The dates tree's rows all have one height.
class MyDelegate : public QStyledItemDelegate {
 public:
  explicit MyDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TotalResultsDlg : public StyledDlg {
  Q_OBJECT

 public:
  // Item roles of the dates tree: the start and the end of an item's time range.
  static constexpr int FromRole = Qt::UserRole;
  static constexpr int ToRole = Qt::UserRole + 1;

  explicit TotalResultsDlg(QWidget* parent = nullptr);
  ~TotalResultsDlg() override;

  void SetReportManager(zeph::IReportManager* manager);
  void ShowReportsTab();
  void ShowQuarantineTab();
  // False when the promotion tab was removed.
  bool ShowPromotionTab();
  void SelectTab(int index);

 public slots:
  void refreshQuarantine();
  void currentChanged(int index);
  void ButtonDeleteClick();
  void ButtonRestoreClick();
  void ButtonSaveToArchClick();
  void itemSelectionChanged();
  void DatesSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void treeContextMenuEvent(const QPoint& pos);
  void deleteSelectedReports();
  void resizedQuarantineWidget();
  void resizedReportWidget();
  void reportTreeHeaderSectionResized(int logicalIndex, int oldSize, int newSize);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 protected slots:
  void onInit() override;

 private slots:
  // Only web links leave the page, through the interface's launcher.
  void PromotionLinkClicked(const QUrl& link);

 private:
  void RemoveTab(QWidget* page);
  static void FitColumn(QTreeView* view, int column);
  bool LoadPromotionPage();
  void FillQuarantineList();
  // Fit the columns to the values shown; the path and the object take the rest.
  void FitQuarantineColumns();
  void FitEventColumns();
  void FitDatesPane();
  void ApplyQuarantineAction(std::uint32_t action);
  void ReloadReportDates();
  void reloadedReport();
  void GetSelectedDatesRange(QDateTime& from, QDateTime& to) const;
  void DeleteReportsInRange(const QDateTime& from, const QDateTime& to);

  std::unique_ptr<Ui::CCITotalResultsDlg> m_ui;
  bool showActiveReport = true;
  // While the columns are fitted, their resizes do not fit them again.
  bool m_fittingColumns = false;
  ReportManager reportManager;
  ReportEventsModel* eventsModel = nullptr;
  ReportsSelectionModel* selectionModel = nullptr;
  QIcon folderIcon;
  QIcon fileIcon;
};
