// Scan-path costs of the framework core: allocation, service lookup and object creation.
//
// Compares, in one run, the memory-checking allocator (over the plain allocator, as the root
// registers it) with plain malloc/free from 1 and 8 threads; a service lookup through a
// root-like locator (registry, then the locator chain, then the base allocator) answered by the
// registry and by a chained locator; and an object creation plus release through
// oqa::CreateObject with the full service strategy. It prints the ratios and what a scanned file
// costs in framework overhead for a stated mix of those operations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "component/oqa/services/allocators.h"
#include "component/oqa/services/memcheck_allocator.h"
#include "component/oqa/services/service_registry_impl.h"

namespace {

using namespace oqa;

constexpr std::size_t kBlockSize = 64;  // a typical small framework block: a string, a record

// The service ids of the root's own services.
constexpr service_id_t kTracerService = 0xbbdc6019;
constexpr service_id_t kAllocatorService = 0xa3516fb5;
// Interface and service ids that fill the registry as the root's table does.
constexpr struct {
  service_id_t service;
  iid_t iid;
} kFillers[] = {
    {0xbec1f450, 0xbec1f450}, {0xe5c9aa7d, 0x8b877874}, {0x1ae8bb0d, 0x77cf8fab},
    {0x37de1570, 0x6dd4bcbb}, {0x325e6bc8, 0x5e5d84c0}, {0x2077b2fd, 0x5e5d84c0},
};
// What a module's locator offers (a hash factory, a thread pool...); the registry never has it.
constexpr iid_t kModuleServiceIid = 0x7a11c0de;

// Refuses every level, as a tracer at level 700 refuses the debug lines of the scan path.
class SilentTracerImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<ITracer> {
 public:
  result_t GetMessageBuffer(std::uint32_t, char**, std::uint64_t) override {
    return rc::kNotMatched;
  }
  result_t CommitMessage(char*, std::uint64_t) override { return rc::kInvalidArgument; }
};

// A module's locator: answers its one service with itself, nothing else.
class ModuleLocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                          public Implements<IServiceLocator> {
 public:
  explicit ModuleLocatorImpl(iid_t offered) : offered_(offered) {}
  result_t GetService(iid_t iid, service_id_t, void** out) override {
    *out = nullptr;
    if (iid != offered_) return rc::kInterfaceNotSupported;
    AddRef();
    *out = static_cast<IServiceLocator*>(this);
    return rc::kOk;
  }

 private:
  iid_t offered_;
};

// The root's lookup order: registry, chain, then the base allocator.
class RootLikeLocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                            public Implements<IServiceLocator> {
 public:
  result_t GetService(iid_t iid, service_id_t key, void** out) override {
    result_t r = QueryInterfaceAs<IServiceLocator>(registry.get())->GetService(iid, key, out);
    if (r != rc::kInterfaceNotSupported) return r;
    r = QueryInterfaceAs<IServiceLocator>(chain.get())->GetService(iid, key, out);
    if (r != rc::kInterfaceNotSupported) return r;
    if (iid == IAllocator::kIid) return base->QueryInterface(iid, out);
    *out = nullptr;
    return rc::kInterfaceNotSupported;
  }
  objptr_t<IAllocator> base;
  objptr_t<IServiceRegistry> registry;
  objptr_t<IServiceLocatorRegistry> chain;
};

// A component as most are made: allocator, tracer and locator taken at construction.
class ScanObjectImpl : public ObjectRootEx<FullServiceStrategy>, public Implements<IObject> {
 public:
  explicit ScanObjectImpl(IServiceLocator* locator) : ObjectRootEx(locator) {}
};

struct Setup {
  AutoObject<SilentTracerImpl> tracer;
  AutoObject<RootLikeLocatorImpl> root;
  AutoObject<ModuleLocatorImpl> gui{0x0bad0bad};
  AutoObject<ModuleLocatorImpl> module{kModuleServiceIid};
  objptr_t<IAllocator> memcheck;

  bool Init() {
    if (Failed(services::CreatePlainAllocator(root.base)) ||
        Failed(CreateServiceRegistry(root.registry)) ||
        Failed(CreateServiceLocatorRegistry(root.chain)))
      return false;
    if (Failed(root.registry->RegisterService(kTracerService, ITracer::kIid, &tracer)))
      return false;
    for (const auto& filler : kFillers) {
      if (Failed(root.registry->RegisterService(filler.service, filler.iid, root.base.get())))
        return false;
    }
    if (Failed(root.chain->AddServiceLocator(&gui)) ||
        Failed(root.chain->AddServiceLocator(&module)))
      return false;
    // Made before it is registered, so that it takes the base allocator, as the root's does.
    Object<anti_rootkit::MemcheckAllocator, LocatorObjectFactory>* object = nullptr;
    if (Failed(CreateObjectNoQuery<anti_rootkit::MemcheckAllocator>(&root, &object))) return false;
    memcheck.attach(object);
    if (Failed(object->Init(root.base.get(), u"ZEPH root"))) return false;
    return Succeeded(root.registry->RegisterService(kAllocatorService, IAllocator::kIid, object));
  }
  void Done() {
    if (root.registry) root.registry->UnregisterService(kAllocatorService);
    memcheck = nullptr;
    root.chain = nullptr;
    root.registry = nullptr;
    root.base = nullptr;
  }
};

Setup* g_setup = nullptr;  // made in main

void BM_PlainMalloc(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(kBlockSize);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_MemcheckAlloc(benchmark::State& state) {
  IAllocator* allocator = g_setup->memcheck.get();
  for (auto _ : state) {
    void* p = allocator->Alloc(kBlockSize);
    benchmark::DoNotOptimize(p);
    allocator->Free(p);
  }
}

// One lookup and the release of what it answered.
void Lookup(benchmark::State& state, iid_t iid) {
  IServiceLocator* root = &g_setup->root;
  for (auto _ : state) {
    void* out = nullptr;
    if (Failed(root->GetService(iid, 0, &out))) {
      state.SkipWithError("lookup failed");
      break;
    }
    static_cast<IObject*>(out)->Release();
  }
}

void BM_LookupInRegistry(benchmark::State& state) { Lookup(state, IAllocator::kIid); }
void BM_LookupInChain(benchmark::State& state) { Lookup(state, kModuleServiceIid); }

void BM_CreateObject(benchmark::State& state) {
  IServiceLocator* root = &g_setup->root;
  for (auto _ : state) {
    void* out = nullptr;
    if (Failed(CreateObject<ScanObjectImpl>(root, IObject::kIid, &out))) {
      state.SkipWithError("creation failed");
      break;
    }
    static_cast<IObject*>(out)->Release();
  }
}

BENCHMARK(BM_PlainMalloc)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MemcheckAlloc)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LookupInRegistry)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LookupInChain)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CreateObject)->Threads(1)->Threads(8)->UseRealTime();

// Prints as the console does and keeps the real time per operation of every run.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  KeepingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      nanoseconds[name][run.threads] =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  // Real time per operation over all threads (wall time / operations of one thread), or 0.
  double Get(const std::string& name, std::int64_t threads) {
    const auto& by_threads = nanoseconds[name];
    const auto found = by_threads.find(threads);
    return found == by_threads.end() ? 0 : found->second;
  }
  std::map<std::string, std::map<std::int64_t, double>> nanoseconds;
};

// The framework calls one scanned file is expected to make: the file object, its I/O, the scan
// context and a property bag are created; the file factory, tracer and callbacks are looked up,
// a few of them in a module's locator; paths, names, bags and event records take small blocks.
constexpr struct {
  int allocations = 64;
  int registry_lookups = 6;
  int chain_lookups = 2;
  int creations = 4;
} kPerFile;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Setup setup;
  g_setup = &setup;
  if (!setup.Init()) {
    std::fprintf(stderr, "framework_bench: cannot set up the root-like locator\n");
    setup.Done();
    g_setup = nullptr;
    return 1;
  }
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nreal time per operation (a %zu-byte block: Alloc + Free):\n", kBlockSize);
  for (const std::int64_t threads : {1, 8}) {
    const double plain = reporter.Get("BM_PlainMalloc", threads);
    const double checked = reporter.Get("BM_MemcheckAlloc", threads);
    if (plain > 0 && checked > 0) {
      std::printf("  %lld thread%s: memcheck %7.1f ns vs malloc/free %7.1f ns  ratio %.2f\n",
                  static_cast<long long>(threads), threads == 1 ? " " : "s", checked, plain,
                  checked / plain);
    }
  }
  for (const std::int64_t threads : {1, 8}) {
    const double plain = reporter.Get("BM_PlainMalloc", threads);
    if (plain <= 0) continue;
    std::printf("  %lld thread%s:", static_cast<long long>(threads), threads == 1 ? " " : "s");
    for (const char* name : {"BM_LookupInRegistry", "BM_LookupInChain", "BM_CreateObject"}) {
      const double ns = reporter.Get(name, threads);
      std::printf("  %s %.1f ns (%.1f x malloc)", name + 3, ns, ns / plain);
    }
    std::printf("\n");
  }

  std::printf(
      "\nframework overhead of one scanned file: %d allocations, %d registry and %d chain "
      "lookups, %d object creations:\n",
      kPerFile.allocations, kPerFile.registry_lookups, kPerFile.chain_lookups, kPerFile.creations);
  for (const std::int64_t threads : {1, 8}) {
    const double total = kPerFile.allocations * reporter.Get("BM_MemcheckAlloc", threads) +
                         kPerFile.registry_lookups * reporter.Get("BM_LookupInRegistry", threads) +
                         kPerFile.chain_lookups * reporter.Get("BM_LookupInChain", threads) +
                         kPerFile.creations * reporter.Get("BM_CreateObject", threads);
    // With n threads the figures are wall time per operation of all threads together; one
    // thread spends n times as long on each.
    std::printf("  %lld thread%s: %.2f us of wall time per file, %.2f us in the scanning thread\n",
                static_cast<long long>(threads), threads == 1 ? " " : "s", total / 1000,
                total * static_cast<double>(threads) / 1000);
  }
  setup.Done();
  g_setup = nullptr;  // main's set-up ends here
  return 0;
}
