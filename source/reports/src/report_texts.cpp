// The action and result texts of the scan reports, as tables.
#include "report_texts.h"

#include <iterator>

namespace zeph::report {
namespace {

constexpr char16_t kUnknownAction[] = u"Unknown action";

// By ThreatAction.
constexpr const char16_t* kSelectedActionTexts[] = {
    kUnknownAction,  // 0 not selected
    u"Skip", u"Quarantine", u"Cure", u"Restore", u"Delete",
};

// By DisinfectResult. A failed restore has no text of its own: the report viewer reads
// "Unknown action" for it.
constexpr const char16_t* kDisinfectResultTexts[] = {
    u"Skipped",          u"Processing error", u"Quarantined",       u"Quarantine failed",
    u"Cured",            u"Cure failed",      u"Deleted",           u"Restored",
    kUnknownAction,      u"Cure on reboot",   u"Delete on reboot",  u"Restore on reboot",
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
