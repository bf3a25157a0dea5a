// The results dialog.
#include "TotalResultsDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "QuarantineManager.h"
#include "ReportEventsModel.h"
#include "form_util.h"
#include "guiManager.h"
#include "gui_util.h"

namespace Ui {

// Holds plain pointers to widgets that setupUi creates; Qt's parent chain owns them, so destroying
// this object frees no widget. The pointers are null until setupUi has run. A page taken out of
// the tabs keeps its pointer here, so a valid pointer does not mean that the tab is shown; the
// dialog asks indexOf for that.
class CCITotalResultsDlg {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QTabWidget* tabWidget = nullptr;
  QWidget* tabQuarantine = nullptr;
  QLabel* label_2 = nullptr;
  QFrame* frame_2 = nullptr;
  QFrame* frame = nullptr;
  QPushButton* buttonRestore = nullptr;
  QPushButton* buttonDelete = nullptr;
  QPushButton* buttonSaveToArch = nullptr;
  QTreeWidget* treeWidget = nullptr;
  QWidget* tabReport = nullptr;
  QLabel* label = nullptr;
  QSplitter* splitter = nullptr;
  QTreeWidget* datesTree = nullptr;
  QTreeView* eventsView = nullptr;
  QWidget* tabProtection = nullptr;
  QVBoxLayout* verticalLayout_5 = nullptr;
  QTextBrowser* textBrowser = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonClose = nullptr;

  // The order matters: the tab widget exists before the pages add themselves to it, the buttons
  // exist before the tab order names them, and retranslateUi comes last because it writes to
  // widgets of all three pages. The pages get the indexes 0 for quarantine, 1 for reports and 2
  // for the text page.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "CCITotalResultsDlg", QSize(671, 464), 10);
    dialog->setMinimumSize(600, 0);
    dialog->setStyleSheet(QStringLiteral(
        "QDialog {\nborder-width: 75 8 40 8;\nborder-image: url(:/im2.png) 75 8 40 8;\n}"));
    verticalLayout = form_util::NewColumn(dialog, "verticalLayout", 3, QMargins(6, 6, 8, 5));
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setAttribute(Qt::WA_MouseTracking, true);
    tabWidget->setFocusPolicy(Qt::TabFocus);
    tabWidget->setTabShape(QTabWidget::Rounded);
    tabWidget->setElideMode(Qt::ElideNone);
    // These fixed pixel sizes hold only until the dialog's constructor replaces the sheet with
    // scaled ones.
    tabWidget->setStyleSheet(
        QStringLiteral("QTabWidget::tab-bar {\nleft: 30px;\n}\nQTabBar::tab {\nmin-width: "
                       "125px;\nheight: 24px\n}"));
    SetUpQuarantineTab();
    SetUpReportTab();
    tabProtection = new QWidget;
    tabProtection->setObjectName(QStringLiteral("tabProtection"));
    verticalLayout_5 = form_util::NewColumn(tabProtection, "verticalLayout_5", 6, QMargins());
    textBrowser = new QTextBrowser(tabProtection);
    textBrowser->setObjectName(QStringLiteral("textBrowser"));
    textBrowser->setFrameShape(QFrame::Box);
    textBrowser->setFrameShadow(QFrame::Plain);
    textBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalLayout_5->addWidget(textBrowser);
    // Added without a title; retranslateUi sets it through the page's index.
    tabWidget->addTab(tabProtection, QString());
    verticalLayout->addWidget(tabWidget);
    horizontalLayout = form_util::NewRow("horizontalLayout");
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonClose = new QPushButton(dialog);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    buttonClose->setMaximumHeight(25);
    buttonClose->setDefault(true);
    horizontalLayout->addWidget(buttonClose);
    verticalLayout->addLayout(horizontalLayout);
    QWidget::setTabOrder(buttonClose, buttonRestore);
    QWidget::setTabOrder(buttonRestore, buttonSaveToArch);
    QWidget::setTabOrder(buttonSaveToArch, tabWidget);
    retranslateUi(dialog);
    // Opens on the reports page. The dialog connects currentChanged only after setupUi, so this
    // loads nothing yet.
    tabWidget->setCurrentIndex(1);
  }

  void SetUpQuarantineTab() {
    tabQuarantine = new QWidget;
    tabQuarantine->setObjectName(QStringLiteral("tabQuarantine"));
    auto* column = form_util::NewColumn(tabQuarantine, "verticalLayout_3", 6, QMargins());
    auto* header = form_util::NewRow("horizontalLayout_3");
    label_2 = new QLabel(tabQuarantine);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setFont(form_util::Face(14));
    header->addWidget(label_2);
    header->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(header);
    frame_2 = new QFrame(tabQuarantine);
    frame_2->setObjectName(QStringLiteral("frame_2"));
    frame_2->setFrameShape(QFrame::Box);
    auto* inner = form_util::NewColumn(frame_2, "verticalLayout_4", 0, QMargins());
    frame = new QFrame(frame_2);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setStyleSheet(
        QStringLiteral("QFrame { border-image: url(:/images/static_header.png); }"));
    auto* buttons = new QHBoxLayout(frame);
    buttons->setObjectName(QStringLiteral("horizontalLayout_4"));
    buttonRestore = NewActionButton(frame, "buttonRestore", ":/images/ico_ok_16.png");
    buttons->addWidget(buttonRestore);
    buttonDelete = NewActionButton(frame, "buttonDelete", ":/images/ico_delete_16.png");
    buttons->addWidget(buttonDelete);
    buttonSaveToArch = NewActionButton(frame, "buttonSaveToArch", ":/images/ico_save_16.png");
    buttons->addWidget(buttonSaveToArch);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    inner->addWidget(frame);
    treeWidget = new QTreeWidget(frame_2);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setFrameShape(QFrame::NoFrame);
    treeWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeWidget->setTextElideMode(Qt::ElideMiddle);
    // The list is flat, so it needs neither indentation nor branch marks; ResultsContentWidth then
    // adds no indent for this tree.
    treeWidget->setIndentation(0);
    treeWidget->setRootIsDecorated(false);
    treeWidget->setColumnCount(3);
    treeWidget->header()->setDefaultSectionSize(150);
    // No section stretches by itself here: FitColumn gives the spare width to a column of its
    // choice, and a stretching last section would compete with it.
    treeWidget->header()->setStretchLastSection(false);
    inner->addWidget(treeWidget);
    column->addWidget(frame_2);
    tabWidget->addTab(tabQuarantine, QString());
  }

  void SetUpReportTab() {
    tabReport = new QWidget;
    tabReport->setObjectName(QStringLiteral("tabReport"));
    auto* column = form_util::NewColumn(tabReport, "verticalLayout_2", 6, QMargins());
    auto* header = form_util::NewRow("horizontalLayout_2");
    label = new QLabel(tabReport);
    label->setObjectName(QStringLiteral("label"));
    QFont heading = form_util::Face(14);
    heading.setBold(false);
    label->setFont(heading);
    header->addWidget(label);
    header->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(header);
    splitter = new QSplitter(Qt::Horizontal, tabReport);
    splitter->setObjectName(QStringLiteral("splitter"));
    datesTree = new QTreeWidget(splitter);
    datesTree->setObjectName(QStringLiteral("datesTree"));
    // With the header hidden, the entries are the only thing that sets this tree's width;
    // FitDatesPane measures them.
    datesTree->setHeaderHidden(true);
    datesTree->headerItem()->setText(0, QStringLiteral("1"));
    datesTree->setContextMenuPolicy(Qt::CustomContextMenu);
    datesTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    datesTree->setRootIsDecorated(true);
    datesTree->setUniformRowHeights(true);
    eventsView = new QTreeView(splitter);
    eventsView->setObjectName(QStringLiteral("eventsView"));
    eventsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eventsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    eventsView->setSelectionMode(QAbstractItemView::NoSelection);
    eventsView->setIndentation(20);
    eventsView->setUniformRowHeights(true);
    eventsView->header()->setMinimumSectionSize(60);
    eventsView->header()->setStretchLastSection(false);
    // The trees take the height; a horizontal splitter alone would share it with the heading.
    column->addWidget(splitter, 1);
    tabWidget->addTab(tabReport, QString());
  }

  // The buttons start disabled because nothing is selected yet; itemSelectionChanged enables them.
  static QPushButton* NewActionButton(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setEnabled(false);
    return button;
  }

  void retranslateUi(QDialog* dialog) const {
    const auto tr = [](const char* text) {
      return QCoreApplication::translate("CCITotalResultsDlg", text);
    };
    dialog->setWindowTitle(QString());
    label_2->setText(tr("Quarantined objects"));
    buttonRestore->setText(tr("Restore"));
    buttonDelete->setText(tr("Delete"));
    buttonSaveToArch->setText(tr("Save to password protected archive"));
    QTreeWidgetItem* head = treeWidget->headerItem();
    head->setText(0, tr("File"));
    head->setText(1, tr("Detected"));
    head->setText(2, tr("Date"));
    // Tabs are addressed through their page and not by a fixed number, so the titles stay right if
    // the pages are added in another order.
    tabWidget->setTabText(tabWidget->indexOf(tabQuarantine), tr("Quarantine"));
    label->setText(tr("Reports"));
    tabWidget->setTabText(tabWidget->indexOf(tabReport), tr("Reports"));
    tabWidget->setTabText(tabWidget->indexOf(tabProtection), tr("More from Velmarund"));
    buttonClose->setText(tr("Close"));
  }
};

}  // namespace Ui

namespace {

int ResultsScaled(double value) { return style_util::DpiScaledInt(value); }

// Bounds the rows measured for a column's width (a report shows far fewer at once).
constexpr int kResultsMeasuredRows = 5000;

// The width the values of one column take, over every row of the model whether expanded or
// not (rows that span the first column do not count), as the view's delegate sizes them.
int ResultsContentWidth(const QTreeView* view, int column) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return 0;
  QStyleOptionViewItem option;
  // The option carries the view's font and metrics, so the delegate measures with the font the
  // view draws in.
  option.initFrom(view);
  option.font = view->font();
  option.fontMetrics = view->fontMetrics();
  int widest = 0;
  int measured = 0;
  // An explicit stack of parents with their depth replaces recursion. Rows come off it in no
  // display order, which does not matter for a maximum.
  std::vector<std::pair<QModelIndex, int>> parents = {{view->rootIndex(), 0}};
  while (!parents.empty() && measured < kResultsMeasuredRows) {
    // The binding copies the entry; the pop below and the additions inside the loop may destroy or
    // move what the vector holds.
    const auto [parent, depth] = parents.back();
    parents.pop_back();
    for (int row = 0; row < model->rowCount(parent) && measured < kResultsMeasuredRows; ++row) {
      ++measured;
      const QModelIndex first = model->index(row, 0, parent);
      // Children are queued before the row itself is judged, so the children of a spanned row are
      // still measured.
      if (model->hasChildren(first)) parents.emplace_back(first, depth + 1);
      if (view->isFirstColumnSpanned(row, parent)) continue;
      const QModelIndex index = model->index(row, column, parent);
      const QAbstractItemDelegate* delegate = view->itemDelegate(index);
      if (delegate == nullptr || index.data(Qt::DisplayRole).toString().isEmpty()) continue;
      // Only column 0 is indented. With an indentation of 20 and a decorated root, a child at
      // depth 1 has two levels and gets 40 pixels on top of its text.
      const int levels = depth + (view->rootIsDecorated() ? 1 : 0);
      const int indent = column == 0 ? view->indentation() * levels : 0;
      widest = std::max(widest, delegate->sizeHint(option, index).width() + indent);
    }
  }
  return widest;
}

// A column's width from its values and its header, never below its width at 96 DPI.
int ResultsColumnWidth(const QTreeView* view, int column, double minimum) {
  // The largest of three widths wins, so a long header or a long value can widen the column but
  // short ones cannot push it below the minimum.
  return std::max({ResultsScaled(minimum), ResultsContentWidth(view, column),
                   view->header()->sectionSizeHint(column)});
}

QString ResultsText(const char* source) {
  return QString::fromStdWString(gui_util::TrToWString(source));
}

}  // namespace

// Fixes the row height whatever the font or icon. The width of 0 measures nothing, so FitDatesPane
// works out the width of the dates from their texts.
QSize MyDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                           const QModelIndex& /*index*/) const {
  return {0, ResultsScaled(20)};
}

// Creates and connects everything but loads no quarantine items or reports: these come with
// currentChanged when a page is selected. The widgets exist only after setupUi, so it precedes
// every other step.
TotalResultsDlg::TotalResultsDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::CCITotalResultsDlg>()) {
  Ui::CCITotalResultsDlg& ui = *m_ui;
  ui.setupUi(this);
  ui.tabWidget->setStyleSheet(QStringLiteral("QTabWidget::tab-bar {\nleft: %1px;\n}\nQTabBar::tab "
                                             "{\nmin-width: %2px;\nheight: %3px\n}")
                                  .arg(ResultsScaled(30))
                                  .arg(ResultsScaled(125))
                                  .arg(ResultsScaled(24)));
  setProperty("bigWindow", true);
  ui.tabWidget->setProperty("frameType", QStringLiteral("green"));
  if (m_minButton != nullptr) m_minButton->hide();
  ui.buttonSaveToArch->hide();
  setProperty("headerHeight", ResultsScaled(30));
  folderIcon.addFile(QStringLiteral(":/images/ico_folder.png"));
  fileIcon.addFile(QStringLiteral(":/images/ico_file.png"));
  // The page's own opener would start a browser from this process; links go to the launcher.
  ui.textBrowser->setOpenExternalLinks(false);
  ui.textBrowser->setOpenLinks(false);
  connect(ui.textBrowser, &QTextBrowser::anchorClicked, this,
          &TotalResultsDlg::PromotionLinkClicked);

  connect(ui.buttonClose, &QPushButton::clicked, this, &QWidget::close);
  // Connected after setupUi, whose own choice of the first page must not start a load.
  connect(ui.tabWidget, &QTabWidget::currentChanged, this, &TotalResultsDlg::currentChanged);
  connect(ui.buttonDelete, &QPushButton::clicked, this, &TotalResultsDlg::ButtonDeleteClick);
  connect(ui.buttonRestore, &QPushButton::clicked, this, &TotalResultsDlg::ButtonRestoreClick);
  connect(ui.buttonSaveToArch, &QPushButton::clicked, this,
          &TotalResultsDlg::ButtonSaveToArchClick);
  connect(ui.treeWidget, &QTreeWidget::itemSelectionChanged, this,
          &TotalResultsDlg::itemSelectionChanged);
  ui.splitter->setSizes({100, 300});

  eventsModel = new ReportEventsModel(ui.eventsView);
  ui.eventsView->setModel(eventsModel);
  // The model is built on the tree's own item model and installed before its selectionChanged is
  // connected, so that the signal comes from the model the tree really uses.
  selectionModel = new ReportsSelectionModel(ui.datesTree->model(), ui.datesTree);
  ui.datesTree->setSelectionModel(selectionModel);
  // Mouse events of an item view arrive at its viewport, so the filter has to sit there and not on
  // the tree.
  ui.datesTree->viewport()->installEventFilter(selectionModel);
  ui.datesTree->setIconSize(style_util::DpiScaledSize(QSize(16, 16)));
  connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
          &TotalResultsDlg::DatesSelectionChanged);

  ui.eventsView->setColumnWidth(0, ResultsScaled(130));
  ui.eventsView->setColumnWidth(1, ResultsScaled(80));
  ui.eventsView->setColumnWidth(3, ResultsScaled(100));
  ui.treeWidget->setColumnWidth(2, ResultsScaled(150));
  // Both headers share this slot, which finds out through sender() which of them was resized.
  connect(ui.eventsView->header(), &QHeaderView::sectionResized, this,
          &TotalResultsDlg::reportTreeHeaderSectionResized);
  connect(ui.treeWidget->header(), &QHeaderView::sectionResized, this,
          &TotalResultsDlg::reportTreeHeaderSectionResized);

  // Replaces the title retranslateUi set: it is looked up in another translation context and
  // padded with two spaces on each side.
  ui.tabWidget->setTabText(ui.tabWidget->indexOf(ui.tabProtection),
                           QStringLiteral("  %1  ").arg(QCoreApplication::translate(
                               "TotalResultsDlg", "More from Velmarund")));
  connect(ui.datesTree, &QWidget::customContextMenuRequested, this,
          &TotalResultsDlg::treeContextMenuEvent);
  ui.datesTree->setItemDelegateForColumn(0, new MyDelegate(ui.datesTree));
}

// m_ui is destroyed with the dialog's members, before the base class deletes the child widgets. A
// signal such as itemSelectionChanged sent in between would use a form that is gone.
TotalResultsDlg::~TotalResultsDlg() {
  // The widgets outlive the form's pointers: their signals while they go must not reach here.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

// Scales the form first, since the column fits below measure it, then drops the tabs that have
// nothing to show. The geometry signals are connected only after the first fit of each tree.
void TotalResultsDlg::onInit() {
  StyledDlg::onInit();
  ScaleToDpi(this);
  Ui::CCITotalResultsDlg& ui = *m_ui;
  if (guiManager* manager = ICIDataSingleton<guiManager>::Instance()) {
    // Tabs are removed by page, because each removal shifts the indexes of those behind it.
    // Removing the current page makes another one current and so runs currentChanged.
    if (!manager->IsQuarantineEnabled()) RemoveTab(ui.tabQuarantine);
    if (!manager->IsReportsEnabled()) RemoveTab(ui.tabReport);
    // The call also fills the page; it fails when there is no page file, and then the tab goes.
    if (!LoadPromotionPage()) RemoveTab(ui.tabProtection);
  }
  FitQuarantineColumns();
  ui.treeWidget->header()->setCascadingSectionResizes(true);
  connect(ui.treeWidget->header(), &QHeaderView::geometriesChanged, this,
          &TotalResultsDlg::resizedQuarantineWidget);
  FitDatesPane();
  FitEventColumns();
  ui.eventsView->header()->setCascadingSectionResizes(true);
  connect(ui.eventsView->header(), &QHeaderView::geometriesChanged, this,
          &TotalResultsDlg::resizedReportWidget);
}

// An allocation failure ends here, and the caller is not told about it.
void TotalResultsDlg::SetReportManager(zeph::IReportManager* manager) {
  try {
    reportManager.SetReportManager(manager);
  } catch (const std::bad_alloc&) {
  }
}

void TotalResultsDlg::ShowReportsTab() {
  const int index = m_ui->tabWidget->indexOf(m_ui->tabReport);
  // The index is -1 once onInit has removed the tab; the call then does nothing.
  if (index >= 0) SelectTab(index);
}

void TotalResultsDlg::ShowQuarantineTab() {
  const int index = m_ui->tabWidget->indexOf(m_ui->tabQuarantine);
  if (index >= 0) SelectTab(index);
}

bool TotalResultsDlg::ShowPromotionTab() {
  const int index = m_ui->tabWidget->indexOf(m_ui->tabProtection);
  if (index < 0) return false;
  SelectTab(index);
  return true;
}

// setCurrentIndex sends no signal for the page that is already current, so in that case the slot
// is called directly and the page still loads its content.
void TotalResultsDlg::SelectTab(int index) {
  if (m_ui->tabWidget->currentIndex() == index) {
    currentChanged(index);
  } else {
    m_ui->tabWidget->setCurrentIndex(index);
  }
}

void TotalResultsDlg::RemoveTab(QWidget* page) {
  const int index = m_ui->tabWidget->indexOf(page);
  if (index >= 0) m_ui->tabWidget->removeTab(index);
}

void TotalResultsDlg::refreshQuarantine() {
  // A hidden dialog skips the work; ShowQuarantineTab fills the list when that page is asked for.
  if (isVisible()) FillQuarantineList();
}

void TotalResultsDlg::currentChanged(int index) {
  QWidget* page = m_ui->tabWidget->widget(index);
  // widget() returns null for an index without a page, such as the -1 that arrives when the last
  // tab is gone.
  if (page == nullptr) return;
  if (page == m_ui->tabReport) {
    reloadedReport();
  } else if (page == m_ui->tabQuarantine) {
    FillQuarantineList();
  } else if (page == m_ui->tabProtection) {
    LoadPromotionPage();
  }
}

void TotalResultsDlg::ButtonDeleteClick() {
  // The codes are 1 to delete, 2 to restore and 3 to save to an archive. The list is filled again
  // in each case, even when the action was cancelled or nothing was selected.
  ApplyQuarantineAction(1);
  FillQuarantineList();
}

void TotalResultsDlg::ButtonRestoreClick() {
  ApplyQuarantineAction(2);
  FillQuarantineList();
}

void TotalResultsDlg::ButtonSaveToArchClick() {
  ApplyQuarantineAction(3);
  FillQuarantineList();
}

// All three actions work on the selected rows, so they are available exactly while there is a
// selection.
void TotalResultsDlg::itemSelectionChanged() {
  const bool any = !m_ui->treeWidget->selectedItems().isEmpty();
  m_ui->buttonRestore->setEnabled(any);
  m_ui->buttonDelete->setEnabled(any);
  m_ui->buttonSaveToArch->setEnabled(any);
}

// ---- the quarantine tab ------------------------------------------------------------------------

void TotalResultsDlg::FillQuarantineList() {
  QTreeWidget* tree = m_ui->treeWidget;
  // The old rows go first: their stored numbers refer to the item list that Refresh is about to
  // renew, and an early return then leaves an empty list rather than outdated rows.
  tree->clear();
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  if (manager == nullptr) return;
  CQuarantineManager* quarantine = manager->GetQuarantineManager();
  if (quarantine == nullptr) return;
  try {
    quarantine->Refresh();
    const std::vector<QuarantineListItem>& items = quarantine->GetItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto* row = new QTreeWidgetItem(tree);
      row->setText(0, QString::fromStdWString(items[i].name));
      row->setText(1, QString::fromStdWString(items[i].detectName));
      row->setText(2, QString::fromStdWString(items[i].dateText));
      // The path is elided in the middle to the column's width; its tooltip holds it whole.
      row->setToolTip(0, row->text(0));
      // The position in the manager's vector travels with the row; ApplyQuarantineAction uses it
      // to get back to the item.
      row->setData(0, Qt::UserRole, static_cast<uint>(i));
    }
  } catch (const std::bad_alloc&) {
  }
  FitQuarantineColumns();
}

// The detection and the date show whole; the path takes the rest, elided in its middle.
void TotalResultsDlg::FitQuarantineColumns() {
  QTreeWidget* tree = m_ui->treeWidget;
  // Setting a width makes the header send signals that lead back here or to
  // reportTreeHeaderSectionResized. The flag makes both return at once, and the rollback resets it
  // on every way out.
  if (m_fittingColumns) return;
  const QScopedValueRollback<bool> fitting(m_fittingColumns, true);
  tree->setColumnWidth(1, ResultsColumnWidth(tree, 1, 150));
  tree->setColumnWidth(2, ResultsColumnWidth(tree, 2, 150));
  // Must come last: it computes the path's width from the widths just set.
  FitColumn(tree, 0);
}

// The time and the action show whole; the object and the information share the rest, the
// information whole as far as the object keeps room for its header, each elided with its tooltip
// beyond that.
void TotalResultsDlg::FitEventColumns() {
  QTreeView* view = m_ui->eventsView;
  QHeaderView* header = view->header();
  if (m_fittingColumns) return;
  const QScopedValueRollback<bool> fitting(m_fittingColumns, true);
  const int time = ResultsColumnWidth(view, 0, 130);
  const int action = ResultsColumnWidth(view, 1, 80);
  view->setColumnWidth(0, time);
  view->setColumnWidth(1, action);
  const int rest = header->width() - time - action;
  const int object = std::max(ResultsScaled(60), header->sectionSizeHint(2));
  // With a header 600 wide, time 130, action 80 and an object minimum of 60, the rest is 390 and
  // the information may take up to 330. Values needing 250 get 250 and leave 140 for the object;
  // values needing 500 are cut to 330. The header's own width is a floor even when the rest is too
  // small.
  const int information = std::max(header->sectionSizeHint(3),
                                   std::min(ResultsColumnWidth(view, 3, 100), rest - object));
  view->setColumnWidth(3, information);
  FitColumn(view, 2);
}

// Marks the selected items with the action code and then has the manager carry out the marks. The
// callers refill the list afterwards, because the rows may no longer match the items.
void TotalResultsDlg::ApplyQuarantineAction(std::uint32_t action) {
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  if (manager == nullptr) return;
  CQuarantineManager* quarantine = manager->GetQuarantineManager();
  if (quarantine == nullptr) return;
  std::vector<QuarantineListItem>& items = quarantine->GetItems();
  const QList<QTreeWidgetItem*> selected = m_ui->treeWidget->selectedItems();
  // closeEvent empties the manager's items while the tree keeps its rows, so a selection alone
  // does not prove that there is something to act on.
  if (items.empty() || selected.isEmpty()) return;
  for (const QTreeWidgetItem* row : selected) {
    bool valid = false;
    const uint index = row->data(0, Qt::UserRole).toUInt(&valid);
    // A row that does not belong to the current list is skipped.
    if (!valid || index >= items.size()) continue;
    items[index].action = action;
  }
  if (action == 2) {
    // After the button count of 2 follow pairs of answer code and label: 6 for Restore, 2 for
    // Cancel.
    const int answer = manager->showMessageBoxWithButtons(
        nullptr, ResultsText("Warning"), ResultsText("Are you sure you want to restore the file?"),
        ResultsText("Restoring the file may be dangerous."), 2, std::uint32_t{6}, "Restore",
        std::uint32_t{2}, "Cancel");
    // Any answer but 6 returns before ApplyActions, so closing the question without choosing
    // Restore counts as a refusal.
    if (answer != 6) return;
  }
  quarantine->ApplyActions();
}

// ---- the reports tab ---------------------------------------------------------------------------

void TotalResultsDlg::ReloadReportDates() {
  // Rebuilds the tree as days with their reports below them, followed by the active report at the
  // top level. Every item carries its time span in FromRole and ToRole, which is all that
  // selection and deletion read later.
  QVector<QDateTime> days;
  reportManager.GetReportTimes(days);
  QTreeWidget* tree = m_ui->datesTree;
  tree->clear();
  for (const QDateTime& day : days) {
    // The translation of "en" serves as the name of the interface language: when it reads "ru" the
    // month names are Russian, otherwise English.
    const QLocale locale(gui_util::TrToWString("en") == L"ru" ? QLocale::Russian
                                                              : QLocale::English);
    QDateTime start = day;
    start.setTime(QTime(0, 0));
    // The span runs from 00:00:00.000 to 23:59:59.999 of the same day; the millisecond taken off
    // keeps the next midnight out of it.
    const QDateTime end = start.addDays(1).addMSecs(-1);
    auto* dayItem = new QTreeWidgetItem(tree);
    dayItem->setText(0, locale.toString(start, QStringLiteral("d MMM yyyy")));
    dayItem->setData(0, Qt::DecorationRole, folderIcon);
    dayItem->setData(0, FromRole, start);
    dayItem->setData(0, ToRole, end);
    dayItem->setData(0, ReportsSelectionModel::GroupRole, 0);
    QVector<QDateTime> reports;
    reportManager.GetReportTimesInRange(start, end, reports);
    for (const QDateTime& time : reports) {
      auto* reportItem = new QTreeWidgetItem(dayItem);
      reportItem->setText(0, time.toString(QStringLiteral("hh:mm:ss")));
      reportItem->setData(0, Qt::DecorationRole, fileIcon);
      // A single report is a span whose two ends are equal, so the code that reads spans need not
      // tell days from reports.
      reportItem->setData(0, FromRole, time);
      reportItem->setData(0, ToRole, time);
      dayItem->setData(0, ReportsSelectionModel::GroupRole, 1);
    }
    // Deleting the item also takes it out of the tree, so a day without reports leaves no empty
    // folder.
    if (reports.isEmpty()) delete dayItem;
  }
  // The active report gets an item even without a valid creation time; its text is then empty and
  // selecting it alone yields no range. Because this item is added each time, the tree is never
  // empty after a rebuild, and reloadedReport can take an empty tree to mean "not loaded yet".
  const QDateTime created = reportManager.GetActiveReport().GetCreationTime();
  auto* active = new QTreeWidgetItem(tree);
  active->setText(0, created.isValid() ? created.toString(QStringLiteral("hh:mm:ss")) : QString());
  active->setData(0, Qt::DecorationRole, fileIcon);
  active->setData(0, FromRole, created);
  active->setData(0, ToRole, created);
  FitDatesPane();
}

// The dates take what their longest entry needs; the events take the rest of the splitter.
void TotalResultsDlg::FitDatesPane() {
  QTreeWidget* tree = m_ui->datesTree;
  QSplitter* splitter = m_ui->splitter;
  const QFontMetrics metrics(tree->font());
  int widest = 0;
  // The iterator visits collapsed entries too, so opening a day later does not call for a wider
  // pane.
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
    int levels = tree->rootIsDecorated() ? 1 : 0;
    // One level for each ancestor, plus one for the branch marks of the root: a report below a day
    // counts two levels of indentation.
    for (const QTreeWidgetItem* up = (*it)->parent(); up != nullptr; up = up->parent()) ++levels;
    widest = std::max(widest, metrics.horizontalAdvance((*it)->text(0)) + tree->iconSize().width() +
                                  tree->indentation() * levels + ResultsScaled(12));
  }
  // The frame on both sides and a vertical scroll bar are added up front, so that a bar appearing
  // later does not cover the text.
  const int pane = std::max(ResultsScaled(120), widest + 2 * tree->frameWidth() +
                                                    tree->style()->pixelMetric(
                                                        QStyle::PM_ScrollBarExtent, nullptr, tree));
  // The dates keep that width; the events take whatever the splitter gains.
  tree->setMinimumWidth(pane);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  const QList<int> sizes = splitter->sizes();
  // The splitter's width and the sum of its panes can differ while the layout is not settled; the
  // larger one is used.
  const int total = std::max(splitter->width() - splitter->handleWidth(),
                             sizes.size() == 2 ? sizes[0] + sizes[1] : 0);
  // The events must get more than the dates: with a pane of 150, a total of 600 splits into 150
  // and 450, while a total of 300 or less leaves the sizes as they are.
  if (total > 2 * pane) splitter->setSizes({pane, total - pane});
}

// The dates are read from the store only while the tree is empty; coming back to the tab keeps
// them, and a deletion rebuilds them. The active report is shown until the user selects dates, and
// again after the dialog has been closed.
void TotalResultsDlg::reloadedReport() {
  try {
    if (m_ui->datesTree->topLevelItemCount() == 0) ReloadReportDates();
    if (showActiveReport) eventsModel->SetReports({reportManager.GetActiveReport()});
    FitEventColumns();
  } catch (const std::bad_alloc&) {
    qDebug("Bad alloc: %s, line %d", "source/clients/quibGui/source/TotalResultsDlg", 288);
  }
}

void TotalResultsDlg::DatesSelectionChanged(const QItemSelection& /*selected*/,
                                            const QItemSelection& /*deselected*/) {
  try {
    // Cleared before the range is known, so a selection without valid dates leaves an empty view
    // and not the events of the previous one.
    eventsModel->Clear();
    // From now on reloadedReport leaves the view to the selection; otherwise returning to the tab
    // would replace the chosen reports with the active one.
    showActiveReport = false;
    QDateTime from;
    QDateTime to;
    GetSelectedDatesRange(from, to);
    if (!from.isValid() || !to.isValid()) return;
    QVector<Report> opened;
    reportManager.OpenReports(from, to, opened);
    // The reports that the store listed but could not open are shown as damaged, not as empty.
    QVector<QDateTime> listed;
    reportManager.GetReportTimesInRange(from, to, listed);
    // Works as a list of reports still to be matched, at a precision of one second.
    QVector<qint64> openedSeconds;
    for (const Report& report : opened) {
      openedSeconds.append(report.GetCreationTime().toSecsSinceEpoch());
    }
    QVector<QDateTime> damaged;
    for (const QDateTime& time : listed) {
      // A plain and a scrambled report of one second are two reports: each opened one counts
      // once.
      const int found = openedSeconds.indexOf(time.toSecsSinceEpoch());
      // With opened seconds 10 and 12 and listed seconds 10, 10 and 12, the first 10 uses up its
      // entry, the second 10 finds none and is damaged, and 12 matches.
      if (found < 0) {
        damaged.append(time);
      } else {
        openedSeconds.remove(found);
      }
    }
    const Report active = reportManager.GetActiveReport();
    // When the active report is the only one opened, recognized by its creation time, the live
    // object is shown in place of the copy read from the store.
    if (opened.size() == 1 && active.IsValid() &&
        opened.first().GetCreationTime() == active.GetCreationTime()) {
      eventsModel->SetReports({active}, damaged);
    } else {
      eventsModel->SetReports(opened, damaged);
    }
    FitEventColumns();
  } catch (const std::bad_alloc&) {
    qDebug("Bad alloc: %s, line %d", "source/clients/quibGui/source/TotalResultsDlg", 670);
  }
}

// Yields one span from the earliest start to the latest end of all selected items. Selecting the
// reports of 09:00 and 15:00 gives 09:00 to 15:00, so a report of 12:00 lies inside it as well.
// Without a valid date both results stay invalid, which the callers check.
void TotalResultsDlg::GetSelectedDatesRange(QDateTime& from, QDateTime& to) const {
  from = QDateTime();
  to = QDateTime();
  for (const QTreeWidgetItem* item : m_ui->datesTree->selectedItems()) {
    const QDateTime start = item->data(0, FromRole).toDateTime();
    const QDateTime end = item->data(0, ToRole).toDateTime();
    if (start.isValid() && (!from.isValid() || start < from)) from = start;
    if (end.isValid() && (!to.isValid() || end > to)) to = end;
  }
}

void TotalResultsDlg::treeContextMenuEvent(const QPoint& pos) {
  try {
    QTreeWidget* tree = m_ui->datesTree;
    const QModelIndex index = tree->indexAt(pos);
    if (selectionModel == nullptr || !index.isValid()) return;
    const auto tr = [](const char* text) {
      return QCoreApplication::translate("TotalResultsDlg", text);
    };
    QMenu menu(this);
    QAction* open = nullptr;
    QAction* remove = nullptr;
    // On a selected entry the menu deletes the whole selection; on any other entry it opens or
    // deletes just that one and leaves the selection alone.
    const bool selected = selectionModel->isSelected(index);
    if (!selected) {
      open = menu.addAction(tr("Open"));
      menu.setDefaultAction(open);
      menu.addSeparator();
      remove = menu.addAction(tr("Delete"));
    } else {
      QAction* removeSelected = menu.addAction(tr("Delete"));
      // Runs while exec is still open. Afterwards chosen is this action and remove and open are
      // null, so neither branch below acts a second time; the index, outdated by the rebuilt tree,
      // is not used again.
      connect(removeSelected, &QAction::triggered, this, &TotalResultsDlg::deleteSelectedReports);
    }
    QAction* chosen = nullptr;
    // The position is relative to the widget that sent the signal. Called without a sender, the
    // slot shows no menu and chosen stays null.
    if (auto* widget = qobject_cast<QWidget*>(sender())) {
      chosen = menu.exec(widget->mapToGlobal(pos));
    }
    // The menu took the right button's release; the selection must follow clicks again.
    selectionModel->ClearRightButton();
    if (chosen == nullptr) return;
    if (chosen == remove) {
      DeleteReportsInRange(index.data(FromRole).toDateTime(), index.data(ToRole).toDateTime());
    } else if (chosen == open) {
      // The new selection triggers DatesSelectionChanged, which loads the report.
      selectionModel->select(index, QItemSelectionModel::SelectCurrent);
    }
  } catch (const std::bad_alloc&) {
  }
}

void TotalResultsDlg::deleteSelectedReports() {
  QDateTime from;
  QDateTime to;
  GetSelectedDatesRange(from, to);
  DeleteReportsInRange(from, to);
}

void TotalResultsDlg::DeleteReportsInRange(const QDateTime& from, const QDateTime& to) {
  // An empty selection arrives here as invalid dates and deletes nothing.
  if (!from.isValid() || !to.isValid()) return;
  reportManager.DeleteReports(from, to);
  // The tree is built again from the store, so days whose last report is gone disappear.
  ReloadReportDates();
}

// ---- the promotion tab -------------------------------------------------------------------------

bool TotalResultsDlg::LoadPromotionPage() {
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  if (manager == nullptr) return false;
  const QString path = QString::fromStdWString(manager->GetLocalPagePath());
  // Without a page file the browser keeps its content and the caller learns that there is nothing
  // to show.
  if (path.isEmpty() || !QFile::exists(path)) return false;
  QTextBrowser* browser = m_ui->textBrowser;
  browser->clear();
  // Loading through setSource also makes the file the base for the page's relative links and
  // images, which setHtml alone would not.
  browser->setSource(QUrl::fromLocalFile(path));
  QString html = browser->toHtml();
  // The placeholder is replaced in the parsed page, and the result is set as the text; since the
  // file is loaded again each time, the placeholder is there again on the next visit.
  html.replace(QLatin1String("[act-pv]"), QString::fromStdWString(manager->FormatProductVersion()),
               Qt::CaseSensitive);
  browser->setHtml(html);
  return true;
}

void TotalResultsDlg::PromotionLinkClicked(const QUrl& link) {
  const QString scheme = link.scheme().toLower();
  // Only web links are passed on; a link with another scheme, such as file or mailto, or with none
  // does nothing.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
  if (guiManager* manager = ICIDataSingleton<guiManager>::Instance()) {
    manager->OpenUrl(link.toString());
  }
}

// ---- columns -----------------------------------------------------------------------------------

void TotalResultsDlg::FitColumn(QTreeView* view, int column) {
  QHeaderView* header = view->header();
  int remaining = header->width();
  for (int i = 0; i < header->count(); ++i) {
    if (i != column) remaining -= header->sectionSize(i);
  }
  // With a header 600 wide and 450 taken by the other columns, this one gets 154: the columns
  // together end 4 pixels past the header. If the others leave no room, the width stays as it is.
  if (remaining >= 1) view->setColumnWidth(column, remaining + 4);
}

void TotalResultsDlg::resizedQuarantineWidget() { FitQuarantineColumns(); }

void TotalResultsDlg::resizedReportWidget() { FitEventColumns(); }

// Keeps the total of the columns at the header's width plus 4, as FitColumn does, by letting the
// last visible column absorb a change. In a header of 600 with columns of 150, 150 and 304,
// dragging the first to 200 leaves a rest of -50 and the last shrinks to 254.
void TotalResultsDlg::reportTreeHeaderSectionResized(int logicalIndex, int oldSize, int newSize) {
  auto* header = qobject_cast<QHeaderView*>(sender());
  if (m_fittingColumns || header == nullptr || header->count() == 0) return;
  int rest = header->width() + 4;
  for (int i = 0; i < header->count(); ++i) {
    rest -= i == logicalIndex ? newSize : header->sectionSize(i);
  }
  int last = -1;
  for (int visual = header->count() - 1; visual >= 0; --visual) {
    // The search runs in display order, which differs from the logical one once columns have been
    // moved.
    const int logical = header->logicalIndex(visual);
    if (!header->isSectionHidden(logical)) {
      last = logical;
      break;
    }
  }
  // Nothing to do when the total already fits, and the last column cannot make up for its own
  // change.
  if (rest == 0 || last < 0 || last == logicalIndex) return;
  int size = header->sectionSize(last) + rest;
  // The resizes below would otherwise send sectionResized and enter this slot again.
  const QSignalBlocker blocker(header);
  if (size < header->minimumSectionSize()) {
    size = header->minimumSectionSize();
    // The last column cannot shrink below the minimum, so the growth that asked for it is taken
    // back; a column that was made smaller keeps its new size.
    if (oldSize < newSize) header->resizeSection(logicalIndex, oldSize);
  }
  header->resizeSection(last, size);
}

// Both trees are fitted, though only one is visible, so the other already has its widths when its
// tab is opened.
void TotalResultsDlg::resizeEvent(QResizeEvent* event) {
  StyledDlg::resizeEvent(event);
  resizedQuarantineWidget();
  resizedReportWidget();
}

void TotalResultsDlg::closeEvent(QCloseEvent* event) {
  StyledDlg::closeEvent(event);
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  if (manager == nullptr) return;
  // Only the manager's items are dropped; the rows stay in the tree until the list is filled
  // again.
  if (CQuarantineManager* quarantine = manager->GetQuarantineManager()) quarantine->ClearItems();
  eventsModel->Clear();
  showActiveReport = true;
  // Clearing the selection would otherwise run DatesSelectionChanged, which sets showActiveReport
  // back to false, and the next opening would show no events.
  const QSignalBlocker blocker(selectionModel);
  selectionModel->clearSelection();
}
