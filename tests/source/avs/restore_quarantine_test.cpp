// The restore from the quarantine: entries that the disinfection made, or that the test wrote into
// the quarantine manager of its own product folder, are put back through the manager's Restore,
// the real scanner factory and the custom scanner, only into the test's own folders.
#include "source/avs/restore_quarantine.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disinfection_fixture.h"
#include "modules/api/avengine/path_converter.h"
#include "modules/api/providers/file_system.h"
#include "source/avs/scanners/scanner_factory.h"
#include "source/business_logic/client_api/client_interfaces.h"

namespace zeph::avs::test {
namespace {

// The code is generic, so a test that expects it also looks for the log line that tells which
// check refused the entry. Failures of another sort come back as other codes, such as kUnexpected
// when the owner cannot be set.
constexpr oqa::result_t kRefused = oqa::rc::kUnspecifiedError;
// 2001-09-09 01:46:40 UTC.
constexpr std::int64_t kOldWriteTime = 1000000000;

// The start-up client that the restore's message boxes reach, and its requester.
class RestoreClientImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<client::IZephInitializationClient, IClientRequester> {
 public:
  // Each call is kept as "type id", so type 2 with id 15 becomes "2 15". The tests compare the
  // whole vector, which checks the number and order of the messages as well as their content.
  oqa::result_t ShowMessage(const client::MessageType& type, const client::MessageId& id) override {
    messages.push_back(std::to_string(type) + " " + std::to_string(id));
    return oqa::rc::kOk;
  }
  oqa::result_t ShowEula(const oqa::types::u16string_t&, bool&) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SetLoadPercentage(std::uint32_t, std::uint32_t) override { return oqa::rc::kOk; }
  oqa::result_t GetClientLanguage(oqa::types::u16string_t&) override { return oqa::rc::kOk; }
  oqa::result_t SetInitializationStatus(const client::InitializationStatus&) override {
    return oqa::rc::kOk;
  }
  oqa::result_t ShowHelp(const help_message_t&) override { return oqa::rc::kOk; }
  oqa::result_t ShowRebootRecommended(const std::uint32_t&) override { return oqa::rc::kFalse; }
  oqa::result_t GetProxyCredentials(const oqa::types::u16string_t&,
                                    client::ProxyCredentials&) override {
    return oqa::rc::kFalse;
  }
  oqa::result_t NotifyNetworkUnavailable() override { return oqa::rc::kFalse; }
  // Requester and client are one object, so a message shown through the client handed out here
  // lands in the same messages vector that the fixture reads.
  oqa::result_t GetInitializationClient(client::IZephInitializationClient** out) override {
    *out = this;
    return oqa::rc::kOk;
  }
  oqa::result_t GetClient(client::IZephClient**) override { return oqa::rc::kNotFound; }

  // Grows until a test or ForgetEntries clears it. A test with several restores has to clear it in
  // between, or an exact comparison also sees the earlier messages.
  std::vector<std::string> messages;
};
using RestoreClient = oqa::AutoObject<RestoreClientImpl>;

// The restore routine and the real scanner factory for the scope.
class ScopedRestoreRoutine {
 public:
  // Both hooks are program-wide settings, not part of the fixture, so they are set here and taken
  // back in the destructor. Restore wraps just its one call in this scope.
  ScopedRestoreRoutine() {
    SetQuarantineRestoreRoutine(&RestoreQuarantineObject);
    InstallScannerFactory();
  }
  ~ScopedRestoreRoutine() {
    // Taken back in the reverse order of the constructor. With the creator cleared, a later
    // restore in the same process has no scanner factory until one is installed again.
    SetScannerFactoryCreator(nullptr);
    SetQuarantineRestoreRoutine(nullptr);
  }
  // A copy would clear the hooks when it is destroyed, while the first object still counts on
  // them.
  ScopedRestoreRoutine(const ScopedRestoreRoutine&) = delete;
  ScopedRestoreRoutine& operator=(const ScopedRestoreRoutine&) = delete;
};

// Byte i is the low byte of seed + 7i + i/4096. The 7i part alone repeats every 256 bytes, so
// i/4096 shifts each 4 KiB block by one: with seed 'q' (113), byte 0 is 113, byte 1 is 120 and
// byte 4096 is 114. Neighbouring blocks thus differ, and a lost or misplaced block shows up in a
// comparison.
std::string PatternBytes(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 + i / 4096);
  return out;
}

// Uses lstat, so a symbolic link is described itself and not the file behind it. If the call
// fails, the expectation is recorded and the test goes on with the zeroed struct.
struct stat StatOf(const std::string& path) {
  struct stat facts {};
  EXPECT_EQ(::lstat(path.c_str(), &facts), 0) << path;
  return facts;
}

class RestoreQuarantineTest : public DisinfectionEndToEndTest {
 protected:
  // The base set-up runs first because folder_ and services_ are used right after it. The client
  // must be registered before a restore runs, since the messages checked by the tests arrive
  // through it.
  void SetUp() override {
    DisinfectionEndToEndTest::SetUp();
    services_.Add(IClientRequester::kIid, IClientRequester::kIid,
                  static_cast<IClientRequester*>(&client_));
    places_ = folder_ + "/places";
    fs::create_directories(places_);
  }

  // The record the disinfection would write for data found at a file of mode 0644 owned by the
  // test's own ids.
  QuarantineMetadataV1 Record(const std::string& data) {
    // Value-initialised, so a field not set below is zero. The tests store this struct byte for
    // byte, change single fields of it, or cut and extend its bytes.
    QuarantineMetadataV1 record{};
    record.version = QuarantineMetadataV1::kVersion;
    record.size = QuarantineMetadataV1::kSize;
    record.objectType = kObjectFile;
    // Holds the file type together with the permission bits, as st_mode does. A restored file is
    // expected to have just the 0644 part as its mode.
    record.fileAttributes = S_IFREG | 0644;
    record.accessMode = oqa::kAccessRead;
    // The Unix seconds are first scaled to ticks and then moved to the file-time epoch. Reading
    // st_mtim of the restored file has to give kOldWriteTime back, so the restore must undo both
    // steps.
    const auto old = static_cast<std::uint64_t>(
        oqa::datetime::ToFileTime(kOldWriteTime * oqa::datetime::kTicksPerSecond));
    record.creationTime = old;
    record.lastAccessTime = old;
    record.lastWriteTime = old;
    // The digest is a temporary that lives until the end of the full expression, so copying from
    // its data() here is valid; keeping that pointer for a later statement would not be.
    std::memcpy(record.md5, FileDigest(EVP_md5(), data).data(), sizeof(record.md5));
    std::memcpy(record.sha256, FileDigest(EVP_sha256(), data).data(), sizeof(record.sha256));
    // The identifier that marks the record as made on this machine. The test for another machine
    // alters one character of it and is refused.
    std::memcpy(record.pcid, kScanServicesPcid, sizeof(record.pcid));
    // With the test's own ids the owner change asks for no special privilege, so tests using this
    // record also run without root. The owner-failure test overwrites both ids.
    record.ownerUserId = ::geteuid();
    record.ownerGroupId = ::getegid();
    return record;
  }

  // A quarantine entry of data recorded as taken from path, with the record's bytes.
  oqa::objptr_t<IQuarantineObject> AddEntry(const std::string& path, const std::string& data,
                                            const std::string& record) {
    // The quarantine manager takes its data from an open file object, so the bytes go through a
    // scratch file first. Then the properties are added one by one and flushed. The record comes
    // as raw bytes so that a caller can store one of the wrong length.
    const std::string source = folder_ + "/entry-source";
    avengine::test::WriteFile(source, data);
    oqa::objptr_t<oqa::IFileFactory> files;
    EXPECT_EQ(oqa::GetServiceAs(&services_, oqa::kPlainFileFactoryService, files), oqa::rc::kOk);
    oqa::objptr_t<oqa::IIO> io;
    // Widens byte by byte, which is right for ASCII paths only; a multi-byte UTF-8 character would
    // be split into several units.
    const std::u16string wide(source.begin(), source.end());
    EXPECT_EQ(files->CreateFile(wide.c_str(), oqa::kAccessRead, 0, oqa::kOpenExisting, 0, io.put()),
              oqa::rc::kOk);
    oqa::objptr_t<IQuarantineObject> entry;
    EXPECT_EQ(quarantine_->Add(io.get(), data.size(), entry.put()), oqa::rc::kOk);
    // The calls below go through entry. A null one is returned after the failed expectation, and
    // callers that hold on to the entry assert it.
    if (!entry) return entry;
    // Sizes the buffer before copying, and skips the copy for empty text so that memcpy is not
    // handed the data pointer of an empty buffer.
    const auto bytes = [](const std::string& text) {
      QuarantineBytes out;
      out.append_zeros(text.size());
      if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
      return out;
    };
    // The original name is stored as UTF-16 with its terminating zero. This is the place the
    // restore writes to, so a test picks the target through path.
    EXPECT_EQ(entry->AddProperty(kQuarantineOriginalName,
                                 bytes(Utf16WithZero(std::u16string(path.begin(), path.end())))),
              oqa::rc::kOk);
    EXPECT_EQ(entry->AddProperty(kQuarantineDetectName, bytes(Utf16WithZero(u"Test.Marker"))),
              oqa::rc::kOk);
    // Eight filler bytes. The write time that the tests expect on a restored file is the one in
    // the metadata record, not this property.
    EXPECT_EQ(entry->AddProperty(kQuarantineTime, bytes(std::string(8, '\1'))), oqa::rc::kOk);
    EXPECT_EQ(entry->AddProperty(kQuarantineMetadataV1, bytes(record)), oqa::rc::kOk);
    EXPECT_EQ(entry->Flush(), oqa::rc::kOk);
    // The name is used again by the next AddEntry, and with the file gone a restore cannot find
    // the data at this path.
    fs::remove(source);
    return entry;
  }

  // Stores an unchanged record of data at its full size, for tests where the record itself is not
  // the subject.
  oqa::objptr_t<IQuarantineObject> AddEntry(const std::string& path, const std::string& data) {
    const QuarantineMetadataV1 record = Record(data);
    return AddEntry(path, data,
                    std::string(reinterpret_cast<const char*>(&record), sizeof(record)));
  }

  // Goes through the manager, which calls the installed RestoreQuarantineObject. After a success
  // the entry is gone from the quarantine; after a refusal it is still listed.
  oqa::result_t Restore(const oqa::objptr_t<IQuarantineObject>& entry) {
    ScopedRestoreRoutine routine;
    return quarantine_->Restore(entry.get());
  }

  // Gives the next case an empty quarantine and no old messages. The trace lines stay, so a case
  // that repeats an earlier log text has to search from its own start.
  void ForgetEntries() {
    for (const oqa::objptr_t<IQuarantineObject>& entry : Quarantined()) {
      quarantine_->Delete(entry.get());
    }
    client_.messages.clear();
  }

  RestoreClient client_;
  std::string places_;
};

// Runs the full circle of scan, disinfection and restore, so the record is the one the
// disinfection wrote and not one built by Record. Owner, mode and time are set to values a newly
// created file would not get by itself, which shows that they come from the record.
TEST_F(RestoreQuarantineTest, ADisinfectedFileComesBackWithItsFacts) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const std::string bytes = std::string("head ") + kMarker + " tail\n";
  const std::string sample = WriteScanned("sample.bin", bytes);
  ASSERT_EQ(::chown(sample.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(sample.c_str(), 0640), 0);
  // The first element is the access time, the second the write time. They are set after the
  // content is written, since a write would move the write time to the present, and before the
  // scan and the disinfection that records them.
  const struct timespec times[2] = {{kOldWriteTime, 0}, {kOldWriteTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sample.c_str(), times, 0), 0);
  StartServices();
  Scan();
  ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
  ASSERT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
  ASSERT_FALSE(fs::exists(sample));
  std::vector<oqa::objptr_t<IQuarantineObject>> entries = Quarantined();
  ASSERT_EQ(entries.size(), 1u);

  EXPECT_EQ(Restore(entries[0]), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: File <" + sample + "> has been restored from quarantine"));
  EXPECT_EQ(FileDigest(EVP_sha256(), ReadWholeFile(sample)), FileDigest(EVP_sha256(), bytes));
  const struct stat facts = StatOf(sample);
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
  EXPECT_EQ(facts.st_uid, 65534u);
  EXPECT_EQ(facts.st_gid, 65534u);
  EXPECT_EQ(facts.st_mtim.tv_sec, kOldWriteTime);
  // Drops the test's own reference before the quarantine and its containers are expected to be
  // empty.
  entries.clear();
  EXPECT_TRUE(Quarantined().empty());
  EXPECT_TRUE(Containers().empty());
  EXPECT_TRUE(client_.messages.empty());
}

// The record and the machine are checked before the place is touched; a refused entry stays.
TEST_F(RestoreQuarantineTest, EntriesOfOtherMachinesOrKindsAreRefusedAndKept) {
  StartServices();
  const std::string data = "quarantined data\n";
  const std::string target = places_ + "/restored.bin";
  // A row changes a good record through change, its stored length through extra, or the recorded
  // place through path. A row should break one thing only, so that result and logged belong to
  // that check.
  struct Case {
    const char* name;
    std::function<void(QuarantineMetadataV1&)> change;
    int extra;  // bytes added to (or, when negative, taken from) the stored record
    std::string path;
    oqa::result_t result;
    std::string logged;
  };
  const auto same = [](QuarantineMetadataV1&) {};
  // The first row must succeed, which shows that the base record is good and that later refusals
  // come from the row's own change. The record is 176 bytes long: extra -1 stores 175 and +1
  // stores 177, and both are refused although the remaining fields are right.
  const std::vector<Case> cases = {
      {"the PCID in other letter case",
       [](QuarantineMetadataV1& r) {
         // Lowers just the letters A to F, so "89AB" becomes "89ab" while digits, dashes and
         // braces stay. The entry must still count as made on this machine.
         for (char16_t& unit : r.pcid) {
           if (unit >= u'A' && unit <= u'F') unit = static_cast<char16_t>(unit - u'A' + u'a');
         }
       },
       0, target, oqa::rc::kOk, "has been restored from quarantine"},
      {"another machine", [](QuarantineMetadataV1& r) { r.pcid[1] = u'F'; }, 0, target, kRefused,
       "zph: avs: Quarantine isn't from this machine -> {F1234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"175 bytes", same, -1, target, kRefused, "zph: avs: Invalid metadata_v1"},
      {"177 bytes", same, 1, target, kRefused, "zph: avs: Invalid metadata_v1"},
      {"version 2", [](QuarantineMetadataV1& r) { r.version = 2; }, 0, target, kRefused,
       "zph: avs: Invalid metadata_v1"},
      {"MBR", [](QuarantineMetadataV1& r) { r.objectType = kObjectMbr; }, 0, target, kRefused,
       "zph: avs: Unsupported for restore quarantine object (MBR/VBR)"},
      {"VBR", [](QuarantineMetadataV1& r) { r.objectType = kObjectVbr; }, 0, target, kRefused,
       "zph: avs: Unsupported for restore quarantine object (MBR/VBR)"},
      {"system memory", [](QuarantineMetadataV1& r) { r.objectType = kObjectSystemMemory; }, 0,
       target, kRefused, "zph: avs: Invalid object type"},
      {"a path with ..", same, 0, places_ + "/x/../restored.bin", kRefused,
       "zph: avs: Invalid path for restore <"},
      {"a relative path", same, 0, "places/restored.bin", kRefused,
       "zph: avs: Invalid path for restore <"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so a change made by one row does not reach the next.
    QuarantineMetadataV1 record = Record(data);
    c.change(record);
    std::string stored(reinterpret_cast<const char*>(&record), sizeof(record));
    if (c.extra < 0) stored.pop_back();
    if (c.extra > 0) stored.push_back('\0');
    oqa::objptr_t<IQuarantineObject> entry = AddEntry(c.path, data, stored);
    ASSERT_TRUE(entry);
    // Rows share log texts, such as "Invalid metadata_v1", and the trace is not cleared between
    // them. Searching from the present line count keeps an earlier row's line from satisfying this
    // one.
    const int from = static_cast<int>(tracer_.Lines().size());
    EXPECT_EQ(Restore(entry), c.result) << AllLines();
    EXPECT_GE(Find(c.logged, from), 0) << AllLines();
    entry = nullptr;
    if (c.result == oqa::rc::kOk) {
      // A success has to use up the entry. The restored file is then removed, because the refused
      // rows expect that nothing exists at target.
      EXPECT_EQ(ReadWholeFile(target), data);
      EXPECT_TRUE(Quarantined().empty());
      fs::remove(target);
    } else {
      // The row with ".." also names target once the path is normalised, so this shows that the
      // path was refused and not tidied up and used.
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(Quarantined().size(), 1u);
      EXPECT_EQ(client_.messages, std::vector<std::string>{"2 15"});
    }
    ForgetEntries();
  }

  // An OS scanner type the restore does not know fails before anything is read.
  oqa::objptr_t<IQuarantineObject> entry = AddEntry(target, data);
  // The manager's Restore takes no scanner type, so the routine is called directly here. The
  // result is kUnexpected and no message is shown, unlike the refusals above, which tell the user.
  const std::uint32_t unknown = 3;
  {
    ScopedRestoreRoutine routine;
    EXPECT_EQ(RestoreQuarantineObject(&services_, &unknown, entry.get()), oqa::rc::kUnexpected);
  }
  EXPECT_TRUE(Logged("zph: avs: Unsupported OS scanner type <>!"));
  EXPECT_TRUE(client_.messages.empty());
  EXPECT_FALSE(fs::exists(target));
}

// A file already there is backed up and compared; missing folders are made first.
TEST_F(RestoreQuarantineTest, TheTargetPlaceIsPreparedBeforeTheWrite) {
  StartServices();
  const std::string data = "quarantined data\n";
  const std::string same = places_ + "/same.bin";
  avengine::test::WriteFile(same, data);
  // Equal content does not end the work early: the file was written just now, yet it must carry
  // the recorded time from 2001 afterwards, so the facts are applied here too.
  EXPECT_EQ(Restore(AddEntry(same, data)), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: File for restore is existing on filesystem"));
  EXPECT_TRUE(Logged("zph: avs: Object for restore is the same as quarantined"));
  EXPECT_EQ(ReadWholeFile(same), data);
  EXPECT_EQ(StatOf(same).st_mtim.tv_sec, kOldWriteTime);

  const std::string other = places_ + "/other.bin";
  // Five bytes, which is the size that the log line about the existing file must name.
  avengine::test::WriteFile(other, "older");
  EXPECT_EQ(Restore(AddEntry(other, data)), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: Existing file has size 5, MD5 <"));
  EXPECT_EQ(ReadWholeFile(other), data);

  // Three folders are missing on the way. The log is checked for the deepest one, and the modes of
  // all three are checked below.
  const std::string deep = places_ + "/new/a/b/deep.bin";
  EXPECT_EQ(Restore(AddEntry(deep, data)), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: File for restore isn't existing on filesystem"));
  EXPECT_TRUE(Logged("zph: avs: Folder <" + places_ + "/new/a/b> was created"));
  EXPECT_TRUE(Logged("zph: avs: Zero file has been created"));
  EXPECT_EQ(ReadWholeFile(deep), data);
  for (const char* folder : {"/new", "/new/a", "/new/a/b"}) {
    EXPECT_EQ(StatOf(places_ + folder).st_mode & 07777, 0755u) << folder;
  }
  const struct stat facts = StatOf(deep);
  EXPECT_EQ(facts.st_mode & 07777, 0644u);
  EXPECT_EQ(facts.st_uid, ::geteuid());
  EXPECT_TRUE(Quarantined().empty());
}

// The recorded place is reached without following links anyone but root could have planted.
TEST_F(RestoreQuarantineTest, TheRestoreNeverWritesThroughAPlantedLink) {
  StartServices();
  const std::string data = "quarantined data\n";
  const std::string victim = folder_ + "/victim";
  // Lies outside places_, so a write that followed one of the links would show up here.
  fs::create_directories(victim);
  const std::string victim_file = victim + "/file.bin";
  avengine::test::WriteFile(victim_file, "precious");

  // The target itself is a link to another file.
  const std::string linked = places_ + "/linked.bin";
  fs::create_symlink(victim_file, linked);
  EXPECT_EQ(Restore(AddEntry(linked, data)), kRefused) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: Can't restore <" + linked + "> over a symbolic link"));
  EXPECT_EQ(ReadWholeFile(victim_file), "precious");
  // The link must be left as it was. Replacing it by a regular file would keep the victim intact
  // but still change the place.
  EXPECT_TRUE(fs::is_symlink(linked));
  ForgetEntries();

  // A folder on the way is a link inside a folder that everybody may write.
  const std::string open = places_ + "/open";
  fs::create_directories(open);
  // The mode given at creation is cut by the umask, so it is set explicitly. Being writable for
  // everybody is what makes the link inside this folder one that is not followed.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_directory_symlink(victim, open + "/sub");
  EXPECT_EQ(Restore(AddEntry(open + "/sub/new.bin", data)), kRefused) << AllLines();
  EXPECT_TRUE(
      Logged("zph: avs: Can't restore <" + open + "/sub/new.bin> through the symbolic link <sub>"));
  EXPECT_FALSE(fs::exists(victim + "/new.bin"));
  EXPECT_EQ(Quarantined().size(), 1u);
  ForgetEntries();

  // A root-owned link in a root-owned folder that only root may write, as /bin -> usr/bin.
  if (::geteuid() == 0) {
    const std::string system = places_ + "/system";
    fs::create_directories(system + "/usr/bin");
    // Set explicitly so that a loose umask cannot leave the folder writable for others, which
    // would turn this accepted case into the refused one above.
    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    fs::create_directory_symlink("usr/bin", system + "/bin");
    // The link is relative, so system/bin/tool must end up as system/usr/bin/tool.
    EXPECT_EQ(Restore(AddEntry(system + "/bin/tool", data)), oqa::rc::kOk) << AllLines();
    EXPECT_EQ(ReadWholeFile(system + "/usr/bin/tool"), data);
    EXPECT_TRUE(Quarantined().empty());
  }
}

// The folder of a file the restore made is swapped after the create and before the write: the
// data goes only into the file that was made, never into what took the folder's place.
TEST_F(RestoreQuarantineTest, AFolderSwappedAfterTheCreateNeverReceivesTheData) {
  StartServices();
  const std::string data = "quarantined data\n";
  const std::string victim = folder_ + "/swap-victim";
  fs::create_directories(victim);
  struct Case {
    const char* name;
    bool link;  // a link to the victim folder takes its place, else an empty folder
  };
  for (const Case& c : {Case{"link", true}, Case{"folder", false}}) {
    SCOPED_TRACE(c.name);
    const std::string place = places_ + "/swap-" + c.name;
    const std::string moved = place + ".moved";
    fs::create_directories(place);
    bool swapped = false;
    // The trace line is the signal that the empty file exists and its data is not yet written. The
    // hook acts inside that log call, so the swap happens at a fixed point and needs no second
    // thread or timing.
    tracer_.on_line = [&](const std::string& line) {
      // Works once: later lines with the same text must not rename the folder again.
      if (swapped || line.find("Zero file has been created") == std::string::npos) return;
      swapped = true;
      // The new file moves along with its folder. A restore that writes to the file it already
      // holds open still reaches it, while one that opens the path again would land in the
      // replacement.
      fs::rename(place, moved);
      if (c.link) {
        fs::create_directory_symlink(victim, place);
      } else {
        fs::create_directory(place);
      }
    };
    // The result is left unchecked on purpose of scope: this test is about where the data goes,
    // not about what the restore reports after the swap.
    Restore(AddEntry(place + "/new.bin", data));
    // The hook refers to locals of this loop pass, so it is removed before the assertion below can
    // leave the function.
    tracer_.on_line = nullptr;
    ASSERT_TRUE(swapped) << AllLines();
    EXPECT_FALSE(fs::exists(victim + "/new.bin"));
    // symlink_status does not follow the last component, so even a dangling link left under this
    // name would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(place + "/new.bin")));
    EXPECT_EQ(ReadWholeFile(moved + "/new.bin"), data);
    ForgetEntries();
  }
  EXPECT_TRUE(fs::is_empty(victim));
}

// Gives up CAP_CHOWN for the rest of the calling process.
bool DropChownCapability() {
  // Version 3 uses two 32-bit words for each capability set, hence the array of two. CAP_CHOWN is
  // number 0 and lies in the first word. Process id 0 means the caller.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // The present sets are read first so that just this one bit changes. It must leave the permitted
  // set as well, since a capability still permitted could be made effective again.
  data[0].effective &= ~(1U << CAP_CHOWN);
  data[0].permitted &= ~(1U << CAP_CHOWN);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// When the owner cannot be set the old content comes back, all of it, and a file the restore
// made is removed again; the entries stay and the user is told.
TEST_F(RestoreQuarantineTest, AFailedOwnerChangeLeavesThePlaceAsItWas) {
  StartServices();
  const std::string data = "quarantined data\n";
  const std::string existing = places_ + "/existing.bin";
  // 3 MiB and 17 bytes, 3145745 in all, so the backup has to bring back a large file including a
  // tail that fills no whole block.
  const std::string old = PatternBytes(3 * 1024 * 1024 + 17, 'q');
  avengine::test::WriteFile(existing, old);
  // Differs from the 0644 in the record, so the check at the end can tell the old mode from the
  // one of the restore.
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  const std::string missing = places_ + "/missing.bin";
  QuarantineMetadataV1 record = Record(data);
  // Ids other than the test's own, which a process without CAP_CHOWN may not give to a file. Both
  // entries share this record: one meets an existing file, the other an empty place.
  record.ownerUserId = ::geteuid() + 4242;
  record.ownerGroupId = ::getegid() + 4242;
  const std::string raw(reinterpret_cast<const char*>(&record), sizeof(record));
  oqa::objptr_t<IQuarantineObject> first = AddEntry(existing, data, raw);
  oqa::objptr_t<IQuarantineObject> second = AddEntry(missing, data, raw);
  ASSERT_TRUE(first && second);

  // A dropped capability cannot be regained, so the restores run in a child. Files and quarantine
  // are shared with the parent through the disk, but trace lines and client messages change only
  // in the child's memory, so the child must check those itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failed expectation sets one bit of the exit code.
    int failed = 0;
    // Without root there is no need to drop anything, as the owner change is refused anyway. An
    // exit code of 6, for example, means that the first restore's result (2) and the owner log
    // line (4) were wrong.
    if (::geteuid() == 0 && !DropChownCapability()) failed |= 1;
    if (Restore(first) != oqa::rc::kUnexpected) failed |= 2;
    if (!Logged("zph: avs: Can't set owner with error 0x")) failed |= 4;
    if (!Logged("zph: avs: Backup was restored on quarantine restore fail")) failed |= 8;
    if (Restore(second) != oqa::rc::kUnexpected) failed |= 16;
    // One message for each of the two restores. The child then ends with _exit, so it does not run
    // the fixture's tear-down or the test program's exit handlers a second time.
    if (client_.messages != std::vector<std::string>{"2 15", "2 15"}) failed |= 32;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so that is ruled out before the code is
  // compared.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string back = ReadWholeFile(existing);
  EXPECT_EQ(back.size(), old.size());
  // Compared as a plain truth value, so a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(back == old);
  EXPECT_EQ(StatOf(existing).st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(missing));
  first = nullptr;
  second = nullptr;
  EXPECT_EQ(Quarantined().size(), 2u);
}

// The path converter of another installed system: "fs:1:" and the path.
class OfflinePathConverterImpl : public PathConverterImpl {
 public:
  // Turns "/srv/data/file.bin" into "fs:1:/srv/data/file.bin", the form that OpenFileSystem later
  // records and the test compares.
  oqa::result_t GetFsUniquePath(oqa::IServiceLocator*, const UniversalPath* path,
                                oqa::types::u16string_t* out) override {
    *out = oqa::types::u16string_t(u"fs:1:");
    out->append(path->path.view());
    return oqa::rc::kOk;
  }
};
using OfflinePathConverter = oqa::AutoObject<OfflinePathConverterImpl>;

// Another installed system's tree below a folder of the test, as the engine side's providers
// serve it: the file-system provider and the universal provider.
class OfflineTreeImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<avengine::IUniversalFsProvider, avengine::IFileSystemProvider> {
 public:
  // Maps a path of the other system below root by joining the two, so the path must start with a
  // slash and root must not end with one. The units are narrowed one by one, which fits ASCII
  // only.
  std::string Place(const char16_t* begin, const char16_t* end) const {
    return root + std::string(begin, end);
  }
  // Opens through the plain file factory of the locator it is given, with the caller's access and
  // disposition unchanged; only the place differs.
  oqa::result_t CreateIo(oqa::IServiceLocator* locator, const char16_t* begin, const char16_t* end,
                         std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                         std::uint32_t flags, oqa::IIO** out) override {
    oqa::objptr_t<oqa::IFileFactory> files;
    oqa::result_t r = oqa::GetServiceAs(locator, oqa::kPlainFileFactoryService, files);
    if (oqa::Failed(r)) return r;
    const std::string place = Place(begin, end);
    const std::u16string wide(place.begin(), place.end());
    return files->CreateFile(wide.c_str(), access, share, disposition, flags, out);
  }
  oqa::result_t OpenObject(oqa::IServiceLocator*, const char16_t* begin, const char16_t* end,
                           avengine::IFsObject** out) override {
    *out = nullptr;
    // The answer lies in the result code alone: out stays null even when the object exists.
    return fs::exists(Place(begin, end)) ? oqa::rc::kOk : oqa::rc::kNotFound;
  }
  oqa::result_t GetServedRoot(oqa::types::u16string_t* out) override {
    out->assign(std::u16string(root.begin(), root.end()).c_str());
    return oqa::rc::kOk;
  }
  oqa::result_t CreateFolder(oqa::IServiceLocator*, const char16_t* begin, const char16_t* end,
                             std::uint32_t, avengine::IFsObject** out) override {
    *out = nullptr;
    // Makes all missing folders in one call. The requested mode is ignored.
    fs::create_directories(Place(begin, end));
    return oqa::rc::kOk;
  }
  oqa::result_t OpenFileSystem(const oqa::types::u16string_t* path,
                               avengine::IFileSystem** out) override {
    // Keeps the path it was asked for, so the test can see that the restore used the converter's
    // form. Success is reported with a null file system.
    opened.emplace_back(path->begin(), path->end());
    *out = nullptr;
    return oqa::rc::kOk;
  }
  oqa::result_t GetVolume(const oqa::types::u16string_t*, avengine::IVolume**) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }

  std::string root;
  std::vector<std::u16string> opened;
};
using OfflineTree = oqa::AutoObject<OfflineTreeImpl>;

// The custom scanner of another system opens its files through the universal provider.
class OfflineScannerImpl : public ScriptedScannerImpl {
 public:
  // Read-only and for existing files only. The path is the one the object reports, which is
  // relative to the other system's root, and the tree places it.
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override {
    oqa::types::u16string_t path;
    const oqa::result_t r = (*object)->GetPath(&path);
    if (oqa::Failed(r)) return r;
    return tree->CreateIo(locator, path.data(), path.data() + path.size(), oqa::kAccessRead,
                          oqa::kShareRead, oqa::kOpenExisting, 0, io);
  }
  // Not owned. It must be set before the first OpenIo, which uses it unchecked, and must outlive
  // the scanner.
  OfflineTreeImpl* tree = nullptr;
};
using OfflineScanner = oqa::AutoObject<OfflineScannerImpl>;

// On another installed system the place is reached through that system's providers.
TEST_F(RestoreQuarantineTest, AnotherSystemsFileIsRestoredThroughItsProviders) {
  StartServices();
  const std::uint32_t offline = kOsScannerOffline;
  const std::string data = "quarantined data\n";
  oqa::objptr_t<IQuarantineObject> entry = AddEntry("/srv/data/file.bin", data);
  ASSERT_TRUE(entry);
  OfflineTree tree;
  tree.root = folder_ + "/other-system";
  fs::create_directories(tree.root);
  // Without a scanner factory the restore cannot start, and the user is told.
  EXPECT_EQ(RestoreQuarantineObject(&services_, &offline, entry.get()), oqa::rc::kNotImplemented);
  EXPECT_TRUE(Logged("zph: avs: Can't create scanner factory with error 0x80000043"));
  EXPECT_EQ(client_.messages, std::vector<std::string>{"2 14"});
  OfflineScanner scanner;
  scanner.tree = &tree;
  factory_.scanners = {&scanner};
  // Both restores below are served by this one scanner.
  factory_.cycle = true;
  ScopedScannerFactory installed(&factory_);
  // Removes the message of the failed attempt, so that the final check proves both restores
  // silent.
  client_.messages.clear();

  OfflinePathConverter converter;
  // One tree object answers for both provider interfaces, so a folder made through one is seen
  // through the other.
  services_.Add(avengine::IPathConverter::kIid, 0,
                static_cast<avengine::IPathConverter*>(&converter));
  services_.Add(avengine::IFileSystemProvider::kIid, 0,
                static_cast<avengine::IFileSystemProvider*>(&tree));
  services_.Add(avengine::IUniversalFsProvider::kIid, avengine::kUniversalFsServiceKey,
                static_cast<avengine::IUniversalFsProvider*>(&tree));

  // The routine is called directly with the offline type, and the same entry, still usable after
  // the failed attempt, serves this restore and the next.
  EXPECT_EQ(RestoreQuarantineObject(&services_, &offline, entry.get()), oqa::rc::kOk) << AllLines();
  const std::string place = tree.root + "/srv/data/file.bin";
  EXPECT_EQ(ReadWholeFile(place), data);
  EXPECT_TRUE(Logged("zph: avs: Folder </srv/data> was created"));
  EXPECT_TRUE(Logged("zph: avs: Zero file has been created"));
  // Compared before the second restore, since opened keeps growing with each request.
  EXPECT_EQ(tree.opened, std::vector<std::u16string>{u"fs:1:/srv/data/file.bin"});
  EXPECT_EQ(StatOf(place).st_mtim.tv_sec, kOldWriteTime);

  // A second restore finds the same file there.
  EXPECT_EQ(RestoreQuarantineObject(&services_, &offline, entry.get()), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: Object for restore is the same as quarantined"));
  EXPECT_EQ(ReadWholeFile(place), data);
  EXPECT_TRUE(client_.messages.empty());
}

}  // namespace
}  // namespace zeph::avs::test
