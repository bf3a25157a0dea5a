// Doubles for the engine's actions and later phases: a read-write file I/O that can refuse its
// writes, children of the test that it alone signals and reaps, the program's cloud facade,
// dispatcher and hash-mode provider, and an anomaly report over files in the test's folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "engine_test_support.h"
#include "modules/api/anomaly_report.h"
#include "modules/api/avengine/objects.h"
#include "modules/api/avengine/rpn_facade.h"
#include "modules/api/rpn/cloud.h"
#include "modules/api/rpn/engine_target.h"

namespace avengine::test {

// An oqa::IIO over a file opened for reading and writing.
class RwFileIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<oqa::IIO> {
 public:
  explicit RwFileIoImpl(int fd) : fd_(fd) {}
  ~RwFileIoImpl() { ::close(fd_); }
  RwFileIoImpl(const RwFileIoImpl&) = delete;
  RwFileIoImpl& operator=(const RwFileIoImpl&) = delete;
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    return FdRead(fd_, buffer, size, read);
  }
  oqa::result_t Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override {
    if (fail_writes) return oqa::rc::kAccessDenied;
    const ssize_t n = ::write(fd_, buffer, size);
    if (n < 0) return oqa::rc::kUnexpected;
    *written = static_cast<std::uint32_t>(n);
    return oqa::rc::kOk;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* pos) override {
    return FdSeek(fd_, origin, offset, pos);
  }
  oqa::result_t GetPos(std::uint64_t* pos) override { return Seek(1, 0, pos); }
  oqa::result_t GetSize(std::uint64_t* size) override { return FdSize(fd_, size); }
  oqa::result_t SetSize(std::int64_t size) override {
    if (fail_writes) return oqa::rc::kAccessDenied;
    return ::ftruncate(fd_, size) == 0 ? oqa::rc::kOk : oqa::rc::kUnexpected;
  }
  oqa::result_t Flush() override { return oqa::rc::kOk; }
  bool fail_writes = false;

 private:
  int fd_;
};

// Opens path for reading and writing (creating it when asked).
inline oqa::objptr_t<oqa::IIO> OpenReadWrite(const std::string& path, RwFileIoImpl** raw = nullptr,
                                             bool create = false) {
  oqa::objptr_t<oqa::IIO> io;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return io;
  auto* object = new oqa::Object<RwFileIoImpl, oqa::SimpleObjectFactory>(fd);
  io.attach(static_cast<oqa::IIO*>(object));
  if (raw) *raw = object;
  return io;
}

// A child process of the test. Only the test signals it, and only until it is reaped: a pid
// that was reaped may already name another process.
class TestChild {
 public:
  // The child runs body, tells it is ready and waits to be ended.
  template <class Body>
  explicit TestChild(Body body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      body();
      const char ready = 'r';
      if (::write(fds[1], &ready, 1) != 1) ::_exit(1);
      while (true) ::pause();
    }
    ::close(fds[1]);
    char ready = 0;
    EXPECT_EQ(::read(fds[0], &ready, 1), 1);
    ::close(fds[0]);
  }
  // Runs an executable with one argument and the given environment (null: the test's own).
  TestChild(const std::string& exe, const char* arg, char* const* env = nullptr) {
    pid_ = ::fork();
    if (pid_ == 0) {
      char* const argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg), nullptr};
      if (env) {
        ::execve(exe.c_str(), argv, env);
      } else {
        ::execv(exe.c_str(), argv);
      }
      ::_exit(127);
    }
    // Wait until the new image runs, seen as its exe link.
    for (int i = 0; i < 2000; ++i) {
      char link[4096];
      const ssize_t n =
          ::readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), link, sizeof link - 1);
      if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == exe) return;
      ::usleep(1000);  // the exec is another process's step: nothing to wait on
    }
    ADD_FAILURE() << "child did not start " << exe;
  }
  ~TestChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  int pid() const { return pid_; }
  // Waits for the child's end and reaps it; its wait status.
  int Reap() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }
  // True while the child has not ended (it is not reaped by asking).
  bool Running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

// The program's cloud facade: "status" says online or offline, "reputation" answers each item
// by the script, and every request is recorded. With a target it forwards instead.
class FacadeImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                   public oqa::Implements<IRpnFacade> {
 public:
  oqa::result_t ForwardRequest(const char* service, void* data, std::uint32_t value,
                               std::uint64_t extra) override {
    const std::string name(service);
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back({name, value, 0});
      if (name == "reputation") {
        requests.back().count = static_cast<rpn::engine::ReputationQuery*>(data)->count;
        const auto* query = static_cast<rpn::engine::ReputationQuery*>(data);
        for (std::uint32_t i = 0; i < query->count; ++i) items.push_back(query->items[i]);
      }
    }
    if (target) {
      return target->Request(oqa::types::string_t(name.data(), name.size()), data, value, extra);
    }
    if (name == "status") {
      static_cast<rpn::engine::StatusQuery*>(data)->status = online ? 0 : 1;
      return oqa::rc::kOk;
    }
    if (name != "reputation") return oqa::rc::kNotSupported;
    auto* query = static_cast<rpn::engine::ReputationQuery*>(data);
    for (std::uint32_t i = 0; i < query->count; ++i) {
      query->answers[i] = answer ? answer(query->items[i]) : rpn::engine::ReputationAnswer{};
    }
    return oqa::rc::kOk;
  }
  oqa::result_t ForwardRequest2(const char* service, void* data, std::uint64_t extra) override {
    return ForwardRequest(service, data, 0, extra);
  }
  oqa::result_t ReservedSlot5() override { return oqa::rc::kNotImplemented; }
  oqa::result_t ReservedSlot6() override { return oqa::rc::kNotImplemented; }

  struct Request {
    std::string name;
    std::uint32_t timeout;
    std::uint32_t count;  // reputation items
  };
  std::vector<Request> Requests(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Request> out;
    for (const Request& r : requests) {
      if (r.name == name) out.push_back(r);
    }
    return out;
  }

  bool online = true;
  std::function<rpn::engine::ReputationAnswer(const rpn::engine::ReputationItem&)> answer;
  rpn::engine::IRequestTarget* target = nullptr;
  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<rpn::engine::ReputationItem> items;
};
using Facade = oqa::AutoObject<FacadeImpl>;

// The program's pending-request dispatcher: it keeps the requests until the test runs or drops
// them, or refuses them with its answer.
class DispatcherImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<IPendingRequestDispatcher> {
 public:
  oqa::result_t Dispatch(IPendingRequest* request, std::uint32_t flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    this->flags.push_back(flags);
    if (oqa::Failed(answer)) return answer;
    requests_.emplace_back(request);
    return oqa::rc::kOk;
  }
  std::size_t queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  // Runs the queued requests in order, then releases them.
  void RunAll() {
    for (auto& request : Take()) EXPECT_EQ(request->Run(), oqa::rc::kOk);
  }
  // Releases the queued requests without running them.
  void DropAll() { Take(); }

  oqa::result_t answer = oqa::rc::kOk;
  std::vector<std::uint32_t> flags;

 private:
  std::vector<oqa::objptr_t<IPendingRequest>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<oqa::objptr_t<IPendingRequest>> taken;
    taken.swap(requests_);
    return taken;
  }
  std::mutex mutex_;
  std::vector<oqa::objptr_t<IPendingRequest>> requests_;
};
using Dispatcher = oqa::AutoObject<DispatcherImpl>;

class HashModeImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<app_ctrl::IHashModeProvider> {
 public:
  oqa::result_t GetHashMode(std::uint32_t* out) override {
    *out = mode;
    return oqa::rc::kOk;
  }
  std::uint32_t mode = app_ctrl::kHashModeMd5Sha256;
};
using HashMode = oqa::AutoObject<HashModeImpl>;

// The run's report over files in folder: report.txt, and anomaly0000.zrq onwards for copies.
class AnomalyReportImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<zeph::IAnomalyDetectorReport> {
 public:
  explicit AnomalyReportImpl(std::string folder)
      : folder_(std::move(folder)),
        report_(OpenReadWrite(folder_ + "/report.txt", nullptr, true)) {}
  oqa::result_t GetReportIo(oqa::IIO** io) override {
    *io = report_.get();
    (*io)->AddRef();
    return oqa::rc::kOk;
  }
  oqa::result_t CreateQuarantineIo(oqa::IIO** io) override {
    char name[32];
    std::snprintf(name, sizeof name, "/anomaly%04d.zrq", copies_++);
    oqa::objptr_t<oqa::IIO> copy = OpenReadWrite(folder_ + name, nullptr, true);
    if (!copy) return oqa::rc::kAccessDenied;
    *io = copy.detach();
    return oqa::rc::kOk;
  }
  oqa::result_t OpenReportFolder() override { return oqa::rc::kNotImplemented; }
  oqa::result_t OpenReportFile() override { return oqa::rc::kNotImplemented; }
  std::string CopyPath(int i) const {
    char name[32];
    std::snprintf(name, sizeof name, "/anomaly%04d.zrq", i);
    return folder_ + name;
  }
  int copies() const { return copies_; }

 private:
  std::string folder_;
  oqa::objptr_t<oqa::IIO> report_;
  int copies_ = 0;
};
using AnomalyReport = oqa::AutoObject<AnomalyReportImpl>;

}  // namespace avengine::test
