// The cloud helper's statistics: the records it builds from its callers' facts and the system's
// (operating system, security products, product language, machine id, time), and how it hands
// them to the cloud library, synchronously or through the library's queue.
#include <cstdio>
#include <cstring>
#include <ios>
#include <new>
#include <typeinfo>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/system/os_info.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/rpn_requirements.h"
#include "rpn_helper_internal.h"
#include "source/platform/system_info.h"
#include "source/rpn_helpers/rpn_helper.h"

namespace RPN_Lib {

using oqa::objptr_t;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::u16string_t;
using rpn::stat::LicenseInfo;
using rpn::stat::PMX2Statistics;
using rpn_threat_stat::RpnOdsDetectInfo;
using rpn_threat_stat::RpnRevokedDetectInfo;
namespace rc = oqa::rc;

namespace {

// This text is both what gets expanded and what the result is compared with: FillSystemFacts and
// SendPqkStat take a result equal to it as a sign that nothing was substituted, so both uses must
// share the one spelling.
constexpr char16_t kLocalization[] = u"%Localization%";

// How the statistics name the architectures that the system calls otherwise.
const struct {
  const char16_t* system;
  const char16_t* statistics;
} kArchitectureNames[] = {
    {u"x64", u"x86_64"},
    {u"x86", u"i386"},
};

// The outcomes of an install offer: their names in the log and their case numbers.
const struct {
  AdsStatus status;
  const char* name;
  // Must not be 0: SendAdsStat starts its search from 0 and afterwards reads 0 as a sign that no
  // row matched the status.
  std::uint8_t case_number;
} kAdsOutcomes[] = {
    {AdsStatus::kAlwaysOff, "ADS_ALWAYS_OFF", 8},
    {AdsStatus::kCancelInstall, "ADS_CANCEL_INSTALL", 9},
    {AdsStatus::kAgreeInstall, "ADS_AGREE_INSTALL", 10},
};

// The text in the C locale's multibyte form; a character without one throws std::bad_cast.
oqa::types::string_t ToMultiByteString(const u16string_t& text) {
  oqa::types::string_t out;
  const result_t r = oqa::text::Utf16ToMultiByte(text.begin(), text.end(), out);
  // Memory shortage is told apart from unconvertible text, so each leaves as its own exception
  // type. FillDetection handles neither; the catch block of SendOdsStat or SendFaStat turns it
  // into a result, and the record is not sent.
  if (r == rc::kOutOfMemory) throw std::bad_alloc();
  if (oqa::Failed(r)) throw std::bad_cast();
  return out;
}

// A security product's title: its name, and its version after a blank when there is one.
u16string_t ProductTitle(const u16string_t& name, const u16string_t& version) {
  u16string_t title(name);
  // A version without a name is dropped and the title stays empty. "Foo" with "1.2" gives "Foo
  // 1.2"; "Foo" with an empty version gives "Foo".
  if (!name.empty() && !version.empty()) {
    title += u" ";
    title += version;
  }
  return title;
}

// The first three letters of a language name, five bits each ("ru" is 690, "en" 453).
std::uint16_t PackLanguage(const u16string_t& language) {
  oqa::types::string_t utf8;
  if (oqa::Failed(oqa::text::Utf16ToUtf8(language.view(), utf8))) return 0;
  std::uint32_t packed = 0;
  for (std::uint64_t i = 0; i < 3 && i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Packing stops at the first non-letter, which leaves out a region suffix: "EN-us" is lowered,
    // stops at the dash and gives 5 + 14 * 32 = 453.
    if (c < 'a' || c > 'z') break;
    // The first letter takes the lowest bits: "rus" gives 18 + (21 << 5) + (19 << 10) = 20146.
    // Three letters need 15 bits, so the cast to 16 bits below loses nothing.
    packed |= static_cast<std::uint32_t>(c - 0x60) << (5 * i);
  }
  return static_cast<std::uint16_t>(packed);
}

// The fields that a detection and a false alarm share.
template <class Record, class Info>
void FillDetection(RpnHelperImpl& helper, Record& record, const Info& info,
                   const u16string_t& description, const u16string_t& service_pack) {
  record.hdr.os_version = ToMultiByteString(description);
  record.hdr.os_sp = ToMultiByteString(service_pack);
  record.verdict = ToMultiByteString(info.detectName);
  record.verdict_info.base_rec_id = info.baseRecordId;
  record.verdict_info.base_rec_revision = info.baseRecordRevision;
  record.verdict_info.base_rec_type = info.baseRecordType;
  record.verdict_info.last_base_update_time = info.lastBaseUpdateTime;
  record.object_name = info.objectPath.substr(FindFileName(info.objectPath));
  // A path the coder cannot encode still goes, with template 0 and no base path.
  std::uint32_t template_id = 0;
  u16string_t encoded;
  helper.EncodeFilePath(info.objectPath, &template_id, &encoded);
  record.object_base_path = encoded;
  record.object_path_template2 = template_id;
  // The 8-bit field cannot hold an id above 255; it then gets 0 rather than the low byte, which
  // would name a different template. Id 300 goes out as 0 here and as 300 in
  // object_path_template2.
  record.object_path_template = static_cast<std::uint8_t>(template_id < 256 ? template_id : 0);
  // The copy length comes from the record's arrays, so the caller's md5 and sha256 arrays must be
  // at least that long.
  std::memcpy(record.object_md5, info.md5, sizeof record.object_md5);
  std::memcpy(record.object_sha2, info.sha256, sizeof record.object_sha2);
  record.object_size = info.objectSize;
  record.file_type_ex = info.fileTypeEx;
  if (info.isPe) record.object_type = 1;
}

}  // namespace

// Writes the id as lower-case hexadecimal without leading zeros, so 0x2A becomes "0x2a"; the
// longest result, "0xffffffff", needs 11 chars with its terminator. IsStatWanted and Deliver both
// take their key from here, so the key asked about before a send is the key updated after it.
u16string_t MakeStatKey(std::uint32_t type_id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", type_id);
  u16string_t key;
  for (const char* c = text; *c; ++c) key.push_back(static_cast<char16_t>(*c));
  return key;
}

// "Linux", "6.1" and "x64" give "Linux 6.1 x86_64"; an architecture without a row in the table is
// appended as it came. The blank after the name is written even when the version is empty, while
// an empty architecture adds nothing.
u16string_t FormatOsDescription(const u16string_t& name, const u16string_t& version,
                                const u16string_t& architecture) {
  u16string_t description(name);
  description += u" ";
  description += version;
  if (!architecture.empty()) {
    description += u" ";
    const char16_t* shown = nullptr;
    for (const auto& row : kArchitectureNames) {
      if (architecture.view() == oqa::types::u16string_view(row.system)) shown = row.statistics;
    }
    if (shown) {
      description += shown;
    } else {
      description += architecture;
    }
  }
  return description;
}

// Queries into local strings and writes the two outputs only after success, so a failed query
// leaves them as the caller passed them. Exceptions come back as a result code, which lets callers
// treat both kinds of failure alike.
result_t GetOsDescription(u16string_t& description, u16string_t& service_pack) {
  try {
    u16string_t vendor, name, version, fourth, architecture, pack;
    const result_t r =
        oqa::system::GetOsVersionInfo(vendor, name, version, fourth, architecture, pack);
    if (oqa::Failed(r)) return r;
    description = FormatOsDescription(name, version, architecture);
    service_pack = pack;
    return rc::kOk;
  } catch (...) {
    return oqa::CurrentExceptionResult();
  }
}

// Returns the index after the last '/', or 0 when there is none: "/tmp/a.exe" gives 5, where
// "a.exe" starts. Counting i from the size down to 1 and reading i - 1 keeps the unsigned index
// from wrapping, also for an empty path.
std::uint64_t FindFileName(const u16string_t& path) noexcept {
  for (std::uint64_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == u'/') return i;
  }
  return 0;
}

// The synchronous path: serialises the record into a buffer, sends it with a delivery check and
// notes the send only if that succeeded. The four services are fetched before the buffer exists,
// so those early returns have nothing to free. The descriptors must already have been set up by
// BuildStatDescriptors.
template <class T>
bool RpnHelperImpl::SendRecord(oqa::IServiceLocator* locator, const T& record,
                               const u16string_t& key) {
  const auto tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  const auto fail = [&tracer](const char* what, result_t r) {
    OQA_TRACE(tracer, kTraceError)
        << RPNHELPER_TAG << what << " with error 0x" << std::hex << static_cast<unsigned>(r);
    return false;
  };
  // A locator that answers success without an object is taken as a failure.
  const auto code = [](result_t r) { return oqa::Failed(r) ? r : rc::kUnexpected; };
  objptr_t<rpn::IStatisticsSender> sender;
  objptr_t<rpn::ISendInfoUpdater> updater;
  objptr_t<rpn::IBinarySerializer> serializer;
  objptr_t<oqa::IAllocator> allocator;
  result_t r = oqa::GetServiceAs(locator, 0, sender);
  if (!sender) return fail("Can't query RPN stat sender", code(r));
  r = oqa::GetServiceAs(locator, 0, updater);
  if (!updater) return fail("Can't query RPN send info updater", code(r));
  r = oqa::GetServiceAs(locator, 0, serializer);
  if (!serializer) return fail("Can't query binary serializer", code(r));
  r = oqa::GetServiceAs(locator, 0, allocator);
  if (!allocator) return fail("Can't query allocator", code(r));

  std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
  r = serializer->Serialize(&record, oqa::DescriptorOf<T>::cell, allocator.get(), &bytes, &size);
  if (oqa::Failed(r) || !bytes || size == 0) {
    // The test also catches a success code that came without bytes or with size 0. The buffer is
    // released on this path too, as a serializer may have allocated it before failing.
    allocator->Free(bytes);
    return fail("Can't serialize object", r);
  }
  r = sender->SendAndCheckDelivery(T::kTypeId, rpn::ByteRange{bytes, bytes + size}, key);
  // Freed before the result is examined, so a failed delivery releases the buffer too; bytes must
  // not be read after this line.
  allocator->Free(bytes);
  if (oqa::Failed(r)) return fail("Can't send and check delivery", r);
  UpdateSendInfo(updater.get(), key);
  return true;
}

// The queued path: tries IQueuedStatisticsSender first and falls back to IQueuedRecordSender,
// using the Ex interface of either when the object offers it. It hands over the record itself with
// its descriptor instead of serialised bytes, and it logs nothing; Deliver writes the trace line
// for a failure.
template <class T>
bool RpnHelperImpl::PostRecord(oqa::IServiceLocator* locator, const T& record,
                               const u16string_t& key) {
  // The record lives on the caller's stack: the library copies it during the call.
  const rpn::RecordRequest request{&record, oqa::DescriptorOf<T>::cell, nullptr};
  const auto first = oqa::GetServiceAs<rpn::IQueuedStatisticsSender>(locator);
  const auto updater = oqa::GetServiceAs<rpn::ISendInfoUpdater>(locator);
  // Checked before anything is posted, so a record is not queued when its sending could not be
  // noted afterwards.
  if (!updater) return false;
  result_t r = rc::kUnexpected;
  if (first) {
    const auto extension = oqa::QueryInterfaceAs<rpn::IQueuedStatisticsSenderEx>(first.get());
    r = extension ? extension->Post(request, key) : first->Post(request, key);
  } else {
    const auto second = oqa::GetServiceAs<rpn::IQueuedRecordSender>(locator);
    if (!second) return false;
    const auto extension = oqa::QueryInterfaceAs<rpn::IQueuedRecordSenderEx>(second.get());
    r = extension ? extension->Post(request) : second->Post(request);
  }
  if (oqa::Failed(r)) return false;
  UpdateSendInfo(updater.get(), key);
  return true;
}

bool RpnHelperImpl::IsStatWanted(std::uint32_t type_id, const char* kind) {
  // The user's consent first: nothing is built or sent without it.
  const auto checker =
      oqa::GetServiceAs<rpn::requirements::IPermissionsChecker>(GetServiceLocator());
  // No checker counts as a refusal. The comparison is with kOk, not with mere success, because a
  // checker such as RpnPermissionsImpl answers a blocked feature with kFalse. IsStatNeeded is
  // asked only once consent is given.
  if (checker && checker->CheckPermission(type_id) == rc::kOk &&
      IsStatNeeded(GetServiceLocator(), MakeStatKey(type_id))) {
    return true;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << RPNLIB_TAG "We don't need to send this " << kind << " stat";
  return false;
}

// Folds every failure into kUnspecifiedError, so callers cannot tell an absent service from a
// failed delivery by the code; on the synchronous path SendRecord's own trace line holds the
// detail.
template <class T>
result_t RpnHelperImpl::Deliver(const T& record, bool sync, const char* kind) {
  const u16string_t key = MakeStatKey(T::kTypeId);
  const bool done = sync ? SendRecord(GetServiceLocator(), record, key)
                         : PostRecord(GetServiceLocator(), record, key);
  if (done) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceError)
      << RPNLIB_TAG "Can't send " << kind << " stat " << (sync ? "sync" : "async");
  return rc::kUnspecifiedError;
}

result_t RpnHelperImpl::FillSystemFacts(PMX2Statistics* record, bool set_case_number,
                                        bool threats_found) {
  platform_lib::AvFwInfo products;
  if (!platform_lib::GetAvFwInfo(GetServiceLocator(), products)) {
    OQA_TRACE(GetTracer(), kTraceWarning) << RPNLIB_TAG "Can't get AV/FW info";
  }
  record->AVTitle = ProductTitle(products.av_name, products.av_version);
  // 0 is not installed, 1 installed but off, 2 on and up to date, 3 on but out of date. The tests
  // run in this order, so a disabled product is 1 whatever its update state.
  record->AVState = !products.av_installed   ? 0
                    : !products.av_enabled   ? 1
                    : products.av_up_to_date ? 2
                                             : 3;
  record->FWTitle = ProductTitle(products.fw_name, products.fw_version);
  record->FWIsOn = products.fw_enabled;
  // SendAdsStat passes false because it has already stored its own case number, which this block
  // would overwrite.
  if (set_case_number) {
    const bool protected_well = products.av_installed && products.av_enabled &&
                                products.fw_installed && products.fw_enabled;
    // Threats win over protection. Without threats, 5 needs both products installed and enabled:
    // an antivirus that is on but no firewall gives 3, and an outdated antivirus still counts as
    // enabled.
    record->caseNumber = threats_found ? 1 : protected_well ? 5 : 3;
  }

  result_t r = GetOsDescription(record->operationSystem, record->servicePack);
  if (oqa::Failed(r)) return Failure("Can't get os info", r);

  // The product language; without it the field stays zero and the record still goes.
  objptr_t<oqa::IEnvironment> environment;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, environment);
  if (!environment) {
    Failure("Can't query environment resolver", oqa::Failed(r) ? r : rc::kUnexpected);
    return rc::kOk;
  }
  u16string_t language;
  r = environment->ExpandEnvironmentVars(kLocalization, &language);
  // The branches that only log leave productLang unchanged, and the function still returns kOk.
  // The length test must stay ahead of the last branch, which reads elements 0 and 1.
  if (oqa::Failed(r)) {
    Failure("Failed ExpandEnvironmentVars", r);
  } else if (language.view() == oqa::types::u16string_view(kLocalization)) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNLIB_TAG "Can't get %Localization% environment variable";
  } else if (language.size() < 2) {
    OQA_TRACE(GetTracer(), kTraceError)
        << RPNLIB_TAG "Environment variable %Localization% has wrong value <" << language.c_str()
        << ">";
  } else {
    // Keeps the low byte of each UTF-16 unit: "ru" is stored as 0x72, 0x75, and so is "ru-RU",
    // since later characters are ignored.
    record->productLang[0] = static_cast<std::uint8_t>(language[0] & 0xff);
    record->productLang[1] = static_cast<std::uint8_t>(language[1] & 0xff);
  }
  return rc::kOk;
}

// Checks the arguments, traces, asks for permission, builds the record and delivers it. The
// argument check must come first because the trace reads through info. kProhibited means that
// IsStatWanted said no, not that a send was tried and failed.
result_t RpnHelperImpl::SendOdsStat(const OdsStatInfo* info, bool sync) {
  try {
    if (!info || info->detectName.empty() || info->objectPath.empty()) {
      return rc::kInvalidArgument;
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNLIB_TAG "ODS stat for threat <" << info->detectName.c_str() << "> "
        << (info->silent ? "silent" : "loud") << " " << info->baseRecordId << " <"
        << info->objectPath.c_str() << "> " << info->objectSize << " "
        << (info->isPe ? "PE file" : "not PE file") << " " << info->actionId << " "
        << (sync ? "sync" : "async");
    if (!IsStatWanted(RpnOdsDetectInfo::kTypeId, "ODS")) return rc::kProhibited;
    u16string_t description, service_pack;
    const result_t r = GetOsDescription(description, service_pack);
    if (oqa::Failed(r)) return Failure("Can't get os info", r);
    RpnOdsDetectInfo record;
    FillDetection(*this, record, *info, description, service_pack);
    if (info->silent) record.flags |= 1;
    record.action_id = info->actionId;
    // Set here and not in FillDetection, because RpnRevokedDetectInfo, the other record filled
    // there, has no row for this field; object_type is set there for both.
    if (info->isPe) record.object_is_pe = true;
    return Deliver(record, sync, "ODS");
  } catch (...) {
    return oqa::HandleException(GetTracer(), RPNLIB_CAUGHT("701"));
  }
}

result_t RpnHelperImpl::SendFaStat(const FaStatInfo* info, bool sync) {
  try {
    if (!info || info->detectName.empty() || info->objectPath.empty()) {
      return rc::kInvalidArgument;
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNLIB_TAG "FA stat for threat <" << info->detectName.c_str() << "> "
        << info->baseRecordId << " <" << info->objectPath.c_str() << "> " << info->objectSize << " "
        << (info->isPe ? "PE file" : "not PE file") << " " << info->detectionMethod << " "
        << info->faType << " " << (sync ? "sync" : "async");
    if (!IsStatWanted(RpnRevokedDetectInfo::kTypeId, "FA")) return rc::kProhibited;
    u16string_t description, service_pack;
    const result_t r = GetOsDescription(description, service_pack);
    if (oqa::Failed(r)) return Failure("Can't get os info", r);
    RpnRevokedDetectInfo record;
    FillDetection(*this, record, *info, description, service_pack);
    // Only the low byte goes into the record: 0x102 is sent as 2, while the trace above logs the
    // full value.
    record.detection_method = static_cast<std::uint8_t>(info->detectionMethod & 0xff);
    record.fa_type = static_cast<std::uint8_t>(info->faType & 0xff);
    return Deliver(record, sync, "FA");
  } catch (...) {
    return oqa::HandleException(GetTracer(), RPNLIB_CAUGHT("803"));
  }
}

result_t RpnHelperImpl::SendPmx2Stat(const Pmx2StatInfo* info, bool sync) {
  try {
    if (!info) return rc::kInvalidArgument;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNLIB_TAG "PMX2 stat " << info->taskResult << " "
        << (info->silent ? "silent scan" : "loud scan") << " "
        << (info->fullScan ? "full scan" : "not full scan") << " "
        << (info->threatsFound ? "threats found" : "threats not found") << " "
        << (sync ? "sync" : "async");
    if (!IsStatWanted(PMX2Statistics::kTypeId, "PMX2")) return rc::kProhibited;
    PMX2Statistics record;
    record.ppcsId = 0;
    record.isStartedByUser = true;
    // A task result other than 1 or 2 is sent as 0, so a value of 7 cannot reach the record.
    record.scanTaskResult = info->taskResult == 1 || info->taskResult == 2
                                ? static_cast<std::uint32_t>(info->taskResult)
                                : 0;
    record.isSilentVisibilityMode = info->silent;
    record.isFullScan = info->fullScan;
    const result_t r = FillSystemFacts(&record, true, info->threatsFound);
    if (oqa::Failed(r)) return r;
    record.scheduleWasChanged = false;
    return Deliver(record, sync, "PMX2");
  } catch (...) {
    return oqa::HandleException(GetTracer(), RPNLIB_CAUGHT("1018"));
  }
}

result_t RpnHelperImpl::SendAdsStat(AdsStatus status, bool sync) {
  try {
    const char* name = "";
    std::uint8_t case_number = 0;
    for (const auto& outcome : kAdsOutcomes) {
      if (outcome.status != status) continue;
      name = outcome.name;
      case_number = outcome.case_number;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << RPNLIB_TAG "Send ads statistics info status: " << name;
    if (!IsStatWanted(PMX2Statistics::kTypeId, "PMX2")) return rc::kProhibited;
    // Tested after the permission, so an unknown status gives kProhibited when the statistic is
    // not wanted and kInvalidArgument only when it is.
    if (case_number == 0) {
      OQA_TRACE(GetTracer(), kTraceError)
          << RPNLIB_TAG "Invalid adsStatus value <" << static_cast<unsigned>(status) << ">";
      return rc::kInvalidArgument;
    }
    PMX2Statistics record;
    record.caseNumber = case_number;
    const result_t r = FillSystemFacts(&record, false, false);
    if (oqa::Failed(r)) return r;
    return Deliver(record, sync, "PMX2");
  } catch (...) {
    return oqa::HandleException(GetTracer(), RPNLIB_CAUGHT("1644"));
  }
}

result_t RpnHelperImpl::SendPqkStat(const PqkStatInfo* info, bool sync) {
  try {
    if (!info) return rc::kInvalidArgument;
    // The record carries the machine id: it waits for the user's consent like the others.
    if (!IsStatWanted(LicenseInfo::kTypeId, "PQK")) return rc::kProhibited;
    LicenseInfo record;
    objptr_t<oqa::IEnvironment> environment;
    u16string_t language;
    if (oqa::Succeeded(oqa::GetServiceAs(GetServiceLocator(), 0, environment)) && environment &&
        oqa::Succeeded(environment->ExpandEnvironmentVars(kLocalization, &language)) &&
        language.view() != oqa::types::u16string_view(kLocalization)) {
      record.ProdLocalization = PackLanguage(language);
    }
    record.UseRpn = info->useRpn;
    record.RealAppId = info->realAppId;
    objptr_t<rpn::requirements::IMachineIdProvider> machine;
    std::uint8_t id[16] = {};
    // The id is copied only after GetMachineId succeeded; otherwise MachineId stays as
    // constructed, and the zeros that id starts with are not sent as a machine id. The vector is
    // grown first because memcpy writes into existing elements and does not change the size.
    if (oqa::Succeeded(oqa::GetServiceAs(GetServiceLocator(), 0, machine)) && machine &&
        oqa::Succeeded(machine->GetMachineId(id))) {
      record.MachineId.append_zeros(sizeof id);
      std::memcpy(record.MachineId.data(), id, sizeof id);
    }
    record.RpnEnqueueTime =
        static_cast<std::uint64_t>(oqa::datetime::ToFileTime(oqa::datetime::Now()));
    record.PpcsId = 0;
    return Deliver(record, sync, "PQK");
  } catch (...) {
    return oqa::HandleException(GetTracer(), RPNLIB_CAUGHT("1170"));
  }
}

}  // namespace RPN_Lib
