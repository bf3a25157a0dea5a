// The item model of the threat list: one flat row per threat row of the interface manager, read
// and written in place, with the view state of each row (expanded, selected text), the bulk
// actions behind the action-choice buttons and the copy of the selected text; and the sort proxy
// that brings the rows still waiting for a choice to the top. Qt thread only.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>

// A row's parameters: the translated names with their values.
using param_list_t = QList<QPair<QString, QVariant>>;
// A row's allowed actions: action code to translated action text, ordered by code.
using action_list_t = QMap<int, QString>;
Q_DECLARE_METATYPE(param_list_t)
Q_DECLARE_METATYPE(action_list_t)

struct ThreatInfoBlock;

class ThreatListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The model's private roles: the contract between model, delegate, proxy and dialogs.
  enum Roles {
    HasParametersRole = Qt::UserRole,            // bool
    ExpandedRole,                                // bool; settable
    CategoryRole,                                // QString
    CategoryColorRole,                           // colour name, or invalid
    ParametersRole,                              // param_list_t
    ActionsRole,                                 // action_list_t
    SelectedActionRole,                          // unsigned; none reads 4294967295; settable
    DetectNameRole,                              // QString
    ObjectRole,                                  // QString
    SelectedTextRole,                            // settable only
    HighlightColorRole,                          // QColor
    AllowedActionCountRole = Qt::UserRole + 12,  // unsigned
  };

  explicit ThreatListModel(QObject* parent = nullptr);
  ~ThreatListModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The colour of the "Please select action" prompt; black until set, and again after
  // setDefaultAction.
  void SetHighlightColor(const QColor& color);
  // True when every row that allows an action has one chosen (also for no rows).
  bool AllActionsSelected() const;
  // Chooses the action for the row; false (and the row unchanged) for a row out of range or a code
  // the row does not allow, so that no row can hold an action it does not offer.
  bool SetAction(int row, std::int64_t code);

 signals:
  void clearSelectionRect();
  void viewUpdate();
  void closeAllEditors();

 public slots:
  void setDefaultAction();
  void setSkipAction();
  void setCopyToQuarantineAction();
  void processAllAction();
  void collapseAll();
  void expendAll();
  void selectAll();
  void clearSelection();
  void copySelectedAction();

 private:
  struct RowState {
    bool expanded = false;
    QString selectedText;
  };

  // The row of the interface manager's vector, or null beyond its end.
  static ThreatInfoBlock* Row(int row);
  // The number of rows in the interface manager's vector.
  static int RowTotal();
  static QString CategoryText(const ThreatInfoBlock& row);
  static param_list_t Parameters(const ThreatInfoBlock& row);
  static action_list_t Actions(const ThreatInfoBlock& row);
  // What every bulk action does first: drop the mouse selection, close the editors.
  void BeginBulkChange();
  // What every bulk action does last: the whole list changed, the view repaints.
  void EndBulkChange();
  void SetAllExpanded(bool expanded);

  QVector<RowState> m_rowStates;
  QColor m_highlightColor = Qt::black;
};

// The sort proxy of the threat list: sorted, the rows still waiting for a choice come first and
// both groups keep the order of the list.
class MySortModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
