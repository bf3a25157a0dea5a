// The scan-progress manager: what it remembers of the watched scans, the progress file it writes
// by hand when a scan is stopped, and the reading of that file through the XML storage.
#include "source/tasks/scan_progress_manager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "source/tasks/xml_text.h"

// Remembers which custom folders of a scan are done and which one is running, and saves this to a
// file when the scan is stopped. Init loads such a file and then removes it; ApplySavedProgress
// marks the planned scanners from it and has to run before OnScanStarted drops the in-progress
// record. During the scan the notifications move the running scanner to the finished ones and
// lower the planned count. OnScanFinished then writes the file after a stop, or clears up. mutex_
// guards lastChecked_, which changes with the objects scanned.
#define PROGRESS_TAG "zeph: customProgress: "
// The # operator takes its argument as written, without replacing macros in it, so this one is
// meant to be reached through the macro below.
#define PROGRESS_HANDLE_EXCEPTION_AT(line) \
  ::oqa::HandleException(GetTracer(), PROGRESS_TAG "Exception caught at line " #line " => ")
// The extra step replaces __LINE__ by its number before the macro above turns it into text; used
// directly, that one would print the word __LINE__.
#define PROGRESS_HANDLE_EXCEPTION(line) PROGRESS_HANDLE_EXCEPTION_AT(line)

namespace zeph {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

namespace {

// What the file's reader builds: the kinds of the target and of the last checked path.
constexpr std::uint32_t kRunningSystem = 1;
// The file holds only paths and a status, so AddFinishedTarget and SetPartialScan fill in the rest
// of a record with these values.
constexpr std::uint32_t kProgressTargetKind = 1;
constexpr std::uint32_t kProgressTargetClass = 3;
constexpr std::uint32_t kProgressLastCheckedClass = 4;
// The resume states put on a planned target. The value 0 has no name here: it means no mark, and
// ApplySavedProgress tests for it.
constexpr std::uint32_t kResumeFinished = 1;
constexpr std::uint32_t kResumeInProgress = 2;
constexpr std::uint32_t kNodeNameSize = 255;

void TraceProgressFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) noexcept {
  OQA_TRACE(tracer, kTraceError) << PROGRESS_TAG << text << "0x" << std::hex
                                 << static_cast<unsigned>(code);
}

// Whether two records name one custom target: both custom, the same path code unit by code unit.
bool SameCustomTarget(const malware_scan::ScannerInfo& a, const malware_scan::ScannerInfo& b) {
  // /data/A and /data/a are two targets, and so are /data/a and /data/a/, since neither case nor a
  // trailing separator is evened out.
  return a.scannerType == malware_scan::kScannerTypeCustom &&
         b.scannerType == malware_scan::kScannerTypeCustom &&
         a.target.path.view() == b.target.path.view();
}

// A view, not a copy: it is valid only while the scanner's path is, so it goes through Keep before
// it is stored.
std::u16string_view TargetView(const malware_scan::ScannerInfo& scanner) noexcept {
  return std::u16string_view(scanner.target.path.data(), scanner.target.path.size());
}

bool ProgressUtf8(const oqa::types::u16string_t& text, std::string* out) {
  oqa::types::string_t converted;
  if (oqa::Failed(oqa::text::Utf16ToUtf8(text.view(), converted))) return false;
  out->assign(converted.data(), converted.size());
  return true;
}

// 0 when the file is there; the status's failure otherwise.
oqa::result_t ProgressFileStatus(const oqa::types::u16string_t& path) {
  oqa::types::string_t native;
  const oqa::result_t r = oqa::text::Utf16ToUtf8(path.view(), native);
  if (oqa::Failed(r)) return r;
  struct stat status = {};
  return oqa::filesystem::detail::StatPath(native.c_str(), &status);
}

// One Scanner entry; false when a path cannot be written as UTF-8 (the entry is left out).
bool AppendProgressEntry(std::string& out, const char* status,
                         const oqa::types::u16string_t& target,
                         const oqa::types::u16string_t* last_checked) {
  std::string target_text;
  std::string last_text;
  // Both texts are converted before anything is appended, so a failure cannot leave half a Scanner
  // element in the document.
  if (!ProgressUtf8(target, &target_text)) return false;
  if (last_checked && !ProgressUtf8(*last_checked, &last_text)) return false;
  out.append("    <Scanner type=\"Custom\" Status=\"").append(status).append("\" >\r\n");
  out.append("        <TargetPath>");
  // A folder name may hold & or <, which would break the XML if written as they are.
  out.append(EscapeXmlText(target_text));
  out.append("</TargetPath>\r\n");
  if (last_checked) {
    out.append("        <LastCheckedPath>");
    out.append(EscapeXmlText(last_text));
    out.append("</LastCheckedPath>\r\n");
  }
  out.append("    </Scanner>\r\n");
  return true;
}

// The own text of the child node name of entry into out.
oqa::result_t ReadChildText(oqa::IStorage* entry, const char* name, oqa::types::u16string_t* out,
                            bool* missing) {
  oqa::objptr_t<oqa::IStorage> child;
  oqa::result_t r = entry->GetNode(name, child.put());
  *missing = oqa::Failed(r) || !child;
  // A lookup that succeeds without giving a node counts as missing too, with kNotFound as its
  // code. The flag only helps the caller word its message.
  if (*missing) return oqa::Failed(r) ? r : static_cast<oqa::result_t>(oqa::rc::kNotFound);
  oqa::types::variant_t value = oqa::types::variant_t::FromU16String(oqa::types::u16string_t());
  r = child->GetValue("", &value, 0);
  if (oqa::Failed(r)) return r;
  *out = value.get<oqa::types::u16string_t>();
  return oqa::rc::kOk;
}

// Ignores ASCII case, so both the written Scanner and scanner match. The length is compared first,
// which keeps the loop within the name.
bool IsScannerNode(const char* name) {
  constexpr char kScanner[] = "scanner";
  if (std::strlen(name) != sizeof kScanner - 1) return false;
  for (std::size_t i = 0; i < sizeof kScanner - 1; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScanner[i]) return false;
  }
  return true;
}

}  // namespace

ScanProgressManager::ScanProgressManager(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      path_(GetAllocator()),
      current_(GetAllocator()),
      lastChecked_(GetAllocator()) {}

// ---- the business logic's operations ------------------------------------------------------------

oqa::result_t ScanProgressManager::Init(const oqa::types::u16string_t& path) {
  try {
    if (path.empty()) return oqa::rc::kInvalidArgument;
    // Kept even when there is no file or it cannot be read, because saving and removing use it
    // later.
    path_ = path;
    // Any status but kOk, an error included, is taken as no saved progress and does not fail Init.
    if (ProgressFileStatus(path_) != oqa::rc::kOk) return oqa::rc::kOk;
    const oqa::result_t r = LoadProgress();
    if (oqa::Failed(r)) return r;
    // A file serves one start: its records are in memory now, and a later stop writes a new one.
    // When loading fails, this is not reached and the file stays.
    RemoveProgressFile(path_);
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// A file that is not there counts as removed, so callers need not look first. Only an empty path,
// a failed status check or a failed removal gives an error.
oqa::result_t ScanProgressManager::RemoveProgressFile(const oqa::types::u16string_t& path) {
  try {
    if (path.empty()) return oqa::rc::kInvalidArgument;
    oqa::result_t r = ProgressFileStatus(path);
    if (r == oqa::rc::kFileNotFound || r == oqa::rc::kPathNotFound || r == oqa::rc::kFalse) {
      return oqa::rc::kOk;
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROGRESS_TAG "Error check of existing file <" << path.c_str() << "> with status 0x"
          << std::hex << static_cast<unsigned>(r);
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << PROGRESS_TAG "Remove saved progress";
    oqa::types::string_t native;
    r = oqa::text::Utf16ToUtf8(path.view(), native);
    if (oqa::Succeeded(r)) r = oqa::filesystem::RemoveFile(native.c_str());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROGRESS_TAG "Error remove file <" << path.c_str() << "> with status 0x" << std::hex
          << static_cast<unsigned>(r);
      return r;
    }
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// Takes over a new plan in place of the one before. planned_ counts how often each folder is asked
// for, and plannedCount_ is the sum: for the folders A, B, A they hold 2, 1 and 3. Scanners that
// are not custom are left out.
oqa::result_t ScanProgressManager::SetPlannedCustomScanners(
    const task::_MalwareScanParameters& parameters) {
  try {
    ClearPlanned();
    for (const malware_scan::ScannerInfo& scanner : parameters.scanners) {
      if (scanner.scannerType != malware_scan::kScannerTypeCustom) continue;
      if (const std::shared_ptr<const malware_scan::FolderList>& list = scanner.target.folders) {
        // The folders stay in the shared list; only how often each is planned is kept.
        plannedLists_.push_back(list);
        // The keys are views into the shared list, which stays alive through the share put in
        // plannedLists_ just before; without it they would dangle once the parameters are gone.
        for (std::size_t i = 0; i < list->size(); ++i) ++planned_[(*list)[i]];
        plannedCount_ += list->size();
        continue;
      }
      // A single folder has no shared owner, so its text is copied first and the key looks into
      // the copy.
      ++planned_[plannedText_.Keep(TargetView(scanner))];
      ++plannedCount_;
    }
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// Puts the loaded records on a planned custom scanner; one without a record stays as it was. The
// in-progress record is asked before the finished ones, so a folder that has both is resumed.
oqa::result_t ScanProgressManager::ApplySavedProgress(malware_scan::ScannerInfo& scanner) {
  try {
    if (scanner.scannerType != malware_scan::kScannerTypeCustom) return oqa::rc::kOk;
    if (scanner.target.folders) {
      // A record of many folders keeps the marks of those that have any, by their place.
      std::vector<malware_scan::FolderResume> marks;
      std::size_t index = 0;
      malware_scan::ForEachPlannedFolder(
          scanner, GetAllocator(), [&](const malware_scan::ScannerInfo& folder) {
            // The folder handed in is const, so the marks go on a copy, through the same rules as
            // for a single folder.
            malware_scan::ScannerInfo marked(folder);
            (void)ApplySavedProgress(marked);
            if (marked.target.resumeState != 0) {
              marks.push_back(malware_scan::FolderResume{index, marked.target.resumeState,
                                                         marked.target.resumeClass,
                                                         marked.target.lastCheckedPath});
            }
            // Folders without a mark are counted too, so a mark's index is its folder's place:
            // with marks on the first and third of three folders, the indexes are 0 and 2.
            ++index;
          });
      // Replaces the earlier marks, also with an empty list when no folder has a record.
      scanner.target.folderResume = std::move(marks);
      return oqa::rc::kOk;
    }
    if (SameCustomTarget(current_, scanner)) {
      scanner.target.resumeState = kResumeInProgress;
      scanner.target.resumeClass = kProgressLastCheckedClass;
      scanner.target.lastCheckedPath = current_.target.lastCheckedPath;
    } else if (FinishedHolds(scanner)) {
      scanner.target.resumeState = kResumeFinished;
    }
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// ---- what the manager remembers
// -------------------------------------------------------------------

std::u16string_view ScanProgressManager::KeptTexts::Keep(std::u16string_view text) {
  // Copies a text into a block and returns a view that holds until Clear. Blocks are not resized,
  // and when blocks_ grows only the pointers move, so earlier views stay good.
  constexpr std::size_t kBlock = 1u << 16;
  // With 65,530 of 65,536 units used, a text of 10 units opens a new block and the last 6 stay
  // unused. A text of 70,000 units gets a block of exactly its own size.
  if (blocks_.empty() || text.size() > room_ - used_) {
    room_ = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique<char16_t[]>(room_));
    used_ = 0;
  }
  char16_t* const at = blocks_.back().get() + used_;
  std::copy(text.begin(), text.end(), at);
  used_ += text.size();
  return std::u16string_view(at, text.size());
}

// Views given out by Keep are dead after this, so their containers are cleared first, as
// ClearPlanned and Reset do.
void ScanProgressManager::KeptTexts::Clear() noexcept {
  blocks_.clear();
  used_ = 0;
  room_ = 0;
}

bool ScanProgressManager::FinishedHolds(const malware_scan::ScannerInfo& scanner) const {
  return scanner.scannerType == malware_scan::kScannerTypeCustom &&
         finishedTargets_.count(TargetView(scanner)) != 0;
}

// A scanner that is not custom has no target for the file and is only counted, which lets
// OnScanFinished know that something ended. For a custom one, finished_ keeps the order for the
// file and finishedTargets_ answers lookups, both on the same kept text. Duplicates are not looked
// for here: the callers ask FinishedHolds first.
void ScanProgressManager::AppendFinished(const malware_scan::ScannerInfo& scanner) {
  if (scanner.scannerType != malware_scan::kScannerTypeCustom) {
    ++finishedOthers_;
    return;
  }
  const std::u16string_view kept = finishedText_.Keep(TargetView(scanner));
  finished_.push_back(kept);
  finishedTargets_.insert(kept);
}

void ScanProgressManager::ClearPlanned() {
  planned_.clear();
  plannedCount_ = 0;
  plannedLists_.clear();
  plannedText_.Clear();
}

// Forgets what was done but not what is planned; OnScanFinished calls ClearPlanned as well when
// the plan has to go too.
void ScanProgressManager::Reset() {
  finished_.clear();
  finishedTargets_.clear();
  finishedOthers_ = 0;
  finishedText_.Clear();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    lastChecked_.clear();
  }
  current_ = malware_scan::ScannerInfo(GetAllocator());
}

// Strikes the running custom folder off the plan together with its repeats. With A planned twice
// and B once, closing A takes the count from 3 to 1, and closing B takes it to 0, which removes
// the file and resets the records. With nothing planned it does nothing.
void ScanProgressManager::CloseCurrentScanner() {
  if (plannedCount_ == 0) return;
  if (current_.scannerType == malware_scan::kScannerTypeCustom) {
    const auto found = planned_.find(TargetView(current_));
    if (found != planned_.end()) {
      plannedCount_ -= found->second;
      planned_.erase(found);
    }
  }
  if (plannedCount_ != 0) return;
  OQA_TRACE(GetTracer(), kTraceInfo) << PROGRESS_TAG "All planned custom scans is complete";
  if (!path_.empty()) RemoveProgressFile(path_);
  Reset();
}

oqa::result_t ScanProgressManager::AddFinishedTarget(const oqa::types::u16string_t& target) {
  try {
    malware_scan::ScannerInfo record(GetAllocator());
    record.osScannerType = kRunningSystem;
    record.scannerType = malware_scan::kScannerTypeCustom;
    record.target.kind = kProgressTargetKind;
    record.target.targetClass = kProgressTargetClass;
    record.target.path = target;
    // A folder that is named twice is recorded once, and the second time is still a success.
    if (FinishedHolds(record)) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << PROGRESS_TAG "Completed scan <" << target.c_str() << "> is dublicate of exists";
      return oqa::rc::kOk;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << PROGRESS_TAG "Completed scan <" << target.c_str() << ">";
    AppendFinished(record);
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// Takes the in-progress entry of the file. There is room for one: a second gets kAlreadyDone and
// changes nothing. Both paths are required, as resuming needs the folder and the place reached in
// it.
oqa::result_t ScanProgressManager::SetPartialScan(const oqa::types::u16string_t& target,
                                                  const oqa::types::u16string_t& last_checked) {
  try {
    if (target.empty() || last_checked.empty()) return oqa::rc::kInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!current_.target.path.empty() || !lastChecked_.empty()) {
      OQA_TRACE(GetTracer(), kTraceWarning) << PROGRESS_TAG "Duplicate information of partial scan";
      return oqa::rc::kAlreadyDone;
    }
    malware_scan::ScannerInfo record(GetAllocator());
    record.osScannerType = kRunningSystem;
    record.scannerType = malware_scan::kScannerTypeCustom;
    record.target.kind = kProgressTargetKind;
    record.target.targetClass = kProgressTargetClass;
    record.target.path = target;
    record.target.resumeState = kResumeInProgress;
    record.target.resumeClass = kProgressLastCheckedClass;
    record.target.lastCheckedPath = last_checked;
    current_ = std::move(record);
    // Held in two places for two readers: ApplySavedProgress takes it from current_, WriteDocument
    // from lastChecked_.
    lastChecked_ = last_checked;
    OQA_TRACE(GetTracer(), kTraceInfo) << PROGRESS_TAG "Partial scan <" << target.c_str()
                                       << ">, last checked file <" << last_checked.c_str() << ">";
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// ---- the progress file --------------------------------------------------------------------------

oqa::result_t ScanProgressManager::SaveProgress() {
  try {
    if (path_.empty()) return oqa::rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << PROGRESS_TAG "Save custom scan progress to <" << path_.c_str() << ">";
    // The file is opened as a new one below, so an old one has to go first; if it cannot be
    // removed, nothing is saved.
    oqa::result_t r = RemoveProgressFile(path_);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<oqa::IIO> io;
    r = OpenProgressFile(true, io.put());
    if (oqa::Failed(r)) return r;
    r = WriteDocument(io.get());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROGRESS_TAG "Error write custom scan progress data to file <" << path_.c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    }
    return r;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// With create it makes a new file for writing, without it opens an existing one for reading. The
// output is set only on success, and the reference then belongs to the caller.
oqa::result_t ScanProgressManager::OpenProgressFile(bool create, oqa::IIO** io) {
  oqa::objptr_t<oqa::IFileFactory> factory;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, factory);
  if (oqa::Failed(r)) {
    TraceProgressFailure(GetTracer(), "Can't find wubx file factory with error ", r);
    return r;
  }
  oqa::objptr_t<oqa::IIO> opened;
  r = factory->CreateFile(path_.c_str(), create ? oqa::kAccessReadWrite : oqa::kAccessRead,
                          oqa::kShareRead, create ? oqa::kCreateNew : oqa::kOpenExisting,
                          create ? 0 : oqa::kOpenInputFile, opened.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << PROGRESS_TAG << (create ? "Can't open\\create" : "Can't open")
        << " custom scan progress file <" << path_.c_str() << "> with error 0x" << std::hex
        << static_cast<unsigned>(r);
    return r;
  }
  if (!opened) {
    OQA_TRACE(GetTracer(), kTraceError) << PROGRESS_TAG "Invalid custom scan progress file io";
    return oqa::rc::kUnexpected;
  }
  *io = opened.detach();
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::WriteDocument(oqa::IIO* io) {
  try {
    // The document is built whole in memory and written with one call. The three bytes in front
    // are the UTF-8 byte order mark.
    std::string document("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    document.append("<CustomScanProgress>\r\n");
    oqa::types::u16string_t target(GetAllocator());
    for (const std::u16string_view done : finished_) {
      target.assign(done.data(), done.size());
      // A folder that cannot be written as UTF-8 is left out, and the others are still saved.
      AppendProgressEntry(document, "Finished", target, nullptr);
    }
    if (current_.scannerType == malware_scan::kScannerTypeCustom) {
      // Held while lastChecked_ is copied into the document, since OnObjectScanFinished changes it
      // under the same lock.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      AppendProgressEntry(document, "InProgress", current_.target.path, &lastChecked_);
    }
    document.append("</CustomScanProgress>\r\n");

    oqa::result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
    if (oqa::Failed(r)) {
      TraceProgressFailure(GetTracer(), "Error seek to begin of file with status ", r);
      return r;
    }
    const auto size = static_cast<std::uint32_t>(document.size());
    std::uint32_t written = 0;
    r = io->Write(document.data(), size, &written);
    if (oqa::Failed(r)) {
      TraceProgressFailure(GetTracer(), "Error write data to file with status ", r);
      return r;
    }
    // Write can succeed with fewer bytes than asked for, and a truncated document must not pass as
    // saved.
    if (written != size) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROGRESS_TAG "Error write data to file. Unexpected size of written 0x" << std::hex
          << written << " != 0x" << size << " ";
      return oqa::rc::kUnexpected;
    }
    // Ends the file at the last byte written, so nothing can follow the closing tag.
    r = io->SetSize(size);
    if (oqa::Failed(r)) {
      TraceProgressFailure(GetTracer(), "Error set size of file with status ", r);
      return r;
    }
    return oqa::rc::kOk;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t ScanProgressManager::LoadProgress() {
  try {
    if (path_.empty()) return oqa::rc::kNotInitialized;
    oqa::objptr_t<oqa::IIO> io;
    oqa::result_t r = OpenProgressFile(false, io.put());
    if (oqa::Failed(r)) return r;
    // Parsed from a copy read whole under the limit.
    std::string bytes;
    r = oqa::filesystem::ReadInputStream(io.get(), kScanProgressFileLimit, bytes);
    // The file's stream is let go here; from the next line on io is the copy in memory, and the
    // parser reads that.
    io = nullptr;
    if (oqa::Succeeded(r)) r = oqa::filesystem::CreateMemoryInputStream(std::move(bytes), io.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROGRESS_TAG "Can't open custom scan progress file <" << path_.c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = ReadDocument(io.get());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROGRESS_TAG "Error load custom scan progress data to file <" << path_.c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    }
    return r;
  } catch (...) {
    return PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
}

// Goes through the children of the root. An error of the storage ends the reading, but a bad
// Scanner entry does not: ReadEntry only traces it, so the good entries around it still count.
// Nodes with other names are passed over.
oqa::result_t ScanProgressManager::ReadDocument(oqa::IIO* io) {
  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, xml);
  if (oqa::Failed(r)) {
    TraceProgressFailure(GetTracer(), "Can't query xml factory with error ", r);
    return r;
  }
  oqa::objptr_t<oqa::IStorage> root;
  r = xml->OpenStorage(io, 1, root.put());
  if (oqa::Failed(r)) {
    TraceProgressFailure(GetTracer(), "Can't read xml file with error ", r);
    return r;
  }
  std::uint32_t count = 0;
  r = root->GetNodeCount(&count);
  if (oqa::Failed(r)) return r;
  for (std::uint32_t i = 0; i < count; ++i) {
    oqa::objptr_t<oqa::IStorage> child;
    r = root->GetNodeAt(i, child.put());
    if (oqa::Failed(r)) return r;
    char name[kNodeNameSize] = {};
    // Passes the buffer's room to GetName, and is set anew on each turn because the call gets a
    // pointer to it.
    std::uint32_t size = kNodeNameSize;
    r = child->GetName(name, &size);
    if (oqa::Failed(r)) return r;
    if (IsScannerNode(name)) ReadEntry(child.get());
  }
  return oqa::rc::kOk;
}

// Turns one Scanner entry into a record. The two status words are compared exactly, so they have
// to stay the same as those WriteDocument writes.
void ScanProgressManager::ReadEntry(oqa::IStorage* entry) {
  oqa::types::u16string_t target(GetAllocator());
  bool missing = false;
  oqa::result_t r = ReadChildText(entry, "TargetPath", &target, &missing);
  if (oqa::Failed(r)) {
    TraceProgressFailure(GetTracer(),
                         missing ? "Wrong file format. Missing <TargetPath> status "
                                 : "Wrong file format. Can't read <TargetPath> with status ",
                         r);
    return;
  }
  oqa::types::variant_t status = oqa::types::variant_t::FromString(oqa::types::string_t());
  std::string status_text;
  // A status that is missing or cannot be read leaves the text empty, which matches neither word
  // and ends in the warning at the bottom.
  if (oqa::Succeeded(entry->GetValue("Status", &status, 0))) {
    const oqa::types::string_t& text = status.get<oqa::types::string_t>();
    status_text.assign(text.data(), text.size());
  }
  if (status_text == "Finished") {
    AddFinishedTarget(target);
    return;
  }
  if (status_text == "InProgress") {
    oqa::types::u16string_t last_checked(GetAllocator());
    r = ReadChildText(entry, "LastCheckedPath", &last_checked, &missing);
    if (oqa::Failed(r)) {
      TraceProgressFailure(GetTracer(),
                           missing ? "Wrong file format. Missing <LastCheckedPath> status "
                                   : "Wrong file format. Can't read <LastCheckedPath> with status ",
                           r);
      return;
    }
    // An entry with an empty path, or one after an in-progress entry already taken, is refused
    // there, and the reading goes on.
    SetPartialScan(target, last_checked);
    return;
  }
  OQA_TRACE(GetTracer(), kTraceWarning)
      << PROGRESS_TAG "Unexpected \"Status\" value <" << std::string_view(status_text) << ">";
}

// ---- the notifications --------------------------------------------------------------------------

oqa::result_t ScanProgressManager::OnTaskStart(const task::TaskIdentity*) { return oqa::rc::kOk; }

// Only notes the stop. The file is written in OnScanFinished, when the last checked object is
// known.
oqa::result_t ScanProgressManager::OnTaskStop(const task::TaskIdentity*) {
  stopped_.store(true);
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnTaskFinish(const task::TaskIdentity*) { return oqa::rc::kOk; }

// Starts without a running scanner. If the in-progress record from the file stayed in current_,
// OnScannerStarted would take it for a scanner that has just ended and list its folder as
// finished. The finished records stay, so a second stop saves them again.
oqa::result_t ScanProgressManager::OnScanStarted(const malware_scan::ScannerList&, bool ad_pass) {
  try {
    adPass_ = ad_pass;
    stopped_.store(false);
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      lastChecked_.clear();
    }
    current_ = malware_scan::ScannerInfo(GetAllocator());
  } catch (...) {
    PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnScannerCreated(const malware_scan::ScannerInfo&,
                                                    std::uint32_t) {
  return oqa::rc::kOk;
}

// The start of a scanner is taken as the end of the one in current_, which is then recorded as
// finished and struck off the plan.
oqa::result_t ScanProgressManager::OnScannerStarted(const malware_scan::ScannerInfo& scanner,
                                                    std::uint32_t, std::uint32_t) {
  try {
    if (adPass_) return oqa::rc::kOk;
    if (current_.scannerType != malware_scan::kScannerTypeUnknown) {
      // A custom folder already among the finished ones is not listed again; the other scanners
      // are only counted, so they need no such check.
      if (current_.scannerType != malware_scan::kScannerTypeCustom || !FinishedHolds(current_)) {
        AppendFinished(current_);
      }
      CloseCurrentScanner();
    }
    // Has to come after CloseCurrentScanner, which may call Reset and so empty current_.
    current_ = scanner;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    lastChecked_.clear();
  } catch (...) {
    PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnProgressCalculationStarted(const malware_scan::ScannerInfo&) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnProgressCalculationFinished(const malware_scan::ScannerInfo&) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnScanFinishing(bool) { return oqa::rc::kOk; }

oqa::result_t ScanProgressManager::OnScanFinished(bool) {
  try {
    // A pass started with ad_pass leaves the records and the file alone, as in OnScannerStarted
    // and OnObjectScanFinished.
    if (adPass_) return oqa::rc::kOk;
    if (stopped_.load()) {
      // The scanner that was running stays current: a custom one is written as in progress.
      if (plannedCount_ != 0 && (!finished_.empty() || finishedOthers_ != 0 ||
                                 current_.scannerType == malware_scan::kScannerTypeCustom)) {
        SaveProgress();
      } else if (!path_.empty()) {
        // Reached when nothing planned is left, or when the stop came before any scanner ended and
        // no custom one was running: there is nothing to resume, and an older file must not stay.
        RemoveProgressFile(path_);
      }
      return oqa::rc::kOk;
    }
    // The last scanner has no successor whose start would close it, so it is closed here.
    CloseCurrentScanner();
    if (plannedCount_ != 0) {
      OQA_TRACE(GetTracer(), kTraceWarning)
          << PROGRESS_TAG "Unexpected count of planned custom scans";
      // Folders remain in the count when they had no scanner of their own, for instance one that
      // lay inside another planned folder. The scan ran to its end all the same, so there is
      // nothing to resume and both the records and the plan are cleared.
      if (!path_.empty()) RemoveProgressFile(path_);
      Reset();
      ClearPlanned();
    }
  } catch (...) {
    PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnProgress(std::uint32_t) { return oqa::rc::kOk; }

oqa::result_t ScanProgressManager::OnObjectScanStarted(const malware_scan::ObjectInfo&) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnObjectScanFinished(const malware_scan::ObjectInfo& object,
                                                        const malware_scan::ObjectScanResult&) {
  try {
    if (adPass_) return oqa::rc::kOk;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Each finished object replaces the one before; the last becomes LastCheckedPath if the scan
    // is stopped.
    lastChecked_ = object.path.path;
  } catch (...) {
    PROGRESS_HANDLE_EXCEPTION(__LINE__);
  }
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnThreatDetected(const malware_scan::ThreatInfo&) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnActionSelected(const malware_scan::ThreatInfo&,
                                                    const std::uint8_t*) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnDisinfectionStarted(bool) { return oqa::rc::kOk; }

oqa::result_t ScanProgressManager::OnDisinfectionFinished(bool) { return oqa::rc::kOk; }

oqa::result_t ScanProgressManager::OnObjectDisinfectionStarted(const malware_scan::ObjectInfo&,
                                                               const std::uint8_t*) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnObjectDisinfectionFinished(
    const malware_scan::ThreatInfo&, const malware_scan::ObjectDisinfectionResult&) {
  return oqa::rc::kOk;
}

oqa::result_t ScanProgressManager::OnActiveDisinfectionStarted() { return oqa::rc::kOk; }

oqa::result_t ScanProgressManager::OnPrepareToOsReboot() { return oqa::rc::kOk; }

}  // namespace zeph
