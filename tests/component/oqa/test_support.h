// Test doubles and fixtures shared by the framework's tests: a counting allocator (also with a
// real reference count), a recording tracer, a locator that answers them, a scripted uname, a
// UTF-8 locale fixture, temporary folders, and digests as text and as the system's tools print
// them.
#pragma once

#include <fcntl.h>
#include <sys/utsname.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/system/os_info.h"

namespace oqa::test {

// The reference count of an object, read by one AddRef and the Release that follows it.
inline std::uint32_t RefCount(IObject* object) {
  object->AddRef();
  return object->Release();
}

// Bytes as lower-case hexadecimal, two digits a byte.
inline std::string HexOf(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

// The first word that a digest tool (md5sum, sha256sum) prints for path; the path is the test's
// own and is quoted.
inline std::string ToolDigest(const char* tool, const std::string& path) {
  const std::string command = std::string(tool) + " '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!got) return {};
  const std::string text(line);
  return text.substr(0, text.find(' '));
}

// malloc/free that counts live blocks and allocation calls, and keeps the size of every block it
// hands out and the order in which blocks come back. It refuses every allocation while
// `fail_allocations` is set, and its `fail_at`-th Alloc call (1-based; 0 for none).
class CountingAllocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                              public Implements<IAllocator> {
 public:
  void* Alloc(std::size_t size) override {
    const int call = ++allocations;
    if (fail_allocations.load() || call == fail_at.load()) return nullptr;
    void* p = std::malloc(size);
    if (!p) return nullptr;
    ++live;
    std::lock_guard<std::mutex> lock(mutex);
    sizes.push_back(size);
    return p;
  }
  void* Realloc(void* ptr, std::size_t size) override {
    if (fail_allocations.load()) return nullptr;
    void* p = std::realloc(ptr, size);
    if (p && !ptr) ++live;
    return p;
  }
  void Free(void* ptr) override {
    if (!ptr) return;
    --live;
    {
      std::lock_guard<std::mutex> lock(mutex);
      freed.push_back(ptr);
    }
    std::free(ptr);
  }
  std::atomic<int> live{0};
  std::atomic<int> allocations{0};
  std::atomic<bool> fail_allocations{false};
  std::atomic<int> fail_at{0};
  std::mutex mutex;  // guards sizes and freed while other threads allocate
  std::vector<std::size_t> sizes;
  std::vector<void*> freed;
};
using CountingAllocator = AutoObject<CountingAllocatorImpl>;

// The counting allocator with a real reference count, for tests that check who holds it. It
// lives where the test puts it and never deletes itself; `refs` starts at `initial_refs`.
class RefCountingAllocator final : public CountingAllocatorImpl {
 public:
  explicit RefCountingAllocator(std::uint32_t initial_refs = 0) : refs(initial_refs) {}
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return rc::kInvalidArgument;
    *out = FindInterface(iid);
    if (!*out) return rc::kInterfaceNotSupported;
    AddRef();
    return rc::kOk;
  }
  std::atomic<std::uint32_t> refs;
};

// Keeps every committed line; refuses levels above `level`, and tells so to who asks first.
class RecordingTracerImpl : public ObjectRootEx<NoServiceStrategy>,
                            public Implements<ITracer, ITracerGate> {
 public:
  bool KeepsLevel(std::uint32_t lvl) override { return lvl <= level; }
  result_t GetMessageBuffer(std::uint32_t lvl, char** buffer, std::uint64_t size) override {
    if (!buffer) return rc::kInvalidArgument;
    if (*buffer == nullptr) {
      if (lvl > level) return rc::kNotMatched;
      auto* block = static_cast<char*>(std::malloc(size + 4));
      if (!block) return rc::kOutOfMemory;
      std::memcpy(block, &lvl, 4);
      *buffer = block + 4;
      return rc::kOk;
    }
    auto* block = static_cast<char*>(std::realloc(*buffer - 4, size + 4));
    if (!block) {
      std::free(*buffer - 4);
      *buffer = nullptr;
      return rc::kOutOfMemory;
    }
    *buffer = block + 4;
    return rc::kOk;
  }
  result_t CommitMessage(char* buffer, std::uint64_t length) override {
    if (!buffer) return rc::kInvalidArgument;
    std::uint32_t lvl = 0;
    std::memcpy(&lvl, buffer - 4, 4);
    const std::size_t n = length == ~std::uint64_t{0} ? std::strlen(buffer) : length;
    std::string line(buffer, n);
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
      levels.push_back(lvl);
    }
    std::free(buffer - 4);
    if (on_line) on_line(line);
    return rc::kOk;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::uint32_t level = 1000;
  // Called with each line after it is kept, on the thread that wrote it: a test acts at a step
  // of the code under test through it.
  std::function<void(const std::string&)> on_line;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> levels;
};
using RecordingTracer = AutoObject<RecordingTracerImpl>;

// Answers the allocator and the tracer it was given (either may be null).
class TestLocatorImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IServiceLocator> {
 public:
  result_t GetService(iid_t iid, service_id_t, void** out) override {
    *out = nullptr;
    IObject* found = nullptr;
    if (iid == IAllocator::kIid) found = allocator;
    if (iid == ITracer::kIid) found = tracer;
    if (!found) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  IAllocator* allocator = nullptr;
  ITracer* tracer = nullptr;
};
using TestLocator = AutoObject<TestLocatorImpl>;

// A locator with a counting allocator and a recording tracer, both automatic objects.
struct TestEnvironment {
  TestEnvironment() {
    locator.allocator = &allocator;
    locator.tracer = &tracer;
  }
  CountingAllocator allocator;
  RecordingTracer tracer;
  TestLocator locator;
};

// What a scripted uname answers.
struct ScriptedUname {
  const char* sysname = "Linux";
  const char* release = "6.1.0-18-amd64";
  const char* machine = "x86_64";
  int answer = 0;
};

// The provider's system calls with a uname that fills in the script and answers its code.
class ScriptedUnameCalls : public system::OsInfoProvider::SystemCalls {
 public:
  explicit ScriptedUnameCalls(const ScriptedUname& script) : script_(script) {}
  int Uname(struct utsname* names) const noexcept override {
    std::snprintf(names->sysname, sizeof(names->sysname), "%s", script_.sysname);
    std::snprintf(names->release, sizeof(names->release), "%s", script_.release);
    std::snprintf(names->machine, sizeof(names->machine), "%s", script_.machine);
    return script_.answer;
  }

 private:
  ScriptedUname script_;
};

// Switches to a UTF-8 C locale for one test when the system has one, and skips the test when not.
class Utf8LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old != nullptr ? old : "C";
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) return;
    }
    GTEST_SKIP() << "no UTF-8 locale";
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }
  std::string saved_;
};

// A new empty folder below testing::TempDir(), named after prefix; its path, without a trailing
// '/'. Removed again with RemoveTempFolder.
inline std::string MakeTempFolder(const char* prefix) {
  std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder like " << pattern;
    return {};
  }
  return pattern;
}

// Removes a folder made by MakeTempFolder with all it holds; links are removed, never followed.
// Opens a file for reading as the plain file factory does for its flags (an input file is opened
// without waiting and kept only when regular): a descriptor, or -1 with *error set.
inline int OpenForReading(const char* path, std::uint32_t flags, result_t* error) {
  if (flags & kOpenInputFile) return filesystem::OpenInputFile(AT_FDCWD, path, 0, error);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  *error = fd < 0 ? ResultFromErrno(errno) : rc::kOk;
  return fd;
}

inline void RemoveTempFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  EXPECT_FALSE(error) << folder << ": " << error.message();
}

}  // namespace oqa::test
