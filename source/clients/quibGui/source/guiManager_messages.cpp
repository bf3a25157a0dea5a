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

}  // namespace

int guiManager::showMessageBox(QWidget* parent, const char* caption, const char* title,
                               const char* text, int count, ...) {
  const QCoreApplication* const app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread() || !m_showWindow) return 0;
  message_box_buttons_t buttons;
  va_list pairs;
  va_start(pairs, count);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t id = va_arg(pairs, std::uint32_t);
    const char* label = va_arg(pairs, const char*);
    buttons.append(message_box_button_t{id, TranslatedText(label)});
  }
  va_end(pairs);
  return MessageBoxDlg::ShowModal(parent, TranslatedText(title), TranslatedText(caption),
                                  TranslatedText(text), buttons);
}
