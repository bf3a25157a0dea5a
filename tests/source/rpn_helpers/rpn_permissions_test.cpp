// The consent level, the feature table and the per-feature decision.
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "modules/rpn/cloud_library.h"
#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

using rpn::requirements::kFeatureTable;

// The text goes in as a start and end pointer, so its exact length counts: an empty string is an
// empty range, and a byte above 0x7f arrives unchanged.
std::uint32_t Id(const std::string& name) {
  return NameToId(name.data(), name.data() + name.size());
}

// Each test gets a fresh environment and service, so the level begins as never set. The checker is
// queried from the settings object itself, which is why a level written through one interface
// shows up in the answers of the other. env is declared first and therefore destroyed last, after
// both pointers have let go of the service.
class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = MakeService<IRpnPermissionSettings>(GetRpnPermissionsFactory,
                                                   RpnPermissionsImpl::kClassId, &env.locator);
    // A fatal failure here makes the framework skip the test body, so the tests can use both
    // pointers without checking them again.
    ASSERT_TRUE(settings);
    checker = oqa::QueryInterfaceAs<rpn::requirements::IPermissionsChecker>(settings.get());
    ASSERT_TRUE(checker);
  }
  result_t Set(std::uint32_t state) { return settings->SetState(&state); }
  // The downcast holds only because the factory was asked for RpnPermissionsImpl. It gives the
  // tests CountFeatures, which they call on the class and not through the interface pointers.
  RpnPermissionsImpl& impl() { return *static_cast<RpnPermissionsImpl*>(settings.get()); }
  std::vector<std::string> Lines() { return env.tracer.Lines(); }

  oqa::test::TestEnvironment env;
  objptr_t<IRpnPermissionSettings> settings;
  objptr_t<rpn::requirements::IPermissionsChecker> checker;
};

// A blocked feature and an unknown one must stay distinguishable: a row of the table answers
// kFalse while no level is set, whereas an id without a row answers kInvalidArgument.
TEST_F(PermissionsTest, BeforeAnyStateEveryKnownFeatureIsBlocked) {
  for (const auto& row : kFeatureTable) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(checker->CheckPermission(Id(row.name)), rc::kFalse);
  }
  // 0x12345678 is no row's id.
  EXPECT_EQ(checker->CheckPermission(0x12345678), rc::kInvalidArgument);
  // The refusal has to be the newest trace line, since only the back of the list is compared.
  EXPECT_EQ(Lines().back(),
            "zph: rpnperm: Requested feature 0x12345678 is unknown with error 0x80000046");
  EXPECT_EQ(checker->ReservedSlot4(), rc::kNotImplemented);
  EXPECT_EQ(checker->ReservedSlot5(), rc::kNotImplemented);
}

TEST_F(PermissionsTest, TableHoldsEveryFeatureTheLibraryAsksFor) {
  // The three counts add up to the table size, 7 + 59 + 1 = 67. kAny counts as a category of its
  // own with one row, not as a wildcard that matches the others.
  EXPECT_EQ(impl().CountFeatures(FeatureCategory::kReputation), 7u);
  EXPECT_EQ(impl().CountFeatures(FeatureCategory::kStatistics), 59u);
  EXPECT_EQ(impl().CountFeatures(FeatureCategory::kAny), 1u);
  std::set<std::uint32_t> ids;
  for (const auto& row : kFeatureTable) ids.insert(Id(row.name));
  // A set drops duplicates, so 67 distinct ids also prove that no two names collapse to the same
  // id. Adding a row means raising this number and the count of its category.
  EXPECT_EQ(ids.size(), 67u);

  // This level separates the categories, so each answer tells where an id belongs: kOk for
  // reputation or any, kFalse for statistics. An id missing from the table would give
  // kInvalidArgument and fail in either case.
  ASSERT_EQ(Set(kRpnStateReputationOnly), rc::kOk);
  static const struct {
    std::uint32_t id;
    result_t answer;  // with reputation allowed and statistics not
  } asked[] = {
      {rpn::FeatureId(rpn::kFeatureReputation), rc::kOk},
      {rpn::FeatureId(rpn::kFeatureDiscovery), rc::kOk},
      {rpn::FeatureId(rpn::kFeatureP2p), rc::kFalse},
      {rpn::FeatureId(rpn::kFeatureRpnq), rc::kFalse},
      {0x139ed45f, rc::kFalse},
      {0x3fd7948a, rc::kFalse},
      {0x90dbe9b1, rc::kFalse},
      {0xcaa50378, rc::kFalse},
  };
  for (const auto& c : asked) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(checker->CheckPermission(c.id), c.answer);
  }
}

TEST_F(PermissionsTest, SettingALevel) {
  static const struct {
    std::uint32_t state;
    const char* line;
  } cases[] = {
      {1, "RPN reputation enabled; RPN stat enabled"},
      {2, "RPN reputation enabled; RPN stat disabled"},
      {3, "RPN reputation disabled; RPN stat disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // The trace keeps growing over the loop, so the new lines are found from the old size: index
    // before holds the change message and before + 1 the resulting switches.
    const std::size_t before = Lines().size();
    ASSERT_EQ(Set(c.state), rc::kOk);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), before + 2);
    // std::to_string writes decimal after the 0x prefix. That matches the hexadecimal trace only
    // because the states here are single digits, 1 to 3.
    EXPECT_EQ(lines[before],
              "zph: rpnperm: Rpn permissions changed to 0x" + std::to_string(c.state));
    EXPECT_EQ(lines[before + 1], std::string("zph: rpnperm: ") + c.line);
  }
  // A bad value is refused and the level stays 3 (nothing allowed).
  for (std::uint32_t bad : {0u, 4u, 0xffffffffu}) {
    SCOPED_TRACE(bad);
    // The values sit just below the valid range, just above it and at the top of 32 bits.
    EXPECT_EQ(Set(bad), rc::kInvalidArgument);
    // The longest text, with ffffffff as the state, takes 67 characters and the terminator, so 96
    // bytes hold it uncut.
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "zph: rpnperm: Unexpected rpn state 0x%x with error 0x80000046", bad);
    EXPECT_EQ(Lines().back(), expected);
    EXPECT_EQ(checker->CheckPermission(Id(rpn::kFeatureReputation)), rc::kFalse);
  }
  EXPECT_EQ(settings->SetState(nullptr), rc::kInvalidArgument);
}

TEST_F(PermissionsTest, DecisionByLevelAndCategory) {
  struct Decision {
    result_t answer;
    const char* line;
  };
  // The rows run in order on one service. State 0 must come first, because SetState refuses 0 and
  // a level once set can't be taken back to never set.
  static const struct {
    std::uint32_t state;  // 0: never set
    Decision reputation, statistics, any;
  } cases[] = {
      {0,
       {rc::kFalse, "Reputation disabled, block"},
       {rc::kFalse, "Stat disabled, block"},
       {rc::kFalse, "RPN disabled, block"}},
      {1,
       {rc::kOk, "Reputation enabled, allow"},
       {rc::kOk, "Stat enabled, allow"},
       {rc::kOk, "RPN enabled, allow"}},
      {2,
       {rc::kOk, "Reputation enabled, allow"},
       {rc::kFalse, "Stat disabled, block"},
       {rc::kOk, "RPN enabled, allow"}},
      {3,
       {rc::kFalse, "Reputation disabled, block"},
       {rc::kFalse, "Stat disabled, block"},
       {rc::kFalse, "RPN disabled, block"}},
  };
  // One feature of each category, in the order of the decisions above.
  static const struct {
    // The middle feature is named by a literal id, so its row is found without hashing, while the
    // other two go through the hash.
    const char* feature;
    const char* category_line;
  } features[] = {
      {"reputation_url", "Feature category 0x0 (Reputation)"},
      {"0xcaa50378", "Feature category 0x1 (Statistics)"},
      {"discovery", "Feature category 0x2 (Any)"},
  };
  for (const auto& c : cases) {
    if (c.state != 0) {
      ASSERT_EQ(Set(c.state), rc::kOk);
    }
    // The position in this array must match the features table: index 1, for example, pairs
    // 0xcaa50378 with the statistics decision.
    const Decision* decisions[] = {&c.reputation, &c.statistics, &c.any};
    for (std::size_t i = 0; i < std::size(features); ++i) {
      SCOPED_TRACE(std::to_string(c.state) + " " + features[i].feature);
      EXPECT_EQ(checker->CheckPermission(Id(features[i].feature)), decisions[i]->answer);
      const std::vector<std::string> lines = Lines();
      ASSERT_GE(lines.size(), 2u);
      // A check traces the category first and the decision last, so the two newest lines belong to
      // the call just made.
      EXPECT_EQ(lines[lines.size() - 2], std::string("zph: rpnperm: ") + features[i].category_line);
      EXPECT_EQ(lines.back(), std::string("zph: rpnperm: ") + decisions[i]->line);
    }
  }
}

TEST(NameToIdTest, LiteralIdsAndHashedNames) {
  static const struct {
    // A text counts as a number when 0x or 0X is followed by one to eight hexadecimal digits, so
    // "0X1F" gives 31. Anything else is hashed as a name, including the malformed numbers, and the
    // empty text gives 0.
    std::string text;
    std::uint32_t id;
  } cases[] = {
      {"0x1", 1},
      {"0X1F", 31},
      {"0xcaa50378", 0xcaa50378},
      {"0xFFFFFFFF", 0xffffffff},
      {"", 0},
      {"0x", 0xc041dd02},           // too short to be a number
      {"0xG1", 0x656bc7ad},         // not a hexadecimal digit
      {"0x123456789", 0x8b8e1214},  // nine digits: too long
      {"discovery", rpn::requirements::Crc32("discovery", "discovery" + 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Id(c.text), c.id);
  }
  // The bad byte comes after three good ones, so the name has to be checked beyond its start.
  const std::string high = "abc\x80";
  try {
    Id(high);
    // Reached only when Id returns normally; without it a missing exception would let the test
    // pass.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No ASCII symbols in range is allowed");
  }
}

}  // namespace
}  // namespace rpn_helpers::test
