// Per-object scan notifications through a task's fan-out to the observers a scan really has (the
// logging observer, the malware scan report and the detailed scan report) against the same
// deliveries to observers that do nothing, from 1 and 3 threads; prints the cost per delivery,
// the ratio, and the elements the detailed report's ring dropped.
//
//   reports_bench [objects per thread]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa/services/allocators.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/tracer/file_channel.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "component/oqa_helpers/file_object.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/services.h"
#include "silent_scan_observer.h"
#include "source/avs/avs_object.h"
#include "source/reports/detailed_scan_report.h"
#include "source/reports/malware_scan_report.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"
#include "source/tasks/malware_scan_task.h"
#include "source/tasks/task_malware_observer.h"

namespace {

using namespace oqa;
namespace ms = zeph::malware_scan;

// Drives one initialised task from several worker threads and times what its notifications cost.
// The main function fills a service locator, builds the tracer chain and the managers, and then
// calls Deliver twice for each thread count, first with the real observers and then with silent
// ones, so both figures share one process and one set of services. Deliver starts the observers
// itself, lets the workers send their started and finished pairs, joins them and only then
// finishes the observers. The locator has to be filled before the objects that ask it for services
// are made, and emptied before the tracer objects are released.
class BenchEnvironmentImpl : public ObjectRootEx<NoServiceStrategy>,
                             public Implements<IEnvironment> {
 public:
  // Only a text that is exactly "%PCID%" is replaced, by a fixed identifier; anything else is
  // copied unchanged, so "%PCID%/x" comes back as "%PCID%/x".
  result_t ExpandEnvironmentVars(const char16_t* text, types::u16string_t* out) override {
    const types::u16string_view asked(text);
    out->assign(asked == types::u16string_view(u"%PCID%")
                    ? types::u16string_view(u"{01234567-89ab-cdef-0123-456789abcdef}")
                    : asked);
    return rc::kOk;
  }
};

// Main fills the fields one after another, so what a caller can get depends on how far the setup
// has come.
class BenchLocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                         public Implements<IServiceLocator> {
 public:
  // On success the caller receives a reference of its own and must release it; on failure the
  // output stays null.
  result_t GetService(iid_t iid, service_id_t key, void** out) override {
    *out = nullptr;
    IObject* found = nullptr;
    if (iid == IAllocator::kIid) found = allocator.get();
    if (iid == ITracer::kIid) found = tracer;
    // Two factories share this interface identifier, so this is the one place where the key
    // decides; an unknown key leaves the pointer null and ends in kInterfaceNotSupported.
    if (iid == IFileFactory::kIid) {
      found = key == oqa_helpers::kEncryptedXorByteFileFactoryClassId ? scrambled.get()
              : key == kPlainFileFactoryService                       ? plain.get()
                                                                      : nullptr;
    }
    if (iid == app_core::IXmlStorageFactory::kIid) found = xml.get();
    if (iid == IEnvironment::kIid) found = &environment;
    if (iid == zeph::ISettingsManager::kIid) found = settings.get();
    if (iid == zeph::IReportManager::kIid) found = reports.get();
    // Covers both an unknown interface and a field that is still empty.
    if (!found) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  objptr_t<IAllocator> allocator;
  // A plain pointer that holds no reference: main keeps the tracer alive, and clears this field
  // before releasing it.
  ITracer* tracer = nullptr;
  objptr_t<IFileFactory> plain, scrambled;
  objptr_t<app_core::IXmlStorageFactory> xml;
  AutoObject<BenchEnvironmentImpl> environment;
  objptr_t<zeph::ISettingsManager> settings;
  objptr_t<zeph::IReportManager> reports;
};

using bench_support::SilentObserverImpl;

// Fills the disinfector slot of the task parameters; it answers no to both questions and leaves
// the list of threats as it was.
class SilentDisinfectorImpl : public ObjectRootEx<NoServiceStrategy>,
                              public Implements<ms::IThreatDisinfector> {
 public:
  bool SelectActions(types::vector_t<ms::ThreatInfo>&) override { return false; }
  bool RequestAdvancedDisinfection() override { return false; }
  void SetStopButtonState(bool) override {}
  void SetExitButtonState(bool) override {}
};

// A task that is only initialised: the bench drives its scanning-service side directly.
class BenchTask : public zeph::task::MalwareScanTask {
 public:
  explicit BenchTask(IServiceLocator* locator) : MalwareScanTask(locator) {}
  result_t GetScanners(const ms::ScannerList&, zeph::task::ParameterList*) override {
    return rc::kOk;
  }
  // Writes just these three fields of the result. The type is fixed to custom, which agrees with
  // the kScannerCustom that Deliver puts in its scanner parameters.
  result_t ConvertScannerParameters(const zeph::avs::ScannerParameters& parameters,
                                    ms::ScannerInfo* info) override {
    info->osScannerType = static_cast<std::uint32_t>(parameters.osScannerType);
    info->scannerType = ms::kScannerTypeCustom;
    info->target.path = parameters.target.path;
    return rc::kOk;
  }
};

// The dropped count stays 0 when none of the observers is a DetailedScanReport, as in the silent
// run.
struct Run {
  double ns_per_delivery = 0;
  std::uint64_t dropped = 0;
};

// Delivers objects x threads object pairs (scan started, scan finished) through a task with
// these observers.
Run Deliver(BenchLocatorImpl& locator,
            const std::vector<objptr_t<ms::IScanEventObserver>>& observers, int threads,
            int objects) {
  Object<BenchTask, LocatorObjectFactory>* task = nullptr;
  if (Failed(CreateObjectNoQuery<BenchTask>(&locator, &task))) std::abort();
  objptr_t<IRunnable> holder;
  // The holder takes over the reference left by creation and releases the task when Deliver
  // returns, which is after the workers are joined.
  holder.attach(static_cast<IRunnable*>(task));
  zeph::task::_MalwareScanParameters parameters;
  parameters.scanners.push_back(ms::ScannerInfo{});
  for (const auto& o : observers) parameters.observers.push_back(o);
  objptr_t<ms::IThreatDisinfector> disinfector;
  CreateSimpleObject<SilentDisinfectorImpl>(disinfector);
  parameters.disinfector = disinfector;
  if (Failed(task->Init(1, 1, parameters))) std::abort();
  // Drops the references this copy holds to the observers and the disinfector before the clock
  // starts; the caller's vector still keeps the observers.
  parameters = zeph::task::_MalwareScanParameters{};
  // The task is never run here, so the start of the scan is announced to the observers by hand,
  // outside the timed part.
  for (const auto& o : observers) o->OnScanStarted({}, false);

  zeph::avs::ScannerParameters scanner;
  scanner.osScannerType = zeph::avs::kOsScannerActive;
  scanner.scannerType = zeph::avs::kScannerCustom;
  scanner.target.kind = 4;
  scanner.target.path = types::u16string_t(u"/bench");
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  // The clock starts before the threads exist, so starting them and creating their objects is
  // counted too; the more objects per thread, the less this weighs on each delivery.
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    // The thread index is captured by value because the loop changes it; the rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    workers.emplace_back([&, t] {
      std::string text = "/bench/thread" + std::to_string(t) + "/file.txt";
      const types::u16string_t path(std::u16string(text.begin(), text.end()).c_str());
      objptr_t<zeph::avs::IAvsObject> object;
      // Each worker makes one object and sends it in every round, so the creation cost is paid
      // once per thread and not per delivery.
      if (Failed(zeph::avs::CreateAvsObject(&locator, path, scanner, zeph::avs::kObjectFile,
                                            object.put()))) {
        std::abort();
      }
      zeph::avs::ObjectScanResult result;
      for (int i = 0; i < objects; ++i) {
        task->OnObjectScanStarted(object.get());
        task->OnObjectScanFinished(object.get(), &result);
      }
    });
  }
  // Joining first makes the elapsed time reach to the slowest worker, and ensures that no
  // notification is still under way when the observers are finished below.
  for (std::thread& w : workers) w.join();
  const double elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  Run run;
  // Each round is two deliveries: 3 threads with 20,000 objects make 120,000, so 240 ms would give
  // 2,000 ns. This is wall time over the deliveries of all threads together, so work that runs in
  // parallel lowers it.
  run.ns_per_delivery = elapsed / (2.0 * threads * objects);
  for (const auto& o : observers) {
    o->OnScanFinished(false);
    // Only the detailed report passes this cast; its count is read after OnScanFinished.
    if (auto* detailed = dynamic_cast<zeph::report::DetailedScanReport*>(o.get())) {
      run.dropped = detailed->DroppedElements();
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int objects = argc > 1 ? std::atoi(argv[1]) : 20'000;
  // mkdtemp writes the final name into this array, so it can't be a constant string.
  char pattern[] = "/tmp/quibl-reports-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::u16string data(dir.begin(), dir.end());

  AutoObject<BenchLocatorImpl> locator;
  if (Failed(services::CreatePlainAllocator(locator.allocator))) return 1;
  Object<tracer::TracerImpl, LocatorObjectFactory>* tracer = nullptr;
  Object<tracer::FormattingChannel, LocatorObjectFactory>* formatter = nullptr;
  Object<tracer::FileChannelEx, LocatorObjectFactory>* file = nullptr;
  // The chain stops at the first failure, so each object is initialised only after its creation
  // succeeded.
  if (Failed(CreateObjectNoQuery<tracer::TracerImpl>(&locator, &tracer)) ||
      Failed(tracer->InitLock()) ||
      Failed(CreateObjectNoQuery<tracer::FormattingChannel>(&locator, &formatter)) ||
      Failed(formatter->InitLock()) ||
      Failed(CreateObjectNoQuery<tracer::FileChannelEx>(&locator, &file)) ||
      Failed(file->StartWriterThread())) {
    return 1;
  }
  const std::string trace = dir + "/trace.log";
  const std::u16string trace16(trace.begin(), trace.end());
  if (Failed(file->Configure(trace16.c_str(), nullptr, nullptr, 0))) return 1;
  // The chain is linked from its far end, tracer to formatter to file, so the tracer is never
  // given a formatter that has nowhere to pass its lines.
  formatter->SetNextChannel(file);
  tracer->SetChannel(formatter);
  tracer->SetLevel(tracer::kTraceInfo);
  // From here on the locator hands out the tracer; a request made earlier gets
  // kInterfaceNotSupported.
  locator.tracer = tracer;

  CreateObject<oqa_helpers::FileFactoryImpl>(&locator, locator.plain);
  CreateObject<oqa_helpers::EncryptedXorByteFileFactoryImpl>(&locator, locator.scrambled);
  objptr_t<IObject> xml;
  app_core::CreateXmlStorageFactory(&locator, xml.put());
  locator.xml = QueryInterfaceAs<app_core::IXmlStorageFactory>(xml.get());
  objptr_t<IObjectFactory> factory;
  zeph::GetSettingsManagerFactory(&locator, zeph::kSettingsManagerClassId, factory.put());
  factory->CreateInstance(&locator, zeph::ISettingsManager::kIid, locator.settings.put_void());
  factory = nullptr;
  zeph::GetReportManagerFactory(&locator, zeph::kReportManagerClassId, factory.put());
  factory->CreateInstance(&locator, zeph::IReportManager::kIid, locator.reports.put_void());
  if (Failed(locator.reports->Init(data.c_str(), true))) return 1;

  std::printf("%-8s %14s %14s %8s %14s\n", "threads", "reports ns", "silent ns", "ratio",
              "ring dropped");
  for (const int threads : {1, 3}) {
    // New observers for each thread count, so no state of theirs carries over from the previous
    // row.
    std::vector<objptr_t<ms::IScanEventObserver>> reports(3);
    zeph::tasks::CreateTaskMalwareObserver(&locator, nullptr, reports[0].put());
    zeph::report::CreateMalwareScanReport(&locator, true, reports[1].put());
    zeph::report::CreateDetailedScanReport(&locator, data.c_str(), true,
                                           zeph::report::kOsModeActive, reports[2].put());
    // The results of the create calls aren't kept, so a failure shows up here as an empty pointer.
    for (auto& r : reports) {
      if (!r) return 1;
    }
    const Run full = Deliver(locator, reports, threads, objects);
    // Three silent observers match the three real ones, so the fan-out has the same width in both
    // runs and the ratio reflects the work inside the observers.
    std::vector<objptr_t<ms::IScanEventObserver>> silent(3);
    for (auto& s : silent) CreateSimpleObject<SilentObserverImpl>(s);
    const Run none = Deliver(locator, silent, threads, objects);
    std::printf("%-8d %14.1f %14.1f %8.2f %14llu\n", threads, full.ns_per_delivery,
                none.ns_per_delivery, full.ns_per_delivery / none.ns_per_delivery,
                static_cast<unsigned long long>(full.dropped));
    // Shows the row at once even when the output is a pipe, and keeps it if a later run aborts.
    std::fflush(stdout);
  }

  // The services are let go before the tracer objects, since they were created with a locator that
  // offers that tracer.
  locator.reports = nullptr;
  locator.settings = nullptr;
  locator.xml = nullptr;
  locator.plain = nullptr;
  locator.scrambled = nullptr;
  locator.tracer = nullptr;
  // Released from the front of the chain to its end, each user before what it writes to; the
  // directory goes last because trace.log lies in it.
  tracer->Release();
  formatter->Release();
  file->Release();
  std::filesystem::remove_all(dir);
  return 0;
}
