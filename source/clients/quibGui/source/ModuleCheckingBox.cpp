// The scan-progress panel.
#include "ModuleCheckingBox.h"

#include <QWidget>
#include <cmath>

#include "gui_util.h"

// Keeps the progress values of a scan and turns them into translated texts that leave as signals.
// The setters store a value in an atomic or under a mutex and, when `update` is set, call
// UpdateView on the caller's own thread, which rereads the state and emits the display signals.
// Between StartRefresh and StopRefresh the object's thread runs process, which derives the
// elapsed, run and remaining times and calls UpdateView each period. m_running links the two
// sides: StartRefresh sets it, the loop polls it, and StopRefresh clears it and waits for the
// thread.
CCIModuleCheckingBox::CCIModuleCheckingBox(QWidget* parent) : QThread(parent), m_counters(parent) {}

// The refresh loop uses the members, so the thread must have ended before they are destroyed. The
// qualified name states that this class's StopRefresh runs, as virtual dispatch goes no deeper in
// a destructor.
CCIModuleCheckingBox::~CCIModuleCheckingBox() { CCIModuleCheckingBox::StopRefresh(); }

std::uint32_t CCIModuleCheckingBox::GetExploredCount() { return m_explored.load(); }

void CCIModuleCheckingBox::SetExploredCount(std::uint32_t count, bool update) {
  m_explored.store(count);
  if (update) UpdateView();
}

std::uint32_t CCIModuleCheckingBox::GetFoundCount() { return m_found.load(); }

void CCIModuleCheckingBox::SetFoundCount(std::uint32_t count, bool update) {
  m_found.store(count);
  if (update) UpdateView();
}

std::uint32_t CCIModuleCheckingBox::GetNeutralizedCount() { return m_neutralized.load(); }

void CCIModuleCheckingBox::SetNeutralizedCount(std::uint32_t count, bool update) {
  m_neutralized.store(count);
  if (update) UpdateView();
}

std::uint32_t CCIModuleCheckingBox::GetQuarantinedCount() { return m_quarantined.load(); }

void CCIModuleCheckingBox::SetQuarantinedCount(std::uint32_t count, bool update) {
  m_quarantined.store(count);
  if (update) UpdateView();
}

float CCIModuleCheckingBox::GetProgress() { return m_progress.load(); }

void CCIModuleCheckingBox::SetProgress(float percent, bool update) {
  m_progress.store(percent);
  if (update) UpdateView();
}

std::wstring CCIModuleCheckingBox::GetCheckingObject() {
  const std::lock_guard<std::mutex> lock(m_objectNameLock);
  return m_objectName;
}

void CCIModuleCheckingBox::SetCheckingObject(const std::wstring& name, bool update) {
  {
    std::unique_lock<std::mutex> lock(m_objectNameLock, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the display is copying the name: the next one replaces it
    m_objectName = name;
  }
  // The inner scope has released the lock by now. UpdateView calls GetCheckingObject, which takes
  // the same non-recursive mutex, so calling it under the lock would deadlock.
  if (update) UpdateView();
}

std::wstring CCIModuleCheckingBox::GetStatus() {
  const std::lock_guard<std::mutex> lock(m_statusLock);
  return m_status;
}

void CCIModuleCheckingBox::SetStatus(const std::wstring& status, bool update) {
  {
    // Waits for the lock, unlike SetCheckingObject, so a status is not dropped when the display is
    // reading the old one.
    const std::lock_guard<std::mutex> lock(m_statusLock);
    m_status = status;
  }
  if (update) UpdateView();
}

// A partial reset clears the object name and the progress and keeps the counts and times. The
// values change without a refresh, so the display follows at the next UpdateView; in a full reset
// the title alone is sent at once, because it is not stored here.
void CCIModuleCheckingBox::Reset(bool full) {
  SetCheckingObject(std::wstring(), false);
  SetProgress(0.0F, false);
  if (!full) return;
  SetExploredCount(0, false);
  SetFoundCount(0, false);
  SetNeutralizedCount(0, false);
  SetQuarantinedCount(0, false);
  m_startTime.store(gui_util::MonotonicMilliseconds());
  m_elapsed.store(0);
  SetFinishing(0);
  ShowTitle(std::wstring());
}

// True when all bits of the mask are set, not just one: flags 0x04 with mask 0x14 give false. A
// zero mask gives true.
bool CCIModuleCheckingBox::HasVisualizationFlags(unsigned long mask) {
  return (m_flags.load() & mask) == mask;
}

unsigned long CCIModuleCheckingBox::GetVisualizationFlags() { return m_flags.load(); }

// The flags are stored before UpdateView because the comma after the explored count depends on
// them. With 0x804 the idle page is chosen and the row flags are not sent, yet the stored 0x04
// still adds the comma.
void CCIModuleCheckingBox::SetVisualizationFlags(unsigned long flags) {
  m_flags.store(flags);
  UpdateView();
  if ((flags & kIdleStep) != 0) {
    emit ShowScaningStep(0);
    return;
  }
  emit ShowScaningStep(1);
  emit SetVisualizationFlagsSignal(flags);
}

// Nothing in the program sets or reads the caption.
std::wstring CCIModuleCheckingBox::GetCaption() { return m_caption; }
void CCIModuleCheckingBox::SetCaption(const std::wstring& caption) { m_caption = caption; }

void CCIModuleCheckingBox::ShowTitle(const char* title) { ShowTitle(gui_util::TrToWString(title)); }

void CCIModuleCheckingBox::ShowTitle(const std::wstring& title) {
  emit SetTitle(QString::fromStdWString(title));
}

std::uint64_t CCIModuleCheckingBox::IsFinishing() { return m_finishing.load(); }
void CCIModuleCheckingBox::SetFinishing(std::uint64_t value) { m_finishing.store(value); }

CCICheckingCountersStorage* CCIModuleCheckingBox::GetCountersStorage() { return &m_counters; }

bool CCIModuleCheckingBox::StartRefresh() {
  // The exchange lets one of several simultaneous callers start the thread; the others get false.
  if (m_running.exchange(true)) return false;
  start(QThread::InheritPriority);
  return true;
}

bool CCIModuleCheckingBox::StopRefresh() {
  // Returns true at once when no refresh is running. Otherwise the wait can last for the rest of
  // the loop's current sleep, up to about kRefreshPeriod.
  if (!m_running.exchange(false)) return true;
  return wait();
}

QString CCIModuleCheckingBox::CountText(std::uint32_t count, bool comma) const {
  // The second argument of tr tells translators which form is meant. Zero takes the plural: 0
  // gives "0 objects", 1 gives "1 object", and 3 with the comma gives "3 objects,".
  const QString word =
      count == 1 ? tr("object", "one object") : tr("objects", "ten, eleven objects");
  return (comma ? QStringLiteral("%1 %2,") : QStringLiteral("%1 %2")).arg(count).arg(word);
}

QString CCIModuleCheckingBox::FoundSummary(std::uint32_t count) const {
  if (count == 0) return tr("no threats found");
  return gui_util::PluralForm(count, tr("detected %1 object", "one object"),
                              tr("detected %1 objects", "two, three or four objects"),
                              tr("detected %1 objects", "ten, eleven objects"))
      .arg(count);
}

void CCIModuleCheckingBox::UpdateView() {
  emit UpdateDuringTime(gui_util::FormatDuration(m_elapsed.load(), false));
  emit UpdateFinishTime(gui_util::FormatDuration(static_cast<qint64>(m_remaining.load()), false));
  // The cast drops the fraction, so 45.9 is shown as 45.
  emit SetProcessCoeffSignal(static_cast<int>(m_progress.load()));
  emit SetQuarantinedObjects(CountText(m_quarantined.load(), false));
  emit SetNeutralizedObjects(CountText(m_neutralized.load(), false));
  // Read once so that both texts below show the same number even if another thread changes the
  // count in between.
  const std::uint32_t found = m_found.load();
  emit SetFoundObjects(CountText(found, false));
  emit SetObjectWasFound(FoundSummary(found));
  const bool comma = (m_flags.load() & (0x04UL | 0x10UL)) != 0;
  emit SetExploredObjects(CountText(m_explored.load(), comma));
  emit SetCheckingObjectName(QString::fromStdWString(GetCheckingObject()));
  emit SetStatusOfScan(QString::fromStdWString(GetStatus()));
}

// The maximum is passed on without being stored, so later refreshes do not repeat it.
void CCIModuleCheckingBox::SetProgressMaximum(int maximum) {
  emit SetProgressMaximumSignal(maximum);
}

void CCIModuleCheckingBox::SetUserCountersVisible(bool bVisible) {
  m_counters.setVisible(bVisible);
}

// Assumes the rest goes at the average pace so far: 30000 ms at 25 percent give 30000 * 75 / 25 =
// 90000 ms. At 100 percent or more nothing is left and the result is 0.
std::uint64_t CCIModuleCheckingBox::EstimateRemaining(qint64 runMilliseconds, float percent) {
  // Written as a negation so that NaN is caught together with zero and the negative "not known
  // yet" value, before the division.
  if (!(percent > 0.0F)) return 0;
  const float left = static_cast<float>(runMilliseconds) * (100.0F - percent) / percent;
  if (!(left > 0.0F)) return 0;
  constexpr float kLongest = 1.8e19F;  // below 2^64
  // Converting a float beyond the range of the integer type is undefined, so a huge estimate, as
  // from a tiny percentage, is capped first.
  if (!(left < kLongest)) return static_cast<std::uint64_t>(kLongest);
  return static_cast<std::uint64_t>(std::trunc(left));
}

void CCIModuleCheckingBox::process() {
  m_runTime.store(0);
  m_remaining.store(0);
  const qint64 begin = gui_util::MonotonicMilliseconds();
  // The loop start stays fixed while the thread runs, whereas a full Reset moves m_startTime. The
  // elapsed time can therefore restart in mid-loop while the run time behind the estimate goes on.
  m_loopStartTime.store(begin);
  m_startTime.store(begin);
  while (m_running.load()) {
    const qint64 now = gui_util::MonotonicMilliseconds();
    const qint64 run = now - m_loopStartTime.load();
    m_runTime.store(run);
    m_elapsed.store(now - m_startTime.load());
    m_remaining.store(EstimateRemaining(run, m_progress.load()));
    UpdateView();
    QThread::msleep(kRefreshPeriod);
  }
  emit finished();
}

// No event loop is started, so the thread ends as soon as process returns.
void CCIModuleCheckingBox::run() { process(); }
