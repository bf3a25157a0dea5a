// Test doubles of the outside services that the machine-id provider and the proxy settings ask
// for: a locator over a table of services, a runner with a start gate, and files over real ones.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/threading/irunnable.h"

namespace zeph::test {

using oqa::result_t;
namespace rc = oqa::rc;

// Answers the allocator and the tracer, then the services of its table by interface id and key,
// then asks its parent, when it has one.
class ServiceLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IServiceLocator> {
 public:
  static constexpr oqa::service_id_t kAnyKey = 0xffffffff;

  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    for (const Entry& e : services) {
      if (found == nullptr && e.iid == iid && (e.key == key || e.key == kAnyKey)) found = e.object;
    }
    if (found == nullptr) {
      return parent != nullptr ? parent->GetService(iid, key, out) : rc::kInterfaceNotSupported;
    }
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  // object must offer iid as its first interface, or be cast to it by the caller.
  void Add(oqa::iid_t iid, oqa::IObject* object, oqa::service_id_t key = kAnyKey) {
    services.push_back(Entry{iid, key, object});
  }
  void Remove(oqa::iid_t iid) {
    std::erase_if(services, [iid](const Entry& e) { return e.iid == iid; });
  }

  struct Entry {
    oqa::iid_t iid;
    oqa::service_id_t key;
    oqa::IObject* object;
  };
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IServiceLocator* parent = nullptr;
  std::vector<Entry> services;
};
using ServiceLocator = oqa::AutoObject<ServiceLocatorImpl>;

// Runs each started runnable on a thread of its own once the gate is open. Like the framework's
// runner, Wait answers 1 at once for a runnable it no longer holds.
class GatedRunnerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IRunner> {
 public:
  ~GatedRunnerImpl() {
    Open();
    for (auto& s : started_) {
      if (s.thread.joinable()) s.thread.join();
    }
  }
  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t ReservedSlot5() override { return rc::kNotImplemented; }
  result_t ReservedSlot7() override { return rc::kNotImplemented; }

  result_t Start(oqa::IRunnable* runnable, oqa::IObject*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++starts;
    if (oqa::Failed(refuse)) return refuse;
    runnable->AddRef();
    started_.push_back(Started{runnable, std::thread([this, runnable] {
                                 {
                                   std::unique_lock<std::mutex> gate(mutex_);
                                   changed_.wait(gate, [this] { return open_; });
                                 }
                                 runnable->Run();
                               })});
    return rc::kOk;
  }
  result_t Wait(oqa::IRunnable* runnable) override {
    Started found{nullptr, {}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++waits;
      changed_.notify_all();
      for (auto it = started_.begin(); it != started_.end(); ++it) {
        if (it->runnable == runnable) {
          found = std::move(*it);
          started_.erase(it);
          break;
        }
      }
    }
    if (!found.runnable) return rc::kFalse;
    found.thread.join();
    found.runnable->Release();
    return rc::kOk;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Blocks until Wait has been called count times.
  void AwaitWaits(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waits >= count; });
  }

  int starts = 0;
  int waits = 0;
  result_t refuse = rc::kOk;

 private:
  struct Started {
    oqa::IRunnable* runnable;
    std::thread thread;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::vector<Started> started_;
};
using GatedRunner = oqa::AutoObject<GatedRunnerImpl>;

// A read-only stream over an open descriptor; GetSize can be made to fail or to overstate.
class FileIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                   public oqa::Implements<oqa::IIO> {
 public:
  FileIoImpl(int fd, std::uint64_t extra_size) : fd_(fd), extra_size_(extra_size) {}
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
    *size = static_cast<std::uint64_t>(end) + extra_size_;
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  result_t Flush() override { return rc::kOk; }

 private:
  int fd_;
  std::uint64_t extra_size_;
};

// Opens existing files for reading and records how it was asked.
class FileFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IFileFactory> {
 public:
  result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t flags, oqa::IIO** out) override {
    *out = nullptr;
    ++opens;
    asked = {access, share, disposition, flags};
    if (access != oqa::kAccessRead || disposition != oqa::kOpenExisting) return rc::kNotSupported;
    oqa::types::string_t narrow;
    const result_t r = oqa::text::Utf16ToUtf8(oqa::types::u16string_view(path), narrow);
    if (oqa::Failed(r)) return r;
    result_t opened = rc::kOk;
    const int fd = oqa::test::OpenForReading(narrow.c_str(), flags, &opened);
    if (fd < 0) return opened;
    oqa::objptr_t<oqa::IIO> io;
    const result_t created = oqa::CreateSimpleObject<FileIoImpl>(io, nullptr, fd, extra_size);
    if (oqa::Failed(created)) return created;
    *out = io.detach();
    return rc::kOk;
  }
  struct Asked {
    std::uint32_t access, share, disposition, flags;
  };
  int opens = 0;
  Asked asked{};
  std::uint64_t extra_size = 0;  // added to every file's size
};
using FileFactory = oqa::AutoObject<FileFactoryImpl>;

}  // namespace zeph::test
