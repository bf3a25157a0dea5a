// The threat list model over the interface manager's threat rows, and its sort proxy.
#include "ThreatListModel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <iterator>
#include <limits>
#include <new>

#include "guiManager.h"

namespace {

// The category text of each threat type.
const struct {
  // Compared with a row's threatKind by a linear search, so the order of the entries does not
  // matter; a kind outside 1 to 10 finds none and CategoryText turns to the danger level.
  std::uint32_t type;
  const char* text;
} kThreatTypeTexts[] = {
    {1, QT_TRANSLATE_NOOP("ThreatListModel", "Virus")},
    {2, QT_TRANSLATE_NOOP("ThreatListModel", "Trojan program")},
    {3, QT_TRANSLATE_NOOP("ThreatListModel", "Malicious program")},
    {4, QT_TRANSLATE_NOOP("ThreatListModel", "Auto-dialer")},
    {5, QT_TRANSLATE_NOOP("ThreatListModel",
                          "Legal software that can be used by criminals to damage your computer "
                          "or personal data")},
    {6, QT_TRANSLATE_NOOP("ThreatListModel", "Object detected using RPN")},
    {7, QT_TRANSLATE_NOOP("ThreatListModel", "Advertising software")},
    {8, QT_TRANSLATE_NOOP("ThreatListModel", "Software for remote administration")},
    {9, QT_TRANSLATE_NOOP("ThreatListModel", "Password management software")},
    {10, QT_TRANSLATE_NOOP("ThreatListModel", "User activity monitoring software")},
};

// The danger levels 1 to 3: the category text without a threat type, and the colour name.
const struct {
  // The table is indexed by danger level minus one, so the order of the entries is part of their
  // meaning: level 1 reads entry 0, level 3 entry 2.
  const char* text;
  const char* color;
} kThreatDangerLevels[] = {
    {QT_TRANSLATE_NOOP("ThreatListModel", "Low risk"), "green"},
    {QT_TRANSLATE_NOOP("ThreatListModel", "Medium risk"), "orange"},
    {QT_TRANSLATE_NOOP("ThreatListModel", "High risk"), "red"},
};

// Between the selected texts of two rows on the clipboard.
constexpr char kThreatCopySeparator[] =
    "\n--------------------------------------------------------\n";

// The action code of "Skip", and of no action.
constexpr std::int64_t kThreatActionSkip = 0;
// Cast to an unsigned 32-bit value for SelectedActionRole, -1 becomes 4294967295, the number
// MySortModel::lessThan compares with.
constexpr std::int64_t kThreatActionNone = -1;

QString ThreatText(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

// Gives each row present now a view state. Afterwards only selectAll adjusts m_rowStates to the
// row count, so a row added in between has no state, and data and setData check for that.
ThreatListModel::ThreatListModel(QObject* parent) : QAbstractItemModel(parent) {
  qRegisterMetaType<param_list_t>("param_list_t");
  qRegisterMetaType<action_list_t>("action_list_t");
  m_rowStates.resize(RowTotal());
}

ThreatListModel::~ThreatListModel() = default;

// The vector is fetched anew on each call and the result points into it, so use the pointer at
// once: a change of the vector's size can leave it dangling.
ThreatInfoBlock* ThreatListModel::Row(int row) {
  std::vector<ThreatInfoBlock>& rows =
      ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return nullptr;
  return &rows[static_cast<std::size_t>(row)];
}

QModelIndex ThreatListModel::index(int row, int column, const QModelIndex& parent) const {
  // A flat list: rows only under the root, in column 0.
  if (parent.isValid() || column != 0 || Row(row) == nullptr) return {};
  return createIndex(row, column);
}

QModelIndex ThreatListModel::parent(const QModelIndex& /*child*/) const { return {}; }

int ThreatListModel::RowTotal() {
  return static_cast<int>(ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks().size());
}

int ThreatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowTotal();
}

int ThreatListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1;
}

Qt::ItemFlags ThreatListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

// A known threat type wins over the danger level: kind 2 with level 3 gives "Trojan program", kind
// 0 with level 3 gives "High risk", and kind 0 with level 0 or 4 gives an empty text.
QString ThreatListModel::CategoryText(const ThreatInfoBlock& row) {
  for (const auto& type : kThreatTypeTexts) {
    if (type.type == row.threatKind) return tr(type.text);
  }
  // Both bounds are checked before 1 is subtracted, so level 0 cannot index in front of the table.
  if (row.dangerLevel >= 1 && row.dangerLevel <= std::size(kThreatDangerLevels)) {
    return tr(kThreatDangerLevels[row.dangerLevel - 1].text);
  }
  return {};
}

param_list_t ThreatListModel::Parameters(const ThreatInfoBlock& row) {
  param_list_t parameters;
  parameters.reserve(static_cast<int>(row.parameters.size()));
  // The value is decoded with its explicit length rather than up to a terminating zero; the names
  // go through the "qtgui" translation context.
  for (const auto& [name, value] : row.parameters) {
    parameters.append({QCoreApplication::translate("qtgui", name.c_str()),
                       QVariant(QString::fromUtf8(value.data(), static_cast<int>(value.size())))});
  }
  return parameters;
}

// The map keeps one entry per code, so a code listed twice shows once here, while
// AllowedActionCountRole counts both.
action_list_t ThreatListModel::Actions(const ThreatInfoBlock& row) {
  action_list_t actions;
  for (const std::int64_t code : row.allowedActions) {
    actions.insert(static_cast<int>(code),
                   QCoreApplication::translate(
                       "qtgui", guiManager::ActionName(static_cast<std::uint64_t>(code))));
  }
  return actions;
}

QVariant ThreatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const ThreatInfoBlock* row = Row(index.row());
  if (row == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case DetectNameRole:
      return ThreatText(row->detectName);
    case ObjectRole:
      return ThreatText(row->objectName);
    case HasParametersRole:
      return !row->parameters.empty();
    case ExpandedRole:
      // A row without a state reads as collapsed.
      return index.row() < m_rowStates.size() && m_rowStates[index.row()].expanded;
    case CategoryRole:
      return CategoryText(*row);
    case CategoryColorRole:
      if (row->dangerLevel >= 1 && row->dangerLevel <= std::size(kThreatDangerLevels)) {
        return QString::fromLatin1(kThreatDangerLevels[row->dangerLevel - 1].color);
      }
      return {};
    case ParametersRole:
      return QVariant::fromValue(Parameters(*row));
    case ActionsRole:
      return QVariant::fromValue(Actions(*row));
    case SelectedActionRole:
      // The cast wraps kThreatActionNone to 4294967295; a code from 0 up to that bound passes
      // unchanged.
      return static_cast<uint>(row->selectedAction);
    case HighlightColorRole:
      return m_highlightColor;
    case AllowedActionCountRole:
      return static_cast<uint>(row->allowedActions.size());
    default:
      return {};
  }
}

// Writes three roles and refuses the others, Qt::EditRole included. Expanded state and selected
// text need an entry in m_rowStates; the action goes into the manager's row and needs none.
bool ThreatListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || !value.isValid() || Row(index.row()) == nullptr) return false;
  const bool hasState = index.row() < m_rowStates.size();
  switch (role) {
    case ExpandedRole:
      if (!hasState) return false;
      m_rowStates[index.row()].expanded = value.toBool();
      emit dataChanged(index, index);
      return true;
    case SelectedActionRole:
      // The value arrives unsigned, so 4294967295 reaches SetAction as that positive number and
      // not as kThreatActionNone: this role does not take a choice back.
      if (!SetAction(index.row(), value.toUInt())) return false;
      emit dataChanged(index, index);
      return true;
    case SelectedTextRole:
      if (!hasState) return false;
      // No dataChanged here: data has no case for this role, and copySelectedAction reads the text
      // straight from m_rowStates.
      m_rowStates[index.row()].selectedText = value.toString();
      return true;
    default:
      return false;
  }
}

void ThreatListModel::SetHighlightColor(const QColor& color) { m_highlightColor = color; }

bool ThreatListModel::AllActionsSelected() const {
  for (const ThreatInfoBlock& row :
       ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks()) {
    // Rows that allow no action cannot be waiting for one and are passed over.
    if (!row.allowedActions.empty() && row.selectedAction == kThreatActionNone) return false;
  }
  return true;
}

bool ThreatListModel::SetAction(int row, std::int64_t code) {
  ThreatInfoBlock* block = Row(row);
  if (block == nullptr || !block->IsActionAllowed(code)) return false;
  if (block->selectedAction != code) block->selectedAction = code;
  return true;
}

// Call it before touching the rows. The selection rectangle and the stored texts are dropped
// together, since either one left behind would no longer match the other.
void ThreatListModel::BeginBulkChange() {
  emit clearSelectionRect();
  clearSelection();
  emit closeAllEditors();
}

void ThreatListModel::EndBulkChange() {
  const int rows = RowTotal();
  // With no rows there is no valid index to name, so only the repaint is requested.
  if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0));
  emit viewUpdate();
}

void ThreatListModel::setDefaultAction() {
  BeginBulkChange();
  for (ThreatInfoBlock& row : ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks()) {
    // Written without SetAction's check against the allowed actions, as in the other bulk actions.
    // A recommended action of -1 puts a row that allows actions back among those waiting for a
    // choice.
    row.selectedAction = row.recommendedAction;
  }
  m_highlightColor = Qt::black;
  EndBulkChange();
}

void ThreatListModel::setSkipAction() {
  BeginBulkChange();
  for (ThreatInfoBlock& row : ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks()) {
    if (!row.allowedActions.empty()) row.selectedAction = kThreatActionSkip;
  }
  EndBulkChange();
}

void ThreatListModel::setCopyToQuarantineAction() {
  BeginBulkChange();
  for (ThreatInfoBlock& row : ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks()) {
    // quarantineAllowed holds an action code, with -1 for none, and not a yes or no; that code
    // becomes the row's choice.
    if (row.quarantineAllowed != kThreatActionNone) row.selectedAction = row.quarantineAllowed;
  }
  EndBulkChange();
}

void ThreatListModel::processAllAction() {
  BeginBulkChange();
  for (ThreatInfoBlock& row : ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks()) {
    // A row without a neutralizing action keeps its earlier choice, so AllActionsSelected can
    // still be false afterwards.
    if (!row.allowedActions.empty() && row.neutralizeAction != kThreatActionNone) {
      row.selectedAction = row.neutralizeAction;
    }
  }
  EndBulkChange();
}

void ThreatListModel::SetAllExpanded(bool expanded) {
  BeginBulkChange();
  // Expanding changes what a row has to show, so the views are told that the layout changed and
  // lay the rows out again; this takes the place of EndBulkChange.
  emit layoutAboutToBeChanged();
  for (RowState& state : m_rowStates) state.expanded = expanded;
  emit layoutChanged();
}

void ThreatListModel::collapseAll() { SetAllExpanded(false); }

void ThreatListModel::expendAll() { SetAllExpanded(true); }

void ThreatListModel::clearSelection() {
  for (RowState& state : m_rowStates) state.selectedText.clear();
}

// Builds each row's text from the data instead of from what was painted, so rows scrolled out of
// view are included. An expanded row adds one indented line per parameter, a collapsed row none.
void ThreatListModel::selectAll() {
  const int rows = RowTotal();
  if (m_rowStates.size() != rows) {
    try {
      // Resizing keeps the states of the rows that remain and gives new rows a collapsed one. If
      // memory runs out, all states are dropped, which the readers take as collapsed and
      // unselected.
      m_rowStates.resize(rows);
    } catch (const std::bad_alloc&) {
      m_rowStates.clear();
      return;
    }
  }
  if (rows == 0) {
    emit viewUpdate();
    return;
  }
  const QString newline = QStringLiteral("\n");
  for (int i = 0; i < rows; ++i) {
    const ThreatInfoBlock& row = *Row(i);
    QString text = ThreatText(row.detectName) + newline + ThreatText(row.objectName) + newline +
                   CategoryText(row);
    if (m_rowStates[i].expanded) {
      for (const auto& [name, value] : Parameters(row)) {
        text += QStringLiteral("\n    %1  %2").arg(name, value.toString());
      }
    }
    m_rowStates[i].selectedText = text;
  }
  emit viewUpdate();
}

void ThreatListModel::copySelectedAction() {
  qsizetype length = 0;
  for (const RowState& state : m_rowStates) {
    // An upper bound for the reserve: it counts a separator for every row, even an unselected one,
    // and sizeof adds the terminating zero.
    length += state.selectedText.size() + static_cast<qsizetype>(sizeof kThreatCopySeparator);
  }
  QString result;
  // Clamped because reserve is given an int; a longer text would still grow while it is appended.
  result.reserve(static_cast<int>(std::min<qsizetype>(length, std::numeric_limits<int>::max())));
  bool first = true;
  for (const RowState& state : m_rowStates) {
    if (state.selectedText.isEmpty()) continue;
    // Separators go only between texts that exist: with rows A, empty and B the result is A, one
    // separator, B.
    if (!first) result += QLatin1String(kThreatCopySeparator);
    result += state.selectedText;
    first = false;
  }
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(result, QClipboard::Clipboard);
  }
}

bool MySortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QAbstractItemModel* source = sourceModel();
  if (source == nullptr || !left.isValid() || !right.isValid()) return false;
  const auto pending = [source](const QModelIndex& index) {
    // Waiting means that no action is chosen although the row allows some; a row that allows none
    // counts as settled.
    return source->data(index, ThreatListModel::SelectedActionRole).toUInt() == 4294967295U &&
           source->data(index, ThreatListModel::AllowedActionCountRole).toUInt() > 0;
  };
  const bool leftPending = pending(left);
  // Differing rows put the waiting one first; equal ones fall back to their source rows, which
  // keeps the order strict. With rows 1 and 3 of 0 to 3 waiting, an ascending sort gives 1, 3, 0,
  // 2.
  if (leftPending != pending(right)) return leftPending;
  return left.row() < right.row();
}
