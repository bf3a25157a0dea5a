// The main window's start and stop button as the client drives it from its own threads: every
// change is stored and sent as a signal that the window applies on the Qt thread; a click on the
// button calls the client's callback with the current state.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CCIActionButton {
 public:
  enum ButtonState : std::int32_t { Start = 0, Stop = 1, Stopping = 2 };
  using StateCallback = std::function<void(CCIActionButton::ButtonState)>;

  CCIActionButton() = default;
  virtual ~CCIActionButton() = default;
  CCIActionButton(const CCIActionButton&) = delete;
  CCIActionButton& operator=(const CCIActionButton&) = delete;

  virtual std::wstring GetTitle() = 0;
  // The text is translated in the context "qtgui".
  virtual void SetTitle(const char* text) = 0;
  virtual int GetImage() = 0;
  virtual void SetImage(int id) = 0;
  virtual void SetEnable(bool enable) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetFocus() = 0;
  // Changes the widget only; the stored enabled flag stays.
  virtual void ShowEnabled(bool enable) = 0;

  // Bound once by the client before the window shows.
  void SetStateCallback(const StateCallback& callback);
  // Title, image and enabling of the state; Stopping shows Stop disabled and is stored as Stop.
  // A value outside the three changes nothing.
  void SetState(ButtonState state);
  // Calls the callback with the current state; nothing without a callback.
  void Fire();
  ButtonState GetState() const { return m_state.load(); }

 private:
  StateCallback m_callback;
  std::atomic<ButtonState> m_state{Start};
};

class ActionButton : public QObject, public CCIActionButton {
  Q_OBJECT

 public:
  explicit ActionButton(QObject* parent = nullptr);
  ~ActionButton() override;

  std::wstring GetTitle() override;
  void SetTitle(const char* text) override;
  int GetImage() override;
  void SetImage(int id) override;
  void SetEnable(bool enable) override;
  bool IsEnabled() override;
  void SetFocus() override;
  void ShowEnabled(bool enable) override;

 signals:
  void SetTitleActionButton(QString title);
  void SetImageActionButton(int nImageId);
  void SetEnableActionButton(bool bEnable);
  void SetFocusActionButton();

 private:
  QString m_title;
  int m_imageId = -1;
  bool m_enabled = true;
};
