// The action-choice dialog.
#include "ActionsChoiceDlg.h"

#include <QColor>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <new>

#include "ThreatDelegate.h"
#include "ThreatListModel.h"
#include "ThreatListView.h"
#include "form_util.h"
#include "guiManager.h"
#include "gui_util.h"

namespace Ui {

// Builds the dialog's widgets in code, then connects the threat list and its bulk-action buttons
// to one ThreatListModel. The view reads that model directly or through a sorting proxy, while the
// buttons, the delegate and the view's own actions signal the model itself. The window is locked
// on construction, and checkAndClose unlocks and closes it once the model reports that all actions
// are selected.
class ActionsChoiceDlg {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QLabel* label = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QLabel* strTitle = nullptr;
  QLabel* strSubTitle = nullptr;
  QFrame* frame = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QFrame* frame_2 = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QToolButton* buttonQuarantine = nullptr;
  QToolButton* buttonProcessAll = nullptr;
  QToolButton* buttonSkipAll = nullptr;
  QToolButton* buttonDefaultAction = nullptr;
  ThreatListView* listView = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonContinue = nullptr;

  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "ActionsChoiceDlg", QSize(768, 605), 10);
    verticalLayout = form_util::NewColumn(dialog, "verticalLayout", 6, QMargins(10, 3, 10, 5));
    form_util::AddFixedGap(verticalLayout, 20, 30);

    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2");
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setPixmap(QPixmap(QStringLiteral(":/images/icon_info2.png")));
    horizontalLayout_2->addWidget(label);
    verticalLayout_2 = new QVBoxLayout;
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    strTitle = new QLabel(dialog);
    strTitle->setObjectName(QStringLiteral("strTitle"));
    QFont semibold(QStringLiteral("Velmarund Sans Text SemiBold"), 11);
    // The family name already selects the semibold cut, so the weight stays normal and no further
    // boldness is requested.
    semibold.setWeight(QFont::Normal);
    strTitle->setFont(semibold);
    verticalLayout_2->addWidget(strTitle);
    strSubTitle = new QLabel(dialog);
    strSubTitle->setObjectName(QStringLiteral("strSubTitle"));
    verticalLayout_2->addWidget(strSubTitle);
    // Stretch 1 gives the two text lines the width left over by the icon.
    horizontalLayout_2->addLayout(verticalLayout_2, 1);
    verticalLayout->addLayout(horizontalLayout_2);

    frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    verticalLayout_3 = form_util::NewColumn(frame, "verticalLayout_3", 0, QMargins(0, 0, 0, 0));
    frame_2 = new QFrame(frame);
    frame_2->setObjectName(QStringLiteral("frame_2"));
    // The QFrame selector also reaches child frames, but the children here are tool buttons, which
    // are not QFrames, so only the header strip gets the image.
    frame_2->setStyleSheet(
        QStringLiteral("QFrame { border-image: url(:/images/static_header.png); }"));
    frame_2->setFrameShape(QFrame::StyledPanel);
    frame_2->setFrameShadow(QFrame::Raised);
    frame_2->setAutoFillBackground(false);
    horizontalLayout_3 = new QHBoxLayout(frame_2);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(3);
    horizontalLayout_3->setContentsMargins(3, 3, 3, 3);
    buttonQuarantine =
        ToolButton(frame_2, dialog, "buttonQuarantine", ":/images/ico_move_quarantine_16.png");
    buttonProcessAll =
        ToolButton(frame_2, dialog, "buttonProcessAll", ":/images/ico_cure_all_16.png");
    buttonSkipAll = ToolButton(frame_2, dialog, "buttonSkipAll", ":/images/ico_skip_all_16.png");
    buttonDefaultAction =
        ToolButton(frame_2, dialog, "buttonDefaultAction", ":/images/ico_undo_16.png");
    // The order in this list is the order on screen from left to right; the stretch added after
    // the loop takes the spare width and keeps the buttons at the left.
    for (QToolButton* button :
         {buttonQuarantine, buttonProcessAll, buttonSkipAll, buttonDefaultAction}) {
      horizontalLayout_3->addWidget(button);
    }
    horizontalLayout_3->addStretch(1);
    verticalLayout_3->addWidget(frame_2);

    listView = new ThreatListView(frame);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setFont(QFont(QStringLiteral("Velmarund Sans Text")));
    // With tracking on, the view gets mouse moves even while no button is pressed.
    listView->setMouseTracking(true);
    // With this policy Qt emits customContextMenuRequested on the list instead of calling its
    // context menu event handler.
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    listView->setFrameShape(QFrame::NoFrame);
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView->setProperty("showDropIndicator", false);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView->setSelectionRectVisible(false);
    verticalLayout_3->addWidget(listView);
    // The frame is the only item here with a stretch factor, so extra window height goes to the
    // list and not to the heading or the bottom row.
    verticalLayout->addWidget(frame, 1);

    horizontalLayout = form_util::NewRow("horizontalLayout");
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonContinue = new QPushButton(dialog);
    buttonContinue->setObjectName(QStringLiteral("buttonContinue"));
    buttonContinue->setMinimumSize(78, 25);
    buttonContinue->setMaximumHeight(25);
    horizontalLayout->addWidget(buttonContinue);
    verticalLayout->addLayout(horizontalLayout);

    // Each call places its second widget right after its first, so the calls must follow the
    // chain: Continue, the four header buttons from left to right, then the list.
    QWidget::setTabOrder(buttonContinue, buttonQuarantine);
    QWidget::setTabOrder(buttonQuarantine, buttonProcessAll);
    QWidget::setTabOrder(buttonProcessAll, buttonSkipAll);
    QWidget::setTabOrder(buttonSkipAll, buttonDefaultAction);
    QWidget::setTabOrder(buttonDefaultAction, listView);
    // Runs last because it writes to labels and buttons that must already exist.
    retranslateUi(dialog);
  }

  // The title set here is only a starting text: updateThreatCount replaces it at the end of
  // construction when there is a model.
  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    strTitle->setText(QStringLiteral("No threats detected"));
    strSubTitle->setText(
        QCoreApplication::translate("ActionsChoiceDlg", "Select an action for found objects"));
    buttonQuarantine->setText(
        QCoreApplication::translate("ActionsChoiceDlg", "Copy all to quarantine"));
    buttonProcessAll->setText(QCoreApplication::translate("ActionsChoiceDlg", "Neutralize all"));
    buttonSkipAll->setText(QCoreApplication::translate("ActionsChoiceDlg", "Skip all"));
    buttonDefaultAction->setText(
        QCoreApplication::translate("ActionsChoiceDlg", "Restore recommended actions"));
    buttonContinue->setText(QCoreApplication::translate("ActionsChoiceDlg", "Continue"));
  }

 private:
  // Makes a flat button with its text beside the icon. The parent owns it, and the font is copied
  // from the dialog, so the dialog's font has to be set before this is called.
  static QToolButton* ToolButton(QWidget* parent, const QWidget* dialog, const char* name,
                                 const char* icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(dialog->font());
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
  }
};

}  // namespace Ui

namespace {

// From this many rows on the list is shown in the model's own order.
constexpr int kUnsortedRows = 1000;

}  // namespace

ActionsChoiceDlg::ActionsChoiceDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::ActionsChoiceDlg>()) {
  m_ui->setupUi(this);
  // Comes after setupUi, so the widgets and their fixed sizes are already in place when the
  // scaling runs.
  ScaleToDpi(this);
  m_minButton->hide();
  LockWindow(true);
  // Connected outside the model check below, so Continue also works when no model could be
  // created.
  connect(m_ui->buttonContinue, &QPushButton::clicked, this, &ActionsChoiceDlg::checkAndClose);

  ThreatListView* const view = m_ui->listView;
  // A failed allocation gives null instead of an exception, which is why the later uses of m_model
  // and m_sortModel test the pointer.
  m_model = new (std::nothrow) ThreatListModel(this);
  if (m_model != nullptr) {
    connect(view, &ThreatListView::copySelectedAction, m_model,
            &ThreatListModel::copySelectedAction);
    connect(view, &ThreatListView::collapseAll, m_model, &ThreatListModel::collapseAll);
    connect(view, &ThreatListView::expendAll, m_model, &ThreatListModel::expendAll);
    // The view's slot is private: reached by name.
    connect(m_model, SIGNAL(viewUpdate()), view, SLOT(viewUpdate()));
    // The choice is made once, from the row count at construction: 999 rows get the sorting proxy,
    // 1000 rows do not. A null m_sortModel then means unsorted, both here and in checkAndClose.
    if (m_model->rowCount(QModelIndex()) < kUnsortedRows) {
      m_sortModel = new (std::nothrow) MySortModel(this);
    }
    if (m_sortModel != nullptr) {
      m_sortModel->setSourceModel(m_model);
      view->setModel(m_sortModel);
    } else {
      view->setModel(m_model);
    }
    auto* const delegate = new (std::nothrow) ThreatDelegate(view);
    if (delegate == nullptr) return;
    view->setItemDelegate(delegate);
    connect(m_model, &ThreatListModel::clearSelectionRect, delegate,
            &ThreatDelegate::clearSelection);
    connect(m_model, &ThreatListModel::closeAllEditors, delegate, &ThreatDelegate::closeEditors);
    connect(delegate, &ThreatDelegate::selectAllAction, m_model, &ThreatListModel::selectAll);
    connect(delegate, &ThreatDelegate::clearSelectionAction, m_model,
            &ThreatListModel::clearSelection);
    // The bulk buttons go straight to the model's slots; the dialog does no work of its own for
    // them.
    connect(m_ui->buttonSkipAll, &QToolButton::clicked, m_model, &ThreatListModel::setSkipAction);
    connect(m_ui->buttonDefaultAction, &QToolButton::clicked, m_model,
            &ThreatListModel::setDefaultAction);
    connect(m_ui->buttonQuarantine, &QToolButton::clicked, m_model,
            &ThreatListModel::setCopyToQuarantineAction);
    connect(m_ui->buttonProcessAll, &QToolButton::clicked, m_model,
            &ThreatListModel::processAllAction);
  }
  updateThreatCount();
}

// Defined here because the unique_ptr needs the complete Ui type, which this file defines.
// Deleting that object frees no widgets, since it holds plain pointers and Qt's parent-child tree
// owns them.
ActionsChoiceDlg::~ActionsChoiceDlg() = default;

// The view belongs to the dialog's widget tree, so the pointer must not be deleted or kept beyond
// the dialog.
ThreatListView* ActionsChoiceDlg::ListView() const { return m_ui->listView; }

// Counts the top-level rows of the source model, not of the proxy. Zero has its own text and
// returns before any plural form is chosen.
void ActionsChoiceDlg::updateThreatCount() {
  if (m_model == nullptr) return;
  const int rows = m_model->rowCount(QModelIndex());
  if (rows == 0) {
    m_ui->strTitle->setText(tr("No objects found"));
    return;
  }
  // The second argument of tr tells translators which numbers a form is for, so the two identical
  // English texts can be translated differently. The number goes in afterwards: with 5 rows, "%1
  // objects found" becomes "5 objects found".
  const QString form =
      gui_util::PluralForm(static_cast<unsigned>(rows), tr("%1 object found", "one object"),
                           tr("%1 objects found", "two, three or four objects"),
                           tr("%1 objects found", "ten, eleven objects"));
  m_ui->strTitle->setText(form.arg(rows));
}

// Refuses to close while the model reports objects without a chosen action: it shows a message,
// sets the red highlight and leaves the window locked and open. Without a model there is nothing
// to check and the dialog just closes.
void ActionsChoiceDlg::checkAndClose() {
  if (m_model != nullptr && !m_model->AllActionsSelected()) {
    ICIDataSingleton<guiManager>::Instance()->showMessageBox(
        this, "Error", "Select an action for all found objects", "", 1, 1U, "OK");
    m_model->SetHighlightColor(Qt::red);
    // Sorts again in ascending order after the highlight is set; a list without the proxy keeps
    // the model's order.
    if (m_sortModel != nullptr) m_sortModel->sort(0, Qt::AscendingOrder);
    return;
  }
  // Releases the lock taken in the constructor, and does so before close() is called.
  LockWindow(false);
  close();
}
