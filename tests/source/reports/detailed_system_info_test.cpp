// The installed systems at the head of an offline-mode detailed report, from an OS provider and
// a path converter of the test's own.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reports_test_support.h"

namespace zeph::report::test {
namespace {

// One installed system as a test describes it. The fakes below copy it and answer from the copy,
// so a test sets up everything before it makes the report.
struct FakeSystem {
  std::uint8_t id = 0;  // every byte of the 16-byte id
  std::string name, architecture;
  std::uint32_t kind = avengine::kOsOffline;
  std::vector<std::pair<std::string, std::string>> mounts;  // mount point, device
  // Makes GetCount fail, which stands for a system whose mount points cannot be read.
  bool mounts_fail = false;
};

// Plays a system, its description and its mount points in one object, so each of the three
// interfaces answers from the same FakeSystem.
class FakeOsObjectImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<avengine::IOsObject, avengine::IOsDescription,
                                                avengine::IOsMountPoints> {
 public:
  oqa::result_t GetUniqueId(std::uint8_t* id) override {
    // The caller's buffer must have room for 16 bytes. System 2 gets sixteen bytes of 2, so the
    // first byte is enough for the path resolver to tell the systems apart.
    std::memset(id, system.id, 16);
    return rc::kOk;
  }
  oqa::result_t GetName(oqa::types::u16string_t* name) override {
    *name = U16(system.name);
    return rc::kOk;
  }
  oqa::result_t GetArchitecture(oqa::types::u16string_t* architecture) override {
    *architecture = U16(system.architecture);
    return rc::kOk;
  }
  oqa::result_t GetKind(std::uint32_t* kind) override {
    *kind = system.kind;
    return rc::kOk;
  }
  // The count is stored even when the call fails, so a caller that ignored the result would list
  // the volumes and break the expected text.
  oqa::result_t GetCount(std::uint64_t* count) override {
    *count = system.mounts.size();
    return system.mounts_fail ? rc::kNotSupported : rc::kOk;
  }
  // The index is not checked and must be below the count given by GetCount.
  oqa::result_t GetMountPoint(std::uint64_t index, oqa::types::u16string_t* mount_point,
                              oqa::types::u16string_t* device) override {
    *mount_point = U16(system.mounts[index].first);
    *device = U16(system.mounts[index].second);
    return rc::kOk;
  }
  FakeSystem system;
};

// Walks its own copy of the provider's systems and makes a new object for each.
class FakeOsEnumeratorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<avengine::IOsEnumerator> {
 public:
  oqa::result_t Reset() override {
    next = 0;
    return rc::kOk;
  }
  oqa::result_t Next(avengine::IOsObject** out) override {
    // kFalse marks the end of the list and is not an error; out is left untouched then.
    if (next >= systems.size()) return rc::kFalse;
    oqa::objptr_t<avengine::IOsObject> os;
    EXPECT_EQ(oqa::CreateSimpleObject<FakeOsObjectImpl>(os), rc::kOk);
    // The object is created empty and filled here, before anyone else sees it. The cast holds
    // because the line above made exactly this type. detach then hands the only reference to the
    // caller.
    static_cast<FakeOsObjectImpl*>(os.get())->system = systems[next++];
    *out = os.detach();
    return rc::kOk;
  }
  std::vector<FakeSystem> systems;
  std::size_t next = 0;
};

// Resolves a name of system n to "/mnt/os<n>" + name.
class FakeOsProviderImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<avengine::IOsProvider, avengine::IOsPathResolver> {
 public:
  oqa::result_t EnumerateSystems(avengine::IOsEnumerator** out) override {
    oqa::objptr_t<avengine::IOsEnumerator> e;
    EXPECT_EQ(oqa::CreateSimpleObject<FakeOsEnumeratorImpl>(e), rc::kOk);
    // Each enumeration gets a fresh enumerator with its own position, so two of them do not
    // disturb each other.
    static_cast<FakeOsEnumeratorImpl*>(e.get())->systems = systems;
    *out = e.detach();
    return rc::kOk;
  }
  // No system can be looked up by its id here, so the listing has to come from EnumerateSystems.
  oqa::result_t GetSystem(const std::uint8_t*, avengine::IOsObject**) override {
    return rc::kNotFound;
  }
  // System 1 and "/srv" give "/mnt/os1/srv". to_string sees the id byte as a number, so 1 becomes
  // the digit "1" and not the character with that code.
  oqa::result_t ResolvePath(const std::uint8_t* os_id, const char16_t* name,
                            oqa::types::u16string_t* path) override {
    *path = U16("/mnt/os" + std::to_string(os_id[0]) + Utf8(oqa::types::u16string_t(name)));
    return rc::kOk;
  }
  std::vector<FakeSystem> systems;
};
using FakeOsProvider = oqa::AutoObject<FakeOsProviderImpl>;

// "fs:1:" + the path.
class FakePathConverterImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<avengine::IPathConverter> {
 public:
  oqa::result_t Reserved3() override { return rc::kNotImplemented; }
  oqa::result_t Reserved4() override { return rc::kNotImplemented; }
  oqa::result_t Reserved5() override { return rc::kNotImplemented; }
  oqa::result_t GetFsUniquePath(oqa::IServiceLocator*, const zeph::UniversalPath* path,
                                oqa::types::u16string_t* out) override {
    *out = U16("fs:1:" + Utf8(path->path));
    return rc::kOk;
  }
  oqa::result_t Reserved7() override { return rc::kNotImplemented; }
  oqa::result_t Reserved8() override { return rc::kNotImplemented; }
  oqa::result_t Reserved9() override { return rc::kNotImplemented; }
  oqa::result_t Reserved10() override { return rc::kNotImplemented; }
  oqa::result_t Reserved11() override { return rc::kNotImplemented; }
  oqa::result_t Reserved12() override { return rc::kNotImplemented; }
  oqa::result_t GetMemoryPath(oqa::IServiceLocator*, const std::uint8_t*,
                              zeph::UniversalPath*) override {
    return rc::kNotImplemented;
  }
};
using FakePathConverter = oqa::AutoObject<FakePathConverterImpl>;

class DetailedSystemInfoTest : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the check is needed to stop
    // here as well.
    if (HasFatalFailure()) return;
    // The provider has two interface bases, and the locator hands out the stored pointer as it is.
    // Each entry must therefore point to the base that matches its id, which the casts select. The
    // list takes no references; TearDown empties it while both fakes still exist.
    reports_.extra = {
        {avengine::IOsProvider::kIid, static_cast<avengine::IOsProvider*>(&provider_)},
        {avengine::IOsPathResolver::kIid, static_cast<avengine::IOsPathResolver*>(&provider_)},
        {avengine::IPathConverter::kIid, &converter_},
    };
  }

  // The lines of a report of that mode, without its summary and closing tag.
  std::vector<std::string> HeadOf(std::int32_t mode) {
    oqa::objptr_t<malware_scan::IScanEventObserver> report;
    EXPECT_EQ(CreateDetailedScanReport(&reports_, U16(data_).c_str(), false, mode, report.put()),
              rc::kOk);
    if (!report) return {};
    // The path has to be taken before the release below, which ends the file and gives up the
    // object.
    const std::string path = Utf8(static_cast<DetailedScanReport*>(report.get())->Path());
    report = nullptr;
    const std::string bytes = ReadBytes(path);
    std::filesystem::remove(path);
    std::vector<std::string> lines;
    // Starts after the three bytes of the byte-order mark. Every line must end in CR LF, the last
    // one included, for the loop to come to its end.
    for (std::size_t at = 3; at < bytes.size();) {
      const std::size_t end = bytes.find("\r\n", at);
      lines.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    // The last two lines are the summary and the closing tag, which follow even when nothing was
    // scanned.
    lines.resize(lines.size() - 2);
    return lines;
  }

  FakeOsProvider provider_;
  FakePathConverter converter_;
};

TEST_F(DetailedSystemInfoTest, TheOfflineModeListsEverySystemWithItsVolumes) {
  // System 1 covers the volumes: an ordinary one, one whose mount point and device are 18
  // characters together, one with a letter outside ASCII and one without a device. System 2 has a
  // 32-bit architecture. System 3 has a mount point but fails to count its mounts.
  provider_.systems = {
      {1,
       "Debian \"12\" & <co>",
       "x86_64",
       avengine::kOsOffline,
       {{"/", "/dev/sda1"}, {"/boot/efi", "/dev/sda2"}, {"/h\u00e9", "/dev/sda3"}, {"/srv", ""}}},
      {2, "Old", "i686", avengine::kOsOffline, {{"/", "/dev/sdb1"}}},
      {3, "Arm", "aarch64", avengine::kOsOffline, {{"/", "/dev/sdc1"}}, true},
  };
  EXPECT_EQ(HeadOf(kOsModeOffline),
            (std::vector<std::string>{
                R"(<?xml version="1.0" encoding="UTF-8"?>)",
                "<DetailedReport>",
                "\t<SystemInfo>",
                "\t\t<OsInfo Name=\"Debian &quot;12&quot; &amp; &lt;co&gt; x64\">",
                "\t\t\t<OsVolume Name=\"fs:1:/mnt/os1/\" OsName=\"/\" />",
                // Too long a mount point and device: no volume. A name outside ASCII is cut.
                "\t\t\t<OsVolume Name=\"fs:1:/mnt/os1/h\" OsName=\"/h\" />",
                "\t\t\t<OsVolume Name=\"fs:1:/mnt/os1/srv\" OsName=\"/srv\" />",
                "\t\t</OsInfo>",
                "\t\t<OsInfo Name=\"Old x86\">",
                "\t\t\t<OsVolume Name=\"fs:1:/mnt/os2/\" OsName=\"/\" />",
                "\t\t</OsInfo>",
                // Without its mount points a system ends its volumes, and the list goes on.
                "\t\t<OsInfo Name=\"Arm\">",
                "\t\t</OsInfo>",
                "\t</SystemInfo>",
            }));
  EXPECT_TRUE(HasLine("zph: dsr: Found os <Old x86>"));
  // This is the kNotSupported that system 3 gave from GetCount; it is logged, and the report is
  // still made.
  EXPECT_TRUE(HasLine("zph: dsr: Can't getting mountEnumerator with error 0x80000042"));

  // The active mode lists nothing.
  EXPECT_EQ(HeadOf(kOsModeActive), (std::vector<std::string>{
                                       R"(<?xml version="1.0" encoding="UTF-8"?>)",
                                       "<DetailedReport>",
                                   }));
}

TEST_F(DetailedSystemInfoTest, TheEngineSideProvidersAnswerWhenTheTestGivesNone) {
  // With the list empty, the locator passes these requests on to the task fixture's locator.
  reports_.extra.clear();
  const std::vector<std::string> head = HeadOf(kOsModeOffline);
  // The systems found depend on the machine that runs the test, so only the frame is checked: two
  // lines of file head plus the opening and closing SystemInfo tags make at least four.
  ASSERT_GE(head.size(), 4u);
  EXPECT_EQ(head[2], "\t<SystemInfo>");
  EXPECT_EQ(head.back(), "\t</SystemInfo>");
  EXPECT_TRUE(HasLine("zph: dsr: Enumerate oses"));

  // Without an OS provider an offline report cannot be made.
  locator_.refused.insert(avengine::IOsProvider::kIid);
  malware_scan::IScanEventObserver* out = nullptr;
  EXPECT_EQ(CreateDetailedScanReport(&reports_, U16(data_).c_str(), false, kOsModeOffline, &out),
            rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(HasLine("zph: dsr: Can't getting osProvider with error 0x80000001"));
  EXPECT_TRUE(HasLine("zph: dsr: Can't init detailed scan report object with error 0x80000001"));
}

}  // namespace
}  // namespace zeph::report::test
