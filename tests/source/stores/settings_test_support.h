// Test doubles of the settings tests: a plain file factory over real files, a locator that
// answers it under the plain factory's key together with the real XML storage, the product
// information, and a fixture with a temp folder and a settings manager.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stores_test_support.h"

#include "component/oqa/io/iio.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/services.h"
#include "quibl/constants.h"
#include "source/stores/settings_manager.h"

namespace zeph::test {

using oqa::result_t;
namespace rc = oqa::rc;

// A read-only stream over an open descriptor.
class FileIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                   public oqa::Implements<oqa::IIO> {
 public:
  explicit FileIoImpl(int fd) : fd_(fd) {}
  ~FileIoImpl() { ::close(fd_); }
  result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0) return oqa::ResultFromErrno(errno);
    if (read) *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  result_t Write(const void*, std::uint32_t, std::uint32_t*) override { return rc::kNotSupported; }
  result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    const int whence = origin == oqa::kSeekBegin ? SEEK_SET
                       : origin == oqa::kSeekEnd ? SEEK_END
                                                 : SEEK_CUR;
    const off_t at = ::lseek(fd_, offset, whence);
    if (at < 0) return oqa::ResultFromErrno(errno);
    if (position) *position = static_cast<std::uint64_t>(at);
    return rc::kOk;
  }
  result_t GetPos(std::uint64_t* position) override { return Seek(oqa::kSeekCurrent, 0, position); }
  result_t GetSize(std::uint64_t* size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return oqa::ResultFromErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  result_t Flush() override { return rc::kOk; }

 private:
  int fd_;
};

// Opens existing files for reading (an input file as the plain factory does); keeps the last
// request.
class FileFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IFileFactory> {
 public:
  result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t flags, oqa::IIO** out) override {
    *out = nullptr;
    last_path = path;
    last_access = access;
    last_share = share;
    last_disposition = disposition;
    last_flags = flags;
    if (access != oqa::kAccessRead || disposition != oqa::kOpenExisting) return rc::kNotSupported;
    oqa::types::string_t narrow;
    const result_t r = oqa::text::Utf16ToUtf8(oqa::types::u16string_view(path), narrow);
    if (oqa::Failed(r)) return r;
    result_t opened = rc::kOk;
    const int fd = oqa::test::OpenForReading(narrow.c_str(), flags, &opened);
    if (fd < 0) return opened;
    oqa::objptr_t<oqa::IIO> io;
    const result_t created = oqa::CreateSimpleObject<FileIoImpl>(io, nullptr, fd);
    if (oqa::Failed(created)) return created;
    *out = io.detach();
    return rc::kOk;
  }
  std::u16string last_path;
  std::uint32_t last_access = 0;
  std::uint32_t last_share = 0;
  std::uint32_t last_disposition = 0;
  std::uint32_t last_flags = ~0u;
};
using FileFactory = oqa::AutoObject<FileFactoryImpl>;

// The allocator and the tracer, the file factory only under the plain key, the XML storage
// factory under key 0; either of the last two can be withheld.
class SettingsLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                            public oqa::Implements<oqa::IServiceLocator> {
 public:
  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IFileFactory::kIid && key == kPlainFileFactoryKey) found = files;
    if (iid == app_core::IXmlStorageFactory::kIid && key == 0) found = xml.get();
    if (found == nullptr) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IFileFactory* files = nullptr;
  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
};
using SettingsLocator = oqa::AutoObject<SettingsLocatorImpl>;

// The product's link templates on the build's link service, as the business logic fills them.
inline std::string Link(const char* query) {
  return U8(oqa::types::u16string_view(quibl::constants::kLinkService)) + query;
}
inline constexpr char kUpdateQuery[] = "?hl=en&version=[act-pv]&pid=[act-pt]&link=product_app";
inline constexpr char kConfigQuery[] = "?hl=en&version=[act-pv]&pid=[act-pt]&link=product_xml";
inline constexpr char kHelpQuery[] =
    "?hl=[act-lang]&version=[act-pv]&pid=[act-pt]&link=online_help";

// The product information that the settings manager reads: version, product type, file name
// and the five link templates.
struct ProductInfoHolder {
  ProductInfoHolder() {
    info.osType = 1;
    info.versionMajor = 24;
    info.shortVersion = U16("24.0");
    info.productCode = u"QUIBL";
    info.productType = u"quibl";
    info.settingsFileName = u"settings_quibl.dat";
    info.appLink = U16(Link(kUpdateQuery));
    info.xmlLink = U16(Link(kConfigQuery));
    info.helpLink = U16(Link(kHelpQuery));
  }
  bl::ProductInfo info;
};

// A settings manager made through its factory getter over the test locator, and a temp folder
// that serves as the data folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.files = &files_;
    oqa::objptr_t<oqa::IObject> xml;
    ASSERT_EQ(app_core::CreateXmlStorageFactory(&locator_, xml.put()), rc::kOk);
    locator_.xml = oqa::QueryInterfaceAs<app_core::IXmlStorageFactory>(xml.get());
    ASSERT_TRUE(locator_.xml);
    dir_ = oqa::test::MakeTempFolder("zeph_settings");
    ASSERT_FALSE(dir_.empty());
    manager_ = Create();
    ASSERT_TRUE(manager_);
  }
  void TearDown() override {
    manager_ = nullptr;
    locator_.xml = nullptr;
    oqa::test::RemoveTempFolder(dir_);
  }

  oqa::objptr_t<ISettingsManager> Create() {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    EXPECT_EQ(GetSettingsManagerFactory(&locator_, kSettingsManagerClassId, factory.put()),
              rc::kOk);
    oqa::objptr_t<ISettingsManager> manager;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(&locator_, ISettingsManager::kIid, manager.put_void()),
                rc::kOk);
    }
    return manager;
  }

  void WriteSettings(const std::string& text, const std::string& name = "settings_quibl.dat") {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  // A document whose sections are given as the text between the root's tags.
  static std::string Document(const std::string& sections) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings "
           "xmlns:q=\"urn:quibl:storage\">\n" +
           sections + "</Settings>\n";
  }

  result_t Init(const char16_t* language = u"en") {
    return manager_->Init(product_.info, u"/opt/quibl", U16(dir_).c_str(), language, false, false);
  }

  bool Logged(const std::string& text) {
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> ErrorLines() {
    std::lock_guard<std::mutex> lock(tracer_.mutex);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tracer_.lines.size(); ++i) {
      if (tracer_.levels[i] <= oqa::tracer::kTraceWarning) out.push_back(tracer_.lines[i]);
    }
    return out;
  }

  std::string Url(result_t (ISettingsManager::*getter)(oqa::types::u16string_t*)) {
    oqa::types::u16string_t text;
    EXPECT_EQ((manager_.get()->*getter)(&text), rc::kOk);
    return U8(text.view());
  }

  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  FileFactory files_;
  SettingsLocator locator_;
  ProductInfoHolder product_;
  std::string dir_;
  oqa::objptr_t<ISettingsManager> manager_;
};

}  // namespace zeph::test
