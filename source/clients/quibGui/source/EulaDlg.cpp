// The licence-agreement dialog.
#include "EulaDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <vector>

#include "form_util.h"
#include "guiManager.h"

namespace Ui {

// Leads the user through the licence documents held by guiManager and records the answers there.
// Ui::EulaDlg builds the widgets, and the slots of the dialog share m_current, the index of the
// document on show. A click on a box or its label ends in checkBoxClick, which decides whether
// Accept is enabled. Accept and Decline write the document's flag, then either end the dialog or
// call ShowDocument, which clears the boxes and so disables Accept again.
class EulaDlg {
 public:
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* label_3 = nullptr;
  QFrame* line = nullptr;
  QLabel* title = nullptr;
  QPlainTextEdit* text = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QCheckBox* checkAcceptEula1 = nullptr;
  QLabel* label = nullptr;
  QHBoxLayout* horizontalLayout_6 = nullptr;
  QVBoxLayout* verticalLayout_6 = nullptr;
  QCheckBox* checkAcceptEula3 = nullptr;
  QLabel* label_4 = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* backButton = nullptr;
  QPushButton* declineButton = nullptr;
  QPushButton* greenButton = nullptr;

  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "EulaDlg", QSize(528, 676), 8);
    verticalLayout_2 = form_util::NewColumn(dialog, "verticalLayout_2", 6, QMargins(11, 11, 10, 5));
    form_util::AddFixedGap(verticalLayout_2, 20, 25);

    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2", 6);
    horizontalLayout_2->addItem(new QSpacerItem(15, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    // This inner column is created without a parent; addLayout further down puts it between the
    // two 15-pixel side gaps and hands over its ownership.
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    label_3 = NewLabel(dialog, "label_3", 10);
    verticalLayout->addWidget(label_3);
    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(line);
    form_util::AddFixedGap(verticalLayout, 20, 1);
    title = new QLabel(dialog);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(form_util::Face(14));
    // A long title (the Russian one) wraps instead of widening the window.
    title->setWordWrap(true);
    verticalLayout->addWidget(title);
    form_util::AddFixedGap(verticalLayout, 20, 1);
    text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("text"));
    text->setFont(form_util::Face(10));
    text->setFrameShape(QFrame::Box);
    text->setReadOnly(true);
    text->setTabStopDistance(40);
    verticalLayout->addWidget(text);
    // ConfirmRow returns the row and fills the three members through the pointers, which the
    // constructor later needs to connect the box and the label.
    horizontalLayout_3 =
        ConfirmRow(dialog, "horizontalLayout_3", "verticalLayout_3", "checkAcceptEula1", "label",
                   &verticalLayout_3, &checkAcceptEula1, &label);
    verticalLayout->addLayout(horizontalLayout_3);
    horizontalLayout_6 =
        ConfirmRow(dialog, "horizontalLayout_6", "verticalLayout_6", "checkAcceptEula3", "label_4",
                   &verticalLayout_6, &checkAcceptEula3, &label_4);
    verticalLayout->addLayout(horizontalLayout_6);
    horizontalLayout_2->addLayout(verticalLayout);
    horizontalLayout_2->addItem(new QSpacerItem(15, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_2);
    form_util::AddFixedGap(verticalLayout_2, 20, 10);

    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    backButton = NewButton(dialog, "backButton");
    declineButton = NewButton(dialog, "declineButton");
    greenButton = NewButton(dialog, "greenButton");
    greenButton->setDefault(true);
    // Both boxes start clear, and checkBoxClick runs only when one changes, so the disabled state
    // has to be set here.
    greenButton->setEnabled(false);
    for (QPushButton* button : {backButton, declineButton, greenButton})
      horizontalLayout->addWidget(button);
    verticalLayout_2->addLayout(horizontalLayout);

    // The Tab key goes from Accept to Decline, then Back, then the licence text.
    QWidget::setTabOrder(greenButton, declineButton);
    QWidget::setTabOrder(declineButton, backButton);
    QWidget::setTabOrder(backButton, text);
    // Must come last, because it writes into widgets created above.
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    label_3->setText(QCoreApplication::translate(
        "EulaDlg",
        "Please read and accept the terms and conditions of the following documents in order to "
        "use the Velmarund application. If you do not agree to their terms and conditions, the "
        "app will not work."));
    // This heading stays only when there is no document to show; otherwise
    // ModifyWindowTextAndTitle replaces it with the document's own title.
    title->setText(
        QCoreApplication::translate("EulaDlg", "End User License Agreement and RPN Statement"));
    label->setText(QCoreApplication::translate(
        "EulaDlg",
        "I confirm that I have fully read, understand, and accept the terms and conditions of the "
        "End User License Agreement"));
    label_4->setText(QCoreApplication::translate(
        "EulaDlg",
        "I confirm that I have fully read, understand, and accept the terms and conditions of the "
        "RPN Statement"));
    backButton->setText(QCoreApplication::translate("EulaDlg", "Back"));
    declineButton->setText(QCoreApplication::translate("EulaDlg", "Decline"));
    greenButton->setText(QCoreApplication::translate("EulaDlg", "Accept"));
  }

 private:
  static QLabel* NewLabel(QWidget* parent, const char* name, int points) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(form_util::Face(points));
    label->setWordWrap(true);
    return label;
  }

  static QPushButton* NewButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(78, 24);
    button->setFont(form_util::Face(10));
    return button;
  }

  // A confirmation row: the box alone in its column, the clickable label beside it.
  static QHBoxLayout* ConfirmRow(QWidget* parent, const char* rowName, const char* columnName,
                                 const char* boxName, const char* labelName, QVBoxLayout** column,
                                 QCheckBox** box, QLabel** label) {
    // A QCheckBox does not wrap its own text, so the long sentence goes into a separate wrapping
    // label. That label does not react to clicks by itself, which is why the dialog filters its
    // events.
    auto* row = new QHBoxLayout;
    row->setObjectName(QLatin1String(rowName));
    row->setSpacing(6);
    // Only the top margin is set to zero; -1 leaves the other sides at Qt's default.
    row->setContentsMargins(-1, 0, -1, -1);
    *column = new QVBoxLayout;
    (*column)->setObjectName(QLatin1String(columnName));
    *box = new QCheckBox(parent);
    (*box)->setObjectName(QLatin1String(boxName));
    (*column)->addWidget(*box);
    row->addLayout(*column);
    *label = NewLabel(parent, labelName, 9);
    // The stretch of 1 gives the label all the spare width, so the box stays in a narrow column at
    // its side.
    row->addWidget(*label, 1);
    return row;
  }
};

}  // namespace Ui

namespace {

// Returns a reference to the manager's own list. Working on a copy would lose the accepted flags
// that the slots write.
std::vector<EulaDocument>& EulaDocuments() {
  return ICIDataSingleton<guiManager>::Instance()->GetEulaDocuments();
}

}  // namespace

EulaDlg::EulaDlg(QWidget* parent)
    : StyledDlg(parent, Qt::WindowStaysOnTopHint), m_ui(std::make_unique<Ui::EulaDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  m_minButton->setEnabled(false);
  // A dynamic property lets a style sheet pick out this one button without a class of its own.
  m_ui->greenButton->setProperty("greenButton", true);
  // Enter reaches only the Accept button, and only while it is enabled.
  m_ui->backButton->setAutoDefault(false);
  m_ui->declineButton->setAutoDefault(false);
  connect(m_ui->backButton, &QPushButton::clicked, this, &EulaDlg::backButtonClick);
  connect(m_ui->declineButton, &QPushButton::clicked, this, &EulaDlg::declineButtonClick);
  connect(m_ui->greenButton, &QPushButton::clicked, this, &EulaDlg::acceptButtonClick);
  // Both boxes share one slot, which reads the two states itself and ignores the argument.
  connect(m_ui->checkAcceptEula1, &QCheckBox::stateChanged, this, &EulaDlg::checkBoxClick);
  connect(m_ui->checkAcceptEula3, &QCheckBox::stateChanged, this, &EulaDlg::checkBoxClick);
  m_ui->label->installEventFilter(this);
  m_ui->label_4->installEventFilter(this);
  // Without this call the window would open with the placeholder heading, an empty text box and a
  // Back button on the first document.
  ModifyWindowTextAndTitle();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const int available = screen->availableGeometry().height();
    // Keeps the window within the usable part of the screen: if it is 676 pixels high and 640 are
    // available, it shrinks to 640. The text box can give up the height, as it scrolls.
    if (height() > available) setMaximumHeight(available);
  }
}

EulaDlg::~EulaDlg() = default;

void EulaDlg::ModifyWindowTextAndTitle() {
  const std::vector<EulaDocument>& documents = EulaDocuments();
  // Set before the range check, so that Back is hidden at index 0 even when the list is empty.
  m_ui->backButton->setVisible(m_current != 0);
  // An index outside the list leaves the title and text as they are.
  if (m_current < 0 || static_cast<std::size_t>(m_current) >= documents.size()) return;
  const EulaDocument& document = documents[static_cast<std::size_t>(m_current)];
  m_ui->title->setText(QString::fromStdWString(document.title));
  m_ui->text->setPlainText(QString::fromStdWString(document.text));
}

void EulaDlg::ShowDocument(int index) {
  // The index must change first, because clearing a ticked box calls checkBoxClick at once, and
  // that reads m_current. If both boxes were already clear no signal comes, but then Accept is
  // disabled anyway.
  m_current = index;
  m_ui->checkAcceptEula1->setChecked(false);
  m_ui->checkAcceptEula3->setChecked(false);
  ModifyWindowTextAndTitle();
}

void EulaDlg::backButtonClick() {
  // Going back changes no accepted flag. The earlier document keeps its answer until the user
  // answers again or closes the window, though its boxes must be ticked anew to use Accept.
  if (m_current != 0) ShowDocument(m_current - 1);
}

void EulaDlg::acceptButtonClick() {
  std::vector<EulaDocument>& documents = EulaDocuments();
  if (m_current < 0 || static_cast<std::size_t>(m_current) >= documents.size()) return;
  documents[static_cast<std::size_t>(m_current)].accepted = true;
  // With two documents, accepting index 0 moves on to index 1, and accepting index 1 ends the
  // dialog.
  if (static_cast<std::size_t>(m_current) + 1 == documents.size()) {
    accept();
    return;
  }
  ShowDocument(m_current + 1);
}

void EulaDlg::declineButtonClick() {
  std::vector<EulaDocument>& documents = EulaDocuments();
  // With no document to decline the dialog ends as a refusal.
  if (m_current < 0 || static_cast<std::size_t>(m_current) >= documents.size()) {
    reject();
    return;
  }
  EulaDocument& document = documents[static_cast<std::size_t>(m_current)];
  // Overwrites an acceptance given before the user came back to this document.
  document.accepted = false;
  // Zero marks a document that must be accepted, so refusing it ends the dialog at once, even if
  // others follow.
  if (document.optional == 0) {
    reject();
  } else if (static_cast<std::size_t>(m_current) + 1 == documents.size()) {
    // Declining an optional document does not count against the result: if it is the last one, the
    // dialog still ends as accepted, and only the document's flag tells of the refusal.
    accept();
  } else {
    ShowDocument(m_current + 1);
  }
}

void EulaDlg::checkBoxClick(int /*state*/) {
  // Without a document on show, ticking both boxes leaves Accept disabled.
  const bool shown = m_current >= 0 && static_cast<std::size_t>(m_current) < EulaDocuments().size();
  m_ui->greenButton->setEnabled(shown && m_ui->checkAcceptEula1->checkState() == Qt::Checked &&
                                m_ui->checkAcceptEula3->checkState() == Qt::Checked);
}

bool EulaDlg::eventFilter(QObject* watched, QEvent* event) {
  // The filter is installed on the two label texts only. Returning false lets their other events,
  // such as painting, go on as usual.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  if (watched == m_ui->label) {
    // Toggling emits stateChanged, so a click on the text updates Accept just as a click on the
    // box does. Returning true ends the handling of the release here.
    m_ui->checkAcceptEula1->toggle();
    return true;
  }
  if (watched == m_ui->label_4) {
    m_ui->checkAcceptEula3->toggle();
    return true;
  }
  return false;
}

void EulaDlg::paintEvent(QPaintEvent* event) {
  // The base class paints first; in the reverse order its painting could cover the title.
  StyledDlg::paintEvent(event);
  QPainter painter(this);
  DrawTitle(&painter, m_ui->title->text());
}

QRect EulaDlg::CaptionRect() const {
  // The | operator gives the smallest rectangle that encloses both. The title text must be the
  // same one that paintEvent draws, or the two would not match.
  return StyledDlg::CaptionRect() | TitleRect(m_ui->title->text());
}

void EulaDlg::closeEvent(QCloseEvent* event) {
  // Closing withdraws every answer, including those given for earlier documents in this run.
  for (EulaDocument& document : EulaDocuments()) document.accepted = false;
  // This accepts the close event, so the window may close; it is not the dialog's own accept().
  event->accept();
}
