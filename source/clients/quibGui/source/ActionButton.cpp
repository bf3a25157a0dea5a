// The main window's start and stop button.
#include "ActionButton.h"

#include "gui_util.h"

// Keeps the title, image and enabled flag of the button and announces each change as a signal, so
// nothing here touches a widget. SetState turns one state into calls to the virtual setters, and
// Fire hands the stored state to the bound callback.
void CCIActionButton::SetStateCallback(const StateCallback& callback) { m_callback = callback; }

void CCIActionButton::SetState(ButtonState state) {
  const char* title = nullptr;
  int image = 0;
  switch (state) {
    case Start:
      title = "Start scan";
      image = 0;
      break;
    case Stop:
    case Stopping:
      title = "Stop scan";
      image = 1;
      break;
    default:
      return;
  }
  SetTitle(title);
  SetImage(image);
  // Stopping only greys the widget through ShowEnabled, so the flag from SetEnable survives. A
  // later Start or Stop enables and focuses the button again only if that flag is true.
  if (state == Stopping) {
    ShowEnabled(false);
  } else if (IsEnabled()) {
    ShowEnabled(true);
    SetFocus();
  }
  m_state.store(state == Stopping ? Stop : state);
}

void CCIActionButton::Fire() {
  if (m_callback) m_callback(m_state.load());
}

ActionButton::ActionButton(QObject* parent) : QObject(parent) {}

ActionButton::~ActionButton() = default;

std::wstring ActionButton::GetTitle() { return m_title.toStdWString(); }

void ActionButton::SetTitle(const char* text) {
  m_title = gui_util::Translate(QString::fromUtf8(text));
  emit SetTitleActionButton(m_title);
}

int ActionButton::GetImage() { return m_imageId; }

void ActionButton::SetImage(int id) {
  m_imageId = id;
  emit SetImageActionButton(id);
}

void ActionButton::SetEnable(bool enable) {
  m_enabled = enable;
  emit SetEnableActionButton(enable);
}

bool ActionButton::IsEnabled() { return m_enabled; }

void ActionButton::SetFocus() { emit SetFocusActionButton(); }

void ActionButton::ShowEnabled(bool enable) { emit SetEnableActionButton(enable); }
