// The interface manager's message boxes.
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <cstdarg>

#include "MessageBoxDlg.h"
#include "guiManager.h"
#include "gui_util.h"

namespace {

QString TranslatedText(const char* source) {
  return QString::fromStdWString(gui_util::TrToWString(source));
}

// The button pairs (id, C-string label) of a variadic call, labels translated.
message_box_buttons_t TranslatedButtons(int count, va_list pairs) {
  message_box_buttons_t buttons;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t id = va_arg(pairs, std::uint32_t);
    const char* label = va_arg(pairs, const char*);
    buttons.append(message_box_button_t{id, TranslatedText(label)});
  }
  return buttons;
}

bool CanShowMessageBox(bool showWindow) {
  const QCoreApplication* const app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread() && showWindow;
}

}  // namespace

int guiManager::showMessageBox(QWidget* parent, const char* caption, const char* title,
                               const char* text, int count, ...) {
  if (!CanShowMessageBox(m_showWindow)) return 0;
  va_list pairs;
  va_start(pairs, count);
  const message_box_buttons_t buttons = TranslatedButtons(count, pairs);
  va_end(pairs);
  return MessageBoxDlg::ShowModal(parent, TranslatedText(title), TranslatedText(caption),
                                  TranslatedText(text), buttons);
}

int guiManager::showMessageBoxWithButtons(QWidget* parent, const QString& caption,
                                          const QString& title, const QString& text, int count,
                                          ...) {
  if (!CanShowMessageBox(m_showWindow)) return 0;
  va_list pairs;
  va_start(pairs, count);
  const message_box_buttons_t buttons = TranslatedButtons(count, pairs);
  va_end(pairs);
  return MessageBoxDlg::ShowModal(parent, title, caption, text, buttons);
}
