// The report manager: the reports folder with its clean-up by count, size and age, the run's
// active report, and the listing, opening and deleting of reports by creation time.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ios>
#include <string>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object_factory.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "report_impl.h"
#include "source/stores/settings_manager.h"

namespace zeph {

using oqa::result_t;
using oqa::datetime::datetime_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

namespace {

constexpr datetime_t kTicksPerDay = 864'000'000'000;
constexpr char kPrefix[] = "report_";
constexpr char kScrambledSuffix[] = ".enc1";
constexpr char kExtension[] = ".zrp";

// One report file of the folder.
struct ReportFileEntry {
  datetime_t time = 0;
  std::string name;
  std::uint64_t size = 0;
};

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool ValidTime(const datetime_t* time) { return time && *time >= oqa::datetime::kMinTime; }

class ReportManagerImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<IReportManager> {
 public:
  explicit ReportManagerImpl(oqa::IServiceLocator* locator)
      : ObjectRootEx(locator), folder_(GetAllocator()) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RM_TAG "Constructing singleton " << static_cast<const void*>(this);
  }
  ~ReportManagerImpl() {
    active_ = nullptr;
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RM_TAG "Destructing singleton " << static_cast<const void*>(this);
  }

  result_t Init(const char16_t* data_folder, bool encrypt) override try {
    if (initialised_) return rc::kOk;
    result_t r = MakeFolder(data_folder);
    if (oqa::Failed(r)) {
      Error("Can't init report folder with error 0x", r);
      return r;
    }
    CleanUp();
    r = CreateActiveReport(encrypt);
    if (oqa::Failed(r)) {
      Error("Error create active report with error 0x", r);
      return r;
    }
    initialised_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  IReport* GetActiveReport() override { return initialised_ ? active_.get() : nullptr; }

  result_t GetReportTimes(ReportTimes* out) override try {
    if (!out) return rc::kInvalidArgument;
    if (!initialised_) return rc::kNotInitialized;
    for (const ReportFileEntry& entry : List(false)) {
      std::tm local{};
      oqa::datetime::ToLocalTime(entry.time, local);
      local.tm_hour = local.tm_min = local.tm_sec = 0;
      local.tm_isdst = -1;
      const datetime_t day = oqa::datetime::FromLocalTime(local);
      if (std::find(out->begin(), out->end(), day) == out->end()) out->push_back(day);
    }
    std::sort(out->begin(), out->end());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetReportTimesInRange(const datetime_t* from, const datetime_t* to,
                                 ReportTimes* out) override try {
    if (!out) return rc::kInvalidArgument;
    if (!initialised_) return rc::kNotInitialized;
    if (!ValidTime(from) || !ValidTime(to)) return rc::kInvalidArgument;
    for (const ReportFileEntry& entry : List(false)) {
      if (entry.time >= *from && entry.time <= *to) out->push_back(entry.time);
    }
    std::sort(out->begin(), out->end());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t OpenReports(const datetime_t* from, const datetime_t* to, ReportList* out) override try {
    if (!out) return rc::kInvalidArgument;
    if (!initialised_ || !active_) return rc::kNotInitialized;
    if (!ValidTime(from) || !ValidTime(to)) return rc::kInvalidArgument;
    bool active_added = false;
    for (const ReportFileEntry& entry : List(false)) {
      if (entry.time < *from || entry.time > *to) continue;
      // By name, not by time: a plain and a scrambled report of the same second are two
      // reports, and only the active one's file is already open.
      if (!active_added && entry.name == active_name_) {
        active_->AddRef();
        out->push_back(active_.get());
        active_added = true;
        continue;
      }
      oqa::objptr_t<IReport> report;
      const result_t r = OpenReport(entry, report);
      if (oqa::Failed(r)) {
        Error("Can't create report with error 0x", r);
        continue;
      }
      out->push_back(report.detach());
    }
    std::sort(out->begin(), out->end(), [](IReport* a, IReport* b) {
      datetime_t ta = oqa::datetime::kNoTime, tb = oqa::datetime::kNoTime;
      a->GetCreationTime(&ta);
      b->GetCreationTime(&tb);
      return ta < tb;
    });
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t DeleteReports(const datetime_t* from, const datetime_t* to) override try {
    if (!initialised_) return rc::kNotInitialized;
    if (!ValidTime(from) || !ValidTime(to)) return rc::kInvalidArgument;
    for (const ReportFileEntry& entry : List(false)) {
      if (entry.time < *from || entry.time > *to) continue;
      // The run keeps writing its active report, so its file is never taken away.
      if (entry.name == active_name_) continue;
      const std::string path = folder8_ + "/" + entry.name;
      if (::unlink(path.c_str()) != 0) {
        Error("Can't delete report with error 0x", oqa::ResultFromErrno(errno));
      }
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

 private:
  void Error(const char* text, result_t r) {
    OQA_TRACE(GetTracer(), kTraceError) << RM_TAG << text << std::hex << static_cast<unsigned>(r);
  }

  result_t MakeFolder(const char16_t* data_folder) {
    if (!data_folder || !*data_folder) return rc::kInvalidArgument;
    u16string_t folder(data_folder, GetAllocator());
    if (folder.back() != u'/' && folder.back() != u'\\') folder.push_back(u'/');
    folder.append(u"Reports");
    oqa::types::string_t narrow;
    result_t r = oqa::text::Utf16ToUtf8(folder.view(), narrow);
    if (oqa::Failed(r)) return r;
    const std::string path(narrow.c_str());
    if (DIR* dir = ::opendir(path.c_str())) {
      ::closedir(dir);
    } else {
      if (::mkdir(path.c_str(), 0777) != 0) {
        r = oqa::ResultFromErrno(errno);
        Error("Can't create report directory with error 0x", r);
        return r;
      }
      DIR* created = ::opendir(path.c_str());
      if (!created) {
        r = oqa::ResultFromErrno(errno);
        Error("Can't open created report directory with error 0x", r);
        return r;
      }
      ::closedir(created);
      OQA_TRACE(GetTracer(), kTraceInfo)
          << RM_TAG "Report directory <" << folder.c_str() << "> was created";
    }
    folder_ = std::move(folder);
    folder8_ = path;
    return rc::kOk;
  }

  // The creation time of a report file name; false for anything that is no report.
  bool ParseName(const std::string& name, datetime_t& time) {
    oqa::ITracer* const tracer = GetTracer();
    if (name.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) {
      OQA_TRACE(tracer, kTraceDebug)
          << RM_TAG "Invalid report prefix in filename <" << name.c_str() << ">";
      return false;
    }
    std::string plain = name;
    if (EndsWith(plain, kScrambledSuffix)) plain.resize(plain.size() - 5);
    if (!EndsWith(plain, kExtension)) {
      OQA_TRACE(tracer, kTraceError)
          << RM_TAG "Invalid report file extension <" << name.c_str() << ">";
      return false;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(plain.c_str(), "report_%4d.%02d.%02d_%02d.%02d.%02d.zrp", &year, &month, &day,
                    &hour, &minute, &second) != 6) {
      OQA_TRACE(tracer, kTraceError)
          << RM_TAG "Invalid format of report filename <" << name.c_str() << ">";
      return false;
    }
    std::tm local{};
    local.tm_sec = second;
    local.tm_min = minute;
    local.tm_hour = hour;
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    local.tm_isdst = -1;
    try {
      time = oqa::datetime::FromLocalTime(local);
    } catch (...) {
      OQA_TRACE(tracer, kTraceError)
          << RM_TAG "Invalid format of report filename <" << name.c_str() << ">";
      return false;
    }
    return true;
  }

  // The regular files of the folder that are reports, oldest first; sizes only when asked.
  std::vector<ReportFileEntry> List(bool sizes) {
    std::vector<ReportFileEntry> entries;
    DIR* dir = ::opendir(folder8_.c_str());
    if (!dir) {
      OQA_TRACE(GetTracer(), kTraceError)
          << RM_TAG "Can't open dir <" << folder_.c_str() << "> with error 0x" << std::hex
          << static_cast<unsigned>(oqa::ResultFromErrno(errno));
      return entries;
    }
    while (const dirent* item = ::readdir(dir)) {
      const std::string name(item->d_name);
      if (name == "." || name == "..") continue;
      const std::string path = folder8_ + "/" + name;
      struct stat st {};
      // Links are never followed: a link named like a report is no report.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      ReportFileEntry entry;
      if (!ParseName(name, entry.time)) continue;
      entry.name = name;
      if (sizes) entry.size = static_cast<std::uint64_t>(st.st_size);
      entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const ReportFileEntry& a, const ReportFileEntry& b) { return a.time < b.time; });
    return entries;
  }

  void CleanUp() {
    oqa::objptr_t<ISettingsManager> settings;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, settings);
    if (oqa::Failed(r)) {
      Error("Error query settings manager with error 0x", r);
      return;
    }
    ReportsSettings limits;
    limits.maxReportsFolderSize = ~std::uint64_t{0};
    limits.reportExpiresDays = 180;
    limits.maxReportsCount = 50;
    r = settings->GetReportsSettings(&limits);
    if (oqa::Failed(r)) {
      Error("Error query reports settings with error 0x", r);
      return;
    }
    CleanUp(limits.maxReportsFolderSize, static_cast<std::int32_t>(limits.reportExpiresDays),
            limits.maxReportsCount);
  }

  void CleanUp(std::uint64_t size_limit, std::int32_t days, std::uint32_t count_limit) {
    oqa::ITracer* const tracer = GetTracer();
    if (size_limit == ~std::uint64_t{0} && days == -1 && count_limit == 0xffffffffu) {
      OQA_TRACE(tracer, kTraceInfo) << RM_TAG "There are no reports limitations";
      return;
    }
    const bool expires = days != -1;
    const datetime_t threshold = expires ? oqa::datetime::Now() - days * kTicksPerDay : 0;
    std::string limits = "Begin cleanup reports folder. ";
    if (size_limit != ~std::uint64_t{0}) {
      limits += "Size limit of reports " + std::to_string(size_limit) + " bytes.";
    }
    if (count_limit != 0xffffffffu) {
      limits += " Count limit of reports " + std::to_string(count_limit) + ".";
    }
    if (expires) limits += " Report expires " + std::to_string(days) + " days.";
    OQA_TRACE(tracer, kTraceInfo) << RM_TAG << limits.c_str();
    const std::vector<ReportFileEntry> entries = List(true);
    std::uint64_t sum = 0;
    for (const ReportFileEntry& entry : entries) sum += entry.size;
    std::uint64_t removed = 0;
    for (const ReportFileEntry& entry : entries) {
      const bool size_ok = sum <= size_limit;
      const bool age_ok = !expires || entry.time >= threshold;
      const bool count_ok = count_limit == 0xffffffffu || entries.size() - removed <= count_limit;
      if (size_ok && age_ok && count_ok) break;
      const std::string path = folder8_ + "/" + entry.name;
      if (::unlink(path.c_str()) != 0) {
        OQA_TRACE(tracer, kTraceError)
            << RM_TAG "Can't delete file <" << path.c_str() << "> with error 0x" << std::hex
            << static_cast<unsigned>(oqa::ResultFromErrno(errno));
        continue;
      }
      ++removed;
      if (entry.size > sum) {
        sum = 0;
        break;
      }
      sum -= entry.size;
    }
    OQA_TRACE(tracer, kTraceInfo) << RM_TAG "End cleanup reports folder. Current size of files "
                                  << sum << " bytes. Removed " << removed << " files";
  }

  result_t OpenReport(const ReportFileEntry& entry, oqa::objptr_t<IReport>& out) {
    oqa::Object<ReportImpl, oqa::LocatorObjectFactory>* report = nullptr;
    result_t r = oqa::CreateObjectNoQuery<ReportImpl>(GetServiceLocator(), &report);
    if (oqa::Failed(r)) return r;
    if (!report) return rc::kUnexpected;
    oqa::objptr_t<IReport> held;
    held.attach(static_cast<IReport*>(report));
    r = report->OpenOrCreate(folder_.c_str(), &entry.time, true,
                             EndsWith(entry.name, kScrambledSuffix));
    if (oqa::Failed(r)) return r;
    out = std::move(held);
    return rc::kOk;
  }

  result_t CreateActiveReport(bool encrypt) {
    // Two runs within one second: the later one takes the next free second's name instead of
    // failing its start-up or truncating the earlier report.
    constexpr int kAttempts = 60;
    datetime_t time = oqa::datetime::Now();
    result_t r = rc::kUnexpected;
    for (int attempt = 0; attempt < kAttempts; ++attempt, time += oqa::datetime::kTicksPerSecond) {
      oqa::Object<ReportImpl, oqa::LocatorObjectFactory>* report = nullptr;
      r = oqa::CreateObjectNoQuery<ReportImpl>(GetServiceLocator(), &report);
      if (oqa::Failed(r)) break;
      if (!report) {
        Error("Can't create active report with error 0x", rc::kUnexpected);
        return rc::kUnexpected;
      }
      oqa::objptr_t<IReport> held;
      held.attach(static_cast<IReport*>(report));
      r = report->OpenOrCreate(folder_.c_str(), &time, false, encrypt);
      if (r == rc::kAlreadyExists) continue;
      if (oqa::Failed(r)) break;
      report->SetActive(true);
      std::string name;
      const u16string_t wide = ReportFileName(time);
      for (std::uint64_t i = 0; i < wide.size(); ++i) name.push_back(static_cast<char>(wide[i]));
      if (encrypt) name += kScrambledSuffix;
      active_name_ = name;
      active_ = std::move(held);
      return rc::kOk;
    }
    Error("Can't create active report with error 0x", r);
    return r;
  }

  bool initialised_ = false;
  u16string_t folder_;
  std::string folder8_;
  std::string active_name_;
  oqa::objptr_t<IReport> active_;
};

}  // namespace

result_t GetReportManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                 oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<ReportManagerImpl>(kReportManagerClassId, locator, clsid, out);
}

}  // namespace zeph
