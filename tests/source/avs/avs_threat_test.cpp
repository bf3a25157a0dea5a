// Threat record: allowed, recommended and default actions, clone and the result names.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "avs_test_support.h"
#include "source/avs/avs_threat.h"

namespace zeph::avs {
namespace {

using test::AvsEnvironment;
using test::Parameters;
using test::U16;

// Copies the list into a std::vector, so tests can compare it with == and gtest can print it on a
// mismatch. A failed GetActions is recorded as a test failure, but the call still returns whatever
// the list holds.
std::vector<std::uint32_t> Actions(IAvsThreat* threat) {
  oqa::types::vector_t<std::uint32_t> actions;
  EXPECT_EQ(threat->GetActions(&actions), oqa::rc::kOk);
  return std::vector<std::uint32_t>(actions.begin(), actions.end());
}

class AvsThreatTest : public ::testing::Test {
 protected:
  // The object has to exist before Make runs, because CreateAvsThreat refuses a null object. A
  // fatal failure here makes gtest skip the test body, so no test works with an empty object_.
  void SetUp() override {
    ASSERT_EQ(CreateAvsObject(&env_.locator, U16(u"/tmp/eicar"),
                              Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/tmp"),
                              kObjectFile, object_.put()),
              oqa::rc::kOk);
  }
  // Builds a new threat on the shared object_ at each call. EXPECT is used because ASSERT needs a
  // function returning void, so after a failure the caller gets an empty pointer.
  oqa::objptr_t<IAvsThreat> Make(std::uint32_t danger = 0) {
    oqa::objptr_t<IAvsThreat> threat;
    const std::uint32_t curability = 0;
    EXPECT_EQ(CreateAvsThreat(&env_.locator, u"Test.File", danger, curability, object_.get(),
                              threat.put()),
              oqa::rc::kOk);
    return threat;
  }
  // Declared before object_, so it is destroyed after it and the locator outlives the object
  // created through it.
  AvsEnvironment env_;
  oqa::objptr_t<IAvsObject> object_;
};

// The rank is cure, restore, delete, then skip, whatever was added first. For {delete, restore,
// cure} the answer is cure although it came last, and quarantine alone still gives skip.
TEST_F(AvsThreatTest, RecommendedActionForEveryOrderOfAdding) {
  static const struct {
    std::vector<std::uint32_t> added;
    std::uint32_t recommended;
  } cases[] = {
      {{}, kActionSkip},
      {{kActionQuarantine}, kActionSkip},
      {{kActionQuarantine, kActionDelete}, kActionDelete},
      {{kActionDelete, kActionQuarantine}, kActionDelete},
      {{kActionQuarantine, kActionDelete, kActionRestore}, kActionRestore},
      {{kActionRestore, kActionDelete}, kActionRestore},
      {{kActionDelete, kActionRestore, kActionCure}, kActionCure},
      {{kActionCure, kActionRestore, kActionDelete, kActionQuarantine}, kActionCure},
      {{kActionQuarantine, kActionCure}, kActionCure},
      {{kActionRestore, kActionCure, kActionQuarantine}, kActionCure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.added));
    oqa::objptr_t<IAvsThreat> threat = Make();
    for (const std::uint32_t action : c.added) ASSERT_EQ(threat->AddAction(action), oqa::rc::kOk);
    EXPECT_EQ(threat->GetRecommendedAction(), c.recommended);
    // Repeats as a rule of its own that quarantine is never recommended, so a wrong expected value
    // in the table could not hide it.
    EXPECT_NE(threat->GetRecommendedAction(), static_cast<std::uint32_t>(kActionQuarantine));
  }
}

// Checks every prefix of every order: 24 permutations of four actions with prefix lengths 0 to 4,
// which makes 120 threats.
TEST_F(AvsThreatTest, RecommendedActionIsIndependentOfTheOrder) {
  std::vector<std::uint32_t> all = {kActionQuarantine, kActionCure, kActionRestore, kActionDelete};
  // next_permutation returns false after the last sorted order, so the walk has to start from the
  // first one. An unsorted start would leave out the orders before it.
  std::sort(all.begin(), all.end());
  do {
    for (std::size_t n = 0; n <= all.size(); ++n) {
      const std::vector<std::uint32_t> added(all.begin(),
                                             all.begin() + static_cast<std::ptrdiff_t>(n));
      SCOPED_TRACE(::testing::PrintToString(added));
      const auto has = [&](std::uint32_t a) {
        return std::find(added.begin(), added.end(), a) != added.end();
      };
      // Works out the answer from membership alone, so the order in added cannot influence what is
      // expected.
      const std::uint32_t expected = has(kActionCure)      ? kActionCure
                                     : has(kActionRestore) ? kActionRestore
                                     : has(kActionDelete)  ? kActionDelete
                                                           : kActionSkip;
      // Danger level 3 keeps the default action at skip even when delete is among the added
      // actions, while the recommended action still follows the list.
      oqa::objptr_t<IAvsThreat> threat = Make(3);
      for (const std::uint32_t action : added) threat->AddAction(action);
      EXPECT_EQ(threat->GetRecommendedAction(), expected);
      EXPECT_EQ(threat->GetDefaultAction(false), static_cast<std::uint32_t>(kActionSkip));
    }
  } while (std::next_permutation(all.begin(), all.end()));
}

// Levels 0 and 1 give delete, and 3 and above give skip. Only level 2 depends on the flag: delete
// with false, skip with true.
TEST_F(AvsThreatTest, DefaultActionByDangerLevel) {
  static const struct {
    std::uint32_t danger;
    bool skip_medium;
    std::uint32_t expected;
  } cases[] = {
      {0, false, kActionDelete}, {0, true, kActionDelete}, {1, true, kActionDelete},
      {2, false, kActionDelete}, {2, true, kActionSkip},   {3, false, kActionSkip},
      {4, false, kActionSkip},   {5, true, kActionSkip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.danger << " " << c.skip_medium);
    oqa::objptr_t<IAvsThreat> threat = Make(c.danger);
    // Quarantine goes in first, so an implementation that took the first added action as the
    // default would fail the delete rows.
    threat->AddAction(kActionQuarantine);
    threat->AddAction(kActionDelete);
    EXPECT_EQ(threat->GetDefaultAction(c.skip_medium), c.expected);
  }
}

// Skip is in the list from the start. Adding it again succeeds without a second entry, and
// removing it succeeds without taking it out, whereas removing an action that is absent gives
// kNotFound.
TEST_F(AvsThreatTest, SkipStaysAndRemovalKeepsOrder) {
  oqa::objptr_t<IAvsThreat> threat = Make();
  EXPECT_EQ(Actions(threat.get()), (std::vector<std::uint32_t>{kActionSkip}));
  EXPECT_EQ(threat->AddAction(kActionSkip), oqa::rc::kOk);
  EXPECT_EQ(threat->RemoveAction(kActionSkip), oqa::rc::kOk);
  EXPECT_EQ(Actions(threat.get()), (std::vector<std::uint32_t>{kActionSkip}));
  EXPECT_EQ(threat->RemoveAction(kActionCure), oqa::rc::kNotFound);

  // Delete is added twice. The second call leaves the first entry where it is, so the list reads
  // skip, delete, quarantine, restore.
  threat->AddAction(kActionDelete);
  threat->AddAction(kActionQuarantine);
  threat->AddAction(kActionDelete);
  threat->AddAction(kActionRestore);
  EXPECT_EQ(Actions(threat.get()), (std::vector<std::uint32_t>{kActionSkip, kActionDelete,
                                                               kActionQuarantine, kActionRestore}));
  EXPECT_EQ(threat->RemoveAction(kActionDelete), oqa::rc::kOk);
  EXPECT_EQ(Actions(threat.get()),
            (std::vector<std::uint32_t>{kActionSkip, kActionQuarantine, kActionRestore}));
  // A second removal finds nothing, which shows that the repeated add above had left one entry
  // only.
  EXPECT_EQ(threat->RemoveAction(kActionDelete), oqa::rc::kNotFound);
}

TEST_F(AvsThreatTest, UnsetFactsAndInitialisation) {
  oqa::objptr_t<IAvsThreat> threat = Make();
  ExtendedDetectInfo extended;
  DetectContextInfo context;
  EXPECT_EQ(threat->GetExtendedDetectInfo(&extended), oqa::rc::kNotFound);
  EXPECT_EQ(threat->GetDetectContextInfo(&context), oqa::rc::kNotFound);
  EXPECT_EQ(threat->GetDangerLevel(), 0u);
  oqa::types::u16string_t name;
  ASSERT_EQ(threat->GetDetectName(&name), oqa::rc::kOk);
  EXPECT_EQ(test::Std(name), u"Test.File");
  EXPECT_EQ(threat->SetDetectName(nullptr), oqa::rc::kInvalidArgument);
  oqa::objptr_t<IAvsThreat> none;
  const std::uint32_t zero = 0;
  EXPECT_EQ(CreateAvsThreat(&env_.locator, u"x", zero, zero, nullptr, none.put()),
            oqa::rc::kInvalidArgument);
  // Matches the line only up to 0x, so the check does not depend on the digits after it.
  EXPECT_TRUE(env_.HasLine("zph: avs: threat: AvsThreat 0x"));
}

TEST_F(AvsThreatTest, CloneKeepsActionsWithAnObjectOfItsOwn) {
  oqa::objptr_t<IAvsThreat> threat = Make(1);
  threat->AddAction(kActionQuarantine);
  threat->AddAction(kActionDelete);
  // Pending and applied differ, so a clone that swapped them would be noticed. Cure was never
  // added to the list, yet it is accepted as the applied action.
  const std::uint32_t pending = kActionDelete;
  const std::uint32_t applied = kActionCure;
  ASSERT_EQ(threat->SetPendingAction(pending), oqa::rc::kOk);
  ASSERT_EQ(threat->SetAppliedAction(applied), oqa::rc::kOk);
  ExtendedDetectInfo extended;
  // The value needs more than 32 bits, so a copy that cut it down would fail the comparison on the
  // clone.
  extended.recordId = 0x1122334455667788;
  extended.falseAlarmReason = 2;
  ASSERT_EQ(threat->SetExtendedDetectInfo(&extended), oqa::rc::kOk);
  DetectContextInfo context;
  context.path = U16(u"/tmp/eicar");
  context.settings.procmode = 1;
  context.settings.name = oqa::types::string_t("/tmp/eicar");
  ASSERT_EQ(threat->SetDetectContextInfo(&context), oqa::rc::kOk);
  EXPECT_EQ(threat->SetActive(), oqa::rc::kFalse);

  oqa::objptr_t<IAvsThreat> clone;
  ASSERT_EQ(threat->Clone(clone.put()), oqa::rc::kOk);
  EXPECT_EQ(clone->GetPendingAction(), static_cast<std::uint32_t>(kActionDelete));
  EXPECT_EQ(clone->GetAppliedAction(), static_cast<std::uint32_t>(kActionCure));
  EXPECT_EQ(Actions(clone.get()),
            (std::vector<std::uint32_t>{kActionSkip, kActionQuarantine, kActionDelete}));
  EXPECT_TRUE(clone->IsActive());
  EXPECT_EQ(clone->GetDangerLevel(), 1u);
  ExtendedDetectInfo got;
  ASSERT_EQ(clone->GetExtendedDetectInfo(&got), oqa::rc::kOk);
  EXPECT_EQ(got.recordId, 0x1122334455667788u);
  DetectContextInfo got_context;
  ASSERT_EQ(clone->GetDetectContextInfo(&got_context), oqa::rc::kOk);
  EXPECT_EQ(got_context.settings.procmode, 1u);
  EXPECT_EQ(std::string(got_context.settings.name.c_str()), "/tmp/eicar");

  // Neither threat hands out the object given at creation, and the two hold different ones.
  // Sameness is therefore checked by path and type, not by pointer.
  oqa::objptr_t<IAvsObject> first;
  oqa::objptr_t<IAvsObject> second;
  ASSERT_EQ(threat->GetAvsObject(first.put()), oqa::rc::kOk);
  ASSERT_EQ(clone->GetAvsObject(second.put()), oqa::rc::kOk);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first.get(), object_.get());
  oqa::types::u16string_t path;
  ASSERT_EQ(clone->GetObjectPath(&path), oqa::rc::kOk);
  EXPECT_EQ(test::Std(path), u"/tmp/eicar");
  EXPECT_EQ(second->GetObjectType(), static_cast<std::uint32_t>(kObjectFile));
}

// Covers 0 to 11, then 12 as the first value past the names and the largest 32-bit value. Unknown
// results give an empty string and not null, which EXPECT_STREQ tells apart.
TEST(DisinfectResultNameTest, Table) {
  static const struct {
    std::uint32_t result;
    const char* name;
  } cases[] = {
      {0, "Skipped"},
      {1, "ProcessingError"},
      {2, "CureFailed"},
      {3, "Cured"},
      {4, "CureOnReboot"},
      {5, "Deleted"},
      {6, "DeleteOnReboot"},
      {7, "Restored"},
      {8, "RestoreFailed"},
      {9, "RestoreOnReboot"},
      {10, "Quarantined"},
      {11, "QuarantineFailed"},
      {12, ""},
      {0xffffffff, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_STREQ(GetDisinfectResultName(c.result), c.name);
  }
}

}  // namespace
}  // namespace zeph::avs
