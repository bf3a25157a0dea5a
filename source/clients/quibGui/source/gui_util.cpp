// Text, duration, plural, environment-list and DPI helpers of the interface.
#include "gui_util.h"

#include <QCoreApplication>
#include <QTranslator>
#include <atomic>
#include <chrono>

namespace gui_util {
namespace {
// Text is translated along two paths that share this context: TrToWString and FormatDuration ask
// the application object, so they use the translators installed there, while Translate asks the
// one module translator directly. That translator and the replaceable clock are the state callers
// can change; both are plain pointers in atomics, so storing a new one never frees the old one.
// Both environment functions split entries through EntryName and so agree on what a name is. The
// scaling helpers at the end share one DPI factor.
constexpr char kContext[] = "qtgui";
std::atomic<QTranslator*> g_moduleTranslator{nullptr};
std::atomic<MonotonicClock> g_monotonicClock{nullptr};

// The name of a NAME=value entry: the text before the first "=", or the whole entry.
QStringView EntryName(const QString& entry) {
  // The returned view points into the entry's own characters, so it must not outlive that string.
  const int equals = entry.indexOf(QLatin1Char('='));
  return equals < 0 ? QStringView(entry) : QStringView(entry).left(equals);
}
}  // namespace

std::wstring TrToWString(const char* source) {
  if (source == nullptr) return {};
  const QString text = QCoreApplication::instance() == nullptr
                           ? QString::fromUtf8(source)
                           : QCoreApplication::translate(kContext, source, nullptr, -1);
  return text.toStdWString();
}

QTranslator* ModuleTranslator() { return g_moduleTranslator.load(); }

void SetModuleTranslator(QTranslator* translator) { g_moduleTranslator.store(translator); }

QString Translate(const QString& source) {
  QTranslator* translator = ModuleTranslator();
  if (translator == nullptr) return source;
  const QByteArray key = source.toLocal8Bit();
  const QString translated = translator->translate(kContext, key.constData(), nullptr, -1);
  // QTranslator answers a missing entry with a null string, so the empty test covers both that and
  // an entry translated to nothing.
  return translated.isEmpty() ? source : translated;
}

QString FormatDuration(qint64 milliseconds, bool limit) {
  // For example, 93784000 ms is 93784 s: 4 seconds, 3 minutes, 2 hours and 1 day, shown as
  // "1:02:03:04".
  const auto seconds = static_cast<qint32>(milliseconds / 1000);
  const qint32 secs = seconds % 60;
  const qint32 mins = (seconds / 60) % 60;
  const qint32 hours = (seconds / 3600) % 24;
  const qint32 days = (seconds / 86400) % 365;
  if (limit && hours >= 2) return QCoreApplication::translate(kContext, "more than hour");
  const QLatin1Char zero('0');
  if (days > 0) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(days)
        .arg(hours, 2, 10, zero)
        .arg(mins, 2, 10, zero)
        .arg(secs, 2, 10, zero);
  }
  return QStringLiteral("%1:%2:%3")
      .arg(hours, 2, 10, zero)
      .arg(mins, 2, 10, zero)
      .arg(secs, 2, 10, zero);
}

QString PluralForm(unsigned n, const QString& one, const QString& few, const QString& many) {
  // The tens digit takes out the teens: 21 gives one and 22 few, but 11, 12 and 112 give many.
  const unsigned tens = (n / 10) % 10;
  const unsigned units = n % 10;
  if (units == 1 && tens != 1) return one;
  if (units >= 2 && units <= 4 && tens != 1) return few;
  return many;
}

QString JoinArguments(const QStringList& items, int quoting) {
  QString joined;
  for (const QString& item : items) {
    if (item.isEmpty()) continue;
    if (!joined.isEmpty()) joined += QLatin1Char(' ');
    if (quoting == 1) {
      joined += QLatin1Char('"') + item + QLatin1Char('"');
    } else {
      joined += item;
    }
  }
  return joined;
}

QString FindEnvironmentValue(const QStringList& environment, const QString& name) {
  for (const QString& entry : environment) {
    const QStringView key = EntryName(entry);
    if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
    // Equal sizes mean that no "=" was found; the literal is empty but not null, which keeps this
    // case apart from a name that is absent.
    if (key.size() == entry.size()) return QStringLiteral("");
    // Only the first "=" separates, so "A=b=c" yields "b=c".
    return entry.mid(static_cast<int>(key.size()) + 1);
  }
  return {};
}

QStringList KeepEnvironmentKeys(const QStringList& environment, const QStringList& names) {
  QStringList kept;
  for (const QString& entry : environment) {
    const QStringView key = EntryName(entry);
    for (const QString& name : names) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) {
        kept.append(entry);
        // Stops after the first match, so a name listed twice does not duplicate the entry.
        break;
      }
    }
  }
  return kept;
}

qint64 MonotonicMilliseconds() {
  // The pointer is read once into a local, so a reset to null between the test and the call cannot
  // matter.
  if (MonotonicClock clock = g_monotonicClock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetMonotonicClock(MonotonicClock clock) { g_monotonicClock.store(clock); }

}  // namespace gui_util

namespace style_util {

double DpiScaled(double value) {
  // Computed once, on the first call, and kept when screens change.
  static const double factor = qt_defaultDpiX() / 96.0;
  return value * factor;
}

QSize DpiScaledSize(const QSize& size) {
  return {static_cast<int>(DpiScaled(size.width())), static_cast<int>(DpiScaled(size.height()))};
}

}  // namespace style_util
