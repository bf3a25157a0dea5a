// The initialization window.
#include "InitializationDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "StyledDlg.h"

namespace Ui {

// Shows start-up progress in a small window that stays until the program ends it. SetProcess moves
// the bar and then builds the label from the value the bar really took. m_closeLocked makes
// closeEvent refuse each request until CloseOk clears it, while keyPressEvent stops Escape, which
// would hide the dialog by another way.
class InitializationDlg {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* label = nullptr;
  QProgressBar* progressBar = nullptr;

  void setupUi(QDialog* dialog) {
    // A name given to the dialog beforehand is kept.
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("InitializationDlg"));
    dialog->setEnabled(true);
    dialog->resize(399, 60);
    dialog->setFont(QFont(QStringLiteral("Velmarund Sans Text"), 10));
    dialog->setModal(false);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    verticalLayout->addWidget(label);
    progressBar = new QProgressBar(dialog);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // A new QProgressBar holds -1 until a value is set; with 0, GetProcess and the label start
    // from a real percentage.
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setInvertedAppearance(false);
    progressBar->setFormat(QStringLiteral("%p%"));
    verticalLayout->addWidget(progressBar);
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QCoreApplication::translate("InitializationDlg", "  Initialization"));
    label->setText(QString());
  }
};

}  // namespace Ui

InitializationDlg::InitializationDlg(QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint),
      m_ui(std::make_unique<Ui::InitializationDlg>()) {
  m_ui->setupUi(this);
  // Scaling comes before the size is fixed below, so that the fixed size is the scaled one.
  StyledDlg::ScaleToDpi(this);
  setWindowIcon(QIcon(QStringLiteral(":/images/MainIcon.svg")));
  // The form's size, or what the label and the bar need at the screen's fonts when that is more.
  setFixedSize(size().expandedTo(minimumSizeHint()));
}

InitializationDlg::~InitializationDlg() = default;

int InitializationDlg::GetProcess() { return m_ui->progressBar->value(); }

void InitializationDlg::SetProcess(int nProcess, const QString& pwComment) {
  QProgressBar* const bar = m_ui->progressBar;
  bar->setValue(nProcess);
  // A bar without a range (maximum 0) shows its value itself.
  const int maximum = bar->maximum();
  // Multiplying first matters in integer arithmetic: 50 of 200 gives 5000 / 200 = 25, whereas 50 /
  // 200 would already be 0.
  const int percent = maximum > 0 ? bar->value() * 100 / maximum : bar->value();
  // arg() works on the literal alone, before the title is joined on, so a percent sign in the
  // title would not be replaced. A value of 40 on a range up to 100 ends in ": 40%".
  QString text = windowTitle() + QStringLiteral(": %1%").arg(percent);
  if (!pwComment.isEmpty()) text += QStringLiteral(" (%1)").arg(pwComment);
  m_ui->label->setText(text);
}

void InitializationDlg::CloseOk() {
  // The lock must be released first, since close() delivers the close event immediately.
  m_closeLocked = false;
  close();
}

void InitializationDlg::keyPressEvent(QKeyEvent* event) {
  // Escape would reject (hide) the dialog: the window stays until CloseOk.
  if (event->key() == Qt::Key_Escape) {
    // Returning without the base class is what keeps the dialog open; other keys get QDialog's
    // usual handling.
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void InitializationDlg::closeEvent(QCloseEvent* event) {
  if (m_closeLocked) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void InitializationDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The start-up hook of the first show has nothing to do in this window.
  m_shownOnce = true;
}
