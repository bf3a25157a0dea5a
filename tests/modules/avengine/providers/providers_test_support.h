// Test doubles of the providers' tests: a stage locator whose engine facade records the
// contexts it is asked for and what each object held, cleanup notifications, fixture roots.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "modules/app_core/module_config.h"
#include "test_support.h"

namespace avengine::providers::test {

// The text the boot tests' rule matches in a boot record.
inline const std::string kBootMarker = "QUIBL-TEST-BOOT-MARKER";

// What the facade's context saw of one object.
struct ScannedObject {
  std::string path;
  std::uint32_t type = 0;
  std::uint32_t procmode = 0;
  std::string data;  // the bytes read through the I/O
};

// Keeps the low byte of each unit, which is exact for ASCII names; U+0141 would come out as "A"
// (0x41). It takes n units, so the text needs no terminator.
inline std::string Narrow(const char16_t* text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(text[i]);
  return out;
}

// The facade, its contexts and the stage all write here, and each takes the mutex for its write.
struct Recording {
  std::mutex mutex;
  // Holds refused kinds too, because the request is noted before it is judged.
  std::vector<oqa::iid_t> kinds_asked;
  std::vector<ScannedObject> objects;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
  std::vector<std::pair<std::uint32_t, std::string>> notifications;
  int yields = 0;
  // The number of yields that are let through; the one after them is cancelled.
  int cancel_after_yields = -1;  // -1: never
};

// The scanning service's conversion of the engine's 232-byte record, in small: the context
// reads the whole object as the engine would.
class RecordingContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<IIOContext> {
 public:
  // The recording is borrowed, so it must outlive the context.
  explicit RecordingContextImpl(Recording* recording) : recording_(recording) {}
  // Rejects a null argument or a settings record of the wrong size before touching the I/O, so
  // such a call leaves nothing in the recording. Otherwise it copies the name and modes, reads the
  // object to its end and stores the result as one entry.
  oqa::result_t ProcessIo(oqa::IIO* io, const ProcessSettings* settings) override {
    if (!io || !settings || settings->size != ProcessSettings::kSize) {
      return oqa::rc::kInvalidArgument;
    }
    ScannedObject object;
    object.path = Narrow(settings->name.data(), settings->name.size());
    object.type = settings->type;
    object.procmode = settings->procmode;
    char buffer[65536];
    std::uint32_t n = 0;
    // The caller may have moved the position already, so reading starts again from the first byte.
    io->Seek(oqa::kSeekBegin, 0, nullptr);
    while (oqa::Succeeded(io->Read(buffer, sizeof(buffer), &n)) && n > 0) {
      object.data.append(buffer, n);
    }
    // Taken only after the reading is done, so contexts on other threads wait just for the push.
    std::lock_guard<std::mutex> lock(recording_->mutex);
    recording_->objects.push_back(std::move(object));
    return oqa::rc::kOk;
  }

 private:
  Recording* recording_;
};

class FacadeEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<IEngine> {
 public:
  explicit FacadeEngineImpl(Recording* recording) : recording_(recording) {}
  // Notes the kind asked for, then creates a new recording context if it is IIOContext and answers
  // not supported for everything else.
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag*, oqa::iid_t iid,
                              void** out) override {
    {
      std::lock_guard<std::mutex> lock(recording_->mutex);
      recording_->kinds_asked.push_back(iid);
    }
    if (iid != IIOContext::kIid) return oqa::rc::kNotSupported;
    oqa::objptr_t<IIOContext> context;
    const oqa::result_t r =
        oqa::CreateSimpleObject<RecordingContextImpl>(context, nullptr, recording_);
    if (oqa::Failed(r)) return r;
    *out = context.get();
    // The local pointer drops its reference on return, so the caller needs one of its own.
    context->AddRef();
    return oqa::rc::kOk;
  }

 private:
  Recording* recording_;
};

// The stage: allocator and tracer of the environment, the facade, progress, yield and the
// cleanup notifications.
class StageLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator, IYieldHandler,
                                                startup_scanner::IProgressCallback,
                                                startup_scanner::ICleanupNotifications> {
 public:
  // The engine is given only under its own key. The callbacks are the stage itself, reached
  // through QueryInterface, and the rest is passed to the test environment, so that pointer must
  // be set before such a request.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    if (iid == IEngine::kIid) {
      if (key != kEngineServiceKey) return oqa::rc::kNotFound;
      *out = static_cast<IEngine*>(&engine_);
      return oqa::rc::kOk;
    }
    if (iid == IYieldHandler::kIid || iid == startup_scanner::IProgressCallback::kIid ||
        iid == startup_scanner::ICleanupNotifications::kIid) {
      return QueryInterface(iid, out);
    }
    return environment->locator.GetService(iid, key, out);
  }
  // With cancel_after_yields at 2, the first two calls return kOk and the third and later ones
  // kCancelled; at 0 the first call is already cancelled. The count rises in either case.
  oqa::result_t Yield() override {
    std::lock_guard<std::mutex> lock(recording.mutex);
    ++recording.yields;
    return recording.cancel_after_yields >= 0 && recording.yields > recording.cancel_after_yields
               ? oqa::rc::kCancelled
               : oqa::rc::kOk;
  }
  oqa::result_t OnProgress(std::uint32_t done, std::uint32_t total) override {
    // A total of zero is refused and not recorded, so a test sees it as a missing progress entry.
    if (total == 0) return oqa::rc::kInvalidArgument;
    std::lock_guard<std::mutex> lock(recording.mutex);
    recording.progress.emplace_back(done, total);
    return oqa::rc::kOk;
  }
  // Kinds above 5 are refused without a record. A null path is recorded as an empty text.
  oqa::result_t Notify(std::uint32_t kind, std::uint32_t, const char16_t* path) override {
    if (kind > 5) return oqa::rc::kUnexpected;
    std::string text;
    for (const char16_t* p = path; p && *p; ++p) text += static_cast<char>(*p);
    std::lock_guard<std::mutex> lock(recording.mutex);
    recording.notifications.emplace_back(kind, text);
    return oqa::rc::kOk;
  }

  oqa::test::TestEnvironment* environment = nullptr;
  // Must stay declared before engine_, which is given its address: members are destroyed in
  // reverse order, so the recording outlives the engine.
  Recording recording;

 private:
  oqa::AutoObject<FacadeEngineImpl> engine_{&recording};
};
using StageLocator = oqa::AutoObject<StageLocatorImpl>;

// A temporary fixture folder whose roots the providers' config points at.
class ProvidersTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this has to call it before using Path or the stage.
  void SetUp() override {
    dir_ = oqa::test::MakeTempFolder("providers");
    stage_.environment = &env_;
  }
  void TearDown() override {
    // The config is global to the module; clearing it keeps the next test from seeing roots in a
    // folder that is about to be removed.
    app_core::SetModuleConfig(nullptr);
    oqa::test::RemoveTempFolder(dir_);
  }
  // Sets the module's config to <config><roots .../></config> with the attributes given.
  void SetRoots(const std::string& roots, const std::string& fwt = "") {
    std::string error;
    // The arguments are pasted in as attribute text, so callers supply the names and quotes
    // themselves, as in fs="...". A later call replaces the whole config, including roots it does
    // not mention.
    auto config = app_core::ModuleConfig::Parse(
        "<config><roots " + roots + "/><fwt " + fwt + "/></config>", &error);
    ASSERT_TRUE(config) << error;
    app_core::SetModuleConfig(config);
  }
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  // Creates missing parent folders and replaces an existing file, which lets tests change a
  // fixture midway.
  void Write(const std::string& relative, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before its mode changes. The chmod that follows gives the exact mode whatever the umask
    // is.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }
  // Takes a full path, not one relative to the fixture, so it can read system files; a file that
  // cannot be opened gives an empty string.
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Looks for the text anywhere within a traced line, so prefixes added by the tracer do not
  // matter.
  bool HasLine(const std::string& line) {
    for (const std::string& l : env_.tracer.Lines()) {
      if (l.find(line) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before stage_, which keeps a pointer to it, so it is destroyed after the stage.
  oqa::test::TestEnvironment env_;
  StageLocator stage_;
  std::string dir_;
};

}  // namespace avengine::providers::test
