// The anomaly report factory and the report of one run: the run folder named after the local
// time, "report.txt", the numbered copy files, and the registration of the factory.
#include "source/reports/anomaly_report.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/fshlp.h"

#define ANOMALY_REPORT_TAG "zeph: anomaly: "
// Turns its argument into text with #, which takes the token as written, so __LINE__ passed
// straight to it would print as the word "__LINE__".
#define ANOMALY_REPORT_HANDLE_EXCEPTION_AT(line) \
  ::oqa::HandleException(GetTracer(), ANOMALY_REPORT_TAG "Exception caught at line " #line " => ")
// The extra level lets __LINE__ expand to its number before the macro above makes text of it. The
// methods use this one in their catch (...) blocks, so an exception leaves them as a result code.
#define ANOMALY_REPORT_HANDLE_EXCEPTION(line) ANOMALY_REPORT_HANDLE_EXCEPTION_AT(line)

namespace zeph {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

namespace {

// Numbers the copies of every report of the process.
std::atomic<std::uint32_t> g_anomaly_copy_counter{0};

// How many names of one second are tried: the bare time, then "_1" up to this.
constexpr std::uint32_t kMaxRunFolderNumber = 1000;

// Writes the code in hexadecimal straight after text, so text has to end with its own space.
// Failures that also name a path are traced where they occur.
void TraceAnomalyReportFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) {
  OQA_TRACE(tracer, kTraceError) << ANOMALY_REPORT_TAG << text << "0x" << std::hex
                                 << static_cast<unsigned>(code);
}

// Widens char by char without decoding, so the text must be ASCII. That holds for the callers
// here, which pass fixed names, digits and punctuation.
oqa::types::u16string_t AnomalyU16(std::string_view text) {
  oqa::types::u16string_t out;
  for (const char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

// 0 when path (followed through links) is a directory, 1 when it is something else, or the
// status's failure.
oqa::result_t AnomalyFolderStatus(const oqa::types::u16string_t& path) {
  oqa::types::string_t native;
  const oqa::result_t r = oqa::text::Utf16ToUtf8(path.view(), native);
  if (oqa::Failed(r)) return r;
  struct stat status = {};
  // errno is read at once, before another call can change it. A missing path therefore comes back
  // as a failure, while an existing non-directory gives kFalse, which Failed() does not catch:
  // callers have to compare with kOk.
  if (::stat(native.c_str(), &status) != 0) return oqa::ResultFromErrno(errno);
  return S_ISDIR(status.st_mode) ? oqa::rc::kOk : oqa::rc::kFalse;
}

// folder, "/" when it does not end with one, name.
oqa::types::u16string_t AnomalyChildPath(const oqa::types::u16string_t& folder,
                                         const oqa::types::u16string_t& name) {
  oqa::types::u16string_t path = folder;
  // Both "/data" and "/data/" with "report.txt" give "/data/report.txt". An empty folder would
  // give a path under the root, which is why both Init methods refuse one first.
  if (path.empty() || path[path.size() - 1] != u'/') path.push_back(u'/');
  path.append(name.view());
  return path;
}

// The path with its "." segments left out and its ".." segments resolved, as text only.
std::string LexicallyNormal(std::string_view path) {
  // The parts are views into path, not copies, so they hold as long as the caller's text does. For
  // "/a/./b/../c" the list grows to a, b, loses b at "..", and ends as a, c, giving "/a/c".
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." removes the part before it, unless that is itself a ".." that had nothing to
      // remove: "../../x" has to keep both.
      if (!parts.empty() && parts.back() != "..") {
        // With nothing left to remove, a relative path keeps its "..", while an absolute one drops
        // it, since the root is its own parent: "/../a" becomes "/a".
        parts.pop_back();
      } else if (path.empty() || path[0] != '/') {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // The leading slash was lost as an empty part and is put back here. The loop below adds no
  // separator before the first part, so the root slash is not doubled.
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.push_back('/');
    out.append(parts[i]);
  }
  // Nothing is left of "" or "a/..", and both mean the current directory. An absolute path still
  // has its "/" here.
  return out.empty() ? std::string(".") : out;
}

// The fields are zero-padded and run from year to second, so names sort by time as text. tm counts
// years from 1900 and months from 0, hence the additions: tm_year 124 and tm_mon 2 give "2024.03".
// Number 0 stands for the bare time; 2 appends "_2".
std::string RunFolderName(const std::tm& local, std::uint32_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d.%02d.%02d_%02d.%02d.%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = name;
  if (number != 0) out += "_" + std::to_string(number);
  return out;
}

}  // namespace

// The width of 4 is a minimum: 7 gives "anomaly0007.zrq" and 12345 gives "anomaly12345.zrq". The
// largest 32-bit number has ten digits, 21 characters in all, which fits the buffer.
oqa::types::u16string_t AnomalyCopyName(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "anomaly%04u.zrq", number);
  return AnomalyU16(name);
}

// ---- the report ---------------------------------------------------------------------------------

ZephAnomalyDetectorReport::ZephAnomalyDetectorReport(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), folder_(GetAllocator()), reportPath_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug) << ANOMALY_REPORT_TAG "ZephAnomalyDetectorReport "
                                      << static_cast<const void*>(this) << " was created";
}

ZephAnomalyDetectorReport::~ZephAnomalyDetectorReport() {
  // The file is let go before the factory that made it, and both before the trace reports the
  // object as destroyed.
  reportIo_ = nullptr;
  factory_ = nullptr;
  OQA_TRACE(GetTracer(), kTraceDebug) << ANOMALY_REPORT_TAG "ZephAnomalyDetectorReport "
                                      << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t ZephAnomalyDetectorReport::Init(const oqa::types::u16string_t& folder) {
  try {
    if (folder.empty()) return oqa::rc::kInvalidArgument;
    if (initialized_) return oqa::rc::kAlreadyDone;
    // Compared with kOk rather than tested with Failed(), so that a plain file (kFalse) is refused
    // too. The cause, such as a missing path or a denied access, is not passed on: all of them
    // return kFileNotFound.
    if (AnomalyFolderStatus(folder) != oqa::rc::kOk) {
      OQA_TRACE(GetTracer(), kTraceError)
          << ANOMALY_REPORT_TAG "Anomaly report folder <" << folder.c_str() << "> is invalid";
      return oqa::rc::kFileNotFound;
    }
    const oqa::types::u16string_t path = AnomalyChildPath(folder, AnomalyU16("report.txt"));
    oqa::objptr_t<oqa::IFileFactory> factory;
    oqa::result_t r =
        oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, factory);
    if (oqa::Failed(r)) {
      TraceAnomalyReportFailure(GetTracer(), "Can't get file factory interface with error ", r);
      return r;
    }
    oqa::objptr_t<oqa::IIO> io;
    // kCreateNew makes an existing "report.txt" a failure, so a report does not take over the file
    // of another run.
    r = factory->CreateFile(path.c_str(), oqa::kAccessReadWrite, oqa::kShareRead, oqa::kCreateNew,
                            0, io.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << ANOMALY_REPORT_TAG "Can't create anomaly report <" << path.c_str() << "> with error 0x"
          << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // The members are filled after the file exists, and initialized_ is set last. A failure before
    // this point leaves the object as it was, and the other methods keep answering
    // kNotInitialized.
    factory_ = std::move(factory);
    reportIo_ = std::move(io);
    folder_ = folder;
    reportPath_ = path;
    initialized_ = true;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << ANOMALY_REPORT_TAG "Anomaly detector report <" << path.c_str() << "> has been created";
    return oqa::rc::kOk;
  } catch (...) {
    return ANOMALY_REPORT_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t ZephAnomalyDetectorReport::GetReportIo(oqa::IIO** io) {
  if (!io) return oqa::rc::kInvalidArgument;
  if (!initialized_) return oqa::rc::kNotInitialized;
  // The copy takes a reference of its own and detach hands it to the caller, who must release it.
  // The report keeps its reference, so repeated calls give the same I/O object.
  oqa::objptr_t<oqa::IIO> copy = reportIo_;
  *io = copy.detach();
  return oqa::rc::kOk;
}

oqa::result_t ZephAnomalyDetectorReport::CreateQuarantineIo(oqa::IIO** io) {
  try {
    if (!io) return oqa::rc::kInvalidArgument;
    if (!initialized_) return oqa::rc::kNotInitialized;
    // fetch_add returns the value before the addition, so the first copy of the process is number
    // 0, and concurrent callers get different numbers. A number is used up even when the creation
    // below fails, so gaps in the names are normal, and a later run's folder need not start at 0.
    const std::uint32_t number = g_anomaly_copy_counter.fetch_add(1);
    const oqa::types::u16string_t path = AnomalyChildPath(folder_, AnomalyCopyName(number));
    oqa::objptr_t<oqa::IIO> created;
    const oqa::result_t r = factory_->CreateFile(
        path.c_str(), oqa::kAccessReadWrite, oqa::kShareRead, oqa::kCreateNew, 0, created.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << ANOMALY_REPORT_TAG "Can't create anomaly quarantine <" << path.c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    *io = created.detach();
    OQA_TRACE(GetTracer(), kTraceInfo) << ANOMALY_REPORT_TAG "Anomaly detector quarantine <"
                                       << path.c_str() << "> has been created";
    return oqa::rc::kOk;
  } catch (...) {
    return ANOMALY_REPORT_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t ZephAnomalyDetectorReport::OpenReportFolder() {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    return fshlp::OpenFolderInFileExplorer(GetServiceLocator(), folder_);
  } catch (...) {
    return ANOMALY_REPORT_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t ZephAnomalyDetectorReport::OpenReportFile() {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    return fshlp::OpenFileWithOsHandler(GetServiceLocator(), reportPath_);
  } catch (...) {
    return ANOMALY_REPORT_HANDLE_EXCEPTION(__LINE__);
  }
}

// ---- the factory --------------------------------------------------------------------------------

ZephAnomalyDetectorReportFactory::ZephAnomalyDetectorReportFactory(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), folder_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug) << ANOMALY_REPORT_TAG "ZephAnomalyDetectorReportFactory "
                                      << static_cast<const void*>(this) << " was created";
}

ZephAnomalyDetectorReportFactory::~ZephAnomalyDetectorReportFactory() {
  OQA_TRACE(GetTracer(), kTraceDebug) << ANOMALY_REPORT_TAG "ZephAnomalyDetectorReportFactory "
                                      << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t ZephAnomalyDetectorReportFactory::Init(const oqa::types::u16string_t& folder) {
  try {
    if (folder.empty()) return oqa::rc::kInvalidArgument;
    const oqa::result_t r = AnomalyFolderStatus(folder);
    // A missing path is let through to the next check, which reports it like a path that is not a
    // directory. Other failures, such as a denied access, are returned with their own code.
    if (oqa::Failed(r) && r != oqa::rc::kFileNotFound && r != oqa::rc::kPathNotFound) {
      OQA_TRACE(GetTracer(), kTraceError)
          << ANOMALY_REPORT_TAG "Can't check folder <" << folder.c_str()
          << "> existence with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    if (r != oqa::rc::kOk) {
      OQA_TRACE(GetTracer(), kTraceError)
          << ANOMALY_REPORT_TAG "Path <" << folder.c_str() << "> must be directory";
      return oqa::rc::kUnexpected;
    }
    // Nothing here refuses a second call: a later success replaces the folder for the reports that
    // follow, and a failed one keeps the earlier folder in use.
    folder_ = folder;
    initialized_ = true;
    return oqa::rc::kOk;
  } catch (...) {
    return ANOMALY_REPORT_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t ZephAnomalyDetectorReportFactory::CreateReport(IAnomalyDetectorReport** out) {
  try {
    if (!out) return oqa::rc::kInvalidArgument;
    if (!initialized_) return oqa::rc::kNotInitialized;
    std::tm local = {};
    // The time is taken once, before the loop, so all the names tried belong to the same second.
    oqa::datetime::ToLocalTime(oqa::datetime::Now(), local);
    // A second report in the same second gets a folder of its own: the first free name.
    oqa::types::u16string_t path(GetAllocator());
    // Starts as "exists" so that the loop is entered. It goes on while a name is taken and stops
    // at the first success or other failure. If all 1001 names are taken, kAlreadyExists is what
    // the caller gets.
    oqa::result_t r = oqa::rc::kAlreadyExists;
    for (std::uint32_t number = 0; number <= kMaxRunFolderNumber && r == oqa::rc::kAlreadyExists;
         ++number) {
      path = AnomalyChildPath(folder_, AnomalyU16(RunFolderName(local, number)));
      oqa::types::string_t native;
      r = oqa::text::Utf16ToUtf8(path.view(), native);
      if (oqa::Failed(r)) break;
      std::string normal = LexicallyNormal(std::string_view(native.data(), native.size()));
      const std::size_t slash = normal.rfind('/');
      // The parent is made again if it has gone since Init. Without a slash, or with the one at
      // position 0, the parent is the current directory or the root and needs no creating.
      if (slash != std::string::npos && slash != 0) {
        oqa::types::string_t parent(normal.data(), slash);
        r = oqa::filesystem::CreateDirectories(parent);
        if (oqa::Failed(r)) break;
      }
      // mkdir tests and creates in one step, so two reports started in the same second cannot both
      // get a name: the loser sees kAlreadyExists and tries the next number. The process's umask
      // narrows the mode 0777.
      r = ::mkdir(normal.c_str(), 0777) == 0 ? oqa::rc::kOk : oqa::ResultFromErrno(errno);
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << ANOMALY_REPORT_TAG "Can't make folder <" << path.c_str() << "> existence with error 0x"
          << std::hex << static_cast<unsigned>(r);
      return r;
    }
    oqa::Object<ZephAnomalyDetectorReport, oqa::LocatorObjectFactory>* created = nullptr;
    r = oqa::CreateObjectNoQuery<ZephAnomalyDetectorReport>(GetServiceLocator(), &created);
    if (oqa::Failed(r)) {
      TraceAnomalyReportFailure(GetTracer(),
                                "Can't create anomaly detection report object with error ", r);
      return r;
    }
    oqa::objptr_t<IAnomalyDetectorReport> report;
    // The pointer takes over the reference from the creation, so the early return below releases
    // the object. created stays usable while report holds it, and is needed because Init belongs
    // to the class, not to an overridden interface method.
    report.attach(static_cast<IAnomalyDetectorReport*>(created));
    r = created->Init(path);
    if (oqa::Failed(r)) {
      TraceAnomalyReportFailure(GetTracer(),
                                "Can't init anomaly detection report object with error ", r);
      return r;
    }
    *out = report.detach();
    return oqa::rc::kOk;
  } catch (...) {
    return ANOMALY_REPORT_HANDLE_EXCEPTION(__LINE__);
  }
}

// ---- the registration ---------------------------------------------------------------------------

oqa::result_t RegisterAnomalyReportFactory(oqa::IServiceLocator* locator,
                                           const oqa::types::u16string_t& folder) {
  if (!locator) return oqa::rc::kInvalidArgument;
  oqa::Object<ZephAnomalyDetectorReportFactory, oqa::LocatorObjectFactory>* created = nullptr;
  oqa::result_t r = oqa::CreateObjectNoQuery<ZephAnomalyDetectorReportFactory>(locator, &created);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<IAnomalyDetectorReportFactory> factory;
  factory.attach(static_cast<IAnomalyDetectorReportFactory*>(created));
  // Init comes before the registration, so a factory without a valid folder is not offered to
  // anyone; on failure the smart pointer releases it.
  r = created->Init(folder);
  if (oqa::Failed(r)) return r;
  static constexpr oqa::iid_t kIid = IAnomalyDetectorReportFactory::kIid;
  return oqa::RegisterService(locator, kIid, kAnomalyReportFactoryServiceId, factory.get());
}

oqa::result_t UnregisterAnomalyReportFactory(oqa::IServiceLocator* locator) {
  if (!locator) return oqa::rc::kInvalidArgument;
  // Goes by the service id alone, so the caller need not keep the factory to remove it.
  return oqa::UnregisterService(locator, kAnomalyReportFactoryServiceId);
}

}  // namespace zeph
