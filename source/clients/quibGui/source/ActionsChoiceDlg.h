// The window in which the user chooses what happens to every object a scan found: the threat
// list over the interface manager's rows (sorted below 1000 rows), four buttons that set an
// action on every row, and "Continue", the only way out, which closes only once every row that
// offers actions has one.
#pragma once

#include <memory>

#include "StyledDlg.h"

class MySortModel;
class ThreatListModel;
class ThreatListView;

namespace Ui {
class ActionsChoiceDlg;
}

class ActionsChoiceDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit ActionsChoiceDlg(QWidget* parent = nullptr);
  ~ActionsChoiceDlg() override;

  // The list and its models, for the window's owner and its tests.
  ThreatListView* ListView() const;
  ThreatListModel* Model() const { return m_model; }
  MySortModel* SortModel() const { return m_sortModel; }

 public slots:
  // The title from the number of rows.
  void updateThreatCount();
  // Closes the window, or tells the user which rows still need an action.
  void checkAndClose();

 private:
  std::unique_ptr<Ui::ActionsChoiceDlg> m_ui;
  ThreatListModel* m_model = nullptr;
  MySortModel* m_sortModel = nullptr;
};
