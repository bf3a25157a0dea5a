// The screenshot harness's windows of the results dialog (test-only): the quarantine tab with its
// rows, the reports tab with a day open and its detections, a day with a damaged report, the
// dates' context menu and the restore question. They run over a real quarantine and a real
// report store in a temporary folder that the harness makes at the first of these windows and
// removes with ReleaseResultsStores() before it ends. No restore routine is set in the harness,
// so the quarantined names (shown only) are never written.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QuarantineManager.h"
#include "TotalResultsDlg.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/tracer/null_tracer.h"
#include "dialog_shots.h"
#include "guiManager.h"
#include "quarantine_test_support.h"
#include "report_test_support.h"
#include "scan_settings_support.h"

namespace quibgui_shots {

using quibgui_test::FileTimeOf;
using quibgui_test::HandEvent;
using quibgui_test::LocalSecondsDaysAgo;
using quibgui_test::ReportDocument;

// The two stores and the interface's quarantine access object over them.
class ResultsStores {
 public:
  ResultsStores() {
    folder_ = oqa::test::MakeTempFolder("quibgui_shots");
    if (folder_.empty()) return;
    zeph::SetQuarantineRestoreRoutine(nullptr);
    report_locator_.allocator = &allocator_;
    report_locator_.tracer = oqa::tracer::GetNullTracer();
    report_locator_.environment = &environment_;
    reports_ = quibgui_test::StartReportStore(report_locator_, folder_);
    ok_ = reports_ && StartQuarantine() && FillReports() && FillQuarantine();
  }
  ~ResultsStores() {
    ICIDataSingleton<guiManager>::Instance()->SetQuarantineManager<CQuarantineManager>(nullptr);
    if (access_ != nullptr) access_->Release();
    quarantine_ = nullptr;
    quarantine_locator_.files = nullptr;
    reports_ = nullptr;
    quibgui_test::StopReportStore(report_locator_);
    if (!folder_.empty()) oqa::test::RemoveTempFolder(folder_);
  }
  ResultsStores(const ResultsStores&) = delete;
  ResultsStores& operator=(const ResultsStores&) = delete;

  bool ok() const { return ok_; }
  zeph::IReportManager* reports() const { return reports_.get(); }

 private:
  bool StartQuarantine() {
    quarantine_locator_.allocator = &allocator_;
    quarantine_locator_.tracer = oqa::tracer::GetNullTracer();
    oqa::objptr_t<oqa::IObjectFactory> files;
    oqa::objptr_t<oqa::IObjectFactory> factory;
    if (oqa_helpers::GetFileFactoryObjectFactory(
            &quarantine_locator_, oqa_helpers::kFileFactoryClassId, files.put()) != 0 ||
        files->CreateInstance(&quarantine_locator_, oqa::IFileFactory::kIid,
                              quarantine_locator_.files.put_void()) != 0 ||
        zeph::GetQuarantineManagerFactory(&quarantine_locator_, zeph::kQuarantineManagerClassId,
                                          factory.put()) != 0 ||
        factory->CreateInstance(&quarantine_locator_, zeph::IQuarantineManager::kIid,
                                quarantine_.put_void()) != 0) {
      return false;
    }
    std::filesystem::create_directory(folder_ + "/Quarantine");
    const std::uint32_t os_type = 1;
    if (quarantine_->Init(&os_type, zeph::test::U16(folder_), u"QUIBLQ", u"QUIBL") != 0) {
      return false;
    }
    access_locator_.allocator = &allocator_;
    access_locator_.tracer = oqa::tracer::GetNullTracer();
    access_locator_.extraIid = zeph::IQuarantineManager::kIid;
    access_locator_.extra = quarantine_.get();
    if (oqa::CreateObjectNoQuery<CQuarantineManager>(&access_locator_, &access_) != 0 ||
        access_->Init() != 0) {
      return false;
    }
    return ICIDataSingleton<guiManager>::Instance()->SetQuarantineManager(
        static_cast<CQuarantineManager*>(access_));
  }

  // Four detections of the last days, as the disinfection leaves them.
  bool FillQuarantine() {
    const struct {
      const char* name;
      const char* detect;
      int daysAgo, hour, minute;
    } entries[] = {
        {"/home/user/downloads/invoice.pdf.exe", "Trojan.Downloader.Agent", 3, 9, 12},
        {"/home/user/.local/bin/update-helper", "Backdoor.Linux.Mirai", 3, 9, 13},
        {"/tmp/dropper.sh", "Trojan.Script.Dropper", 1, 18, 40},
        {"/var/www/html/upload/shell.php", "Backdoor.PHP.WebShell", 0, 8, 5},
    };
    for (const auto& entry : entries) {
      const std::string text = std::string("stand-in for ") + entry.name;
      zeph::test::MemoryIo io(zeph::test::Bytes(text.begin(), text.end()));
      oqa::objptr_t<zeph::IQuarantineObject> object;
      if (quarantine_->Add(&io, text.size(), object.put()) != 0 || !object) return false;
      const auto when = static_cast<std::uint64_t>(
          FileTimeOf(LocalSecondsDaysAgo(entry.daysAgo, entry.hour, entry.minute, 7), 250));
      zeph::test::Bytes time(8);
      for (int i = 0; i < 8; ++i) time[static_cast<std::size_t>(i)] = (when >> (8 * i)) & 0xFF;
      if (object->AddProperty(zeph::kQuarantineOriginalName,
                              zeph::test::ToQuarantine(zeph::test::Utf16Z(entry.name))) != 0 ||
          object->AddProperty(zeph::kQuarantineDetectName,
                              zeph::test::ToQuarantine(zeph::test::Utf16Z(entry.detect))) != 0 ||
          object->AddProperty(zeph::kQuarantineTime, zeph::test::ToQuarantine(time)) != 0 ||
          object->Flush() != 0) {
        return false;
      }
    }
    return true;
  }

  // Three days ago a scan with detections and a second one; yesterday a good report beside a
  // truncated one.
  bool FillReports() {
    const std::filesystem::path folder = std::filesystem::path(folder_) / "Reports";
    const std::time_t scan = LocalSecondsDaysAgo(3, 9, 12, 40);
    const auto at = [](std::time_t base, int seconds) { return FileTimeOf(base + seconds, 120); };
    const std::vector<HandEvent> events = {
        {"Scan started", "", "", at(scan, 0)},
        {"OK", "/home/user/documents/report.odt", "", at(scan, 2)},
        {"Detect", "/home/user/downloads/invoice.pdf.exe", "Trojan.Downloader.Agent", at(scan, 3)},
        {"File is password-protected", "/home/user/secret.zip", "", at(scan, 4)},
        {"Detect", "/home/user/.local/bin/update-helper", "Backdoor.Linux.Mirai", at(scan, 6)},
        {"Copied to quarantine", "/home/user/downloads/invoice.pdf.exe", "", at(scan, 9)},
        {"Deleted", "/home/user/downloads/invoice.pdf.exe", "", at(scan, 9)},
        {"Processing error", "/var/lib/broken.img", "0x80000040", at(scan, 11)},
    };
    const std::time_t later = scan + 5 * 3600;
    const std::time_t yesterday = LocalSecondsDaysAgo(1, 18, 39, 0);
    const std::string good = ReportDocument(
        {{"Scan",
          {{"OK", "/home/user/.bashrc", "", at(yesterday, 1)},
           {"Detect", "/tmp/dropper.sh", "Trojan.Script.Dropper", at(yesterday, 2)}}}});
    quibgui_test::WriteReportFile(folder, scan, ReportDocument({{"Scan", events}}));
    quibgui_test::WriteReportFile(
        folder, later, ReportDocument({{"Update", {{"Databases updated", "", "", at(later, 30)}}}}),
        true);
    quibgui_test::WriteReportFile(folder, yesterday, good);
    quibgui_test::WriteReportFile(folder, yesterday + 300, good.substr(0, good.size() / 2));
    return true;
  }

  std::string folder_;
  bool ok_ = false;
  oqa::AutoObject<oqa::services::Allocator> allocator_;
  oqa::AutoObject<quibgui_test::ReportEnvironmentImpl> environment_;
  oqa::AutoObject<quibgui_test::ReportLocatorImpl> report_locator_;
  oqa::objptr_t<zeph::IReportManager> reports_;
  zeph::test::QuarantineLocator quarantine_locator_;
  oqa::objptr_t<zeph::IQuarantineManager> quarantine_;
  quibgui_test::ScanLocator access_locator_;
  CQuarantineManager::Wrapper* access_ = nullptr;
};

inline std::unique_ptr<ResultsStores>& ResultsStoresHolder() {
  static std::unique_ptr<ResultsStores> stores;
  return stores;
}

// The stores, made at the first call; null when they cannot be made.
inline ResultsStores* GetResultsStores() {
  std::unique_ptr<ResultsStores>& stores = ResultsStoresHolder();
  if (!stores) stores = std::make_unique<ResultsStores>();
  return stores->ok() ? stores.get() : nullptr;
}

inline void ReleaseResultsStores() { ResultsStoresHolder().reset(); }

// Once the window is shown, `open` opens a menu or a box that runs its own loop. While that is
// up and painted, the picture of the window with it goes into the window's "harnessPicture" and
// the menu or box is closed, so `open` returns; the harness fails the window without a picture.
inline void PictureWhileOpen(QWidget* window, std::function<void()> open) {
  // The harness's settling waits inside the menu's or box's loop, so it needs no extra time.
  window->setProperty("harnessPictureStaged", true);
  StageAfterShow(window, [window, open = std::move(open)] {
    auto* poll = new QTimer(window);
    auto shown = std::make_shared<QElapsedTimer>();
    QObject::connect(poll, &QTimer::timeout, [window, poll, shown] {
      QWidget* up = QApplication::activePopupWidget();
      if (up == nullptr) up = QApplication::activeModalWidget();
      if (up == nullptr || up == window || !up->isVisible()) return;
      if (!shown->isValid()) shown->start();
      if (shown->elapsed() < 300) return;
      poll->stop();
      const QRect area = window->frameGeometry().united(up->frameGeometry());
      window->setProperty(
          "harnessPicture",
          window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()));
      up->close();
    });
    poll->start(20);
    open();
  });
}

enum class ResultsShot { Quarantine, Reports, Damaged, Menu, RestoreQuestion };

inline std::unique_ptr<QDialog> MakeResultsShot(ResultsShot kind) {
  ResultsStores* stores = GetResultsStores();
  if (stores == nullptr) return nullptr;
  auto dialog = std::make_unique<TotalResultsDlg>();
  dialog->SetReportManager(stores->reports());
  TotalResultsDlg* const results = dialog.get();
  auto* list = results->findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
  auto* dates = results->findChild<QTreeWidget*>(QStringLiteral("datesTree"));
  auto* events = results->findChild<QTreeView*>(QStringLiteral("eventsView"));
  // Opens the day `row` of the dates tree with every block of its reports.
  const auto openDay = [dates, events](int row) {
    QTreeWidgetItem* day = dates->topLevelItem(row);
    if (day == nullptr) return;
    dates->setCurrentItem(day);
    day->setExpanded(true);
    events->expandAll();
  };
  switch (kind) {
    case ResultsShot::Quarantine:
      StageAfterShow(results, [results, list] {
        results->ShowQuarantineTab();
        if (QTreeWidgetItem* row = list->topLevelItem(1)) row->setSelected(true);
      });
      break;
    case ResultsShot::Reports:
      StageAfterShow(results, [results, openDay] {
        results->ShowReportsTab();
        openDay(0);
      });
      break;
    case ResultsShot::Damaged:
      StageAfterShow(results, [results, openDay] {
        results->ShowReportsTab();
        openDay(1);
      });
      break;
    case ResultsShot::Menu:
      PictureWhileOpen(results, [results, dates, openDay] {
        results->ShowReportsTab();
        openDay(0);
        QTreeWidgetItem* other = dates->topLevelItem(1);
        if (other == nullptr) return;
        emit dates->customContextMenuRequested(dates->visualItemRect(other).center());
      });
      break;
    case ResultsShot::RestoreQuestion: {
      // The question goes through the window object, as in the program.
      static guiThread window;
      ICIDataSingleton<guiManager>::Instance()->AttachGuiThread(&window);
      PictureWhileOpen(results, [results, list] {
        results->ShowQuarantineTab();
        for (int i = 0; i < 2 && i < list->topLevelItemCount(); ++i)
          list->topLevelItem(i)->setSelected(true);
        results->ButtonRestoreClick();
      });
      break;
    }
  }
  return dialog;
}

inline const std::map<QString, std::function<std::unique_ptr<QDialog>()>>& ResultsShots() {
  static const std::map<QString, std::function<std::unique_ptr<QDialog>()>> shots = {
      {QStringLiteral("results_quarantine"),
       [] { return MakeResultsShot(ResultsShot::Quarantine); }},
      {QStringLiteral("results_reports"), [] { return MakeResultsShot(ResultsShot::Reports); }},
      {QStringLiteral("results_damaged"), [] { return MakeResultsShot(ResultsShot::Damaged); }},
      {QStringLiteral("results_menu"), [] { return MakeResultsShot(ResultsShot::Menu); }},
      {QStringLiteral("results_restore_question"),
       [] { return MakeResultsShot(ResultsShot::RestoreQuestion); }},
  };
  return shots;
}

}  // namespace quibgui_shots
