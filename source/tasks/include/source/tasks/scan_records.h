// The records of a malware scan that the task, its observers and the clients share: the planned
// scanners (scanner_info.h), and what each notification carries about objects, threats and
// results, with the product's own numbering and its printed names.
#pragma once

#include <cstdint>
#include <string>

#include "component/oqa/rtl/result.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/universal_path.h"
#include "source/tasks/scanner_info.h"

namespace zeph::malware_scan {

// ---- the product's numbering ------------------------------------------------------------------

enum ScannerType : std::uint32_t {
  kScannerTypeUnknown = 0,
  kScannerTypeMemory = 1,
  kScannerTypeStartup = 2,
  kScannerTypeBoot = 3,
  kScannerTypeCustom = 4,
  kScannerTypeEfi = 5,
};

enum ScanResult : std::uint8_t {
  kScanResultOk = 0,
  kScanResultProcessingError = 1,
  kScanResultCorrupted = 2,
  kScanResultPasswordProtected = 3,
  kScanResultPacked = 4,
  kScanResultArchive = 5,
  kScanResultEncrypted = 6,
  kScanResultSuspicion = 7,
  kScanResultInfected = 8,
};

enum ThreatAction : std::uint8_t {
  kThreatActionNotSelected = 0,
  kThreatActionSkip = 1,
  kThreatActionQuarantine = 2,
  kThreatActionCure = 3,
  kThreatActionRestore = 4,
  kThreatActionDelete = 5,
};

enum DisinfectResult : std::uint8_t {
  kDisinfectSkipped = 0,
  kDisinfectProcessingError = 1,
  kDisinfectQuarantined = 2,
  kDisinfectQuarantineFailed = 3,
  kDisinfectCured = 4,
  kDisinfectCureFailed = 5,
  kDisinfectDeleted = 6,
  kDisinfectRestored = 7,
  kDisinfectRestoreFailed = 8,
  kDisinfectCureOnReboot = 9,
  kDisinfectDeleteOnReboot = 10,
  kDisinfectRestoreOnReboot = 11,
};

enum DangerLevel : std::uint8_t {
  kDangerHigh = 0,
  kDangerMedium = 1,
  kDangerLow = 2,
};

// The scanning service's numbering, taken over unchanged.
enum ThreatType : std::uint32_t {
  kThreatTypeNone = 0,
  kThreatTypeVirus = 1,
  kThreatTypeTrojan = 2,
  kThreatTypeMalware = 3,
  kThreatTypeAdware = 4,
  kThreatTypePornware = 5,
  kThreatTypeRiskware = 6,
  kThreatTypePasswordProtectedExe = 7,
  kThreatTypeXfiles = 20,
  kThreatTypeSoftware = 21,
  kThreatTypeHidden = 22,
  kThreatTypeUndetect = 30,
  kThreatTypeBanner = 40,
  kThreatTypeAttack = 50,
  kThreatTypeRegistry = 51,
  kThreatTypeSuspicion = 52,
  kThreatTypeVulnerability = 60,
  kThreatTypePhishing = 70,
  kThreatTypeAttachment = 80,
  kThreatTypeUrgent = 90,
  kThreatTypeSuspicUrl = 100,
  kThreatTypeHigh = 110,
};

// The names the observers print; an empty text for a value outside the table.
const char* GetScannerTypeName(std::uint32_t type) noexcept;
const char* GetScanResultName(std::uint32_t result) noexcept;
const char* GetThreatActionName(std::uint32_t action) noexcept;
// As a recommended action 0 reads "AskUser"; the other values as GetThreatActionName.
const char* GetRecommendedActionName(std::uint32_t action) noexcept;
const char* GetDisinfectResultName(std::uint32_t result) noexcept;
const char* GetThreatTypeName(std::uint32_t type) noexcept;

// ---- the notification records -----------------------------------------------------------------

// The framework's invalid time: one 100-ns unit before 1601-01-01, counted from 1970.
inline constexpr std::int64_t kInvalidTime = -116444736000000001LL;

// One scanned object.
struct ObjectInfo {
  explicit ObjectInfo(oqa::IAllocator* allocator = nullptr)
      : path{0, oqa::types::u16string_t(allocator)}, scanner(allocator) {}

  UniversalPath path;   // the object's operating-system identity and path
  ScannerInfo scanner;  // the scanner that produced it
};

// Why an object was not scanned, or not fully: the limits keep the engine's numbers
// (avengine::ScanLimit), the rest follow.
enum ScanCause : std::uint8_t {
  kScanCauseNone = 0,
  kScanCauseDepth = 1,        // containers nested deeper than the archive depth
  kScanCauseMembers = 2,      // more members than the limit
  kScanCauseMemberSize = 3,   // one member larger than the limit
  kScanCauseTotal = 4,        // more unpacked from one object than the limit
  kScanCauseRatio = 5,        // a member unpacking beyond the ratio limit
  kScanCauseFileSize = 6,     // the object is larger than the scan's maxFileSize
  kScanCauseError = 7,        // a read or processing error; its code is in `error`
  kScanCauseCorrupted = 8,    // a corrupt or truncated container
  kScanCausePassword = 9,     // a password protected container
  kScanCauseTarget = 10,      // a folder to scan that was dropped; errno in `systemError`, 0 when
                              // it is no directory
  kScanCauseTargetLink = 11,  // a folder to scan that is a symbolic link, not followed
};

struct ObjectScanResult {
  std::uint8_t result = kScanResultOk;  // ScanResult
  std::int64_t started = kInvalidTime;  // oqa::datetime
  std::int64_t finished = kInvalidTime;
  std::uint8_t cause = kScanCauseNone;  // ScanCause
  oqa::result_t error = 0;              // the processing error, for kScanCauseError
  int systemError = 0;                  // errno, for kScanCauseTarget
  oqa::types::u16string_t causeObject;  // the member or container a limit left out, if known
};

// "error 0x<code>" with the code's name in parentheses where it has one.
std::string DescribeErrorCode(oqa::result_t code);
// The reason of an object's cause, in words: "" for kScanCauseNone.
std::string DescribeScanCause(const ObjectScanResult& result);
// The same as a report's text: the reason and, when a limit named one, " (<object>)"; the
// result's name when there is no cause.
oqa::types::u16string_t ScanCauseReportText(const ObjectScanResult& result,
                                            oqa::IAllocator* allocator);
// Whether the object was left out, or partly, for its cause or its result (processing error,
// corrupted or password protected).
bool IsIncompleteScan(const ObjectScanResult& result) noexcept;

struct ObjectDisinfectionResult {
  std::uint8_t action = kThreatActionSkip;  // ThreatAction
  std::uint8_t result = kDisinfectSkipped;  // DisinfectResult
  std::int64_t started = kInvalidTime;
  std::int64_t finished = kInvalidTime;
  // Why the action refused the object (oqa::filesystem::ObjectChange: it changed since the
  // scan); 0 when it did not.
  std::uint32_t refusal = 0;
  // A quarantine copy refused for the object's size (QuarantineSettings maxFileSize): the size
  // and the limit in bytes; 0 otherwise.
  std::uint64_t size = 0;
  std::uint64_t sizeLimit = 0;
  oqa::result_t error = 0;  // why a quarantine copy failed
};

// One threat, as the observers and the client's action choice see it.
struct ThreatInfo {
  explicit ThreatInfo(oqa::IAllocator* allocator = nullptr)
      : detectName(allocator), object(allocator), actions(allocator) {}

  oqa::types::u16string_t detectName;
  ObjectInfo object;
  std::uint8_t md5[16] = {};                   // only for startup, custom and EFI objects
  std::uint8_t sha256[32] = {};                // the same rule
  oqa::types::vector_t<std::uint8_t> actions;  // ThreatAction, in the scanning service's order
  std::uint8_t recommendedAction = kThreatActionNotSelected;  // 0: the client asks the user
  std::uint8_t neutralizeAction = kThreatActionSkip;
  std::uint8_t selectedAction = kThreatActionSkip;
  std::uint8_t dangerLevel = kDangerLow;  // DangerLevel
  std::uint32_t threatType = kThreatTypeNone;
};

// ---- conversions from the scanning service's numbering ------------------------------------------
// Each gives 0, or 0x80000046 for a value outside its table (out untouched).

oqa::result_t ConvertScanStatus(std::uint32_t status, std::uint8_t* out) noexcept;
// Actions 0 to 5 are the same numbers on both sides.
oqa::result_t ConvertThreatAction(std::uint32_t action, std::uint8_t* out) noexcept;
oqa::result_t ConvertThreatActionBack(std::uint8_t action, std::uint32_t* out) noexcept;
oqa::result_t ConvertDisinfectResult(std::uint32_t result, std::uint8_t* out) noexcept;
oqa::result_t ConvertDangerLevel(std::uint32_t level, std::uint8_t* out) noexcept;
// Scanner types 1 to 5 are the same numbers on both sides; 0 is refused too.
oqa::result_t ConvertScannerType(std::uint32_t type, std::uint8_t* out) noexcept;
oqa::result_t ConvertScannerTypeBack(std::uint8_t type, std::uint32_t* out) noexcept;

}  // namespace zeph::malware_scan
