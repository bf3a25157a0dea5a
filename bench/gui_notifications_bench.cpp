// A scan's per-object notifications (progress, an object's scan start and end, a threat, an
// object's disinfection start and end) from a scan thread through the graphical client into the
// real scan-progress panel and checking-details list, while the Qt thread is held in a modal box
// the whole time; side by side in the same run, the same calls on an observer that does nothing.
// Prints the notifications per second of both and the ratio. No assertion.
//
//   gui_notifications_bench [rounds of the six notifications]
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BusinessLogicGuiOqa.h"
#include "DetailsManager.h"
#include "ModuleCheckingBox.h"
#include "component/oqa/services/allocators.h"
#include "guiManager.h"
#include "gui_bench_support.h"
#include "offscreen_gui_app.h"
#include "silent_scan_observer.h"

namespace {

namespace ms = zeph::malware_scan;

// A tracer with every level off: the client writes no line.
class QuietTracerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::ITracer> {
 public:
  oqa::result_t GetMessageBuffer(std::uint32_t, char**, std::uint64_t) override {
    return oqa::rc::kNotMatched;
  }
  oqa::result_t CommitMessage(char*, std::uint64_t) override { return oqa::rc::kOk; }
};

// Answers the allocator and the quiet tracer.
class NotificationsLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                 public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator.get();
    if (iid == oqa::ITracer::kIid) found = &tracer;
    if (found == nullptr) return oqa::rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return oqa::rc::kOk;
  }
  oqa::objptr_t<oqa::IAllocator> allocator;
  oqa::AutoObject<QuietTracerImpl> tracer;
};

constexpr int kCallsPerRound = 6;

// Milliseconds for the rounds of the six per-object notifications on the observer.
double TimeRounds(ms::IScanEventObserver* observer, const ms::ObjectInfo& object,
                  const ms::ThreatInfo& threat, long rounds) {
  ms::ObjectScanResult clean;
  ms::ObjectDisinfectionResult skipped;
  return quibgui_bench::Ms([&] {
    for (long i = 0; i < rounds; ++i) {
      observer->OnProgress(static_cast<std::uint32_t>(i % 100));
      observer->OnObjectScanStarted(object);
      observer->OnObjectScanFinished(object, clean);
      observer->OnThreatDetected(threat);
      observer->OnObjectDisinfectionStarted(object, nullptr);
      observer->OnObjectDisinfectionFinished(threat, skipped);
    }
  });
}

double PerSecond(long rounds, double ms) {
  return ms > 0 ? static_cast<double>(rounds) * kCallsPerRound * 1000.0 / ms : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: gui_notifications_bench [rounds > 0]\n");
    return 2;
  }
  auto app = quibgui_bench::MakeOffscreenApp(argv[0]);
  oqa::AutoObject<NotificationsLocatorImpl> locator;
  if (oqa::Failed(oqa::services::CreatePlainAllocator(locator.allocator))) return 1;
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&locator);
  if (client == nullptr) {
    std::fprintf(stderr, "cannot make the client\n");
    return 1;
  }

  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  auto panel = std::make_unique<CCIModuleCheckingBox>(nullptr);
  gui->GetMainDlgManager().SetCheckingModule(panel.get());
  DetailsManager* details = gui->GetDetailsStore();
  details->Clear();
  if (details->GetHeadersCount() == 0) {
    details->InsertHeader(L"Event", -1);
    details->InsertHeader(L"Object", -1);
  }

  ms::ObjectInfo object(locator.allocator.get());
  object.path.path.assign(u"/home/user/Downloads/archive/document-0001.pdf");
  ms::ThreatInfo threat(locator.allocator.get());
  threat.object = object;
  threat.detectName.assign(u"Bench.Test.Object");
  oqa::AutoObject<bench_support::SilentObserverImpl> silent;

  double clientMs = 0;
  double silentMs = 0;
  bool heldThroughout = false;
  QMessageBox box(QMessageBox::Information, QStringLiteral("Held"),
                  QStringLiteral("The Qt thread waits in this box."));
  std::thread worker;
  QTimer::singleShot(0, &box, [&] {
    worker = std::thread([&] {
      client->OnScanStarted(ms::ScannerList(locator.allocator.get()), false);
      silentMs = TimeRounds(&silent, object, threat, rounds);
      clientMs = TimeRounds(client, object, threat, rounds);
      heldThroughout = box.isVisible();
      QMetaObject::invokeMethod(
          &box, [&box] { box.done(0); }, Qt::QueuedConnection);
    });
  });
  box.exec();
  worker.join();

  std::printf("per-object notifications, %ld rounds of %d, the Qt thread held in a modal box%s\n",
              rounds, kCallsPerRound, heldThroughout ? "" : " (box closed early)");
  std::printf("  %-44s %14.0f /s  %9.1f ms\n", "do-nothing observer", PerSecond(rounds, silentMs),
              silentMs);
  std::printf("  %-44s %14.0f /s  %9.1f ms\n", "client -> scan panel and details list",
              PerSecond(rounds, clientMs), clientMs);
  std::printf("  ratio (client time / do-nothing time): %.1f\n",
              silentMs > 0 ? clientMs / silentMs : 0.0);
  std::printf("  panel: %u explored, %u found; details lines %d\n", panel->GetExploredCount(),
              panel->GetFoundCount(), details->GetLinesCount());

  panel->StopRefresh();
  gui->GetMainDlgManager().SetCheckingModule(nullptr);
  details->Clear();
  panel.reset();
  client->Release();
  return 0;
}
