// The developer window: construction, wiring and the tests that pass values straight through to
// the main window, the interface manager, the client and the other dialogs.
#include "DebugDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <iterator>

#include "AdvAlertDlg.h"
#include "BusinessLogicGuiOqa.h"
#include "CmdParamsHelp.h"
#include "DebugDlgForm.h"
#include "InitializationDlg.h"
#include "MainDlg.h"
#include "ModuleCheckingBox.h"
#include "MorvikBrowserDlg.h"
#include "OzvYixInstallerDlg.h"
#include "SystemAnalyzerDlg.h"
#include "TaskbarButton.h"
#include "UserCounters.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_util.h"

namespace {

// Drives a developer window whose controls push values into the running interface. The constructor
// builds the page, sets up the table of check boxes and bits, connects the controls and fills the
// lists. A slot then reaches its target by a signal, through the interface manager singleton,
// through the parent main window, or through a client reference held for one call. The client, the
// parent and the counter storage can be absent, so they are tested for null before use. Field
// flags travel both ways through one table: clicks emit a mask, and CheckingFieldsManager puts a
// mask back without emitting.
guiManager* DebugManager() { return ICIDataSingleton<guiManager>::Instance(); }

// The living interface client with a reference for the test that uses it; null when there is
// none (a new one needs the business logic's locator, which the window does not have).
class DebugClient {
 public:
  DebugClient() : m_client(zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(nullptr)) {}
  // Gives back the reference taken by the constructor, so a test may return at any point without
  // releasing it by hand.
  ~DebugClient() {
    if (m_client != nullptr) m_client->Release();
  }
  // Only the constructor takes a reference. A copy would hold the same pointer without one of its
  // own and release it a second time.
  DebugClient(const DebugClient&) = delete;
  DebugClient& operator=(const DebugClient&) = delete;
  // Does not check the pointer: test the object as a bool before the first call through it.
  zeph::bl::BusinessLogicGuiOqa* operator->() const { return m_client; }
  explicit operator bool() const { return m_client != nullptr; }

 private:
  zeph::bl::BusinessLogicGuiOqa* m_client;
};

// The counter rows of the main window's scan panel, or null.
CCICheckingCountersStorage* DebugCounters() {
  CCICheckingModule* module = DebugManager()->GetMainDlgManager().GetCheckingModule();
  return module != nullptr ? module->GetCountersStorage() : nullptr;
}

// The names of the client's message identifiers, in identifier order.
constexpr const char* kDebugMessageIds[] = {
    "INIT_INVALID_CMD_LINE_PARAMS", "INIT_CANT_START_GUI",
    "INIT_CANT_INIT_IFACE",         "INIT_CANT_LOAD_DRIVER",
    "INIT_CANT_INSTALL_BG",         "INIT_NON_UNIQUE_INSTANCE",
    "INIT_CANT_INIT_LOG",           "INIT_CANT_INIT_QUARANTINE",
    "INIT_CANT_DROP_BASES",         "INIT_CANT_INIT_DW",
    "INIT_CANT_INIT_OQA",           "INIT_CANT_INIT_OQA_SRV",
    "INIT_CANT_CREATE_DIR",         "INIT_CANT_INIT_RPN",
    "QUARANTINE_ERROR_RESTORE",     "QUARANTINE_CANT_RESTORE_FILE",
    "INIT_ERROR_WRITING_DIR",       "INIT_CANT_CREATE_SCRIPT",
};

// The built-in address of the browser-error test when the help link is empty.
constexpr char kDebugMakerSite[] = "https://www.example.invalid/";

}  // namespace

// The order matters: setupUi creates the widgets that everything after it uses, and the table of
// fields has to be full before the loop that connects its boxes.
DebugDlg::DebugDlg(QWidget* parent) : StyledDlg(parent), m_ui(std::make_unique<Ui::DebugDlg>()) {
  m_ui->setupUi(this);
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
  ScaleToDpi(this);

  m_flagsTarget = this;
  // A child of this window, yet the destructor closes and deletes it by hand before the base class
  // gets to its children.
  m_initDlg = new InitializationDlg(this);

  setProperty("bigWindow", true);
  m_ui->tabWidget->setProperty("frameType", QStringLiteral("green"));
  setProperty("headerHeight", style_util::DpiScaled(30));

  // The const covers the struct's pointers, not the widgets behind them, so the widgets can still
  // be changed through it.
  const Ui::DebugDlg& ui = *m_ui;
  // Ties each check box to its bit. Both directions read this table, so a new box needs a row here
  // and no other change in either method. There is no row for 0x800: CheckingFieldsManager shows
  // that bit in the text field but in no box, and the next click on a box builds a mask without
  // it.
  m_checkingFields = {
      {ui.checkShowFinishTime, 0x1},
      {ui.checkShowDuration, 0x2},
      {ui.checkShowCheckedAndFound, 0x4},
      {ui.checkShowChecked, 0x8},
      {ui.checkShowCheckedAndDetails, 0x10},
      {ui.checkShowFound, 0x20},
      {ui.checkShowCured, 0x40},
      {ui.checkShowQuarantined, 0x80},
      {ui.checkShowObjects, 0x100},
      {ui.checkShowProgress, 0x200},
      {ui.checkShowUserCounters, 0x400},
      {ui.checkShowScanStatus, 0x1000},
  };
  // The slot takes no argument and reads the boxes itself, so the state sent by the signal is
  // dropped.
  for (const auto& field : m_checkingFields) {
    connect(field.first, &QCheckBox::stateChanged, this,
            &DebugDlg::ChangeCheckBoxesOfFieldsManager);
  }
  ConnectControls();

  // The count of detail lines is decimal; the window flags are hexadecimal, as the page reads and
  // writes them.
  ui.editThreatsCount->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^[1-9][0-9]*|0")), ui.editThreatsCount));
  // One to eight hexadecimal digits, which is at most 32 bits, typed without a leading 0x.
  ui.editWindowFlags->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^[0-9a-fA-F]{1,8}$")), ui.editWindowFlags));

  // A label text with an embedded NUL.
  static constexpr QChar kZeroText[] = {u'z', u'e', u'r', u'o', u'\0', u't', u'e', u'x', u't'};
  // The length, 9 characters, is passed explicitly. A conversion that looks for a terminator would
  // stop at the NUL and keep only the first four.
  ui.zeroTextLabel->setText(QString(kZeroText, static_cast<int>(std::size(kZeroText))));

  fillWindowFlagsTree();
  buttonGetWindowFlagsClicked();
  fillMessageBoxIds();
}

DebugDlg::~DebugDlg() {
  // Deleting a child takes it off its parent's list, so the base class's destructor does not
  // delete it again.
  if (m_initDlg != nullptr) {
    m_initDlg->CloseOk();
    delete m_initDlg;
    m_initDlg = nullptr;
  }
  // The pairs only point at the check boxes. The boxes belong to the widget tree and are deleted
  // with it, after this body has run.
  m_checkingFields.clear();
}

// Must run once only: a second run would double the connections, and a click would then call its
// slot twice. Connections made with SIGNAL and SLOT are matched by name and parameter types at run
// time, so renaming such a slot still compiles but leaves its control dead. Those made with member
// pointers are checked by the compiler.
void DebugDlg::ConnectControls() {
  const Ui::DebugDlg& ui = *m_ui;
  // Signals with parameters and the counter, progress, test and generator buttons by name.
  connect(ui.checkShowUserText, SIGNAL(stateChanged(int)), this,
          SLOT(ChangeCheckShowUserTextState(int)));
  connect(ui.checkSettingsButton, SIGNAL(stateChanged(int)), this,
          SLOT(changeCheckSettingsButton(int)));
  connect(ui.buttonAddCustomCount, SIGNAL(clicked()), this, SLOT(buttonAddClicked()));
  connect(ui.buttonDeleteCustomCount, SIGNAL(clicked()), this, SLOT(buttonDeleteClicked()));
  connect(ui.buttonDeleteAllCustomCount, SIGNAL(clicked()), this, SLOT(buttonDeleteAllClicked()));
  connect(ui.comboBoxProgress, SIGNAL(currentIndexChanged(int)), this,
          SLOT(progressStateChanged(int)));
  connect(ui.sliderProgress, SIGNAL(valueChanged(int)), this, SLOT(progressValueChanged(int)));
  // The three fields share one slot, which reads all of them again whichever was edited.
  for (QLineEdit* edit : {ui.editProgressMin, ui.editProgressMax, ui.editProgressValue})
    connect(edit, SIGNAL(editingFinished()), this, SLOT(progressPropertyEdited()));
  connect(ui.checkVisibleText, SIGNAL(stateChanged(int)), this,
          SLOT(changedProgressBarTextVisible(int)));
  connect(ui.editProgressBarText, SIGNAL(textChanged(QString)), this,
          SLOT(changedProgressBarText(QString)));
  connect(ui.buttonTestMalwareObjectsDlg, SIGNAL(clicked()), this, SLOT(testMalwareObjectsDlg()));
  connect(ui.buttonTestInputDlg, SIGNAL(clicked()), this, SLOT(testInputDlg()));
  connect(ui.buttonTestAdvAlert, SIGNAL(clicked()), this, SLOT(testAdvAlert()));
  connect(ui.buttonTestReboot, SIGNAL(clicked()), this, SLOT(buttonTestReboot()));
  connect(ui.buttonInitDlg, SIGNAL(clicked()), this, SLOT(buttonInitDlgClicked()));
  connect(ui.buttonGenThreat, SIGNAL(clicked()), this, SLOT(buttonGenThreatsClicked()));
  connect(ui.buttonClearThreats, SIGNAL(clicked()), this, SLOT(buttonClearThreatsClicked()));
  connect(ui.buttonNoMemory, SIGNAL(clicked()), this, SLOT(buttonNoMemoryClicked()));
  connect(ui.buttonToManyObjects, SIGNAL(clicked(bool)), this,
          SLOT(buttonTooManyObjectsClicked(bool)));
  connect(ui.buttonTooManyImpo, SIGNAL(clicked(bool)), this, SLOT(buttonTooManyImpoClicked(bool)));
  // A slot may take fewer arguments than the signal sends; the checked state is dropped here,
  // while the two connections before this one pass it on.
  connect(ui.buttonGenScans, SIGNAL(clicked(bool)), this, SLOT(buttonGenScannersClicked()));
  connect(ui.buttonTestCmdParamsHelp, SIGNAL(clicked(bool)), this,
          SLOT(buttonTestCmdParamsHelpClicked()));

  connect(ui.buttonSetCheckingPath, &QPushButton::clicked, this,
          &DebugDlg::buttonSetCheckingPathClicked);
  connect(ui.buttonSetStatusOfScan, &QPushButton::clicked, this,
          &DebugDlg::buttonSetStatusOfScanClicked);
  connect(ui.buttonTestDetails, &QPushButton::clicked, this, &DebugDlg::buttonDetailsDlg);
  connect(ui.buttonTestScanSettings, &QPushButton::clicked, this, &DebugDlg::testScanSettingsDlg);
  connect(ui.buttonAddAllVolumes, &QPushButton::clicked, this,
          &DebugDlg::buttonAddAllVolumesClicked);
  connect(ui.buttonGetWindowFlags, &QPushButton::clicked, this,
          &DebugDlg::buttonGetWindowFlagsClicked);
  connect(ui.buttonSetWindowFlags, &QPushButton::clicked, this,
          &DebugDlg::buttonSetWindowFlagsClicked);
  connect(ui.buttonTestResizable, &QPushButton::clicked, this, &DebugDlg::buttonTestResizable);
  // With a validator set, QLineEdit emits this signal only for acceptable input, so an empty field
  // does not reach the slot.
  connect(ui.editWindowFlags, &QLineEdit::editingFinished, this, &DebugDlg::editWindowFlagsChanged);
  connect(ui.treeWindowFlags, &QTreeWidget::itemClicked, this,
          &DebugDlg::WindowFlagsTreeItemClicked);
  // Names the overload with the int index, since currentIndexChanged can also exist with a text
  // argument, depending on the Qt version.
  connect(ui.WindowFlagsTarget, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &DebugDlg::WindowFlagsTargetChange);
  connect(ui.buttonTestNetworkMessage, &QPushButton::clicked, this,
          &DebugDlg::buttonTestNetworkUnavilebleClicked);
  connect(ui.buttonProxyCredentials, &QPushButton::clicked, this,
          &DebugDlg::buttonProxyCredentialsClicked);
  connect(ui.buttonSystemAnalyzerTest, &QPushButton::clicked, this,
          &DebugDlg::buttonSystemAnalyzerClicked);
  connect(ui.buttonMorvikBrowser, &QPushButton::clicked, this,
          &DebugDlg::buttonMorvikBrowserClicked);
  connect(ui.buttonOzvYix, &QPushButton::clicked, this, &DebugDlg::buttonOzvYixClicked);
  connect(ui.buttonSetUpdateParam, &QPushButton::clicked, this,
          &DebugDlg::buttonSetUpdateParamClicked);
  connect(ui.buttonGetUpdateParam, &QPushButton::clicked, this,
          &DebugDlg::buttonGetUpdateParamClicked);
  connect(ui.buttonShowUpdateAlert, &QPushButton::clicked, this,
          &DebugDlg::buttonShowUpdateAlertClicked);
  connect(ui.buttonShowIsoUpdateAlert, &QPushButton::clicked, this,
          &DebugDlg::buttonShowIsoUpdateAlertClicked);
  connect(ui.buttonBasesCorrupted, &QPushButton::clicked, this,
          &DebugDlg::buttonBasesCorruptedClicked);
  connect(ui.buttonShowRootlessAlert, &QPushButton::clicked, this,
          &DebugDlg::buttonShowRootlessClicked);
  connect(ui.buttonDisableAlert, &QPushButton::clicked, this, &DebugDlg::buttonDisableAlertClicked);
  connect(ui.buttonTestErrorOpenBrowser, &QPushButton::clicked, this,
          &DebugDlg::buttonTestErrorOpenBrowserClicked);
  connect(ui.showMessageBoxButton, &QPushButton::clicked, this,
          &DebugDlg::buttonShowMessageBoxClicked);
}

// Null when the window has no parent or when the parent is of another class, so callers have to
// test the result.
MainDlg* DebugDlg::ParentMainDlg() const { return qobject_cast<MainDlg*>(parentWidget()); }

// Limits the height to the part of the primary screen that panels leave free. Lowering the maximum
// also shrinks a window that is taller now; a window that fits is left without a limit.
void DebugDlg::onInit() {
  StyledDlg::onInit();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const int available = screen->availableGeometry().height();
    if (height() > available) setMaximumHeight(available);
  }
}

// ---- checking fields -----------------------------------------------------------------------

namespace {
// Pads to eight digits, so 0x201 is shown as 0x00000201. Eight is a least width: a larger value is
// shown in full. The cast picks one arg overload whatever the size of ulong.
QString DebugFlagsText(ulong flags) {
  return QStringLiteral("0x%1").arg(static_cast<qulonglong>(flags), 8, 16, QLatin1Char('0'));
}
}  // namespace

// Builds the whole mask again from the boxes instead of flipping one bit. With only the finish
// time and progress boxes checked it emits 0x1 | 0x200 = 0x201. The counter tests also call it, to
// send the current mask again after they change the rows.
void DebugDlg::ChangeCheckBoxesOfFieldsManager() {
  ulong flags = 0;
  for (const auto& field : m_checkingFields) {
    if (field.first->isChecked()) flags |= field.second;
  }
  m_ui->editCheckingFieldsFlags->setText(DebugFlagsText(flags));
  emit ChangeCheckingFieldsManager(flags);
}

void DebugDlg::CheckingFieldsManager(ulong dwFlags) {
  for (const auto& field : m_checkingFields) {
    // Without the block each setChecked that changes a box would run
    // ChangeCheckBoxesOfFieldsManager and emit a mask made of some new and some old boxes. The
    // earlier block state is put back afterwards, so a block set by a caller survives.
    const bool blocked = field.first->blockSignals(true);
    field.first->setChecked((dwFlags & field.second) != 0);
    field.first->blockSignals(blocked);
  }
  m_ui->editCheckingFieldsFlags->setText(DebugFlagsText(dwFlags));
}

void DebugDlg::ChangeCheckShowUserTextState(int state) {
  // The sense is turned round: a checked box sends 0 and an unchecked one sends 1.
  emit CheckingParamsButtonVisible(state == 0 ? 1 : 0);
}

void DebugDlg::changeCheckSettingsButton(int state) {
  emit ChangeSettingsButtonVisible(state == Qt::Checked);
}

void DebugDlg::buttonSetCheckingPathClicked() {
  emit SetCheckingPath(m_ui->editCheckingPath->text());
}

void DebugDlg::buttonSetStatusOfScanClicked() {
  emit SetStatusOfScan(m_ui->editStatusOfScan->text());
}

// ---- custom counters -----------------------------------------------------------------------

void DebugDlg::buttonAddClicked() {
  CCICheckingCountersStorage* counters = DebugCounters();
  if (counters == nullptr) return;
  const std::wstring key = m_ui->editCustomCountName->text().toStdWString();
  // Text that is not a number gives 0.
  const int value = m_ui->editCustomCountInfo->text().toInt();
  // A name already in the storage only gets the new value. It keeps its label, and the field mask
  // is not sent again.
  if (CCICheckingCounter* counter = counters->GetCounter(key)) {
    counter->SetValue(value);
    return;
  }
  if (CCICheckingCounter* counter = counters->CreateCounter(key)) {
    // The key serves as the visible label too, so the row shows the name that later finds or
    // deletes it.
    counter->SetLabelText(key);
    counter->SetValue(value);
    ChangeCheckBoxesOfFieldsManager();
  }
}

void DebugDlg::buttonDeleteClicked() {
  CCICheckingCountersStorage* counters = DebugCounters();
  if (counters == nullptr) return;
  counters->RemoveCounter(m_ui->editCustomCountName->text().toStdWString());
  // Sent whether or not a counter of that name was there.
  ChangeCheckBoxesOfFieldsManager();
}

void DebugDlg::buttonDeleteAllClicked() {
  CCICheckingCountersStorage* counters = DebugCounters();
  if (counters == nullptr) return;
  counters->RemoveAllCounters();
  ChangeCheckBoxesOfFieldsManager();
}

// ---- progress ------------------------------------------------------------------------------

namespace {
// The main window's task-bar progress object, or null.
TaskbarProgressBar* DebugTaskbarProgress(MainDlg* main) {
  return main != nullptr ? main->taskbarButton().progress() : nullptr;
}
}  // namespace

void DebugDlg::progressStateChanged(int nIndex) {
  // The states are single bits rather than row numbers, so row 3 stands for 4 and row 5 for 16.
  // Row 0, the -1 of an empty selection and rows past the table give 0.
  static constexpr unsigned kStates[] = {0, 1, 2, 4, 8, 16};
  const unsigned state =
      nIndex >= 1 && nIndex < static_cast<int>(std::size(kStates)) ? kStates[nIndex] : 0;
  if (TaskbarProgressBar* progress = DebugTaskbarProgress(ParentMainDlg())) {
    progress->setState(state);
  }
}

void DebugDlg::progressValueChanged(int nValue) {
  // Setting the text from code does not emit editingFinished, so this does not run
  // progressPropertyEdited in turn.
  m_ui->editProgressValue->setText(QString::number(nValue));
  MainDlg* main = ParentMainDlg();
  // Without a main window the page's own bar stays as it was too; only the value field follows the
  // slider.
  if (main == nullptr) return;
  if (TaskbarProgressBar* progress = DebugTaskbarProgress(main)) progress->setValue(nValue);
  if (nValue != -1) {
    // The range before the value: a busy bar (maximum 0) would drop a value set first.
    m_ui->progressBar->setMaximum(m_ui->editProgressMax->text().toInt());
    m_ui->progressBar->setValue(nValue);
  } else {
    // A range whose ends are both 0 makes QProgressBar show a busy bar; -1 is this page's value
    // for that.
    m_ui->progressBar->setMaximum(0);
  }
}

void DebugDlg::progressPropertyEdited() {
  // All three fields are read before the slider is touched, because moving its range can change
  // its value and run progressValueChanged, which overwrites the value field. With the slider at
  // 10 and fields of 20, 100 and 50, setMinimum moves it to 20 and the field reads 20; the saved
  // 50 then goes to the slider and back into the field.
  const int minimum = m_ui->editProgressMin->text().toInt();
  const int maximum = m_ui->editProgressMax->text().toInt();
  const int value = m_ui->editProgressValue->text().toInt();
  m_ui->sliderProgress->setMinimum(minimum);
  m_ui->sliderProgress->setMaximum(maximum);
  m_ui->sliderProgress->setValue(value);
  if (TaskbarProgressBar* progress = DebugTaskbarProgress(ParentMainDlg())) {
    // The range goes in before the value here as well, so the value meets the new limits and not
    // the old ones.
    progress->setMinimum(minimum);
    progress->setMaximum(maximum);
    progress->setValue(value);
  }
  if (value == -1) {
    // Both ends are set to 0 here, whereas progressValueChanged sets only the maximum, so this
    // path gives a busy bar whatever the minimum was.
    m_ui->progressBar->setMaximum(0);
    m_ui->progressBar->setMinimum(0);
    m_ui->progressBar->setValue(-1);
  } else {
    // QProgressBar ignores a value outside its range, so the new range has to be in place first.
    m_ui->progressBar->setRange(minimum, maximum);
    m_ui->progressBar->setValue(value);
  }
}

void DebugDlg::changedProgressBarTextVisible(int state) {
  m_ui->progressBar->setTextVisible(state == Qt::Checked);
}

// QProgressBar replaces %p with the percentage, %v with the value and %m with the number of steps,
// so these can be typed into the field.
void DebugDlg::changedProgressBarText(const QString& text) { m_ui->progressBar->setFormat(text); }

// ---- dialogs and the client's questions ----------------------------------------------------

void DebugDlg::testInputDlg() {
  input_dlg_parameters_t rows;
  for (const char* label :
       {"User name:", "Password:", "Param3:", "Param4:", "Param5:", "Param6:", "Param7:"}) {
    input_dlg_parameter_t row;
    row.label = label;
    rows.push_back(row);
  }
  // Index 1 is the password row of the list above; a label inserted before it would need a new
  // index here.
  rows[1].flags = input_dlg_parameter_t::InputPassword;
  const std::wstring caption = gui_util::TrToWString("Authentification required");
  const std::wstring info =
      gui_util::TrToWString("The proxy server is requesting a user name and password.");
  // The strings behind the pointers are named locals, so they live until the call returns. What is
  // typed into the rows is not read back here.
  DebugManager()->showInputDlg(caption.c_str(), L"127.0.0.1 : 443", info.c_str(), rows);
}

void DebugDlg::testAdvAlert() {
  AdvAlertDlg alert;
  alert.ExecWithTimeout(120);
}

void DebugDlg::buttonTestReboot() {
  DebugClient client;
  if (!client) return;
  // The question only: the reboot itself is the business logic's.
  client->SetExitButtonState(true);
  client->OnPrepareToOsReboot();
  client->RequestExit();
  // Put back to a fixed false, as the test does not read the state it found.
  client->SetExitButtonState(false);
}

void DebugDlg::buttonInitDlgClicked() {
  DebugManager()->ShowInitWindow();
  // A timer of the window's own: it goes with the window.
  auto* timer = new QTimer(this);
  // Fires once, 10000 ms or ten seconds after the start. Each click makes a timer of its own, so
  // clicks do not restart an earlier one.
  timer->setSingleShot(true);
  timer->setTimerType(Qt::CoarseTimer);
  // The timer is also the context of the connection, so the lambda cannot run once the timer is
  // gone.
  connect(timer, &QTimer::timeout, timer, [timer] {
    DebugManager()->HideInitWindow();
    // The timer is still emitting the signal that runs this lambda, so it is deleted later from
    // the event loop and not on the spot.
    timer->deleteLater();
  });
  timer->start(10000);
}

void DebugDlg::buttonDetailsDlg() {
  // Called by name at run time, so a renamed slot in the main window would still compile but no
  // longer be found. In the same thread the call runs at once.
  if (MainDlg* main = ParentMainDlg())
    QMetaObject::invokeMethod(main, "linkAction_Details", Qt::AutoConnection);
}

void DebugDlg::testScanSettingsDlg() { DebugManager()->ShowCheckingParametersDlg(); }

void DebugDlg::buttonAddAllVolumesClicked() {}

void DebugDlg::buttonTestNetworkUnavilebleClicked() {
  DebugClient client;
  if (client) client->NotifyNetworkUnavailable();
}

void DebugDlg::buttonProxyCredentialsClicked() {
  // Done before the client is looked for, so the dialog is unlocked even when there is no client
  // to ask. The credentials that come back are dropped at the end of the slot.
  DebugManager()->UnlockInputDlg();
  DebugClient client;
  if (!client) return;
  const oqa::types::u16string_t server(u"127.0.0.1");
  zeph::client::ProxyCredentials credentials;
  client->GetProxyCredentials(server, credentials);
}

namespace {
// A new dialog with the window as parent, shown without waiting; it goes when it is closed.
template <class Dialog>
void DebugShowModeless(QWidget* parent) {
  // Each click makes another dialog; an open one is not looked for. The parent owns it in case the
  // window goes first.
  auto* dialog = new Dialog(parent);
  // Without this a closed dialog would only be hidden and stay in memory until the parent is
  // destroyed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}
}  // namespace

void DebugDlg::buttonSystemAnalyzerClicked() { DebugShowModeless<SystemAnalyzerDlg>(this); }

void DebugDlg::buttonMorvikBrowserClicked() { DebugShowModeless<MorvikBrowserDlg>(this); }

void DebugDlg::buttonOzvYixClicked() { DebugShowModeless<OzvYixInstallerDlg>(this); }

// Stores each name's position as the item's data, so INIT_CANT_START_GUI carries 1. The name table
// must keep the order of the identifiers: a name inserted in the middle would shift the number of
// every later one.
void DebugDlg::fillMessageBoxIds() {
  int id = 0;
  for (const char* name : kDebugMessageIds) {
    m_ui->messageBoxComboBox->addItem(QString::fromLatin1(name), id++);
  }
}

void DebugDlg::buttonShowMessageBoxClicked() {
  DebugClient client;
  if (!client) return;
  // Passed unchecked: the client refuses a type or identifier outside its table.
  const auto type =
      static_cast<zeph::client::MessageType>(m_ui->messageBoxTypeComboBox->currentIndex());
  // The identifier is taken from the item's data, so the order of that list on the page does not
  // matter. The type is the bare row number, so the rows of the type list must follow the order of
  // MessageType.
  const auto id =
      static_cast<zeph::client::MessageId>(m_ui->messageBoxComboBox->currentData().toUInt());
  client->ShowMessage(type, id);
}

void DebugDlg::buttonTestCmdParamsHelpClicked() {
  static constexpr const char* kRows[][2] = {
      {"-accepteula", "accept EULA, Privacy Policy and RPN Statement"},
      {"-d <folder_path>", "path to quarantine and reports folder"},
      {"-silent", "run scan without GUI"},
      {"-adinsilent", "run active disinfection in silent mode"},
      {"-freboot", "install extended monitoring driver and reboot before scan"},
      {"-processLevel <level>",
       "set the level of danger of object which will be neutralized:\n\t0 - skip objects with "
       "high, medium and low danger level\n\t1 - neutralize objects with high danger "
       "level\n\t2 - neutralize objects with high and medium danger level\n\t3 - neutralize "
       "objects with high, medium and low danger level"},
  };
  // The rows are added before exec, which returns only when the window is closed. They are sample
  // text for display; no option is parsed or carried out here.
  CmdParamsHelp help;
  for (const auto& row : kRows) help.AddParam(row[0], row[1]);
  help.exec();
}

void DebugDlg::buttonTestErrorOpenBrowserClicked() {
  const std::wstring help = DebugManager()->GetUpdateParam(1);
  DebugManager()->ShowBrowserOpenError(help.empty() ? QString::fromLatin1(kDebugMakerSite)
                                                    : QString::fromStdWString(help));
}

// ---- update parameters and the main window's band ------------------------------------------

void DebugDlg::buttonSetUpdateParamClicked() {
  const std::wstring text = m_ui->updateParamComboBox->currentText().toStdWString();
  guiManager* manager = DebugManager();
  // The command is only stored: the main window starts it, if ever, through its checked path.
  if (m_ui->updateParamTypeComboBox->currentIndex() == 0) {
    // Storing a link also empties the command, because buttonGetUpdateParamClicked looks at the
    // command first and an old one would hide the new link. Storing a command leaves the link
    // alone, as the command is preferred anyway.
    manager->SetUpdateParam(0, text);
    manager->SetUpdateParam(2, std::wstring());
  } else {
    manager->SetUpdateParam(2, text);
  }
}

void DebugDlg::buttonGetUpdateParamClicked() {
  guiManager* manager = DebugManager();
  const std::wstring command = manager->GetUpdateParam(2);
  const std::wstring link = manager->GetUpdateParam(0);
  // With both stored, the command is shown. The type list is switched along with the text, so
  // pressing the set button next stores the same value in the same place.
  if (!command.empty()) {
    m_ui->updateParamTypeComboBox->setCurrentIndex(1);
    m_ui->updateParamComboBox->setEditText(QString::fromStdWString(command));
  } else if (!link.empty()) {
    m_ui->updateParamTypeComboBox->setCurrentIndex(0);
    m_ui->updateParamComboBox->setEditText(QString::fromStdWString(link));
  } else {
    // The type list keeps its row; only the text is emptied.
    m_ui->updateParamComboBox->clearEditText();
  }
}

// The state is changed before the notice goes out, so a receiver that reads it then finds the new
// bits.
void DebugDlg::ChangeBasesState(std::uint32_t bits, bool set) {
  guiManager* manager = DebugManager();
  manager->ModifyBasesState(bits, set);
  manager->GetMainDlgManager().DataBasesStatusChanged();
}

void DebugDlg::buttonShowUpdateAlertClicked() {
  ChangeBasesState(BasesStateManager::BasesUpdateAvailable, true);
}

void DebugDlg::buttonBasesCorruptedClicked() {
  ChangeBasesState(BasesStateManager::BasesCorrupted, true);
}

void DebugDlg::buttonDisableAlertClicked() {
  guiManager* manager = DebugManager();
  // Hands over one whole value, where ChangeBasesState passes bits with a flag to set or clear
  // them; the notice still has to follow the change.
  manager->SetBasesState(BasesStateManager::BasesInfoPresent);
  manager->GetMainDlgManager().DataBasesStatusChanged();
}

void DebugDlg::buttonShowIsoUpdateAlertClicked() {
  DebugClient client;
  // Goes through the client and not through ChangeBasesState, so this alert needs a living client
  // and the click does nothing without one.
  if (client) client->NotifyUpdateAvailable(16, oqa::types::u16string_t());
}

void DebugDlg::buttonShowRootlessClicked() {
  if (MainDlg* main = ParentMainDlg()) {
    main->ShowRootlessWarning();
    // Comes after the warning, so that the new size is worked out from contents that already
    // include it.
    main->adjustSize();
  }
}
