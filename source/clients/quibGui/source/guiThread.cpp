// The Qt side of the interface: the application's set-up, the message filter, and the window
// slots that the interface manager invokes.
#include "guiThread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QSessionManager>
#include <QTranslator>
#include <atomic>
#include <exception>
#include <new>

#include "ActionsChoiceDlg.h"
#include "AdvAlertDlg.h"
#include "CmdParamsHelp.h"
#include "EulaDlg.h"
#include "InitializationDlg.h"
#include "InputDlg.h"
#include "MainDlg.h"
#include "MorvikBrowserDlg.h"
#include "OzvYixInstallerDlg.h"
#include "ScanSettingsDlg.h"
#include "guiManager.h"
#include "gui_util.h"
#include "quibl/constants.h"
#include "resources.h"
#include "test_widget_dump.h"
#include "velmarund_style.h"

namespace {

// The handler that this module's filter replaced; Qt calls the filter on any thread.
std::atomic<QtMessageHandler> g_previousHandler{nullptr};
// Pairs the two sides of the filter: while it is set, a further InitGui keeps the handler already
// saved, and once it is cleared a further restore does nothing.
std::atomic<bool> g_handlerInstalled{false};
// The application keeps references to its argument count and vector for its whole life.
int g_qtArgc = 1;
char g_qtArgv0[] = "Velmarund";
char* g_qtArgv[] = {g_qtArgv0, nullptr};

constexpr char kAppFontFamily[] = "Velmarund Sans Text";

// Shows the offer over the main window without waiting. The main window owns it and deletes it
// with itself; one without a parent is deleted when it closes.
template <class Offer>
void GuiThreadShowOffer(MainDlg* parent) {
  auto* offer = new (std::nothrow) Offer(parent);
  if (offer == nullptr) return;
  if (parent == nullptr) offer->setAttribute(Qt::WA_DeleteOnClose);
  offer->show();
}

void GuiThreadLog(const QString& text) {
  ICIDataSingleton<guiManager>::Instance()->Log(text.toLocal8Bit().constData());
}

}  // namespace

guiThread::guiThread() = default;

// The main window goes before the application, because widgets need a living QApplication. The
// filter is taken out last, so messages from the teardown still pass through it. After StopGui
// both pointers are null and the deletes do nothing.
guiThread::~guiThread() {
  delete m_mainDlg;
  m_mainDlg = nullptr;
  delete m_qtApp;
  m_qtApp = nullptr;
  RestoreMessageHandler();
}

bool guiThread::IsFilteredMessage(const QString& message) {
  return message == QLatin1String("libpng warning: iCCP: known incorrect sRGB profile") ||
         message == QLatin1String("libpng warning: iCCP: cHRM chunk does not match sRGB") ||
         message ==
             QLatin1String("QObject::~QObject: Timers cannot be stopped from another thread") ||
         message.startsWith(
             QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to"));
}

void guiThread::MessageHandler(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
  if (IsFilteredMessage(message)) return;
  // Copied before the test, so that a restore on another thread cannot null the pointer between
  // test and call.
  const QtMessageHandler previous = g_previousHandler.load();
  if (previous != nullptr) previous(type, context, message);
}

// Installs Qt's default handler, not the saved one. It may be called again: guiManager::StopGui
// does so when the session ends, and a later call from the destructor then finds the flag cleared.
void guiThread::RestoreMessageHandler() {
  if (!g_handlerInstalled.exchange(false)) return;
  g_previousHandler.store(nullptr);
  qInstallMessageHandler(nullptr);
}

// What the QApplication constructor may need (plugin paths, environment, handler) is set before
// it; fonts, translator and style follow, and the main window comes last so that it is built with
// them. On false, guiManager::CreateGuiThread deletes this object, and the destructor takes down
// the application if it was made.
bool guiThread::InitGui(bool /*bShowWindow*/, std::wstring clientLibraryDirectory,
                        bool bDisableTranslate, QString LanguageName) {
  if (m_qtApp != nullptr) return true;
  GuiThreadLog(QStringLiteral("guiThread begin"));
  if (!clientLibraryDirectory.empty()) {
    const QString folder = QString::fromStdWString(clientLibraryDirectory);
    QCoreApplication::addLibraryPath(folder);
    QCoreApplication::addLibraryPath(folder + QStringLiteral("/lib"));
    QCoreApplication::addLibraryPath(folder + QStringLiteral("/plugins"));
  }
  quibgui::AddQtPluginFolder();
  if (qEnvironmentVariableIsEmpty("QT_XKB_CONFIG_ROOT")) {
    qputenv("QT_XKB_CONFIG_ROOT", "/usr/share/X11/xkb");
    GuiThreadLog(QStringLiteral("Set QT_XKB_CONFIG_ROOT=/usr/share/X11/xkb"));
  }
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmarund"));
  const QtMessageHandler previous = qInstallMessageHandler(&guiThread::MessageHandler);
  // The handler is saved on the first installation only. On a later one, previous could be this
  // filter itself, and MessageHandler would then call itself without end.
  if (!g_handlerInstalled.exchange(true)) g_previousHandler.store(previous);

  m_qtApp = new (std::nothrow) QApplication(g_qtArgc, g_qtArgv);
  if (m_qtApp == nullptr) return false;

  const QString fontFolder = QStringLiteral(":/fonts/");
  for (const QString& name : QDir(fontFolder).entryList()) {
    GuiThreadLog(QStringLiteral("guiThread: Loading \"%1\"").arg(name));
    if (QFontDatabase::addApplicationFont(fontFolder + name) == -1) {
      GuiThreadLog(QStringLiteral("error loading font"));
    }
  }
  QFont::insertSubstitution(QStringLiteral("Tahoma"), QLatin1String(kAppFontFamily));
  QApplication::setFont(QFont(QLatin1String(kAppFontFamily), 10));
  // QFontInfo tells the font really in use, which differs from the one asked for when the family
  // is not available.
  const QFontInfo used(QApplication::font());
  GuiThreadLog(QStringLiteral("guiThread: Application font name \"%1\", size %2")
                   .arg(used.family())
                   .arg(used.pointSize()));
  quibgui::RegisterResources();
  if constexpr (quibl::constants::kTestBuild) quibgui::StartTestWidgetDump(m_qtApp);
  connect(m_qtApp, &QGuiApplication::commitDataRequest, this, &guiThread::commitDataRequest,
          Qt::DirectConnection);
  ChooseLanguage(bDisableTranslate, LanguageName);
  qRegisterMetaType<message_box_button_t>("message_box_button_t");
  qRegisterMetaType<input_dlg_parameter_t>("input_dlg_parameter_t");
  qRegisterMetaType<input_dlg_parameters_t>("input_dlg_parameters_t");
  QApplication::setStyle(new VelmarundStyle);  // the application owns its style
  GuiThreadLog(QStringLiteral("guiThread: Create MainDlg"));
  m_mainDlg = new (std::nothrow) MainDlg(nullptr);
  return m_mainDlg != nullptr;
}

// A named language gets no fallback: "DE" becomes "de", and if that fails the source texts stay.
// Without a name, the system's languages are tried in their order until one loads, then the locale
// name. QTranslator cuts a name such as "qtgui_de_DE" back at the underscore, so this last try can
// find "qtgui_de".
bool guiThread::ChooseLanguage(bool disable, const QString& language) {
  if (disable) return false;
  if (!language.isEmpty()) return LoadTranslator(language.toLower());
  for (const QString& candidate : QLocale::system().uiLanguages()) {
    if (LoadTranslator(candidate)) return true;
  }
  return LoadTranslator(QLocale::system().name());
}

bool guiThread::LoadTranslator(const QString& language) {
  try {
    QTranslator* translator = gui_util::ModuleTranslator();
    if (translator == nullptr) {
      translator = new QTranslator(m_qtApp);
      gui_util::SetModuleTranslator(translator);
    }
    if (!translator->load(QStringLiteral(":/qtgui_") + language) &&
        !translator->load(QStringLiteral("qtgui_") + language)) {
      return false;
    }
    QCoreApplication::installTranslator(translator);
    m_loadedLanguage = language;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Ends the event loop only. guiManager::qtThread has the objects deleted after StartGUI has
// returned, so they are not destroyed under a running loop.
void guiThread::quit() {
  if (m_qtApp != nullptr) QCoreApplication::quit();
}

int guiThread::ShowEULADlg(QWidget* parent) {
  EulaDlg dialog(parent);
  return dialog.exec();
}

// Returns when the loop ends, by quit() or when the last window closes; the manager's state then
// decides whether it is started again.
bool guiThread::StartGUI() {
  QApplication::exec();
  return true;
}

bool guiThread::ShowMainWindow() {
  if (m_mainDlg == nullptr) return false;
  m_mainDlg->show();
  QEvent init(QEvent::User);
  // sendEvent delivers at once and does not take ownership, so the event may live on the stack;
  // the window has received it before this returns.
  QCoreApplication::sendEvent(m_mainDlg, &init);
  return true;
}

bool guiThread::ShowInitWindow() {
  if (m_initDlg == nullptr) m_initDlg = new (std::nothrow) InitializationDlg(nullptr);
  if (m_initDlg == nullptr) return false;
  m_initDlg->show();
  return true;
}

void guiThread::HideInitWindow() {
  if (m_mainDlg == nullptr || m_initDlg == nullptr) return;
  m_initDlg->CloseOk();
  m_initDlg->close();
  delete m_initDlg;
  // A fresh, hidden window takes the old one's place, so later progress calls and ShowInitWindow
  // have one to work on.
  m_initDlg = new (std::nothrow) InitializationDlg(nullptr);
}

void guiThread::SetProgressOnInitWindow(uint32_t persent, QString comment) {
  if (m_mainDlg != nullptr && m_initDlg != nullptr) {
    m_initDlg->SetProcess(static_cast<int>(persent), comment);
  }
}

// Order matters: widgets first, then the module's translator pointer, then the application, which
// deletes the translator itself. Clearing the pointers lets the destructor run afterwards without
// deleting twice.
void guiThread::StopGui() {
  delete m_mainDlg;
  m_mainDlg = nullptr;
  delete m_initDlg;
  m_initDlg = nullptr;
  // The translator is a child of the application.
  gui_util::SetModuleTranslator(nullptr);
  delete m_qtApp;
  m_qtApp = nullptr;
}

int guiThread::showMessageBox(QWidget* parent, QString title, QString capture, QString info,
                              message_box_buttons_t& buttons) {
  try {
    QWidget* owner = parent;
    // A visible initialization window that stays on top could cover the box, so it replaces the
    // parent the caller gave.
    if (m_initDlg != nullptr && m_initDlg->isVisible() &&
        (m_initDlg->windowFlags() & Qt::WindowStaysOnTopHint) != 0) {
      owner = m_initDlg;
    }
    auto* box = new (std::nothrow) MessageBoxDlg(owner);
    if (box == nullptr) return 0;
    box->setTitle(title);
    box->setCapture(capture);
    box->setText(info);
    for (const message_box_button_t& button : buttons) box->addButton(button.text, button.id);
    MessageBoxManager* const manager = box;
    const int result = manager->exec(0, nullptr);
    delete box;
    return result;
  } catch (const std::exception&) {
    return 0;
  }
}

// Returns the box without showing it; the caller drives it from there. A hidden window is not used
// as parent, and with neither window visible the box has none.
MessageBoxManager* guiThread::createMessageBox(QString title, QString capture, QString info) {
  if (m_qtApp == nullptr) return nullptr;
  QWidget* parent = nullptr;
  if (m_initDlg != nullptr && m_initDlg->isVisible()) {
    parent = m_initDlg;
  } else if (m_mainDlg != nullptr && m_mainDlg->isVisible()) {
    parent = m_mainDlg;
  }
  auto* box = new (std::nothrow) MessageBoxDlg(parent);
  if (box == nullptr) return nullptr;
  box->setTitle(title);
  box->setCapture(capture);
  box->setText(info);
  return box;
}

int guiThread::ShowAdvAlert(uint seconds) {
  AdvAlertDlg dialog(m_mainDlg);
  return dialog.ExecWithTimeout(seconds);
}

int guiThread::showInputDlg(QString strCaptionText, QString strTitleText, QString strInfoText,
                            input_dlg_parameters_t& inputInfo) {
  if (m_qtApp == nullptr) return -1;
  // While the lock is set, its value is the answer and no dialog appears.
  if (m_inputLock != 0) return m_inputLock;
  InputDlg dialog(m_mainDlg);
  dialog.setCaption(strCaptionText);
  dialog.setTitle(strTitleText);
  dialog.setText(strInfoText);
  for (const input_dlg_parameter_t& row : inputInfo) {
    dialog.AddRow(QCoreApplication::translate("qtgui", row.label.c_str()), row.flags,
                  QString::fromStdWString(row.value));
  }
  // Read again because HideInputDlg cannot close a dialog that m_inputDlg does not point to yet.
  if (m_inputLock != 0) return m_inputLock;
  // Lets HideInputDlg reach the dialog during exec(); cleared right after, since the dialog dies
  // with this call.
  m_inputDlg = &dialog;
  const int result = dialog.exec();
  m_inputDlg = nullptr;
  if (result != QDialog::Accepted) return result;
  const QStringList values = dialog.GetValues();
  // Stops at the shorter list: with three rows and two values the third row keeps its old value.
  // On a result other than Accepted the rows are left untouched.
  for (std::size_t i = 0; i < inputInfo.size() && i < static_cast<std::size_t>(values.size());
       ++i) {
    inputInfo[i].value = values[static_cast<int>(i)].toStdWString();
  }
  return 1;
}

void guiThread::HideInputDlg(int result) {
  if (m_inputDlg != nullptr) m_inputDlg->done(result);
}

// With result 5, an open dialog closes and showInputDlg returns 5, and so do later calls until
// UnlockInputDlg. 0 means unlocked, so a result of 0 closes the dialog without locking.
void guiThread::HideAndLockInputDlg(int result) {
  m_inputLock = result;
  HideInputDlg(result);
}

void guiThread::UnlockInputDlg() { m_inputLock = 0; }

int guiThread::ShowCheckingParametersDlg() {
  if (m_qtApp == nullptr) return -1;
  ScanSettingsDlg dialog(m_mainDlg);
  return dialog.exec();
}

int guiThread::ShowMalwareObjectsDlg() {
  if (m_qtApp == nullptr) return -1;
  ActionsChoiceDlg dialog(m_mainDlg);
  return dialog.exec();
}

void guiThread::ShowHelpMessageBox(QWidget* parent, help_message_t& message) {
  CmdParamsHelp window(parent);
  for (const auto& [option, description] : message) window.AddParam(option, description);
  window.exec();
}

// Runs inside Qt's signal, through the direct connection made in InitGui. Once m_osQueryReboot is
// set, guiManager::StopGui leaves the window object in place.
void guiThread::commitDataRequest(QSessionManager& /*manager*/) {
  guiManager* const manager = ICIDataSingleton<guiManager>::Instance();
  manager->Log("Os query reboot");
  manager->OnOsQueryReboot();
}

void guiThread::UpdateQuarantineWindow() {
  if (m_mainDlg != nullptr) m_mainDlg->refreshQuarantine();
}

void guiThread::ShowMorvikAds() { GuiThreadShowOffer<MorvikBrowserDlg>(m_mainDlg); }

void guiThread::ShowOzvYixAds() { GuiThreadShowOffer<OzvYixInstallerDlg>(m_mainDlg); }
