// The message box dialog.
#include "MessageBoxDlg.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <new>

#include "form_util.h"
#include "gui_util.h"

namespace Ui {

// Shows a message with an icon, a title, a text and the caller's buttons, and gives back the id of
// the button that was pressed or, when a countdown runs out, the default result. The Ui class
// builds the widgets, and MessageBoxDlg fills and drives them. The overloads that take plain C
// strings may be called from another thread: they convert the text, run the matching slot on the
// Qt thread and wait for it. Buttons are entered in m_buttons with their ids, where clicked finds
// them again. The countdown lives in m_timerId and m_deadline.
class MessageBoxDlg {
 public:
  QVBoxLayout* verticalLayout_3 = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QLabel* label_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* strTitle = nullptr;
  QLabel* strText = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QToolButton* buttonTimeoutCancel = nullptr;

  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "MessageBoxDlg", QSize(400, 180), 10);
    dialog->setMinimumSize(400, 180);
    dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    verticalLayout_3 = form_util::NewColumn(dialog, "verticalLayout_3", 6, QMargins(6, 3, 10, 5));
    form_util::AddFixedGap(verticalLayout_3, 20, 48);

    horizontalLayout_3 = form_util::NewRow("horizontalLayout_3", 0);
    horizontalLayout_3->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2 = new QVBoxLayout;
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setMinimumSize(40, 0);
    label_2->setPixmap(QPixmap(QStringLiteral(":/images/icon_info.png")));
    verticalLayout_2->addWidget(label_2);
    // The expanding gap under the icon keeps it at the top when a long text makes the row taller.
    verticalLayout_2->addItem(
        new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout_3->addLayout(verticalLayout_2);
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    strTitle = new QLabel(dialog);
    strTitle->setObjectName(QStringLiteral("strTitle"));
    strTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    strTitle->setFont(QFont(QStringLiteral("Velmarund Sans Text SemiBold"), 11));
    verticalLayout->addWidget(strTitle);
    form_util::AddFixedGap(verticalLayout, 20, 13);
    strText = new QLabel(dialog);
    strText->setObjectName(QStringLiteral("strText"));
    strText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    strText->setWordWrap(true);
    strText->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse |
                                     Qt::TextSelectableByKeyboard);
    verticalLayout->addWidget(strText);
    horizontalLayout_3->addLayout(verticalLayout);
    horizontalLayout_3->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_3->addLayout(horizontalLayout_3);
    verticalLayout_3->addItem(
        new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    form_util::AddFixedGap(verticalLayout_3, 20, 20);

    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    buttonTimeoutCancel = new QToolButton(dialog);
    buttonTimeoutCancel->setObjectName(QStringLiteral("buttonTimeoutCancel"));
    buttonTimeoutCancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonTimeoutCancel->setMinimumSize(0, 20);
    buttonTimeoutCancel->setFont(QFont(QStringLiteral("Velmarund Sans Text")));
    buttonTimeoutCancel->setCursor(Qt::ArrowCursor);
    // The countdown link never takes the keyboard focus, so the keys stay with the answer buttons.
    buttonTimeoutCancel->setFocusPolicy(Qt::NoFocus);
    buttonTimeoutCancel->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttonTimeoutCancel->setAutoRaise(true);
    buttonTimeoutCancel->setArrowType(Qt::NoArrow);
    horizontalLayout->addWidget(buttonTimeoutCancel);
    // addButton appends to this row later, so the answer buttons land behind this gap at the right
    // edge while the countdown link stays at the left.
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_3->addLayout(horizontalLayout);
    retranslateUi(dialog);
  }

  // These texts only hold a place: the constructor clears the countdown text, and setTitle and
  // setText replace the other two.
  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    strTitle->setText(QCoreApplication::translate("MessageBoxDlg", "TextLabel"));
    strText->setText(QCoreApplication::translate("MessageBoxDlg", "TextLabel"));
    buttonTimeoutCancel->setText(QCoreApplication::translate(
        "MessageBoxDlg", "The system will be rebooted after 10 seconds"));
  }
};

}  // namespace Ui

MessageBoxDlg::MessageBoxDlg(QWidget* parent, Qt::WindowFlags flags)
    : StyledDlg(parent, flags), m_ui(std::make_unique<Ui::MessageBoxDlg>()) {
  m_ui->setupUi(this);
  m_ui->label_2->setPixmap(form_util::InfoIcon());
  ScaleToDpi(this);
  // The countdown link is hidden until exec gets a number of seconds.
  m_ui->buttonTimeoutCancel->hide();
  // A dynamic property that style sheet rules can select on, like greenButton in addButton.
  m_ui->buttonTimeoutCancel->setProperty("linkType", true);
  m_ui->buttonTimeoutCancel->setText(QString());
  // The %1 is the place where timerEvent puts the seconds left, so a translation or a caller's own
  // text must contain it too.
  m_defaultTimeoutText =
      QCoreApplication::translate("MessageBoxDlg", "The window will be closed after %1 seconds");
  m_timeoutText = m_defaultTimeoutText;
  connect(m_ui->buttonTimeoutCancel, &QToolButton::clicked, this, &MessageBoxDlg::timeoutCancel);
  m_minButton->hide();
  m_maxButton->hide();
}

// Defined here because the unique_ptr needs the complete Ui class to delete it.
MessageBoxDlg::~MessageBoxDlg() = default;

// The title becomes the heading inside the box and the capture the caption of the window. The
// buttons appear from left to right in the order given, and the result is the id of the one
// pressed.
int MessageBoxDlg::ShowModal(QWidget* parent, const QString& title, const QString& capture,
                             const QString& info, const message_box_buttons_t& buttons) {
  MessageBoxDlg box(parent);
  box.setTitle(title);
  box.setCapture(capture);
  box.setText(info);
  for (const message_box_button_t& button : buttons) box.addButton(button.text, button.id);
  return box.exec();
}

void MessageBoxDlg::setTitle(const QString& str) {
  m_ui->strTitle->setText(str);
  // An empty title is hidden rather than left as a blank line, and the window is then fitted to
  // what remains.
  m_ui->strTitle->setVisible(!str.isEmpty());
  adjustSize();
}

void MessageBoxDlg::setCapture(const QString& str) { setWindowTitle(str); }

void MessageBoxDlg::setText(const QString& str) {
  m_ui->strText->setText(str);
  adjustSize();
}

// The dialog owns the new button. Two buttons may share an id, and the caller then cannot tell
// them apart. False means that there was no memory for the button.
bool MessageBoxDlg::addButton(const QString& buttonText, uint uId, uint flags) {
  auto* button = new (std::nothrow) QPushButton(this);
  if (button == nullptr) return false;
  button->setFont(font());
  button->setText(buttonText);
  connect(button, &QPushButton::clicked, this, &MessageBoxDlg::clicked);
  m_ui->horizontalLayout->addWidget(button);
  m_buttons.insert(button, uId);
  if ((flags & GreenButton) != 0) button->setProperty("greenButton", true);
  // The default button answers Enter, and its id is also the result when the countdown ends. If
  // several buttons carry the flag, the last one added wins.
  if ((flags & DefaultButton) != 0) {
    m_defaultResult = uId;
    button->setFocus(Qt::OtherFocusReason);
    button->setAutoDefault(true);
    button->setDefault(true);
  }
  return true;
}

void MessageBoxDlg::onInit() {
  StyledDlg::onInit();
  raise();
  activateWindow();
}

namespace {

// A caller's text translated in the context "qtgui"; null or empty gives an empty text.
QString MessageBoxSourceText(const char* text) {
  if (text == nullptr || *text == '\0') return QString();
  return QString::fromStdWString(gui_util::TrToWString(text));
}

// A blocking call to one's own thread would wait for itself forever, so on the Qt thread, or
// without an application object, the slot is called directly. From another thread the caller waits
// until the slot has run.
Qt::ConnectionType MessageBoxConnection() {
  const QCoreApplication* const app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() != app->thread() ? Qt::BlockingQueuedConnection
                                                                     : Qt::DirectConnection;
}

struct StandardButton {
  std::uint32_t id;
  const char* text;
};
constexpr StandardButton kStandardButtons[] = {
    {1, "OK"}, {2, "Cancel"}, {6, "Yes"}, {7, "No"}, {11, "Continue"}};

}  // namespace

// Qt finds the slot by its name and argument types. The QString argument therefore selects the
// QString version and not the plain-text overload that makes the call, which would recurse without
// end.
template <class... Args>
void MessageBoxDlg::InvokeHere(const char* slot, Args... args) {
  QMetaObject::invokeMethod(this, slot, MessageBoxConnection(), args...);
}

void MessageBoxDlg::setTitle(const char* text) {
  InvokeHere("setTitle", Q_ARG(const QString&, MessageBoxSourceText(text)));
}

void MessageBoxDlg::setCapture(const char* text) {
  InvokeHere("setCapture", Q_ARG(const QString&, MessageBoxSourceText(text)));
}

void MessageBoxDlg::setText(const char* text) {
  InvokeHere("setText", Q_ARG(const QString&, MessageBoxSourceText(text)));
}

// Wide text is taken as it is, without the translation that the narrow overload applies. Null
// gives an empty text.
void MessageBoxDlg::setText(const wchar_t* text) {
  const QString converted = text != nullptr ? QString::fromWCharArray(text) : QString();
  InvokeHere("setText", Q_ARG(const QString&, converted));
}

bool MessageBoxDlg::addButton(std::uint32_t standardId, std::uint32_t flags) {
  // Id 6, for example, finds "Yes", which is then translated and added under the same id 6. An id
  // outside the table, such as 3, adds nothing and gives false.
  for (const StandardButton& button : kStandardButtons) {
    if (button.id == standardId) return addButton(standardId, button.text, flags);
  }
  return false;
}

bool MessageBoxDlg::addButton(std::uint32_t id, const char* text, std::uint32_t flags) {
  // Stays false when the call does not reach the slot. The answer can come back only because both
  // connection types wait for the slot; a plain queued call could not return it.
  bool added = false;
  QMetaObject::invokeMethod(this, "addButton", MessageBoxConnection(), Q_RETURN_ARG(bool, added),
                            Q_ARG(const QString&, MessageBoxSourceText(text)),
                            Q_ARG(unsigned int, id), Q_ARG(unsigned int, flags));
  return added;
}

// An empty text brings back the default. The link itself changes only at the next tick of the
// timer.
void MessageBoxDlg::setTimeoutText(const QString& text) {
  m_timeoutText = text.isEmpty() ? m_defaultTimeoutText : text;
  adjustSize();
}

// Sets up the countdown before the modal loop starts, since that call returns only when the box
// closes. Zero seconds means no countdown. The box must be created with new and not be used
// afterwards, because it is scheduled for deletion here.
int MessageBoxDlg::exec(std::uint32_t seconds, const char* countdownText) {
  const Qt::ConnectionType mode = MessageBoxConnection();
  QMetaObject::invokeMethod(
      this, [this, text = MessageBoxSourceText(countdownText)] { setTimeoutText(text); }, mode);
  if (seconds != 0) {
    QMetaObject::invokeMethod(this, "setTimeout", mode, Q_ARG(uint, seconds));
    QMetaObject::invokeMethod(m_ui->buttonTimeoutCancel, "setVisible", mode, Q_ARG(bool, true));
  }
  int result = 0;
  QMetaObject::invokeMethod(this, "exec", mode, Q_RETURN_ARG(int, result));
  deleteLater();
  return result;
}

void MessageBoxDlg::setTimeout(uint seconds) {
  // A second call replaces the running countdown instead of adding another timer.
  if (m_timerId != 0) killTimer(m_timerId);
  // A fixed end on a monotonic clock keeps late ticks from adding up and ignores changes of the
  // system time. The cast comes before the multiplication because 5,000,000 seconds, for example,
  // make 5,000,000,000 milliseconds, too many for 32 bits.
  m_deadline = gui_util::MonotonicMilliseconds() + static_cast<qint64>(seconds) * 1000;
  m_timerId = startTimer(1000, Qt::CoarseTimer);
}

// Stops the countdown but leaves the box open, so it then waits for a button. The zero id marks
// that no timer is running.
void MessageBoxDlg::timeoutCancel() {
  if (m_timerId != 0) killTimer(m_timerId);
  m_timerId = 0;
  m_ui->buttonTimeoutCancel->hide();
}

void MessageBoxDlg::timerEvent(QTimerEvent* event) {
  // Ticks of other timers go to the base class.
  if (m_timerId == 0 || m_deadline < 0 || event->timerId() != m_timerId) {
    StyledDlg::timerEvent(event);
    return;
  }
  // Rounds down to whole seconds: 9000 milliseconds left show 9, while 999 give 0 and close the
  // box.
  const qint64 left = (m_deadline - gui_util::MonotonicMilliseconds()) / 1000;
  if (left >= 1) {
    m_ui->buttonTimeoutCancel->setText(m_timeoutText.arg(left));
  } else {
    // The timer stops before the box closes, so no further tick can end it twice.
    timeoutCancel();
    done(static_cast<int>(m_defaultResult));
  }
}

void MessageBoxDlg::clicked() {
  // sender() is set only while a signal is being delivered, so this slot works only through a
  // button's click. A sender that is not in m_buttons is ignored.
  auto* button = qobject_cast<QPushButton*>(sender());
  const auto found = m_buttons.constFind(button);
  if (button == nullptr || found == m_buttons.constEnd()) return;
  done(static_cast<int>(found.value()));
}
