// A progress indicator on the desktop task bar's entry of a window. The task bar is not supported
// on this platform: the button never makes its progress object, and callers that find none skip
// their calls. The progress object only keeps its values for a platform integration.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

class TaskbarButton;

class TaskbarProgressBar : public QObject {
  Q_OBJECT

 public:
  explicit TaskbarProgressBar(TaskbarButton* button);
  ~TaskbarProgressBar() override;

  unsigned state() const;
  int minimum() const;
  int maximum() const;
  int value() const;
  // 16 while the window's progress bar shows, 0 while it is hidden.
  void setState(unsigned state);
  // 0 at or below the minimum, 100 at or above the maximum, the integer percentage between.
  int percentage(int value) const;

 public slots:
  // Negative bounds are stored as 0.
  void setMinimum(int value);
  void setMaximum(int value);
  void setRange(int minimum, int maximum);
  void setValue(int value);

 private:
  struct Record;
  std::unique_ptr<Record> m_record;
};

class TaskbarButton : public QObject {
  Q_OBJECT

 public:
  explicit TaskbarButton(QWidget* window);
  ~TaskbarButton() override;

  // Whether the desktop's task bar can show progress: never on this platform.
  static bool IsPlatformSupported() { return false; }

  QWidget* window() const { return m_window; }
  TaskbarProgressBar* progress() const { return m_progress; }
  WId winId() const;

 private:
  QWidget* m_window;
  TaskbarProgressBar* m_progress = nullptr;
};
