// The report object: the report file's name, its metadata and event-block list in the XML
// storage, the flush that renews "LastModification", and deletion.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/app_core_services.h"
#include "report_impl.h"

namespace zeph {

using oqa::result_t;
using oqa::datetime::datetime_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::types::u16string_t;
using oqa::types::variant_t;
namespace rc = oqa::rc;

namespace {

// Creates or opens one report file and keeps its XML tree: a metadata node and a list of
// event-block nodes. OpenOrCreate must succeed first; until then the other public operations
// return kNotInitialized. It picks a file factory, builds or reads the tree on the opened file,
// and stores the handles in the members together at the end. Blocks are then added or fetched
// under the lock, and Flush stamps the modification time and writes the tree out. The destructor
// flushes, lets go of the nodes, and may mark the file for deletion before closing it.
constexpr oqa::service_id_t kScramblingFileFactoryKey = 0xb21198d6;
constexpr oqa::service_id_t kXmlStorageKey = 0x6332d8fd;
// Written into new reports and compared for equality on opening, so raising it makes existing
// reports fail with kNotSupported.
constexpr std::uint32_t kMetadataVersion = 1;
// The exact length that the expanded PCID must have; with any other length, creating a report
// fails.
constexpr std::size_t kPcidLength = 38;
// Added after the full file name, which then ends in ".zrp.enc1", so a plain and a scrambled
// report of the same second have different names.
constexpr char16_t kScrambledSuffix16[] = u".enc1";

u16string_t Widen(const char* text) {
  u16string_t out;
  // The step through unsigned char prevents sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9 and not 0x00E9. Each byte becomes one UTF-16 unit, which is right for
  // the ASCII text formatted in this file but would garble multi-byte UTF-8.
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

}  // namespace

u16string_t ReportFileName(datetime_t time) {
  std::tm local{};
  oqa::datetime::ToLocalTime(time, local);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03, as in
  // "report_2024.03.05_07.08.09.zrp". The name is in local time and resolves to one second, so two
  // reports of the same second and folder collide.
  std::snprintf(name, sizeof(name), "report_%4d.%02d.%02d_%02d.%02d.%02d.zrp", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return Widen(name);
}

ReportImpl::ReportImpl(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), path_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RM_TAG "Constructing report " << static_cast<const void*>(this);
}

ReportImpl::~ReportImpl() {
  // Has to come before the members are cleared, since it works through them. For a report that was
  // not opened or is read-only it returns an error code without writing, and the result is
  // ignored.
  Flush();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall): this class's own Flush is meant.
  // The nodes are released before io_, the file their storage was built on. The deletion mark has
  // to be set in between, while io_ is still open.
  event_blocks_ = nullptr;
  metadata_ = nullptr;
  root_ = nullptr;
  // A run that wrote no block leaves no report behind.
  if (opened_ && !read_only_ && blocks_added_ == 0) MarkDeleteOnClose();
  io_ = nullptr;
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RM_TAG "Destructing report " << static_cast<const void*>(this);
  // The lock exists once OpenOrCreate got past its first step, even if opening failed later.
  if (lock_created_) ::pthread_rwlock_destroy(&lock_);
}

pthread_rwlock_t* ReportImpl::Lock() {
  // Throws rather than handing out a lock that was not initialised. The methods that call this
  // turn the exception into a result code in their catch-all.
  if (!lock_created_) OQA_THROW_RESULT_TEXT(rc::kUnexpected, "Expression failed");
  return &lock_;
}

result_t ReportImpl::OpenOrCreate(const char16_t* folder, const datetime_t* time, bool read_only,
                                  bool scrambled) try {
  oqa::ITracer* const tracer = GetTracer();
  if (!folder || !time) return rc::kInvalidArgument;
  // The lock survives a failed attempt, so a further call does not initialise it a second time.
  if (!lock_created_) {
    const result_t r = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << RM_TAG "Can't create lock with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    lock_created_ = true;
  }
  read_only_ = read_only;
  u16string_t path(folder, GetAllocator());
  // The path is rebuilt from the folder and the time, so opening an existing report needs the same
  // second, the same local time zone and the same scrambled flag as its creation.
  path.push_back(u'/');
  path.append(ReportFileName(*time).c_str());
  if (scrambled) path.append(kScrambledSuffix16);

  oqa::objptr_t<oqa::IFileFactory> files;
  // Both factories are used through the same interface, so from here on the code does not depend
  // on whether the file is scrambled.
  result_t r = oqa::GetServiceAs(
      GetServiceLocator(), scrambled ? kScramblingFileFactoryKey : oqa::kPlainFileFactoryService,
      files);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << RM_TAG "Can't find file factory with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  oqa::objptr_t<oqa::IIO> io;
  if (read_only) {
    // Reading asks for an existing file and shares all access, so a missing report is an error and
    // is not created.
    r = files->CreateFile(path.c_str(), oqa::kAccessRead, oqa::kShareAll, oqa::kOpenExisting, 0,
                          io.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Can't open report <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
  } else {
    // Never over an existing report: a second run of the same second must not truncate it.
    r = files->CreateFile(path.c_str(), oqa::kAccessReadWrite, oqa::kShareRead, oqa::kCreateNew, 0,
                          io.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Can't open\\create report <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
  }
  // Covers a factory that reports success without delivering a file; the storage calls below need
  // one.
  if (!io) {
    OQA_TRACE(tracer, kTraceError) << RM_TAG "Invalid report io";
    return rc::kUnexpected;
  }

  std::tm local{};
  oqa::datetime::ToLocalTime(*time, local);
  // A negative tm_isdst leaves it to the conversion to work out whether daylight saving applies at
  // that local time.
  local.tm_isdst = -1;
  // The round trip through std::tm drops fractions of a second, as that structure has no field for
  // them: 12:00:00.750 becomes 12:00:00. The creation time thus agrees with the one in the file
  // name.
  const datetime_t creation = oqa::datetime::FromLocalTime(local);

  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
  r = oqa::GetServiceAs(GetServiceLocator(), kXmlStorageKey, xml);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << RM_TAG "Can't query xml factory with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }

  // The handles stay in locals until every step has succeeded. An early return releases them and
  // leaves the members and opened_ as they were.
  oqa::objptr_t<oqa::IStorage> root, metadata, blocks;
  if (read_only) {
    r = xml->OpenStorage(io.get(), 1, root.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Can't open xml file <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = root->GetNode("Metadata", metadata.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Metadata wasn't found in <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    variant_t version = variant_t::FromUInt32(0);
    r = metadata->GetValue("Version", &version, 0);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Metadata version wasn't found in <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    const std::uint32_t number = version.get<std::uint32_t>();
    // The version is checked before the event blocks are looked up, so a report of another format
    // is refused before its blocks are touched.
    if (number != kMetadataVersion) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Unsupported metadata version = " << number;
      return rc::kNotSupported;
    }
    r = root->GetNode("EventBlocks", blocks.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Event blocks wasn't found in <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
  } else {
    r = xml->CreateStorage(io.get(), "Report", root.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Can't create xml file <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = root->AddNode("Metadata", metadata.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Metadata wasn't added in <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    u16string_t pcid(GetAllocator());
    // A new report cannot be created without a PCID: a failed lookup or a wrong length ends the
    // creation before any metadata value is set.
    r = GetPcid(pcid);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << RM_TAG "Can't get PCID with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    if (pcid.size() != kPcidLength) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Invalid PCID";
      return rc::kUnexpected;
    }
    const variant_t version = variant_t::FromUInt32(kMetadataVersion);
    metadata->SetValue("Version", &version, 0);
    const variant_t pcid_value = variant_t::FromU16String(pcid);
    metadata->SetValue("PCID", &pcid_value, 0);
    r = root->AddNode("EventBlocks", blocks.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RM_TAG "Event blocks wasn't added in <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
  }

  // Nothing can return early from here on. opened_ has to be set before the first Flush, which
  // would otherwise answer kNotInitialized and write nothing.
  io_ = std::move(io);
  root_ = std::move(root);
  metadata_ = std::move(metadata);
  event_blocks_ = std::move(blocks);
  path_ = std::move(path);
  creation_time_ = creation;
  opened_ = true;
  // A new report file holds its metadata and the empty block list from the start.
  if (!read_only_) Flush();
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

result_t ReportImpl::GetPcid(u16string_t& out) {
  oqa::ITracer* const tracer = GetTracer();
  out.clear();
  oqa::objptr_t<oqa::IEnvironment> environment;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, environment);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << RM_TAG "Get environment with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  constexpr char16_t kPcidVariable[] = u"%PCID%";
  r = environment->ExpandEnvironmentVars(kPcidVariable, &out);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << RM_TAG "Get expand environment var %PCID% with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // Text that comes back unchanged means the variable was not expanded. It is cleared and reported
  // as kNotFound, so the literal "%PCID%" does not end up as the identifier.
  if (out.view() == oqa::types::u16string_view(kPcidVariable)) {
    out.clear();
    return rc::kNotFound;
  }
  return rc::kOk;
}

result_t ReportImpl::GetCreationTime(datetime_t* out) try {
  if (!out) return rc::kInvalidArgument;
  // Until the report is opened there is no creation time to give; *out is then left untouched.
  if (!opened_) return rc::kNotInitialized;
  *out = creation_time_;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

result_t ReportImpl::Flush() try {
  if (!opened_) return rc::kNotInitialized;
  if (read_only_) return rc::kNotImplemented;
  // A report that holds nothing since it was last written is not written again, nor is its
  // modification time moved.
  const oqa::objptr_t<app_core::IXmlDocumentChanges> changes =
      oqa::QueryInterfaceAs<app_core::IXmlDocumentChanges>(root_.get());
  // This has to be asked before LastModification is set below, or the time would already have
  // moved. If the storage does not offer the interface, changes is null and the report is written
  // each time.
  if (changes && !changes->HasUnwrittenChanges()) return rc::kOk;
  // Every part is written even after one failed; the first failure is the answer.
  result_t first = rc::kOk;
  const auto keep = [&first](result_t r) {
    if (oqa::Succeeded(first) && oqa::Failed(r)) first = r;
  };
  // Writing goes from the inside out: the blocks, the metadata, the root that contains both, and
  // the file last, so that it flushes what the storage has handed to it.
  keep(event_blocks_->Flush());
  if (metadata_) {
    const datetime_t now = oqa::datetime::Now();
    std::tm local{};
    oqa::datetime::ToLocalTime(now, local);
    // Dividing by 10'000 turns the time value into milliseconds, and the remainder is the part
    // within the second: 12'345'678 gives 1234 and then 234. Adding 1000 and taking the remainder
    // again keeps times before the epoch in range, as -5 becomes 995.
    const long long milliseconds = ((now / 10'000) % 1000 + 1000) % 1000;
    char text[64];
    // Gives local time such as "2024.03.05 07:08:09.042".
    std::snprintf(text, sizeof(text), "%04d.%02d.%02d %02d:%02d:%02d.%03lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);
    const variant_t value = variant_t::FromU16String(Widen(text));
    metadata_->SetValue("LastModification", &value, 0);
    keep(metadata_->Flush());
  }
  keep(root_->Flush());
  keep(io_->Flush());
  return first;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

result_t ReportImpl::AddEventBlock(IReportEventBlock** out) try {
  oqa::ITracer* const tracer = GetTracer();
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (!opened_) return rc::kNotInitialized;
  if (read_only_) return rc::kNotImplemented;
  char name[32];
  oqa::objptr_t<oqa::IStorage> node;
  result_t r;
  {
    // Choosing the name and adding the node happen under one lock, so two callers cannot both get
    // "Block0". The scope ends before the block object is created.
    oqa::sync::ExclusiveLock hold(Lock());
    std::snprintf(name, sizeof(name), "Block%u", blocks_added_);
    // Advances even if adding the node or creating the block fails, so a number is not used twice
    // and the names may have gaps. The destructor reads the same counter to decide whether the
    // report is kept.
    ++blocks_added_;
    r = event_blocks_->AddNode(name, node.put());
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << RM_TAG "Can't add event block with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = CreateReportEventBlock(GetServiceLocator(), this, node.get(), false, out);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << RM_TAG "Can't create event block (rw) with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    // The node was already added, so it is taken out again; otherwise the report would list a
    // block that no caller ever received.
    event_blocks_->RemoveNode(name);
    event_blocks_->Flush();
    return r;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

result_t ReportImpl::GetEventBlockCount(std::uint32_t* out) try {
  if (!out) return rc::kInvalidArgument;
  if (!opened_) return rc::kNotInitialized;
  // Counting changes nothing, so a shared lock is enough to keep it apart from AddEventBlock's
  // insertion.
  oqa::sync::SharedLock hold(Lock());
  const result_t r = event_blocks_->GetNodeCount(out);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << RM_TAG "Can't get event block count with error 0x"
                                        << std::hex << static_cast<unsigned>(r);
    return r;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

result_t ReportImpl::GetEventBlock(std::uint32_t index, IReportEventBlock** out) try {
  oqa::ITracer* const tracer = GetTracer();
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (!opened_) return rc::kNotInitialized;
  oqa::sync::ExclusiveLock hold(Lock());
  oqa::objptr_t<oqa::IStorage> node;
  // The index is a position in the node list and not the number in the node's name, since failed
  // additions leave gaps in the numbering.
  result_t r = event_blocks_->GetNodeAt(index, node.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << RM_TAG "Can't get event block with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // The block is created read-only, even when the report itself is open for writing.
  r = CreateReportEventBlock(GetServiceLocator(), this, node.get(), true, out);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << RM_TAG "Can't create event block (ro) with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

result_t ReportImpl::MarkDeleteOnClose() {
  // The mark is a property of the open file, so the report can still be used until io_ is
  // released. If the file object offers no property bag, the error goes back to the caller and the
  // file stays.
  oqa::objptr_t<oqa::IPropertyBag> bag;
  result_t r = oqa::QueryInterfaceAs(io_.get(), bag);
  if (oqa::Failed(r)) return r;
  const oqa::PropertyValue on = oqa::PropertyValue::FromBool(true);
  return bag->SetProperty(oqa::kDeleteOnCloseProperty, &on);
}

result_t ReportImpl::Delete() try {
  if (!opened_) return rc::kNotInitialized;
  // A writable report is deleted when its file closes, whereas a read-only one is unlinked at once
  // by its path. On POSIX systems unlink removes just the name, so a file that is still open stays
  // readable until it is closed.
  if (!read_only_) return MarkDeleteOnClose();
  oqa::types::string_t narrow;
  result_t r = oqa::text::Utf16ToUtf8(path_.view(), narrow);
  if (oqa::Failed(r)) return r;
  // errno is read straight after the failed call, before another library call can change it.
  if (::unlink(narrow.c_str()) != 0) return oqa::ResultFromErrno(errno);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

}  // namespace zeph
