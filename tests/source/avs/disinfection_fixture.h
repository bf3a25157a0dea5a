// The disinfection fixture: threats that the driver's scan finds in files the test wrote, the
// quarantine manager of the test's own product folder, the environment with the PCID, and the
// engine of libapp_core.so; shared by the disinfection and the restore tests.
#pragma once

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
#include "scan_services_fixture.h"

namespace zeph::avs::test {

namespace fs = std::filesystem;

constexpr char kCureMarker[] = "quibl-avs-cure-marker-7a2c";

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string FileDigest(const EVP_MD* kind, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, kind, nullptr);
  return std::string(reinterpret_cast<const char*>(out), size);
}

inline std::string Utf16WithZero(const std::u16string& text) {
  std::string out(text.size() * 2 + 2, '\0');
  std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

inline std::string BytesText(const QuarantineBytes& bytes) {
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

class DisinfectionEndToEndTest : public ScanServicesTest {
 protected:
  void SetUp() override {
    ScanServicesTest::SetUp();
    bases_.files["rules/cure.yar"] =
        std::string(
            "rule Curable { meta: threat = \"Test.Curable\" cure = \"lines\" strings: "
            "$cure = \"") +
        kCureMarker + "\" condition: $cure }\n";
  }
  void TearDown() override {
    notifier_.finished.clear();
    outcome_.threats.clear();
    driver_ = nullptr;
    scanners_.clear();
    handed_.clear();
    kept_scanner_ = nullptr;
    ScanServicesTest::TearDown();
  }

  // A fresh fixture for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
  }

  // The engine, the shipped settings with the changes, the PCID (none for an empty text) and
  // the quarantine manager over the product folder.
  void StartServices(const std::u16string& pcid = kScanServicesPcid,
                     const std::vector<ShippedSettings::Override>& overrides = {}) {
    ScanServicesTest::StartServices("<config><engine verdictCache=\"false\"/></config>", pcid,
                                    overrides);
  }

  // The driver's scan of the scanned folder with one custom scanner per target; the threats
  // land in outcome_.
  void Scan(const std::vector<std::string>& targets = {}) {
    std::vector<FolderScannerImpl*> scanners;
    for (const std::string& folder :
         targets.empty() ? std::vector<std::string>{scanned_} : targets) {
      const std::u16string target(folder.begin(), folder.end());
      FolderScannerImpl* scanner = kept_scanner_.get();
      if (!scanner) {
        scanners_.push_back(std::make_unique<FolderScanner>());
        scanner = scanners_.back().get();
      }
      scanner->parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, target.c_str());
      scanners.push_back(scanner);
    }
    ScanWith(scanners);
  }

  // The driver's scan with these scanners, in order.
  void ScanWith(const std::vector<FolderScannerImpl*>& scanners) {
    std::vector<IScanner*> handed;
    list_ = oqa::types::vector_t<ScannerParameters>();
    for (FolderScannerImpl* scanner : scanners) {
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

  StopFlag stop_;
  DriverNotifier notifier_;
  ScriptedScannerFactory factory_;
  std::vector<std::unique_ptr<FolderScanner>> scanners_;
  std::unique_ptr<KeptFileScanner> kept_scanner_;  // when set, the scanner of every target
  std::vector<IScanner*> handed_;
  oqa::types::vector_t<ScannerParameters> list_;
  oqa::objptr_t<IAvsEngine> driver_;
  ScanOutcome outcome_;
};

}  // namespace zeph::avs::test
