// Tests of the default scan lists: which areas each list holds, in which order, by the switches
// of the command line and the volumes the system has mounted.
#include <gtest/gtest.h>

#include "bl_test_support.h"
#include "source/platform/mount_points.h"

namespace zeph::bl::test {
namespace {

// Answers the mount points a test lists, or a failure.
class FakeMountPointsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                            public oqa::Implements<IMountPointsEnumerator> {
 public:
  oqa::result_t IsMountPoint(const char16_t*, bool*) override { return rc::kNotImplemented; }
  oqa::result_t GetMountPoints(std::uint32_t mask, MountPointInfos* out) override {
    askedMask = mask;
    if (oqa::Failed(answer)) return answer;
    for (const auto& [folder, present] : mounts) {
      MountPointInfo info;
      if (present) info.directory.Set(U16(folder));
      out->push_back(info);
    }
    return answer;
  }
  std::vector<std::pair<std::string, bool>> mounts;
  oqa::result_t answer = rc::kOk;
  std::uint32_t askedMask = 0;
};

// One entry as text: "memory", "startup", "boot", or "custom <kind>/<class> <path>[ system]".
std::string Describe(const malware_scan::ScannerInfo& info) {
  EXPECT_EQ(info.osScannerType, 1u);
  switch (info.scannerType) {
    case 1:
      return "memory";
    case 2:
      return "startup";
    case 3:
      return "boot";
    case 4:
      return "custom " + std::to_string(info.target.kind) + "/" +
             std::to_string(info.target.targetClass) + " " + zeph::test::Utf8(info.target.path) +
             (info.target.systemArea ? " system" : "");
    default:
      return "type " + std::to_string(info.scannerType);
  }
}

// The command line's folders are one record over a shared list; each is told on its own.
std::vector<std::string> Describe(const malware_scan::ScannerList& list) {
  std::vector<std::string> out;
  malware_scan::ForEachPlannedScanner(
      list, nullptr, [&](const malware_scan::ScannerInfo& info) { out.push_back(Describe(info)); });
  return out;
}

class ScanListsTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    ASSERT_EQ(oqa::RegisterService(&root_, IMountPointsEnumerator::kIid, 0xcf941249,
                                   static_cast<IMountPointsEnumerator*>(&mounts_)),
              rc::kOk);
    mounts_.mounts = {{"/", true},      {"/tmp", true},  {"/home", true}, {"/media/usb", true},
                      {"/gone", false}, {"/boot", true}, {"/", true}};
  }
  void TearDown() override {
    (void)oqa::UnregisterService(&root_, 0xcf941249);
    BlTest::TearDown();
  }
  // The command line, then the switches no option of the table sets.
  oqa::result_t Setup(std::vector<std::string> args, bool custom_only = false,
                      bool post_ad = false) {
    EXPECT_EQ(StartWith(args), rc::kOk);
    Logic().productCmdlineParameters.customOnly = custom_only;
    Logic().productCmdlineParameters.postAd = post_ad;
    return Logic().SetupDefaultTaskParameters(Logic().availableScanners, Logic().defaultScanners,
                                              Logic().adScanners);
  }

  oqa::AutoObject<FakeMountPointsImpl> mounts_;
};

TEST_F(ScanListsTest, TheListsFollowTheSwitchesInTheirFixedOrder) {
  const std::string custom_a = Path("a-folder");
  const std::string custom_b = Path("b-folder");
  const std::vector<std::string> fixed = {"memory", "startup", "boot"};
  const std::vector<std::string> volumes = {"custom 1/4 / system", "custom 1/3 /boot system",
                                            "custom 1/3 /home system", "custom 1/3 /media/usb",
                                            "custom 1/3 /tmp system"};
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  static const struct {
    const char* name;
    std::vector<std::string> args;
    bool custom_only;
    bool fixed_in_default;
    bool volumes_in_default;
    bool post_ad;
  } cases[] = {
      {"plain", {}, false, true, false, false},
      {"custom only", {}, true, false, false, false},
      {"all volumes", {"-allvolumes"}, false, true, true, false},
      {"post AD, custom only", {}, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (const std::string& folder : {custom_a, custom_b}) {
      args.push_back("-custom");
      args.push_back(folder);
    }
    logic_.reset();
    ASSERT_EQ(Setup(args, c.custom_only, c.post_ad), rc::kOk);
    // The folders keep the order in which the option reader lists them, the last one given
    // first; the parameter record gave them up to the lists.
    const std::vector<std::string> folders = {"custom 2/4 " + custom_b, "custom 2/4 " + custom_a};
    EXPECT_TRUE(Logic().productCmdlineParameters.customPaths.empty());
    // One list of the folders, shared by both lists, not a copy in each.
    ASSERT_TRUE(Logic().availableScanners.back().target.folders);
    EXPECT_EQ(Logic().availableScanners.back().target.folders,
              Logic().defaultScanners.back().target.folders);
    const std::vector<std::string> available = join({fixed, volumes, folders});
    EXPECT_EQ(mounts_.askedMask, 0x83u);
    EXPECT_EQ(Describe(Logic().availableScanners), available);
    EXPECT_EQ(Describe(Logic().defaultScanners),
              join({c.fixed_in_default ? fixed : std::vector<std::string>{},
                    c.volumes_in_default ? volumes : std::vector<std::string>{}, folders}));
    EXPECT_EQ(Describe(Logic().adScanners), fixed);
    EXPECT_EQ(Describe(Logic().postAdScanners), c.post_ad ? fixed : std::vector<std::string>{});
  }
  EXPECT_TRUE(HasLine("zeph: bl: Setup default task parameters"));
  EXPECT_TRUE(HasLine("zeph: bl: System volume </>"));
  EXPECT_TRUE(HasLine("zeph: bl: Volume </media/usb>"));
  EXPECT_TRUE(HasLine("zeph: bl: Mark </home> as system area"));
  EXPECT_FALSE(HasLine("Mark </media/usb>"));
  EXPECT_FALSE(HasLine("Volume </gone>"));
}

TEST_F(ScanListsTest, UnreadableMountPointsLeaveTheFixedEntriesAndTheFolders) {
  mounts_.answer = rc::kNotFound;
  ASSERT_EQ(Setup({"-allvolumes", "-custom", "/srv"}), rc::kOk);
  EXPECT_EQ(Describe(Logic().defaultScanners),
            (std::vector<std::string>{"memory", "startup", "boot", "custom 1/4 / system",
                                      "custom 2/4 /srv"}));
  EXPECT_TRUE(HasLine("zeph: bl: Can't get all volumes"));

  // Nor does a missing enumerator stop the start.
  (void)oqa::UnregisterService(&root_, 0xcf941249);
  logic_.reset();
  ASSERT_EQ(Setup({}), rc::kOk);
  EXPECT_EQ(Logic().availableScanners.size(), 4u);
  EXPECT_TRUE(HasLine("zeph: bl: Can't query mount points enumerator with error 0x80000001"));
}

}  // namespace
}  // namespace zeph::bl::test
