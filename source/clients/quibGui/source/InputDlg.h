// The interface's input form: a styled dialog with a bold caption, an explanatory text, one
// labelled line edit per requested value, and OK (1) and Cancel (0).
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <memory>

#include "StyledDlg.h"

class QLineEdit;

namespace Ui {
class InputDlg;
}

class InputDlg : public StyledDlg {
  Q_OBJECT

 public:
  enum : std::uint32_t { PasswordField = 1 };

  explicit InputDlg(QWidget* parent = nullptr);
  ~InputDlg() override;

  void setCaption(const QString& text);
  void setTitle(const QString& text);
  void setText(const QString& text);
  // Appends a field; PasswordField masks its text. The first field gets the focus.
  void AddRow(const QString& label, std::uint32_t flags, const QString& value);
  // The current text of every field, in order.
  QStringList GetValues() const;
  // The fields' line edits, in order.
  const QVector<QLineEdit*>& Edits() const { return m_edits; }

 private:
  std::unique_ptr<Ui::InputDlg> m_ui;
  QVector<QLineEdit*> m_edits;
};
