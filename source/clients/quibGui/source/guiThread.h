// The Qt side of the interface: the object that owns the application and the top-level windows
// and serves every window request as one of its slots. It lives on the thread that runs the Qt
// event loop (the process's first thread); other threads reach its slots only through the
// interface manager's invocations by name, which wait for the slot's result.
#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <cstdint>
#include <string>
#include <vector>

#include "MessageBoxDlg.h"

class QApplication;
class QSessionManager;
class QWidget;
class InitializationDlg;
class InputDlg;
class MainDlg;

// One field of the input form: the untranslated label, the flags (InputPassword masks the
// text) and the value (the initial text; after an accepted form the text the user entered).
struct input_dlg_parameter_t {
  enum : std::uint32_t { InputPassword = 1 };
  std::string label;
  std::uint32_t flags = 0;
  std::wstring value;
};
using input_dlg_parameters_t = std::vector<input_dlg_parameter_t>;

// The command-line help as the help window shows it: (option, description), translated.
using help_message_t = QVector<QPair<QString, QString>>;

Q_DECLARE_METATYPE(message_box_button_t)
Q_DECLARE_METATYPE(input_dlg_parameter_t)
Q_DECLARE_METATYPE(input_dlg_parameters_t)

class guiThread : public QObject {
  Q_OBJECT

 public:
  guiThread();
  ~guiThread() override;
  guiThread(const guiThread&) = delete;
  guiThread& operator=(const guiThread&) = delete;

  // Reinstalls Qt's default message handler when this module's handler replaced one.
  static void RestoreMessageHandler();
  // Qt's diagnostic output without the platform's known noise.
  static void MessageHandler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message);
  // Whether the filter drops the text.
  static bool IsFilteredMessage(const QString& message);

  // The language of the catalogue loaded by InitGui; empty while none is.
  QString LoadedLanguage() const { return m_loadedLanguage; }

 public slots:
  // Creates the application (with its fonts, style, catalogue and meta-types) and the main
  // window; true at once when the application exists.
  bool InitGui(bool bShowWindow, std::wstring clientLibraryDirectory,
               bool bDisableTranslate = false, QString LanguageName = QString());
  void quit();
  int ShowEULADlg(QWidget* parent);
  // Runs the event loop until it is quit.
  bool StartGUI();
  bool ShowMainWindow();
  bool ShowInitWindow();
  void HideInitWindow();
  void SetProgressOnInitWindow(uint32_t persent, QString comment);
  // Deletes the main window, the initialisation window and the application.
  void StopGui();
  int showMessageBox(QWidget* parent, QString title, QString capture, QString info,
                     message_box_buttons_t& buttons);
  MessageBoxManager* createMessageBox(QString title, QString capture, QString info);
  int ShowAdvAlert(uint seconds = 0);
  int showInputDlg(QString strCaptionText, QString strTitleText, QString strInfoText,
                   input_dlg_parameters_t& inputInfo);
  void HideInputDlg(int result);
  void HideAndLockInputDlg(int result);
  void UnlockInputDlg();
  int ShowCheckingParametersDlg();
  int ShowMalwareObjectsDlg();
  void ShowHelpMessageBox(QWidget* parent, help_message_t& message);
  void commitDataRequest(QSessionManager& manager);
  // Reloads the main window's quarantine view.
  void UpdateQuarantineWindow();
  // The two offers, shown over the main window without waiting; an offer shown without a main
  // window is deleted when it closes.
  void ShowMorvikAds();
  void ShowOzvYixAds();

 private:
  bool ChooseLanguage(bool disable, const QString& language);
  bool LoadTranslator(const QString& language);

  QApplication* m_qtApp = nullptr;
  MainDlg* m_mainDlg = nullptr;
  InitializationDlg* m_initDlg = nullptr;
  InputDlg* m_inputDlg = nullptr;
  int m_inputLock = 0;
  QString m_loadedLanguage;
};
