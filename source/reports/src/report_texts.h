// The texts that both scan reports write for a selected action and a disinfection result, and
// the scan results both count as detections.
#pragma once

#include <cstdint>

#include "source/tasks/scan_records.h"

namespace zeph::report {

// Suspicion and Infected.
inline bool IsDetectionResult(std::uint8_t result) noexcept {
  return result == malware_scan::kScanResultSuspicion ||
         result == malware_scan::kScanResultInfected;
}

// 1 "Skip" to 5 "Delete"; every other value "Unknown action".
const char16_t* SelectedActionText(std::uint32_t action) noexcept;
// 0 "Skipped" to 11 "Restore on reboot"; 8 (restore failed) and every other value
// "Unknown action".
const char16_t* DisinfectResultText(std::uint32_t result) noexcept;

}  // namespace zeph::report
