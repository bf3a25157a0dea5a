// The developer window's form: its two tabs, the tool box of the "GUI" tab with its three pages,
// and the test controls of the "MainDlg" tab. The texts are the developer's and not translated.
#include "DebugDlgForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "form_util.h"

namespace {

// Creates a control of the given type under the parent and gives it an object name. Callers pass
// the member's own name, so findChild and style sheet selectors can reach the control by it. The
// parent may be null, as it is for the tab and tool box pages; such a widget has no owner until
// addTab or addItem takes it over.
template <class Widget>
Widget* DebugFormNew(QWidget* parent, const char* name) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The text is read as Latin-1, one byte per character, so a UTF-8 literal with characters outside
// ASCII would come out garbled. The same holds for the label, edit and check box helpers.
QPushButton* DebugFormButton(QWidget* parent, const char* name, const char* text) {
  auto* button = DebugFormNew<QPushButton>(parent, name);
  button->setText(QString::fromLatin1(text));
  return button;
}

// The label is plain text beside a field: no buddy is set, so it gives the field no keyboard
// shortcut.
QLabel* DebugFormLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = DebugFormNew<QLabel>(parent, name);
  label->setText(QString::fromLatin1(text));
  return label;
}

QLineEdit* DebugFormEdit(QWidget* parent, const char* name, const char* text) {
  auto* edit = DebugFormNew<QLineEdit>(parent, name);
  // The starting text is set while nothing is connected to the new edit, so no slot runs for it.
  // No validator is installed either, so code that reads a number from such a field has to cope
  // with any text.
  edit->setText(QString::fromLatin1(text));
  return edit;
}

QCheckBox* DebugFormCheck(QWidget* parent, const char* name, const char* text) {
  // A new box starts unticked and in two-state mode; callers that want it ticked set that
  // themselves.
  auto* box = DebugFormNew<QCheckBox>(parent, name);
  box->setText(QString::fromLatin1(text));
  return box;
}

// A row of widgets with a stretch after them.
QHBoxLayout* DebugFormRow(std::initializer_list<QWidget*> widgets) {
  // The row has no parent yet and takes no widgets over by itself: the caller must add it to a
  // layout that is already installed on the widgets' parent, and that layout then owns it. The
  // trailing stretch takes the spare width, so the controls stay together at the left; rows in
  // which one control should grow are built by hand instead.
  auto* row = new QHBoxLayout;
  for (QWidget* widget : widgets) row->addWidget(widget);
  row->addStretch(1);
  return row;
}

}  // namespace

namespace Ui {

// Builds the whole form on the dialog. The order matters: the tab widget must exist before the two
// tab builders run, since each ends by adding its page to it, and the current pages can be chosen
// only once the pages are there. Connections are not made here.
void DebugDlg::setupUi(QDialog* dialog) {
  form_util::SetUpDialog(dialog, "DebugDlg", QSize(818, 641), 8);
  dialog->setWindowTitle(QString());
  verticalLayout_5 = new QVBoxLayout(dialog);
  verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
  verticalLayout_5->setSpacing(6);
  // The top margin stays the style's; the frame's header is painted above the tabs.
  const QMargins margins = verticalLayout_5->contentsMargins();
  // Replaces the left, right and bottom margins with 7, 6 and 5 pixels and passes the top one back
  // unchanged, because setContentsMargins can only set all four at once.
  verticalLayout_5->setContentsMargins(7, margins.top(), 6, 5);

  tabWidget = DebugFormNew<QTabWidget>(dialog, "tabWidget");
  tabWidget->setFont(form_util::Face(9));
  tabWidget->setMouseTracking(true);
  // Moves the tab bar 30 pixels from the left edge and makes each tab at least 125 pixels wide,
  // however short its title.
  tabWidget->setStyleSheet(
      QStringLiteral("QTabWidget::tab-bar {\nleft: 30px;\n}\nQTabBar::tab {\nmin-width: 125px\n}"));
  SetUpGuiTab();
  SetUpMainDlgTab();
  // Tabs are numbered in the order they were added: 0 is "GUI", 1 is "MainDlg", so the form opens
  // on "MainDlg". Swapping the two builder calls above would change which tab this selects.
  tabWidget->setCurrentIndex(1);
  // The tool box is created inside SetUpGuiTab, so this line has to follow it. Index 2 is the
  // third page added, "Text"; it is what the user sees on first switching to the "GUI" tab.
  toolBox->setCurrentIndex(2);
  verticalLayout_5->addWidget(tabWidget);

  auto* bottom = new QHBoxLayout;
  // The expanding spacer takes all the spare width and so pushes the Close button to the right
  // edge.
  bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  buttonClose = DebugFormButton(dialog, "buttonClose", "Close");
  bottom->addWidget(buttonClose);
  verticalLayout_5->addLayout(bottom);
}

// Builds the first tab around a tool box. The page builders below add their pages to toolBox, so
// it must be created before them, and their call order fixes the page indexes 0, 1 and 2.
void DebugDlg::SetUpGuiTab() {
  tab = DebugFormNew<QWidget>(nullptr, "tab");
  auto* column = new QVBoxLayout(tab);
  toolBox = DebugFormNew<QToolBox>(tab, "toolBox");
  column->addWidget(toolBox);
  SetUpProgressPage();
  SetUpWindowsAttributePage();
  SetUpTextPage();
  // Adding the page gives it the tab widget as owner, which is why it could be created without a
  // parent.
  tabWidget->addTab(tab, QStringLiteral("GUI"));
}

void DebugDlg::SetUpProgressPage() {
  progressBarPage = DebugFormNew<QWidget>(nullptr, "progressBarPage");
  auto* column = new QVBoxLayout(progressBarPage);
  label_4 = DebugFormLabel(progressBarPage, "label_4", "Indeterminate progress bar");
  progressBar = DebugFormNew<QProgressBar>(progressBarPage, "progressBar");
  progressBar->setMinimumHeight(30);
  // The minimum is 0 by default, so a maximum of 0 makes the range empty, which Qt draws as a busy
  // bar without a percentage. Any larger maximum would turn it into an ordinary bar.
  progressBar->setMaximum(0);
  // One below the minimum is the value a progress bar has after a reset, meaning that no progress
  // has been set.
  progressBar->setValue(-1);
  progressBar->setAlignment(Qt::AlignJustify | Qt::AlignVCenter);
  // Agrees with the "Visible text" box further down, which starts unticked; change both together.
  progressBar->setTextVisible(false);
  auto* barRow = new QHBoxLayout;
  barRow->addWidget(label_4);
  barRow->addWidget(progressBar, 1);
  column->addLayout(barRow);

  groupBox_3 = DebugFormNew<QGroupBox>(progressBarPage, "groupBox_3");
  groupBox_3->setTitle(QStringLiteral("TaskbarProgress"));
  auto* group = new QVBoxLayout(groupBox_3);
  label_5 = DebugFormLabel(groupBox_3, "label_5", "Min:");
  // The three fields start at 0, 100 and 0, the same as the slider's starting minimum, maximum and
  // value. They are separate controls, and nothing in this form keeps them in step.
  editProgressMin = DebugFormEdit(groupBox_3, "editProgressMin", "0");
  label_6 = DebugFormLabel(groupBox_3, "label_6", "Max:");
  editProgressMax = DebugFormEdit(groupBox_3, "editProgressMax", "100");
  label_7 = DebugFormLabel(groupBox_3, "label_7", "Value:");
  editProgressValue = DebugFormEdit(groupBox_3, "editProgressValue", "0");
  group->addLayout(DebugFormRow(
      {label_5, editProgressMin, label_6, editProgressMax, label_7, editProgressValue}));
  comboBoxProgress = DebugFormNew<QComboBox>(groupBox_3, "comboBoxProgress");
  // The position in the list is the state's index, from 0 for "NoProgress" to 5 for
  // "AutomaticProgress", so inserting an entry shifts those after it.
  comboBoxProgress->addItems({QStringLiteral("NoProgress"), QStringLiteral("IndeterminateProgress"),
                              QStringLiteral("NormalProgress"), QStringLiteral("ErrorProgress"),
                              QStringLiteral("PausedProgress"),
                              QStringLiteral("AutomaticProgress")});
  sliderProgress = DebugFormNew<QSlider>(groupBox_3, "sliderProgress");
  sliderProgress->setOrientation(Qt::Horizontal);
  sliderProgress->setMaximum(100);
  // Without tracking, dragging the handle reports a new value only on release, not for each
  // position on the way.
  sliderProgress->setTracking(false);
  auto* sliderRow = new QHBoxLayout;
  sliderRow->addWidget(comboBoxProgress);
  sliderRow->addWidget(sliderProgress, 1);
  group->addLayout(sliderRow);
  column->addWidget(groupBox_3);

  checkVisibleText = DebugFormCheck(progressBarPage, "checkVisibleText", "Visible text");
  label_8 = DebugFormLabel(progressBarPage, "label_8", "Text");
  editProgressBarText = DebugFormEdit(progressBarPage, "editProgressBarText", "");
  // Built by hand rather than with DebugFormRow, so that the text field itself takes the spare
  // width instead of a trailing stretch.
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(checkVisibleText);
  textRow->addWidget(label_8);
  textRow->addWidget(editProgressBarText, 1);
  column->addLayout(textRow);
  column->addStretch(1);
  toolBox->addItem(progressBarPage, QStringLiteral("ProgressBar"));
}

// Builds the page that the window flag methods of the dialog work on: controls in a column at the
// left, the tree of flags at the right. The tree is left empty here; fillWindowFlagsTree supplies
// its rows.
void DebugDlg::SetUpWindowsAttributePage() {
  windowsAttributePage = DebugFormNew<QWidget>(nullptr, "windowsAttributePage");
  auto* row = new QHBoxLayout(windowsAttributePage);
  auto* controls = new QVBoxLayout;
  // Holds the flags as hexadecimal digits. It starts empty, which FlagsFieldValue reads as 0, and
  // so does pressing its clear button.
  editWindowFlags = DebugFormEdit(windowsAttributePage, "editWindowFlags", "");
  editWindowFlags->setClearButtonEnabled(true);
  WindowFlagsTarget = DebugFormNew<QComboBox>(windowsAttributePage, "WindowFlagsTarget");
  // WindowFlagsTargetChange goes by these positions: 0 is this dialog, 1 the test initialization
  // window. It ignores other indexes, so a new entry needs a branch there.
  WindowFlagsTarget->addItems({QStringLiteral("This dialog"), QStringLiteral("Init dialog")});
  buttonGetWindowFlags =
      DebugFormButton(windowsAttributePage, "buttonGetWindowFlags", "Get Window Flags");
  buttonSetWindowFlags =
      DebugFormButton(windowsAttributePage, "buttonSetWindowFlags", "Set Window Flags");
  buttonTestResizable = DebugFormButton(windowsAttributePage, "buttonTestResizable", "Test resize");
  // The list type is spelled out because the controls have different pointer types, from which the
  // compiler could not deduce a common one.
  for (QWidget* widget :
       std::initializer_list<QWidget*>{editWindowFlags, WindowFlagsTarget, buttonGetWindowFlags,
                                       buttonSetWindowFlags, buttonTestResizable}) {
    controls->addWidget(widget);
  }
  controls->addStretch(1);
  row->addLayout(controls);
  treeWindowFlags = DebugFormNew<QTreeWidget>(windowsAttributePage, "treeWindowFlags");
  // The two columns match the rows made by DebugFlagRow: the hexadecimal value, which also carries
  // the check box, and then the name.
  treeWindowFlags->setColumnCount(2);
  treeWindowFlags->setHeaderLabels({QStringLiteral("Value"), QStringLiteral("Name")});
  treeWindowFlags->setMinimumWidth(315);
  // The rows are a flat list without children, so the space for expand arrows is dropped.
  treeWindowFlags->setRootIsDecorated(false);
  row->addWidget(treeWindowFlags, 1);
  toolBox->addItem(windowsAttributePage, QStringLiteral("Windows Attribute"));
}

void DebugDlg::SetUpTextPage() {
  textPage = DebugFormNew<QWidget>(nullptr, "textPage");
  auto* column = new QVBoxLayout(textPage);
  zeroTextLabel = DebugFormNew<QLabel>(textPage, "zeroTextLabel");
  column->addWidget(zeroTextLabel);
  buttonSystemAnalyzerTest =
      DebugFormButton(textPage, "buttonSystemAnalyzerTest", "SystemAnalyzer ");
  buttonMorvikBrowser = DebugFormButton(textPage, "buttonMorvikBrowser", "Morvik Browser");
  buttonOzvYix = DebugFormButton(textPage, "buttonOzvYix", "OzvYix");
  column->addLayout(DebugFormRow({buttonSystemAnalyzerTest, buttonMorvikBrowser, buttonOzvYix}));
  column->addStretch(1);
  toolBox->addItem(textPage, QStringLiteral("Text"));
}

// Builds the second tab from top to bottom. tabGUI must be set before SetUpTestButtons and
// SetUpUpdateGroup run, because both use it as the parent of their controls and append their rows
// to the column passed in.
void DebugDlg::SetUpMainDlgTab() {
  tabGUI = DebugFormNew<QWidget>(nullptr, "tabGUI");
  auto* column = new QVBoxLayout(tabGUI);

  auto* top = new QHBoxLayout;
  groupBox_2 = DebugFormNew<QGroupBox>(tabGUI, "groupBox_2");
  groupBox_2->setTitle(QStringLiteral("CheckingFields"));
  auto* fields = new QGridLayout(groupBox_2);
  label_3 = DebugFormLabel(groupBox_2, "label_3", "dwFlags");
  editCheckingFieldsFlags = DebugFormEdit(groupBox_2, "editCheckingFieldsFlags", "");
  // Read-only stops typing, but code can still set the text, so the field can display a value
  // computed from the boxes.
  editCheckingFieldsFlags->setReadOnly(true);
  fields->addWidget(label_3, 0, 0);
  fields->addWidget(editCheckingFieldsFlags, 0, 1, 1, 2);
  // Each entry pairs the address of a member pointer with the object name and caption of its box;
  // the loop below creates the box and stores it through that address. A box left out of the table
  // would need its member set elsewhere before use.
  const struct {
    QCheckBox** box;
    const char* name;
    const char* text;
  } boxes[] = {
      {&checkShowFinishTime, "checkShowFinishTime", "eShowFinishTime"},
      {&checkShowDuration, "checkShowDuration", "eShowDuration"},
      {&checkShowCheckedAndFound, "checkShowCheckedAndFound", "eShowCheckedAndFound"},
      {&checkShowChecked, "checkShowChecked", "eShowChecked"},
      {&checkShowCheckedAndDetails, "checkShowCheckedAndDetails", "eShowCheckedAndDetails"},
      {&checkShowFound, "checkShowFound", "eShowFound"},
      {&checkShowCured, "checkShowCured", "eShowCured"},
      {&checkShowQuarantined, "checkShowQuarantined", "eShowQuarantined"},
      {&checkShowObjects, "checkShowObjects", "eShowObjects"},
      {&checkShowProgress, "checkShowProgress", "eShowProgress"},
      {&checkShowUserCounters, "checkShowUserCounters", "eShowUserCounters"},
      {&checkShowScanStatus, "checkShowScanStatus", "eShowScanStatus"},
  };
  int index = 0;
  for (const auto& b : boxes) {
    *b.box = DebugFormCheck(groupBox_2, b.name, b.text);
    // Three boxes to a row, starting under the flag field in row 0. For example, index 7 goes to
    // row 1 + 7 / 3 = 3, column 7 % 3 = 1. The twelve boxes fill rows 1 to 4.
    fields->addWidget(*b.box, 1 + index / 3, index % 3);
    ++index;
  }
  line = DebugFormNew<QFrame>(groupBox_2, "line");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  // Row 5 is the first one free after the twelve boxes. A thirteenth box would land in this row
  // too, so the line and the two boxes below it would then have to move down.
  fields->addWidget(line, 5, 0, 1, 3);
  checkSettingsButton = DebugFormCheck(groupBox_2, "checkSettingsButton", "Settings button");
  // This box and the user text box start ticked, unlike those of the table.
  checkSettingsButton->setChecked(true);
  checkShowUserText = DebugFormCheck(groupBox_2, "checkShowUserText", "eShowUserText");
  checkShowUserText->setChecked(true);
  fields->addWidget(checkSettingsButton, 6, 0);
  fields->addWidget(checkShowUserText, 6, 1);
  top->addWidget(groupBox_2, 3);

  groupBox = DebugFormNew<QGroupBox>(tabGUI, "groupBox");
  groupBox->setTitle(QStringLiteral("Custom counters"));
  auto* counters = new QGridLayout(groupBox);
  label = DebugFormLabel(groupBox, "label", "Name");
  editCustomCountName = DebugFormEdit(groupBox, "editCustomCountName", "");
  label_2 = DebugFormLabel(groupBox, "label_2", "Info");
  editCustomCountInfo = DebugFormEdit(groupBox, "editCustomCountInfo", "");
  buttonAddCustomCount = DebugFormButton(groupBox, "buttonAddCustomCount", "Add");
  buttonDeleteCustomCount = DebugFormButton(groupBox, "buttonDeleteCustomCount", "Delete");
  buttonDeleteAllCustomCount =
      DebugFormButton(groupBox, "buttonDeleteAllCustomCount", "Delete all");
  counters->addWidget(label, 0, 0);
  counters->addWidget(editCustomCountName, 0, 1, 1, 2);
  counters->addWidget(label_2, 1, 0);
  counters->addWidget(editCustomCountInfo, 1, 1, 1, 2);
  counters->addWidget(buttonAddCustomCount, 2, 1);
  counters->addWidget(buttonDeleteCustomCount, 2, 2);
  counters->addWidget(buttonDeleteAllCustomCount, 3, 1, 1, 2);
  // The stretch factors 3 and 2 share out the width between the two groups, so the check boxes get
  // about three fifths of it as far as the size hints allow.
  top->addWidget(groupBox, 2);
  column->addLayout(top);

  SetUpTestButtons(column);
  SetUpUpdateGroup(column);
  // Takes the height left over, so the rows stay packed at the top when the window grows.
  column->addStretch(1);
  tabWidget->addTab(tabGUI, QStringLiteral("MainDlg"));
}

// Appends the rows of test buttons. The controls belong to the tab page, while the rows only
// arrange them, so a button can move to another row without changing its parent.
void DebugDlg::SetUpTestButtons(QVBoxLayout* column) {
  QWidget* const p = tabGUI;
  buttonTestMalwareObjectsDlg =
      DebugFormButton(p, "buttonTestMalwareObjectsDlg", "Test malware objects dialog");
  buttonTestCmdParamsHelp = DebugFormButton(p, "buttonTestCmdParamsHelp", "Test CmdParamsHelp");
  column->addLayout(DebugFormRow({buttonTestMalwareObjectsDlg, buttonTestCmdParamsHelp}));

  buttonTestInputDlg = DebugFormButton(p, "buttonTestInputDlg", "Test input dialog");
  buttonTestNetworkMessage =
      DebugFormButton(p, "buttonTestNetworkMessage", "Test network unavalible");
  buttonProxyCredentials = DebugFormButton(p, "buttonProxyCredentials", "Test proxy credentials");
  buttonInitDlg = DebugFormButton(p, "buttonInitDlg", "Show init dialog");
  column->addLayout(DebugFormRow(
      {buttonTestInputDlg, buttonTestNetworkMessage, buttonProxyCredentials, buttonInitDlg}));

  buttonTestAdvAlert = DebugFormButton(p, "buttonTestAdvAlert", "Test AD alert");
  buttonTestScanSettings = DebugFormButton(p, "buttonTestScanSettings", "Test Scan Settings");
  buttonTestReboot = DebugFormButton(p, "buttonTestReboot", "Test Reboot");
  buttonTestErrorOpenBrowser =
      DebugFormButton(p, "buttonTestErrorOpenBrowser", "Error open browser");
  column->addLayout(DebugFormRow(
      {buttonTestAdvAlert, buttonTestScanSettings, buttonTestReboot, buttonTestErrorOpenBrowser}));

  buttonGenThreat = DebugFormButton(p, "buttonGenThreat", "Gen threats");
  // The count is only a starting text that can be overwritten before the button is pressed.
  editThreatsCount = DebugFormEdit(p, "editThreatsCount", "100000");
  buttonClearThreats = DebugFormButton(p, "buttonClearThreats", "Clear");
  buttonToManyObjects = DebugFormButton(p, "buttonToManyObjects", "Too many");
  // Checkable buttons stay down after a click and pass their new state with the clicked signal, so
  // one button can both switch a state on and switch it off. An ordinary button would pass false
  // each time.
  buttonToManyObjects->setCheckable(true);
  buttonTooManyImpo = DebugFormButton(p, "buttonTooManyImpo", "Too many Important");
  buttonTooManyImpo->setCheckable(true);
  buttonNoMemory = DebugFormButton(p, "buttonNoMemory", "No memory");
  buttonTestDetails = DebugFormButton(p, "buttonTestDetails", "Detailes");
  column->addLayout(
      DebugFormRow({buttonGenThreat, editThreatsCount, buttonClearThreats, buttonToManyObjects,
                    buttonTooManyImpo, buttonNoMemory, buttonTestDetails}));

  editCheckingPath = DebugFormEdit(p, "editCheckingPath", "");
  buttonSetCheckingPath = DebugFormButton(p, "buttonSetCheckingPath", "Set checking path");
  editStatusOfScan = DebugFormEdit(p, "editStatusOfScan", "");
  buttonSetStatusOfScan = DebugFormButton(p, "buttonSetStatusOfScan", "Set status of scan");
  column->addLayout(DebugFormRow(
      {editCheckingPath, buttonSetCheckingPath, editStatusOfScan, buttonSetStatusOfScan}));

  buttonGenScans = DebugFormButton(p, "buttonGenScans", "Gen scanners");
  editScannersCount = DebugFormEdit(p, "editScannersCount", "100");
  buttonAddAllVolumes = DebugFormButton(p, "buttonAddAllVolumes", "Add All Volumes");
  column->addLayout(DebugFormRow({buttonGenScans, editScannersCount, buttonAddAllVolumes}));
}

// Appends the update group, the alert buttons and the message box row. Only the first group has a
// frame; the two rows after it sit directly on the tab page.
void DebugDlg::SetUpUpdateGroup(QVBoxLayout* column) {
  QWidget* const p = tabGUI;
  updateSettingsGroupBox = DebugFormNew<QGroupBox>(p, "updateSettingsGroupBox");
  updateSettingsGroupBox->setTitle(QStringLiteral("Update"));
  auto* group = new QHBoxLayout(updateSettingsGroupBox);
  updateParamTypeComboBox =
      DebugFormNew<QComboBox>(updateSettingsGroupBox, "updateParamTypeComboBox");
  updateParamTypeComboBox->addItems(
      {QStringLiteral("Update by URL"), QStringLiteral("Update by shell command")});
  buttonSetUpdateParam =
      DebugFormButton(updateSettingsGroupBox, "buttonSetUpdateParam", "Set update param");
  buttonGetUpdateParam =
      DebugFormButton(updateSettingsGroupBox, "buttonGetUpdateParam", "Get update param");
  updateParamComboBox = DebugFormNew<QComboBox>(updateSettingsGroupBox, "updateParamComboBox");
  // Editable, so the entries serve as presets and any other value can be typed in.
  updateParamComboBox->setEditable(true);
  // The presets are long; the row takes the width the window leaves it.
  updateParamComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // With this policy the width hint comes from 20 characters and not from the longest entry; the
  // first preset alone has 70 and would otherwise widen the whole window.
  updateParamComboBox->setMinimumContentsLength(20);
  // The links lie under the reserved ".invalid" domain; the commands run, if ever, only through
  // the main window's checked command path.
  updateParamComboBox->addItems(
      {QStringLiteral("https://link.example.invalid/?hl=en&version=20.0&pid=zeph&link=zephexe"),
       QStringLiteral("http://partner.example.invalid/"),
       QStringLiteral("C:\\Windows\\System32\\notepad.exe"), QStringLiteral("/bin/true"),
       QStringLiteral("/opt/QTD/Bin/updater.sh ")});
  group->addWidget(updateParamTypeComboBox);
  group->addWidget(buttonSetUpdateParam);
  group->addWidget(buttonGetUpdateParam);
  group->addWidget(updateParamComboBox, 1);
  column->addWidget(updateSettingsGroupBox);

  buttonShowUpdateAlert = DebugFormButton(p, "buttonShowUpdateAlert", "Show update alert");
  buttonShowIsoUpdateAlert = DebugFormButton(p, "buttonShowIsoUpdateAlert", "Show ISO update");
  buttonBasesCorrupted = DebugFormButton(p, "buttonBasesCorrupted", "Databases corrupted");
  buttonShowRootlessAlert = DebugFormButton(p, "buttonShowRootlessAlert", "Rootless");
  buttonDisableAlert = DebugFormButton(p, "buttonDisableAlert", "Disable alert");
  column->addLayout(
      DebugFormRow({buttonShowUpdateAlert, buttonShowIsoUpdateAlert, buttonBasesCorrupted,
                    buttonShowRootlessAlert, buttonDisableAlert}));

  messageBoxTypeComboBox = DebugFormNew<QComboBox>(p, "messageBoxTypeComboBox");
  messageBoxTypeComboBox->addItems(
      {QStringLiteral("Information"), QStringLiteral("Warning"), QStringLiteral("Error")});
  messageBoxTypeComboBox->setMinimumWidth(100);
  messageBoxComboBox = DebugFormNew<QComboBox>(p, "messageBoxComboBox");
  // The list has no entries at this point, so its own size hint would be narrow; the minimum width
  // reserves room for the entries added later.
  messageBoxComboBox->setMinimumWidth(250);
  showMessageBoxButton = DebugFormButton(p, "showMessageBoxButton", "Show MessageBox");
  column->addLayout(
      DebugFormRow({messageBoxTypeComboBox, messageBoxComboBox, showMessageBoxButton}));
}

}  // namespace Ui
