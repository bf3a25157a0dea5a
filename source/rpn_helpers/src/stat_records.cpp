// The serialisation descriptors of the statistics records: one field table per record, one row
// per field, closed by the end row. The tables are constant data; the descriptors get their
// helper objects and cells once, before the entry function.
#include "source/rpn_helpers/stat_records.h"

#include <cstddef>

namespace rpn_threat_stat {
namespace {

using oqa::SerFieldDescriptor;
using oqa::SerObjDescriptor;
using rpn::stat::LicenseInfo;
using rpn::stat::PMX2Statistics;

// A plain member of a type code.
#define STAT_ROW(R, member, code)                                                                \
  oqa::SerRow(static_cast<std::uint32_t>(oqa::SerFieldType::code), #member, oqa::kSerFieldPlain, \
              offsetof(R, member), sizeof(R::member), nullptr)
// A fixed array of bytes.
#define STAT_BYTES(R, member)                                                   \
  oqa::SerRow(static_cast<std::uint32_t>(oqa::SerFieldType::UInt8), #member,    \
              oqa::kSerFieldFixedArray, offsetof(R, member), sizeof(R::member), \
              &oqa::kSerVectorHelper<unsigned char[sizeof(R::member)]>)
// A byte vector.
#define STAT_VECTOR(R, member)                                                                     \
  oqa::SerRow(static_cast<std::uint32_t>(oqa::SerFieldType::UInt8), #member, oqa::kSerFieldVector, \
              offsetof(R, member), sizeof(R::member), &oqa::kSerVectorHelper<byte_vector_t>)
// An optional value of a type code.
#define STAT_OPTIONAL(R, member, code)                                        \
  oqa::SerRow(static_cast<std::uint32_t>(oqa::SerFieldType::code), #member,   \
              oqa::kSerFieldOptional, offsetof(R, member), sizeof(R::member), \
              &oqa::kSerOptionalReference<decltype(R::member)::value_type>)
// A whole record nested under a field name.
#define STAT_NESTED(R, member)                                                                     \
  oqa::SerRow(decltype(R::member)::kTypeId, #member, oqa::kSerFieldNested, offsetof(R, member), 0, \
              &oqa::kSerRecordReference<decltype(R::member), oqa::kSerFieldNested>)
// The whole base record a record begins with.
#define STAT_BASE(B)                                         \
  oqa::SerRow(B::kTypeId, nullptr, oqa::kSerFieldBase, 0, 0, \
              &oqa::kSerRecordReference<B, oqa::kSerFieldBase>)

// Nested as verdict_info in the detection and event records below, so a row added here changes the
// description of each of them. The type code is written by hand beside a size taken from the
// member, so the two must be kept in step when a member's type changes.
constexpr SerFieldDescriptor kVerdictInfoRows[] = {
    STAT_ROW(verdict_info_t, base_rec_id, UInt64),
    STAT_ROW(verdict_info_t, base_rec_revision, UInt32),
    STAT_ROW(verdict_info_t, base_rec_type, UInt32),
    STAT_ROW(verdict_info_t, last_base_update_time, DateTime),
    oqa::kSerEndRow,
};

// Both texts are 8-bit strings, which is why FillDetection converts the UTF-16 operating system
// facts before storing them. PMX2Statistics carries the same facts as String16 and takes them
// unconverted.
constexpr SerFieldDescriptor kCommonHeaderRows[] = {
    STAT_ROW(CommonHeader, os_version, String8),
    STAT_ROW(CommonHeader, os_sp, String8),
    oqa::kSerEndRow,
};

// STAT_DESCRIPTOR passes no row count, so kSerEndRow has to stay last in this and the other
// tables. The path template has two rows: the 8-bit one gets 0 for ids above 255, and
// object_path_template2 holds the full id. SendOdsStat does not set version, the vulnerability
// fields or detect_flags, so these go out with the record's initial values.
constexpr SerFieldDescriptor kOdsRows[] = {
    STAT_NESTED(RpnOdsDetectInfo, hdr),
    STAT_ROW(RpnOdsDetectInfo, version, UInt8),
    STAT_ROW(RpnOdsDetectInfo, flags, UInt8),
    STAT_ROW(RpnOdsDetectInfo, verdict, String8),
    STAT_NESTED(RpnOdsDetectInfo, verdict_info),
    STAT_ROW(RpnOdsDetectInfo, vulnerability_code, UInt32),
    STAT_ROW(RpnOdsDetectInfo, vulnerability_severity, UInt8),
    STAT_BYTES(RpnOdsDetectInfo, object_md5),
    STAT_ROW(RpnOdsDetectInfo, object_size, UInt64),
    STAT_ROW(RpnOdsDetectInfo, object_name, String16),
    STAT_ROW(RpnOdsDetectInfo, object_base_path, String16),
    STAT_ROW(RpnOdsDetectInfo, object_path_template, UInt8),
    STAT_ROW(RpnOdsDetectInfo, object_type, UInt8),
    STAT_ROW(RpnOdsDetectInfo, object_is_pe, Bool),
    STAT_ROW(RpnOdsDetectInfo, file_type_ex, UInt32),
    STAT_ROW(RpnOdsDetectInfo, action_id, UInt32),
    STAT_BYTES(RpnOdsDetectInfo, object_sha2),
    STAT_ROW(RpnOdsDetectInfo, detect_flags, UInt8),
    STAT_ROW(RpnOdsDetectInfo, object_path_template2, UInt32),
    oqa::kSerEndRow,
};

// Filled by SendFaStat. It has no rows for flags, object_is_pe or action_id, which is why
// SendOdsStat sets those itself and the shared FillDetection does not touch them. detection_method
// and fa_type are single bytes, so their sources are cut to the low byte first.
constexpr SerFieldDescriptor kRevokedRows[] = {
    STAT_NESTED(RpnRevokedDetectInfo, hdr),
    STAT_ROW(RpnRevokedDetectInfo, version, UInt8),
    STAT_ROW(RpnRevokedDetectInfo, verdict, String8),
    STAT_NESTED(RpnRevokedDetectInfo, verdict_info),
    STAT_BYTES(RpnRevokedDetectInfo, object_md5),
    STAT_ROW(RpnRevokedDetectInfo, object_size, UInt64),
    STAT_ROW(RpnRevokedDetectInfo, object_name, String16),
    STAT_ROW(RpnRevokedDetectInfo, object_base_path, String16),
    STAT_ROW(RpnRevokedDetectInfo, object_path_template, UInt8),
    STAT_ROW(RpnRevokedDetectInfo, object_type, UInt8),
    STAT_ROW(RpnRevokedDetectInfo, file_type_ex, UInt32),
    STAT_ROW(RpnRevokedDetectInfo, detection_method, UInt8),
    STAT_ROW(RpnRevokedDetectInfo, fa_type, UInt8),
    STAT_BYTES(RpnRevokedDetectInfo, object_sha2),
    STAT_ROW(RpnRevokedDetectInfo, object_path_template2, UInt32),
    oqa::kSerEndRow,
};

// Has the rows of kOdsRows in the same order, less the two vulnerability fields and action_id. The
// tables are separate, so a field meant for both records needs a row in each.
constexpr SerFieldDescriptor kOasRows[] = {
    STAT_NESTED(RpnOasDetectInfo, hdr),
    STAT_ROW(RpnOasDetectInfo, version, UInt8),
    STAT_ROW(RpnOasDetectInfo, flags, UInt8),
    STAT_ROW(RpnOasDetectInfo, verdict, String8),
    STAT_NESTED(RpnOasDetectInfo, verdict_info),
    STAT_BYTES(RpnOasDetectInfo, object_md5),
    STAT_ROW(RpnOasDetectInfo, object_size, UInt64),
    STAT_ROW(RpnOasDetectInfo, object_name, String16),
    STAT_ROW(RpnOasDetectInfo, object_base_path, String16),
    STAT_ROW(RpnOasDetectInfo, object_path_template, UInt8),
    STAT_ROW(RpnOasDetectInfo, object_type, UInt8),
    STAT_ROW(RpnOasDetectInfo, object_is_pe, Bool),
    STAT_ROW(RpnOasDetectInfo, file_type_ex, UInt32),
    STAT_BYTES(RpnOasDetectInfo, object_sha2),
    STAT_ROW(RpnOasDetectInfo, detect_flags, UInt8),
    STAT_ROW(RpnOasDetectInfo, object_path_template2, UInt32),
    oqa::kSerEndRow,
};

// Describes the object by hash and size and has no path rows; the app_file_ rows describe a second
// file with its own hashes, size and name. The two names differ in width: app_file_name is
// String16 and object_file_name is String8, so their codes cannot be swapped.
constexpr SerFieldDescriptor kMavRows[] = {
    STAT_NESTED(RpnMavDetectInfo, hdr),
    STAT_ROW(RpnMavDetectInfo, version, UInt8),
    STAT_ROW(RpnMavDetectInfo, flags, UInt8),
    STAT_ROW(RpnMavDetectInfo, verdict, String8),
    STAT_NESTED(RpnMavDetectInfo, verdict_info),
    STAT_BYTES(RpnMavDetectInfo, object_md5),
    STAT_ROW(RpnMavDetectInfo, object_size, UInt64),
    STAT_ROW(RpnMavDetectInfo, object_type, UInt8),
    STAT_ROW(RpnMavDetectInfo, object_is_pe, Bool),
    STAT_BYTES(RpnMavDetectInfo, app_file_md5),
    STAT_ROW(RpnMavDetectInfo, app_file_size, UInt64),
    STAT_ROW(RpnMavDetectInfo, app_file_name, String16),
    STAT_ROW(RpnMavDetectInfo, file_type_ex, UInt32),
    STAT_BYTES(RpnMavDetectInfo, object_sha2),
    STAT_ROW(RpnMavDetectInfo, detect_flags, UInt8),
    STAT_BYTES(RpnMavDetectInfo, app_file_sha256),
    STAT_ROW(RpnMavDetectInfo, mail_source, UInt32),
    STAT_ROW(RpnMavDetectInfo, object_file_name, String8),
    oqa::kSerEndRow,
};

// The host address has two rows of different kinds: host_ip is a 32-bit number and host_ipv6 a
// fixed byte array. STAT_BYTES takes both the length and the helper's type from sizeof the member,
// so resizing an array in the record needs no edit here.
constexpr SerFieldDescriptor kWavRows[] = {
    STAT_NESTED(RpnWavDetectInfo, hdr),
    STAT_ROW(RpnWavDetectInfo, version, UInt8),
    STAT_ROW(RpnWavDetectInfo, flags, UInt8),
    STAT_ROW(RpnWavDetectInfo, verdict, String8),
    STAT_NESTED(RpnWavDetectInfo, verdict_info),
    STAT_BYTES(RpnWavDetectInfo, object_md5),
    STAT_ROW(RpnWavDetectInfo, object_size, UInt64),
    STAT_ROW(RpnWavDetectInfo, object_type, UInt8),
    STAT_ROW(RpnWavDetectInfo, object_is_pe, Bool),
    STAT_ROW(RpnWavDetectInfo, url, String16),
    STAT_ROW(RpnWavDetectInfo, referer, String16),
    STAT_BYTES(RpnWavDetectInfo, app_file_md5),
    STAT_ROW(RpnWavDetectInfo, app_file_size, UInt64),
    STAT_ROW(RpnWavDetectInfo, app_file_name, String16),
    STAT_BYTES(RpnWavDetectInfo, safestream_hash),
    STAT_ROW(RpnWavDetectInfo, mime_file_name, String16),
    STAT_ROW(RpnWavDetectInfo, host_ip, UInt32),
    STAT_BYTES(RpnWavDetectInfo, host_ipv6),
    STAT_ROW(RpnWavDetectInfo, file_type_ex, UInt32),
    STAT_BYTES(RpnWavDetectInfo, object_sha2),
    STAT_ROW(RpnWavDetectInfo, detect_flags, UInt8),
    STAT_BYTES(RpnWavDetectInfo, app_file_sha256),
    oqa::kSerEndRow,
};

// Differs from kWavRows in more than order: it adds object_index and detected_url, and has no rows
// for object_type, object_is_pe or detect_flags. A row copied over from that table compiles only
// if this record has a member of the same name, since offsetof and sizeof both refer to it.
constexpr SerFieldDescriptor kScRows[] = {
    STAT_NESTED(RpnScDetectInfo, hdr),
    STAT_ROW(RpnScDetectInfo, version, UInt8),
    STAT_ROW(RpnScDetectInfo, flags, UInt8),
    STAT_ROW(RpnScDetectInfo, verdict, String8),
    STAT_NESTED(RpnScDetectInfo, verdict_info),
    STAT_BYTES(RpnScDetectInfo, object_md5),
    STAT_ROW(RpnScDetectInfo, object_size, UInt64),
    STAT_ROW(RpnScDetectInfo, url, String16),
    STAT_ROW(RpnScDetectInfo, object_index, UInt16),
    STAT_ROW(RpnScDetectInfo, referer, String16),
    STAT_BYTES(RpnScDetectInfo, app_file_md5),
    STAT_ROW(RpnScDetectInfo, app_file_size, UInt64),
    STAT_ROW(RpnScDetectInfo, app_file_name, String16),
    STAT_ROW(RpnScDetectInfo, file_type_ex, UInt32),
    STAT_ROW(RpnScDetectInfo, host_ip, UInt32),
    STAT_BYTES(RpnScDetectInfo, host_ipv6),
    STAT_BYTES(RpnScDetectInfo, object_sha2),
    STAT_ROW(RpnScDetectInfo, detected_url, String16),
    STAT_BYTES(RpnScDetectInfo, app_file_sha256),
    oqa::kSerEndRow,
};

// Identifies the object by hashes and size alone, with no rows for a name, a path or file_type_ex.
constexpr SerFieldDescriptor kPdmRows[] = {
    STAT_NESTED(RpnPdmDetectInfo, hdr),
    STAT_ROW(RpnPdmDetectInfo, version, UInt8),
    STAT_ROW(RpnPdmDetectInfo, flags, UInt8),
    STAT_ROW(RpnPdmDetectInfo, verdict, String8),
    STAT_NESTED(RpnPdmDetectInfo, verdict_info),
    STAT_BYTES(RpnPdmDetectInfo, object_md5),
    STAT_ROW(RpnPdmDetectInfo, object_size, UInt64),
    STAT_ROW(RpnPdmDetectInfo, object_type, UInt8),
    STAT_ROW(RpnPdmDetectInfo, object_is_pe, Bool),
    STAT_BYTES(RpnPdmDetectInfo, object_sha2),
    oqa::kSerEndRow,
};

// The position row pairs the code of the inner value, UInt64, with the size of the whole optional;
// kSerOptionalReference gives the serialiser access to the value inside. STAT_OPTIONAL reads the
// member's value_type, so it does not compile for a plain integer.
constexpr SerFieldDescriptor kIdsRows[] = {
    STAT_NESTED(RpnIdsEventInfo, hdr),
    STAT_ROW(RpnIdsEventInfo, version, UInt8),
    STAT_ROW(RpnIdsEventInfo, verdict, String8),
    STAT_NESTED(RpnIdsEventInfo, verdict_info),
    STAT_ROW(RpnIdsEventInfo, proto, UInt8),
    STAT_ROW(RpnIdsEventInfo, local_port, UInt16),
    STAT_ROW(RpnIdsEventInfo, remote_ip, UInt32),
    STAT_ROW(RpnIdsEventInfo, flags, UInt8),
    STAT_OPTIONAL(RpnIdsEventInfo, position, UInt64),
    STAT_ROW(RpnIdsEventInfo, connectionType, UInt32),
    STAT_ROW(RpnIdsEventInfo, trafficSource, UInt32),
    oqa::kSerEndRow,
};

// The one detection table here without an hdr row, so it describes no operating system text. It
// has both the path rows of kOasRows and the app_file_ rows, though without an app_file_sha256.
constexpr SerFieldDescriptor kAmsiRows[] = {
    STAT_ROW(RpnAmsiDetectInfo, version, UInt8),
    STAT_ROW(RpnAmsiDetectInfo, flags, UInt8),
    STAT_ROW(RpnAmsiDetectInfo, verdict, String8),
    STAT_NESTED(RpnAmsiDetectInfo, verdict_info),
    STAT_BYTES(RpnAmsiDetectInfo, object_md5),
    STAT_ROW(RpnAmsiDetectInfo, object_size, UInt64),
    STAT_ROW(RpnAmsiDetectInfo, object_name, String16),
    STAT_ROW(RpnAmsiDetectInfo, object_base_path, String16),
    STAT_ROW(RpnAmsiDetectInfo, object_path_template, UInt8),
    STAT_ROW(RpnAmsiDetectInfo, object_type, UInt8),
    STAT_ROW(RpnAmsiDetectInfo, object_is_pe, Bool),
    STAT_BYTES(RpnAmsiDetectInfo, app_file_md5),
    STAT_ROW(RpnAmsiDetectInfo, app_file_size, UInt64),
    STAT_ROW(RpnAmsiDetectInfo, app_file_name, String16),
    STAT_ROW(RpnAmsiDetectInfo, file_type_ex, UInt32),
    STAT_BYTES(RpnAmsiDetectInfo, object_sha2),
    STAT_ROW(RpnAmsiDetectInfo, detect_flags, UInt8),
    STAT_ROW(RpnAmsiDetectInfo, object_path_template2, UInt32),
    oqa::kSerEndRow,
};

// The false-alarm variants list their base record in one row, so a field added to the base's table
// needs no copy here. The row has offset 0, which requires the base to lie at the very start of
// the derived record. A member added to the variant itself would need its own row before the end
// row.
constexpr SerFieldDescriptor kOasFaRows[] = {STAT_BASE(RpnOasDetectInfo), oqa::kSerEndRow};
constexpr SerFieldDescriptor kOdsFaRows[] = {STAT_BASE(RpnOdsDetectInfo), oqa::kSerEndRow};
constexpr SerFieldDescriptor kMavFaRows[] = {STAT_BASE(RpnMavDetectInfo), oqa::kSerEndRow};
constexpr SerFieldDescriptor kWavFaRows[] = {STAT_BASE(RpnWavDetectInfo), oqa::kSerEndRow};
// Variants exist for the Oas, Ods, Mav, Wav and Pdm records. The variant keeps its own type id and
// name in its descriptor, while the base row carries the base's type id.
constexpr SerFieldDescriptor kPdmFaRows[] = {STAT_BASE(RpnPdmDetectInfo), oqa::kSerEndRow};

// FillSystemFacts supplies the AV, FW, operating system and language fields for both senders of
// this record. SendAdsStat adds only caseNumber, so its scan fields go out with their initial
// values, whereas SendPmx2Stat sets those as well.
constexpr SerFieldDescriptor kPmx2Rows[] = {
    STAT_ROW(PMX2Statistics, ppcsId, UInt32),
    STAT_ROW(PMX2Statistics, isStartedByUser, Bool),
    STAT_ROW(PMX2Statistics, scanTaskResult, UInt32),
    STAT_ROW(PMX2Statistics, isSilentVisibilityMode, Bool),
    STAT_ROW(PMX2Statistics, isFullScan, Bool),
    STAT_ROW(PMX2Statistics, caseNumber, UInt8),
    STAT_ROW(PMX2Statistics, AVTitle, String16),
    STAT_ROW(PMX2Statistics, AVState, UInt32),
    STAT_ROW(PMX2Statistics, FWTitle, String16),
    STAT_ROW(PMX2Statistics, FWIsOn, Bool),
    STAT_ROW(PMX2Statistics, operationSystem, String16),
    STAT_ROW(PMX2Statistics, servicePack, String16),
    STAT_BYTES(PMX2Statistics, productLang),
    STAT_ROW(PMX2Statistics, scheduleWasChanged, Bool),
    oqa::kSerEndRow,
};

// SendPqkStat sets ProdLocalization, UseRpn, RealAppId, MachineId, RpnEnqueueTime and PpcsId; the
// other fields keep their initial values. In the STAT_VECTOR rows the size is that of the vector
// object, not of its content, so the helper has to find the length at run time: MachineId is sent
// with 16 bytes when the id could be read. ConnectedToVJN is optional, which lets an unset value
// be told from false.
constexpr SerFieldDescriptor kLicenseRows[] = {
    STAT_ROW(LicenseInfo, ProdInstYear, UInt16),
    STAT_ROW(LicenseInfo, ProdInstMonth, UInt16),
    STAT_ROW(LicenseInfo, ProdInstDay, UInt16),
    STAT_ROW(LicenseInfo, KeyActYear, UInt16),
    STAT_ROW(LicenseInfo, KeyActMonth, UInt16),
    STAT_ROW(LicenseInfo, KeyActDay, UInt16),
    STAT_ROW(LicenseInfo, MemberID, UInt32),
    STAT_ROW(LicenseInfo, AppID, UInt32),
    STAT_ROW(LicenseInfo, KeySerNum, UInt32),
    STAT_ROW(LicenseInfo, ProdLocalization, UInt16),
    STAT_ROW(LicenseInfo, UseRpn, Bool),
    STAT_ROW(LicenseInfo, RealAppId, UInt32),
    STAT_VECTOR(LicenseInfo, MachineId),
    STAT_VECTOR(LicenseInfo, LicenseId),
    STAT_ROW(LicenseInfo, RpnEnqueueTime, DateTime),
    STAT_VECTOR(LicenseInfo, SequenceId),
    STAT_ROW(LicenseInfo, PpcsId, UInt32),
    STAT_ROW(LicenseInfo, FullProdLocalization, String8),
    STAT_ROW(LicenseInfo, ProdInstHour, UInt16),
    STAT_ROW(LicenseInfo, ProdInstMinute, UInt16),
    STAT_ROW(LicenseInfo, ProdInstSecond, UInt16),
    STAT_ROW(LicenseInfo, KeyActHour, UInt16),
    STAT_ROW(LicenseInfo, KeyActMinute, UInt16),
    STAT_ROW(LicenseInfo, KeyActSecond, UInt16),
    STAT_OPTIONAL(LicenseInfo, ConnectedToVJN, Bool),
    oqa::kSerEndRow,
};

#undef STAT_ROW
#undef STAT_BYTES
#undef STAT_VECTOR
#undef STAT_OPTIONAL
#undef STAT_NESTED
#undef STAT_BASE

// The descriptors; their helper objects and cells are set by BuildStatDescriptors.
#define STAT_DESCRIPTOR(R, rows) \
  constinit SerObjDescriptor g_##R { R::kTypeId, 0, #R, sizeof(R), rows }

// Each line defines a g_ variable that holds the type id, the type's name as text, its size and
// its table. Renaming a record type therefore also changes the name in its descriptor. constinit
// makes the compiler reject an initialiser that would need to run at start-up, so the contents are
// there before any dynamic initialisation; the objects are not const because BuildStatDescriptors
// writes to them later.
STAT_DESCRIPTOR(verdict_info_t, kVerdictInfoRows);
STAT_DESCRIPTOR(CommonHeader, kCommonHeaderRows);
STAT_DESCRIPTOR(RpnOdsDetectInfo, kOdsRows);
STAT_DESCRIPTOR(RpnRevokedDetectInfo, kRevokedRows);
STAT_DESCRIPTOR(RpnOasDetectInfo, kOasRows);
STAT_DESCRIPTOR(RpnMavDetectInfo, kMavRows);
STAT_DESCRIPTOR(RpnWavDetectInfo, kWavRows);
STAT_DESCRIPTOR(RpnScDetectInfo, kScRows);
STAT_DESCRIPTOR(RpnPdmDetectInfo, kPdmRows);
STAT_DESCRIPTOR(RpnIdsEventInfo, kIdsRows);
STAT_DESCRIPTOR(RpnAmsiDetectInfo, kAmsiRows);
STAT_DESCRIPTOR(RpnOasDetectInfoFA, kOasFaRows);
STAT_DESCRIPTOR(RpnOdsDetectInfoFA, kOdsFaRows);
STAT_DESCRIPTOR(RpnMavDetectInfoFA, kMavFaRows);
STAT_DESCRIPTOR(RpnWavDetectInfoFA, kWavFaRows);
STAT_DESCRIPTOR(RpnPdmDetectInfoFA, kPdmFaRows);
// The macro pastes its argument into a variable name and turns it into text, so it needs a plain
// identifier. The using declarations at the top provide one for this type and for LicenseInfo,
// which live in another namespace.
STAT_DESCRIPTOR(PMX2Statistics, kPmx2Rows);
STAT_DESCRIPTOR(LicenseInfo, kLicenseRows);

#undef STAT_DESCRIPTOR

// Pairs a descriptor with the install function made for its record type. The descriptors all have
// the same C++ type, so the compiler does not notice when a row joins the descriptor of one record
// with the function of another.
struct Installer {
  SerObjDescriptor* descriptor;
  void (*install)(SerObjDescriptor&) noexcept;
};

// Has one row for each of the 18 descriptors above. A new record needs a field table, a
// STAT_DESCRIPTOR line and a row here; leaving out the row still compiles, but
// BuildStatDescriptors then passes that descriptor by and its helper object and cell stay unset.
const Installer kInstallers[] = {
    {&g_verdict_info_t, &oqa::InstallSerObjDescriptor<verdict_info_t>},
    {&g_CommonHeader, &oqa::InstallSerObjDescriptor<CommonHeader>},
    {&g_RpnOdsDetectInfo, &oqa::InstallSerObjDescriptor<RpnOdsDetectInfo>},
    {&g_RpnRevokedDetectInfo, &oqa::InstallSerObjDescriptor<RpnRevokedDetectInfo>},
    {&g_RpnOasDetectInfo, &oqa::InstallSerObjDescriptor<RpnOasDetectInfo>},
    {&g_RpnMavDetectInfo, &oqa::InstallSerObjDescriptor<RpnMavDetectInfo>},
    {&g_RpnWavDetectInfo, &oqa::InstallSerObjDescriptor<RpnWavDetectInfo>},
    {&g_RpnScDetectInfo, &oqa::InstallSerObjDescriptor<RpnScDetectInfo>},
    {&g_RpnPdmDetectInfo, &oqa::InstallSerObjDescriptor<RpnPdmDetectInfo>},
    {&g_RpnIdsEventInfo, &oqa::InstallSerObjDescriptor<RpnIdsEventInfo>},
    {&g_RpnAmsiDetectInfo, &oqa::InstallSerObjDescriptor<RpnAmsiDetectInfo>},
    {&g_RpnOasDetectInfoFA, &oqa::InstallSerObjDescriptor<RpnOasDetectInfoFA>},
    {&g_RpnOdsDetectInfoFA, &oqa::InstallSerObjDescriptor<RpnOdsDetectInfoFA>},
    {&g_RpnMavDetectInfoFA, &oqa::InstallSerObjDescriptor<RpnMavDetectInfoFA>},
    {&g_RpnWavDetectInfoFA, &oqa::InstallSerObjDescriptor<RpnWavDetectInfoFA>},
    {&g_RpnPdmDetectInfoFA, &oqa::InstallSerObjDescriptor<RpnPdmDetectInfoFA>},
    {&g_PMX2Statistics, &oqa::InstallSerObjDescriptor<PMX2Statistics>},
    {&g_LicenseInfo, &oqa::InstallSerObjDescriptor<LicenseInfo>},
};

}  // namespace

// The function-local static runs the loop on the first call only, and C++ makes other threads that
// arrive meanwhile wait until it is done. Later calls just return the stored true, so calling
// again is harmless. It has to run before a record is sent, because SendRecord and PostRecord pass
// on the cell of the record's type. The install functions are noexcept, so there is no failure to
// report and the result is true on every call.
bool BuildStatDescriptors() noexcept {
  static const bool built = [] {
    for (const Installer& installer : kInstallers) installer.install(*installer.descriptor);
    return true;
  }();
  return built;
}

}  // namespace rpn_threat_stat
