// Reports through the manager's interface: the file form, blocks and events, the clean-up at
// Init, and listing, opening and deleting by time.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/system/environment.h"
#include "component/oqa/test_support.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "component/oqa_helpers/file_object.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/services.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"

namespace zeph::test {
namespace {

using oqa::result_t;
using oqa::datetime::datetime_t;
namespace rc = oqa::rc;
namespace fs = std::filesystem;

// The id that replaces %PCID%. Its text is looked for in the written report, which shows that the
// environment was asked.
constexpr char16_t kPcid[] = u"{01234567-89ab-cdef-0123-456789abcdef}";

// Expands exactly one text, "%PCID%" on its own. Another text, even one that contains it, comes
// back unchanged.
class EnvironmentImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IEnvironment> {
 public:
  result_t ExpandEnvironmentVars(const char16_t* text, oqa::types::u16string_t* out) override {
    if (oqa::types::u16string_view(text) == oqa::types::u16string_view(u"%PCID%")) {
      out->assign(oqa::types::u16string_view(kPcid));
    } else {
      out->assign(oqa::types::u16string_view(text));
    }
    return rc::kOk;
  }
};

// Allocator, tracer, both file factories, the XML storage, the environment and the settings.
class LocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                    public oqa::Implements<oqa::IServiceLocator> {
 public:
  // Both file factories share one interface id, so the key alone tells them apart. An unknown key,
  // or a member not yet set, ends as kInterfaceNotSupported. A found service is handed out with a
  // reference that the caller must release.
  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IFileFactory::kIid) {
      found = key == 0xb21198d6 ? scrambled.get() : key == 0x325e6bc8 ? plain.get() : nullptr;
    }
    if (iid == app_core::IXmlStorageFactory::kIid) found = xml.get();
    if (iid == oqa::IEnvironment::kIid) found = environment;
    if (iid == ISettingsManager::kIid) found = settings.get();
    if (found == nullptr) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  // These three are borrowed from the fixture without a reference. The factories and the settings
  // below are owned, and TearDown releases them.
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IEnvironment* environment = nullptr;
  oqa::objptr_t<oqa::IFileFactory> plain;
  oqa::objptr_t<oqa::IFileFactory> scrambled;
  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
  oqa::objptr_t<ISettingsManager> settings;
};

// A missing file gives an empty string, so a search for expected text then fails with the text
// shown.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the file name the manager is expected to choose, from local time with padded fields: 5
// March 2024, 07:08:09 gives report_2024.03.05_07.08.09.zrp. Fractions of a second are lost. The
// padding makes sorting by name follow local time, which the clean-up test relies on.
std::string NameOf(datetime_t time) {
  std::tm local{};
  oqa::datetime::ToLocalTime(time, local);
  char name[64];
  std::snprintf(name, sizeof(name), "report_%4d.%02d.%02d_%02d.%02d.%02d.zrp", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return name;
}

// A small report with one empty block and an id other than the one of this machine. The version is
// a parameter, so that a report with an unsupported one can be made.
std::string Document(unsigned version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Report xmlns:q=\"urn:quibl:storage\">\n"
         "<Metadata><q:value name=\"Version\" type=\"u32\">" +
         std::to_string(version) +
         "</q:value><q:value name=\"PCID\" type=\"wstr\">{foreign}</q:value></Metadata>\n"
         "<EventBlocks><Block0/></EventBlocks>\n</Report>\n";
}

// Unlike the services, the manager is not made here: several tests must fill the folder before
// Init, which cleans it up.
class ReportManagerTest : public ::testing::Test {
 protected:
  // The creation calls take the locator, so its allocator, tracer and environment are set first,
  // and each new service is then available to those made after it.
  void SetUp() override {
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.environment = &environment_;
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&locator_, locator_.plain), rc::kOk);
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::EncryptedXorByteFileFactoryImpl>(&locator_,
                                                                              locator_.scrambled),
              rc::kOk);
    oqa::objptr_t<oqa::IObject> xml;
    ASSERT_EQ(app_core::CreateXmlStorageFactory(&locator_, xml.put()), rc::kOk);
    // The storage factory is returned as a bare object and has to be asked for the interface that
    // the locator hands out.
    locator_.xml = oqa::QueryInterfaceAs<app_core::IXmlStorageFactory>(xml.get());
    oqa::objptr_t<oqa::IObjectFactory> settings_factory;
    ASSERT_EQ(GetSettingsManagerFactory(&locator_, kSettingsManagerClassId, settings_factory.put()),
              rc::kOk);
    ASSERT_EQ(settings_factory->CreateInstance(&locator_, ISettingsManager::kIid,
                                               locator_.settings.put_void()),
              rc::kOk);
    dir_ = oqa::test::MakeTempFolder("zeph_reports");
    ASSERT_FALSE(dir_.empty());
    // Only the path is formed. A test either creates the folder to put files in it or leaves that
    // to Init.
    reports_ = fs::path(dir_) / "Reports";
  }
  void TearDown() override {
    // The services are released in the reverse of the order in which they were made, before the
    // folder goes.
    locator_.settings = nullptr;
    locator_.xml = nullptr;
    locator_.scrambled = nullptr;
    locator_.plain = nullptr;
    oqa::test::RemoveTempFolder(dir_);
  }

  oqa::objptr_t<IReportManager> Create() {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    EXPECT_EQ(GetReportManagerFactory(&locator_, kReportManagerClassId, factory.put()), rc::kOk);
    oqa::objptr_t<IReportManager> manager;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(&locator_, IReportManager::kIid, manager.put_void()),
                rc::kOk);
    }
    return manager;
  }

  // Each byte of the path is widened to one unit, which is right only for an ASCII path.
  result_t Init(IReportManager* manager, bool encrypt = false) {
    const std::u16string folder(dir_.begin(), dir_.end());
    return manager->Init(folder.c_str(), encrypt);
  }

  // Needs an existing folder, since the iterator throws otherwise. Sorting makes the result
  // comparable, as directory order is not fixed.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(reports_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folder must exist here too: the stream would not report a failed open, and the file would
  // just be missing.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(reports_ / name, std::ios::binary) << text;
  }

  bool Logged(const std::string& text) {
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  oqa::AutoObject<EnvironmentImpl> environment_;
  oqa::AutoObject<LocatorImpl> locator_;
  std::string dir_;
  fs::path reports_;
};

// The inner scope matters: the manager is released at its end, and only then can the empty report
// be seen to vanish.
TEST_F(ReportManagerTest, NewReportHoldsMetadataAndGoesWithoutBlocks) {
  {
    oqa::objptr_t<IReportManager> manager = Create();
    ASSERT_EQ(Init(manager.get()), rc::kOk);
    ASSERT_EQ(Init(manager.get()), rc::kOk);  // a second Init changes nothing
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);
    datetime_t created = 0;
    ASSERT_EQ(manager->GetActiveReport()->GetCreationTime(&created), rc::kOk);
    EXPECT_EQ(files[0], NameOf(created));
    // The creation time is cut to whole seconds, so it survives the way through the file name
    // without loss.
    EXPECT_EQ(created % oqa::datetime::kTicksPerSecond, 0);
    const std::string text = ReadFile(reports_ / files[0]);
    for (const char* part :
         {"<Report", "<Metadata>", "name=\"Version\" type=\"u32\">1<",
          "{01234567-89ab-cdef-0123-456789abcdef}", "LastModification", "<EventBlocks"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_TRUE(manager->GetActiveReport()->IsActive());
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(ReportManagerTest, BlocksAndEventsAreNamedAndGuarded) {
  std::string name;
  {
    oqa::objptr_t<IReportManager> manager = Create();
    ASSERT_EQ(Init(manager.get()), rc::kOk);
    IReport* report = manager->GetActiveReport();
    oqa::objptr_t<IReportEventBlock> first, second;
    ASSERT_EQ(report->AddEventBlock(first.put()), rc::kOk);
    ASSERT_EQ(report->AddEventBlock(second.put()), rc::kOk);
    // A node without a name is numbered by the nodes already there, not by the unnamed ones.
    // "Detect" takes position 2, so the next is Event3 and Event2 never appears.
    static const struct {
      const char* given;
      const char* expected;
    } cases[] = {
        {nullptr, "Event0"}, {nullptr, "Event1"}, {"Detect", "Detect"}, {nullptr, "Event3"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected);
      oqa::objptr_t<oqa::IStorage> event;
      ASSERT_EQ(first->AddNode(c.given, event.put()), rc::kOk);
      char buffer[32];
      std::uint32_t size = sizeof(buffer);
      ASSERT_EQ(event->GetName(buffer, &size), rc::kOk);
      EXPECT_STREQ(buffer, c.expected);
      const auto value = oqa::types::variant_t::FromUInt32(7);
      EXPECT_EQ(event->SetValue("Count", &value, 0), rc::kOk);
      EXPECT_EQ(event->Flush(), rc::kOk);
    }
    // A block can't be had as a plain storage, so callers go through the block's own interface and
    // its checks.
    oqa::objptr_t<oqa::IObject> as_storage;
    EXPECT_EQ(first->QueryInterface(oqa::IStorage::kIid, as_storage.put_void()),
              rc::kInterfaceNotSupported);
    EXPECT_EQ(first->Close(), rc::kOk);
    EXPECT_EQ(first->Close(), rc::kOk);
    // After Close changes are refused with kAccessDenied, while Flush and reading still succeed.
    // The count of 4 below shows that the refused node was not added.
    const auto value = oqa::types::variant_t::FromUInt32(1);
    oqa::objptr_t<oqa::IStorage> refused;
    EXPECT_EQ(first->SetValue("Late", &value, 0), rc::kAccessDenied);
    EXPECT_EQ(first->AddNode(nullptr, refused.put()), rc::kAccessDenied);
    EXPECT_EQ(first->Flush(), rc::kOk);
    std::uint32_t count = 0;
    EXPECT_EQ(first->GetNodeCount(&count), rc::kOk);
    EXPECT_EQ(count, 4u);

    EXPECT_EQ(report->GetEventBlockCount(&count), rc::kOk);
    EXPECT_EQ(count, 2u);
    // Fetching a block by index gives a read-only view, even from the active report. It answers
    // kNotImplemented rather than the kAccessDenied of a closed block, so the two cases can be
    // told apart.
    oqa::objptr_t<IReportEventBlock> view;
    ASSERT_EQ(report->GetEventBlock(0, view.put()), rc::kOk);
    EXPECT_EQ(view->SetValue("X", &value, 0), rc::kNotImplemented);
    EXPECT_EQ(view->AddNode(nullptr, refused.put()), rc::kNotImplemented);
    EXPECT_EQ(view->Flush(), rc::kNotImplemented);
    oqa::objptr_t<oqa::IStorage> event;
    // The restriction reaches down to the nodes of a view: writing is refused, yet the 7 stored
    // above can be read.
    ASSERT_EQ(view->GetNodeAt(0, event.put()), rc::kOk);
    EXPECT_EQ(event->SetValue("X", &value, 0), rc::kNotImplemented);
    auto read = oqa::types::variant_t::FromUInt32(0);
    EXPECT_EQ(event->GetValue("Count", &read, 0), rc::kOk);
    EXPECT_EQ(read.get<std::uint32_t>(), 7u);
    // The name must be taken now, because the report is borrowed from the manager and is not
    // usable after this scope.
    datetime_t created = 0;
    report->GetCreationTime(&created);
    name = NameOf(created);
  }
  // A report that received blocks stays, with both blocks and the events written.
  const std::string text = ReadFile(reports_ / name);
  // The second block is empty and may be written as a self-closing tag, so its pattern leaves out
  // the closing bracket.
  for (const char* part : {"<Block0>", "<Block1", "<Event0>", "<Event1>", "<Detect>", "<Event3>"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

// A Flush with nothing new since the last one leaves the file as it is, its modification time
// too; the next change is written with a new one.
TEST_F(ReportManagerTest, AReportWithNothingNewIsNotWrittenAgain) {
  oqa::objptr_t<IReportManager> manager = Create();
  ASSERT_EQ(Init(manager.get()), rc::kOk);
  IReport* report = manager->GetActiveReport();
  oqa::objptr_t<IReportEventBlock> block;
  ASSERT_EQ(report->AddEventBlock(block.put()), rc::kOk);
  oqa::objptr_t<oqa::IStorage> event;
  ASSERT_EQ(block->AddNode(nullptr, event.put()), rc::kOk);
  const auto first = oqa::types::variant_t::FromUInt32(7);
  ASSERT_EQ(event->SetValue("Count", &first, 0), rc::kOk);
  ASSERT_EQ(report->Flush(), rc::kOk);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = reports_ / files[0];
  const std::string written = ReadFile(file);
  const auto modified = fs::last_write_time(file);

  // Flushing through the report and through the block must both leave the file alone. The second
  // round shows that the first did not mark anything as changed.
  for (int again = 0; again < 2; ++again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later time if it were written
    ASSERT_EQ(report->Flush(), rc::kOk);
    ASSERT_EQ(block->Flush(), rc::kOk);
    EXPECT_EQ(ReadFile(file), written);
    EXPECT_EQ(fs::last_write_time(file), modified);
  }

  // Replacing a value in an existing event has to count as a change, though no block or node is
  // added.
  const auto second = oqa::types::variant_t::FromUInt32(8);
  ASSERT_EQ(event->SetValue("Count", &second, 0), rc::kOk);
  ASSERT_EQ(report->Flush(), rc::kOk);
  const std::string rewritten = ReadFile(file);
  EXPECT_NE(rewritten.find(">8<"), std::string::npos) << rewritten;
  // Cuts out the attribute name and what follows it, up to 80 characters, so the stored times can
  // be compared without the rest of the text. The two sleeps put at least 40 ms between the
  // stamps. If the entry were missing from both, the empty strings would be equal and the check
  // would fail.
  const auto stamp = [](const std::string& text) {
    const std::size_t at = text.find("LastModification");
    return at == std::string::npos ? std::string() : text.substr(at, 80);
  };
  EXPECT_NE(stamp(rewritten), stamp(written));
}

TEST_F(ReportManagerTest, OpensReportsOfRangeOldestFirst) {
  // Within the default age limit, so that the clean-up keeps them.
  constexpr datetime_t kDay = 864'000'000'000;
  const datetime_t now = oqa::datetime::Now();
  const std::string older = NameOf(now - 3 * kDay), newer = NameOf(now - 2 * kDay);
  const std::string link = NameOf(now - kDay);
  ASSERT_TRUE(fs::create_directory(reports_));
  // Version 1 can be opened. Version 2 is left out of the opened list with a log line, but still
  // takes part in the listing and deleting by time.
  Write(older, Document(1));
  Write(newer, Document(2));
  Write("notes.txt", "keep");
  // The link has a valid report name and leads to a valid report, so only its being a link can
  // keep it out. It is not opened, listed or deleted.
  fs::create_symlink(reports_ / older, reports_ / link);
  oqa::objptr_t<IReportManager> manager = Create();
  ASSERT_EQ(Init(manager.get()), rc::kOk);
  const datetime_t from = oqa::datetime::kMinTime;
  // The end lies 100 seconds ahead, so the active report is in range even if its time is not yet
  // past.
  const datetime_t to = oqa::datetime::Now() + 100 * oqa::datetime::kTicksPerSecond;
  ReportList reports;
  ASSERT_EQ(manager->OpenReports(&from, &to, &reports), rc::kOk);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(Logged("Unsupported metadata version = 2"));
  EXPECT_FALSE(reports[0]->IsActive());
  // The active report comes back as the same object and not as a second one read from its file. It
  // is last because it is the newest.
  EXPECT_EQ(reports[1], manager->GetActiveReport());
  oqa::objptr_t<IReportEventBlock> block;
  // A report opened from disk refuses changes, while its one block can still be counted.
  EXPECT_EQ(reports[0]->AddEventBlock(block.put()), rc::kNotImplemented);
  EXPECT_EQ(reports[0]->Flush(), rc::kNotImplemented);
  std::uint32_t count = 0;
  EXPECT_EQ(reports[0]->GetEventBlockCount(&count), rc::kOk);
  EXPECT_EQ(count, 1u);
  // Each pointer in the list carries a reference that belongs to the caller. Left unreleased, the
  // reports would outlive the manager.
  for (IReport* report : reports) report->Release();

  const datetime_t invalid = oqa::datetime::kNoTime;
  ReportTimes times;
  EXPECT_EQ(manager->GetReportTimesInRange(&invalid, &to, &times), rc::kInvalidArgument);
  ASSERT_EQ(manager->GetReportTimesInRange(&from, &to, &times), rc::kOk);
  // The older, the newer and the active report. The one with version 2 counts here although it was
  // not opened.
  EXPECT_EQ(times.size(), 3u);
  ReportTimes days;
  // This call gives days instead of single reports. The three reports lie on three different days,
  // hence three entries, each at local midnight and the oldest first.
  ASSERT_EQ(manager->GetReportTimes(&days), rc::kOk);
  ASSERT_EQ(days.size(), 3u);
  std::tm local{};
  oqa::datetime::ToLocalTime(days[0], local);
  // None of the three fields is negative, so the sum is zero only if each of them is.
  EXPECT_EQ(local.tm_hour + local.tm_min + local.tm_sec, 0);
  std::tm expected_day{};
  oqa::datetime::ToLocalTime(now - 3 * kDay, expected_day);
  EXPECT_EQ(local.tm_mday, expected_day.tm_mday);

  // Deleting over all time spares the active report and other files.
  ASSERT_EQ(manager->DeleteReports(&from, &to), rc::kOk);
  // The active report's name is needed for the expected list. The link is expected as well,
  // although its target is deleted: the listing reads names and does not follow them.
  datetime_t created = 0;
  manager->GetActiveReport()->GetCreationTime(&created);
  std::vector<std::string> expected = {"notes.txt", NameOf(created), link};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
}

// With the default settings 60 recent reports lose the oldest 10, which leaves 50, and reports of
// 200 days or more go whatever their number. The third case stays below both limits.
TEST_F(ReportManagerTest, CleanUpRemovesOldestByCountAndAge) {
  static const struct {
    const char* label;
    int recent;
    int old;
    int removed;
  } cases[] = {{"count", 60, 0, 10}, {"age", 3, 2, 2}, {"none", 5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder, or survivors of the previous one would change the
    // counts.
    fs::remove_all(reports_);
    ASSERT_TRUE(fs::create_directory(reports_));
    Write("notes.txt", "keep");
    const datetime_t now = oqa::datetime::Now();
    std::vector<std::string> oldest;
    // These are 200 and 201 days old, so each gets a name of its own.
    for (int i = 0; i < c.old; ++i) {
      const std::string name = NameOf(now - (200 + i) * 864'000'000'000LL);
      Write(name, "abc");
      oldest.push_back(name);
    }
    // Counts down to write the oldest first. With 60 files the ages run from 2960 seconds to 10,
    // all far within the age limit, and steps of 50 seconds keep the names distinct.
    for (int i = c.recent - 1; i >= 0; --i) {
      const std::string name = NameOf(now - (10 + i * 50) * oqa::datetime::kTicksPerSecond);
      Write(name, "abc");
      oldest.push_back(name);
    }
    {
      // Without this, a message from an earlier case could satisfy the check below. Lines and
      // levels are cleared together because they belong together by index.
      std::lock_guard<std::mutex> lock(tracer_.mutex);
      tracer_.lines.clear();
      tracer_.levels.clear();
    }
    {
      oqa::objptr_t<IReportManager> manager = Create();
      ASSERT_EQ(Init(manager.get()), rc::kOk);
      // Each file holds 3 bytes, so the logged size is three times the survivors: 150 bytes in the
      // first case, 9 in the second. The text file and the active report are not part of it.
      const std::size_t left = static_cast<std::size_t>(c.recent + c.old - c.removed);
      EXPECT_TRUE(Logged("End cleanup reports folder. Current size of files " +
                         std::to_string(3 * left) + " bytes. Removed " + std::to_string(c.removed) +
                         " files"));
      EXPECT_EQ(Files().size(), left + 2);  // the survivors, the active report, notes.txt
      // Sorted names run from oldest to newest, so the first ones must be those removed and the
      // rest must remain.
      std::sort(oldest.begin(), oldest.end());
      for (int i = 0; i < c.removed; ++i) EXPECT_FALSE(fs::exists(reports_ / oldest[i]));
      for (std::size_t i = c.removed; i < oldest.size(); ++i) {
        EXPECT_TRUE(fs::exists(reports_ / oldest[i]));
      }
    }
    EXPECT_TRUE(fs::exists(reports_ / "notes.txt"));
  }
}

// Both managers usually start within one second and would pick the same file name. The second has
// to take another time instead of writing over the first report.
TEST_F(ReportManagerTest, SecondRunOfSameSecondKeepsFirstReport) {
  oqa::objptr_t<IReportManager> first = Create();
  oqa::objptr_t<IReportManager> second = Create();
  ASSERT_EQ(Init(first.get()), rc::kOk);
  oqa::objptr_t<IReportEventBlock> block;
  ASSERT_EQ(first->GetActiveReport()->AddEventBlock(block.put()), rc::kOk);
  // Lets go of the block, so that from here only the first manager holds its report.
  block = nullptr;
  ASSERT_EQ(Init(second.get()), rc::kOk);
  datetime_t a = 0, b = 0;
  first->GetActiveReport()->GetCreationTime(&a);
  second->GetActiveReport()->GetCreationTime(&b);
  EXPECT_NE(a, b);
  // The first manager is still alive, so the block must have reached the file already, and the
  // second Init must not have replaced it.
  EXPECT_NE(ReadFile(reports_ / NameOf(a)).find("<Block0"), std::string::npos);
}

// A block is added so that the report stays after its manager is released. The raw bytes must not
// show the XML heading, yet a later manager must read the block.
TEST_F(ReportManagerTest, ScrambledReportReadsBack) {
  std::string name;
  {
    oqa::objptr_t<IReportManager> manager = Create();
    ASSERT_EQ(Init(manager.get(), true), rc::kOk);
    oqa::objptr_t<IReportEventBlock> block;
    ASSERT_EQ(manager->GetActiveReport()->AddEventBlock(block.put()), rc::kOk);
    datetime_t created = 0;
    manager->GetActiveReport()->GetCreationTime(&created);
    name = NameOf(created) + ".enc1";
  }
  const std::string raw = ReadFile(reports_ / name);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("<?xml"), std::string::npos);
  oqa::objptr_t<IReportManager> reader = Create();
  // The reader is started without scrambling, so how an existing report is read depends on its
  // file and not on this setting.
  ASSERT_EQ(Init(reader.get()), rc::kOk);
  const datetime_t from = oqa::datetime::kMinTime;
  const datetime_t to = oqa::datetime::Now() + 100 * oqa::datetime::kTicksPerSecond;
  ReportList reports;
  ASSERT_EQ(reader->OpenReports(&from, &to, &reports), rc::kOk);
  ASSERT_EQ(reports.size(), 2u);
  // The reader's own active report is in the list too, and the other one is wanted whatever their
  // order.
  IReport* scrambled = reports[0]->IsActive() ? reports[1] : reports[0];
  std::uint32_t count = 0;
  EXPECT_EQ(scrambled->GetEventBlockCount(&count), rc::kOk);
  EXPECT_EQ(count, 1u);
  for (IReport* report : reports) report->Release();
}

// Before Init there is no active report and each query is refused with kNotInitialized, even
// though its arguments are valid.
TEST_F(ReportManagerTest, RefusesBeforeInitAndBadArguments) {
  oqa::objptr_t<IReportManager> manager = Create();
  const datetime_t from = oqa::datetime::kMinTime;
  const datetime_t to = oqa::datetime::Now();
  ReportTimes times;
  ReportList reports;
  EXPECT_EQ(manager->GetActiveReport(), nullptr);
  EXPECT_EQ(manager->GetReportTimes(&times), rc::kNotInitialized);
  EXPECT_EQ(manager->OpenReports(&from, &to, &reports), rc::kNotInitialized);
  EXPECT_EQ(manager->DeleteReports(&from, &to), rc::kNotInitialized);
  // An empty folder name is refused without using up the manager: the Init below still succeeds on
  // the same object.
  EXPECT_EQ(manager->Init(u"", false), rc::kInvalidArgument);
  // A trailing separator is not doubled.
  const std::u16string folder(dir_.begin(), dir_.end());
  ASSERT_EQ(manager->Init((folder + u"/").c_str(), false), rc::kOk);
  EXPECT_TRUE(fs::is_directory(reports_));
  const datetime_t invalid = oqa::datetime::kNoTime;
  // An invalid time is refused at either end of the range, as the start here and as the end in the
  // next call.
  EXPECT_EQ(manager->DeleteReports(&invalid, &to), rc::kInvalidArgument);
  EXPECT_EQ(manager->OpenReports(&from, &invalid, &reports), rc::kInvalidArgument);
}

TEST_F(ReportManagerTest, DeleteRemovesReadOnlyAtOnceAndActiveOnRelease) {
  constexpr datetime_t kDay = 864'000'000'000;
  const std::string older = NameOf(oqa::datetime::Now() - kDay);
  ASSERT_TRUE(fs::create_directory(reports_));
  Write(older, Document(1));
  {
    oqa::objptr_t<IReportManager> manager = Create();
    ASSERT_EQ(Init(manager.get()), rc::kOk);
    // With a block the active report would stay on disk, so its disappearance at the end can only
    // come from Delete.
    oqa::objptr_t<IReportEventBlock> block;
    ASSERT_EQ(manager->GetActiveReport()->AddEventBlock(block.put()), rc::kOk);
    const datetime_t from = oqa::datetime::kMinTime;
    const datetime_t to = oqa::datetime::Now() + 100 * oqa::datetime::kTicksPerSecond;
    ReportList reports;
    ASSERT_EQ(manager->OpenReports(&from, &to, &reports), rc::kOk);
    ASSERT_EQ(reports.size(), 2u);
    // A read-only report loses its file at once, even while the list still holds the object.
    EXPECT_EQ(reports[0]->Delete(), rc::kOk);
    EXPECT_FALSE(fs::exists(reports_ / older));
    // For the active report Delete succeeds but only marks it: the file is still there and goes
    // when the report is released.
    EXPECT_EQ(reports[1]->Delete(), rc::kOk);
    EXPECT_EQ(Files().size(), 1u);
    // These references must be given back before the manager leaves the scope. One left on the
    // active report would keep it alive and its file in place.
    for (IReport* report : reports) report->Release();
  }
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace zeph::test
