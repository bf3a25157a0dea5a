// Fuzz entry of the report reading path as the results window walks it: the input is written as
// a report file of a past day, once plain and once under the scrambled name (XOR the product's
// byte), into a fresh reports folder; the real report store opens that day, and every block's
// type and every event goes through the events model for every row, column and role.
#include <stdlib.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "ReportEventsModel.h"
#include "ReportManager.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/tracer/null_tracer.h"
#include "fuzz_entry.h"
#include "quibl/constants.h"
#include "report_store_locator.h"
#include "resources.h"

namespace {

// The window's roles and the models' private ones.
constexpr int kReportFuzzRoles[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 256, 257, 258};

void EnsureReportFuzzApp() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  quibgui::AddQtPluginFolder();  // where this build's Qt keeps the offscreen platform
  static int argc = 1;
  static char name[] = "report_fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* const app = new QGuiApplication(argc, argv);
  (void)app;
}

void WalkReportModel(const QAbstractItemModel& model, const QModelIndex& parent) {
  const int rows = model.rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < model.columnCount(parent); ++column) {
      const QModelIndex index = model.index(row, column, parent);
      for (const int role : kReportFuzzRoles) (void)model.data(index, role);
      (void)model.flags(index);
      if (column == 0 && model.hasChildren(index)) WalkReportModel(model, index);
    }
  }
}

void WriteReportFuzzFile(const std::filesystem::path& path, const std::uint8_t* data,
                         std::size_t size, bool scrambled) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (scrambled) {
    for (char& c : bytes) c = static_cast<char>(c ^ quibl::constants::kEnc1Key);
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

QUIBL_FUZZ_ENTRY(report) {
  EnsureReportFuzzApp();
  std::string folder = (std::filesystem::temp_directory_path() / "report_fuzz-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 0;
  {
    oqa::AutoObject<oqa::services::Allocator> allocator;
    oqa::AutoObject<quibgui_test::ReportEnvironmentImpl> environment;
    oqa::AutoObject<quibgui_test::ReportLocatorImpl> locator;
    locator.allocator = &allocator;
    locator.tracer = oqa::tracer::GetNullTracer();
    locator.environment = &environment;
    oqa::objptr_t<zeph::IReportManager> store = quibgui_test::StartReportStore(locator, folder);
    if (store) {
      // Yesterday at noon, one report plain and one scrambled a second later.
      const QDateTime noon = QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0));
      const std::filesystem::path reports = std::filesystem::path(folder) / "Reports";
      const std::string name =
          noon.toString(QStringLiteral("'report_'yyyy.MM.dd_hh.mm.ss'.zrp'")).toStdString();
      const std::string scrambled =
          noon.addSecs(1)
              .toString(QStringLiteral("'report_'yyyy.MM.dd_hh.mm.ss'.zrp.enc1'"))
              .toStdString();
      WriteReportFuzzFile(reports / name, data, size, false);
      WriteReportFuzzFile(reports / scrambled, data, size, true);
      ReportManager manager;
      manager.SetReportManager(store.get());
      QVector<QDateTime> days;
      manager.GetReportTimes(days);
      QVector<QDateTime> listed;
      manager.GetReportTimesInRange(noon.addSecs(-60), noon.addSecs(60), listed);
      QVector<Report> opened;
      manager.OpenReports(noon.addSecs(-60), noon.addSecs(60), opened);
      ReportEventsModel model;
      model.SetReports(opened, listed);
      WalkReportModel(model, QModelIndex());
      for (const Report& report : opened) (void)report.GetCreationTime();
    }
    store = nullptr;
    quibgui_test::StopReportStore(locator);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
