// The statistics records the program sends to the cloud service, and the other records of their
// family, each with its serialisation descriptor (oqa::DescriptorOf<T>::cell) and helper object
// (oqa::SerObjDescriptorImpl<T>). Members lie in the order of the descriptor rows, each at its
// natural alignment, and carry the field names the service knows them by.
#pragma once

#include <cstdint>

#include "component/oqa/meta/serobj_descriptor.h"
#include "component/oqa/types/optional.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace rpn_threat_stat {

using byte_vector_t = oqa::types::vector_t<unsigned char>;

// The anti-virus database record that produced a detection.
struct verdict_info_t {
  static constexpr std::uint32_t kTypeId = 0x7359c185;
  std::uint64_t base_rec_id = 0;
  std::uint32_t base_rec_revision = 0;
  std::uint32_t base_rec_type = 0;
  std::uint64_t last_base_update_time = 0;  // 100-ns ticks since 1601-01-01 UTC
};

// The operating system a detection happened on.
struct CommonHeader {
  static constexpr std::uint32_t kTypeId = 0x26b69ac2;
  oqa::types::string_t os_version;
  oqa::types::string_t os_sp;
};

// One detection of an on-demand scan.
struct RpnOdsDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x3fd7948a;
  CommonHeader hdr;
  std::uint8_t version = 8;
  std::uint8_t flags = 0;  // bit 0: the detection was silent
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint32_t vulnerability_code = 0;
  std::uint8_t vulnerability_severity = 0;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  oqa::types::u16string_t object_name;
  oqa::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint32_t file_type_ex = 0;
  std::uint32_t action_id = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint32_t object_path_template2 = 0;
};

// A detection withdrawn as a false alarm.
struct RpnRevokedDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x90dbe9b1;
  CommonHeader hdr;
  std::uint8_t version = 2;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  oqa::types::u16string_t object_name;
  oqa::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  std::uint32_t file_type_ex = 0;
  std::uint8_t detection_method = 0;
  std::uint8_t fa_type = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint32_t object_path_template2 = 0;
};

// The further detection records of the family; no sender of this program fills them.
struct RpnOasDetectInfo {
  static constexpr std::uint32_t kTypeId = 0xa774e39a;
  CommonHeader hdr;
  std::uint8_t version = 9;
  std::uint8_t flags = 0;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  oqa::types::u16string_t object_name;
  oqa::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint32_t object_path_template2 = 0;
};

struct RpnMavDetectInfo {
  static constexpr std::uint32_t kTypeId = 0xb67ffa93;
  CommonHeader hdr;
  std::uint8_t version = 9;
  std::uint8_t flags = 0;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  oqa::types::u16string_t app_file_name;
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint8_t app_file_sha256[32] = {};
  std::uint32_t mail_source = 0;
  oqa::types::string_t object_file_name;
};

struct RpnWavDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x38273a6f;
  CommonHeader hdr;
  std::uint8_t version = 8;
  std::uint8_t flags = 0;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  oqa::types::u16string_t url;
  oqa::types::u16string_t referer;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  oqa::types::u16string_t app_file_name;
  std::uint8_t safestream_hash[8] = {};
  oqa::types::u16string_t mime_file_name;
  std::uint32_t host_ip = 0;
  std::uint8_t host_ipv6[16] = {};
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint8_t app_file_sha256[32] = {};
};

struct RpnScDetectInfo {
  static constexpr std::uint32_t kTypeId = 0xa913d145;
  CommonHeader hdr;
  std::uint8_t version = 10;
  std::uint8_t flags = 0;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  oqa::types::u16string_t url;
  std::uint16_t object_index = 0;
  oqa::types::u16string_t referer;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  oqa::types::u16string_t app_file_name;
  std::uint32_t file_type_ex = 0;
  std::uint32_t host_ip = 0;
  std::uint8_t host_ipv6[16] = {};
  std::uint8_t object_sha2[32] = {};
  oqa::types::u16string_t detected_url;
  std::uint8_t app_file_sha256[32] = {};
};

struct RpnPdmDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x502008a8;
  CommonHeader hdr;
  std::uint8_t version = 6;
  std::uint8_t flags = 0;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint8_t object_sha2[32] = {};
};

struct RpnIdsEventInfo {
  static constexpr std::uint32_t kTypeId = 0x9062ce1a;
  CommonHeader hdr;
  std::uint8_t version = 8;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t proto = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_ip = 0;
  std::uint8_t flags = 0;
  oqa::types::optional_t<std::uint64_t> position;
  std::uint32_t connectionType = 0;
  std::uint32_t trafficSource = 0;
};

// No header: the version is the first member.
struct RpnAmsiDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x6ee8ba67;
  std::uint8_t version = 2;
  std::uint8_t flags = 0;
  oqa::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  oqa::types::u16string_t object_name;
  oqa::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  oqa::types::u16string_t app_file_name;
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint32_t object_path_template2 = 0;
};

// The false-alarm variants: the whole base record and nothing more.
struct RpnOasDetectInfoFA : RpnOasDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x548cfd5c;
};
struct RpnOdsDetectInfoFA : RpnOdsDetectInfo {
  static constexpr std::uint32_t kTypeId = 0xd02f9331;
};
struct RpnMavDetectInfoFA : RpnMavDetectInfo {
  static constexpr std::uint32_t kTypeId = 0xe125ffde;
};
struct RpnWavDetectInfoFA : RpnWavDetectInfo {
  static constexpr std::uint32_t kTypeId = 0xc2481d87;
};
struct RpnPdmDetectInfoFA : RpnPdmDetectInfo {
  static constexpr std::uint32_t kTypeId = 0x8e246589;
};

}  // namespace rpn_threat_stat

namespace rpn::stat {

// The summary of a scan, or the outcome of an install offer.
struct PMX2Statistics {
  static constexpr std::uint32_t kTypeId = 0xcaa50378;
  std::uint32_t ppcsId = 0;
  bool isStartedByUser = false;
  std::uint32_t scanTaskResult = 0;
  bool isSilentVisibilityMode = false;
  bool isFullScan = false;
  std::uint8_t caseNumber = 0;
  oqa::types::u16string_t AVTitle;
  std::uint32_t AVState = 0;
  oqa::types::u16string_t FWTitle;
  bool FWIsOn = false;
  oqa::types::u16string_t operationSystem;
  oqa::types::u16string_t servicePack;
  std::uint8_t productLang[2] = {};
  bool scheduleWasChanged = false;
};

// The PQK statistic: a telemetry record that nothing in the program checks or enforces.
struct LicenseInfo {
  static constexpr std::uint32_t kTypeId = 0x139ed45f;
  std::uint16_t ProdInstYear = 0;
  std::uint16_t ProdInstMonth = 0;
  std::uint16_t ProdInstDay = 0;
  std::uint16_t KeyActYear = 0;
  std::uint16_t KeyActMonth = 0;
  std::uint16_t KeyActDay = 0;
  std::uint32_t MemberID = 0;
  std::uint32_t AppID = 0;
  std::uint32_t KeySerNum = 0;
  std::uint16_t ProdLocalization = 0;
  bool UseRpn = false;
  std::uint32_t RealAppId = 0;
  rpn_threat_stat::byte_vector_t MachineId;
  rpn_threat_stat::byte_vector_t LicenseId;
  std::uint64_t RpnEnqueueTime = 0;  // 100-ns ticks since 1601-01-01 UTC
  rpn_threat_stat::byte_vector_t SequenceId;
  std::uint32_t PpcsId = 0;
  oqa::types::string_t FullProdLocalization;
  std::uint16_t ProdInstHour = 0;
  std::uint16_t ProdInstMinute = 0;
  std::uint16_t ProdInstSecond = 0;
  std::uint16_t KeyActHour = 0;
  std::uint16_t KeyActMinute = 0;
  std::uint16_t KeyActSecond = 0;
  oqa::types::optional_t<bool> ConnectedToVJN;
};

}  // namespace rpn::stat

namespace rpn_threat_stat {

// Fills every descriptor and cell of the family; the first call does it, later ones find it
// done. Every unit that includes this header runs it before the entry function.
bool BuildStatDescriptors() noexcept;
inline const bool kStatDescriptorsBuilt = BuildStatDescriptors();

}  // namespace rpn_threat_stat
