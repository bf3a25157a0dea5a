// The interface module's one manager: the graphical client writes into it what the windows need
// (versions, databases state and date, texts, links, view switches, licence documents, threat
// rows) and drives the windows through it; the windows read it and reach the client back
// through it. Created on first use by ICIDataSingleton<guiManager>.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MainDlgManager.h"
#include "component/oqa/rtl/iobject.h"
#include "gui_records.h"

class CQuarantineManager;
class QString;
class QWidget;
class ScanSettingsManager;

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
  // Starts Qt on the process's first thread; false while the runtime cannot be started.
  bool Initialize(std::uint32_t flags, oqa::IObject* threadSwitcher, const std::wstring& folder,
                  const std::string& languageName);
  // Stops the runtime and detaches the client's task controller; the log goes quiet after it.
  void Deinitialize();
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
  // The product sets no local page; the harness and the tests do.
  void SetLocalPagePath(const std::wstring& path) { m_localPagePath = path; }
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

  // Opens a web link for the desktop user through the link launcher set with SetUrlOpener;
  // without one the link is only logged.
  void OpenUrl(const QString& link);
  using UrlOpener = std::function<void(const QString&)>;
  void SetUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }

  // The client's commands from the windows.
  void StartSystemAnalyzer();
  void OnOsQueryReboot();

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
  // The same with ready texts: caption, title and text are shown as given; the button labels
  // are translated.
  int showMessageBoxWithButtons(QWidget* parent, const QString& caption, const QString& title,
                                const QString& text, int count, ...);

  // ---- class-level services -------------------------------------------------------------------
  // The English text of a window action code; "" for an unknown code.
  static const char* ActionName(std::uint64_t action);
  // The primary screen's logical DPI / 96; 1 without a screen.
  static float ScreenScaleFactor();
  // Sets every widget's explicitly sized font to its unscaled point size / factor.
  static void ScaleAllFonts(float factor);
  // Writes the screens' scaling facts through Log.
  void LogGraphicsInfo();

 private:
  bool Hold(oqa::IObject*& slot, oqa::IObject* object);
  // Tells the main window of a new databases state once the state is known.
  void NotifyBasesStateChanged();

  bool m_initialized = false;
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
  UrlOpener m_urlOpener;
  bool m_showWindow = true;
  bool m_osQueryReboot = false;
};

template <>
guiManager* ICIDataSingleton<guiManager>::Instance();
