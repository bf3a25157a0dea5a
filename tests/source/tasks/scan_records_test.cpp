// The scan records' conversions from the scanning service's numbering, their printed names and
// the defaults of a fresh threat record.
#include <gtest/gtest.h>

#include "source/tasks/scan_records.h"

namespace zeph::malware_scan {
namespace {

using Conversion = oqa::result_t (*)(std::uint32_t, std::uint8_t*) noexcept;

// Input values are used as indexes into the expected list, so for scan status input 1 must give 2
// and input 8 must give 1. The list's length is also the first value past the table: danger level
// has four entries, so 4 is the input that must be refused.
TEST(ScanRecordsTest, ConversionsFollowTheirTablesAndRefuseTheRest) {
  static const struct {
    const char* name;
    Conversion convert;
    std::vector<int> expected;  // by input value; the next value is refused
  } cases[] = {
      {"scan status", &ConvertScanStatus, {0, 2, 4, 5, 6, 3, 7, 8, 1}},
      {"action", &ConvertThreatAction, {0, 1, 2, 3, 4, 5}},
      {"disinfection result", &ConvertDisinfectResult, {0, 1, 5, 4, 9, 6, 10, 7, 8, 11, 2, 3}},
      {"danger level", &ConvertDangerLevel, {0, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t value = 0; value < c.expected.size(); ++value) {
      // The start value 0xee is in none of the expected lists, so a converter that returned kOk
      // without writing its output would fail the comparison.
      std::uint8_t out = 0xee;
      EXPECT_EQ(c.convert(value, &out), oqa::rc::kOk) << value;
      EXPECT_EQ(out, c.expected[value]) << value;
    }
    std::uint8_t untouched = 0xee;
    EXPECT_EQ(c.convert(static_cast<std::uint32_t>(c.expected.size()), &untouched),
              oqa::rc::kInvalidArgument);
    // A refused value must leave the caller's variable as it was, so a default set before the call
    // survives the failure.
    EXPECT_EQ(untouched, 0xee);
  }
}

// Threat actions and scanner types have the same number on both sides. For scanner types 0 and 6
// are refused in both directions, so zero is no valid type.
TEST(ScanRecordsTest, ActionsAndScannerTypesKeepTheirNumbersBothWays) {
  std::uint32_t back = 0;
  EXPECT_EQ(ConvertThreatActionBack(5, &back), oqa::rc::kOk);
  EXPECT_EQ(back, 5u);
  EXPECT_EQ(ConvertThreatActionBack(9, &back), oqa::rc::kInvalidArgument);
  std::uint8_t type = 0;
  EXPECT_EQ(ConvertScannerType(4, &type), oqa::rc::kOk);
  EXPECT_EQ(type, 4);
  for (const std::uint32_t refused : {0u, 6u}) {
    EXPECT_EQ(ConvertScannerType(refused, &type), oqa::rc::kInvalidArgument) << refused;
    EXPECT_EQ(ConvertScannerTypeBack(static_cast<std::uint8_t>(refused), &back),
              oqa::rc::kInvalidArgument)
        << refused;
  }
}

// A value without a name gives an empty string and not a null pointer, since EXPECT_STREQ tells
// the two apart. The same number can read differently by table: action 0 is "Not selected" as a
// threat action but "AskUser" as a recommendation.
TEST(ScanRecordsTest, NamesAsTheObserversPrintThem) {
  static const struct {
    const char* (*name)(std::uint32_t) noexcept;
    std::uint32_t value;
    const char* expected;
  } cases[] = {
      {&GetScanResultName, 8, "Infected"},
      {&GetScanResultName, 3, "PasswordProtected"},
      {&GetScanResultName, 9, ""},
      {&GetThreatActionName, 0, "Not selected"},
      {&GetThreatActionName, 5, "Delete"},
      {&GetRecommendedActionName, 0, "AskUser"},
      {&GetRecommendedActionName, 2, "Quarantine"},
      {&GetDisinfectResultName, 11, "RestoreOnReboot"},
      {&GetDisinfectResultName, 2, "Quarantined"},
      {&GetDisinfectResultName, 12, ""},
      {&GetScannerTypeName, 1, "Memory (fileless) scanner"},
      {&GetScannerTypeName, 5, "Efi scanner"},
      {&GetThreatTypeName, 7, "PasswordProtectedExe"},
      {&GetThreatTypeName, 100, "SuspicUrl"},
      {&GetThreatTypeName, 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_STREQ(c.name(c.value), c.expected) << c.value;
  }
}

// A fresh record already holds Skip as its selected action, so a threat nobody decided on is left
// alone, while its recommendation starts as not selected.
TEST(ScanRecordsTest, FreshRecordsHoldTheirDefaults) {
  const ThreatInfo threat;
  EXPECT_EQ(threat.selectedAction, kThreatActionSkip);
  EXPECT_EQ(threat.neutralizeAction, kThreatActionSkip);
  EXPECT_EQ(threat.recommendedAction, kThreatActionNotSelected);
  EXPECT_EQ(threat.dangerLevel, kDangerLow);
  EXPECT_EQ(threat.threatType, 0u);
  EXPECT_TRUE(threat.actions.empty());
  const ObjectDisinfectionResult disinfection;
  EXPECT_EQ(disinfection.action, kThreatActionSkip);
  EXPECT_EQ(disinfection.result, kDisinfectSkipped);
  EXPECT_EQ(disinfection.started, -116444736000000001LL);
  EXPECT_EQ(ObjectScanResult().finished, -116444736000000001LL);
  const ScannerTarget target;
  // Adding the four numbers checks them in one go; a failure shows only their sum, not which field
  // was set.
  EXPECT_EQ(target.kind + target.targetClass + target.resumeState + target.resumeClass, 0u);
  EXPECT_TRUE(target.path.empty() && target.lastCheckedPath.empty());
}

}  // namespace
}  // namespace zeph::malware_scan
