// The interface manager's message boxes.
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <cstdarg>
#include <string>

#include "MessageBoxDlg.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_util.h"

namespace {

QString TranslatedText(const char* source) {
  return QString::fromStdWString(gui_util::TrToWString(source));
}

// Reads `count` pairs of (button id, C-string label) and translates the labels.
message_box_buttons_t ReadButtonPairs(int count, va_list pairs) {
  message_box_buttons_t buttons;
  for (int i = 0; i < count; ++i) {
    // Each pair is read in the order it was passed, id before label, and the types must match: an
    // id has to be passed as std::uint32_t. A count of 1 followed by std::uint32_t{1}, "OK" gives
    // one button with id 1; a count of 0 reads nothing.
    const std::uint32_t id = va_arg(pairs, std::uint32_t);
    const char* label = va_arg(pairs, const char*);
    buttons.append(message_box_button_t{id, TranslatedText(label)});
  }
  return buttons;
}

}  // namespace

int guiManager::showMessageBox(QWidget* parent, const char* caption, const char* title,
                               const char* text, int count, ...) {
  va_list pairs;
  va_start(pairs, count);
  const message_box_buttons_t buttons = ReadButtonPairs(count, pairs);
  va_end(pairs);
  // RunMessageBox takes the title before the caption, the other way round from the parameters
  // here.
  return RunMessageBox(parent, TranslatedText(title), TranslatedText(caption), TranslatedText(text),
                       buttons);
}

// Unlike showMessageBox, takes its three texts as ready to show; the button labels are still
// translated in ReadButtonPairs.
int guiManager::showMessageBoxWithButtons(QWidget* parent, const QString& caption,
                                          const QString& title, const QString& text, int count,
                                          ...) {
  va_list pairs;
  va_start(pairs, count);
  const message_box_buttons_t buttons = ReadButtonPairs(count, pairs);
  va_end(pairs);
  return RunMessageBox(parent, title, caption, text, buttons);
}

int guiManager::RunMessageBox(QWidget* parent, const QString& title, const QString& caption,
                              const QString& text, const message_box_buttons_t& buttons) {
  if (m_guiThread == nullptr || !m_showWindow) return 0;
  // Starts the event loop if the Qt thread is still parked; a blocking call from another thread
  // would otherwise hang.
  RunQtThread();
  // The slot takes a non-const reference, so it gets a copy, which lives on this stack until the
  // call returns.
  message_box_buttons_t list = buttons;
  // 0 is also what the slot answers when the box cannot be allocated or a standard exception is
  // caught.
  int result = 0;
  if (!QMetaObject::invokeMethod(m_guiThread, "showMessageBox", GuiConnection(),
                                 Q_RETURN_ARG(int, result), Q_ARG(QWidget*, parent),
                                 Q_ARG(QString, title), Q_ARG(QString, caption),
                                 Q_ARG(QString, text), Q_ARG(message_box_buttons_t&, list))) {
    FailInvocation("bSucc");
  }
  return result;
}

void guiManager::ShowFixedBox(const char* caption, const char* title, const char* text) {
  if (m_guiThread == nullptr) return;
  RunQtThread();
  // The id is spelled as std::uint32_t because ReadButtonPairs takes it from the variable
  // arguments with that type; nothing converts it on the way.
  showMessageBox(nullptr, caption, title, text, 1, std::uint32_t{1}, "OK");
}

void guiManager::ShowError(const char* title, const char* text) {
  ShowFixedBox("Error", title, text);
}

void guiManager::ShowWarning(const char* title, const char* text) {
  ShowFixedBox("Warning", title, text);
}

void guiManager::ShowHelp(const char* title, const char* text) {
  ShowFixedBox("Help", title, text);
}

void guiManager::ShowBrowserOpenError(const QString& url) {
  // Named so that the bytes outlive the call: constData() points into it.
  const QByteArray local = url.toLocal8Bit();
  ShowWarning(
      "Unfortunately, the browser could not be opened automatically.    \nPlease copy the link "
      "and open it in your browser.",
      local.constData());
}

void guiManager::ShowHelpMessageBox(const zeph::help_message_t& help) {
  if (m_guiThread == nullptr) return;
  RunQtThread();
  help_message_t message;
  for (const zeph::help_entry_t& entry : help) {
    // Copied by length, so that c_str() ends where the entry does, whether or not a NUL follows it
    // in the source.
    const std::string syntax(entry.syntax.data(), entry.syntax.size());
    const std::string text(entry.text.data(), entry.text.size());
    message.append(qMakePair(TranslatedText(syntax.c_str()), TranslatedText(text.c_str())));
  }
  QWidget* const parent = nullptr;
  if (!QMetaObject::invokeMethod(m_guiThread, "ShowHelpMessageBox", GuiConnection(),
                                 Q_ARG(QWidget*, parent), Q_ARG(help_message_t&, message))) {
    FailInvocation("bSucc");
  }
}
