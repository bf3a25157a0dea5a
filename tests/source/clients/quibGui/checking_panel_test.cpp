// The scan-progress panel (texts, signals, its refresh thread over a stepped clock) and the
// counter rows.
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>

#include "ModuleCheckingBox.h"
#include "UserCounters.h"
#include "gui_test_support.h"

namespace {

// A clock that another thread may read while the test steps it.
std::atomic<qint64> g_panelClock{0};
// A plain function without captures, so that its address can be installed as the clock.
qint64 PanelClock() { return g_panelClock.load(); }

class CheckingPanelTest : public quibgui_test::GuiTest {
 protected:
  // The clock is process-wide. The panel member is already constructed when this body runs, so the
  // stepped clock applies from here on and not during its construction.
  CheckingPanelTest() { gui_util::SetMonotonicClock(&PanelClock); }
  ~CheckingPanelTest() override {
    // The refresh thread reads the clock, so it is stopped before the clock is taken away. Both
    // happen before the panel member is destroyed.
    panel.StopRefresh();
    gui_util::SetMonotonicClock(nullptr);
  }
  // The marker keeps "no signal yet" apart from a signal that carried an empty text, which the
  // reset test depends on.
  static QString Last(const QSignalSpy& spy) {
    return spy.isEmpty() ? QStringLiteral("<none>") : spy.last().at(0).toString();
  }
  CCIModuleCheckingBox panel{nullptr};
};

TEST_F(CheckingPanelTest, CountAndFoundTexts) {
  QSignalSpy explored(&panel, &CCIModuleCheckingBox::SetExploredObjects);
  QSignalSpy found(&panel, &CCIModuleCheckingBox::SetFoundObjects);
  QSignalSpy summary(&panel, &CCIModuleCheckingBox::SetObjectWasFound);
  QSignalSpy neutralized(&panel, &CCIModuleCheckingBox::SetNeutralizedObjects);
  QSignalSpy quarantined(&panel, &CCIModuleCheckingBox::SetQuarantinedObjects);
  // The two columns follow different plural rules. The count text is singular for 1 alone; the
  // summary is singular for numbers that end in 1 but not in 11. So 21 gives "21 objects" but
  // "detected 21 object", while 111 is plural in both.
  const struct {
    unsigned count;
    const char* text;
    const char* summary;
  } cases[] = {
      {0, "0 objects", "no threats found"},        {1, "1 object", "detected 1 object"},
      {2, "2 objects", "detected 2 objects"},      {4, "4 objects", "detected 4 objects"},
      {5, "5 objects", "detected 5 objects"},      {11, "11 objects", "detected 11 objects"},
      {21, "21 objects", "detected 21 object"},    {22, "22 objects", "detected 22 objects"},
      {101, "101 objects", "detected 101 object"}, {111, "111 objects", "detected 111 objects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    panel.SetQuarantinedCount(c.count, false);
    panel.SetNeutralizedCount(c.count, false);
    panel.SetExploredCount(c.count, false);
    // The first three setters pass false and only store their count. This one passes true, and
    // that single refresh has to send all five texts.
    panel.SetFoundCount(c.count, true);
    EXPECT_EQ(Last(found), QString::fromUtf8(c.text));
    EXPECT_EQ(Last(quarantined), QString::fromUtf8(c.text));
    EXPECT_EQ(Last(neutralized), QString::fromUtf8(c.text));
    EXPECT_EQ(Last(explored), QString::fromUtf8(c.text));
    EXPECT_EQ(Last(summary), QString::fromUtf8(c.summary));
  }
  // The explored text takes a comma when a processed row with something after it shows.
  const struct {
    unsigned long flags;
    const char* text;
  } commas[] = {{0x1306, "15 objects,"}, {0x130A, "15 objects"}, {0xF2, "15 objects,"}};
  panel.SetExploredCount(15, false);
  for (const auto& c : commas) {
    // The count was stored without a refresh, so the new text comes from the change of flags
    // alone.
    panel.SetVisualizationFlags(c.flags);
    EXPECT_EQ(Last(explored), QString::fromUtf8(c.text));
  }
}

TEST_F(CheckingPanelTest, FlagsStepsAndProgress) {
  QSignalSpy steps(&panel, &CCIModuleCheckingBox::ShowScaningStep);
  QSignalSpy flags(&panel, &CCIModuleCheckingBox::SetVisualizationFlagsSignal);
  QSignalSpy progress(&panel, &CCIModuleCheckingBox::SetProcessCoeffSignal);
  QSignalSpy finish(&panel, &CCIModuleCheckingBox::UpdateFinishTime);
  panel.SetVisualizationFlags(0x1306);
  ASSERT_EQ(steps.size(), 1);
  EXPECT_EQ(steps[0][0].toInt(), 1);
  ASSERT_EQ(flags.size(), 1);
  EXPECT_EQ(flags[0][0].value<ulong>(), 0x1306UL);
  // All the asked bits must be set: 0x1306 contains 0x1300, but 0x1301 also asks for bit 0x1,
  // which it lacks.
  EXPECT_TRUE(panel.HasVisualizationFlags(0x1300));
  EXPECT_FALSE(panel.HasVisualizationFlags(0x1301));

  panel.SetVisualizationFlags(0x800);
  ASSERT_EQ(steps.size(), 2);
  // 0x800 selects step 0, the idle page, where the flags before it selected step 1.
  EXPECT_EQ(steps[1][0].toInt(), 0);
  EXPECT_EQ(flags.size(), 1);  // the idle page sends no row flags

  panel.SetProgress(-1.0F, true);
  // The negative value goes through unchanged; it is not clamped to 0.
  EXPECT_EQ(progress.last().at(0).toInt(), -1);
  panel.SetProgress(99.9F, true);
  EXPECT_EQ(progress.last().at(0).toInt(), 99);  // truncated
  // The estimate is run * (100 - percent) / percent: 3000 ms at 25 % gives 3000 * 75 / 25 = 9000.
  // At or below 0 and at or above 100 it is 0, which avoids a division by zero and a negative
  // result in an unsigned type.
  const struct {
    qint64 run;
    float percent;
    std::uint64_t remaining;
  } estimates[] = {{10000, -1.0F, 0},  {10000, 0.0F, 0},   {10000, 50.0F, 10000},
                   {10000, 100.0F, 0}, {10000, 120.0F, 0}, {3000, 25.0F, 9000}};
  for (const auto& e : estimates) {
    SCOPED_TRACE(e.percent);
    EXPECT_EQ(CCIModuleCheckingBox::EstimateRemaining(e.run, e.percent), e.remaining);
  }

  // The loop over the stepped clock: 50 % after ten seconds leaves ten seconds.
  g_panelClock = 1000;
  panel.SetProgress(50.0F, false);
  ASSERT_TRUE(panel.StartRefresh());
  // A second start while the first is active is refused.
  EXPECT_FALSE(panel.StartRefresh());
  QElapsedTimer waited;
  waited.start();
  while (!panel.isRunning() && waited.elapsed() < 2000) QThread::msleep(5);
  // The loop must take its start time while the clock still reads 1000. If the clock moved first,
  // the elapsed time would come out as 0 and the estimate would never reach ten seconds.
  QThread::msleep(3 * CCIModuleCheckingBox::kRefreshPeriod / 2);  // the loop has started
  // 11000 - 1000 = 10000 ms elapsed, and at 50 % the same amount remains.
  g_panelClock = 11000;
  while (panel.RemainingMilliseconds() != 10000 && waited.elapsed() < 5000) QThread::msleep(5);
  EXPECT_EQ(panel.RemainingMilliseconds(), 10000U);
  EXPECT_EQ(panel.ElapsedMilliseconds(), 10000);
  EXPECT_TRUE(panel.StopRefresh());
  // Stopping a loop that has already ended still reports success, so the fixture's destructor may
  // stop it once more.
  EXPECT_TRUE(panel.StopRefresh());
  QCoreApplication::processEvents();
  EXPECT_EQ(Last(finish), QStringLiteral("00:00:10"));
}

TEST_F(CheckingPanelTest, ObjectNameUnderHeldLockIsDropped) {
  QSignalSpy names(&panel, &CCIModuleCheckingBox::SetCheckingObjectName);
  panel.SetCheckingObject(L"/srv/first", true);
  EXPECT_EQ(Last(names), QStringLiteral("/srv/first"));
  {
    auto held = panel.HoldObjectNameLock();
    std::thread scanner([this] { panel.SetCheckingObject(L"/srv/second", true); });
    // Joined while the lock is still held: a setter that waited for the lock would hang the test
    // here.
    scanner.join();  // returned without waiting
  }
  // The second name is lost, not kept for later; a scan thread gives up a name rather than wait
  // for the display.
  EXPECT_EQ(panel.GetCheckingObject(), L"/srv/first");
  EXPECT_EQ(names.size(), 1);  // nor refreshed
  panel.SetStatus(L"Scanner (1/3)", false);
  EXPECT_EQ(panel.GetStatus(), L"Scanner (1/3)");
}

TEST_F(CheckingPanelTest, ResetKeepsOrClearsTheScan) {
  QSignalSpy titles(&panel, &CCIModuleCheckingBox::SetTitle);
  QSignalSpy explored(&panel, &CCIModuleCheckingBox::SetExploredObjects);
  panel.ShowTitle("Scan in progress...");
  EXPECT_EQ(Last(titles), QStringLiteral("Scan in progress..."));
  panel.SetExploredCount(7, false);
  panel.SetFoundCount(2, false);
  panel.SetProgress(40.0F, false);
  panel.SetCheckingObject(L"/srv/x", false);
  panel.SetFinishing(1);

  // Without the full reset the counts, the title and the finishing mark stay; only the progress
  // and the object name are cleared.
  panel.Reset(false);
  EXPECT_EQ(titles.size(), 1);
  EXPECT_EQ(panel.GetExploredCount(), 7U);
  EXPECT_EQ(panel.GetFoundCount(), 2U);
  EXPECT_EQ(panel.GetProgress(), 0.0F);
  EXPECT_EQ(panel.GetCheckingObject(), L"");
  EXPECT_EQ(panel.IsFinishing(), 1U);
  EXPECT_TRUE(explored.isEmpty());  // no refresh of its own

  panel.Reset(true);
  ASSERT_EQ(titles.size(), 2);
  // An empty title was sent; had none been sent, the earlier "Scan in progress..." would still be
  // the last.
  EXPECT_EQ(Last(titles), QString());
  EXPECT_EQ(panel.GetExploredCount(), 0U);
  EXPECT_EQ(panel.GetFoundCount(), 0U);
  EXPECT_EQ(panel.IsFinishing(), 0U);
  EXPECT_TRUE(explored.isEmpty());
  // Reset changed the stored counts silently, so the zero reaches the labels only with this
  // refresh.
  panel.UpdateView();
  EXPECT_EQ(Last(explored), QStringLiteral("0 objects"));
}

TEST_F(CheckingPanelTest, TwoClientThreadsArriveInOrderPerThread) {
  // A receiver on the Qt thread, as the main window's labels are.
  QObject window;
  QStringList titles;
  // The context object lives on the test's thread, so titles emitted by the two workers are queued
  // to it. The lambda then runs on one thread and the list needs no lock.
  QObject::connect(&panel, &CCIModuleCheckingBox::SetTitle, &window,
                   [&titles](const QString& title) { titles << title; });
  const std::vector<const char*> scan = {"Scan in progress...", "Scan stops...", "Scan completed"};
  const std::vector<const char*> cure = {"Disinfection in progress...", "Disinfection completed"};
  // The flags set after each title put further calls between the titles, as a real scan does.
  const auto play = [this](const std::vector<const char*>& steps, unsigned long flags) {
    for (int round = 0; round < 50; ++round) {
      for (const char* title : steps) {
        panel.ShowTitle(title);
        panel.SetVisualizationFlags(flags);
      }
    }
  };
  std::thread scanner(play, scan, 0x1306UL);
  std::thread healer(play, cure, 0x302UL);
  scanner.join();
  healer.join();
  EXPECT_TRUE(titles.isEmpty());  // all of it queued
  QCoreApplication::processEvents();
  // 50 rounds of 3 scan titles and of 2 cure titles: 150 + 100 = 250.
  ASSERT_EQ(titles.size(), 250);
  // Picks out the titles of one thread, which works because the two lists share none, and expects
  // them to repeat in a cycle. How the two threads interleave is left open. The final count
  // catches titles missing from the end, which the cycle check alone would miss.
  const auto inOrder = [&titles](const std::vector<const char*>& steps) {
    size_t next = 0;
    int seen = 0;
    for (const QString& title : titles) {
      if (std::find_if(steps.begin(), steps.end(), [&title](const char* s) {
            return title == QLatin1String(s);
          }) == steps.end()) {
        continue;
      }
      if (title != QLatin1String(steps[next])) return false;
      next = (next + 1) % steps.size();
      ++seen;
    }
    return seen == static_cast<int>(steps.size()) * 50;
  };
  EXPECT_TRUE(inOrder(scan));
  EXPECT_TRUE(inOrder(cure));
}

// ---- counter rows ----------------------------------------------------------------------------

class CounterRowsTest : public quibgui_test::GuiTest {
 protected:
  // Declared first and so destroyed last: the storage and the spy go while their window still
  // exists.
  QWidget window;
  UserCountersStorage storage{&window};
  QSignalSpy changed{&storage, &UserCountersStorage::ChangedUserCounter};
  // The keys that CreatedCounter and DestoryCounter carried.
  QStringList created;
  QStringList destroyed;
  CounterRowsTest() {
    QObject::connect(&storage, &UserCountersStorage::CreatedCounter,
                     [this](const UserCounter& row) { created << row.Key(); });
    QObject::connect(&storage, &UserCountersStorage::DestoryCounter,
                     [this](const UserCounter& row) { destroyed << row.Key(); });
  }
};

TEST_F(CounterRowsTest, CreateLookUpAndValues) {
  CCICheckingCounter* counter = storage.CreateCounter(L"files");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(created.size(), 1);
  // A key that is already in use gives null instead of the existing row, and no second creation
  // signal.
  EXPECT_EQ(storage.CreateCounter(L"files"), nullptr);
  EXPECT_EQ(created.size(), 1);
  EXPECT_EQ(storage.GetCounter(L"files"), counter);
  EXPECT_EQ(storage.GetCounter(L"other"), nullptr);
  EXPECT_FALSE(storage.RemoveCounter(L"other"));
  EXPECT_TRUE(destroyed.isEmpty());

  auto* row = static_cast<UserCounter*>(counter);
  // The label is a child of the window and not of the row, so the row can stay hidden while its
  // label shows.
  EXPECT_EQ(row->GetLabel()->parent(), &window);
  EXPECT_EQ(counter->GetValue(), 0);  // an empty value label
  counter->SetValue(7);
  EXPECT_EQ(row->GetField()->text(), QStringLiteral("7"));
  counter->SetValue(7);
  // Setting 7 twice announces one change, because the second call alters nothing.
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toString(), QStringLiteral("files"));
  counter->SetValue(-3);
  EXPECT_EQ(counter->GetValue(), -3);
  counter->SetLabelText(L"Files:");
  EXPECT_EQ(counter->GetLabelText(), L"Files:");
  // Three changes so far: the value 7, the value -3 and the label text. The three texts set next
  // are stored without a signal.
  EXPECT_EQ(changed.size(), 3);
  counter->SetTexts(L"a", L"b", L"c");
  std::wstring a, b, c;
  counter->GetTexts(a, b, c);
  EXPECT_EQ(a + b + c, L"abc");
  EXPECT_EQ(changed.size(), 3);

  // The rows follow the storage's visibility; neither widget shows itself.
  window.show();
  storage.setVisible(true);
  EXPECT_TRUE(row->GetLabel()->isVisible());
  EXPECT_TRUE(row->GetField()->isVisible());
  EXPECT_FALSE(row->isVisible());
  EXPECT_FALSE(storage.isVisible());
  storage.setVisible(false);
  EXPECT_FALSE(row->GetField()->isVisible());
}

TEST_F(CounterRowsTest, RemoveAllInKeyOrderAndThreadedValues) {
  storage.CreateCounter(L"b");
  CCICheckingCounter* a = storage.CreateCounter(L"a");
  auto* aRow = static_cast<UserCounter*>(a);
  std::thread worker([a] { a->SetValue(5); });
  worker.join();
  // Reading the empty text here is sound because nothing has run the event loop since the worker
  // set the value.
  EXPECT_EQ(aRow->GetField()->text(), QString());  // queued to the Qt thread
  QCoreApplication::processEvents();
  EXPECT_EQ(aRow->GetField()->text(), QStringLiteral("5"));

  storage.RemoveAllCounters();
  // The rows were created as b, a, so this order comes from the keys.
  EXPECT_EQ(destroyed, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_TRUE(storage.IsEmpty());
  // The row still exists at this point, since its deletion is only posted; the pointer turns null
  // when it really goes.
  QPointer<UserCounter> gone(aRow);
  // processEvents does not carry out deferred deletions by itself, so they are asked for by type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

}  // namespace
