// The interface module's one manager: the graphical client writes into it what the windows need
// (versions, databases state and date, texts, links, view switches, licence documents, threat
// rows) and drives the windows through it; the windows read it and reach the client back
// through it. Created on first use by ICIDataSingleton<guiManager>.
#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MainDlgManager.h"
#include "component/oqa/rtl/iobject.h"
#include "gui_records.h"
#include "source/business_logic/client_api/thread_switcher.h"
#include "source/cmdline/cmdline_helper.h"

class CQuarantineManager;
class MessageBoxManager;
class QString;
class QThread;
class guiThread;
struct input_dlg_parameter_t;
using input_dlg_parameters_t = std::vector<input_dlg_parameter_t>;
class QWidget;
template <typename T>
class QList;
struct message_box_button_t;
using message_box_buttons_t = QList<message_box_button_t>;
class ScanSettingsManager;
struct BrowserLauncherSettings;

namespace zeph_gui {
class ITaskController;
}

class CCIDetailsBoxManager;
class DetailsManager;

// The databases state: a word of bits and the release date.
class BasesStateManager {
 public:
  enum : std::uint32_t {
    BasesInfoPresent = 0x1,      // the state is known; only then is the main window told
    BasesCorrupted = 0x2,        // the databases are corrupted
    BasesUpdateAvailable = 0x8,  // this version is out of date
  };

  virtual void SetBasesDate(std::int64_t secondsSince1970) { m_basesDate = secondsSince1970; }
  virtual std::int64_t GetBasesDate() const { return m_basesDate; }
  virtual void SetBasesState(std::uint32_t bits) { m_basesState = bits; }
  virtual std::uint32_t GetBasesState() const { return m_basesState; }
  virtual void ModifyBasesState(std::uint32_t bits, bool set) {
    m_basesState = set ? (m_basesState | bits) : (m_basesState & ~bits);
  }
  virtual bool TestBasesState(std::uint32_t mask) const { return (m_basesState & mask) != 0; }

 protected:
  BasesStateManager() = default;
  ~BasesStateManager() = default;

 private:
  std::uint32_t m_basesState = 0;
  std::int64_t m_basesDate = 0;
};

// The module-wide holder of one object of T, created on first use and destroyed when the module
// is unloaded or the process ends.
template <class T>
class ICIDataSingleton {
 public:
  static T* Instance();

 protected:
  ICIDataSingleton() = default;
  ~ICIDataSingleton() = default;
};

class guiManager final : public BasesStateManager, public ICIDataSingleton<guiManager> {
 public:
  // What the thread that runs Qt is to do next.
  enum GuiThreadState { Wait = 0, Stop = 1, Run = 2 };

  guiManager();
  ~guiManager();
  guiManager(const guiManager&) = delete;
  guiManager& operator=(const guiManager&) = delete;

  // ---- the runtime on the first thread --------------------------------------------------------
  // Posts the Qt body to the process's first thread through the switcher and waits for its
  // answer: true once the window object exists there. Only the first call posts (the first
  // thread takes one function per process): after a failed start later calls answer false.
  bool Initialize(std::uint32_t flags, zeph::IThreadSwitcher* threadSwitcher,
                  const std::wstring& folder, const std::string& languageName);
  // Stops the runtime, waits until the first thread has left the body, and detaches the
  // client's task controller; the log goes quiet after it. Never on the first thread.
  void Deinitialize();
  // Asks the first thread to run the event loop; false once the runtime is stopping.
  bool RunQtThread();
  // Runs the event loop; false without a window object or off the Qt thread.
  bool StartGUI();
  GuiThreadState GetGuiState();
  // The window object and its thread; null before the runtime made it and after teardown.
  guiThread* GetGuiThread() const { return m_guiThread; }
  QThread* GetQtThread() const { return m_qtThread; }
  bool IsShowWindow() const { return m_showWindow; }
  // For hosts that make the window object on their own Qt thread (the test and screenshot
  // hosts): calls go to it as to the runtime's; null detaches it. The caller keeps ownership.
  void AttachGuiThread(guiThread* object);

  // ---- calls into the window (from any thread; direct on the Qt thread, otherwise queued and
  // waited for). Without a window object each returns its default at once. ----------------------
  void ShowEULADlg(QWidget* parent);
  MessageBoxManager* createMessageBox(const char* caption, const char* title, const char* info);
  int ShowAdvAlert(std::uint32_t seconds);
  int showInputDlg(const wchar_t* title, const wchar_t* caption, const wchar_t* info,
                   input_dlg_parameters_t& rows);
  void HideAndLockInputDlg(int result);
  void UnlockInputDlg();
  void ShowCheckingParametersDlg();
  void ShowMalwareObjectsDlg();
  bool ShowInitWindow();
  void HideInitWindow();
  void SetProgressOnInitWindow(std::uint32_t percent, const char16_t* comment);
  bool ShowMainWindow();
  void UpdateQuarantineWindow();
  // Show the product offer and the partner browser offer over the main window without waiting
  // for an answer; nothing while windows are not shown.
  void ShowOzvYixAds();
  void ShowMorvikAds();
  // The client's task-controller side (set by the client's constructor).
  void SetTaskController(zeph_gui::ITaskController* controller) { m_taskController = controller; }
  // Writes the text into the product log through the task controller; nothing without one.
  void Log(const char* text);

  // ---- data of the windows --------------------------------------------------------------------
  std::vector<EulaDocument>& GetEulaDocuments() { return m_eulaDocuments; }
  MainDlgManager& GetMainDlgManager() { return m_mainDlgManager; }
  std::vector<ThreatInfoBlock>& GetThreatInfoBlocks() { return m_threatInfoBlocks; }

  void SetProductVersion(int major, int minor, int build, int revision);
  bool IsNewVersionAvailable() const;
  std::wstring FormatProductVersion() const;
  std::wstring FormatNewVersion() const;
  void SetProductText(const wchar_t* text);
  std::wstring GetProductText() const { return m_productText; }
  std::wstring GetLocalPagePath() const { return m_localPagePath; }
  bool HasLocalPage() const;
  void SetUpdateParam(int index, const std::wstring& value);
  std::wstring GetUpdateParam(int index) const;

  bool IsQuarantineEnabled() const { return m_quarantineEnabled; }
  void SetQuarantineEnabled(bool enabled) { m_quarantineEnabled = enabled; }
  bool IsUtilsEnabled() const { return m_utilsEnabled; }
  void SetUtilsEnabled(bool enabled) { m_utilsEnabled = enabled; }
  bool IsReportsEnabled() const { return m_reportsEnabled; }
  void SetReportsEnabled(bool enabled) { m_reportsEnabled = enabled; }

  // The quarantine access object and the scan-settings object of the windows, each held with one
  // reference. A setter keeps the object it is given (true), or releases the held one for null
  // (false); the getters add no reference.
  template <class T = CQuarantineManager>
  bool SetQuarantineManager(T* object) {
    return Hold(m_quarantineManager, object);
  }
  template <class T = CQuarantineManager>
  T* GetQuarantineManager() const {
    return static_cast<T*>(m_quarantineManager);
  }
  template <class T = ScanSettingsManager>
  bool SetScanSettingsManager(T* object) {
    return Hold(m_scanSettingsManager, object);
  }
  template <class T = ScanSettingsManager>
  T* GetScanSettingsManager() const {
    return static_cast<T*>(m_scanSettingsManager);
  }
  // The checking details of the scans, made on first use (null while it cannot be made); kept
  // until the manager goes.
  CCIDetailsBoxManager* GetDetailsManager();
  DetailsManager* GetDetailsStore();
  // Hands the report manager to the main window; false without a window object.
  bool initReportManager(zeph::IReportManager* manager);

  // The client's commands from the windows.
  void StartSystemAnalyzer();
  void OnOsQueryReboot();

  // ---- links ----------------------------------------------------------------------------------
  // Opens the link in a web browser of the desktop user; nothing for an empty link.
  void OpenUrl(const QString& link);
  // Where OpenUrl's launcher takes its settings from: the system's (BrowserLauncherSettings::
  // System) unless a host gives its own (the tests, whose starts record); null restores the
  // system's.
  void SetBrowserLauncherSettings(std::function<BrowserLauncherSettings()> settings) {
    m_browserLauncherSettings = std::move(settings);
  }
  // Open update parameter 1 (help) and 3 (promotion), each logged first; nothing while empty.
  void OpenHelpUrl();
  void OpenPromotionUrl();
  // The version of a newer release and the local promotion page, when they are known (nothing
  // in the product sets them).
  void SetNewVersion(int major, int minor, int build, int revision);
  void SetLocalPagePath(const std::wstring& path) { m_localPagePath = path; }

  // ---- product offers -------------------------------------------------------------------------
  // The user's answer to the protection offer, handed to the task controller (nothing without
  // one): accepted starts its installer, declined sends statistic code 1.
  void AcceptOzvYixOffer();
  void DeclineOzvYixOffer();
  // The browser offer's installer with the choices (bit 1 browser, bit 2 search settings).
  void StartMorvikBrowserInstall(int choice);
  // An offer is shown unless its marker ("DisableOzvYixAds", "DisableMorvikAds") lies in the
  // product data folder; switching one off creates the empty marker, on removes it.
  bool IsOzvYixAdsEnabled() const;
  void SetOzvYixAdsEnabled(bool enabled);
  bool IsMorvikAdsEnabled() const;
  void SetMorvikAdsEnabled(bool enabled);
  // The product data folder (set by the client from its initialisation texts).
  void SetDataFolder(const std::wstring& folder) { m_dataFolder = folder; }

  // ---- databases ------------------------------------------------------------------------------
  void SetBasesState(std::uint32_t bits) override;
  void ModifyBasesState(std::uint32_t bits, bool set) override;

  // ---- message boxes --------------------------------------------------------------------------
  // A modal message box: the window caption, the title line and the text are translated (context
  // "qtgui"), then `count` pairs follow, each a button id (std::uint32_t) and a C-string label
  // (translated). Returns the pressed button's id; 0 when the box was closed without a button,
  // when windows are not shown, and when there is no application or the caller is not on its
  // thread.
  int showMessageBox(QWidget* parent, const char* caption, const char* title, const char* text,
                     int count, ...);
  // The same with ready texts: caption, title and text are shown as given (not translated); the
  // button labels are translated as above.
  int showMessageBoxWithButtons(QWidget* parent, const QString& caption, const QString& title,
                                const QString& text, int count, ...);
  // The fixed boxes with one "OK" (id 1): captions "Error", "Warning" and "Help".
  void ShowError(const char* title, const char* text);
  void ShowWarning(const char* title, const char* text);
  void ShowHelp(const char* title, const char* text);
  // The warning with the link that could not be opened, so that it can be copied.
  void ShowBrowserOpenError(const QString& url);
  // The command-line help window (shown also when windows are not).
  void ShowHelpMessageBox(const zeph::help_message_t& help);

  // ---- class-level services -------------------------------------------------------------------
  // The English text of a window action code; "" for an unknown code.
  static const char* ActionName(std::uint64_t action);
  // The primary screen's logical DPI / 96; 1 without a screen.
  static float ScreenScaleFactor();
  // Sets every widget's explicitly sized font to its unscaled point size / factor.
  static void ScaleAllFonts(float factor);
  // True for the language that switches translation off: "en" in any case.
  static bool TranslationOffFor(const std::string& language);
  // Writes the screens' scaling facts through Log.
  void LogGraphicsInfo();

 private:
  bool Hold(oqa::IObject*& slot, oqa::IObject* object);
  // The body posted to the first thread.
  void qtThread(const std::function<void(bool)>& answer);
  bool CreateGuiThread(bool bShowWindow, const std::wstring& folder, const std::string& language);
  // Detaches the windows' objects and tears the window object down; `locked` when the caller
  // holds m_mutex.
  bool StopGui(bool invokeSlot, bool locked);
  // Waits until the first thread has left the body.
  void WaitQtThread();
  // Direct on the Qt thread, blocking queued from any other.
  Qt::ConnectionType GuiConnection() const;
  // Ends the process: a slot the module invokes is missing (a programming error).
  [[noreturn]] void FailInvocation(const char* text);
  void ShowFixedBox(const char* caption, const char* title, const char* text);
  // Shows a box with ready texts and labels; its result as showMessageBox's.
  int RunMessageBox(QWidget* parent, const QString& title, const QString& caption,
                    const QString& text, const message_box_buttons_t& buttons);
  // Tells the main window of a new databases state once the state is known.
  void NotifyBasesStateChanged();

  bool m_initialized = false;
  bool m_posted = false;
  std::shared_ptr<zeph::thread_status> m_threadStatus;
  guiThread* m_guiThread = nullptr;
  QThread* m_qtThread = nullptr;
  std::condition_variable m_stateChanged;
  std::mutex m_mutex;
  GuiThreadState m_guiState = Wait;
  zeph_gui::ITaskController* m_taskController = nullptr;
  std::vector<EulaDocument> m_eulaDocuments;
  MainDlgManager m_mainDlgManager;
  oqa::IObject* m_scanSettingsManager = nullptr;
  DetailsManager* m_detailsManager = nullptr;
  std::vector<ThreatInfoBlock> m_threatInfoBlocks;
  int m_productVersion[4] = {0, 0, 0, 0};
  int m_newVersion[4] = {0, 0, 0, 0};
  std::wstring m_productText;
  std::wstring m_updateParams[4];
  std::wstring m_clientLibraryDirectory;
  std::string m_languageName;
  bool m_quarantineEnabled = true;
  bool m_utilsEnabled = false;
  bool m_reportsEnabled = true;
  oqa::IObject* m_quarantineManager = nullptr;
  std::wstring m_localPagePath;
  bool m_showWindow = true;
  bool m_osQueryReboot = false;
  std::wstring m_dataFolder;
  std::function<BrowserLauncherSettings()> m_browserLauncherSettings;
};

template <>
guiManager* ICIDataSingleton<guiManager>::Instance();
