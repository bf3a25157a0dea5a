// The threat information dialog.
#include "ThreatInfoDlg.h"

#include "gui_records.h"
#include "ui_ThreatInfoDlg.h"

// Shows one threat's name and description in widgets that setupUi creates, so setupUi runs before
// scaling and connecting; SetThreatInfo copies the texts into them and the dialog keeps no pointer
// to the row.
ThreatInfoDlg::ThreatInfoDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::ThreatInfoDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
}

ThreatInfoDlg::~ThreatInfoDlg() = default;

void ThreatInfoDlg::SetThreatInfo(const ThreatInfoBlock* row) {
  if (row == nullptr) return;
  m_ui->strThreatName->setText(QString::fromStdWString(row->detectName));
  m_ui->textEdit->setPlainText(QString::fromStdWString(row->description));
}
