// The report events model and the report dates' selection model.
#include "ReportEventsModel.h"

#include <QColor>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QSize>
#include <QTreeView>
#include <limits>

#include "gui_util.h"

namespace {

// The internal id of a top-level row; an event row carries its block's row.
constexpr quintptr kReportTopLevelId = std::numeric_limits<quintptr>::max();

}  // namespace

// ---- ReportEventsModel
// ---------------------------------------------------------------------------

ReportEventsModel::ReportEventsModel(QObject* parent) : QAbstractItemModel(parent) {}

ReportEventsModel::~ReportEventsModel() { DeleteBlocks(); }

// Frees the blocks, which the model owns through plain pointers. While views are attached it must
// run inside a model reset, because their indexes would otherwise point at rows that no longer
// exist.
void ReportEventsModel::DeleteBlocks() {
  qDeleteAll(blocks);
  blocks.clear();
  m_damaged.clear();
}

// Top-level rows hold the damaged reports first and the blocks after them. With two damaged
// reports, row 1 gives null and row 2 gives block 0.
ReportEventsBlock* ReportEventsModel::BlockOfRow(int row) const {
  const int block = row - static_cast<int>(m_damaged.size());
  if (block < 0 || block >= blocks.size()) return nullptr;
  return blocks.at(block);
}

QModelIndex ReportEventsModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumns) return {};
  if (!parent.isValid()) {
    return row < TopLevelCount() ? createIndex(row, column, kReportTopLevelId) : QModelIndex();
  }
  // Only column 0 of a block row has children.
  if (parent.internalId() != kReportTopLevelId || parent.column() != 0) return {};
  const ReportEventsBlock* block = BlockOfRow(parent.row());
  if (block == nullptr ||
      static_cast<unsigned>(row) >= static_cast<unsigned>(block->EventCount())) {
    return {};
  }
  // The event keeps its parent's top-level row as the id, not the block number. With one damaged
  // report, event 4 of the first block gets row 4 and id 1, and BlockOfRow takes the offset off
  // again.
  return createIndex(row, column, static_cast<quintptr>(parent.row()));
}

// Rebuilds the parent from the id alone. Column 0 is fixed because index accepts children only
// under that column, and both must agree.
QModelIndex ReportEventsModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kReportTopLevelId) return {};
  return createIndex(static_cast<int>(child.internalId()), 0, kReportTopLevelId);
}

int ReportEventsModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return TopLevelCount();
  if (parent.internalId() != kReportTopLevelId || parent.column() != 0) return 0;
  const ReportEventsBlock* block = BlockOfRow(parent.row());
  return block == nullptr ? 0 : block->EventCount();
}

int ReportEventsModel::columnCount(const QModelIndex& /*parent*/) const { return kColumns; }

bool ReportEventsModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return true;
  if (parent.internalId() != kReportTopLevelId || parent.column() != 0) return false;
  // A block answers true without its events being counted, while a damaged report has no block and
  // so cannot be expanded.
  return BlockOfRow(parent.row()) != nullptr;
}

QVariant ReportEventsModel::headerData(int section, Qt::Orientation /*orientation*/,
                                       int role) const {
  if (role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumns] = {"Time", "Action", "Object name", "Information"};
  if (section < 0 || section >= kColumns) return {};
  return QCoreApplication::translate("ReportEventsModel", kTitles[section]);
}

Qt::ItemFlags ReportEventsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Enabled but not selectable, so events can be read and not picked or edited.
  return Qt::ItemIsEnabled;
}

QVariant ReportEventsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int column = index.column();
  if (index.internalId() == kReportTopLevelId) {
    const int row = index.row();
    // Answered before the two kinds of top-level row are told apart, so damaged reports and blocks
    // get the same height.
    if (role == Qt::SizeHintRole) return QSize(0, style_util::DpiScaledInt(16));
    if (row < m_damaged.size()) {
      if (column != 0) return {};
      if (role == Qt::DisplayRole) {
        // The date goes in after the translation, so one translated sentence serves all dates.
        return QCoreApplication::translate("ReportEventsModel",
                                           "The report of %1 is damaged and cannot be shown")
            .arg(m_damaged.at(row).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
      }
      if (role == Qt::ForegroundRole) return QColor(Qt::red);
      return {};
    }
    const ReportEventsBlock* block = BlockOfRow(row);
    if (block == nullptr || role != Qt::DisplayRole || column != 0) return {};
    return block->GetType();
  }
  ReportEventsBlock* block = BlockOfRow(static_cast<int>(index.internalId()));
  // Guards against an index whose row is beyond the block's events.
  if (block == nullptr || index.row() >= block->EventCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's text, so a value cut off by a narrow column can still be read
    // in full.
    case Qt::ToolTipRole: {
      const ReportEventRecord event = block->GetEvent(index.row());
      switch (column) {
        case 0:
          return event.time.toString(QStringLiteral("hh:mm:ss.zzz"));
        case 1:
          return event.action;
        case 2:
          return event.object;
        case 3:
          return event.info;
        default:
          return {};
      }
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
      // Only the action cell of an important event is coloured, white on red. The column is tested
      // first, which saves fetching the event for the other cells.
      if (column != 1 || !block->GetEvent(index.row()).IsImportant()) return {};
      return QColor(role == Qt::BackgroundRole ? Qt::red : Qt::white);
    default:
      return {};
  }
}

void ReportEventsModel::Clear() {
  beginResetModel();
  DeleteBlocks();
  endResetModel();
}

// Flattens the reports into one run of blocks and copies each block into the model. One damaged
// report and two reports with 2 and 3 blocks give row 0 for the damaged one, rows 1 and 2 for the
// first report and rows 3 to 5 for the second.
void ReportEventsModel::SetReports(const QVector<Report>& reports,
                                   const QVector<QDateTime>& damaged) {
  beginResetModel();
  DeleteBlocks();
  m_damaged = damaged;
  for (const Report& report : reports) {
    const std::uint32_t count = report.GetEventBlockCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      blocks.append(new ReportEventsBlock(report.GetEventBlock(i)));
    }
  }
  endResetModel();
  // Must follow the end of the reset, since a tree view forgets its spanned rows when its model is
  // reset. QObject is named because the model's own parent method hides the other one. With a
  // parent that is not a tree view this step is skipped.
  if (auto* view = qobject_cast<QTreeView*>(QObject::parent())) {
    for (int row = 0; row < TopLevelCount(); ++row) {
      view->setFirstColumnSpanned(row, QModelIndex(), true);
    }
  }
}

// ---- ReportsSelectionModel
// -----------------------------------------------------------------------

ReportsSelectionModel::ReportsSelectionModel(QAbstractItemModel* model)
    : QItemSelectionModel(model) {}

ReportsSelectionModel::ReportsSelectionModel(QAbstractItemModel* model, QObject* parent)
    : QItemSelectionModel(model, parent) {}

ReportsSelectionModel::~ReportsSelectionModel() = default;

// Watches the mouse and lets every event through. A filter runs before the watched object handles
// the event, so the flag is already set when a right press there leads to a select call.
bool ReportsSelectionModel::eventFilter(QObject* /*watched*/, QEvent* event) {
  if (event == nullptr) return false;
  if (event->type() == QEvent::MouseButtonRelease) {
    rightButtonPressed = false;
  } else if (event->type() == QEvent::MouseButtonPress &&
             static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    rightButtonPressed = true;
  }
  return false;
}

// The fallback covers both an invalid index and an item that carries no group.
int ReportsSelectionModel::GroupOf(const QModelIndex& index, int fallback) {
  if (!index.isValid()) return fallback;
  const QVariant group = index.data(GroupRole);
  return group.isNull() ? fallback : group.toInt();
}

void ReportsSelectionModel::select(const QItemSelection& selection,
                                   QItemSelectionModel::SelectionFlags command) {
  // A right click leaves the selection as it is, so the items already chosen stay chosen.
  if (rightButtonPressed) return;
  QItemSelection kept;
  for (const QItemSelectionRange& range : selection) {
    const QModelIndexList indexes = range.indexes();
    if (indexes.isEmpty()) continue;
    // With nothing selected, or when the command clears the old selection, the range's first item
    // sets the group. Otherwise the group chosen earlier stays in force.
    if (!hasSelection() || command.testFlag(QItemSelectionModel::Clear)) {
      currentGroup = GroupOf(indexes.first(), -1);
    }
    for (const QModelIndex& index : indexes) {
      // Drops items of other groups: with group 1 current, a range with the groups 1, 1, 2 keeps
      // its first two items.
      if (GroupOf(index, -1) == currentGroup) kept.select(index, index);
    }
  }
  // Called even when nothing was kept, so a clearing command still empties the selection.
  QItemSelectionModel::select(kept, command);
}
