// The state behind the main window's progress page. The client reports a scan's counts,
// progress, current object, status, title and row flags from its own threads; the panel turns
// them into texts and hands them to the window only through its signals, which reach the widgets
// queued on the Qt thread. A thread of its own refreshes the whole display four times a second.
#pragma once

#include <QColor>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "UserCounters.h"

class CCICheckingModule {
 public:
  virtual std::uint32_t GetExploredCount() = 0;
  virtual void SetExploredCount(std::uint32_t count, bool update) = 0;
  virtual std::uint32_t GetFoundCount() = 0;
  virtual void SetFoundCount(std::uint32_t count, bool update) = 0;
  virtual std::uint32_t GetNeutralizedCount() = 0;
  virtual void SetNeutralizedCount(std::uint32_t count, bool update) = 0;
  virtual std::uint32_t GetQuarantinedCount() = 0;
  virtual void SetQuarantinedCount(std::uint32_t count, bool update) = 0;
  virtual float GetProgress() = 0;
  // A percentage; negative while it is not known yet.
  virtual void SetProgress(float percent, bool update) = 0;
  virtual std::wstring GetCheckingObject() = 0;
  // Never waits: a name that arrives while the display copies the current one is dropped.
  virtual void SetCheckingObject(const std::wstring& name, bool update) = 0;
  virtual std::wstring GetStatus() = 0;
  virtual void SetStatus(const std::wstring& status, bool update) = 0;
  virtual void Reset(bool full) = 0;
  virtual bool HasVisualizationFlags(unsigned long mask) = 0;
  virtual unsigned long GetVisualizationFlags() = 0;
  virtual void SetVisualizationFlags(unsigned long flags) = 0;
  virtual std::wstring GetCaption() = 0;
  virtual void SetCaption(const std::wstring& caption) = 0;
  // The text is translated in the context "qtgui".
  virtual void ShowTitle(const char* title) = 0;
  virtual void ShowTitle(const std::wstring& title) = 0;
  virtual std::uint64_t IsFinishing() = 0;
  virtual void SetFinishing(std::uint64_t value) = 0;
  virtual CCICheckingCountersStorage* GetCountersStorage() = 0;
  virtual bool StartRefresh() = 0;
  // Waits for the refresh thread; never from that thread.
  virtual bool StopRefresh() = 0;
  virtual void UpdateView() = 0;

 protected:
  CCICheckingModule() = default;
  ~CCICheckingModule() = default;
  CCICheckingModule(const CCICheckingModule&) = default;
  CCICheckingModule& operator=(const CCICheckingModule&) = default;
};

class CCIModuleCheckingBox : public QThread, public CCICheckingModule {
  Q_OBJECT

 public:
  // The flags that keep the idle page and send no row flags.
  static constexpr unsigned long kIdleStep = 0x800;
  // The milliseconds between two refreshes.
  static constexpr unsigned long kRefreshPeriod = 250;

  explicit CCIModuleCheckingBox(QWidget* parent);
  ~CCIModuleCheckingBox() override;

  std::uint32_t GetExploredCount() override;
  void SetExploredCount(std::uint32_t count, bool update) override;
  std::uint32_t GetFoundCount() override;
  void SetFoundCount(std::uint32_t count, bool update) override;
  std::uint32_t GetNeutralizedCount() override;
  void SetNeutralizedCount(std::uint32_t count, bool update) override;
  std::uint32_t GetQuarantinedCount() override;
  void SetQuarantinedCount(std::uint32_t count, bool update) override;
  float GetProgress() override;
  void SetProgress(float percent, bool update) override;
  std::wstring GetCheckingObject() override;
  void SetCheckingObject(const std::wstring& name, bool update) override;
  std::wstring GetStatus() override;
  void SetStatus(const std::wstring& status, bool update) override;
  void Reset(bool full) override;
  bool HasVisualizationFlags(unsigned long mask) override;
  unsigned long GetVisualizationFlags() override;
  void SetVisualizationFlags(unsigned long flags) override;
  std::wstring GetCaption() override;
  void SetCaption(const std::wstring& caption) override;
  void ShowTitle(const char* title) override;
  void ShowTitle(const std::wstring& title) override;
  std::uint64_t IsFinishing() override;
  void SetFinishing(std::uint64_t value) override;
  CCICheckingCountersStorage* GetCountersStorage() override;
  bool StartRefresh() override;
  bool StopRefresh() override;
  void UpdateView() override;

  // Outside the client's interface.
  void SetProgressMaximum(int maximum);
  UserCountersStorage& CountersStorage() { return m_counters; }
  qint64 ElapsedMilliseconds() const { return m_elapsed.load(); }
  qint64 RunMilliseconds() const { return m_runTime.load(); }
  std::uint64_t RemainingMilliseconds() const { return m_remaining.load(); }
  // The estimate of the time left after `runMilliseconds` at `percent`; 0 while it is unknown.
  static std::uint64_t EstimateRemaining(qint64 runMilliseconds, float percent);
  // Holds the object-name lock, as the display does while it copies the name (for tests).
  std::unique_lock<std::mutex> HoldObjectNameLock() {
    return std::unique_lock<std::mutex>(m_objectNameLock);
  }

 public slots:
  void SetUserCountersVisible(bool bVisible);
  // The refresh loop.
  void process();

 signals:
  void ShowScaningStep(int step);
  void SetVisualizationFlagsSignal(ulong dwFlags);
  void SetExploredObjects(QString nExploredObjects);
  void SetFoundObjects(QString nFoundObjects);
  void SetObjectWasFound(QString strWasFoundObjects);
  void SetNeutralizedObjects(QString nNeutralizedObjects);
  void SetQuarantinedObjects(QString nQuarantinedObjects);
  void SetProcessCoeffSignal(int nProcessValue);
  void SetProgressMaximumSignal(int nMaximum);
  void SetCheckingObjectName(QString strCheckingObject);
  void SetStatusOfScan(QString status);
  void UpdateDuringTime(QString duringTime);
  void UpdateFinishTime(QString finishTime);
  void SetTitle(QString title);
  void SetTitleColorSignal(QColor dwTitleColor);
  void finished();

 protected:
  void run() override;

 private:
  // "<count> object" or "<count> objects", with the comma when asked.
  QString CountText(std::uint32_t count, bool comma) const;
  QString FoundSummary(std::uint32_t count) const;

  std::atomic<bool> m_running{false};
  UserCountersStorage m_counters;
  // Times are readings of the interface's monotonic clock, in milliseconds.
  std::atomic<qint64> m_startTime{0};
  std::atomic<qint64> m_elapsed{0};
  std::atomic<std::uint32_t> m_explored{0};
  std::atomic<std::uint32_t> m_found{0};
  std::atomic<std::uint32_t> m_neutralized{0};
  std::atomic<std::uint32_t> m_quarantined{0};
  std::atomic<float> m_progress{0.0F};
  std::atomic<qint64> m_loopStartTime{0};
  std::atomic<qint64> m_runTime{0};
  std::atomic<std::uint64_t> m_remaining{0};
  std::mutex m_objectNameLock;
  std::wstring m_objectName;
  std::mutex m_statusLock;
  std::wstring m_status;
  std::atomic<unsigned long> m_flags{0};
  std::wstring m_caption;
  std::atomic<std::uint64_t> m_finishing{0};
};
