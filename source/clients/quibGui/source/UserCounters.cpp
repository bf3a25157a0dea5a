// The counter rows of the progress form.
#include "UserCounters.h"

#include <QMetaObject>

#include <new>

namespace {

// Keeps rows of two labels each in a map by key and tells listeners when a row appears, changes or
// goes. The storage creates a row and forwards its Changed signal as ChangedUserCounter. Caption
// and value exist only as label text: a setter compares it, asks the label through invokeMethod to
// show the new text, then emits the key. Rows are children of the storage's parent, so destroying
// the storage alone leaves them in place.
QString UserCounterKeyText(const std::wstring& key) { return QString::fromStdWString(key); }

void UserCounterInvokeVisible(QLabel* label, bool visible) {
  if (label == nullptr) return;
  // Called from the label's own thread this runs at once; from another thread it is posted to the
  // label's event loop, with a copy of the argument.
  QMetaObject::invokeMethod(label, "setVisible", Qt::AutoConnection, Q_ARG(bool, visible));
}

}  // namespace

UserCounter::UserCounter(const QString& key, QWidget* parent)
    : QWidget(parent), m_key(key), m_label(new QLabel(parent)), m_field(new QLabel(parent)) {
  // A child of the main window would show with it: the counter widget never does, its labels
  // only when the rows are switched on.
  QWidget::setVisible(false);
  m_label->QWidget::setVisible(false);
  m_field->QWidget::setVisible(false);
}

UserCounter::~UserCounter() {
  // QPointer turns null when Qt has already destroyed a label along with its page, so this deletes
  // only labels that still exist.
  delete m_label.data();
  delete m_field.data();
}

bool UserCounter::ShowText(QLabel* label, const QString& text) {
  if (label == nullptr || label->text() == text) return false;
  QMetaObject::invokeMethod(label, "setText", Qt::AutoConnection, Q_ARG(QString, text));
  return true;
}

std::wstring UserCounter::GetLabelText() {
  return m_label.isNull() ? std::wstring() : m_label->text().toStdWString();
}

void UserCounter::SetLabelText(const std::wstring& text) {
  if (ShowText(m_label, QString::fromStdWString(text))) emit Changed(m_key);
}

int UserCounter::GetValue() {
  if (m_field.isNull()) return 0;
  // A row whose label has gone also reads as 0, so callers can't tell that from a real zero by the
  // result.
  bool ok = false;
  const int value = m_field->text().toInt(&ok, 10);
  return ok ? value : 0;
}

void UserCounter::SetValue(int value) {
  // The comparison is between texts: a first SetValue(0) on an empty label still shows "0" and
  // emits Changed, while repeating a number already shown does neither.
  if (ShowText(m_field, QStringLiteral("%1").arg(value))) emit Changed(m_key);
}

void UserCounter::GetTexts(std::wstring& first, std::wstring& second, std::wstring& third) {
  first = m_texts[0].toStdWString();
  second = m_texts[1].toStdWString();
  third = m_texts[2].toStdWString();
}

// Stores the three texts without emitting Changed, so listeners see them only when they next read
// the row.
void UserCounter::SetTexts(const std::wstring& first, const std::wstring& second,
                           const std::wstring& third) {
  m_texts[0] = QString::fromStdWString(first);
  m_texts[1] = QString::fromStdWString(second);
  m_texts[2] = QString::fromStdWString(third);
}

void UserCounter::setVisible(bool bVisible) {
  UserCounterInvokeVisible(m_label, bVisible);
  UserCounterInvokeVisible(m_field, bVisible);
}

UserCountersStorage::UserCountersStorage(QWidget* parent) : QWidget(parent) {
  QWidget::setVisible(false);
}

UserCountersStorage::~UserCountersStorage() = default;

CCICheckingCounter* UserCountersStorage::CreateCounter(const std::wstring& key) {
  const QString name = UserCounterKeyText(key);
  if (m_counters.contains(name)) return nullptr;
  auto* counter = new (std::nothrow) UserCounter(name, parentWidget());
  if (counter == nullptr) return nullptr;
  // The row is in the map and its signal connected before CreatedCounter goes out, so a directly
  // connected slot can find it by key and its changes there are already forwarded.
  m_counters.insert(name, counter);
  connect(counter, &UserCounter::Changed, this, &UserCountersStorage::ChangedUserCounter);
  emit CreatedCounter(*counter);
  return counter;
}

CCICheckingCounter* UserCountersStorage::GetCounter(const std::wstring& key) {
  return m_counters.value(UserCounterKeyText(key), nullptr);
}

bool UserCountersStorage::RemoveCounter(const std::wstring& key) {
  const auto found = m_counters.find(UserCounterKeyText(key));
  if (found == m_counters.end()) return false;
  UserCounter* counter = found.value();
  m_counters.erase(found);
  if (counter == nullptr) return false;
  // The key is free again by now, but the row still exists: deleteLater postpones its destruction,
  // so directly connected slots can read it through the reference.
  emit DestoryCounter(*counter);
  counter->deleteLater();
  return true;
}

void UserCountersStorage::RemoveAllCounters() {
  for (UserCounter* counter : std::as_const(m_counters)) {
    if (counter == nullptr) continue;
    emit DestoryCounter(*counter);
    counter->deleteLater();
  }
  m_counters.clear();
}

// Reaches only rows that exist now; one created later starts with hidden labels until the next
// call with true.
void UserCountersStorage::setVisible(bool bVisible) {
  for (UserCounter* counter : std::as_const(m_counters)) {
    if (counter != nullptr) counter->setVisible(bVisible);
  }
}
