// Disinfection from end to end: threats that the driver's scan finds in files the test wrote are
// copied into the quarantine manager of the test's own product folder, then cured or deleted
// block by block through the engine of libapp_core.so.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/system/datetime.h"
#include "driver_test_support.h"
#include "source/platform/environment.h"
#include "source/stores/quarantine.h"

namespace zeph::avs::test {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kDisinfectionPcid[] = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
constexpr char kCureMarker[] = "quibl-avs-cure-marker-7a2c";

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string FileDigest(const EVP_MD* kind, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, kind, nullptr);
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string Utf16WithZero(const std::u16string& text) {
  std::string out(text.size() * 2 + 2, '\0');
  std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

std::string BytesText(const QuarantineBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The file's real I/O behind a bag of its own that never deletes the file: it takes
// DeleteOnClose as a plain value, or refuses it and answers the delete-on-reboot property.
class KeptFileIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<oqa::IIO, oqa::IPropertyBag> {
 public:
  void* FindInterface(oqa::iid_t iid) noexcept {
    if (iid == oqa::IFileDescriptor::kIid || iid == oqa::IAccessModeController::kIid) {
      void* out = nullptr;
      return oqa::Succeeded(inner->QueryInterface(iid, &out)) ? out : nullptr;
    }
    return oqa::Implements<oqa::IIO, oqa::IPropertyBag>::FindInterface(iid);
  }
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    return inner->Read(buffer, size, read);
  }
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    return inner->Write(data, size, written);
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* at) override {
    return inner->Seek(origin, offset, at);
  }
  oqa::result_t GetPos(std::uint64_t* at) override { return inner->GetPos(at); }
  oqa::result_t GetSize(std::uint64_t* size) override { return inner->GetSize(size); }
  oqa::result_t SetSize(std::int64_t size) override { return inner->SetSize(size); }
  oqa::result_t Flush() override { return inner->Flush(); }
  oqa::result_t GetProperty(std::uint32_t id, oqa::PropertyValue* value) override {
    if (id != kDeleteOnRebootIoProperty || !refuse_delete) return oqa::rc::kNotFound;
    *value = oqa::PropertyValue::FromBool(true);
    return oqa::rc::kOk;
  }
  oqa::result_t SetProperty(std::uint32_t id, const oqa::PropertyValue*) override {
    return id == oqa::kDeleteOnCloseProperty && refuse_delete ? oqa::rc::kAccessDenied
                                                              : oqa::rc::kOk;
  }
  oqa::result_t EnumProperties(oqa::IEnumProperties**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetCount(std::uint64_t* count) override {
    *count = 0;
    return oqa::rc::kOk;
  }
  oqa::objptr_t<oqa::IIO> inner;
  bool refuse_delete = false;
};
using KeptFileIo = oqa::AutoObject<KeptFileIoImpl>;

// Reopens its objects behind a KeptFileIo.
class KeptFileScannerImpl : public FolderScannerImpl {
 public:
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override {
    io_.inner = nullptr;
    const oqa::result_t r = FolderScannerImpl::OpenIo(locator, object, io_.inner.put());
    if (oqa::Failed(r)) return r;
    *io = &io_;
    return r;
  }
  KeptFileIo io_;
};
using KeptFileScanner = oqa::AutoObject<KeptFileScannerImpl>;

class DisinfectionEndToEndTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    bases_.files["rules/cure.yar"] =
        std::string(
            "rule Curable { meta: threat = \"Test.Curable\" cure = \"lines\" strings: "
            "$cure = \"") +
        kCureMarker + "\" condition: $cure }\n";
    services_.allocator = &allocator_;
    services_.tracer = &tracer_;
    services_.parent = &root_;
    file_facts_ = AddFileFacts(services_);
    ASSERT_TRUE(file_facts_);
    services_.Add(::fwt::IFwtService::kIid, 0, static_cast<::fwt::IFwtService*>(&fwt_));
    services_.Add(RPN_Lib::IZephRpnHelper::kIid, 0, &rpn_);
    product_ = folder_ + "/product";
    fs::create_directories(product_ + "/Quarantine");
    scanned_ = folder_ + "/scanned";
    fs::create_directories(scanned_);
  }
  void TearDown() override {
    notifier_.finished.clear();
    outcome_.threats.clear();
    driver_ = nullptr;
    scanners_.clear();
    handed_.clear();
    kept_scanner_ = nullptr;
    rpn_.ods.clear();
    rpn_.fa.clear();
    quarantine_ = nullptr;
    environment_ = nullptr;
    settings_ = nullptr;
    services_.services.clear();
    file_facts_ = nullptr;
    AvsEngineTest::TearDown();
  }

  // A fresh fixture for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
  }

  // The engine, the shipped settings with the changes, the product's path variables with the
  // PCID (none for an empty text) and the quarantine manager over the product folder.
  void StartServices(const std::u16string& pcid = kDisinfectionPcid,
                     const std::vector<ShippedSettings::Override>& overrides = {}) {
    StartEngine();
    settings_ = std::make_unique<ShippedSettings>(services_, product_, 419430400, overrides);
    ASSERT_EQ(EnvironmentController::Create(&services_, environment_.put()), oqa::rc::kOk);
    if (!pcid.empty()) {
      ASSERT_EQ(environment_->SetVariable(u"PCID", pcid.c_str()), oqa::rc::kOk);
    }
    services_.Add(oqa::IEnvironment::kIid, 0, static_cast<oqa::IEnvironment*>(environment_.get()));
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(GetQuarantineManagerFactory(&services_, kQuarantineManagerClassId, factory.put()),
              oqa::rc::kOk);
    ASSERT_EQ(factory->CreateInstance(&services_, IQuarantineManager::kIid, quarantine_.put_void()),
              oqa::rc::kOk);
    const std::uint32_t os_type = 1;
    const std::u16string folder(product_.begin(), product_.end());
    ASSERT_EQ(
        quarantine_->Init(&os_type, oqa::types::u16string_t(folder.c_str()), u"QUIBLQ", u"QUIBL"),
        oqa::rc::kOk);
    services_.Add(IQuarantineManager::kIid, 0, quarantine_.get());
  }

  // The driver's scan of the scanned folder with one custom scanner per target; the threats
  // land in outcome_.
  void Scan(const std::vector<std::string>& targets = {}) {
    std::vector<IScanner*> handed;
    list_ = oqa::types::vector_t<ScannerParameters>();
    for (const std::string& folder :
         targets.empty() ? std::vector<std::string>{scanned_} : targets) {
      const std::u16string target(folder.begin(), folder.end());
      FolderScannerImpl* scanner = kept_scanner_.get();
      if (!scanner) {
        scanners_.push_back(std::make_unique<FolderScanner>());
        scanner = scanners_.back().get();
      }
      scanner->parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, target.c_str());
      handed.push_back(scanner);
      list_.push_back(scanner->parameters);
    }
    factory_.scanners = handed;
    handed_ = handed;
    factory_.next = 0;
    factory_.cycle = false;
    ScopedScannerFactory installed(&factory_);
    driver_ = nullptr;
    ASSERT_EQ(CreateAvsEngine(&services_, &stop_, &notifier_, driver_.put()), oqa::rc::kOk);
    ASSERT_EQ(driver_->Scan(&list_, &outcome_), oqa::rc::kOk);
  }

  // Disinfects every threat of the scan with the action.
  oqa::result_t Disinfect(std::uint32_t action) {
    for (const oqa::objptr_t<IAvsThreat>& threat : outcome_.threats) {
      EXPECT_EQ(threat->SetPendingAction(action), oqa::rc::kOk);
    }
    // Every block makes its scanners anew from the same list.
    factory_.scanners = handed_;
    factory_.next = 0;
    factory_.cycle = true;
    notifier_.finished.clear();
    notifier_.progress.clear();
    return driver_->Disinfect(&list_, &outcome_.threats);
  }

  // "action result" of every disinfection report, in order.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const auto& finished : notifier_.finished) {
      out.push_back(std::to_string(finished.result.action) + " " +
                    std::to_string(finished.result.result));
    }
    return out;
  }

  std::vector<std::string> Containers() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(product_ + "/Quarantine")) {
      if (entry.is_regular_file() && entry.path().extension() == ".zrq") {
        out.push_back(entry.path().string());
      }
    }
    return out;
  }

  std::vector<oqa::objptr_t<IQuarantineObject>> Quarantined() {
    std::vector<oqa::objptr_t<IQuarantineObject>> out;
    oqa::objptr_t<IQuarantineEnumerator> objects;
    EXPECT_EQ(quarantine_->Enumerate(objects.put()), oqa::rc::kOk);
    if (!objects) return out;
    for (;;) {
      oqa::objptr_t<IQuarantineObject> object;
      if (objects->Next(object.put()) != oqa::rc::kOk) break;
      out.push_back(std::move(object));
    }
    return out;
  }

  std::string WriteScanned(const std::string& name, const std::string& bytes) {
    const std::string path = scanned_ + "/" + name;
    avengine::test::WriteFile(path, bytes);
    return path;
  }

  KeyedLocator services_;
  oqa::objptr_t<oqa::IObject> file_facts_;
  std::unique_ptr<ShippedSettings> settings_;
  oqa::objptr_t<IEnvironmentController> environment_;
  oqa::objptr_t<IQuarantineManager> quarantine_;
  FwtService fwt_;
  ZephRpnHelper rpn_;
  StopFlag stop_;
  DriverNotifier notifier_;
  ScriptedScannerFactory factory_;
  std::vector<std::unique_ptr<FolderScanner>> scanners_;
  std::unique_ptr<KeptFileScanner> kept_scanner_;  // when set, the scanner of every target
  std::vector<IScanner*> handed_;
  oqa::types::vector_t<ScannerParameters> list_;
  oqa::objptr_t<IAvsEngine> driver_;
  ScanOutcome outcome_;
  std::string product_;
  std::string scanned_;
};

TEST_F(DisinfectionEndToEndTest, ADeletedFileIsFirstCopiedWithItsFacts) {
  const std::string bytes = std::string("head ") + kMarker + " tail\n";
  const std::string sample = WriteScanned("sample.bin", bytes);
  struct stat before {};
  ASSERT_EQ(::stat(sample.c_str(), &before), 0);
  StartServices();
  Scan();
  ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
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
  ASSERT_EQ(value.size(), 176u);
  QuarantineMetadataV1 m{};
  std::memcpy(&m, value.data(), sizeof(m));
  EXPECT_EQ(m.version, 1);
  EXPECT_EQ(m.size, 176);
  EXPECT_EQ(m.objectType, static_cast<std::uint32_t>(kObjectFile));
  EXPECT_EQ(m.fileAttributes, before.st_mode);
  EXPECT_EQ(m.accessMode, oqa::kAccessRead);
  EXPECT_EQ(m.lastWriteTime, static_cast<std::uint64_t>(oqa::datetime::ToFileTime(
                                 before.st_mtim.tv_sec * oqa::datetime::kTicksPerSecond)));
  EXPECT_NE(m.creationTime, 0u);
  EXPECT_NE(m.lastAccessTime, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.md5), 16), FileDigest(EVP_md5(), bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.sha256), 32),
            FileDigest(EVP_sha256(), bytes));
  EXPECT_EQ(std::u16string(m.pcid, 38), std::u16string(kDisinfectionPcid));
  EXPECT_EQ(m.reserved, 0u);
  EXPECT_EQ(m.ownerUserId, before.st_uid);
  EXPECT_EQ(m.ownerGroupId, before.st_gid);
}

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
    std::string limit;  // the quarantine's maxFileSize
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"larger than the limit", kDisinfectionPcid, std::to_string(body.size() - 1),
       "> due to file size "},
      {"no PCID", u"", "10485760", "zph: avs: Can't get PCID"},
      {"a PCID of 37 units", u"{01234567-89AB-CDEF-0123-456789ABCDE}", "10485760",
       "zph: avs: Invalid PCID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases.front()) Restart();
    const std::string sample = WriteScanned("sample.bin", body);
    StartServices(c.pcid, {{"QuarantineSettings", "maxFileSize", c.limit}});
    Scan();
    ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
    EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
    EXPECT_EQ(Reports(), (std::vector<std::string>{"2 11", "3 2"})) << AllLines();
    EXPECT_TRUE(Logged(c.logged)) << AllLines();
    EXPECT_EQ(ReadWholeFile(sample), body);
    EXPECT_TRUE(Containers().empty());
    if (c.limit == "10485760") {
      EXPECT_TRUE(Logged("zph: avs: Delete quarantine file <" + sample + "> on fail"));
    } else {
      EXPECT_TRUE(Logged("zph: avs: Skip quarantine <" + sample + "> due to file size " +
                         std::to_string(body.size())));
    }
  }
}

TEST_F(DisinfectionEndToEndTest, AnObjectOfExactlyTheLimitIsCopiedOnce) {
  const std::string body = std::string("head ") + kMarker + " tail\n";
  const std::string sample = WriteScanned("sample.bin", body);
  StartServices(kDisinfectionPcid,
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
      WriteScanned("sample" + std::to_string(i) + ".bin",
                   std::string("head ") + kMarker + " tail " + std::to_string(i));
    }
    StartServices(kDisinfectionPcid, {{"FileLimits", "maxDisinfectionFiles", c.limit}});
    Scan();
    ASSERT_EQ(outcome_.threats.size(), static_cast<std::size_t>(c.files)) << AllLines();
    const int ranges = Count("zph: avs: Disinfect threats range [");
    int at = static_cast<int>(tracer_.Lines().size());
    EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
    for (const std::string& line : c.lines) {
      at = Find("zph: avs: " + line, at);
      EXPECT_GE(at, 0) << line << "\n" << AllLines();
    }
    EXPECT_EQ(Count("zph: avs: Disinfect threats range [") - ranges,
              static_cast<int>(c.lines.size()) - 1);
    EXPECT_EQ(Containers().size(), static_cast<std::size_t>(c.files));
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
    const std::string sample = WriteScanned("sample.bin", std::string("head ") + kMarker);
    StartServices();
    Scan();
    ASSERT_EQ(outcome_.threats.size(), 1u) << AllLines();
    outcome_.threats[0]->RemoveAction(kActionRestore);
    outcome_.threats[0]->RemoveAction(kActionDelete);
    outcome_.threats[0]->AddAction(next);
    EXPECT_EQ(Disinfect(kActionCure), oqa::rc::kOk);
    const std::vector<std::string> reports = Reports();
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
    kept_scanner_ = std::make_unique<KeptFileScanner>();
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

}  // namespace
}  // namespace zeph::avs::test
