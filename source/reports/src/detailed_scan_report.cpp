// The detailed scan report: the notifications' lines, the ring they are queued in, the writer
// thread that moves them into the file, and the file's header with the installed systems.
#include "source/reports/detailed_scan_report.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "report_texts.h"
#include "source/reports/detailed_report_file.h"

#define DSR_TAG "zph: dsr: "
// Each operation names its own line in the exception's log line, so that the log reads the same
// from one build to the next.
#define DSR_CATCH_AT(line)                                                                 \
  catch (...) {                                                                            \
    ::oqa::HandleException(GetTracer(), DSR_TAG "Exception caught at line " #line " => "); \
  }
// For methods whose result matters: the exception's code becomes the return value. The variant
// above only logs and goes on after the handler, where the notifications return kOk.
#define DSR_CATCH_RETURN_AT(line)                                                                 \
  catch (...) {                                                                                   \
    return ::oqa::HandleException(GetTracer(), DSR_TAG "Exception caught at line " #line " => "); \
  }

namespace zeph::report {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
namespace rc = oqa::rc;

namespace {

// Wraps ring positions with a single AND, which equals a modulo only while kDetailedRingSize is a
// power of two.
constexpr std::uint32_t kRingMask = kDetailedRingSize - 1;
constexpr oqa::service_id_t kScramblingFactoryKey = 0xb21198d6;
constexpr oqa::service_id_t kPlainFactoryKey = oqa::kPlainFileFactoryService;
// Names after the first one tried when a report of the same second exists already.
constexpr std::uint32_t kMaxNameNumber = 1000;
// Mount-point names longer than this are not the volume's short name.
constexpr std::size_t kMaxMountNameUnits = 5;
// A system type whose mount points must be listed.
constexpr std::uint32_t kMountsRequiredOsType = 1000;

// Any failed conversion is thrown as bad_alloc, so a caller needs a handler around it to turn it
// back into a result code.
std::string Utf8OfPath(const oqa::types::u16string_t& path) {
  oqa::types::string_t utf8;
  if (oqa::Failed(oqa::text::Utf16ToUtf8(path.view(), utf8))) throw std::bad_alloc();
  return std::string(utf8.data(), utf8.size());
}

// Date and time as one attribute value, for example 2024.03.05 09:07:02.123.
std::string StartText(oqa::datetime::datetime_t time) {
  return DetailedDate(time) + " " + DetailedTime(time);
}

// Every result other than the two named ones reads as OK, so detections have to be sorted out
// before the call, as OnObjectScanFinished does.
const char16_t* CheckedInfo(std::uint8_t result) noexcept {
  if (result == malware_scan::kScanResultProcessingError) return u"ProcessingError";
  if (result == malware_scan::kScanResultPasswordProtected) return u"PasswordProtected";
  return u"OK";
}

// Only the completed cure, deletion and restore count here, the on-reboot ones not.
bool IsNeutralized(std::uint8_t result) noexcept {
  return result == malware_scan::kDisinfectCured || result == malware_scan::kDisinfectDeleted ||
         result == malware_scan::kDisinfectRestored;
}

// The engine's architecture text as the report's suffix.
const char* ArchitectureSuffix(const oqa::types::u16string_t& architecture) {
  // The match is exact and case-sensitive. Each suffix starts with a space because it is appended
  // directly to the system's name; an unlisted architecture gives an empty suffix and leaves the
  // name as it is.
  static constexpr struct {
    const char16_t* name;
    const char* suffix;
  } kArchitectures[] = {
      {u"x86", " x86"},    {u"i386", " x86"},  {u"i686", " x86"},
      {u"x86_64", " x64"}, {u"amd64", " x64"}, {u"x64", " x64"},
  };
  for (const auto& row : kArchitectures) {
    if (architecture.view() == oqa::types::u16string_view(row.name)) return row.suffix;
  }
  return "";
}

}  // namespace

// Only the ring is set up here. The writer thread and the file come later, from CreateWriteThread
// and Init, so the destructor has to cope with either of them not being there.
DetailedScanReport::DetailedScanReport(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  ring_ = static_cast<std::uint8_t*>(GetAllocator()->Alloc(kDetailedRingSize));
  if (!ring_) throw std::bad_alloc();
  std::memset(ring_, 0, kDetailedRingSize);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << DSR_TAG "DetailedScanReport " << static_cast<const void*>(this) << " was created";
}

DetailedScanReport::~DetailedScanReport() {
  // The closing lines must be queued while initialized_ is still set, since WriteClosingLine
  // refuses them otherwise, and while the writer still runs to make room for them. A report that
  // never got its file has no footer.
  if (initialized_ && !summary_written_) {
    const oqa::result_t r = WriteSummary();
    if (oqa::Failed(r)) LogError("Error write report footer", r);
  }
  initialized_ = false;
  // Set before the signal: a writer woken first could read stop_ as false, go back to sleep and
  // leave the join waiting for ever.
  stop_ = true;
  Signal();
  // The writer empties the ring before it ends. Only after the join may the file be released and
  // the ring freed, as the thread uses both without holding a lock during the write.
  if (writer_.joinable()) writer_.join();
  if (dropped_ != 0) {
    OQA_TRACE(GetTracer(), kTraceError)
        << DSR_TAG "Ring was full: " << static_cast<unsigned long long>(dropped_.load())
        << " elements were dropped";
  }
  OQA_TRACE(GetTracer(), kTraceDebug)
      << DSR_TAG "DetailedScanReport " << static_cast<const void*>(this) << " was destroyed";
  io_ = nullptr;
  GetAllocator()->Free(ring_);
}

void DetailedScanReport::LogError(const char* text, oqa::result_t r) {
  OQA_TRACE(GetTracer(), kTraceError)
      << DSR_TAG << text << " with error 0x" << std::hex << static_cast<unsigned>(r);
}

oqa::result_t DetailedScanReport::CreateWriteThread() {
  try {
    {
      std::lock_guard<std::mutex> lock(ring_lock_);
      // Set before the thread exists, so that a caller waiting for room does not take a writer
      // that has yet to start for one that has ended. The handler takes it back when no thread
      // could be created; otherwise those waits would have nobody to end them.
      writer_running_ = true;
    }
    writer_ = std::thread([this] { WriterThread(); });
    return rc::kOk;
  } catch (const std::system_error& error) {
    {
      std::lock_guard<std::mutex> lock(ring_lock_);
      writer_running_ = false;
    }
    const oqa::result_t r = oqa::ResultFromErrno(error.code().value());
    LogError("Error create write thread", r);
    return r;
  }
}

// The flag keeps a signal that comes while the writer is busy and not waiting. Several signals may
// merge into one, which loses nothing because the writer drains the whole ring each time it wakes.
void DetailedScanReport::Signal() {
  std::lock_guard<std::mutex> lock(event_lock_);
  signalled_ = true;
  event_.notify_one();
}

// Queues bytes without waiting for the disk: when the ring is full the text is dropped and
// counted, and the result is still kOk, so a slow disk does not hold up the scan. A negative
// length means that the text ends with a NUL.
oqa::result_t DetailedScanReport::WriteString(const char* bytes, std::int64_t length) {
  if (!initialized_) return rc::kNotInitialized;
  if (!bytes) return rc::kInvalidArgument;
  if (length < 0) length = static_cast<std::int64_t>(std::strlen(bytes));
  if (length == 0) return rc::kOk;
  // One byte of the ring stays free, so a text as long as the ring could not fit even into an
  // empty one.
  if (length >= kDetailedRingSize) {
    ++dropped_;
    Signal();
    return rc::kOk;
  }
  return Queue(bytes, static_cast<std::uint32_t>(length), false);
}

// For the lines that end the report: it waits for room instead of dropping the line. It must not
// be called on the writer thread, which is the one that makes the room.
oqa::result_t DetailedScanReport::WriteClosingLine(const std::string& line) {
  if (!initialized_) return rc::kNotInitialized;
  // Refused at once, because the wait for that much room would not end while the writer runs.
  if (line.size() >= kDetailedRingSize) return rc::kInvalidArgument;
  return Queue(line.data(), static_cast<std::uint32_t>(line.size()), true);
}

// Puts the bytes in as a whole or not at all, so the file does not get half a line from a full
// ring. Holding ring_lock_ for the whole copy also keeps lines from different threads apart.
oqa::result_t DetailedScanReport::Queue(const char* bytes, std::uint32_t count,
                                        bool wait_for_room) {
  {
    std::unique_lock<std::mutex> lock(ring_lock_);
    // One byte is kept free so that equal positions can only mean an empty ring. In a ring of 16,
    // read 3 and write 3 give 15 free bytes, read 3 and write 2 give 0. The subtraction may go
    // below zero; unsigned wrap and the mask put that right.
    const auto room = [this] { return (read_ - write_ - 1) & kRingMask; };
    if (wait_for_room) {
      // A writer that has ended makes no more room, so the wait gives up then, and the check below
      // drops the line if it does not fit.
      room_.wait(lock, [&] { return count <= room() || !writer_running_; });
    }
    if (count > room()) {
      ++dropped_;
    } else {
      // Splits the copy at the end of the ring. In a ring of 16 with write_ at 12, 7 bytes go as 4
      // to the end and 3 to the start, and write_ becomes 3. Without a wrap the second copy has
      // length 0.
      const std::uint32_t first = std::min(count, kDetailedRingSize - write_);
      std::memcpy(ring_ + write_, bytes, first);
      std::memcpy(ring_, bytes + first, count - first);
      write_ = (write_ + count) & kRingMask;
    }
  }
  // Called after ring_lock_ is released, so the ring and event locks are not held together.
  Signal();
  return rc::kOk;
}

// Sleeps until signalled, then moves the ring's content into the file piece by piece until it is
// empty. It is the only place that advances read_, and it ends after the first full drain that
// began with stop_ set.
void DetailedScanReport::WriterThread() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(event_lock_);
      event_.wait(lock, [this] { return signalled_; });
      // Cleared before the ring is looked at: a line queued during the drain sets it again and
      // brings another round, so it cannot be left lying until the next signal.
      signalled_ = false;
    }
    // Read before draining: whatever was queued before the stop request is then written too.
    const bool stopping = stop_;
    for (;;) {
      std::uint32_t start = 0;
      std::uint32_t length = 0;
      {
        std::lock_guard<std::mutex> lock(ring_lock_);
        start = read_;
        // Takes only the part that lies in one piece; wrapped content needs two passes. In a ring
        // of 16 with read_ 12 and write_ 3, the first pass writes 4 bytes and the second, from 0,
        // writes 3.
        length = write_ >= read_ ? write_ - read_ : kDetailedRingSize - read_;
      }
      if (length == 0) break;
      std::uint32_t written = 0;
      // Written without ring_lock_, so callers can go on queueing while the disk works. They
      // cannot overwrite these bytes, because read_ moves past them only afterwards.
      const oqa::result_t r = io_ ? io_->Write(ring_ + start, length, &written) : rc::kUnexpected;
      if (oqa::Failed(r)) LogError("Error write string", r);
      if (written != length) {
        OQA_TRACE(GetTracer(), kTraceError)
            << DSR_TAG "Error write string (" << written << " != " << length << ")";
      }
      std::lock_guard<std::mutex> lock(ring_lock_);
      // Keeps the first failure only, for OnTaskFinish to return. A short write that reports no
      // error of its own is recorded as kOutOfSpace.
      if (oqa::Succeeded(write_error_) && (oqa::Failed(r) || written != length)) {
        write_error_ = oqa::Failed(r) ? r : rc::kOutOfSpace;
      }
      // The bytes leave the ring even if the write failed; there is no second try. Otherwise a
      // broken file would keep the ring full and the waiting callers stuck.
      read_ = (read_ + length) & kRingMask;
      // Callers waiting for room and OnTaskFinish waiting for an empty ring share this condition,
      // so all of them have to be woken to check their own case.
      room_.notify_all();
    }
    if (stopping) {
      std::lock_guard<std::mutex> lock(ring_lock_);
      // Changed under the lock and announced, so that whoever waits for room or for an empty ring
      // sees that no more progress will come.
      writer_running_ = false;
      room_.notify_all();
      return;
    }
  }
}

// Prepares the folder, creates the file and queues the header, in that order. A second call after
// success changes nothing and returns kOk.
oqa::result_t DetailedScanReport::Init(const char16_t* data_folder, bool scramble,
                                       std::int32_t mode) {
  try {
    if (initialized_) return rc::kOk;
    oqa::result_t r = InitReportFolder(data_folder);
    if (oqa::Failed(r)) {
      LogError("Error init report folder", r);
      return r;
    }
    r = CreateNewReport(scramble);
    if (oqa::Failed(r)) {
      LogError("Error create new report", r);
      return r;
    }
    // Has to come before WriteHeader, because the queueing methods refuse everything until it is
    // set, and after CreateNewReport, so that nothing is queued without a file. It stays set if
    // the header fails, and the destructor then still queues the closing lines.
    initialized_ = true;
    mode_ = mode;
    OQA_TRACE(GetTracer(), kTraceInfo) << DSR_TAG "DetailedScanReport was initialized";
    r = WriteHeader();
    if (oqa::Failed(r)) LogError("Error write report header", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(167)
}

// Makes sure that Reports exists below the data folder and can be opened: both /var/data and
// /var/data/ give /var/data/Reports. mkdir creates one level only, so the data folder itself must
// exist. folder_ is set only on success and has no slash at its end.
oqa::result_t DetailedScanReport::InitReportFolder(const char16_t* data_folder) {
  try {
    if (!data_folder || *data_folder == u'\0') return rc::kInvalidArgument;
    oqa::types::u16string_t folder(data_folder);
    if (folder[folder.size() - 1] != u'/') folder.push_back(u'/');
    folder.append(u"Reports");
    const std::string path = Utf8OfPath(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
      if (::mkdir(path.c_str(), 0777) != 0) {
        // errno is taken first, since the trace calls that follow may change it.
        const oqa::result_t r = oqa::ResultFromErrno(errno);
        OQA_TRACE(GetTracer(), kTraceError)
            << DSR_TAG "Can't create report directory <" << path.c_str() << "> with error 0x"
            << std::hex << static_cast<unsigned>(r);
        return r;
      }
      dir = ::opendir(path.c_str());
      if (!dir) {
        const oqa::result_t r = oqa::ResultFromErrno(errno);
        OQA_TRACE(GetTracer(), kTraceError)
            << DSR_TAG "Can't open created report directory <" << path.c_str() << "> with error 0x"
            << std::hex << static_cast<unsigned>(r);
        return r;
      }
      OQA_TRACE(GetTracer(), kTraceInfo)
          << DSR_TAG "Report directory <" << path.c_str() << "> was created";
    }
    ::closedir(dir);
    folder_ = folder;
    return rc::kOk;
  }
  DSR_CATCH_RETURN_AT(226)
}

oqa::result_t DetailedScanReport::CreateNewReport(bool scramble) {
  try {
    oqa::objptr_t<oqa::IFileFactory> factory;
    // The same flag picks the factory here and the extension in DetailedReportName, so that the
    // name tells how the content was written.
    oqa::result_t r = oqa::GetServiceAs(
        GetServiceLocator(), scramble ? kScramblingFactoryKey : kPlainFactoryKey, factory);
    if (oqa::Failed(r)) {
      LogError(scramble ? "Can't find encrypted file factory" : "Can't find wubx file factory", r);
      return r;
    }
    if (!factory) {
      OQA_TRACE(GetTracer(), kTraceError) << DSR_TAG "Invalid report fileFactory";
      return rc::kUnexpected;
    }
    // Read once, so that all the names tried carry the same time and differ only in their number.
    const oqa::datetime::datetime_t now = Now();
    // Two tasks within one second would want one name: the later file gets "_1", "_2", ...
    for (std::uint32_t number = 0; number <= kMaxNameNumber; ++number) {
      oqa::types::u16string_t path = folder_;
      path.push_back(u'/');
      path.append(DetailedReportName(now, number, scramble).view());
      oqa::objptr_t<oqa::IIO> io;
      r = factory->CreateFile(path.c_str(), oqa::kAccessReadWrite, oqa::kShareRead, oqa::kCreateNew,
                              0, io.put());
      // A taken name leads to the next number, any other failure ends the search. With the last
      // number, 1000, even a taken name falls through to the error below, so at most 1001 names
      // are tried.
      if (r == rc::kAlreadyExists && number < kMaxNameNumber) continue;
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << DSR_TAG "Can't open\\create report <" << path.c_str() << "> with error 0x"
            << std::hex << static_cast<unsigned>(r);
        return r;
      }
      if (!io) {
        OQA_TRACE(GetTracer(), kTraceError) << DSR_TAG "Invalid report io";
        return rc::kUnexpected;
      }
      // The writer thread may be running already. It takes this lock before it uses io_, and
      // nothing is queued until Init goes on, so it finds the file in place with the first bytes.
      std::lock_guard<std::mutex> lock(ring_lock_);
      path_ = path;
      io_ = io;
      return rc::kOk;
    }
    return r;
  }
  DSR_CATCH_RETURN_AT(310)
}

oqa::result_t DetailedScanReport::WriteHeader() {
  try {
    struct Step {
      std::string text;
      const char* error;
    };
    // The order is the file's order: a byte order mark counts as one only at the very start, and
    // the XML declaration must precede the root element. The first failure ends the header.
    const Step steps[] = {
        {kUtf8Bom, "Error write bom"},
        {RenderDetailedLine(DetailedLine::kXmlHeader, {}), "Error write xml header"},
        {RenderDetailedLine(DetailedLine::kReportOpen, {}), "Error write report header"},
    };
    for (const Step& step : steps) {
      const oqa::result_t r = WriteLine(step.text);
      if (oqa::Failed(r)) {
        LogError(step.error, r);
        return r;
      }
    }
    // Installed systems are listed in offline mode only; in other modes the header ends here and
    // the report has no SystemInfo element.
    if (mode_ != kOsModeOffline) return rc::kOk;
    const oqa::result_t r = WriteSystemInfo();
    if (oqa::Failed(r)) LogError("Error write osList", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(414)
}

// Both the provider and the enumerator are fetched before the opening tag is queued, so a failure
// to get them leaves no element open.
oqa::result_t DetailedScanReport::WriteSystemInfo() {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << DSR_TAG "Enumerate oses";
    oqa::objptr_t<avengine::IOsProvider> provider;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, provider);
    if (oqa::Failed(r) || !provider) {
      // A lookup that succeeds but yields no object is turned into an error; returning r unchanged
      // would tell the caller that the list was written.
      if (!oqa::Failed(r)) r = rc::kInterfaceNotSupported;
      LogError("Can't getting osProvider", r);
      return r;
    }
    oqa::objptr_t<avengine::IOsEnumerator> systems;
    r = provider->EnumerateSystems(systems.put());
    if (oqa::Failed(r)) {
      LogError("Can't getting osEnumerator", r);
      return r;
    }
    r = WriteLine(RenderDetailedLine(DetailedLine::kSystemOpen, {}));
    if (oqa::Failed(r)) {
      LogError("Error write systemInfo header", r);
      return r;
    }
    for (;;) {
      oqa::objptr_t<avengine::IOsObject> os;
      // Anything but kOk ends the list, a failure as well as the regular end, and the element is
      // then closed with the systems found so far.
      if (systems->Next(os.put()) != rc::kOk || !os) break;
      r = WriteOsInfo(os.get());
      if (oqa::Failed(r)) {
        LogError("Error write systemInfo body", r);
        return r;
      }
    }
    r = WriteLine(RenderDetailedLine(DetailedLine::kSystemClose, {}));
    if (oqa::Failed(r)) LogError("Error write systemInfo footer", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(452)
}

// Builds the escaped name with its architecture suffix. The name is required, the architecture is
// not: if it cannot be read, the suffix stays empty. The output is touched only on success.
oqa::result_t DetailedScanReport::GetOsName(avengine::IOsObject* os, std::string* name) {
  try {
    oqa::objptr_t<avengine::IOsDescription> description =
        oqa::QueryInterfaceAs<avengine::IOsDescription>(os);
    if (!description) {
      LogError("Error getting osDescription", rc::kInterfaceNotSupported);
      return rc::kInterfaceNotSupported;
    }
    oqa::types::u16string_t text;
    oqa::result_t r = description->GetName(&text);
    if (oqa::Failed(r)) {
      LogError("Error getting osName", r);
      return r;
    }
    oqa::types::u16string_t architecture;
    const char* suffix = "";
    if (oqa::Succeeded(description->GetArchitecture(&architecture))) {
      suffix = ArchitectureSuffix(architecture);
    }
    if (!oqa::text::IsWellFormedUtf16(text.view())) {
      LogError("Can't convert string", rc::kInvalidArgument);
      return rc::kInvalidArgument;
    }
    // The name comes from another system's files: escaped like every other value.
    *name = EscapedValue(text.view()) + suffix;
    return rc::kOk;
  }
  DSR_CATCH_RETURN_AT(638)
}

oqa::result_t DetailedScanReport::WriteOsInfo(avengine::IOsObject* os) {
  try {
    std::string name;
    // Read before the opening tag, so a system without a usable name leaves no half-written
    // element. The error goes up through WriteSystemInfo and WriteHeader to Init and ends the
    // listing.
    oqa::result_t r = GetOsName(os, &name);
    if (oqa::Failed(r)) {
      LogError("Wrong osName", r);
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << DSR_TAG "Found os <" << name.c_str() << ">";
    r = WriteLine(RenderDetailedLine(DetailedLine::kOsOpen, {name}));
    if (oqa::Failed(r)) {
      LogError("Error write osInfo header", r);
      return r;
    }
    r = WriteVolumes(os);
    if (oqa::Failed(r)) {
      LogError("Error write osInfo body", r);
      return r;
    }
    r = WriteLine(RenderDetailedLine(DetailedLine::kOsClose, {}));
    if (oqa::Failed(r)) LogError("Error write osInfo footer", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(488)
}

oqa::result_t DetailedScanReport::WriteVolumes(avengine::IOsObject* os) {
  try {
    oqa::objptr_t<avengine::IOsDescription> description =
        oqa::QueryInterfaceAs<avengine::IOsDescription>(os);
    if (!description) {
      LogError("Can't getting os description", rc::kInterfaceNotSupported);
      return rc::kInterfaceNotSupported;
    }
    std::uint32_t type = 0;
    oqa::result_t r = description->GetKind(&type);
    if (oqa::Failed(r)) {
      LogError("Can't getting os type", r);
      return r;
    }
    oqa::objptr_t<avengine::IPathConverter> converter;
    r = oqa::GetServiceAs(GetServiceLocator(), 0, converter);
    if (oqa::Failed(r) || !converter) {
      if (!oqa::Failed(r)) r = rc::kInterfaceNotSupported;
      LogError("Can't getting unipath converter", r);
      return r;
    }
    oqa::objptr_t<avengine::IOsMountPoints> mounts =
        oqa::QueryInterfaceAs<avengine::IOsMountPoints>(os);
    std::uint64_t count = 0;
    // A system that offers no mount-point interface takes the same path as one whose count cannot
    // be read.
    r = mounts ? mounts->GetCount(&count) : rc::kInterfaceNotSupported;
    if (oqa::Failed(r)) {
      LogError("Can't getting mountEnumerator", r);
      // Only for this one system type is a missing list an error. For other types the failure is
      // logged and the OsInfo element simply stays without volumes.
      return type == kMountsRequiredOsType ? r : rc::kOk;
    }
    for (std::uint64_t index = 0; index < count; ++index) {
      // A mount point's names: where it is mounted, then its device.
      oqa::types::u16string_t mount_point;
      oqa::types::u16string_t device;
      r = mounts->GetMountPoint(index, &mount_point, &device);
      if (oqa::Failed(r)) {
        LogError("Error getting mount points", r);
        // One unreadable mount point is skipped and the rest are still listed, whereas a failure
        // of WriteOsVolume below ends the loop.
        continue;
      }
      const oqa::types::u16string_t* name = nullptr;
      // The mount point is preferred, the device name is the fallback, and either counts only with
      // 1 to 5 units. /boot, with 5, is taken; /home/data, with 10, is not, and a device sda1
      // would be used instead. If neither fits, the entry is passed over.
      for (const oqa::types::u16string_t* candidate : {&mount_point, &device}) {
        if (!candidate->empty() && candidate->size() <= kMaxMountNameUnits) {
          name = candidate;
          break;
        }
      }
      if (!name) continue;
      OQA_TRACE(GetTracer(), kTraceInfo) << DSR_TAG "Found mount point <" << name->c_str() << ">";
      r = WriteOsVolume(os, converter.get(), *name);
      if (oqa::Failed(r)) {
        LogError("Error write volumeInfo", r);
        return r;
      }
    }
    return rc::kOk;
  }
  DSR_CATCH_RETURN_AT(560)
}

// Turns a volume's short name into a unique volume path in two steps: the resolver makes a
// filesystem path from the system's id and the name, then the converter makes the volume path from
// that. Both must succeed before the line is queued.
oqa::result_t DetailedScanReport::WriteOsVolume(avengine::IOsObject* os,
                                                avengine::IPathConverter* converter,
                                                const oqa::types::u16string_t& name) {
  try {
    std::uint8_t id[16] = {};
    oqa::result_t r = os->GetUniqueId(id);
    if (oqa::Failed(r)) {
      LogError("Error getting os id", r);
      return r;
    }
    oqa::objptr_t<avengine::IOsPathResolver> resolver;
    r = oqa::GetServiceAs(GetServiceLocator(), 0, resolver);
    zeph::UniversalPath file_path;
    file_path.kind = zeph::kUniversalPathFile;
    if (oqa::Succeeded(r) && resolver) r = resolver->ResolvePath(id, name.c_str(), &file_path.path);
    // Covers three cases at once: the lookup failed, it gave no resolver, or the path could not be
    // resolved. Only the second arrives with a success code and needs an error set.
    if (oqa::Failed(r) || !resolver) {
      if (!oqa::Failed(r)) r = rc::kInterfaceNotSupported;
      LogError("Can't convert os path to filesystem path", r);
      return r;
    }
    oqa::types::u16string_t volume;
    r = converter->GetFsUniquePath(GetServiceLocator(), &file_path, &volume);
    if (oqa::Failed(r)) {
      LogError("Can't convert filesystem path to universal path", r);
      return r;
    }
    // The values follow the order of the template: the unique path becomes Name, the short name
    // OsName.
    r = WriteLine(RenderDetailedLine(DetailedLine::kOsVolume,
                                     {NarrowValue(volume.view()), NarrowValue(name.view())}));
    if (oqa::Failed(r)) LogError("Error write osVolume", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(602)
}

// Shared by the notifications that write an Event line; it stamps the current time and logs its
// own failure, so callers may ignore the result. The action must be a non-null ASCII text, since
// it is widened char by char.
oqa::result_t DetailedScanReport::WriteEvent(const char* action, oqa::types::u16string_view object,
                                             oqa::types::u16string_view info) {
  try {
    oqa::types::u16string_t action_text;
    for (const char* p = action; *p != '\0'; ++p) action_text.push_back(static_cast<char16_t>(*p));
    const oqa::result_t r =
        WriteLine(RenderDetailedLine(DetailedLine::kEvent, {DetailedTime(Now()),
                                                            EscapedValue(action_text.view()),
                                                            {EscapedValue(object), !object.empty()},
                                                            {EscapedValue(info), !info.empty()}}));
    if (oqa::Failed(r)) LogError("Error write event", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(1079)
}

oqa::result_t DetailedScanReport::WriteSummary() {
  try {
    // Set before the first attempt, so that a failed summary is not written a second time by the
    // destructor.
    summary_written_ = true;
    // The counters are read at this moment, so objects counted later would be missing from the
    // line. Both closing lines wait for room instead of being dropped.
    oqa::result_t r = WriteClosingLine(
        RenderDetailedLine(DetailedLine::kSummary,
                           {std::to_string(processed_.load()), std::to_string(detected_.load()),
                            std::to_string(neutralized_.load())}));
    if (oqa::Failed(r)) {
      LogError("Error write summary", r);
      return r;
    }
    r = WriteClosingLine(RenderDetailedLine(DetailedLine::kReportClose, {}));
    if (oqa::Failed(r)) LogError("Error write footer", r);
    return r;
  }
  DSR_CATCH_RETURN_AT(1108)
}

// Opens the block that OnScanFinished closes; the events between them become its children. As in
// the other scan notifications, errors and exceptions are logged and kOk is returned, so trouble
// with the report does not stop the scan.
oqa::result_t DetailedScanReport::OnScanStarted(const malware_scan::ScannerList&, bool ad_pass) {
  try {
    const oqa::result_t r = WriteLine(RenderDetailedLine(
        DetailedLine::kBlockOpen, {ad_pass ? "Scan AD" : "Scan", StartText(Now())}));
    if (oqa::Failed(r)) LogError("Error write ScanStarted", r);
  }
  DSR_CATCH_AT(716)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnScanFinishing(bool) {
  try {
    WriteEvent("Scan break", {}, {});
  }
  DSR_CATCH_AT(769)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnScanFinished(bool) {
  try {
    const oqa::result_t r = WriteLine(RenderDetailedLine(DetailedLine::kBlockClose, {}));
    if (oqa::Failed(r)) LogError("Error write ScanFinished", r);
  }
  DSR_CATCH_AT(769)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnObjectScanStarted(const malware_scan::ObjectInfo&) {
  // Counted at the start, so an object is included whatever its result turns out to be.
  ++processed_;
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnObjectScanFinished(
    const malware_scan::ObjectInfo& object, const malware_scan::ObjectScanResult& result) {
  try {
    // The result alone is told by the object's "Checked" event; a cause adds why.
    if (result.cause != malware_scan::kScanCauseNone) {
      // An object with a cause may get two events: this one with the reason, then Checked with its
      // result, for example PasswordProtected.
      WriteEvent("Not scanned", object.path.path.view(),
                 malware_scan::ScanCauseReportText(result, GetAllocator()).view());
    }
    // Counts objects, not threats: one object with two threats adds 1 here. It gets no Checked
    // event; its Detect lines come from OnThreatDetected.
    if (IsDetectionResult(result.result)) {
      ++detected_;
      return rc::kOk;
    }
    WriteEvent("Checked", object.path.path.view(),
               oqa::types::u16string_view(CheckedInfo(result.result)));
  }
  DSR_CATCH_AT(854)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnThreatDetected(const malware_scan::ThreatInfo& threat) {
  try {
    // Leaves detected_ alone, as the object is counted when its scan finishes.
    WriteEvent("Detect", threat.object.path.path.view(), threat.detectName.view());
  }
  DSR_CATCH_AT(875)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnActionSelected(const malware_scan::ThreatInfo& threat,
                                                   const std::uint8_t* action) {
  try {
    // A null action is written as the text for "not selected" and not left out, so the line is
    // there for each call.
    const char16_t* text =
        SelectedActionText(action ? *action : std::uint8_t{malware_scan::kThreatActionNotSelected});
    const oqa::result_t r = WriteLine(RenderDetailedLine(
        DetailedLine::kSelectAction,
        {EscapedValue(oqa::types::u16string_view(text)),
         {EscapedValue(threat.object.path.path.view()), !threat.object.path.path.empty()}}));
    if (oqa::Failed(r)) LogError("Error write SelectAction", r);
  }
  DSR_CATCH_AT(915)
  return rc::kOk;
}

// Uses the same block template as the scan, with its own type text; OnDisinfectionFinished closes
// it.
oqa::result_t DetailedScanReport::OnDisinfectionStarted(bool ad_pass) {
  try {
    const oqa::result_t r = WriteLine(
        RenderDetailedLine(DetailedLine::kBlockOpen,
                           {ad_pass ? "Disinfection AD" : "Disinfection", StartText(Now())}));
    if (oqa::Failed(r)) LogError("Error write DisinfectionStarted", r);
  }
  DSR_CATCH_AT(956)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnDisinfectionFinished(bool) {
  try {
    const oqa::result_t r = WriteLine(RenderDetailedLine(DetailedLine::kBlockClose, {}));
    if (oqa::Failed(r)) LogError("Error write DisinfectionFinished", r);
  }
  DSR_CATCH_AT(956)
  return rc::kOk;
}

oqa::result_t DetailedScanReport::OnObjectDisinfectionFinished(
    const malware_scan::ThreatInfo& threat, const malware_scan::ObjectDisinfectionResult& result) {
  try {
    // Every outcome gets an event, but only a completed one raises the counter: a cure adds 1, an
    // action put off until a reboot adds 0.
    if (IsNeutralized(result.result)) ++neutralized_;
    const oqa::types::u16string_view text(DisinfectResultText(result.result));
    // Narrowing keeps one byte per unit, so the result texts must be plain ASCII. WriteEvent
    // widens them again.
    std::string ascii(text.begin(), text.end());
    WriteEvent(ascii.c_str(), threat.object.path.path.view(), {});
  }
  DSR_CATCH_AT(1007)
  return rc::kOk;
}

// Start and stop of the task put nothing into the report; its opening lines come from Init.
oqa::result_t DetailedScanReport::OnTaskStart(const task::TaskIdentity*) { return rc::kOk; }
oqa::result_t DetailedScanReport::OnTaskStop(const task::TaskIdentity*) { return rc::kOk; }
// What was queued is written out before the task's end is told to the client: a report that
// could not be written is the answer.
oqa::result_t DetailedScanReport::OnTaskFinish(const task::TaskIdentity*) {
  // Without a file nothing can have been queued, so there is no result to wait for.
  if (!initialized_) return rc::kOk;
  Signal();
  std::unique_lock<std::mutex> lock(ring_lock_);
  // Equal positions mean that the last piece has been handed to the file, as read_ moves only
  // after the write. The second condition ends the wait if the writer is gone.
  room_.wait(lock, [this] { return read_ == write_ || !writer_running_; });
  return write_error_;
}
// This notification and those that follow have no line in the report and are only acknowledged.
oqa::result_t DetailedScanReport::OnScannerCreated(const malware_scan::ScannerInfo&,
                                                   std::uint32_t) {
  return rc::kOk;
}
oqa::result_t DetailedScanReport::OnScannerStarted(const malware_scan::ScannerInfo&, std::uint32_t,
                                                   std::uint32_t) {
  return rc::kOk;
}
oqa::result_t DetailedScanReport::OnProgressCalculationStarted(const malware_scan::ScannerInfo&) {
  return rc::kOk;
}
oqa::result_t DetailedScanReport::OnProgressCalculationFinished(const malware_scan::ScannerInfo&) {
  return rc::kOk;
}
oqa::result_t DetailedScanReport::OnProgress(std::uint32_t) { return rc::kOk; }
oqa::result_t DetailedScanReport::OnObjectDisinfectionStarted(const malware_scan::ObjectInfo&,
                                                              const std::uint8_t*) {
  return rc::kOk;
}
oqa::result_t DetailedScanReport::OnActiveDisinfectionStarted() { return rc::kOk; }
oqa::result_t DetailedScanReport::OnPrepareToOsReboot() { return rc::kOk; }

// Builds a ready report in a fixed order: object, clock, writer thread, then file and header. The
// caller's pointer is changed only when all of it has succeeded.
oqa::result_t CreateDetailedScanReport(oqa::IServiceLocator* locator, const char16_t* data_folder,
                                       bool scramble, std::int32_t mode,
                                       malware_scan::IScanEventObserver** out,
                                       DetailedReportClock clock) {
  if (!locator || !out) return rc::kInvalidArgument;
  oqa::objptr_t<oqa::ITracer> tracer;
  oqa::GetServiceAs(locator, 0, tracer);
  const auto log = [&tracer](const char* text, oqa::result_t r) {
    OQA_TRACE(tracer.get(), kTraceError)
        << DSR_TAG << text << " with error 0x" << std::hex << static_cast<unsigned>(r);
  };
  oqa::Object<DetailedScanReport, oqa::LocatorObjectFactory>* created = nullptr;
  oqa::result_t r = oqa::CreateObjectNoQuery<DetailedScanReport>(locator, &created);
  if (oqa::Failed(r)) {
    log("Can't create detailed scan report object", r);
    return r;
  }
  oqa::objptr_t<malware_scan::IScanEventObserver> observer;
  // Takes over the object's first reference, so each early return below releases it, and the
  // destructor then stops the writer thread if it was started.
  observer.attach(created);
  // Must precede Init, which needs the time for the file name.
  created->SetClock(std::move(clock));
  // Started before Init, so the header and the list of systems can move to the file while they are
  // still being queued. If there is no thread, no file is created either.
  r = created->CreateWriteThread();
  if (oqa::Failed(r)) {
    log("Can't create detailed scan report object", r);
    return r;
  }
  r = created->Init(data_folder, scramble, mode);
  if (oqa::Failed(r)) {
    log("Can't init detailed scan report object", r);
    return r;
  }
  // An object already held in the output is released, so the caller must pass in either null or a
  // valid reference that it owns.
  if (*out) (*out)->Release();
  *out = observer.detach();
  return rc::kOk;
}

}  // namespace zeph::report
