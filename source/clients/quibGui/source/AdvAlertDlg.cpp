// The advanced-disinfection alert.
#include "AdvAlertDlg.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include "form_util.h"
#include "gui_util.h"

namespace Ui {

// Holds the dialog's widget tree as plain pointers, null until setupUi fills them. They own
// nothing: the widgets go with the Qt parents they were created under.
class AdvAlertDlg {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label = nullptr;
  QLabel* Title = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QFrame* frame = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QLabel* Text = nullptr;
  QPushButton* agreeADButton = nullptr;
  QFrame* line = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QToolButton* cancelADButton = nullptr;
  QLabel* label_2 = nullptr;
  QHBoxLayout* horizontalLayout_4 = nullptr;
  QToolButton* cancelTimeoutButton = nullptr;

  // Builds the window from the top down: icon and title, an indented frame with the text and both
  // answers, a stretch, then the countdown row. The texts come last because retranslateUi writes
  // through the pointers set here.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "AdvAlertDlg", QSize(385, 294), 10);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    verticalLayout = form_util::NewColumn(dialog, "verticalLayout", 6, QMargins(10, 3, 16, 5));
    form_util::AddFixedGap(verticalLayout, 20, 30);

    horizontalLayout = form_util::NewRow("horizontalLayout");
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setMaximumSize(32, 32);
    label->setScaledContents(true);
    horizontalLayout->addWidget(label);
    Title = new QLabel(dialog);
    Title->setObjectName(QStringLiteral("Title"));
    QFont titleFont = form_util::Face(12);
    titleFont.setWeight(QFont::Normal);
    Title->setFont(titleFont);
    Title->setWordWrap(true);
    Title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLayout->addWidget(Title);
    verticalLayout->addLayout(horizontalLayout);

    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2");
    horizontalLayout_2->addItem(new QSpacerItem(30, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    verticalLayout_2 = new QVBoxLayout(frame);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    Text = new QLabel(frame);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setWordWrap(true);
    verticalLayout_2->addWidget(Text);
    agreeADButton = new QPushButton(frame);
    agreeADButton->setObjectName(QStringLiteral("agreeADButton"));
    agreeADButton->setFixedHeight(40);
    agreeADButton->setProperty("greenButton", true);
    verticalLayout_2->addWidget(agreeADButton);
    line = new QFrame(frame);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout_2->addWidget(line);
    horizontalLayout_3 = form_util::NewRow("horizontalLayout_3");
    cancelADButton = form_util::NewLinkButton(frame, "cancelADButton");
    cancelADButton->setIconSize(QSize(16, 16));
    QPalette palette = cancelADButton->palette();
    // Active and inactive get the same colour, so the link doesn't change when the window loses
    // the focus; only a disabled button turns grey.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      palette.setColor(group, QPalette::ButtonText, QColor(8, 133, 114));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    cancelADButton->setPalette(palette);
    horizontalLayout_3->addWidget(cancelADButton);
    horizontalLayout_3->addStretch(1);
    verticalLayout_2->addLayout(horizontalLayout_3);
    label_2 = new QLabel(frame);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setFont(form_util::Face(8));
    label_2->setWordWrap(false);
    label_2->setIndent(7);
    verticalLayout_2->addWidget(label_2);
    horizontalLayout_2->addWidget(frame);
    verticalLayout->addLayout(horizontalLayout_2);
    // The body keeps to the top; the countdown row stands in the bottom strip.
    verticalLayout->addStretch(1);

    horizontalLayout_4 = form_util::NewRow("horizontalLayout_4");
    cancelTimeoutButton = form_util::NewLinkButton(dialog, "cancelTimeoutButton");
    cancelTimeoutButton->setMinimumWidth(265);
    horizontalLayout_4->addWidget(cancelTimeoutButton);
    horizontalLayout_4->addStretch(1);
    verticalLayout->addLayout(horizontalLayout_4);

    // Each call links just one pair, so the two together give the order agree, refuse, stop the
    // countdown.
    QWidget::setTabOrder(agreeADButton, cancelADButton);
    QWidget::setTabOrder(cancelADButton, cancelTimeoutButton);
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    Title->setText(QCoreApplication::translate("AdvAlertDlg", "Malware detected"));
    Text->setText(QCoreApplication::translate(
        "AdvAlertDlg",
        "We recommend that you close all running programs and save your changes before computer "
        "reboot."));
    agreeADButton->setText(
        QCoreApplication::translate("AdvAlertDlg", "Disinfect and reboot the computer"));
    cancelADButton->setText(
        QCoreApplication::translate("AdvAlertDlg", "Try to disinfect without computer reboot"));
    label_2->setText(QCoreApplication::translate(
        "AdvAlertDlg", "This method does not guarantee complete disinfection."));
    // This text doesn't set the countdown's length. The constructor blanks it, and timerEvent
    // writes the real number of seconds at each tick.
    cancelTimeoutButton->setText(
        QStringLiteral("Disinfect with reboot will be started after 120 seconds"));
  }
};

}  // namespace Ui

AdvAlertDlg::AdvAlertDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::AdvAlertDlg>()) {
  // This has to come first, as everything below reaches the widgets through m_ui.
  m_ui->setupUi(this);
  ScaleToDpi(this);
  const int side = style_util::DpiScaledInt(32);
  // The icon is rendered at the scaled side, so the label, which stretches its picture to its own
  // size, needn't enlarge a smaller one.
  m_ui->label->setPixmap(QIcon(QStringLiteral(":/images/MainIcon.svg")).pixmap(QSize(side, side)));
  m_ui->agreeADButton->setProperty("greenButton", true);
  m_ui->cancelADButton->setProperty("linkType", true);
  m_ui->cancelTimeoutButton->setProperty("linkType", true);
  m_ui->cancelTimeoutButton->setText(QString());
  // The row stays hidden unless ExecWithTimeout is given a countdown. Its text is empty until the
  // first tick, about a second after the start.
  m_ui->cancelTimeoutButton->hide();
  m_minButton->hide();
  m_maxButton->hide();
  connect(m_ui->agreeADButton, &QPushButton::clicked, this, &AdvAlertDlg::agreeButtonClicked);
  connect(m_ui->cancelADButton, &QToolButton::clicked, this, &AdvAlertDlg::cancelButtonClicked);
  connect(m_ui->cancelTimeoutButton, &QToolButton::clicked, this, &AdvAlertDlg::timeoutCancel);
  // The lock lasts until ExecWithTimeout releases it through unlockWindow, after exec has
  // returned.
  LockWindow(true);
}

AdvAlertDlg::~AdvAlertDlg() = default;

int AdvAlertDlg::ExecWithTimeout(unsigned seconds) {
  // A blocking queued call into the caller's own thread would deadlock, so the application's
  // thread calls directly. The test takes that thread for the dialog's, so the dialog must live
  // there.
  const Qt::ConnectionType mode = QThread::currentThread() == QCoreApplication::instance()->thread()
                                      ? Qt::DirectConnection
                                      : Qt::BlockingQueuedConnection;
  if (seconds != 0) {
    // The countdown is armed before exec, which returns only once the dialog has ended. It goes
    // through the meta-object because Qt timers must be started in the thread of their object.
    QMetaObject::invokeMethod(this, "setTimeout", mode, Q_ARG(uint, seconds));
    QMetaObject::invokeMethod(m_ui->cancelTimeoutButton, "setVisible", mode, Q_ARG(bool, true));
  }
  int result = 0;
  // The address of a local can be passed here because both connection types finish the call before
  // invokeMethod returns.
  QMetaObject::invokeMethod(this, "exec", mode, Q_RETURN_ARG(int, result));
  QMetaObject::invokeMethod(this, "unlockWindow", mode);
  return result;
}

// Serves both the button and the end of the countdown. done ends exec with 1, while a refusal
// gives 2 and so stays distinct from QDialog's own 0 for a rejected dialog.
void AdvAlertDlg::agreeButtonClicked() { done(Agreed); }

void AdvAlertDlg::cancelButtonClicked() { done(Refused); }

void AdvAlertDlg::setTimeout(uint seconds) {
  // The cast comes before the multiplication, which in 32 bits would wrap from 4294968 seconds on.
  // A fixed deadline keeps late ticks from adding up to a longer countdown.
  m_deadline = gui_util::MonotonicMilliseconds() + static_cast<qint64>(seconds) * 1000;
  m_timerId = startTimer(1000, Qt::CoarseTimer);
}

void AdvAlertDlg::unlockWindow() { LockWindow(false); }

// After this the dialog waits for an answer without a time limit. The zeroed id also makes
// timerEvent pass on a tick that was already under way, and a call with no timer running only
// hides the row.
void AdvAlertDlg::timeoutCancel() {
  if (m_timerId != 0) killTimer(m_timerId);
  m_timerId = 0;
  m_ui->cancelTimeoutButton->hide();
}

void AdvAlertDlg::timerEvent(QTimerEvent* event) {
  // Ticks of other timers, and those arriving with no countdown armed, belong to the base class.
  if (m_timerId == 0 || m_deadline < 0 || event->timerId() != m_timerId) {
    StyledDlg::timerEvent(event);
    return;
  }
  // Division drops the fraction: with 118998 ms left the text says 118, and at 999 ms left is 0,
  // so the tick agrees on the user's behalf.
  const qint64 left = (m_deadline - gui_util::MonotonicMilliseconds()) / 1000;
  if (left > 0) {
    m_ui->cancelTimeoutButton->setText(
        tr("Disinfect with reboot will be started after %1 seconds").arg(left));
  } else {
    agreeButtonClicked();
  }
}
