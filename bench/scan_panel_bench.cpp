// A scan's per-object calls into the window's stores while the Qt thread is busy: three threads
// each set the current object on the scan-progress panel, count it without a refresh and add an
// "OK" line to the checking details, while the Qt thread works 200 ms in every 250 and the
// panel's refresh thread runs. Side by side in the same run: the same calls on a plain try-lock
// (the object name), atomics (the count) and a locked list (the line). Prints calls per second,
// the ratio and the most panel signals emitted but not yet delivered. No assertion.
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DetailsManager.h"
#include "ModuleCheckingBox.h"
#include "offscreen_gui_app.h"

namespace {

constexpr int kThreads = 3;
constexpr qint64 kRunMs = 3000;

// The plain counterparts of the panel's and the store's calls.
struct PlainStores {
  std::mutex nameLock;
  std::wstring name;
  std::atomic<std::uint32_t> explored{0};
  std::mutex linesLock;
  std::vector<std::pair<std::string, std::wstring>> lines;

  void Call(const std::wstring& object, std::uint32_t count) {
    if (nameLock.try_lock()) {
      name = object;
      nameLock.unlock();
    }
    explored.store(count);
    std::lock_guard<std::mutex> lock(linesLock);
    lines.emplace_back("OK", object);
  }
};

// Runs `call` on three threads while the Qt thread is busy 200 ms in every 250; calls per second.
template <class Call>
double RunBusy(Call call) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> calls{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring prefix = L"/usr/lib/x86_64-linux-gnu/thread" + std::to_wstring(t) + L"/";
      std::uint64_t done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        call(prefix + std::to_wstring(done % 1000) + L".so", static_cast<std::uint32_t>(done));
        ++done;
      }
      calls.fetch_add(done);
    });
  }
  QElapsedTimer run;
  run.start();
  while (run.elapsed() < kRunMs) {
    const qint64 busyUntil = run.elapsed() + 200;
    while (run.elapsed() < busyUntil) {
    }
    const qint64 freeUntil = run.elapsed() + 50;
    while (run.elapsed() < freeUntil) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  stop.store(true);
  for (auto& thread : threads) thread.join();
  const double seconds = static_cast<double>(run.elapsed()) / 1000.0;
  QCoreApplication::processEvents();
  return static_cast<double>(calls.load()) / seconds;
}

}  // namespace

int main(int, char** argv) {
  const auto app = quibgui_bench::MakeOffscreenApp(argv[0]);

  CCIModuleCheckingBox panel(nullptr);
  DetailsManager details;
  details.InsertHeader(L"Event", -1);
  details.InsertHeader(L"Object", -1);
  // Emitted on the refresh thread, delivered on the Qt thread.
  std::atomic<long> emitted{0};
  std::atomic<long> delivered{0};
  std::atomic<long> mostPending{0};
  QObject receiver;
  QObject::connect(
      &panel, &CCIModuleCheckingBox::SetCheckingObjectName, &receiver,
      [&](const QString&) {
        const long pending = emitted.fetch_add(1) - delivered.load();  // earlier ones
        long most = mostPending.load();
        while (pending > most && !mostPending.compare_exchange_weak(most, pending)) {
        }
      },
      Qt::DirectConnection);
  QObject::connect(
      &panel, &CCIModuleCheckingBox::SetCheckingObjectName, &receiver,
      [&](const QString&) { delivered.fetch_add(1); }, Qt::QueuedConnection);
  panel.SetVisualizationFlags(0x1306);
  panel.StartRefresh();
  const double window = RunBusy([&](const std::wstring& object, std::uint32_t count) {
    panel.SetCheckingObject(object, false);
    panel.SetExploredCount(count, false);
    details.InsertLine(-1, 0, false, L"OK", object.c_str());
  });
  panel.StopRefresh();
  QCoreApplication::processEvents();
  const int lines = details.GetLinesCount();
  details.Clear();

  PlainStores plain;
  const double baseline =
      RunBusy([&](const std::wstring& object, std::uint32_t count) { plain.Call(object, count); });

  std::printf("scan panel bench: %d threads, %lld ms, Qt thread busy 200 ms in every 250\n",
              kThreads, static_cast<long long>(kRunMs));
  std::printf("  panel + details store : %12.0f calls/s (%d lines kept)\n", window, lines);
  std::printf("  try-lock, atomics, list: %12.0f calls/s\n", baseline);
  std::printf("  ratio (window / plain) : %12.3f\n", baseline > 0 ? window / baseline : 0.0);
  std::printf("  panel signals emitted %ld, delivered %ld, most pending %ld\n", emitted.load(),
              delivered.load(), mostPending.load());
  return 0;
}
