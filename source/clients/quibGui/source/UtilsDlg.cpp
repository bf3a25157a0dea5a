// The system tools dialog.
#include "UtilsDlg.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <new>

#include "SystemAnalyzerDlg.h"
#include "form_util.h"
#include "gui_util.h"

// Shows a list of tool icons above a Close button and opens the system analyzer when its icon is
// activated. The constructor builds the form first, since the list item and the connections need
// its widgets, then creates the analyzer page once and keeps it for the dialog's life. The page's
// start signal is passed on as the dialog's own, and the enable and disable calls go the other
// way, to the page. If the page couldn't be allocated, those calls and the icon do nothing.
UtilsDlg::UtilsDlg(QWidget* parent) : StyledDlg(parent) {
  setupUi();
  ScaleToDpi(this);
  m_minButton->hide();
  connect(buttonClose, &QPushButton::clicked, this, &UtilsDlg::OnClose);

  m_systemAnalyzerItem = new QListWidgetItem(tr("System Analyzer"), osListWidget);
  m_systemAnalyzerItem->setData(Qt::DecorationRole,
                                QIcon(QStringLiteral(":/images/system analyzer.svg")));
  // The item is made after ScaleToDpi has run, so its cell size is scaled here separately.
  m_systemAnalyzerItem->setSizeHint(style_util::DpiScaledSize(QSize(120, 120)));
  connect(osListWidget, &QListWidget::itemActivated, this, &UtilsDlg::onListItemClicked);

  m_systemAnalyzerDlg = new (std::nothrow) SystemAnalyzerDlg(nullptr);
  if (m_systemAnalyzerDlg != nullptr) {
    connect(m_systemAnalyzerDlg, &SystemAnalyzerDlg::startClick, this,
            &UtilsDlg::SystemAnalyzerScanStartClick);
  }
}

// The page was created without a parent, so Qt's parent ownership doesn't destroy it; this delete
// does, also when the pointer is null.
UtilsDlg::~UtilsDlg() { delete m_systemAnalyzerDlg; }

void UtilsDlg::setupUi() {
  form_util::SetUpDialog(this, "UtilsDlg", QSize(415, 273), 10);
  // The style's left margin stays.
  verticalLayout =
      form_util::NewColumn(this, "verticalLayout", 6,
                           QMargins(style()->pixelMetric(QStyle::PM_LayoutLeftMargin), 30, 9, 7));
  osListWidget = new QListWidget(this);
  osListWidget->setObjectName(QStringLiteral("osListWidget"));
  osListWidget->setMinimumWidth(310);
  osListWidget->setFont(font());
  osListWidget->setFrameShape(QFrame::NoFrame);
  osListWidget->setFrameShadow(QFrame::Plain);
  osListWidget->setSelectionMode(QAbstractItemView::NoSelection);
  osListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Icon mode would by default let the user drag the items about; static movement keeps them in
  // place.
  osListWidget->setMovement(QListView::Static);
  osListWidget->setViewMode(QListView::IconMode);
  osListWidget->setWordWrap(true);
  verticalLayout->addWidget(osListWidget);

  horizontalLayout = form_util::NewRow("horizontalLayout", 6);
  // The expanding spacer takes the spare width and so pushes the Close button to the right edge.
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  horizontalLayout->addItem(horizontalSpacer);
  buttonClose = new QPushButton(this);
  buttonClose->setObjectName(QStringLiteral("buttonClose"));
  buttonClose->setFont(font());
  horizontalLayout->addWidget(buttonClose);
  verticalLayout->addLayout(horizontalLayout);

  setWindowTitle(tr("System Tools"));
  buttonClose->setText(tr("Close"));
}

void UtilsDlg::DisableActionButtons() {
  if (m_systemAnalyzerDlg != nullptr) m_systemAnalyzerDlg->DisableActionButton();
}

void UtilsDlg::EnableActionButtons() {
  if (m_systemAnalyzerDlg != nullptr) m_systemAnalyzerDlg->EnableActionButton();
}

void UtilsDlg::OnClose() { accept(); }

void UtilsDlg::onListItemClicked(QListWidgetItem* item) {
  if (item != nullptr && item == m_systemAnalyzerItem) SystemAnalyzerClick();
}

void UtilsDlg::SystemAnalyzerClick() {
  if (m_systemAnalyzerDlg == nullptr) return;
  m_systemAnalyzerDlg->show();
  m_systemAnalyzerDlg->activateWindow();
  // Closes this dialog but not the page, which stays open for as long as this object lives,
  // because the destructor deletes it.
  accept();
}
