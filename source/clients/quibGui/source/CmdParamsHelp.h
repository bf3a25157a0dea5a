// The command-line help: the valid options and their descriptions in two columns of a read-only
// text box, the descriptions lined up under each other (to within one space of the proportional
// font), the box as wide as its longest line.
#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <memory>

#include "StyledDlg.h"

class QFontMetrics;

namespace Ui {
class CmdParamsHelp;
}

class CmdParamsHelp : public StyledDlg {
  Q_OBJECT

 public:
  explicit CmdParamsHelp(QWidget* parent = nullptr);
  ~CmdParamsHelp() override;

  // Appends a row and lays the whole text out again.
  void AddParam(const QString& option, const QString& description);
  // The same for the program's own rows: the option in the local 8-bit encoding, the description
  // translated (context "qtgui").
  void AddParam(const char* option, const char* description);

  // The text with spaces appended, one at a time, until it is at least `width` pixels wide.
  static QString PadToWidth(QString text, int width, const QFontMetrics& metrics);

 protected slots:
  void onInit() override;

 private:
  void LayOutText();

  QVector<QPair<QString, QString>> m_params;
  int m_optionWidth = 30;
  int m_textWidth = 25;
  std::unique_ptr<Ui::CmdParamsHelp> m_ui;
};
