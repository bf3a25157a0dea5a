// What the engine benchmarks share: the callbacks that answer every question of the engine (and
// count detections), a locator with a plain allocator and a silent tracer, a command run as a
// child process, and the engine of the bases folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/tracer/null_tracer.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/app_core/module_config.h"
#include "modules/avengine/services.h"

// POSIX leaves the declaration of this variable to the program. The spawn calls pass it on, so
// children run with this process's environment.
extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// Answers every callback the engine asks for; counts detections.
class Callbacks : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                  public oqa::Implements<oqa::IServiceLocator, avengine::IObjectScanNotifications,
                                         avengine::IObjectScanAsyncEventHandler> {
 public:
  // The object serves as its own locator: a context created with it asks here for the notification
  // interfaces and gets the same object back, so all its detections land in one counter.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    if (iid == avengine::IObjectScanNotifications::kIid ||
        iid == avengine::IObjectScanAsyncEventHandler::kIid) {
      return QueryInterface(iid, out);
    }
    return oqa::rc::kInterfaceNotSupported;
  }
  oqa::result_t OnScanBegin(avengine::IScanObject*) override { return 0; }
  oqa::result_t OnScanEnd(avengine::IScanObject*) override { return 0; }
  oqa::result_t OnCureBegin(avengine::IScanObject*, avengine::IVerdict*) override { return 0; }
  oqa::result_t OnArchiveBegin(avengine::IScanObject*, std::uint64_t) override { return 0; }
  oqa::result_t OnArchiveEnd(avengine::IScanObject*, std::uint64_t) override { return 0; }
  oqa::result_t OnIgnoredNotification(void*, void*) override { return 0; }
  oqa::result_t OnScanEvent(avengine::IScanObject*, std::uint32_t, oqa::IPropertyBag*) override {
    return 0;
  }
  // Answers with the skip code and leaves the password string untouched, so a protected archive
  // cannot stall the run waiting for input.
  oqa::result_t GetArchivePassword(avengine::IScanObject*, std::uint64_t,
                                   oqa::types::string_t*) override {
    return avengine::kResultSkip;
  }
  // A completion without a verdict is not counted. The counter is atomic because several scan
  // threads can report to one object, as in the custom scan, where the stage holds a single
  // Callbacks.
  oqa::result_t OnAsyncScanCompleted(avengine::IAsyncContext*, avengine::IVerdict* v) override {
    if (v) ++detections;
    return 0;
  }
  oqa::result_t OnAsyncScanEvent(avengine::IScanObject*, std::uint32_t) override { return 0; }
  oqa::result_t OnIgnoredAsyncNotification(void*, void*) override { return 0; }
  std::atomic<int> detections{0};
};

class Locator : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                public oqa::Implements<oqa::IServiceLocator> {
 public:
  Locator() { oqa::services::CreatePlainAllocator(allocator_); }
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    if (iid == oqa::IAllocator::kIid && allocator_) {
      allocator_->AddRef();
      *out = allocator_.get();
      return 0;
    }
    // The tracer is a member and not a separate allocation, so the pointer is good only while this
    // locator lives, whatever its reference count says.
    if (iid == oqa::ITracer::kIid) {
      tracer_.AddRef();
      *out = static_cast<oqa::ITracer*>(&tracer_);
      return 0;
    }
    return oqa::rc::kInterfaceNotSupported;
  }

 private:
  oqa::objptr_t<oqa::IAllocator> allocator_;
  oqa::AutoObject<oqa::tracer::NullTracer> tracer_;
};

// The command's wall time in seconds; its peak RSS in KiB into *peak_kb when given.
inline double RunCommand(const std::vector<std::string>& args, long* peak_kb = nullptr) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into the strings of `args`, so that vector must stay unchanged until the
  // spawn has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded, so that printing does not weigh on the time or mix with the
  // results. Error messages of the command still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  // Searches PATH, so bare names such as "sh" and "yara" work. The clock is already running, so
  // process start-up is part of the reported time.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (peak_kb) *peak_kb = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The engine over a bases folder, with an optional verdict-cache folder.
struct EngineOfBases {
  // Declared before the engine so that it is destroyed after it, because the engine is created
  // over this locator. Swapping the two members would leave the engine with a dead locator during
  // its own release.
  oqa::AutoObject<Locator> locator_impl;
  oqa::objptr_t<avengine::IEngine> engine;

  EngineOfBases(const std::string& bases, const std::string& cache) {
    app_core::ServiceTable table;
    avengine::AppendServices(table);
    oqa::objptr_t<oqa::IObject> object;
    // Takes the first entry of a table that held nothing before AppendServices, so this depends on
    // the engine being the first service which that call appends.
    if (table[0].create(&locator_impl, object.put()) != 0) {
      std::fprintf(stderr, "cannot create the engine\n");
      std::exit(1);
    }
    // Two interfaces of the same object are fetched: `init` is needed only in this constructor,
    // while `engine` holds the reference that keeps the object alive afterwards.
    object->QueryInterface(avengine::IEngine::kIid, engine.put_void());
    oqa::objptr_t<avengine::IEngineInit> init;
    object->QueryInterface(avengine::IEngineInit::kIid, init.put_void());
    avengine::EngineSettings s;
    // Each byte becomes one UTF-16 unit, so both folder names have to be ASCII. An empty cache
    // name is passed on as an empty folder name.
    const std::u16string b(bases.begin(), bases.end()), c(cache.begin(), cache.end());
    s.basesFolder = oqa::types::u16string_t(b.data(), b.size());
    s.basesCacheFolder = oqa::types::u16string_t(c.data(), c.size());
    s.manifestFileName = u"ozvbase.mft";
    s.databaseFileName = u"ozvbase.qdl";
    init->Init(&s);
  }
};

}  // namespace bench
