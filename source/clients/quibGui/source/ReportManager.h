// The interface's wrappers over the product's report store: the listing, opening and deletion of
// reports by date, one report, and one event block whose events are read lazily into a cache.
// They turn the store's tick times, tagged values and references into Qt values. Used as values
// on the Qt thread; every copy holds its own reference on what it wraps.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>

#include "component/oqa/rtl/objptr.h"
#include "source/stores/report_manager.h"

// One event as the report views show it. A record without a valid time counts as not loaded.
struct ReportEventRecord {
  QString action;
  QString object;
  QString info;
  QDateTime time;

  // "[hh:mm:ss.zzz] action - object - info\n", or a null string without a time.
  QString ToString() const;
  // Detections, every disinfection step and every failure.
  bool IsImportant() const;
  QString GetAction() const { return action; }
  QString GetInfo() const { return info; }
};

class ReportEventsBlock : public QObject {
 public:
  ReportEventsBlock();
  explicit ReportEventsBlock(zeph::IReportEventBlock* block);
  ReportEventsBlock(const ReportEventsBlock& other);
  ReportEventsBlock& operator=(const ReportEventsBlock& other);
  ~ReportEventsBlock() override;

  bool IsValid() const { return static_cast<bool>(m_block); }
  int EventCount() const { return eventCount; }
  // The block's "Type" text (the kind of run); a null string when it cannot be read.
  QString GetType() const;
  // The index-th event, read from the store on first use and cached; the empty record outside
  // the block or when it cannot be read.
  ReportEventRecord GetEvent(int index);
  // How many records the cache holds (tests).
  int CachedCount() const { return static_cast<int>(cache.size()); }
  QString ToString() const { return {}; }

 private:
  int eventCount = 0;
  // The records read so far, by index (a hostile count must not size it).
  QHash<int, ReportEventRecord> cache;
  oqa::objptr_t<zeph::IReportEventBlock> m_block;
};

class Report : public QObject {
 public:
  Report();
  explicit Report(zeph::IReport* report);
  Report(const Report& other);
  Report& operator=(const Report& other);
  ~Report() override;

  bool IsValid() const { return static_cast<bool>(m_report); }
  // Whole seconds; invalid without a report or when the store fails.
  QDateTime GetCreationTime() const;
  std::uint32_t GetEventBlockCount() const;
  ReportEventsBlock GetEventBlock(std::uint32_t index) const;
  bool IsActive() const;
  QString ToString() const;

 private:
  oqa::objptr_t<zeph::IReport> m_report;
};

class ReportManager : public QObject {
 public:
  ReportManager();
  ~ReportManager() override;
  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  // Holds one reference on the store; null empties the wrapper.
  void SetReportManager(zeph::IReportManager* manager);
  Report GetActiveReport() const;
  // The days on which reports exist, ascending.
  void GetReportTimes(QVector<QDateTime>& out) const;
  // The reports' times in the inclusive range, with milliseconds.
  void GetReportTimesInRange(const QDateTime& from, const QDateTime& to,
                             QVector<QDateTime>& out) const;
  // The reports of the range that the store could open.
  void OpenReports(const QDateTime& from, const QDateTime& to, QVector<Report>& out) const;
  void DeleteReports(const QDateTime& from, const QDateTime& to) const;

 private:
  oqa::objptr_t<zeph::IReportManager> m_manager;
};
