// Shared helpers of the dialog tests: answering the modal window that the code under test opens,
// running a dialog's exec with scripted input, the catalogue loaded for one case, and the
// dialogs' protected system buttons.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "StyledDlg.h"
#include "gui_test_support.h"

namespace quibgui_test {

// Waits (in the event loop) for a modal window other than `except` and hands it to `answer`,
// which must end it; gives up after five seconds.
inline void AnswerNextModal(std::function<void(QWidget*)> answer, QWidget* except = nullptr) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, except, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != except && modal->isVisible()) {
      poll->stop();
      poll->deleteLater();
      answer(modal);
    } else if (++*tries > 500) {
      poll->stop();
      poll->deleteLater();
      ADD_FAILURE() << "no modal window appeared";
    }
  });
  poll->start(10);
}

// A timer that runs `act` once, `ms` after it is made, while it lives.
inline std::unique_ptr<QTimer> After(int ms, const std::function<void()>& act) {
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, act);
  timer->start(ms);
  return timer;
}

// What a message box showed: caption, title line, text and button labels in order.
struct SeenBox {
  QString caption, title, text;
  QStringList buttons;
};

// Notes what the message box shows into `seen`.
inline void NoteBox(QWidget* modal, SeenBox* seen) {
  seen->caption = modal->windowTitle();
  seen->title = modal->findChild<QLabel*>(QStringLiteral("strTitle"))->text();
  seen->text = modal->findChild<QLabel*>(QStringLiteral("strText"))->text();
  for (QPushButton* b : modal->findChildren<QPushButton*>()) seen->buttons << b->text();
}

// Notes what the next message box shows into `seen` and presses its button `press`.
inline void AnswerNextBox(SeenBox* seen, int press) {
  AnswerNextModal([seen, press](QWidget* modal) {
    NoteBox(modal, seen);
    modal->findChildren<QPushButton*>()[press]->click();
  });
}

// Notes what the next message box shows into `seen` and presses its button labelled `label`.
inline void AnswerNextBoxWith(SeenBox* seen, const QString& label) {
  AnswerNextModal([seen, label](QWidget* modal) {
    NoteBox(modal, seen);
    for (QPushButton* b : modal->findChildren<QPushButton*>()) {
      if (b->text() == label) {
        b->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << label.toStdString();
    modal->close();
  });
}

// Runs `act` once the dialog's exec loop runs, then the loop itself; returns exec's result.
inline int ExecWhile(QDialog* dialog, const std::function<void()>& act) {
  const std::unique_ptr<QTimer> timer = After(0, act);
  return dialog->exec();
}

// The module's Russian catalogue installed for the life of the object.
class RussianCatalogue {
 public:
  RussianCatalogue() {
    loaded_ = translator_.load(QStringLiteral(":/qtgui_ru"));
    QCoreApplication::installTranslator(&translator_);
    gui_util::SetModuleTranslator(&translator_);
  }
  ~RussianCatalogue() {
    gui_util::SetModuleTranslator(nullptr);
    QCoreApplication::removeTranslator(&translator_);
  }
  RussianCatalogue(const RussianCatalogue&) = delete;
  RussianCatalogue& operator=(const RussianCatalogue&) = delete;
  bool Loaded() const { return loaded_; }

 private:
  QTranslator translator_;
  bool loaded_ = false;
};

// Opens a dialog's title-bar buttons to the tests.
template <class Dialog>
class SystemButtonsOf : public Dialog {
 public:
  using Dialog::Dialog;
  QToolButton* CloseButton() const { return this->m_closeButton; }
  QToolButton* MinButton() const { return this->m_minButton; }
  QToolButton* MaxButton() const { return this->m_maxButton; }
};

}  // namespace quibgui_test
