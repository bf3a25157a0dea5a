// The scan-settings model and tree view.
#include "ScanSettingsModel.h"

#include <QPixmap>
#include <QSize>

#include "ScanSettingsManager.h"
#include "gui_util.h"

// Shows the tree held by a ScanSettingsManager in Qt item views. Each QModelIndex carries the
// ScanSettingsItem pointer itself, so an index leads straight to its entry, while rows and parents
// are looked up through the manager. A tick goes from setData to the manager, after which
// dataChanged is emitted for the whole tree and AllItemUnchecked tells listeners whether any
// top-level entry is still on. The expanded flag lives in the entry, so the tree view can open an
// entry again when it gets the model. SetManager has to come before the view's setModel for that
// to find anything.
ScanSettingsModel::ScanSettingsModel(QObject* parent)
    : QAbstractItemModel(parent), m_icons(":/images/choice_module_icons_16.png", 8) {
  m_icons.SetScale(style_util::DpiScaled(1.0));
}

ScanSettingsModel::~ScanSettingsModel() {
  if (m_manager != nullptr) m_manager->Release();
}

bool ScanSettingsModel::SetManager(ScanSettingsManager* manager) {
  if (manager == m_manager) return manager != nullptr;
  // Another tree: the views forget every index of the old one.
  beginResetModel();
  // The new manager is referenced before the old one is released, and both happen inside the
  // reset, while the views hold no valid index into either tree.
  if (manager != nullptr) manager->AddRef();
  if (m_manager != nullptr) m_manager->Release();
  m_manager = manager;
  endResetModel();
  return manager != nullptr;
}

// The pointer is cast unchecked, so the index must come from this model and its entry must still
// exist.
ScanSettingsItem* ScanSettingsModel::ItemOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<ScanSettingsItem*>(index.internalPointer()) : nullptr;
}

QModelIndex ScanSettingsModel::IndexOfItem(ScanSettingsItem* entry) const {
  if (entry == nullptr || m_manager == nullptr) return {};
  const int row = m_manager->RowOf(entry);
  return row < 0 ? QModelIndex() : createIndex(row, 0, entry);
}

QModelIndex ScanSettingsModel::index(int row, int column, const QModelIndex& parent) const {
  if (m_manager == nullptr) return {};
  ScanSettingsItem* entry = nullptr;
  if (parent.isValid()) {
    entry = ScanSettingsManager::ChildAt(ItemOf(parent), row);
  } else {
    const auto& top = m_manager->TopLevelItems();
    if (row >= 0 && row < static_cast<int>(top.size())) entry = top[static_cast<std::size_t>(row)];
  }
  return entry == nullptr ? QModelIndex() : createIndex(row, column, entry);
}

QModelIndex ScanSettingsModel::parent(const QModelIndex& child) const {
  const ScanSettingsItem* entry = ItemOf(child);
  if (entry == nullptr || entry->parent == nullptr) return {};
  return IndexOfItem(entry->parent);
}

int ScanSettingsModel::rowCount(const QModelIndex& parent) const {
  if (m_manager == nullptr) return 0;
  if (!parent.isValid()) return static_cast<int>(m_manager->TopLevelItems().size());
  const ScanSettingsItem* entry = ItemOf(parent);
  return entry == nullptr ? 0 : static_cast<int>(entry->children.size());
}

int ScanSettingsModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ScanSettingsModel::data(const QModelIndex& index, int role) const {
  const ScanSettingsItem* entry = ItemOf(index);
  if (entry == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      // Each wchar_t is read as one UCS-4 unit, which holds only where wchar_t has four bytes, as
      // on Linux.
      return QString::fromUcs4(reinterpret_cast<const char32_t*>(entry->name.data()),
                               static_cast<int>(entry->name.size()));
    case Qt::DecorationRole: {
      if (!entry->iconPath.empty()) {
        QPixmap picture;
        // A picture that fails to load falls through to the entry's frame in the icon strip.
        if (picture.load(QString::fromStdString(entry->iconPath))) {
          return picture.scaled(style_util::DpiScaledSize(QSize(16, 16)), Qt::IgnoreAspectRatio,
                                Qt::FastTransformation);
        }
      }
      return m_icons.Frame(entry->iconFrame);
    }
    case Qt::CheckStateRole:
      // State -1 (none) has no Qt counterpart and is shown as unchecked.
      if (entry->state == 1) return Qt::PartiallyChecked;
      return entry->state == 2 ? Qt::Checked : Qt::Unchecked;
    case Qt::SizeHintRole:
      return QSize(1, static_cast<int>(style_util::DpiScaled(20.0)));
    case kExpandedRole:
      // An int, not a bool: the search in ScanSettingsTreeView::setModel compares text, where 1
      // reads "1" but true would read "true".
      return entry->expanded ? 1 : 0;
    default:
      return {};
  }
}

bool ScanSettingsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  ScanSettingsItem* entry = ItemOf(index);
  if (entry == nullptr || m_manager == nullptr) return false;
  const bool isInt = value.isValid() && value.userType() == QMetaType::Int;
  if (role == kExpandedRole) {
    if (!isInt) return false;
    entry->expanded = value.toInt() != 0;
    return true;
  }
  // Only a real int is taken; a value that could merely be converted to one is refused, and so is
  // PartiallyChecked further down.
  if (role != Qt::CheckStateRole || !isInt) return false;
  const int state = value.toInt();
  if (state == Qt::Unchecked) {
    m_manager->SetState(entry, 0);
    EmitAllChanged();
    // Other areas may still be checked after one is cleared, so the top level has to be scanned;
    // after a tick the answer is known to be false.
    ReportAllUnchecked();
    return true;
  }
  if (state == Qt::Checked) {
    m_manager->SetState(entry, 2);
    EmitAllChanged();
    emit AllItemUnchecked(false);
    return true;
  }
  return false;
}

Qt::ItemFlags ScanSettingsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled |
         Qt::ItemIsAutoTristate;
}

// Looks at the top level only and so relies on parents reflecting their children. A partially
// checked entry (1) counts as not unchecked; without a manager the report is true.
void ScanSettingsModel::ReportAllUnchecked() {
  if (m_manager != nullptr) {
    for (const ScanSettingsItem* entry : m_manager->TopLevelItems()) {
      if (entry->state != 0) {
        emit AllItemUnchecked(false);
        return;
      }
    }
  }
  emit AllItemUnchecked(true);
}

void ScanSettingsModel::EmitAllChanged(const QModelIndex& parent) {
  const int rows = rowCount(parent);
  // An entry without children ends the recursion here, before index(rows - 1) would ask for row
  // -1.
  if (rows == 0) return;
  emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent));
  for (int row = 0; row < rows; ++row) EmitAllChanged(index(row, 0, parent));
}

void ScanSettingsModel::CommitState() {
  if (m_manager != nullptr) m_manager->CommitState();
}

void ScanSettingsModel::RevertStateToSaved() {
  if (m_manager != nullptr) m_manager->RevertStateToSaved();
  ReportAllUnchecked();
  EmitAllChanged();
}

void ScanSettingsModel::RevertStateToDefault() {
  if (m_manager != nullptr) m_manager->RevertStateToDefault();
  ReportAllUnchecked();
  EmitAllChanged();
}

void ScanSettingsModel::UpdateItems() { EmitAllChanged(); }

void ScanSettingsModel::RereadItems() {
  ReportAllUnchecked();
  emit layoutChanged();
}

void ScanSettingsModel::expanded(const QModelIndex& index) {
  if (ScanSettingsItem* entry = ItemOf(index)) entry->expanded = true;
}

void ScanSettingsModel::collapsed(const QModelIndex& index) {
  if (ScanSettingsItem* entry = ItemOf(index)) entry->expanded = false;
}

ScanSettingsTreeView::ScanSettingsTreeView(QWidget* parent) : QTreeView(parent) {}

ScanSettingsTreeView::~ScanSettingsTreeView() = default;

void ScanSettingsTreeView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  if (model == nullptr) return;
  // Without MatchRecursive the search stays among the top-level rows, and it stops at the first
  // hit.
  const QModelIndexList found =
      model->match(model->index(0, 0), ScanSettingsModel::kExpandedRole, 1, 1,
                   Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap));
  for (const QModelIndex& index : found) expand(index);
}
