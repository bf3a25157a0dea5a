// The checking-details window, its model and its delegate.
#include "CheckingDetailsDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <new>

#include "DetailsManager.h"
#include "form_util.h"
#include "greyMessageWidget.h"
#include "guiManager.h"
#include "gui_util.h"

namespace {

// The model and the window ask for the manager at each use and do not store it. Null means there
// is no GUI manager or no details manager, and callers must test for it.
DetailsManager* CurrentDetails() {
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  if (manager == nullptr) return nullptr;
  return static_cast<DetailsManager*>(manager->GetDetailsManager());
}

// A cell's UTF-8 text up to its first zero byte.
QString DetailsCellText(const QByteArray& cell) {
  // indexOf gives -1 when there is no zero byte, and then the whole cell is converted; a cell
  // "ab\0cd" shows "ab".
  const int end = cell.indexOf('\0');
  return QString::fromUtf8(end < 0 ? cell : cell.left(end));
}

}  // namespace

// ---- the model ---------------------------------------------------------------------------------

CheckingDetailsModel::CheckingDetailsModel(QObject* parent) : QAbstractItemModel(parent) {
  // At a scale of one the small strip is used as it is; at other scales the double-size strip is
  // loaded and its frames are resized to the scaled 16x16.
  if (style_util::IsOne(style_util::DpiScaled(1.0))) {
    m_icons.Load(QStringLiteral(":/images/all_icons_16.png"), 12);
  } else {
    m_icons.Load(QStringLiteral(":/images/all_icons_16@x2.png"), 12);
    m_icons.ResizeFrames(style_util::DpiScaledSize(QSize(16, 16)));
  }
  // Gives the model a valid snapshot before a view is attached. The limit flags are still false
  // here, so the extra row can appear only after SetView.
  m_announced = ReadManager();
}

CheckingDetailsModel::~CheckingDetailsModel() = default;

// The kind is the index into the table: kind 0 gives frame 3 and kind 6 gives frame 10. For -1,
// data() returns no icon.
int CheckingDetailsModel::FrameOfKind(int kind) {
  static constexpr std::array<int, 7> kFrames = {3, 4, 5, 6, 7, 8, 10};
  if (kind < 0 || kind >= static_cast<int>(kFrames.size())) return -1;
  return kFrames[static_cast<std::size_t>(kind)];
}

void CheckingDetailsModel::SetView(QTreeView* view) {
  m_view = view;
  // The flags must be taken before Reset, because ReadManager gets the extra row from these
  // members and not from the manager.
  if (DetailsManager* manager = CurrentDetails()) {
    m_tooManyObjects = manager->IsTooManyObjects();
    m_tooManyImportant = manager->IsTooManyImportantEvents();
  }
  Reset();
}

// Takes a fresh snapshot for the current mode without changing the model. The extra row comes from
// the stored limit flags, so a caller that wants them current must update them first. Without a
// manager the snapshot is empty.
CheckingDetailsModel::Announced CheckingDetailsModel::ReadManager() const {
  Announced now;
  DetailsManager* manager = CurrentDetails();
  if (manager == nullptr) return now;
  const DetailsManager::Counts counts = manager->GetCounts();
  now.lines = m_showAll ? counts.lines : counts.important;
  now.extra = m_showAll ? m_tooManyObjects : m_tooManyImportant;
  now.columns = manager->GetHeadersCount();
  now.changes = counts.changes;
  return now;
}

void CheckingDetailsModel::SpanExtraRow() {
  // Does nothing until the view shows this model, so the call through SetView has no effect if
  // setModel comes later. The extra row directly follows the lines: with 12 lines it is row 12.
  if (m_view != nullptr && m_view->model() == this && m_announced.extra) {
    m_view->setFirstColumnSpanned(m_announced.lines, QModelIndex(), true);
  }
}

// The snapshot is replaced between the begin and end calls, so the view does not see new counts
// outside a reset. The span is set afterwards, because a reset drops the view's spans and the
// extra row may have moved.
void CheckingDetailsModel::Reset() {
  beginResetModel();
  m_announced = ReadManager();
  endResetModel();
  SpanExtraRow();
}

// Run by the window's timer. Compares a new snapshot with the announced one: a pure growth in
// lines becomes an insertion, other differences a full reset, and no difference leaves the view
// alone.
void CheckingDetailsModel::Refresh() {
  DetailsManager* manager = CurrentDetails();
  if (manager == nullptr) return;
  // Must be read before the snapshot changes, since the test at the end compares the state before
  // and after.
  const bool hadLines = m_announced.lines > 0;
  m_tooManyObjects = manager->IsTooManyObjects();
  m_tooManyImportant = manager->IsTooManyImportantEvents();
  const Announced now = ReadManager();
  if (now.changes != m_announced.changes || now.columns != m_announced.columns ||
      now.extra != m_announced.extra || now.lines < m_announced.lines) {
    Reset();
  } else if (now.lines > m_announced.lines) {
    // With 5 lines announced and 8 now, rows 5 to 7 are inserted, ahead of the extra row if there
    // is one. Only the line count needs copying, because the other fields were just found equal.
    beginInsertRows(QModelIndex(), m_announced.lines, now.lines - 1);
    m_announced.lines = now.lines;
    endInsertRows();
  }
  // The overlay over the important lines follows them while the scan goes on.
  if (!m_showAll && hadLines != (m_announced.lines > 0)) {
    emit showNoThreatsFound(m_announced.lines == 0);
  }
}

QModelIndex CheckingDetailsModel::index(int row, int column, const QModelIndex& parent) const {
  // rowCount includes the extra row, so that row gets a valid index too. The list is flat, and a
  // valid parent therefore has no children.
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
    return {};
  }
  return createIndex(row, column);
}

QModelIndex CheckingDetailsModel::parent(const QModelIndex& /*child*/) const { return {}; }

int CheckingDetailsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return m_announced.lines + (m_announced.extra ? 1 : 0);
}

int CheckingDetailsModel::columnCount(const QModelIndex& /*parent*/) const {
  return m_announced.columns;
}

// Only the invisible root has children; the lines themselves cannot be expanded.
bool CheckingDetailsModel::hasChildren(const QModelIndex& parent) const {
  return !parent.isValid();
}

QVariant CheckingDetailsModel::headerData(int section, Qt::Orientation /*orientation*/,
                                          int role) const {
  if (role != Qt::DisplayRole || section < 0 || section >= m_announced.columns) return {};
  DetailsManager* manager = CurrentDetails();
  if (manager == nullptr) return {};
  return manager->GetHeaderInfo(section).title;
}

// Answers within the announced snapshot, even if the manager already holds more lines. Line
// contents are fetched from the manager on each call, from the full or the important list
// according to the mode.
QVariant CheckingDetailsModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row < 0) return {};
  DetailsManager* manager = CurrentDetails();
  if (manager == nullptr) return {};
  // This test must come before the range check below, which would reject the extra row. The row
  // carries no text of its own: TooLargeRole tells the delegate to draw the message.
  if (row == m_announced.lines && m_announced.extra) {
    return role == TooLargeRole ? QVariant(true) : QVariant();
  }
  if (row >= m_announced.lines) return {};
  const LineInfo line = m_showAll ? manager->GetLineInfo(row) : manager->GetImportantLineInfo(row);
  if (line.cells.isEmpty()) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DecorationRole: {
      const int frame = FrameOfKind(line.kind);
      if (column != 0 || frame < 0) return {};
      return m_icons.Frame(frame);
    }
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // Text is given for the first two columns only, and only if the line has that cell. The
      // tooltip repeats the same text, which helps where a column cuts it off.
      if (column > 1 || column >= line.cells.size()) return {};
      return DetailsCellText(line.cells.at(column));
    case TooLargeRole:
      return false;
    default:
      return {};
  }
}

void CheckingDetailsModel::showNoImportantEvent(bool show) {
  DetailsManager* manager = CurrentDetails();
  // Repeating the current mode changes nothing, so neither a signal nor a reset follows.
  if (show == m_showAll || manager == nullptr) return;
  // Asks the manager for the important count, because the announced count may still be that of all
  // lines. Switching to all lines always sends false and hides the overlay.
  emit showNoThreatsFound(!show && manager->GetImportantLinesCount() == 0);
  m_showAll = show;
  Reset();
}

// Only stores the flag; the view learns of it at the next reset. Refresh overwrites it with the
// manager's value.
void CheckingDetailsModel::showTooManyObjects(bool show) { m_tooManyObjects = show; }

// ---- the delegate ------------------------------------------------------------------------------

CheckingDetailsDelegate::CheckingDetailsDelegate(QObject* parent) : QItemDelegate(parent) {}

CheckingDetailsDelegate::~CheckingDetailsDelegate() = default;

void CheckingDetailsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const QVariant tooLarge = index.data(CheckingDetailsModel::TooLargeRole);
  // An index without this role gives an invalid value, which canConvert rejects, and the item is
  // then painted normally.
  if (tooLarge.canConvert<bool>() && tooLarge.toBool()) {
    // The message is drawn once, in the first column, whose rectangle covers the row when it is
    // spanned. Other columns stay blank, and the default painting is skipped for all of them.
    if (index.column() == 0) {
      painter->drawText(option.rect, Qt::AlignTop,
                        QCoreApplication::translate("CheckingDetailsDelegate",
                                                    "Number of the checked objects is too large "
                                                    "and cannot be displayed completely"));
    }
    return;
  }
  QItemDelegate::paint(painter, option, index);
}

QSize CheckingDetailsDelegate::sizeHint(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  return QItemDelegate::sizeHint(option, index);
}

// ---- the window --------------------------------------------------------------------------------

namespace Ui {

// Holds plain pointers to the form's parts. The widgets are children of the dialog, which deletes
// them, so this class frees nothing.
class CheckingDetailsDlg {
 public:
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* label = nullptr;
  QTreeView* treeView = nullptr;
  QCheckBox* checkBox = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonClose = nullptr;

  // Stacks the title, table and check box in one column, with the row for the close button below.
  // Call it once, before any of the pointers are used.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "CheckingDetailsDlg", QSize(822, 582), 10);
    verticalLayout_2 = form_util::NewColumn(dialog, "verticalLayout_2", 6, QMargins(6, 6, 10, 5));
    form_util::AddFixedGap(verticalLayout_2, 20, 30);
    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2", 0);
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    const QMargins margins = verticalLayout->contentsMargins();
    verticalLayout->setContentsMargins(margins.left(), margins.top(), 0, 0);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setFont(form_util::Face(14));
    verticalLayout->addWidget(label);
    treeView = new QTreeView(dialog);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setFont(form_util::Face(10));
    treeView->setFrameShape(QFrame::Box);
    treeView->setFrameShadow(QFrame::Plain);
    // Lets the view measure one row and apply its height to the rest, which matters for long scan
    // results. It requires that all rows really have the same height.
    treeView->setUniformRowHeights(true);
    verticalLayout->addWidget(treeView);
    checkBox = new QCheckBox(dialog);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    checkBox->setFont(form_util::Face(10));
    verticalLayout->addWidget(checkBox);
    horizontalLayout_2->addLayout(verticalLayout);
    verticalLayout_2->addLayout(horizontalLayout_2);
    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    horizontalLayout->setContentsMargins(6, horizontalLayout->contentsMargins().top(), 6,
                                         horizontalLayout->contentsMargins().bottom());
    // The expanding gap takes the free width and pushes the close button to the right.
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonClose = new QPushButton(dialog);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    buttonClose->setFont(form_util::Face(10));
    horizontalLayout->addWidget(buttonClose);
    verticalLayout_2->addLayout(horizontalLayout);
    // Tab goes from the close button to the check box and then to the table.
    QWidget::setTabOrder(buttonClose, checkBox);
    QWidget::setTabOrder(checkBox, treeView);
    // Must come last, as it writes texts into widgets created above.
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QCoreApplication::translate("CheckingDetailsDlg", "Scan results"));
    label->setText(QCoreApplication::translate("CheckingDetailsDlg", "Scan results"));
    checkBox->setText(
        QCoreApplication::translate("CheckingDetailsDlg", "Show informational messages"));
    buttonClose->setText(QCoreApplication::translate("CheckingDetailsDlg", "Close"));
  }
};

}  // namespace Ui

// Prepares the form and the "No threats found" overlay but loads no details. The timer only gets
// its interval here; UpdateDetailsInfo starts it once a model is attached.
CheckingDetailsDlg::CheckingDetailsDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::CheckingDetailsDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
  m_noThreats = new greyMessageWidget(this);
  m_noThreats->setText(QCoreApplication::translate("CheckingDetailsDlg", "No threats found"));
  // The overlays come after the form was scaled; their texts grow with the screen, so must they.
  ScaleToDpi(m_noThreats);
  m_noThreats->show();
  m_refresh.setInterval(kRefreshMs);
}

// The overlays are also children of the dialog, but deleting a child removes it from its parent,
// so it is not deleted twice. Either pointer may be null.
CheckingDetailsDlg::~CheckingDetailsDlg() {
  delete m_outOfMemory;
  delete m_noThreats;
}

bool CheckingDetailsDlg::IsInformationShown() const { return m_ui->checkBox->isChecked(); }

// Call this before UpdateDetailsInfo, which reads the box to choose the first mode. Later the
// model follows the clicked signal, which setChecked does not emit, so the list would not change.
void CheckingDetailsDlg::SetInformationShown(bool shown) { m_ui->checkBox->setChecked(shown); }

// Builds a model, attaches it to the table and starts the refresh. Details that ran out of memory
// also count as shown: the window then displays an overlay, builds no model and returns true.
// False means no manager or a failed allocation.
bool CheckingDetailsDlg::UpdateDetailsInfo() {
  DetailsManager* manager = CurrentDetails();
  if (manager == nullptr) return false;
  if (manager->IsOutOfMemory()) {
    delete m_noThreats;
    // CentreOverlays and the destructor both use this pointer, so it must not outlive the overlay.
    m_noThreats = nullptr;
    if (m_outOfMemory == nullptr) {
      m_outOfMemory = new greyMessageWidget(this);
      ScaleToDpi(m_outOfMemory);
    }
    m_outOfMemory->show();
    CentreOverlays();
    return true;
  }
  CheckingDetailsModel* model = nullptr;
  try {
    QTreeView* view = m_ui->treeView;
    // The view is the model's parent and so deletes it with itself.
    model = new CheckingDetailsModel(view);
    if (m_noThreats != nullptr) {
      m_noThreats->setVisible(!m_ui->checkBox->isChecked() &&
                              manager->GetImportantLinesCount() == 0);
      // Connected before the mode is set below, so that the model's first signal already reaches
      // the overlay.
      connect(model, &CheckingDetailsModel::showNoThreatsFound, m_noThreats, &QWidget::setVisible);
    }
    if (m_ui->checkBox->isChecked()) model->showNoImportantEvent(true);
    model->SetView(view);
    // The order matters from here: the model must be on the view before its extra row can be
    // spanned and before the header has columns whose widths can be set.
    view->setModel(model);
    model->SpanExtraRow();
    ApplyColumnWidths(manager);
    // setItemDelegate does not take ownership, so the view is made the delegate's parent.
    view->setItemDelegate(new CheckingDetailsDelegate(view));
    view->doItemsLayout();
    connect(m_ui->checkBox, &QCheckBox::clicked, model,
            &CheckingDetailsModel::showNoImportantEvent);
    connect(&m_refresh, &QTimer::timeout, model, &CheckingDetailsModel::Refresh);
    m_refresh.start();
  } catch (const std::bad_alloc&) {
    qDebug("Bad alloc: %s, line %d", "source/clients/quibGui/source/CheckingDetailsDlg", __LINE__);
    // Still null if creating the model itself failed, and then this does nothing; otherwise
    // deletion also detaches it from the view.
    delete model;
    return false;
  }
  CentreOverlays();
  return true;
}

void CheckingDetailsDlg::ApplyColumnWidths(DetailsManager* manager) {
  QTreeView* view = m_ui->treeView;
  // Widths are set once per window, so later calls keep what the user has adjusted. With no
  // columns yet the flag stays false and a later call can try again.
  if (m_widthsApplied || view->header()->count() == 0) return;
  for (int i = 0; i < manager->GetHeadersCount(); ++i) {
    const int width = manager->GetHeaderWidth(i);
    // A width of -1 ends the list: this column and those after it keep the view's own widths.
    if (width == -1) break;
    // The width is one at 96 DPI; the column takes its values' width where that is more.
    const QAbstractItemView* items = view;
    // For a width of 100 at 150% scaling the column gets 150, or 180 if its values need that much.
    // The base-class pointer is needed because QTreeView makes sizeHintForColumn protected.
    view->setColumnWidth(i, std::max(style_util::DpiScaledInt(width), items->sizeHintForColumn(i)));
  }
  m_widthsApplied = true;
}

// Table and overlays share the dialog's coordinates, so no mapping is needed. For a table from x
// 10 to 809 and an overlay 200 wide, the centre is 409, half the overlay is 99, and its left edge
// goes to 310.
void CheckingDetailsDlg::CentreOverlays() {
  const QRect table = m_ui->treeView->geometry();
  for (greyMessageWidget* overlay : {m_outOfMemory, m_noThreats}) {
    if (overlay == nullptr) continue;
    const QRect own = overlay->rect();
    overlay->move((table.left() + table.right()) / 2 - (own.right() - own.left()) / 2,
                  (table.top() + table.bottom()) / 2 - (own.bottom() - own.top()) / 2);
  }
}

void CheckingDetailsDlg::resizeEvent(QResizeEvent* event) {
  StyledDlg::resizeEvent(event);
  // The overlays belong to no layout, so they have to be moved by hand whenever the size changes.
  CentreOverlays();
  if (m_outOfMemory != nullptr) setSizePolicy(QSizePolicy());
}
