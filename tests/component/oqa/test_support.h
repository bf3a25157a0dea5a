// Test doubles shared by the framework's tests: a counting allocator, a recording tracer and a
// locator that answers them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"

namespace oqa::test {

// malloc/free that counts live blocks; can be told to refuse allocations.
class CountingAllocatorImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IAllocator> {
 public:
  void* Alloc(std::size_t size) override {
    if (fail_allocations.load()) return nullptr;
    void* p = std::malloc(size);
    if (p) ++live;
    return p;
  }
  void* Realloc(void* ptr, std::size_t size) override {
    if (fail_allocations.load()) return nullptr;
    void* p = std::realloc(ptr, size);
    if (p && !ptr) ++live;
    return p;
  }
  void Free(void* ptr) override {
    if (ptr) --live;
    std::free(ptr);
  }
  std::atomic<int> live{0};
  std::atomic<bool> fail_allocations{false};
};
using CountingAllocator = AutoObject<CountingAllocatorImpl>;

// Keeps every committed line; refuses levels above `level`.
class RecordingTracerImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<ITracer> {
 public:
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
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(buffer, n);
      levels.push_back(lvl);
    }
    std::free(buffer - 4);
    return rc::kOk;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::uint32_t level = 1000;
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

}  // namespace oqa::test
