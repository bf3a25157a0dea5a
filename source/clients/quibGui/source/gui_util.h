// Text, duration, plural, environment-list and DPI helpers that every window of the interface
// uses. They run on the Qt thread; gui_util::TrToWString also on the client's threads.
#pragma once

#include <QtGui/qtguiglobal.h>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <string>

class QTranslator;

// Qt's default horizontal logical DPI of the GUI; Qt has no public header for it.
Q_GUI_EXPORT int qt_defaultDpiX();

namespace gui_util {

// The source text translated in the context "qtgui" as UCS-4; before the application object
// exists, the UTF-8 source text itself. A null text gives an empty string.
std::wstring TrToWString(const char* source);

// The source text looked up in the module's catalogue (context "qtgui"); the text itself when no
// catalogue is loaded or it has no entry.
QString Translate(const QString& source);

// The module-wide translator that the interface thread loads its catalogue into; null until then.
QTranslator* ModuleTranslator();
void SetModuleTranslator(QTranslator* translator);

// "hh:mm:ss", or "d:hh:mm:ss" from one day on; with `limit`, the translation of "more than hour"
// once the hours field reaches 2.
QString FormatDuration(qint64 milliseconds, bool limit);

// One of three forms by the Russian rule for the count n.
QString PluralForm(unsigned n, const QString& one, const QString& few, const QString& many);

// The non-empty items separated by one blank; quoting mode 1 wraps each in double quotes
// (without escaping). For log lines only: the result is never run as a command line.
QString JoinArguments(const QStringList& items, int quoting);

// The value of the first NAME=value entry whose name equals `name` regardless of case ("" for an
// entry without "="), or a null string when none does.
QString FindEnvironmentValue(const QStringList& environment, const QString& name);

// The entries whose whole name equals one of `names` regardless of case, in their order: an
// allow-list, so that nothing but the named variables reaches a program started for the user.
QStringList KeepEnvironmentKeys(const QStringList& environment, const QStringList& names);

// Milliseconds of the monotonic clock that times the interface's animations and countdowns (a
// clock of the day would jump at midnight and with every change of the system time).
qint64 MonotonicMilliseconds();
// Replaces that clock (tests step it by hand); null restores the system's monotonic clock.
using MonotonicClock = qint64 (*)();
void SetMonotonicClock(MonotonicClock clock);

}  // namespace gui_util

namespace style_util {

// The value times the DPI factor, qt_defaultDpiX() / 96, computed once per process.
double DpiScaled(double value);
// Both dimensions scaled by the DPI factor, truncated.
QSize DpiScaledSize(const QSize& size);
// The value scaled by the DPI factor, truncated toward zero.
inline int DpiScaledInt(double value) { return static_cast<int>(DpiScaled(value)); }

}  // namespace style_util
