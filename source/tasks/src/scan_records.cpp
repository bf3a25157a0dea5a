// The printed names of the scan records' numbering and the conversions from the scanning
// service's numbering, each one table.
#include "source/tasks/scan_records.h"

#include <cstddef>
#include <cstring>
#include <ios>
#include <sstream>

#include "component/oqa/text/conversion.h"

namespace zeph::malware_scan {
namespace {

// Looks up printable names and translated numbers in constant arrays, and words the reason why an
// object's scan fell short. A number outside its table is an ordinary case: name lookups answer it
// with an empty string, conversions with kInvalidArgument. Threat types are matched by value
// instead of being used as an index. For report text, ScanCauseReportText asks DescribeScanCause,
// which hands causes without a phrase of their own to DescribeErrorCode. The tables are constant,
// so the functions need no set order of calls.
template <std::size_t N>
const char* NameFrom(const char* const (&names)[N], std::uint32_t value) noexcept {
  // N is deduced from the array, so the bound follows the table when a row is added. The fallback
  // is an empty string and not null, which lets callers assign the result to a std::string
  // unchecked.
  return value < N ? names[value] : "";
}

// The bound is checked before anything is written, so a rejected value leaves *out as it was. A
// null out is allowed and turns the call into a plain test of whether the number is known. Out is
// deduced from the caller's pointer, which lets the same byte tables serve both the 8-bit and the
// 32-bit direction.
template <class Out, std::size_t N>
oqa::result_t MapFrom(const std::uint8_t (&table)[N], std::uint32_t value, Out* out) noexcept {
  if (value >= N) return oqa::rc::kInvalidArgument;
  if (out) *out = static_cast<Out>(table[value]);
  return oqa::rc::kOk;
}

// The position of a string is its number, here and in the three name tables that follow. New names
// go at the end; one inserted in the middle would shift the name of every later value.
const char* const kScannerTypeNames[] = {
    "Unknown",                    // 0
    "Memory (fileless) scanner",  // 1
    "Startup scanner",            // 2
    "Boot scanner",               // 3
    "Custom folder scanner",      // 4
    "Efi scanner",                // 5
};

const char* const kScanResultNames[] = {
    "Ok",                 // 0
    "ProcessingError",    // 1
    "Corrupted",          // 2
    "PasswordProtected",  // 3
    "Packed",             // 4
    "Archive",            // 5
    "Encrypted",          // 6
    "Suspicion",          // 7
    "Infected",           // 8
};

const char* const kThreatActionNames[] = {
    "Not selected",  // 0
    "Skip",          // 1
    "Quarantine",    // 2
    "Cure",          // 3
    "Restore",       // 4
    "Delete",        // 5
};

const char* const kDisinfectResultNames[] = {
    "Skipped",           // 0
    "ProcessingError",   // 1
    "Quarantined",       // 2
    "QuarantineFailed",  // 3
    "Cured",             // 4
    "CureFailed",        // 5
    "Deleted",           // 6
    "Restored",          // 7
    "RestoreFailed",     // 8
    "CureOnReboot",      // 9
    "DeleteOnReboot",    // 10
    "RestoreOnReboot",   // 11
};

// Pairs a threat type with its name explicitly, so the order of the rows carries no meaning.
struct ThreatTypeName {
  std::uint32_t type;
  const char* name;
};

const ThreatTypeName kThreatTypeNames[] = {
    {kThreatTypeVirus, "Virus"},
    {kThreatTypeTrojan, "Trojan"},
    {kThreatTypeMalware, "Malware"},
    {kThreatTypeAdware, "Adware"},
    {kThreatTypePornware, "Pornware"},
    {kThreatTypeRiskware, "Riskware"},
    {kThreatTypePasswordProtectedExe, "PasswordProtectedExe"},
    {kThreatTypeXfiles, "Xfiles"},
    {kThreatTypeSoftware, "Software"},
    {kThreatTypeHidden, "Hidden"},
    {kThreatTypeUndetect, "Undetect"},
    {kThreatTypeBanner, "Banner"},
    {kThreatTypeAttack, "Attack"},
    {kThreatTypeRegistry, "Registry"},
    {kThreatTypeSuspicion, "Suspicion"},
    {kThreatTypeVulnerability, "Vulnerability"},
    {kThreatTypePhishing, "Phishing"},
    {kThreatTypeAttachment, "Attachment"},
    {kThreatTypeUrgent, "Urgent"},
    {kThreatTypeSuspicUrl, "SuspicUrl"},
    {kThreatTypeHigh, "High"},
};

// The scanning service's scan status, by index, as a ScanResult.
const std::uint8_t kScanStatusMap[] = {
    kScanResultOk,                 // 0 ok
    kScanResultCorrupted,          // 1 corrupted
    kScanResultPacked,             // 2 packed
    kScanResultArchive,            // 3 archive
    kScanResultEncrypted,          // 4 encrypted
    kScanResultPasswordProtected,  // 5 password protected
    kScanResultSuspicion,          // 6 suspicion
    kScanResultInfected,           // 7 infected
    kScanResultProcessingError,    // 8 processing error
};

// The scanning service's disinfection result, by index, as a DisinfectResult.
const std::uint8_t kDisinfectResultMap[] = {
    kDisinfectSkipped,           // 0 skipped
    kDisinfectProcessingError,   // 1 processing error
    kDisinfectCureFailed,        // 2 cure failed
    kDisinfectCured,             // 3 cured
    kDisinfectCureOnReboot,      // 4 cure on reboot
    kDisinfectDeleted,           // 5 deleted
    kDisinfectDeleteOnReboot,    // 6 delete on reboot
    kDisinfectRestored,          // 7 restored
    kDisinfectRestoreFailed,     // 8 restore failed
    kDisinfectRestoreOnReboot,   // 9 restore on reboot
    kDisinfectQuarantined,       // 10 quarantined
    kDisinfectQuarantineFailed,  // 11 quarantine failed
};

// The scanning service's danger level (0 the most dangerous), by index.
const std::uint8_t kDangerLevelMap[] = {
    kDangerHigh,    // 0
    kDangerMedium,  // 1
    kDangerMedium,  // 2
    kDangerLow,     // 3
};

// Actions and scanner types keep their numbers; the tables say which numbers exist.
const std::uint8_t kSameActions[] = {0, 1, 2, 3, 4, 5};
// Entry 0 is never reached through the scanner type converters, because both turn
// kScannerTypeUnknown away before the lookup.
const std::uint8_t kSameScannerTypes[] = {0, 1, 2, 3, 4, 5};

}  // namespace

const char* GetScannerTypeName(std::uint32_t type) noexcept {
  return NameFrom(kScannerTypeNames, type);
}

const char* GetScanResultName(std::uint32_t result) noexcept {
  return NameFrom(kScanResultNames, result);
}

const char* GetThreatActionName(std::uint32_t action) noexcept {
  return NameFrom(kThreatActionNames, action);
}

// The same number reads differently as a recommendation: kThreatActionNotSelected becomes
// "AskUser" here, while GetThreatActionName has "Not selected" in its table. Other values share
// the action names, including the empty string for unknown ones.
const char* GetRecommendedActionName(std::uint32_t action) noexcept {
  return action == kThreatActionNotSelected ? "AskUser" : GetThreatActionName(action);
}

const char* GetDisinfectResultName(std::uint32_t result) noexcept {
  return NameFrom(kDisinfectResultNames, result);
}

// Compares whole values, so a number that combines several types matches no row unless that exact
// number is listed, and yields an empty string.
const char* GetThreatTypeName(std::uint32_t type) noexcept {
  for (const ThreatTypeName& entry : kThreatTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return "";
}

// The two numberings differ, so a raw status must be converted before it is stored or named:
// status 1 means corrupted to the service, while index 1 of the result names is "ProcessingError".
oqa::result_t ConvertScanStatus(std::uint32_t status, std::uint8_t* out) noexcept {
  return MapFrom(kScanStatusMap, status, out);
}

oqa::result_t ConvertThreatAction(std::uint32_t action, std::uint8_t* out) noexcept {
  return MapFrom(kSameActions, action, out);
}

oqa::result_t ConvertThreatActionBack(std::uint8_t action, std::uint32_t* out) noexcept {
  return MapFrom(kSameActions, action, out);
}

// Raw service numbers must not go to GetDisinfectResultName: the service's 2 is a failed cure, but
// index 2 of the names is "Quarantined".
oqa::result_t ConvertDisinfectResult(std::uint32_t result, std::uint8_t* out) noexcept {
  return MapFrom(kDisinfectResultMap, result, out);
}

// Levels 1 and 2 both become kDangerMedium, so the conversion loses information and has no
// reverse. Level 4 and above are rejected.
oqa::result_t ConvertDangerLevel(std::uint32_t level, std::uint8_t* out) noexcept {
  return MapFrom(kDangerLevelMap, level, out);
}

oqa::result_t ConvertScannerType(std::uint32_t type, std::uint8_t* out) noexcept {
  // Unknown has a printable name but is not accepted as a scanner type to convert, in either
  // direction, so this test has to come before the table, which contains 0.
  if (type == kScannerTypeUnknown) return oqa::rc::kInvalidArgument;
  return MapFrom(kSameScannerTypes, type, out);
}

oqa::result_t ConvertScannerTypeBack(std::uint8_t type, std::uint32_t* out) noexcept {
  if (type == kScannerTypeUnknown) return oqa::rc::kInvalidArgument;
  return MapFrom(kSameScannerTypes, type, out);
}

// Returns an empty string only for kScanCauseNone, or when a system message is itself empty;
// ScanCauseReportText relies on that to detect that there is no cause. Causes without a fixed
// phrase leave the switch and are worded from result.error.
std::string DescribeScanCause(const ObjectScanResult& result) {
  switch (result.cause) {
    case kScanCauseNone:
      return {};
    case kScanCauseDepth:
      return "archives nested deeper than the archive depth limit";
    case kScanCauseMembers:
      return "more archive members than the member count limit";
    case kScanCauseMemberSize:
      return "an archive member larger than the member size limit";
    case kScanCauseTotal:
      return "more unpacked than the total size limit";
    case kScanCauseRatio:
      return "an archive member above the compression ratio limit";
    case kScanCauseFileSize:
      return "larger than the scan's maxFileSize";
    case kScanCauseCorrupted:
      return "corrupted or truncated";
    case kScanCausePassword:
      return "password protected";
    case kScanCauseTarget:
      // The most specific source wins: a system error number gives the system's message, then a
      // failed result code gives its own text below. With neither set, the target was reached but
      // was of the wrong kind.
      if (result.systemError != 0) return std::strerror(result.systemError);
      if (oqa::Failed(result.error)) break;  // the code's own text
      return "not a directory";
    case kScanCauseTargetLink:
      return "a symbolic link, which is not followed";
    default:
      break;
  }
  const oqa::ResultText name = oqa::GetResultCodeText(result.error);
  // A target failure shows the bare name of the code when it has one. Other causes that get here,
  // and codes without a name, take the longer form with the hexadecimal number.
  if (result.cause == kScanCauseTarget && name.length != 0) return std::string(name.view());
  return DescribeErrorCode(result.error);
}

// The number is printed without zero padding, so code 5 gives "error 0x5", followed by the name in
// parentheses if the code has one. The cast to unsigned keeps the hexadecimal form free of any
// dependence on the sign of result_t.
std::string DescribeErrorCode(oqa::result_t code) {
  std::ostringstream text;
  text << "error 0x" << std::hex << static_cast<std::uint32_t>(code);
  const oqa::ResultText name = oqa::GetResultCodeText(code);
  if (name.length != 0) text << " (" << name.view() << ")";
  return text.str();
}

oqa::types::u16string_t ScanCauseReportText(const ObjectScanResult& result,
                                            oqa::IAllocator* allocator) {
  std::string why = DescribeScanCause(result);
  // Without a cause the result's own name is used, for example "Infected". A result number outside
  // the table leaves the text empty.
  if (why.empty()) why = GetScanResultName(result.result);
  oqa::types::u16string_t text(allocator);
  // A failed conversion may leave part of the text behind, so it is dropped; the object name is
  // still added afterwards.
  if (!oqa::text::Utf8ToUtf16(why.data(), why.data() + why.size(), text)) text.clear();
  // Names the object inside the scanned one that the cause refers to, giving text such as
  // "password protected (a.zip)". The name is already UTF-16 and is appended without conversion.
  if (!result.causeObject.empty()) {
    text.append(u" (", 2);
    text.append(result.causeObject.data(), result.causeObject.size());
    text.append(u")", 1);
  }
  return text;
}

// A recorded cause is enough by itself, even if the result is kScanResultOk, since part of the
// object may have gone unread. Without a cause only the three listed results count; an infected
// object with no cause is a complete scan.
bool IsIncompleteScan(const ObjectScanResult& result) noexcept {
  return result.cause != kScanCauseNone || result.result == kScanResultProcessingError ||
         result.result == kScanResultCorrupted || result.result == kScanResultPasswordProtected;
}

}  // namespace zeph::malware_scan
