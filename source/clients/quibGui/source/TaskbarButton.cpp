// The task bar progress wrappers.
#include "TaskbarButton.h"

#include <algorithm>

// Stores the state, range and value of a window's task bar progress and turns a value into a
// percentage; nothing here draws. The button creates the progress object, as its QObject child,
// only on a supported platform, so progress() is otherwise null. Bounds and value are stored
// independently, and percentage does the limiting.
struct TaskbarProgressBar::Record {
  unsigned state = 0;
  int minimum = 0;
  int maximum = 100;
  int value = 0;
  TaskbarButton* button = nullptr;
};

TaskbarProgressBar::TaskbarProgressBar(TaskbarButton* button)
    : QObject(button), m_record(std::make_unique<Record>()) {
  m_record->button = button;
}

TaskbarProgressBar::~TaskbarProgressBar() = default;

unsigned TaskbarProgressBar::state() const { return m_record->state; }
int TaskbarProgressBar::minimum() const { return m_record->minimum; }
int TaskbarProgressBar::maximum() const { return m_record->maximum; }
int TaskbarProgressBar::value() const { return m_record->value; }
void TaskbarProgressBar::setState(unsigned state) { m_record->state = state; }

int TaskbarProgressBar::percentage(int value) const {
  const int low = m_record->minimum;
  const int high = m_record->maximum;
  if (value <= low) return 0;
  if (value >= high) return 100;
  // With a range of 50 to 250, value 100 gives 50 * 100 / 200 = 25. The wide type prevents
  // overflow, and the early returns guarantee high > low, so the divisor is never zero.
  return static_cast<int>((static_cast<long long>(value) - low) * 100 /
                          (static_cast<long long>(high) - low));
}

void TaskbarProgressBar::setMinimum(int value) { m_record->minimum = std::max(value, 0); }
void TaskbarProgressBar::setMaximum(int value) { m_record->maximum = std::max(value, 0); }

void TaskbarProgressBar::setRange(int minimum, int maximum) {
  setMinimum(minimum);
  setMaximum(maximum);
}

void TaskbarProgressBar::setValue(int value) { m_record->value = value; }

TaskbarButton::TaskbarButton(QWidget* window) : QObject(window), m_window(window) {
  if (IsPlatformSupported()) m_progress = new TaskbarProgressBar(this);
}

TaskbarButton::~TaskbarButton() = default;

WId TaskbarButton::winId() const { return m_window != nullptr ? m_window->winId() : 0; }
