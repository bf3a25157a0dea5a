// Test doubles of the command-line tests: a plain file factory over real files, a locator that
// answers it only under the plain factory's key, and a fixture with a temp folder.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/io/iio.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "source/cmdline/cmdline_helper.h"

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
    *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  result_t Write(const void*, std::uint32_t, std::uint32_t*) override { return rc::kNotSupported; }
  result_t Seek(std::uint32_t, std::int64_t, std::uint64_t*) override { return rc::kNotSupported; }
  result_t GetPos(std::uint64_t*) override { return rc::kNotSupported; }
  result_t GetSize(std::uint64_t* size) override {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return oqa::ResultFromErrno(errno);
    *size = static_cast<std::uint64_t>(end);
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  result_t Flush() override { return rc::kOk; }

 private:
  int fd_;
};

// Opens existing files for reading (an input file as the plain factory does); counts the opens
// and can refuse them with `refuse`.
class FileFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IFileFactory> {
 public:
  result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t,
                      std::uint32_t disposition, std::uint32_t flags, oqa::IIO** out) override {
    ++opens;
    *out = nullptr;
    if (oqa::Failed(refuse)) return refuse;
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
  int opens = 0;
  result_t refuse = rc::kOk;
};
using FileFactory = oqa::AutoObject<FileFactoryImpl>;

// The allocator and the tracer for any key, the file factory only under the plain key.
class LocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                    public oqa::Implements<oqa::IServiceLocator> {
 public:
  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IFileFactory::kIid && key == kPlainFileFactoryKey) found = files;
    if (found == nullptr) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IFileFactory* files = nullptr;
};
using Locator = oqa::AutoObject<LocatorImpl>;

// Converts UTF-8 test text (ASCII and well-formed sequences only).
inline oqa::types::u16string_t U16(const std::string& text) {
  oqa::types::u16string_t out;
  EXPECT_TRUE(oqa::text::Utf8ToUtf16(text.data(), text.data() + text.size(), out)) << text;
  return out;
}

inline std::string U8(const oqa::types::u16string_t& text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::Utf16ToUtf8(text.view(), out), rc::kOk);
  return std::string(out.data(), out.size());
}

inline std::vector<std::string> U8(const bl::PathList& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(U8(item));
  return out;
}

// A locator with counting allocator, recording tracer and file factory, and a temp folder.
class CmdlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.files = &files_;
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("zeph_cmdline_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Whether some trace line holds the text.
  bool Logged(const std::string& text) {
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  FileFactory files_;
  Locator locator_;
  std::filesystem::path dir_;
};

}  // namespace zeph::test
