// Test doubles of the file services' tests: a locator that answers the plain file factory and a
// scripted path-variable resolver, and a fixture with a temporary folder of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../oqa/test_support.h"
#include "component/oqa/io/iio.h"
#include "component/oqa/system/environment.h"
#include "component/oqa_helpers/file_object.h"
#include "component/oqa_helpers/fshlp.h"

namespace oqa_helpers::test {

// Expands only %TempIODirectory%, to `temp_folder`; with `resolve` false it leaves the text as
// written, as the real resolver does for a variable without a value.
class ScriptedEnvironmentImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<oqa::IEnvironment> {
 public:
  oqa::result_t ExpandEnvironmentVars(const char16_t* text, oqa::types::u16string_t* out) override {
    if (oqa::Failed(answer)) return answer;
    const oqa::types::u16string_t input(text);
    if (resolve && input == u"%TempIODirectory%") {
      out->assign(temp_folder.c_str());
    } else {
      out->assign(text);
    }
    return oqa::rc::kOk;
  }
  bool resolve = true;
  oqa::result_t answer = oqa::rc::kOk;
  std::u16string temp_folder;
};
using ScriptedEnvironment = oqa::AutoObject<ScriptedEnvironmentImpl>;

// Answers the allocator, the tracer, the environment double and the plain file factory (made on
// first request, as the root locator holds one); counts the file-factory requests.
class HelpersLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IServiceLocator> {
 public:
  ~HelpersLocatorImpl() { oqa::detail::ReleaseObject(file_factory); }

  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IEnvironment::kIid) found = environment;
    if (iid == oqa::IFileFactory::kIid && offer_file_factory) {
      ++file_factory_requests;
      if (!file_factory) {
        oqa::objptr_t<oqa::IFileFactory> made;
        if (oqa::Failed(oqa::CreateObject<FileFactoryImpl>(this, made)))
          return oqa::rc::kUnexpected;
        file_factory = made.detach();
      }
      found = file_factory;
    }
    if (!found) return oqa::rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return oqa::rc::kOk;
  }

  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IEnvironment* environment = nullptr;
  oqa::IFileFactory* file_factory = nullptr;
  bool offer_file_factory = true;
  int file_factory_requests = 0;
};
using HelpersLocator = oqa::AutoObject<HelpersLocatorImpl>;

inline std::u16string U16(const std::string& text) {
  return std::u16string(text.begin(), text.end());  // the tests' paths are ASCII
}

// A file-system path's bytes as a std::string.
inline std::string Narrow(const fshlp::Path& path) { return std::string(path.begin(), path.end()); }

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets an environment variable (or unsets it with nullopt) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A locator with every double wired in and a fresh folder under the test temp directory.
class HelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("oqa_helpers_") + info->test_suite_name() + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    environment_.temp_folder = U16(root_.string());
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.environment = &environment_;
  }
  void TearDown() override {
    oqa::detail::ReleaseObject(locator_.file_factory);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Path(const std::string& leaf) const { return (root_ / leaf).string(); }
  std::u16string Path16(const std::string& leaf) const { return U16(Path(leaf)); }
  oqa::IServiceLocator* locator() { return &locator_; }

  oqa::objptr_t<oqa::IFileFactory> PlainFactory() {
    oqa::objptr_t<oqa::IFileFactory> factory;
    EXPECT_EQ(oqa::GetServiceAs(locator(), kFileFactoryClassId, factory), oqa::rc::kOk);
    return factory;
  }

  std::vector<std::string> Lines() { return tracer_.Lines(); }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(tracer_.mutex);
    tracer_.lines.clear();
    tracer_.levels.clear();
  }
  bool HasLine(const std::string& line) {
    for (const auto& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasLineContaining(const std::string& part) {
    for (const auto& l : Lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path root_;
  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  ScriptedEnvironment environment_;
  HelpersLocator locator_;
};

}  // namespace oqa_helpers::test
