// Test doubles for the service-manager module: a root locator built from the framework's
// registry and locator chain, an oqa::IIO over a file, and a temp-folder fixture.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "component/oqa/io/iio.h"
#include "component/oqa/services/service_registry_impl.h"
#include "test_support.h"

namespace app_core::test {

// Answers the allocator and the tracer, the registry and the chain themselves, then asks the
// registry and then the chain, as the program's root locator does.
class RootLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IServiceLocator> {
 public:
  RootLocatorImpl(oqa::IAllocator* allocator, oqa::ITracer* tracer)
      : allocator_(allocator), tracer_(tracer) {
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and can't be used
    // in a constructor.
    EXPECT_EQ(oqa::CreateServiceRegistry(registry_), oqa::rc::kOk);
    EXPECT_EQ(oqa::CreateServiceLocatorRegistry(chain_), oqa::rc::kOk);
  }
  // The chain drops the locators still in it; the registry its services.
  void Clear() {
    // From here on GetService finds only the allocator and the tracer. The tests call this once
    // the manager is gone and before they unload the module, so that nothing held here outlives
    // the module's code.
    registry_ = nullptr;
    chain_ = nullptr;
  }

  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* own = nullptr;
    // These four are matched by interface id alone; the key is ignored for them.
    if (iid == oqa::IAllocator::kIid) own = allocator_;
    if (iid == oqa::ITracer::kIid) own = tracer_;
    if (iid == oqa::IServiceRegistry::kIid) own = registry_.get();
    if (iid == oqa::IServiceLocatorRegistry::kIid) own = chain_.get();
    if (own) {
      // The caller receives a reference of its own, which its smart pointer later releases.
      own->AddRef();
      *out = own;
      return oqa::rc::kOk;
    }
    // This check also covers chain_ below, because Clear drops the two together.
    if (!registry_) return oqa::rc::kInterfaceNotSupported;
    oqa::result_t r =
        oqa::QueryInterfaceAs<oqa::IServiceLocator>(registry_.get())->GetService(iid, key, out);
    // Only the two "not here" answers move on to the chain. Any other answer, success or failure,
    // is final, so a real error from the registry isn't hidden by a second search.
    if (r != oqa::rc::kInterfaceNotSupported && r != oqa::rc::kNotFound) return r;
    return oqa::QueryInterfaceAs<oqa::IServiceLocator>(chain_.get())->GetService(iid, key, out);
  }

 private:
  // Plain pointers without a reference: the allocator and the tracer must outlive this locator.
  oqa::IAllocator* allocator_;
  oqa::ITracer* tracer_;
  oqa::objptr_t<oqa::IServiceRegistry> registry_;
  oqa::objptr_t<oqa::IServiceLocatorRegistry> chain_;
};
using RootLocator = oqa::AutoObject<RootLocatorImpl>;

// An oqa::IIO over an open descriptor; counts the writes so tests see every rewrite.
class FileIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                   public oqa::Implements<oqa::IIO> {
 public:
  // Takes over the descriptor, which the destructor closes.
  explicit FileIoImpl(int fd) : fd_(fd) {}
  ~FileIoImpl() {
    if (fd_ >= 0) ::close(fd_);
  }
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0) return oqa::ResultFromErrno(errno);
    // At the end of the file n is 0, so the caller sees kOk with *read set to 0, not an error.
    if (read) *read = static_cast<std::uint32_t>(n);
    return oqa::rc::kOk;
  }
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    // Counted before the call, so failed and short writes count too.
    ++writes;
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) return oqa::ResultFromErrno(errno);
    if (written) *written = static_cast<std::uint32_t>(n);
    // A short write is reported as lack of space, with the part that got through in *written: for
    // size 100 and n 60, *written is 60 and the answer kOutOfSpace.
    return static_cast<std::uint32_t>(n) == size ? oqa::rc::kOk : oqa::rc::kOutOfSpace;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    // Any origin other than begin or end is taken as the current position.
    const int whence = origin == oqa::kSeekBegin ? SEEK_SET
                       : origin == oqa::kSeekEnd ? SEEK_END
                                                 : SEEK_CUR;
    const off_t p = ::lseek(fd_, offset, whence);
    if (p < 0) return oqa::ResultFromErrno(errno);
    if (position) *position = static_cast<std::uint64_t>(p);
    return oqa::rc::kOk;
  }
  oqa::result_t GetPos(std::uint64_t* position) override {
    // Moving by zero from the current position changes nothing and yields the offset.
    return Seek(oqa::kSeekCurrent, 0, position);
  }
  oqa::result_t GetSize(std::uint64_t* size) override {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return oqa::ResultFromErrno(errno);
    *size = static_cast<std::uint64_t>(end);
    return oqa::rc::kOk;
  }
  oqa::result_t SetSize(std::int64_t size) override {
    // Growing the file fills it with zeros; the read and write position stays where it was.
    return ::ftruncate(fd_, size) == 0 ? oqa::rc::kOk : oqa::ResultFromErrno(errno);
  }
  oqa::result_t Flush() override {
    return ::fsync(fd_) == 0 ? oqa::rc::kOk : oqa::ResultFromErrno(errno);
  }
  std::atomic<int> writes{0};

 private:
  int fd_;
};

inline oqa::objptr_t<oqa::IIO> OpenFileIo(const std::string& path, int flags) {
  oqa::objptr_t<oqa::IIO> io;
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile. The mode 0600 matters only
  // when flags contain O_CREAT.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  // A failed open yields an empty pointer and no test failure, so callers must check it.
  if (fd < 0) return io;
  EXPECT_EQ(oqa::CreateSimpleObject<FileIoImpl>(io, nullptr, fd), oqa::rc::kOk);
  return io;
}

// A temp folder of the test's own, removed at the end.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test name separates
    // tests within one, as in app_core_1234_SomeTest.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("app_core_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Needed for the next line too: create_directories returns false for a folder that already
    // exists, such as one left by a crashed run with the same process id.
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(std::filesystem::create_directories(folder_));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

}  // namespace app_core::test
