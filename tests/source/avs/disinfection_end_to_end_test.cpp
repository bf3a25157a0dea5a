// Disinfection from end to end: threats that the driver's scan finds in files the test wrote are
// copied into the quarantine manager of the test's own product folder, then cured or deleted
// block by block through the engine of libapp_core.so.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disinfection_fixture.h"

namespace zeph::avs::test {
namespace {

// Checks the traces a disinfection leaves in the notifier's reports, the log, the quarantine and
// the files on disk. Samples are written, services started and a scan run, which fills outcome_,
// list_, handed_ and driver_; Disinfect needs all four, so a test that skips the scan fills them
// itself. Disinfect also clears earlier reports and progress, so Reports() covers the latest call
// alone. A report reads "action result": "2 10" is a finished copy, "5 5" a finished delete. Tests
// that loop over several cases call Restart between them to begin each with a fresh fixture.
TEST_F(DisinfectionEndToEndTest, ADeletedFileIsFirstCopiedWithItsFacts) {
  const std::string bytes = std::string("head ") + kMarker + " tail\n";
  const std::string sample = WriteScanned("sample.bin", bytes);
  // Taken while the file still exists, because after the delete there is nothing left to ask. Its
  // mode, owner, group and write time are compared with the quarantine record below.
  struct stat before {};
  ASSERT_EQ(::stat(sample.c_str(), &before), 0);
  StartServices();
  Scan();
  ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
  // The two clock readings enclose the disinfection, so the stored quarantine time can be checked
  // as a range, both ends included, without knowing the exact moment of the copy.
  const auto start = static_cast<std::uint64_t>(oqa::datetime::ToFileTime(oqa::datetime::Now()));
  EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
  const auto end = static_cast<std::uint64_t>(oqa::datetime::ToFileTime(oqa::datetime::Now()));

  EXPECT_EQ(Reports(), (std::vector<std::string>{"2 10", "5 5"})) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: Disinfect 1 threats using block size 384:"));
  EXPECT_TRUE(Logged("zph: avs: Object <" + sample + "> has been quarantined successfully"));
  EXPECT_FALSE(fs::exists(sample));
  EXPECT_EQ(notifier_.progress.front(), 50u);
  EXPECT_EQ(notifier_.progress.back(), 100u);

  const std::vector<std::string> containers = Containers();
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(ReadWholeFile(containers[0]).substr(0, 4), "WMJD");
  const std::vector<oqa::objptr_t<IQuarantineObject>> objects = Quarantined();
  ASSERT_EQ(objects.size(), 1u);
  QuarantineBytes value;
  ASSERT_EQ(objects[0]->GetData(&value), oqa::rc::kOk);
  EXPECT_EQ(BytesText(value), bytes);
  ASSERT_EQ(objects[0]->GetProperty(kQuarantineOriginalName, &value), oqa::rc::kOk);
  // Text properties are stored as UTF-16 with a closing zero unit, so the zero is part of the
  // expected bytes: the 11 units of "Test.Marker" below make 11 * 2 + 2 = 24 bytes. Widening the
  // path char by char is right only while the path is plain ASCII.
  EXPECT_EQ(BytesText(value), Utf16WithZero(std::u16string(sample.begin(), sample.end())));
  ASSERT_EQ(objects[0]->GetProperty(kQuarantineDetectName, &value), oqa::rc::kOk);
  EXPECT_EQ(BytesText(value), Utf16WithZero(u"Test.Marker"));
  ASSERT_EQ(objects[0]->GetProperty(kQuarantineTime, &value), oqa::rc::kOk);
  ASSERT_EQ(value.size(), 8u);
  std::uint64_t when = 0;
  std::memcpy(&when, value.data(), sizeof(when));
  EXPECT_GE(when, start);
  EXPECT_LE(when, end);

  ASSERT_EQ(objects[0]->GetProperty(kQuarantineMetadataV1, &value), oqa::rc::kOk);
  // The literal pins the stored layout, so a field added to the struct shows up here. It must be
  // an ASSERT, since the memcpy below would read past the end of a shorter value.
  ASSERT_EQ(value.size(), 176u);
  QuarantineMetadataV1 m{};
  std::memcpy(&m, value.data(), sizeof(m));
  EXPECT_EQ(m.version, 1);
  EXPECT_EQ(m.size, 176);
  EXPECT_EQ(m.objectType, static_cast<std::uint32_t>(kObjectFile));
  EXPECT_EQ(m.fileAttributes, before.st_mode);
  EXPECT_EQ(m.accessMode, oqa::kAccessRead);
  // The expected time is built from whole seconds only; the nanoseconds of st_mtim are left out,
  // so the record is expected to carry no fraction of a second.
  EXPECT_EQ(m.lastWriteTime, static_cast<std::uint64_t>(oqa::datetime::ToFileTime(
                                 before.st_mtim.tv_sec * oqa::datetime::kTicksPerSecond)));
  EXPECT_NE(m.creationTime, 0u);
  // Checked only for being filled in, because reading a file can move its access time and the scan
  // has read this one since the stat call.
  EXPECT_NE(m.lastAccessTime, 0u);
  // The explicit length matters: a digest may contain zero bytes, and a string built from the bare
  // pointer would stop at the first one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.md5), 16), FileDigest(EVP_md5(), bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.sha256), 32),
            FileDigest(EVP_sha256(), bytes));
  // The field is read as exactly 38 units, with no reliance on a closing zero: 32 hex digits, 4
  // hyphens and 2 braces.
  EXPECT_EQ(std::u16string(m.pcid, 38), std::u16string(kScanServicesPcid));
  EXPECT_EQ(m.reserved, 0u);
  EXPECT_EQ(m.ownerUserId, before.st_uid);
  EXPECT_EQ(m.ownerGroupId, before.st_gid);
}

// Uses kCureMarker, which the rule added in SetUp declares curable, so the cure succeeds and the
// report is "3 3". The file must lose the marker while the quarantine keeps the bytes from before
// the cure, which shows that the copy was made first.
TEST_F(DisinfectionEndToEndTest, ACuredFileKeepsItsOriginalBytesInTheQuarantine) {
  const std::string bytes = std::string("first line\n") + kCureMarker + "\nlast line\n";
  const std::string sample = WriteScanned("sample.txt", bytes);
  StartServices();
  Scan();
  ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
  EXPECT_EQ(Disinfect(kActionCure), oqa::rc::kOk);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2 10", "3 3"})) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: callback: Object cured <" + sample + ">"));
  const std::string cured = ReadWholeFile(sample);
  EXPECT_EQ(cured.find(kCureMarker), std::string::npos) << cured;
  const std::vector<oqa::objptr_t<IQuarantineObject>> objects = Quarantined();
  ASSERT_EQ(objects.size(), 1u);
  QuarantineBytes data;
  ASSERT_EQ(objects[0]->GetData(&data), oqa::rc::kOk);
  EXPECT_EQ(BytesText(data), bytes);

  // ScanWith hands outcome_ to the driver as it stands, so the old threat is dropped first; an
  // empty list afterwards then speaks for the second scan alone.
  outcome_.threats.clear();
  Scan();
  EXPECT_TRUE(outcome_.threats.empty()) << AllLines();
}

// An object whose copy is refused stays as it was: it is reported QuarantineFailed and then not
// cured, and nothing is left in the quarantine.
TEST_F(DisinfectionEndToEndTest, AnObjectWithoutItsCopyIsNeverChanged) {
  const std::string body = std::string("head ") + kMarker + " tail\n";
  struct Case {
    const char* name;
    std::u16string pcid;
    std::string limit;                // the quarantine's maxFileSize
    bool emptied;                     // the file is emptied between the scan and the disinfection
    std::vector<std::string> logged;  // with "<P>" for the sample's path
  };
  // The first limit is one byte below the sample's size, the nearest value that refuses it;
  // AnObjectOfExactlyTheLimitIsCopiedOnce covers the other side of that boundary. The two PCID
  // cases fail later, when a quarantine file already exists, which is why they also expect the
  // line about its deletion.
  const std::vector<Case> cases = {
      {"larger than the limit",
       kScanServicesPcid,
       std::to_string(body.size() - 1),
       false,
       {"zph: avs: Skip quarantine <P> due to file size " + std::to_string(body.size())}},
      // Emptied since the scan: the action refuses the changed object before any copy.
      {"a file emptied since the scan",
       kScanServicesPcid,
       "10485760",
       true,
       {"zph: ff: Object <P> changed since it was scanned: its size, times or content changed; "
        "nothing is done"}},
      {"no PCID",
       u"",
       "10485760",
       false,
       {"zph: avs: Can't get PCID", "zph: avs: Delete quarantine file <P> on fail"}},
      {"a PCID of 37 units",
       u"{01234567-89AB-CDEF-0123-456789ABCDE}",
       "10485760",
       false,
       {"zph: avs: Invalid PCID", "zph: avs: Delete quarantine file <P> on fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses the fixture that the framework has just set up. The address comparison
    // works because c is a reference into the table, not a copy of its element.
    if (&c != &cases.front()) Restart();
    const std::string sample = WriteScanned("sample.bin", body);
    StartServices(c.pcid, {{"QuarantineSettings", "maxFileSize", c.limit}});
    Scan();
    ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
    if (c.emptied) fs::resize_file(sample, 0);
    // Read after the file may have been emptied, so the comparison below covers what the
    // disinfection did and not the change the test made itself.
    const std::string before = ReadWholeFile(sample);
    // A refused object does not make the call fail: the return value stays kOk and the refusal is
    // visible only in the reports and the log.
    EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
    // The quarantine copy fails, then the chosen delete is told as not done.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"2 11", "5 1"})) << AllLines();
    // Each line is taken by value because the placeholder is replaced in it while the table stays
    // const. Lines without "<P>", such as "Can't get PCID", are looked up unchanged.
    for (std::string line : c.logged) {
      const std::size_t at = line.find("<P>");
      if (at != std::string::npos) line.replace(at, 3, "<" + sample + ">");
      EXPECT_TRUE(Logged(line)) << line << "\n" << AllLines();
    }
    // Needed beside the digest check: ReadWholeFile gives an empty string for a missing file, so
    // in the emptied case a deleted file would produce the same digest.
    EXPECT_TRUE(fs::exists(sample));
    EXPECT_EQ(FileDigest(EVP_sha256(), ReadWholeFile(sample)), FileDigest(EVP_sha256(), before));
    EXPECT_TRUE(Containers().empty());
  }
}

// The limit is inclusive: a file of exactly maxFileSize bytes is accepted. The second Disinfect
// finds the existing copy, logs that and still reports "2 10", so a duplicate counts as success
// while the number of containers stays at 1.
TEST_F(DisinfectionEndToEndTest, AnObjectOfExactlyTheLimitIsCopiedOnce) {
  const std::string body = std::string("head ") + kMarker + " tail\n";
  const std::string sample = WriteScanned("sample.bin", body);
  StartServices(kScanServicesPcid,
                {{"QuarantineSettings", "maxFileSize", std::to_string(body.size())}});
  Scan();
  ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
  EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
  EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2 10"})) << AllLines();
  EXPECT_TRUE(Logged("zph: avs: Object <" + sample + "> already in quarantine"));
  EXPECT_EQ(ReadWholeFile(sample), body);
  EXPECT_EQ(Containers().size(), 1u);
  const std::vector<oqa::objptr_t<IQuarantineObject>> objects = Quarantined();
  ASSERT_EQ(objects.size(), 1u);
  QuarantineBytes data;
  ASSERT_EQ(objects[0]->GetData(&data), oqa::rc::kOk);
  EXPECT_EQ(data.size(), body.size());
}

// The threats go through in blocks of the settings' size; a size of 0 counts as the default.
TEST_F(DisinfectionEndToEndTest, ThreatsAreDisinfectedInBlocksOfTheSettingsSize) {
  struct Case {
    const char* limit;
    int files;
    std::vector<std::string> lines;
  };
  // Five files in blocks of 2 end with a short block [5, 5]; four files divide evenly and must not
  // produce an empty third block.
  const std::vector<Case> cases = {
      {"2",
       5,
       {"Disinfect 5 threats using block size 2:", "Disinfect threats range [1, 2]",
        "Disinfect threats range [3, 4]", "Disinfect threats range [5, 5]"}},
      {"2",
       4,
       {"Disinfect 4 threats using block size 2:", "Disinfect threats range [1, 2]",
        "Disinfect threats range [3, 4]"}},
      {"0", 2, {"Disinfect 2 threats using block size 384:", "Disinfect threats range [1, 2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.files));
    if (&c != &cases.front()) Restart();
    for (int i = 0; i < c.files; ++i) {
      // The index at the end gives every file different content, so none is a byte-for-byte
      // duplicate of another and one container per file can be expected.
      WriteScanned("sample" + std::to_string(i) + ".bin",
                   std::string("head ") + kMarker + " tail " + std::to_string(i));
    }
    StartServices(kScanServicesPcid, {{"FileLimits", "maxDisinfectionFiles", c.limit}});
    Scan();
    ASSERT_EQ(outcome_.threats.size(), static_cast<std::size_t>(c.files)) << AllLines();
    // The count and the log position are taken just before the disinfection, so that lines logged
    // earlier can neither satisfy the search nor inflate the number of ranges.
    const int ranges = Count("zph: avs: Disinfect threats range [");
    int at = static_cast<int>(tracer_.Lines().size());
    EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
    for (const std::string& line : c.lines) {
      // Each search starts where the previous line was found, so the expected lines must appear in
      // this order and not merely somewhere in the log.
      at = Find("zph: avs: " + line, at);
      EXPECT_GE(at, 0) << line << "\n" << AllLines();
    }
    // One is subtracted because the first expected line is the heading with the block size, not a
    // range: for five files, 4 lines minus 1 gives 3 ranges.
    EXPECT_EQ(Count("zph: avs: Disinfect threats range [") - ranges,
              static_cast<int>(c.lines.size()) - 1);
    EXPECT_EQ(Containers().size(), static_cast<std::size_t>(c.files));
    EXPECT_EQ(notifier_.progress.back(), 100u);
  }
}

// A stop raised after the first object's first report: that object still goes through every
// pass, the threats after it are told as cancelled and their files are not touched, whether they
// wait in the same block or in the next ones.
TEST_F(DisinfectionEndToEndTest, AStopLetsTheObjectInHandFinishAndTouchesNoOther) {
  struct Case {
    const char* limit;
    std::uint32_t action;
    std::vector<std::string> reports;
  };
  // With all three threats in one block, the first is copied, the other two are then told as
  // cancelled, and only after that does the delete pass report "5 5". With blocks of 1 the first
  // threat is finished, delete included, before the later blocks are told. A cancelled threat is
  // reported under its chosen action, so a pending quarantine gives "2 11" instead of "5 1".
  const std::vector<Case> cases = {
      {"384", kActionDelete, {"2 10", "5 1", "5 1", "5 5"}},
      {"1", kActionDelete, {"2 10", "5 5", "5 1", "5 1"}},
      {"384", kActionQuarantine, {"2 10", "2 11", "2 11"}},
  };
  constexpr int kFiles = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.action));
    if (&c != &cases.front()) Restart();
    // Restart does not touch stop_, so the flag raised in the previous case would still be set
    // when this case scans.
    stop_.stop = false;
    std::vector<std::string> samples;
    for (int i = 0; i < kFiles; ++i) {
      samples.push_back(
          WriteScanned("sample" + std::to_string(i) + ".bin",
                       std::string("head ") + kMarker + " tail " + std::to_string(i)));
    }
    StartServices(kScanServicesPcid, {{"FileLimits", "maxDisinfectionFiles", c.limit}});
    Scan();
    ASSERT_EQ(outcome_.threats.size(), static_cast<std::size_t>(kFiles)) << AllLines();
    // Set only after the scan, so that the stop falls within the disinfection. Later reports set
    // the flag again, which changes nothing.
    notifier_.on_finished = [this] { stop_.stop = true; };
    EXPECT_EQ(Disinfect(c.action), oqa::rc::kOk);
    notifier_.on_finished = nullptr;
    EXPECT_EQ(Reports(), c.reports) << AllLines();
    ASSERT_EQ(notifier_.finished.size(), c.reports.size());
    // The threat of the first report is the one in hand when the stop comes. It is recognised by
    // its pointer, and all its reports must succeed while those of the other threats carry
    // kCancelled.
    IAvsThreat* const first = notifier_.finished.front().threat.get();
    for (const auto& finished : notifier_.finished) {
      if (finished.threat.get() == first) {
        EXPECT_TRUE(oqa::Succeeded(finished.result.error));
      } else {
        EXPECT_EQ(finished.result.error, oqa::rc::kCancelled);
      }
    }
    EXPECT_EQ(Containers().size(), 1u);
    int gone = 0;
    // Missing files are counted, not named, so the test does not depend on the order in which the
    // scan found them. Those still present must hold their original bytes.
    for (int i = 0; i < kFiles; ++i) {
      if (!fs::exists(samples[i])) {
        ++gone;
        continue;
      }
      EXPECT_EQ(ReadWholeFile(samples[i]),
                std::string("head ") + kMarker + " tail " + std::to_string(i));
    }
    EXPECT_EQ(gone, c.action == kActionDelete ? 1 : 0);
    EXPECT_EQ(notifier_.progress.back(), 100u);
  }
}

// The restore pass hands each scanner only the threats it found itself.
TEST_F(DisinfectionEndToEndTest, EachScannerRestoresOnlyItsOwnThreats) {
  const std::string first = scanned_ + "/first";
  const std::string second = scanned_ + "/second";
  fs::create_directories(first);
  fs::create_directories(second);
  avengine::test::WriteFile(first + "/a.bin", std::string("a ") + kMarker);
  avengine::test::WriteFile(second + "/b.bin", std::string("b ") + kMarker);
  avengine::test::WriteFile(second + "/c.bin", std::string("c ") + kMarker);
  StartServices();
  // Scan makes one scanner per target in the given order, so scanners_[0] belongs to the first
  // folder and scanners_[1] to the second. The folders hold 1 and 2 threats, so swapped or pooled
  // threats would give wrong counts.
  Scan({first, second});
  ASSERT_EQ(outcome_.threats.size(), 3u) << AllLines();
  EXPECT_EQ(Disinfect(kActionRestore), oqa::rc::kOk);
  EXPECT_EQ(scanners_[0]->restored, 1);
  EXPECT_EQ(scanners_[1]->restored, 2);
  EXPECT_EQ(Containers().size(), 3u);
}

// A cure that fails goes on in the same block with the next action the threat allows.
TEST_F(DisinfectionEndToEndTest, AFailedCureIsRestoredOrDeletedInTheSameBlock) {
  for (const std::uint32_t next : {kActionRestore, kActionDelete}) {
    SCOPED_TRACE(next);
    if (next != kActionRestore) Restart();
    // The file holds kMarker, not the kCureMarker that the cure rule of SetUp looks for, so the
    // cure requested below fails.
    const std::string sample = WriteScanned("sample.bin", std::string("head ") + kMarker);
    StartServices();
    Scan();
    ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
    // Both follow-up actions are removed and one is put back, so the threat allows exactly the one
    // under test, whatever the scan had given it.
    outcome_.threats[0]->RemoveAction(kActionRestore);
    outcome_.threats[0]->RemoveAction(kActionDelete);
    outcome_.threats[0]->AddAction(next);
    EXPECT_EQ(Disinfect(kActionCure), oqa::rc::kOk);
    const std::vector<std::string> reports = Reports();
    // Only a lower bound, as the reports between the copy and the end are not pinned. It also
    // keeps reports[0] and back() valid.
    ASSERT_GE(reports.size(), 2u) << AllLines();
    EXPECT_EQ(reports[0], "2 10");
    if (next == kActionRestore) {
      EXPECT_EQ(scanners_[0]->restored, 1) << AllLines();
      EXPECT_TRUE(fs::exists(sample));
    } else {
      EXPECT_EQ(reports.back(), "5 5") << AllLines();
      EXPECT_FALSE(fs::exists(sample));
    }
  }
}

// Deleted is reported only for a file that is gone once its I/O is released.
TEST_F(DisinfectionEndToEndTest, ADeleteIsReportedAsWhatHappenedToTheFile) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    if (refuse) Restart();
    const std::string sample = WriteScanned("sample.bin", std::string("head ") + kMarker);
    // Must be set before Scan, which then uses this scanner instead of a FolderScanner, and after
    // Restart, whose TearDown drops it.
    kept_scanner_ = std::make_unique<KeptFileScanner>();
    // With false, the I/O accepts DeleteOnClose but never acts on it, so the file survives and the
    // result is "5 1". With true, it refuses the property and answers yes to the delete-on-reboot
    // one, which gives "5 6".
    kept_scanner_->io_.refuse_delete = refuse;
    StartServices();
    Scan();
    ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
    EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
    EXPECT_EQ(Reports(), (std::vector<std::string>{"2 10", refuse ? "5 6" : "5 1"})) << AllLines();
    EXPECT_TRUE(fs::exists(sample));
    EXPECT_EQ(notifier_.progress.back(), 100u);
  }
}

// The open descriptors of the process, and those open on files below folder.
std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  // The iterator holds a descriptor of its own on the folder it lists, so every count includes it.
  // Comparisons between two calls are unaffected.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

int DescriptorsBelow(const std::string& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The overload with an error code is used because a descriptor can be closed between the
    // listing and the reading of its link; such an entry is skipped instead of throwing.
    const fs::path target = fs::read_symlink(entry.path(), error);
    // rfind with position 0 is a prefix test. The added slash keeps out siblings whose name merely
    // starts with the folder's, and a file unlinked while open still matches, since Linux only
    // appends a note to the link text.
    if (!error && target.string().rfind(folder + "/", 0) == 0) ++count;
  }
  return count;
}

// A thousand threats in blocks of 384: never more reopened files at once than one block holds.
// The threats are made as the scan would make them, without scanning a thousand files.
TEST_F(DisinfectionEndToEndTest, AThousandThreatsGoThroughInBlocksOf384) {
  constexpr int kThreats = 1000;
  StartServices(kScanServicesPcid, {{"FileLimits", "maxDisinfectionFiles", "384"}});
  scanners_.push_back(std::make_unique<FolderScanner>());
  FolderScanner& scanner = *scanners_.back();
  const std::u16string root(scanned_.begin(), scanned_.end());
  // From here the test fills by hand what Scan would have filled: the scanner's parameters,
  // handed_, list_, the threats and the driver.
  scanner.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, root.c_str());
  handed_ = {&scanner};
  list_ = oqa::types::vector_t<ScannerParameters>();
  list_.push_back(scanner.parameters);
  for (int i = 0; i < kThreats; ++i) {
    const std::string bytes = std::string(kMarker) + std::to_string(i);
    const std::string path = WriteScanned("s" + std::to_string(i) + ".bin", bytes);
    oqa::objptr_t<IAvsObject> object;
    ASSERT_EQ(CreateAvsObject(&services_, U16(std::u16string(path.begin(), path.end()).c_str()),
                              scanner.parameters, kObjectFile, object.put()),
              oqa::rc::kOk);
    // No scan reads these files, so the object is given the digests of the bytes just written.
    const std::string md5 = FileDigest(EVP_md5(), bytes);
    const std::string sha256 = FileDigest(EVP_sha256(), bytes);
    ASSERT_EQ(object->SetHashes(reinterpret_cast<const std::uint8_t*>(md5.data()),
                                reinterpret_cast<const std::uint8_t*>(sha256.data())),
              oqa::rc::kOk);
    oqa::objptr_t<IAvsThreat> threat;
    ASSERT_EQ(CreateAvsThreat(&services_, u"Test.Marker", 3, 0, object.get(), threat.put()),
              oqa::rc::kOk);
    ASSERT_EQ(threat->AddAction(kActionDelete), oqa::rc::kOk);
    outcome_.threats.push_back(std::move(threat));
  }
  {
    // As in ScanWith, the factory is installed while the engine is created. The braces end the
    // installation before Disinfect runs.
    ScopedScannerFactory installed(&factory_);
    ASSERT_EQ(CreateAvsEngine(&services_, &stop_, &notifier_, driver_.put()), oqa::rc::kOk);
  }
  // The most files open at once are open when a block's preparation ends, at its first progress.
  std::size_t busiest = OpenDescriptorCount();
  int peak = 0;
  notifier_.on_progress = [&](std::uint32_t) {
    const std::size_t open = OpenDescriptorCount();
    // Resolving every link is the expensive part, so it happens only when the total exceeds the
    // highest seen so far. Starting from the count before the disinfection leaves out the
    // descriptors that were already open.
    if (open <= busiest) return;
    busiest = open;
    peak = std::max(peak, DescriptorsBelow(scanned_));
  };
  int at = static_cast<int>(tracer_.Lines().size());
  EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
  // The hook refers to busiest and peak, locals of this test, while notifier_ is a fixture member
  // that outlives them.
  notifier_.on_progress = nullptr;
  // 1000 threats split into 384 + 384 + 232, so the last range starts at 769.
  for (const char* line :
       {"Disinfect 1000 threats using block size 384:", "Disinfect threats range [1, 384]",
        "Disinfect threats range [385, 768]", "Disinfect threats range [769, 1000]"}) {
    at = Find(std::string("zph: avs: ") + line, at);
    EXPECT_GE(at, 0) << line;
  }
  EXPECT_EQ(Count("zph: avs: Disinfect threats range ["), 3);
  EXPECT_EQ(peak, 384);
  ASSERT_FALSE(notifier_.progress.empty());
  EXPECT_EQ(notifier_.progress.front(), 0u);
  EXPECT_EQ(notifier_.progress.back(), 100u);
  EXPECT_EQ(Containers().size(), static_cast<std::size_t>(kThreats));
  EXPECT_TRUE(fs::is_empty(scanned_));
}

// A master boot record (here an image file) is copied as its first "bootQuarantineSize" bytes,
// each time, without the duplicate test, and its record carries no file facts.
TEST_F(DisinfectionEndToEndTest, ABootRecordIsCopiedAsItsFirstBytes) {
  const std::string images = folder_ + "/images";
  fs::create_directories(images);
  std::string image(4096, '\x5a');
  // Replacing as many bytes as are inserted keeps the image at 4096 bytes, and offset 100 puts the
  // marker inside the 1024 bytes that are copied.
  image.replace(100, std::strlen(kMarker), kMarker);
  const std::string disk = images + "/disk.img";
  avengine::test::WriteFile(disk, image);
  StartServices(kScanServicesPcid, {{"QuarantineSettings", "bootQuarantineSize", "1024"}});
  scanners_.push_back(std::make_unique<FolderScanner>());
  FolderScanner& boot = *scanners_.back();
  boot.parameters = Parameters(kOsScannerActive, kScannerBoot);
  boot.scanned_folder = images;
  boot.settings_type = 3;
  // ScanWith is called directly because Scan sets up custom scanners only. The boot scanner gets
  // no target path, so its folder is set by hand above.
  ScanWith({&boot});
  ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
  oqa::objptr_t<IAvsObject> object;
  ASSERT_EQ(outcome_.threats[0]->GetAvsObject(object.put()), oqa::rc::kOk);
  // If the object were an ordinary file, the checks below would exercise the path with the
  // duplicate test and the file facts, so the test stops here.
  ASSERT_EQ(object->GetObjectType(), static_cast<std::uint32_t>(kObjectMbr));

  EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
  EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2 10"})) << AllLines();
  EXPECT_FALSE(Logged("already in quarantine"));
  EXPECT_EQ(ReadWholeFile(disk), image);
  // Two calls leave two containers, where the same sequence on an ordinary file leaves one.
  EXPECT_EQ(Containers().size(), 2u);
  for (const oqa::objptr_t<IQuarantineObject>& entry : Quarantined()) {
    QuarantineBytes value;
    ASSERT_EQ(entry->GetData(&value), oqa::rc::kOk);
    EXPECT_EQ(BytesText(value), image.substr(0, 1024));
    ASSERT_EQ(entry->GetProperty(kQuarantineMetadataV1, &value), oqa::rc::kOk);
    ASSERT_EQ(value.size(), sizeof(QuarantineMetadataV1));
    QuarantineMetadataV1 record{};
    std::memcpy(&record, value.data(), sizeof(record));
    EXPECT_EQ(record.objectType, static_cast<std::uint32_t>(kObjectMbr));
    EXPECT_EQ(std::u16string(record.pcid, 38), std::u16string(kScanServicesPcid));
    // The fields are joined with OR, so the result is 0 only if each of them is 0.
    EXPECT_EQ(record.fileAttributes | record.accessMode | record.ownerUserId | record.ownerGroupId,
              0u);
    EXPECT_EQ(record.lastWriteTime | record.creationTime, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.sha256), 32), std::string(32, '\0'));
  }
}

}  // namespace
}  // namespace zeph::avs::test
