// The user's cloud consent level and the per-feature permission check.
#include "source/rpn_helpers/rpn_permissions.h"

#include <cstring>
#include <ios>
#include <stdexcept>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"

namespace rpn_helpers {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
namespace rc = oqa::rc;

#define RPNPERM_TAG "zph: rpnperm: "

namespace {

// What setting a level says, by level.
const char* const kStateLines[] = {
    nullptr,
    "RPN reputation enabled; RPN stat enabled",
    "RPN reputation enabled; RPN stat disabled",
    "RPN reputation disabled; RPN stat disabled",
};

// How each category is decided: the levels that allow it (a bit per level) and the lines.
struct CategoryRule {
  const char* name;
  // Bit s stands for level s, so a level allows the category when 1 << level is set here.
  std::uint32_t allowing_states;
  const char* allow_line;
  const char* block_line;
};

// CheckPermission indexes this table with the numeric category, so the rows must stay in the order
// of the FeatureCategory values. A category past the last row is answered with kUnexpected.
const CategoryRule kCategoryRules[] = {
    {"Reputation", 1u << kRpnStateAll | 1u << kRpnStateReputationOnly, "Reputation enabled, allow",
     "Reputation disabled, block"},
    {"Statistics", 1u << kRpnStateAll, "Stat enabled, allow", "Stat disabled, block"},
    {"Any", 1u << kRpnStateAll | 1u << kRpnStateReputationOnly, "RPN enabled, allow",
     "RPN disabled, block"},
};

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "0x" followed by one to eight hex digits is read as the id itself, so "0x1F" gives 31; an empty
// name gives 0, and other names get the CRC32 of their text. "0x12G" breaks off at the G and is
// hashed whole, as is "0x123456789", since the length limit of 10 keeps the value within 32 bits.
std::uint32_t NameToId(const char* begin, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length >= 3 && length <= 10 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
    std::uint32_t value = 0;
    const char* p = begin + 2;
    for (; p != end; ++p) {
      const int digit = HexDigit(*p);
      if (digit < 0) break;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (p == end) return value;
  }
  if (length == 0) return 0;
  for (const char* p = begin; p != end; ++p) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the comparison. The exception is turned into a result by BuildFeatureTable.
    if (static_cast<unsigned char>(*p) >= 0x80) {
      throw std::runtime_error("No ASCII symbols in range is allowed");
    }
  }
  return rpn::requirements::Crc32(begin, end);
}

// Builds the feature table before the object can be used, and throws if that fails, so no instance
// exists with a partly filled table. The destructor and its trace line do not run in that case.
RpnPermissionsImpl::RpnPermissionsImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RPNPERM_TAG "RpnPermissionsImpl " << static_cast<const void*>(this) << " was created";
  const result_t r = BuildFeatureTable();
  if (oqa::Failed(r)) OQA_THROW_RESULT(r, u"Can't build the feature table");
}

RpnPermissionsImpl::~RpnPermissionsImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RPNPERM_TAG "RpnPermissionsImpl " << static_cast<const void*>(this) << " was destroyed";
}

result_t RpnPermissionsImpl::BuildFeatureTable() {
  try {
    for (const rpn::requirements::FeatureRow& row : rpn::requirements::kFeatureTable) {
      const std::uint32_t id = NameToId(row.name, row.name + std::strlen(row.name));
      // Two names with the same id share one entry and the later row wins: "0x1F" and "0x1f" both
      // give 31. CountFeatures therefore counts ids, not table rows.
      features_.insert_or_assign(id, row.category);
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNPERM_TAG)
}

std::size_t RpnPermissionsImpl::CountFeatures(FeatureCategory category) const noexcept {
  std::size_t count = 0;
  for (const auto& [id, c] : features_) count += c == category ? 1 : 0;
  return count;
}

result_t RpnPermissionsImpl::SetState(const std::uint32_t* state) {
  try {
    if (!state) return rc::kInvalidArgument;
    const std::uint32_t value = *state;
    // The range check also guards the lookup in kStateLines below, whose entry 0 is null and whose
    // last entry is 3. A rejected value returns before the store, so the previous level stays in
    // force.
    if (value < kRpnStateAll || value > kRpnStateNothing) {
      OQA_TRACE(GetTracer(), kTraceError)
          << RPNPERM_TAG "Unexpected rpn state 0x" << std::hex << value << " with error 0x"
          << static_cast<unsigned>(rc::kInvalidArgument);
      return rc::kInvalidArgument;
    }
    state_.store(value);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << RPNPERM_TAG "Rpn permissions changed to 0x" << std::hex << value;
    OQA_TRACE(GetTracer(), kTraceInfo) << RPNPERM_TAG << kStateLines[value];
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNPERM_TAG)
}

// Gives three kinds of answer: kOk for allowed, kFalse for blocked by the current level, and an
// error for an unknown feature or category. A caller must compare with kOk, because kFalse reports
// a refusal and not an error.
result_t RpnPermissionsImpl::CheckPermission(std::uint32_t feature) {
  try {
    const auto found = features_.find(feature);
    if (found == features_.end()) {
      OQA_TRACE(GetTracer(), kTraceError)
          << RPNPERM_TAG "Requested feature 0x" << std::hex << feature
          << " is unknown with error 0x" << static_cast<unsigned>(rc::kInvalidArgument);
      return rc::kInvalidArgument;
    }
    const auto category = static_cast<std::uint32_t>(found->second);
    const CategoryRule* rule =
        category < std::size(kCategoryRules) ? &kCategoryRules[category] : nullptr;
    OQA_TRACE(GetTracer(), kTraceDebug) << RPNPERM_TAG "Feature category 0x" << std::hex << category
                                        << " (" << (rule ? rule->name : "<Unknown>") << ")";
    if (!rule) return rc::kUnexpected;
    const std::uint32_t state = state_.load();
    // The bound keeps the shift defined, since shifting a 32-bit value by 32 or more is not. With
    // the level kRpnStateReputationOnly the "Statistics" mask lacks that bit, so the answer is
    // kFalse, while "Reputation" and "Any" have it and give kOk.
    const bool allowed = state < 32 && (rule->allowing_states & (1u << state)) != 0;
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RPNPERM_TAG << (allowed ? rule->allow_line : rule->block_line);
    return allowed ? rc::kOk : rc::kFalse;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNPERM_TAG)
}

result_t RpnPermissionsImpl::ReservedSlot4() { return rc::kNotImplemented; }

result_t RpnPermissionsImpl::ReservedSlot5() { return rc::kNotImplemented; }

result_t GetRpnPermissionsFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                  oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<RpnPermissionsImpl>(RpnPermissionsImpl::kClassId, locator, clsid,
                                                      out);
}

}  // namespace rpn_helpers
