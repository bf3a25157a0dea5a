// The action and result texts of the scan reports, as tables.
#include "report_texts.h"

#include <iterator>

namespace zeph::report {
namespace {

constexpr char16_t kUnknownAction[] = u"Unknown action";

// By ThreatAction, one row per value.
constexpr const char16_t* kSelectedActionTexts[] = {
    kUnknownAction,  // 0 not selected
    u"Skip",         // 1
    u"Quarantine",   // 2
    u"Cure",         // 3
    u"Restore",      // 4
    u"Delete",       // 5
};

// By DisinfectResult, one row per value.
constexpr const char16_t* kDisinfectResultTexts[] = {
    u"Skipped",            // 0
    u"Processing error",   // 1
    u"Quarantined",        // 2
    u"Quarantine failed",  // 3
    u"Cured",              // 4
    u"Cure failed",        // 5
    u"Deleted",            // 6
    u"Restored",           // 7
    kUnknownAction,        // 8 restore failed: no text of its own, the report viewer reads this
    u"Cure on reboot",     // 9
    u"Delete on reboot",   // 10
    u"Restore on reboot",  // 11
};

template <std::size_t N>
const char16_t* TextAt(const char16_t* const (&table)[N], std::uint32_t index) noexcept {
  return index < N ? table[index] : kUnknownAction;
}

}  // namespace

const char16_t* SelectedActionText(std::uint32_t action) noexcept {
  return TextAt(kSelectedActionTexts, action);
}

const char16_t* DisinfectResultText(std::uint32_t result) noexcept {
  return TextAt(kDisinfectResultTexts, result);
}

}  // namespace zeph::report
