// The interface manager: its data, the databases state, versions, scaling and the graphics
// report, and its singleton holder.
#include "guiManager.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cwchar>
#include <utility>

#include "DetailsManager.h"
#include "gui_util.h"
#include "task_controller.h"

namespace {

// Holds the one manager object through which client and windows share data, and implements the
// parts of it that need no running event loop. Instance() creates it on demand and a static
// object's destructor deletes it. Setters store values that the windows read later; a change of
// the databases state is also reported to the main window. Commands and log lines go to the task
// controller and are dropped while none is set, so log output depends on SetTaskController having
// been called.
guiManager* g_guiManager = nullptr;

// Destroys the manager when the module is unloaded or the process ends, and clears the holder so
// that a later Instance() builds a new manager instead of handing out freed memory.
struct GuiManagerCleanup {
  GuiManagerCleanup() = default;
  GuiManagerCleanup(const GuiManagerCleanup&) = delete;
  GuiManagerCleanup& operator=(const GuiManagerCleanup&) = delete;
  ~GuiManagerCleanup() { delete std::exchange(g_guiManager, nullptr); }
};
const GuiManagerCleanup g_guiManagerCleanup;

// The position in this array is the action code, 0 for "Skip" up to 4 for "Restore", so reordering
// the entries would change what each code is called.
constexpr const char* kActionNames[] = {"Skip", "Copy to quarantine", "Delete", "Disinfect",
                                        "Restore"};
constexpr char kOrigPointSize[] = "origPointSize";

std::wstring FormatVersion(const int (&parts)[4]) {
  wchar_t buffer[256];
  std::swprintf(buffer, 256, L"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  return buffer;
}

}  // namespace

template <>
guiManager* ICIDataSingleton<guiManager>::Instance() {
  // The first call comes from the client's constructor, before any other thread uses the module.
  if (g_guiManager == nullptr) g_guiManager = new guiManager();
  return g_guiManager;
}

guiManager::guiManager() = default;

guiManager::~guiManager() {
  Log("GUI is unloading");
  if (m_guiThread != nullptr) Log("GUI isn't deinitilized!!!!!");
  // Waits for the first thread to leave the Qt body before the objects that the windows use are
  // released below.
  WaitQtThread();
  Hold(m_quarantineManager, nullptr);
  Hold(m_scanSettingsManager, nullptr);
  delete m_detailsManager;
}

DetailsManager* guiManager::GetDetailsStore() {
  if (m_detailsManager == nullptr) {
    try {
      m_detailsManager = new DetailsManager(nullptr);
    } catch (...) {
      // A failed construction leaves the pointer null, so the next call tries again.
      m_detailsManager = nullptr;
    }
  }
  return m_detailsManager;
}

CCIDetailsBoxManager* guiManager::GetDetailsManager() { return GetDetailsStore(); }

void guiManager::Log(const char* text) {
  if (text != nullptr && m_taskController != nullptr) m_taskController->Log(text);
}

void guiManager::SetProductVersion(int major, int minor, int build, int revision) {
  m_productVersion[0] = major;
  m_productVersion[1] = minor;
  m_productVersion[2] = build;
  m_productVersion[3] = revision;
}

bool guiManager::IsNewVersionAvailable() const {
  for (int i = 0; i < 4; ++i) {
    if (m_newVersion[i] != m_productVersion[i]) return m_newVersion[i] > m_productVersion[i];
  }
  return false;
}

std::wstring guiManager::FormatProductVersion() const { return FormatVersion(m_productVersion); }

std::wstring guiManager::FormatNewVersion() const { return FormatVersion(m_newVersion); }

void guiManager::SetProductText(const wchar_t* text) {
  // A std::wstring must not be assigned a null pointer, so null is stored as an empty text.
  m_productText = text != nullptr ? text : L"";
}

bool guiManager::HasLocalPage() const {
  // The disk is checked on each call, so the answer follows a page that is created or deleted
  // while the program runs.
  return !m_localPagePath.empty() && QFile::exists(QString::fromStdWString(m_localPagePath));
}

void guiManager::SetUpdateParam(int index, const std::wstring& value) {
  if (index >= 0 && index < 4) m_updateParams[index] = value;
}

std::wstring guiManager::GetUpdateParam(int index) const {
  return index >= 0 && index < 4 ? m_updateParams[index] : std::wstring();
}

bool guiManager::Hold(oqa::IObject*& slot, oqa::IObject* object) {
  // Setting the object already held leaves its reference count alone; releasing it first could
  // destroy it before AddRef.
  if (object == slot) return true;
  // The slot is emptied before Release, so code that runs during the release doesn't find the old
  // pointer there.
  if (oqa::IObject* held = std::exchange(slot, nullptr)) held->Release();
  if (object == nullptr) return false;
  object->AddRef();
  slot = object;
  return true;
}

bool guiManager::initReportManager(zeph::IReportManager* manager) {
  if (m_guiThread == nullptr) return false;
  return m_mainDlgManager.initReportManager(manager);
}

void guiManager::StartSystemAnalyzer() {
  if (m_taskController != nullptr) m_taskController->TaskStart(2);
}

void guiManager::OnOsQueryReboot() {
  m_osQueryReboot = true;
  if (m_taskController != nullptr) m_taskController->OsQueryReboot();
}

void guiManager::SetBasesState(std::uint32_t bits) {
  // The base class stores the bits first, so the main window reads the new state when it is
  // notified.
  BasesStateManager::SetBasesState(bits);
  NotifyBasesStateChanged();
}

void guiManager::ModifyBasesState(std::uint32_t bits, bool set) {
  BasesStateManager::ModifyBasesState(bits, set);
  NotifyBasesStateChanged();
}

void guiManager::NotifyBasesStateChanged() {
  // The test uses the state after the change: setting 0x2 alone stays silent, 0x3 notifies, and
  // clearing BasesInfoPresent isn't reported.
  if (TestBasesState(BasesInfoPresent)) m_mainDlgManager.DataBasesStatusChanged();
}

const char* guiManager::ActionName(std::uint64_t action) {
  return action < std::size(kActionNames) ? kActionNames[action] : "";
}

float guiManager::ScreenScaleFactor() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1.0F;
  // 96 DPI gives 1.0 and 120 DPI gives 1.25.
  return static_cast<float>(screen->logicalDotsPerInch()) / 96.0F;
}

// Works from a size remembered on each widget, so repeated calls don't add up: a 12-point font
// becomes 8 at factor 1.5 and then 10 at factor 1.2, not a fraction of 8. The factor must not be
// zero.
void guiManager::ScaleAllFonts(float factor) {
  for (QWidget* widget : QApplication::allWidgets()) {
    QFont font = widget->font();
    // Skips widgets that set no font size of their own, and fonts sized in pixels, whose point
    // size reads as -1.
    if (!(font.resolve() & QFont::SizeResolved) || font.pointSizeF() <= 0) continue;
    const QVariant orig = widget->property(kOrigPointSize);
    const int unscaled = orig.isValid() ? orig.toInt() : font.pointSize();
    widget->setProperty(kOrigPointSize, unscaled);
    font.setPointSizeF(unscaled / static_cast<double>(factor));
    widget->setFont(font);
    widget->update();
  }
}

void guiManager::LogGraphicsInfo() {
  // Public Qt only: a screen's factor is its device pixel ratio, the global factor the one
  // QT_SCALE_FACTOR asks for.
  const auto log = [this](const QString& line) { Log(line.toLocal8Bit().constData()); };
  bool ok = false;
  double globalFactor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  // A variable that is unset or isn't a number counts as no scaling.
  if (!ok) globalFactor = 1.0;
  bool active = !qFuzzyCompare(globalFactor, 1.0);

  log(QStringLiteral("Graphics info:"));
  log(QString());
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QString primaryName = primary != nullptr ? primary->name() : QString();
  int number = 1;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Screen geometry is in device-independent pixels, so it is multiplied by the ratio below:
    // 1280 x 720 at 1.5 is logged as 150% and 1920x1080.
    const double ratio = screen->devicePixelRatio();
    active = active || !qFuzzyCompare(ratio, 1.0);
    log(QStringLiteral("%1.").arg(number++) +
        (screen->name() == primaryName ? QStringLiteral(" *") : QStringLiteral("  ")) +
        QStringLiteral(" pixelRatio = %1%").arg(static_cast<int>(ratio * 100.0)) +
        QStringLiteral(", dpi = %1").arg(screen->logicalDotsPerInch()) +
        QStringLiteral(", factor = %1").arg(ratio) +
        QStringLiteral(", geom = %1x%2")
            .arg(screen->geometry().width() * ratio)
            .arg(screen->geometry().height() * ratio));
  }
  // Without an application object the ratio is logged as 100%.
  const double appRatio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  log(QStringLiteral("devicePixelRatio = %1%").arg(static_cast<int>(appRatio * 100.0)));
  log(QStringLiteral("textScalingFactor = %1%")
          .arg(static_cast<int>(ScreenScaleFactor() * 100.0F)));
  log(QStringLiteral("QHighDpiScalling.isActive = %1").arg(active ? 1 : 0));
  log(QStringLiteral("QHighDpiScalling.m_factor = %1").arg(globalFactor));
  const double dpiX = primary != nullptr ? primary->logicalDotsPerInchX() : 96.0;
  const double dpiY = primary != nullptr ? primary->logicalDotsPerInchY() : 96.0;
  log(QStringLiteral("QHighDpiScalling.logicalDpi = <%1,%2>").arg(dpiX).arg(dpiY));
  log(QStringLiteral("defaultDpiX = %1").arg(qt_defaultDpiX()));
  log(QString());
}
