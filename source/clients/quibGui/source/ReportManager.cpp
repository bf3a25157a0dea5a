// The report wrappers.
#include "ReportManager.h"

#include <QStringList>
#include <limits>
#include <new>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/types/variant.h"

namespace {

using oqa::datetime::datetime_t;
using oqa::types::variant_t;

// Ticks since 1970 to whole seconds, truncating toward zero.
QDateTime ReportSecondsOf(datetime_t ticks) {
  // The division drops the part below a second, so times that came out of here can't tell apart
  // two reports made within the same second.
  return QDateTime::fromSecsSinceEpoch(ticks / oqa::datetime::kTicksPerSecond);
}

// A range bound: its whole POSIX seconds as an unsigned 32-bit value (all ones for an invalid
// or unrepresentable time), in ticks.
datetime_t ReportBoundOf(const QDateTime& bound) {
  // An invalid time and one before 1970 both end up negative and take the all-ones value, the
  // latest bound there is. An invalid upper bound thus leaves the range open at the top, while an
  // invalid lower bound moves its start to that far end. Any fraction of a second in the bound is
  // dropped.
  const qint64 seconds = bound.isValid() ? bound.toSecsSinceEpoch() : -1;
  const std::uint32_t posix = seconds < 0 || seconds > std::numeric_limits<std::uint32_t>::max()
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : static_cast<std::uint32_t>(seconds);
  datetime_t ticks = 0;
  oqa::datetime::FromPosix(posix, 0, ticks);
  return ticks;
}

// A named UTF-16 value of the node as text; a null string when it cannot be read.
QString ReportTextOf(oqa::IStorage* node, const char* name) {
  // The value starts out as an empty UTF-16 string, and the tag is checked after the read because
  // the node may hold another type under that name, which must not be read as text.
  variant_t value = variant_t::FromU16String(oqa::types::u16string_t());
  if (oqa::Failed(node->GetValue(name, &value, 0)) || value.tag() != variant_t::kU16String) {
    return {};
  }
  const auto& text = value.get<oqa::types::u16string_t>();
  // fromUtf16 copies the characters, so the result stays valid after the local variant is gone.
  return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

// Releases every report of a store's list.
void ReleaseReportList(zeph::ReportList& list) {
  // Each slot is set to null once released, so the list keeps no pointer to a report it no longer
  // holds, and a second pass over it would do nothing.
  for (std::uint64_t i = 0; i < list.size(); ++i) {
    if (list[i] != nullptr) list[i]->Release();
    list[i] = nullptr;
  }
}

}  // namespace

// ---- ReportEventRecord
// ---------------------------------------------------------------------------

QString ReportEventRecord::ToString() const {
  if (!time.isValid()) return {};
  // The four texts go into one arg call, which fills the places in a single pass. An object path
  // that itself contains "%4" is therefore printed as it is; chained calls would replace it.
  return QStringLiteral("[%1] %2 - %3 - %4\n")
      .arg(time.toString(QStringLiteral("hh:mm:ss.zzz")), action, object, info);
}

// "Detect" has to be the whole action, while the other marks may stand anywhere in it, with case
// respected: "Delete failed" matches by "Delete", but "Detected" matches nothing. A record without
// a time is never important.
bool ReportEventRecord::IsImportant() const {
  if (!time.isValid()) return false;
  if (action == QLatin1String("Detect")) return true;
  static const char* const kMarks[] = {"Delete",       "Restore", "Cure",
                                       "Disinfection", "error",   "fail"};
  for (const char* mark : kMarks) {
    if (action.contains(QLatin1String(mark), Qt::CaseSensitive)) return true;
  }
  return false;
}

// ---- ReportEventsBlock
// ---------------------------------------------------------------------------

ReportEventsBlock::ReportEventsBlock() = default;

// The event count is read once here and bounds each later GetEvent. It stays 0 for a null block or
// a failed read, so such a block behaves as an empty one.
ReportEventsBlock::ReportEventsBlock(zeph::IReportEventBlock* block) : m_block(block) {
  std::uint32_t count = 0;
  if (m_block && oqa::Succeeded(m_block->GetNodeCount(&count))) {
    // A count beyond the int range is clamped; the cache grows only with what is read.
    eventCount = count > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
                     ? std::numeric_limits<int>::max()
                     : static_cast<int>(count);
  }
}

// QObject can't be copied, so the base starts afresh. The cache is left behind too: the copy
// shares the store's block through its own reference and reads the events again when asked.
ReportEventsBlock::ReportEventsBlock(const ReportEventsBlock& other)
    : QObject(), eventCount(other.eventCount), m_block(other.m_block) {}

// The new reference is taken into a local before the old one is given up, so assigning a block to
// itself can't release it midway. The cache must be emptied because its indexes belong to the
// former block.
ReportEventsBlock& ReportEventsBlock::operator=(const ReportEventsBlock& other) {
  oqa::objptr_t<zeph::IReportEventBlock> held = other.m_block;
  m_block = std::move(held);
  cache.clear();
  eventCount = other.eventCount;
  return *this;
}

ReportEventsBlock::~ReportEventsBlock() = default;

QString ReportEventsBlock::GetType() const {
  if (!m_block) return {};
  return ReportTextOf(m_block.get(), "Type");
}

ReportEventRecord ReportEventsBlock::GetEvent(int index) {
  // The unsigned comparison covers both ends at once: index -1 becomes 4294967295, which is not
  // below any int count.
  if (!m_block || eventCount == 0 ||
      static_cast<unsigned>(index) >= static_cast<unsigned>(eventCount)) {
    return {};
  }
  const auto cached = cache.constFind(index);
  // A cached record without a valid time is not used, so an event whose time can't be read goes
  // back to the store on each call.
  if (cached != cache.constEnd() && cached->time.isValid()) return *cached;
  try {
    oqa::objptr_t<oqa::IStorage> event;
    if (oqa::Failed(m_block->GetNodeAt(static_cast<std::uint32_t>(index), event.put())) || !event) {
      return {};
    }
    ReportEventRecord record;
    // A time of another type or a failed read leaves record.time invalid, but the three texts are
    // still read and returned.
    variant_t time = variant_t::FromDateTime(0);
    if (oqa::Succeeded(event->GetValue("Time", &time, 0)) && time.tag() == variant_t::kDateTime) {
      const std::int64_t fileTime = time.get<std::int64_t>();
      // The framework rejects file times below -1; such an event is shown without a time.
      if (fileTime >= -1) {
        datetime_t ticks = 0;
        oqa::datetime::FromFileTime(ticks, fileTime);
        // A tick is 100 ns, so 10000 of them make a millisecond: 25000 ticks give 2 ms. The
        // milliseconds are kept here because ToString prints them.
        record.time = QDateTime::fromMSecsSinceEpoch(ticks / 10000);
      }
    }
    record.action = ReportTextOf(event.get(), "Action");
    record.object = ReportTextOf(event.get(), "Object");
    record.info = ReportTextOf(event.get(), "Info");
    cache.insert(index, record);
    return record;
  } catch (const std::bad_alloc&) {
    // Running out of memory or a time that can't be converted costs this one event, shown as
    // empty, and not the whole view. Other exceptions pass on to the caller.
    return {};
  } catch (const oqa::datetime::TimeSystemError&) {
    return {};
  }
}

// ---- Report ------------------------------------------------------------------------------------

Report::Report() = default;

Report::Report(zeph::IReport* report) : m_report(report) {}

// As with the blocks, the QObject base is built new and the copy takes its own reference on the
// same report.
Report::Report(const Report& other) : QObject(), m_report(other.m_report) {}

Report& Report::operator=(const Report& other) {
  // Holding the new reference first keeps the report alive when it is assigned to itself.
  oqa::objptr_t<zeph::IReport> held = other.m_report;
  m_report = std::move(held);
  return *this;
}

Report::~Report() = default;

QDateTime Report::GetCreationTime() const {
  if (!m_report) return {};
  datetime_t ticks = oqa::datetime::kNoTime;
  // A failed call returns here, so the preset ticks are never turned into a date.
  if (oqa::Failed(m_report->GetCreationTime(&ticks))) return {};
  return ReportSecondsOf(ticks);
}

std::uint32_t Report::GetEventBlockCount() const {
  std::uint32_t count = 0;
  if (!m_report || oqa::Failed(m_report->GetEventBlockCount(&count))) return 0;
  return count;
}

ReportEventsBlock Report::GetEventBlock(std::uint32_t index) const {
  if (!m_report) return {};
  oqa::objptr_t<zeph::IReportEventBlock> block;
  if (oqa::Failed(m_report->GetEventBlock(index, block.put())) || !block) return {};
  // The returned wrapper takes its own reference before the local pointer drops the one that
  // GetEventBlock filled in.
  return ReportEventsBlock(block.get());
}

bool Report::IsActive() const { return m_report && m_report->IsActive(); }

QString Report::ToString() const {
  QString text;
  const std::uint32_t count = GetEventBlockCount();
  for (std::uint32_t i = 0; i < count; ++i) text += GetEventBlock(i).ToString();
  return text;
}

// ---- ReportManager -----------------------------------------------------------------------------

ReportManager::ReportManager() = default;

ReportManager::~ReportManager() = default;

// The old store is let go before the new one is taken, so a caller that passes the manager already
// held must own a reference of its own.
void ReportManager::SetReportManager(zeph::IReportManager* manager) {
  m_manager = nullptr;
  m_manager = oqa::objptr_t<zeph::IReportManager>(manager);
}

Report ReportManager::GetActiveReport() const {
  if (!m_manager) return {};
  return Report(m_manager->GetActiveReport());
}

// The output is emptied before anything can fail, so an empty list means no reports, no store or a
// failed call alike.
void ReportManager::GetReportTimes(QVector<QDateTime>& out) const {
  out.clear();
  if (!m_manager) return;
  zeph::ReportTimes times;
  if (oqa::Failed(m_manager->GetReportTimes(&times))) return;
  for (std::uint64_t i = 0; i < times.size(); ++i) out.append(ReportSecondsOf(times[i]));
}

void ReportManager::GetReportTimesInRange(const QDateTime& from, const QDateTime& to,
                                          QVector<QDateTime>& out) const {
  out.clear();
  if (!m_manager) return;
  const datetime_t first = ReportBoundOf(from);
  const datetime_t last = ReportBoundOf(to);
  zeph::ReportTimes times;
  if (oqa::Failed(m_manager->GetReportTimesInRange(&first, &last, &times))) return;
  for (std::uint64_t i = 0; i < times.size(); ++i) {
    // Unlike GetReportTimes, this keeps the milliseconds, so two reports started within one second
    // remain distinct.
    out.append(QDateTime::fromMSecsSinceEpoch(times[i] / 10000));
  }
}

void ReportManager::OpenReports(const QDateTime& from, const QDateTime& to,
                                QVector<Report>& out) const {
  out.clear();
  if (!m_manager) return;
  const datetime_t first = ReportBoundOf(from);
  const datetime_t last = ReportBoundOf(to);
  zeph::ReportList reports;
  // The list arrives holding a reference on each report. Every Report appended adds its own, after
  // which the list's references are released on all paths: after success, after a failed call that
  // filled part of the list, and when growing the vector throws.
  const oqa::result_t r = m_manager->OpenReports(&first, &last, &reports);
  if (oqa::Succeeded(r)) {
    try {
      out.reserve(static_cast<int>(reports.size()));
      for (std::uint64_t i = 0; i < reports.size(); ++i) out.append(Report(reports[i]));
    } catch (...) {
      ReleaseReportList(reports);
      throw;
    }
  }
  ReleaseReportList(reports);
}

// The bounds are converted as for OpenReports, so the same two times address the same range. The
// store's result isn't passed on; a caller that needs to know what is left has to list the reports
// again.
void ReportManager::DeleteReports(const QDateTime& from, const QDateTime& to) const {
  if (!m_manager) return;
  const datetime_t first = ReportBoundOf(from);
  const datetime_t last = ReportBoundOf(to);
  m_manager->DeleteReports(&first, &last);
}
