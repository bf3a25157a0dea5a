// The interface's message box: a styled dialog with an information icon, a title line, a body
// text and the caller's push buttons; it ends with the id of the pressed button, or 0 when it is
// closed without one.
#pragma once

#include <QList>
#include <QMap>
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

class MessageBoxDlg : public StyledDlg {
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

 private:
  std::unique_ptr<Ui::MessageBoxDlg> m_ui;
  QMap<QPushButton*, std::uint32_t> m_buttons;
  std::uint32_t m_defaultResult = 0;
};
