// The checking-details window: the important events of the last scan (detections, errors,
// disinfection results) from the details manager, or every event with "Show informational
// messages", with an overlay when there are none and a last row when the details were cut at the
// size limit. The model answers only what it last announced to the view; while the window is
// open a refresh every half second announces lines that the scan appended since.
#pragma once

#include <QAbstractItemModel>
#include <QItemDelegate>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "StyledDlg.h"
#include "image_strip.h"

class DetailsManager;
class QTreeView;
class greyMessageWidget;

class CheckingDetailsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // True on the row that says the details were cut at the size limit, false on the others.
  static constexpr int TooLargeRole = Qt::UserRole + 1;

  explicit CheckingDetailsModel(QObject* parent = nullptr);
  ~CheckingDetailsModel() override;

  // Keeps the view (the extra row is spanned over it) and takes the manager's limit flags.
  void SetView(QTreeView* view);
  // Spans the extra row, when there is one, over the view's columns (once the view shows this
  // model: setting a model clears the view's spans).
  void SpanExtraRow();
  // The strip frame of a line kind, -1 for a kind without an icon.
  static int FrameOfKind(int kind);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  void showNoThreatsFound(bool show);

 public slots:
  // All lines (true) or the important lines only (false).
  void showNoImportantEvent(bool show);
  void showTooManyObjects(bool show);
  // Announces the lines appended since the last announcement, or resets on any other change.
  void Refresh();

 private:
  // What the view is told: the shown lines, the extra row, the columns and the change count.
  struct Announced {
    int lines = 0;
    bool extra = false;
    int columns = 0;
    std::uint64_t changes = 0;
  };
  Announced ReadManager() const;
  void Reset();

  ImageStrip m_icons;
  QTreeView* m_view = nullptr;
  bool m_showAll = false;
  bool m_tooManyObjects = false;
  bool m_tooManyImportant = false;
  Announced m_announced;
};

class CheckingDetailsDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit CheckingDetailsDelegate(QObject* parent = nullptr);
  ~CheckingDetailsDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

namespace Ui {
class CheckingDetailsDlg;
}

class CheckingDetailsDlg : public StyledDlg {
  Q_OBJECT

 public:
  // How often the open window looks for new lines.
  static constexpr int kRefreshMs = 500;

  explicit CheckingDetailsDlg(QWidget* parent = nullptr);
  ~CheckingDetailsDlg() override;

  bool IsInformationShown() const;
  void SetInformationShown(bool shown);

 public slots:
  // Fills the window from the details manager; false when it cannot be shown.
  bool UpdateDetailsInfo();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyColumnWidths(DetailsManager* manager);
  void CentreOverlays();

  std::unique_ptr<Ui::CheckingDetailsDlg> m_ui;
  greyMessageWidget* m_outOfMemory = nullptr;
  greyMessageWidget* m_noThreats = nullptr;
  bool m_widthsApplied = false;
  QTimer m_refresh;
};
