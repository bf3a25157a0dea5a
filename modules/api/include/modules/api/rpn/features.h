// The cloud features the product's permission checker decides on: their names, their categories
// and the id a name stands for. The checker builds its table from these rows and the library asks
// about the same names, so both sides agree on every id.
#pragma once

#include <cstdint>
#include <iterator>

namespace rpn::requirements {

// What a feature needs of the user's consent.
enum class FeatureCategory : std::uint32_t {
  kReputation = 0,  // looking up hashes and addresses
  kStatistics = 1,  // sending records and streams
  kAny = 2,         // anything the cloud is used for (discovery, test connections)
};

struct FeatureRow {
  const char* name;  // an ASCII name (its id is its CRC-32), or a literal "0x" id
  FeatureCategory category;
};

// The names the library asks about; the statistics records ask by their literal type ids.
inline constexpr char kFeatureReputation[] = "reputation";
inline constexpr char kFeatureP2p[] = "p2p";
inline constexpr char kFeatureRpnq[] = "rpnq";
inline constexpr char kFeatureDiscovery[] = "discovery";

// The standard CRC-32 (IEEE 802.3, reflected, the function of zlib's crc32) of the bytes.
constexpr std::uint32_t Crc32(const char* begin, const char* end) noexcept {
  std::uint32_t crc = 0xffffffffu;
  for (const char* c = begin; c != end; ++c) {
    crc ^= static_cast<std::uint8_t>(*c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The feature table in its fixed order. A name may stand twice, always with the same category.
inline constexpr FeatureRow kFeatureTable[] = {
    {kFeatureReputation, FeatureCategory::kReputation},
    {"reputation_url", FeatureCategory::kReputation},
    {"reputation_certificate", FeatureCategory::kReputation},
    {"reputation_domain", FeatureCategory::kReputation},
    {"reputation_ip", FeatureCategory::kReputation},
    {"reputation_process", FeatureCategory::kReputation},
    {"reputation_package", FeatureCategory::kReputation},
    // The four statistics records the program sends (PQK, detection, false alarm, summary).
    {"0x139ed45f", FeatureCategory::kStatistics},
    {"0x3fd7948a", FeatureCategory::kStatistics},
    {"0x90dbe9b1", FeatureCategory::kStatistics},
    {"0xcaa50378", FeatureCategory::kStatistics},
    {kFeatureP2p, FeatureCategory::kStatistics},
    {kFeatureRpnq, FeatureCategory::kStatistics},
    // The other detection records of the statistics family and their false-alarm variants.
    {"0xa774e39a", FeatureCategory::kStatistics},
    {"0xb67ffa93", FeatureCategory::kStatistics},
    {"0x38273a6f", FeatureCategory::kStatistics},
    {"0xa913d145", FeatureCategory::kStatistics},
    {"0x502008a8", FeatureCategory::kStatistics},
    {"0x9062ce1a", FeatureCategory::kStatistics},
    {"0x6ee8ba67", FeatureCategory::kStatistics},
    {"0x548cfd5c", FeatureCategory::kStatistics},
    {"0xd02f9331", FeatureCategory::kStatistics},
    {"0xe125ffde", FeatureCategory::kStatistics},
    {"0xc2481d87", FeatureCategory::kStatistics},
    {"0x8e246589", FeatureCategory::kStatistics},
    // The service's statistics streams.
    {"stat_startup_objects", FeatureCategory::kStatistics},
    {"stat_boot_records", FeatureCategory::kStatistics},
    {"stat_efi_objects", FeatureCategory::kStatistics},
    {"stat_memory_scan", FeatureCategory::kStatistics},
    {"stat_custom_scan", FeatureCategory::kStatistics},
    {"stat_quarantine", FeatureCategory::kStatistics},
    {"stat_restore", FeatureCategory::kStatistics},
    {"stat_cure", FeatureCategory::kStatistics},
    {"stat_delete", FeatureCategory::kStatistics},
    {"stat_reboot", FeatureCategory::kStatistics},
    {"stat_crash", FeatureCategory::kStatistics},
    {"stat_update", FeatureCategory::kStatistics},
    {"stat_bases", FeatureCategory::kStatistics},
    {"stat_engine", FeatureCategory::kStatistics},
    {"stat_install", FeatureCategory::kStatistics},
    {"stat_offer", FeatureCategory::kStatistics},
    {"stat_interface", FeatureCategory::kStatistics},
    {"stat_language", FeatureCategory::kStatistics},
    {"stat_proxy", FeatureCategory::kStatistics},
    {"stat_network", FeatureCategory::kStatistics},
    {"stat_timing", FeatureCategory::kStatistics},
    {"stat_performance", FeatureCategory::kStatistics},
    {"stat_errors", FeatureCategory::kStatistics},
    {"stat_archives", FeatureCategory::kStatistics},
    {"stat_packers", FeatureCategory::kStatistics},
    {"stat_scripts", FeatureCategory::kStatistics},
    {"stat_executables", FeatureCategory::kStatistics},
    {"stat_hash_mode", FeatureCategory::kStatistics},
    {"stat_anomaly", FeatureCategory::kStatistics},
    {"stat_exclusions", FeatureCategory::kStatistics},
    {"stat_limits", FeatureCategory::kStatistics},
    {"stat_trace", FeatureCategory::kStatistics},
    {"stat_dumps", FeatureCategory::kStatistics},
    {"stat_settings", FeatureCategory::kStatistics},
    {"stat_console", FeatureCategory::kStatistics},
    {"stat_system", FeatureCategory::kStatistics},
    {"stat_mounts", FeatureCategory::kStatistics},
    {"stat_containers", FeatureCategory::kStatistics},
    {"stat_services", FeatureCategory::kStatistics},
    {"stat_cron", FeatureCategory::kStatistics},
    {"stat_web_shells", FeatureCategory::kStatistics},
    // Rows that stand twice.
    {"0X3FD7948A", FeatureCategory::kStatistics},
    {kFeatureP2p, FeatureCategory::kStatistics},
    {"stat_crash", FeatureCategory::kStatistics},
    {"0xd02f9331", FeatureCategory::kStatistics},
    {kFeatureDiscovery, FeatureCategory::kAny},
};

static_assert(std::size(kFeatureTable) == 71);

}  // namespace rpn::requirements
