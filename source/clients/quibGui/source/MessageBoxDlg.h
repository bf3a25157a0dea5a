// The interface's message box: a styled dialog with an information icon, a title line, a body
// text and the caller's push buttons; it ends with the id of the pressed button, or 0 when it is
// closed without one.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <memory>

#include "StyledDlg.h"

class QPushButton;

// One button of a message box: the id the box returns for it and its translated label.
struct message_box_button_t {
  std::uint32_t id = 0;
  QString text;
};
// The buttons in the order the caller names them.
using message_box_buttons_t = QList<message_box_button_t>;

namespace Ui {
class MessageBoxDlg;
}

// A message box handed to a caller on any thread: it fills the box and runs it; every step is
// carried to the Qt thread and waits for it. The box deletes itself after exec; the interface
// must not be used after it.
class MessageBoxManager {
 public:
  // Texts translated in the context "qtgui"; null or empty gives an empty text.
  virtual void setTitle(const char* text) = 0;
  virtual void setCapture(const char* text) = 0;
  virtual void setText(const char* text) = 0;
  // The text as it is, without translation.
  virtual void setText(const wchar_t* text) = 0;
  // One of the standard buttons (1 OK, 2 Cancel, 6 Yes, 7 No, 11 Continue); false for any other.
  virtual bool addButton(std::uint32_t standardId, std::uint32_t flags) = 0;
  virtual bool addButton(std::uint32_t id, const char* text, std::uint32_t flags) = 0;
  // Runs the box modally, with a countdown of `seconds` (0: none) that ends it with the default
  // button's id; the countdown text holds %1 for the seconds left (null: the default text).
  virtual int exec(std::uint32_t seconds, const char* countdownText) = 0;

 protected:
  ~MessageBoxManager() = default;
};
Q_DECLARE_METATYPE(MessageBoxManager*)

class MessageBoxDlg : public StyledDlg, public MessageBoxManager {
  Q_OBJECT

 public:
  // Button flags of addButton.
  enum : std::uint32_t { DefaultButton = 1, GreenButton = 2 };

  explicit MessageBoxDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~MessageBoxDlg() override;

  // Fills a box with the texts and buttons, runs it modally on the calling (Qt) thread and
  // returns the pressed button's id, 0 when it was closed without one.
  static int ShowModal(QWidget* parent, const QString& title, const QString& capture,
                       const QString& info, const message_box_buttons_t& buttons);

  // ---- MessageBoxManager ----------------------------------------------------------------------
  void setTitle(const char* text) override;
  void setCapture(const char* text) override;
  void setText(const char* text) override;
  void setText(const wchar_t* text) override;
  bool addButton(std::uint32_t standardId, std::uint32_t flags) override;
  bool addButton(std::uint32_t id, const char* text, std::uint32_t flags) override;
  int exec(std::uint32_t seconds, const char* countdownText) override;
  using QDialog::exec;

  // The countdown text with %1 for the seconds left; an empty text restores the default.
  void setTimeoutText(const QString& text);

 public slots:
  // The title line; hidden while empty.
  void setTitle(const QString& str);
  // The window caption.
  void setCapture(const QString& str);
  void setText(const QString& str);
  // Appends a button at the right of the row; false when it cannot be made.
  bool addButton(const QString& buttonText, uint uId, uint flags = 0);

 protected slots:
  void onInit() override;

 private slots:
  void clicked();
  // Starts the countdown: the deadline on the interface's monotonic clock and a 1 s timer.
  void setTimeout(uint seconds);
  // Stops the countdown and hides its link.
  void timeoutCancel();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  // Invokes the slot on the dialog's thread and waits for it.
  template <class... Args>
  void InvokeHere(const char* slot, Args... args);

  std::unique_ptr<Ui::MessageBoxDlg> m_ui;
  QMap<QPushButton*, std::uint32_t> m_buttons;
  std::uint32_t m_defaultResult = 0;
  int m_timerId = 0;
  // The countdown's end on the interface's monotonic clock; unset while negative.
  qint64 m_deadline = -1;
  QString m_timeoutText;
  QString m_defaultTimeoutText;
};
