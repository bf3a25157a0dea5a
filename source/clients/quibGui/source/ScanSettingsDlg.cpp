// The scan-settings window.
#include "ScanSettingsDlg.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <new>

#include "ScanSettingsManager.h"
#include "ScanSettingsModel.h"
#include "guiManager.h"

namespace {

// The height of the small dialogs' frame header (its top centre piece), in pixels at 96 DPI.
constexpr int kScanSettingsHeaderHeight = 28;

// The size is in points, not pixels, so the text follows the screen's resolution. Where the family
// isn't installed, Qt picks a substitute.
QFont ScanSettingsFont(int points) {
  QFont font;
  font.setFamily(QStringLiteral("Velmarund Sans Text"));
  font.setPointSize(points);
  return font;
}

}  // namespace

// Order matters here: the form is built first, as all the later steps use its widgets, then the
// model is attached and connected, and the tree is read last, when everything that listens to the
// model is in place.
ScanSettingsDlg::ScanSettingsDlg(QWidget* parent) : StyledDlg(parent) {
  SetupUi();
  ScaleToDpi(this);
  // A dynamic property, on which a style sheet can select this one button apart from other tool
  // buttons.
  lnkRestoreDefaultParams->setProperty("linkType", true);
  if (m_minButton != nullptr) m_minButton->hide();

  // The dialog is the model's parent and deletes it. When the allocation fails, m_model stays
  // null, which is why the other methods test it before use.
  m_model = new (std::nothrow) ScanSettingsModel(this);
  if (m_model == nullptr) return;
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  // Without an interface manager the model is given null, so it has to cope with having no
  // settings behind it.
  m_model->SetManager(manager != nullptr ? manager->GetScanSettingsManager() : nullptr);
  scanSettingsTree->setModel(m_model);

  connect(scanSettingsTree, &ScanSettingsTreeView::UpdateItems, m_model,
          &ScanSettingsModel::UpdateItems);
  connect(scanSettingsTree, &QTreeView::expanded, m_model, &ScanSettingsModel::expanded);
  connect(scanSettingsTree, &QTreeView::collapsed, m_model, &ScanSettingsModel::collapsed);
  connect(lnkRestoreDefaultParams, &QToolButton::clicked, m_model,
          &ScanSettingsModel::RevertStateToDefault);
  connect(buttonAddObject, &QToolButton::clicked, this, &ScanSettingsDlg::ButtonAddObjectClicked);
  // Qt calls the slots of a signal in the order they were connected, so the states are committed
  // here before the accept connected further down closes the dialog.
  connect(buttonOk, &QPushButton::clicked, m_model, &ScanSettingsModel::CommitState);
  // The signal's flag goes straight into setDisabled: true, with nothing ticked, greys OK out. The
  // connection must exist before RereadItems, or the first report would be lost.
  connect(m_model, &ScanSettingsModel::AllItemUnchecked, buttonOk, &QPushButton::setDisabled);
  connect(ButtonCancel, &QPushButton::clicked, this, &ScanSettingsDlg::reject);
  connect(buttonOk, &QPushButton::clicked, this, &ScanSettingsDlg::accept);
  // OK starts disabled over a tree with nothing ticked.
  m_model->RereadItems();
}

// Nothing is deleted by hand: the widgets, layouts and model belong to the dialog through Qt's
// parent links.
ScanSettingsDlg::~ScanSettingsDlg() = default;

// The states are put back before the base class closes the window, so the settings shared with the
// next scan don't keep ticks the user has discarded.
void ScanSettingsDlg::reject() {
  if (m_model != nullptr) m_model->RevertStateToSaved();
  StyledDlg::reject();
}

// Builds the form from the outside in: verticalLayout_2 fills the dialog and holds the framed box,
// then the row of buttons. The box stacks a header strip with "Add object..." over the tree. Each
// widget gets a parent as it is created, so Qt owns it from then on.
void ScanSettingsDlg::SetupUi() {
  setObjectName(QStringLiteral("ScanSettingsDlg"));
  resize(498, 267);
  setMinimumSize(QSize(0, 250));
  // 16777215 is Qt's largest widget size, which means no upper limit.
  setMaximumSize(QSize(16777215, 16777215));
  setFont(ScanSettingsFont(10));
  // The image is cut 30 pixels from the top, 40 from the bottom and 8 from the sides. The corners
  // keep their shape when the window is resized, and only the strips between them stretch.
  setStyleSheet(QStringLiteral(
      "QDialog {\nborder-width: 30 8 40 8;\nborder-image: url(:/ims2.png) 30 8 40 8;\n}"));

  // Being created on the dialog makes this its layout(), the one ChoiceModuleChangedSize asks for
  // a size.
  verticalLayout_2 = new QVBoxLayout(this);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(6);
  // The body starts below the frame's header, where the caption is painted.
  const QMargins margins = verticalLayout_2->contentsMargins();
  // Only the left margin is kept from the style; the top one has to clear the painted header.
  verticalLayout_2->setContentsMargins(margins.left(), kScanSettingsHeaderHeight, 10, 5);
  verticalLayout_2->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));

  horizontalLayout_3 = new QHBoxLayout();
  horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  horizontalLayout_3->setSpacing(1);
  frame_2 = new QFrame(this);
  frame_2->setObjectName(QStringLiteral("frame_2"));
  frame_2->setFrameShape(QFrame::Box);
  frame_2->setFrameShadow(QFrame::Raised);
  verticalLayout = new QVBoxLayout(frame_2);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(1);
  verticalLayout->setContentsMargins(0, 0, 0, 0);

  frame = new QFrame(frame_2);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  // The QFrame selector also reaches child widgets derived from QFrame. The tool button in this
  // strip isn't one, so it doesn't take on the header image.
  frame->setStyleSheet(QStringLiteral("QFrame { border-image: url(:/images/static_header.png); }"));
  horizontalLayout_2 = new QHBoxLayout(frame);
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setSpacing(3);
  horizontalLayout_2->setContentsMargins(3, 3, 3, 3);
  buttonAddObject = new QToolButton(frame);
  buttonAddObject->setObjectName(QStringLiteral("buttonAddObject"));
  buttonAddObject->setFont(ScanSettingsFont(10));
  buttonAddObject->setIcon(QIcon(QStringLiteral(":/images/element_button_add.png")));
  buttonAddObject->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  buttonAddObject->setAutoRaise(true);
  horizontalLayout_2->addWidget(buttonAddObject);
  // The expanding spacer takes up the free width and holds the button at the left edge.
  horizontalLayout_2->addItem(
      new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout->addWidget(frame);

  scanSettingsTree = new ScanSettingsTreeView(frame_2);
  scanSettingsTree->setObjectName(QStringLiteral("scanSettingsTree"));
  scanSettingsTree->setFont(ScanSettingsFont(9));
  scanSettingsTree->setFrameShape(QFrame::NoFrame);
  scanSettingsTree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scanSettingsTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scanSettingsTree->setRootIsDecorated(true);
  scanSettingsTree->setHeaderHidden(true);
  verticalLayout->addWidget(scanSettingsTree);
  horizontalLayout_3->addWidget(frame_2);
  verticalLayout_2->addLayout(horizontalLayout_3);
  verticalLayout_2->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));

  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(6);
  lnkRestoreDefaultParams = new QToolButton(this);
  lnkRestoreDefaultParams->setObjectName(QStringLiteral("lnkRestoreDefaultParams"));
  lnkRestoreDefaultParams->setAutoRaise(true);
  horizontalLayout->addWidget(lnkRestoreDefaultParams);
  // This spacer pushes OK and Cancel to the right, away from the restore link.
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  buttonOk = new QPushButton(this);
  buttonOk->setObjectName(QStringLiteral("buttonOk"));
  buttonOk->setMaximumHeight(25);
  buttonOk->setFont(ScanSettingsFont(10));
  horizontalLayout->addWidget(buttonOk);
  ButtonCancel = new QPushButton(this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setMaximumHeight(25);
  ButtonCancel->setFont(ScanSettingsFont(10));
  horizontalLayout->addWidget(ButtonCancel);
  verticalLayout_2->addLayout(horizontalLayout);
  // The tab key would otherwise follow the order of creation and reach the restore link before OK.
  // This places it after Cancel.
  QWidget::setTabOrder(ButtonCancel, lnkRestoreDefaultParams);
  // Comes last because it writes into the buttons, which must all exist by now.
  RetranslateUi();
}

// The texts are set apart from the building, so they can be set again without rebuilding the form.
// The context and the English text together are the key of a translation; when either is changed,
// Qt shows the English text until the translation is changed too.
void ScanSettingsDlg::RetranslateUi() {
  setWindowTitle(QCoreApplication::translate("ScanSettingsDlg", "Settings"));
  buttonAddObject->setText(QCoreApplication::translate("ScanSettingsDlg", "Add object..."));
  lnkRestoreDefaultParams->setText(
      QCoreApplication::translate("ScanSettingsDlg", "Restore default values"));
  buttonOk->setText(QCoreApplication::translate("ScanSettingsDlg", "OK"));
  ButtonCancel->setText(QCoreApplication::translate("ScanSettingsDlg", "Cancel"));
}

// Shrinks or grows the window to what its layout now asks for; the minimum height of 250 still
// holds.
void ScanSettingsDlg::ChoiceModuleChangedSize() {
  if (layout() != nullptr) resize(layout()->sizeHint());
  updateGeometry();
}

void ScanSettingsDlg::ButtonAddObjectClicked() {
  // The result is empty when the user cancels, and nothing is added then. A symbolic link is
  // returned as it was picked, not as the folder it points to.
  const QString folder = QFileDialog::getExistingDirectory(
      this, QString(), QStringLiteral("/"),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (folder.isEmpty()) return;
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  ScanSettingsManager* settings = manager != nullptr ? manager->GetScanSettingsManager() : nullptr;
  if (settings == nullptr) return;
  // The cast is possible because QString stores 16-bit units, and size() counts those units, not
  // characters. The path is copied into the object, so it needn't outlive the call.
  const ScanSettingsManager::ScannerInfo object = ScanSettingsManager::FolderObject(
      reinterpret_cast<const char16_t*>(folder.utf16()), static_cast<std::uint64_t>(folder.size()),
      settings->GetAllocator());
  // A null parent asks for a top-level entry. A folder already listed there comes back as its
  // existing entry, so the scroll below shows that row instead of a duplicate.
  ScanSettingsItem* entry = settings->AddCustomObject(object, nullptr);
  if (entry == nullptr || m_model == nullptr) return;
  // The model has to take in the added entry before it can give an index for it.
  m_model->RereadItems();
  scanSettingsTree->scrollTo(m_model->IndexOfItem(entry), QAbstractItemView::EnsureVisible);
}
