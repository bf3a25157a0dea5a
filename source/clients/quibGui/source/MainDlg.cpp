// The main window's behaviour: construction and wiring, the start button, the scan fields, the
// warning band, closing and the keys.
#include "MainDlg.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFormLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>

#include "ModuleCheckingBox.h"
#include "guiManager.h"
#include "gui_util.h"
#include "image_strip.h"

namespace {

// Runs the main window: it ties the widgets to the scan panel, the action button and the manager,
// and displays what they report. The constructor makes the connections and registers the window
// and panel with the manager's proxy; the destructor takes both registrations back. During a scan
// the panel's signals set texts and progress, while one bit mask in CheckingFieldsManager decides
// which fields are visible. The warning band follows the database state and the user id, which is
// read through the replaceable function pointer below. A close request does not close the window
// here but is passed on to the proxy.
std::atomic<MainDlg::EffectiveUserIdSource> g_mainDlgUidSource{&::geteuid};

// Shows or hides every widget of the layout, also in nested layouts.
void MainDlgShowLayoutWidgets(QLayout* layout, bool show) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    // An item holds a widget, a nested layout or a spacer; a spacer matches neither branch and is
    // passed over.
    if (QWidget* widget = item->widget()) {
      widget->setVisible(show);
    } else if (QLayout* nested = item->layout()) {
      MainDlgShowLayoutWidgets(nested, show);
    }
  }
}

// Whether the layout is an item of the container (directly).
bool MainDlgHoldsLayout(QLayout* container, QLayout* layout) {
  for (int i = 0; i < container->count(); ++i) {
    if (container->itemAt(i)->layout() == layout) return true;
  }
  return false;
}

// Takes the layout out of its container and makes it parentless, so that it can be put back.
void MainDlgTakeLayout(QLayout* container, QLayout* layout) {
  // A layout that is already out is left alone, so the same row can be hidden repeatedly.
  if (!MainDlgHoldsLayout(container, layout)) return;
  container->removeItem(layout);
  // Qt refuses to add a layout that still has a parent.
  layout->setParent(nullptr);
}

guiManager* MainDlgManagerInstance() { return ICIDataSingleton<guiManager>::Instance(); }

}  // namespace

void MainDlg::SetEffectiveUserIdSource(EffectiveUserIdSource source) {
  // Null brings back the system call, so the stored pointer is never null and
  // DataBasesStatusChanged can call it without a test.
  g_mainDlgUidSource.store(source != nullptr ? source : &::geteuid);
}

// The order matters: setupUi creates the widgets that the later steps use, and the proxy gets the
// scan panel only after the panel's signals are connected.
MainDlg::MainDlg(QWidget* parent)
    : StyledDlg(parent), m_actionButton(this), m_resultsDlg(this), m_taskbarButton(this) {
  // Qt must know this type by name to carry it as an argument in queued calls and calls by name,
  // such as one to initReportManager.
  qRegisterMetaType<zeph::IReportManager*>("zeph::IReportManager*");
  ui.setupUi(this);
  ScaleToDpi(this);
  setWindowTitle(QStringLiteral("Velmarund"));

  guiManager* manager = MainDlgManagerInstance();

  // The logo keeps its proportions inside its 116 x 23 box.
  const QIcon logo(QStringLiteral(":/images/velmarund.svg"));
  const QSize logoSize = style_util::DpiScaledSize(QSize(116, 23));
  ui.logo->setPixmap(logo.pixmap(logoSize));
  ui.logo->setFixedSize(logoSize);

  const QSize linkIcon(style_util::DpiScaledInt(16), style_util::DpiScaledInt(16));
  for (QToolButton* link : {ui.lnkReport, ui.lnkQuarantine, ui.lnkOsSelect}) {
    link->setProperty("linkType", true);
    link->setProperty("disableFocusHighlighting", true);
    link->setIconSize(linkIcon);
  }
  for (QToolButton* link : {ui.lnkAbout, ui.lnkChangeSettings, ui.lnkChangeSettings_2,
                            ui.lnkFullProtect, ui.lnkHelp, ui.buttonDetails}) {
    link->setProperty("linkType", true);
  }
  ui.btnMainAction->setProperty("disableFocusHighlighting", true);

  ImageStrip icons;
  // The tolerance absorbs floating-point rounding. At scale 1 the plain strip is used unchanged;
  // at another scale the @x2 strip is resized, so a factor of 1.5 gives 24 x 24 frames.
  if (std::abs(style_util::DpiScaled(1.0) - 1.0) <= 1e-12) {
    icons.Load(QStringLiteral(":/images/all_icons_16.png"), 12);
  } else {
    icons.Load(QStringLiteral(":/images/all_icons_16@x2.png"), 12);
    icons.ResizeFrames(style_util::DpiScaledSize(QSize(16, 16)));
  }
  m_warningIcon = icons.Frame(6);
  m_errorIcon = icons.Frame(7);
  m_bandColor = Qt::white;

  connect(ui.lnkReport, &QToolButton::clicked, this, &MainDlg::linkAction_Report);
  connect(ui.lnkQuarantine, &QToolButton::clicked, this, &MainDlg::linkAction_Quarantine);
  connect(ui.lnkOsSelect, &QToolButton::clicked, this, &MainDlg::linkAction_Info);
  connect(ui.lnkAbout, &QToolButton::clicked, this, &MainDlg::linkAction_About);
  connect(ui.lnkChangeSettings, &QToolButton::clicked, this, &MainDlg::linkAction_CheckingParams);
  connect(ui.lnkChangeSettings_2, &QToolButton::clicked, this, &MainDlg::linkAction_CheckingParams);
  connect(ui.buttonDetails, &QToolButton::clicked, this, &MainDlg::linkAction_Details);
  connect(ui.lnkFullProtect, &QToolButton::clicked, this, &MainDlg::linkAction_FullProtect);
  connect(ui.lnkHelp, &QToolButton::clicked, this, &MainDlg::linkAction_Help);
  connect(ui.btnMainAction, &QPushButton::clicked, this, &MainDlg::OnActionButton);
  // close() ends up in closeEvent, which declines it and passes the request to the proxy.
  connect(ui.btnClose, &QPushButton::clicked, this, &MainDlg::close);
  // The action button reaches the widgets by signals, so a change emitted from another thread is
  // queued to the window's thread instead of touching widgets directly.
  connect(&m_actionButton, &ActionButton::SetTitleActionButton, this,
          &MainDlg::SetTitleActionButton);
  connect(&m_actionButton, &ActionButton::SetImageActionButton, this,
          &MainDlg::SetImageActionButton);
  connect(&m_actionButton, &ActionButton::SetEnableActionButton, this,
          &MainDlg::SetEnableActionButton);
  connect(&m_actionButton, &ActionButton::SetFocusActionButton, this,
          &MainDlg::SetFocusActionButton);
  // This is the starting route for the band's links; BandLink replaces it when an update command
  // is available.
  connect(ui.warningLabel, &QLabel::linkActivated, this, &MainDlg::ExternalLinkActivated);
  connect(ui.label, &QLabel::linkActivated, this, &MainDlg::linkAction_RealProtect);

  HidePopup();

  MainDlgManager& proxy = manager->GetMainDlgManager();
  proxy.SetMainDlg(this);
  m_checkingBox = new CCIModuleCheckingBox(this);
  CCIModuleCheckingBox* box = m_checkingBox;
  // The step number is used directly as the page index, so the panel's steps and the order of the
  // pages must agree.
  connect(box, &CCIModuleCheckingBox::ShowScaningStep, ui.stackedWidget,
          &QStackedWidget::setCurrentIndex);
  connect(box, &CCIModuleCheckingBox::SetVisualizationFlagsSignal, this,
          &MainDlg::CheckingFieldsManager);
  // The same count goes to two labels because they sit in alternative rows that
  // CheckingFieldsManager shows under different flags.
  connect(box, &CCIModuleCheckingBox::SetExploredObjects, ui.strCheckedObjects, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetExploredObjects, ui.strCheckedObjects_2, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetFoundObjects, ui.strFoundObjects, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetObjectWasFound, ui.strObjectWasFound, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetNeutralizedObjects, ui.strNeutralizedObjects,
          &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetQuarantinedObjects, ui.strKarantinedObjects,
          &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::UpdateDuringTime, ui.strDurationTime, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::UpdateFinishTime, ui.strFinishTime, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetTitle, ui.strScanTitle, &QLabel::setText);
  connect(box, &CCIModuleCheckingBox::SetTitleColorSignal, this, &MainDlg::SetCheckingTitleColor);
  connect(box, &CCIModuleCheckingBox::SetProcessCoeffSignal, this, &MainDlg::SetProgressBarValue);
  connect(box, &CCIModuleCheckingBox::SetProgressMaximumSignal, this, &MainDlg::SetProgressMaximum);
  connect(box, &CCIModuleCheckingBox::SetCheckingObjectName, this, &MainDlg::SetCheckingObjectName);
  connect(box, &CCIModuleCheckingBox::SetStatusOfScan, this, &MainDlg::SetStatusOfScan);
  // This connection runs the other way: the window tells the panel whether the user counters are
  // to be seen.
  connect(this, &MainDlg::setUserCounterVisible, box,
          &CCIModuleCheckingBox::SetUserCountersVisible);
  connect(&box->CountersStorage(), &UserCountersStorage::CreatedCounter, this,
          &MainDlg::CreatedCounter);
  connect(&box->CountersStorage(), &UserCountersStorage::DestoryCounter, this,
          &MainDlg::DestoryCounter);
  proxy.SetCheckingModule(box);

  // Zero hides all the optional fields. It comes after the connections so that the panel also
  // hears that the user counters are off.
  CheckingFieldsManager(0);
  // Measured once and reused by SetCheckingObjectName to reserve room for the dots.
  m_ellipsisWidth = QFontMetrics(ui.strObjectPath->font()).horizontalAdvance(QStringLiteral("..."));
  ui.strObjectPath->installEventFilter(this);
  ui.label->installEventFilter(this);
  DataBasesStatusChanged();
}

// The containers asked below are still alive in this body, because Qt deletes child widgets only
// later, in the base destructor. A layout still inside its container is freed along with it and
// must not be deleted here.
MainDlg::~MainDlg() {
  MainDlgManager& proxy = MainDlgManagerInstance()->GetMainDlgManager();
  proxy.SetMainDlg(nullptr);
  // The proxy may hold a different panel by now, so only this window's own is cleared.
  if (proxy.GetCheckingModule() == m_checkingBox) proxy.SetCheckingModule(nullptr);
  // The panel's thread ends before the widgets it reports to go.
  m_checkingBox->StopRefresh();
  // Layouts taken out of the window belong to nobody while they are out.
  if (!MainDlgHoldsLayout(ui.formLayout, ui.layoutProcessed)) delete ui.layoutProcessed;
  if (!MainDlgHoldsLayout(ui.formLayout, ui.layoutProcessed_2)) delete ui.layoutProcessed_2;
  if (!MainDlgHoldsLayout(ui.pageVerticalLayout, ui.layoutChangeSettings)) {
    delete ui.layoutChangeSettings;
  }
  DeleteTools();
}

void MainDlg::ScanFinished() {}
void MainDlg::ShowDebugDlg() {}

// ---- the start button ----------------------------------------------------------------------

void MainDlg::OnActionButton() {
  // With no action button registered, a click does nothing.
  if (CCIActionButton* button = MainDlgManagerInstance()->GetMainDlgManager().GetActionButton()) {
    button->Fire();
  }
}

void MainDlg::SetTitleActionButton(const QString& title) { ui.btnMainAction->setText(title); }

void MainDlg::SetImageActionButton(int nImageId) {
  static const char* const kImages[] = {":/images/btn_start.png", ":/images/btn_stop.png",
                                        ":/images/btn_restart.png"};
  // Ids 0, 1 and 2 select start, stop and restart; -1 or 3 leaves the present image in place.
  if (nImageId < 0 || nImageId >= static_cast<int>(std::size(kImages))) return;
  ImageStrip strip(QString::fromLatin1(kImages[nImageId]), 2);
  strip.ResizeFrames(style_util::DpiScaledSize(QSize(37, 37)));
  const QIcon icon(strip.Frame(0));
  // If the image could not be loaded, the button keeps its old icon instead of going blank.
  if (icon.isNull()) return;
  ui.btnMainAction->setIconSize(strip.FrameSize());
  ui.btnMainAction->setIcon(icon);
}

void MainDlg::SetEnableActionButton(bool bEnable) { ui.btnMainAction->setEnabled(bEnable); }

void MainDlg::SetEnableReportButton(bool bEnable) { ui.lnkReport->setEnabled(bEnable); }

void MainDlg::SetFocusActionButton() { ui.btnMainAction->setFocus(Qt::OtherFocusReason); }

// Disabling Close covers the button only; closeEvent tests the lock as well, since a close request
// can also come from the window system.
void MainDlg::LockWindow(bool bLock) {
  StyledDlg::LockWindow(bLock);
  ui.btnClose->setEnabled(!bLock);
}

// ---- the scan fields -------------------------------------------------------------------------

void MainDlg::ShowLayoutRow(QLabel* label, QLayout* field, bool show) {
  label->setVisible(show);
  if (show) {
    int row = -1;
    QFormLayout::ItemRole role = QFormLayout::LabelRole;
    // The label stays in the form while its field is out, so its position tells which row the
    // field goes back to.
    ui.formLayout->getWidgetPosition(label, &row, &role);
    if (row < 0 || MainDlgHoldsLayout(ui.formLayout, field)) return;
    ui.formLayout->setLayout(row, QFormLayout::FieldRole, field);
    MainDlgShowLayoutWidgets(field, true);
  } else {
    // Taking the layout out does not hide its widgets. They keep their parent and would stay drawn
    // where they last were, so they are hidden as well.
    MainDlgTakeLayout(ui.formLayout, field);
    MainDlgShowLayoutWidgets(field, false);
  }
}

// Each call sets the whole picture, not a change to it: a bit that is absent hides its field. For
// example, 0x300 shows the object path and the progress bar and hides the other fields handled
// here.
void MainDlg::CheckingFieldsManager(unsigned long dwFlags) {
  const auto has = [dwFlags](unsigned long bit) { return (dwFlags & bit) != 0; };
  const auto widgetRow = [](QWidget* label, QWidget* field, bool show) {
    label->setVisible(show);
    field->setVisible(show);
  };
  widgetRow(ui.labelFinish, ui.strFinishTime, has(0x1));
  widgetRow(ui.labelDuration, ui.strDurationTime, has(0x2));
  ShowLayoutRow(ui.labelProcessed, ui.layoutProcessed, has(0x10));
  // Either bit brings up this row, but strObjectWasFound below needs 0x4, so 0x8 alone shows the
  // row without it.
  ShowLayoutRow(ui.labelProcessed_2, ui.layoutProcessed_2, has(0x4) || has(0x8));
  widgetRow(ui.labelFound, ui.strFoundObjects, has(0x20));
  widgetRow(ui.labelNeutralized, ui.strNeutralizedObjects, has(0x40));
  widgetRow(ui.labelQuarantined, ui.strKarantinedObjects, has(0x80));
  ui.strObjectWasFound->setVisible(has(0x4));
  // Remembered for counters created later, which CreatedCounter shows or hides to match.
  m_userCountersVisible = has(0x400);
  emit setUserCounterVisible(m_userCountersVisible);
  MainDlgShowLayoutWidgets(ui.layoutObjectPath, has(0x100));
  ui.progressBar->setVisible(has(0x200));
  if (TaskbarProgressBar* progress = m_taskbarButton.progress()) {
    progress->setState(has(0x200) ? 16U : 0U);
  }
  ui.strStatusOfScan->setVisible(has(0x1000));
  adjustSize();
  // Equal limits mean a fixed height, which adjustSize cannot leave, so the fixed height itself is
  // moved to the new hint.
  if (maximumHeight() == minimumHeight()) setFixedHeight(sizeHint().height());
  updateGeometry();
}

void MainDlg::SetCheckingParamsButtonVisible(bool bVisible) {
  MainDlgShowLayoutWidgets(ui.layoutChangeSettings, bVisible);
  if (bVisible) {
    if (!MainDlgHoldsLayout(ui.pageVerticalLayout, ui.layoutChangeSettings)) {
      // addLayout appends, so the row comes back as the last item of the column.
      ui.pageVerticalLayout->addLayout(ui.layoutChangeSettings);
    }
  } else {
    MainDlgTakeLayout(ui.pageVerticalLayout, ui.layoutChangeSettings);
  }
}

void MainDlg::MeasureObjectPath() {
  m_pathWidth = ui.strObjectPath->contentsRect().width();
  // A deliberately low estimate of how many characters fit; the added 1 also rules out a division
  // by zero. A width of 350 with an average character width of 6 gives 350 / 7 = 50.
  m_pathChars = m_pathWidth / (QFontMetrics(ui.strObjectPath->font()).averageCharWidth() + 1);
}

// Uses the character estimate to avoid measuring text where it can. With n = 50, a path under 45
// characters is shown at once, one of 45 to 54 is measured and shown whole if it fits, and a
// longer one is always shortened.
void MainDlg::SetCheckingObjectName(const QString& objectPath) {
  // Zero means not measured yet; later changes of width arrive through eventFilter.
  if (m_pathWidth == 0) MeasureObjectPath();
  const int w = m_pathWidth;
  const int n = m_pathChars;
  QLabel* const label = ui.strObjectPath;
  if (objectPath.isEmpty() || objectPath.size() < n - 5) {
    label->setText(objectPath);
    return;
  }
  const QFontMetrics metrics(label->font());
  if (objectPath.size() <= n + 4 && metrics.horizontalAdvance(objectPath) < w) {
    label->setText(objectPath);
    return;
  }
  // The tail that fits: "..." and the last whole path components.
  const int target = w - m_ellipsisWidth;
  // Keeps at most n + 5 characters, so the loop below measures short strings even for a very long
  // path.
  QString tail = objectPath.right(std::max(n + 5, 0));
  const QChar separator(QLatin1Char('/'));
  int at = tail.indexOf(separator, 0);
  while (at >= 0) {
    tail.remove(0, at);
    if (tail.size() < n - 5 && metrics.horizontalAdvance(tail) < target) {
      label->setText(QStringLiteral("...") + tail);
      return;
    }
    // The tail now begins with a slash, so the search starts at 1; from 0 it would find the same
    // slash forever. "/b/c.txt" thus becomes "/c.txt" on the next pass.
    at = tail.indexOf(separator, 1);
  }
  // Reached when there is no slash or even the last component is too wide. The full width is
  // passed because elidedText counts its own dots.
  label->setText(metrics.elidedText(tail, Qt::ElideLeft, w));
}

void MainDlg::SetStatusOfScan(const QString& status) { ui.strStatusOfScan->setText(status); }

void MainDlg::CreatedCounter(const UserCounter& counter) {
  QLabel* label = counter.GetLabel();
  QLabel* field = counter.GetField();
  ui.formLayout->addRow(label, field);
  label->setFixedHeight(22);
  // A counter may appear after the flags were set, so it takes the remembered visibility.
  label->setVisible(m_userCountersVisible);
  field->setVisible(m_userCountersVisible);
}

void MainDlg::DestoryCounter(const UserCounter& counter) {
  // removeWidget only takes the labels out of the form; it does not delete them.
  ui.formLayout->removeWidget(counter.GetLabel());
  ui.formLayout->removeWidget(counter.GetField());
}

void MainDlg::SetCheckingTitleColor(const QColor& color) {
  QPalette palette = ui.strScanTitle->palette();
  // All covers the active, inactive and disabled groups, so the title keeps its colour when the
  // window loses focus.
  palette.setBrush(QPalette::All, ui.strScanTitle->foregroundRole(), QBrush(color));
  ui.strScanTitle->setPalette(palette);
}

void MainDlg::SetProgressBarValue(int value) {
  // A bar takes a negative value only in busy mode, so the range moves first.
  ui.progressBar->setMaximum(value < 0 ? 0 : m_progressMaximum);
  // For example, -1 makes the range 0 to 0, which Qt draws as busy, and a later 40 restores the
  // remembered maximum first.
  ui.progressBar->setValue(value);
  if (TaskbarProgressBar* progress = m_taskbarButton.progress()) progress->setValue(value);
}

void MainDlg::SetProgressMaximum(int nMaximum) {
  m_progressMaximum = nMaximum;
  // A negative value means busy mode, which a new maximum would end. It is then only remembered,
  // and SetProgressBarValue applies it with the next value of zero or more.
  if (ui.progressBar->value() >= 0) ui.progressBar->setMaximum(nMaximum);
  if (TaskbarProgressBar* progress = m_taskbarButton.progress()) progress->setMaximum(nMaximum);
}

// ---- the warning band ------------------------------------------------------------------------

void MainDlg::DataBasesStatusChanged() {
  guiManager* manager = MainDlgManagerInstance();
  if (manager->TestBasesState(BasesStateManager::BasesCorrupted)) {
    ShowError();
    SetEnableActionButton(false);
    adjustSize();
  } else if (!manager->TestBasesState(BasesStateManager::BasesUpdateAvailable)) {
    // The first pair of parentheses loads the function pointer and the second calls it; id 0 is
    // root.
    if (g_mainDlgUidSource.load()() == 0) {
      HidePopup();
      return;
    }
    ShowRootlessWarning();
    adjustSize();
  } else {
    ShowUpdateWarning();
    adjustSize();
  }
}

QString MainDlg::BandLink() {
  guiManager* manager = MainDlgManagerInstance();
  QString link = QString::fromStdWString(manager->GetUpdateParam(2));
  if (!link.isEmpty()) {
    // Without this disconnect, repeated calls would pile up connections and one click would run
    // the action several times.
    disconnect(ui.warningLabel, &QLabel::linkActivated, this, nullptr);
    connect(ui.warningLabel, &QLabel::linkActivated, this, &MainDlg::ExternalShellCommandActivated);
    return link;
  }
  link = QString::fromStdWString(manager->GetUpdateParam(0));
  if (!link.isEmpty()) {
    disconnect(ui.warningLabel, &QLabel::linkActivated, this, nullptr);
    connect(ui.warningLabel, &QLabel::linkActivated, this, &MainDlg::ExternalLinkActivated);
  }
  // If both parameters are empty, the wiring stays as it was and the caller adds no anchor to
  // click.
  return link;
}

QString MainDlg::BandText(const QString& message, const QString& anchor) {
  const QString link = BandLink();
  return link.isEmpty() ? message : message + anchor.arg(link);
}

void MainDlg::ShowUpdateWarning() {
  ShowPopup(BandText(tr("This version is obsolete."),
                     tr(" <a style=\"color:#088572;\" href = \"%1\">Update now</a>")),
            QColor(255, 235, 194), m_warningIcon);
}

void MainDlg::ShowError() {
  ShowPopup(BandText(tr("Databases are corrupted."),
                     tr(" <a style=\"color:#088572;\" href=\"%1\">Reload now</a>")),
            QColor(255, 225, 223), m_errorIcon);
}

// This message has no anchor, so BandLink is not called and the label keeps its present wiring.
void MainDlg::ShowRootlessWarning() {
  ShowPopup(tr("Limited mode. Run the application as root for better scanning quality"),
            QColor(255, 235, 194), m_warningIcon);
}

void MainDlg::ShowPopup(const QString& str, const QColor& fillColor, const QPixmap& iconPm) {
  // While DisableUpdate is in force, every message is dropped here without notice to the caller.
  if (!m_bandAllowed) return;
  // Only stored here; PaintBody fills with it in the repaint that update() requests.
  m_bandColor = fillColor;
  ui.warningIcon->setPixmap(iconPm);
  ui.warningLabel->setText(str);
  MainDlgShowLayoutWidgets(ui.horizontalWarningLayout, true);
  update();
}

void MainDlg::ShowPopup(const QString& str, const QColor& fillColor) {
  ShowPopup(str, fillColor, QPixmap());
}

void MainDlg::ShowPopup(const QString& str) { ShowPopup(str, QColor(Qt::transparent), QPixmap()); }

void MainDlg::HidePopup() {
  MainDlgShowLayoutWidgets(ui.horizontalWarningLayout, false);
  // Hidden widgets no longer count in the size hint, so the window gives up the band's space.
  resize(layout()->sizeHint());
  updateGeometry();
  update();
}

void MainDlg::DisableUpdate() {
  m_bandAllowed = false;
  HidePopup();
}

// Only lifts the block; the band returns with the next ShowPopup, for instance from
// DataBasesStatusChanged.
void MainDlg::EnableUpdate() { m_bandAllowed = true; }

void MainDlg::PaintBody(QPainter* painter, const QRect& clientRect) {
  if (painter == nullptr || ui.warningLabel->isHidden()) return;
  const QRect label(ui.warningLabel->mapTo(this, QPoint(0, 0)), ui.warningLabel->size());
  // The fill runs from the top of the client area to 6 scaled pixels below the label, so with the
  // label's bottom at 70 and scale 1 it ends at 76.
  const int bottom = label.bottom() + static_cast<int>(style_util::DpiScaled(6));
  painter->fillRect(
      QRect(QPoint(clientRect.left(), clientRect.top()), QPoint(clientRect.right(), bottom)),
      m_bandColor);
}

// ---- window events ---------------------------------------------------------------------------

void MainDlg::onInit() {
  StyledDlg::onInit();
  // From here on resizeEvent also updates the drag exclusions; earlier resizes only recorded where
  // the logo is, so its area is excluded now.
  m_initialized = true;
  ExcludeFromDragArea(m_logoRect);
  InitLinks();
}

void MainDlg::ExcludeLogoAndLinks() {
  ExcludeFromDragArea(m_logoRect);
  for (QWidget* link :
       {static_cast<QWidget*>(ui.lnkQuarantine), static_cast<QWidget*>(ui.lnkOsSelect)}) {
    // The place of a hidden link is not excluded.
    if (link->isVisible())
      ExcludeFromDragArea(QRect(link->mapTo(this, QPoint(0, 0)), link->size()));
  }
}

void MainDlg::resizeEvent(QResizeEvent* event) {
  StyledDlg::resizeEvent(event);
  // Where the logo is, in the window's coordinates.
  m_logoRect = QRect(ui.logo->mapTo(this, QPoint(0, 0)), ui.logo->size());
  if (m_initialized) ExcludeLogoAndLinks();
}

void MainDlg::mouseMoveEvent(QMouseEvent* event) {
  if (m_logoRect.contains(event->pos())) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  StyledDlg::mouseMoveEvent(event);
}

void MainDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_logoRect.contains(event->pos())) {
    // A press on the logo is finished here, with the mouse released before the About action runs,
    // and does not reach the base class.
    releaseMouse();
    event->accept();
    linkAction_About();
    return;
  }
  StyledDlg::mousePressEvent(event);
}

void MainDlg::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  // Return counts only without modifiers. The keypad's Enter arrives with KeypadModifier set, so a
  // plain comparison with NoModifier would miss it.
  const bool enter = (event->key() == Qt::Key_Return && modifiers == Qt::NoModifier) ||
                     (event->key() == Qt::Key_Enter &&
                      (modifiers == Qt::NoModifier || (modifiers & Qt::KeypadModifier) != 0));
  if (enter) {
    // Enter clicks the button that has the focus; if none has it, the key goes on to the base
    // class.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
      if (!button->hasFocus() || !button->isVisible()) continue;
      if (button->isEnabled()) button->click();
      return;
    }
  }
  StyledDlg::keyPressEvent(event);
}

void MainDlg::closeEvent(QCloseEvent* event) {
  // Ignored in every case, so Qt keeps the window open, and a locked window drops the request
  // altogether.
  event->ignore();
  if (IsWindowLocked()) return;
  // The report store goes with the client; the results dialog lets go of it first.
  m_resultsDlg.SetReportManager(nullptr);
  m_resultsDlg.close();
  DeleteTools();
  MainDlgManagerInstance()->GetMainDlgManager().OnClose();
}

bool MainDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == ui.strObjectPath) {
      // Paths set from now on are shortened for the new width; the text already shown is not
      // recomputed.
      MeasureObjectPath();
    } else if (watched == ui.label) {
      // Fits the height to the text at the new width. This resizes the label again, but an
      // unchanged width gives the same height, so the chain ends.
      ui.label->setFixedHeight(ui.label->heightForWidth(ui.label->width()));
    }
  }
  return QDialog::eventFilter(watched, event);
}
