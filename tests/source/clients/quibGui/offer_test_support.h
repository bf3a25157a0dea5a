// Shared pieces of the offers' cases: the interface manager's link opener with a recording start
// (so that no case opens a browser), a task controller that notes the offer calls, a folder that
// stands in for the temporary directory, and a data folder for the offers' markers.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrowserLauncher.h"
#include "guiManager.h"
#include "task_controller_double.h"

namespace quibgui_test {

// While it lives, every link the interface manager opens goes to a launcher that runs as an
// ordinary user and whose detached start only notes what it would start. `events`, when given,
// receives "open <link>" for each start.
class RecordedLinkOpener {
 public:
  explicit RecordedLinkOpener(std::vector<std::string>* events = nullptr) : m_events(events) {
    ICIDataSingleton<guiManager>::Instance()->SetBrowserLauncherSettings([this] {
      BrowserLauncherSettings settings = BrowserLauncherSettings::System();
      settings.effectiveUid = 65534;
      settings.environment = QProcessEnvironment();
      settings.environment.insert(QStringLiteral("QUIBL_TEST_BROWSER"),
                                  QStringLiteral("/nonexistent/recording-browser"));
      settings.startDetached = [this](const QString& program, const QStringList& arguments,
                                      const QProcessEnvironment&) {
        starts.push_back(QStringList{program} + arguments);
        if (m_events != nullptr) m_events->push_back("open " + arguments.last().toStdString());
        return true;
      };
      settings.startAsUser = [this](const BrowserLaunchAsUser& launch, QString*) {
        starts.push_back({launch.browser, launch.link});
        return true;
      };
      return settings;
    });
  }
  ~RecordedLinkOpener() {
    ICIDataSingleton<guiManager>::Instance()->SetBrowserLauncherSettings(nullptr);
  }
  RecordedLinkOpener(const RecordedLinkOpener&) = delete;
  RecordedLinkOpener& operator=(const RecordedLinkOpener&) = delete;

  // The link each start handed to the browser (its last argument), in order.
  QStringList Links() const {
    QStringList links;
    for (const QStringList& start : starts) links << start.last();
    return links;
  }

  std::vector<QStringList> starts;

 private:
  std::vector<std::string>* m_events;
};

// The task controller as the interface manager sees it: the offer calls that arrived.
class OfferCallsController : public quibgui_test::NullTaskController {
 public:
  void SendAdsStatistic(int code) override { calls.push_back("stat " + std::to_string(code)); }
  void StartOzvYixInstall() override { calls.emplace_back("ozvyix"); }
  void StartMorvikBrowserInstall(int choice) override {
    calls.push_back("morvik " + std::to_string(choice));
  }
  std::vector<std::string> calls;
};

// TMPDIR, TMP and TEMP name a new empty folder while the object lives; Entries() lists what
// appeared in it.
class StandInTempFolder {
 public:
  StandInTempFolder()
      : m_folder(QDir(QString::fromStdString(testing::TempDir())).filePath("tmp-XXXXXX")) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(value != nullptr, value != nullptr ? value : "");
      ::setenv(name, m_folder.path().toLocal8Bit().constData(), 1);
    }
  }
  ~StandInTempFolder() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (m_saved[i].first) {
        ::setenv(kNames[i], m_saved[i].second.c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  StandInTempFolder(const StandInTempFolder&) = delete;
  StandInTempFolder& operator=(const StandInTempFolder&) = delete;

  bool IsValid() const { return m_folder.isValid(); }
  QStringList Entries() const {
    return QDir(m_folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  }

 private:
  static constexpr const char* kNames[] = {"TMPDIR", "TMP", "TEMP"};
  QTemporaryDir m_folder;
  std::vector<std::pair<bool, std::string>> m_saved;
};

// The interface manager's data folder in a new temporary folder while the object lives, and the
// task controller set to `controller` (restored to none afterwards).
class OfferDataFolder {
 public:
  explicit OfferDataFolder(zeph_gui::ITaskController* controller = nullptr)
      : m_folder(QDir(QString::fromStdString(testing::TempDir())).filePath("offer-data-XXXXXX")) {
    guiManager* gui = ICIDataSingleton<guiManager>::Instance();
    gui->SetDataFolder(m_folder.path().toStdWString());
    if (controller != nullptr) gui->SetTaskController(controller);
  }
  ~OfferDataFolder() {
    guiManager* gui = ICIDataSingleton<guiManager>::Instance();
    gui->SetDataFolder(std::wstring());
    gui->SetTaskController(nullptr);
  }
  OfferDataFolder(const OfferDataFolder&) = delete;
  OfferDataFolder& operator=(const OfferDataFolder&) = delete;

  bool IsValid() const { return m_folder.isValid(); }
  bool Has(const char* marker) const { return QFile::exists(m_folder.filePath(marker)); }
  void Put(const char* marker) const {
    QFile file(m_folder.filePath(marker));
    if (file.open(QIODevice::WriteOnly)) file.close();
  }
  QStringList Entries() const {
    return QDir(m_folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  }

 private:
  QTemporaryDir m_folder;
};

}  // namespace quibgui_test
