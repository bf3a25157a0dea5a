// The input form.
#include "InputDlg.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "form_util.h"
#include "gui_util.h"

namespace Ui {

// Builds a dialog that asks for a list of text values and hands them back in the order its fields
// were added. setupUi lays out the fixed parts once and leaves an empty frame in the middle.
// AddRow fills that frame later, one row per call, and keeps each line edit in m_edits, from which
// GetValues reads. OK and Cancel only end the dialog with accept or reject, and GetValues returns
// the typed text after either, so the caller has to look at the dialog's result first.
class InputDlg {
 public:
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* strCaption = nullptr;
  QLabel* strText = nullptr;
  QFrame* frame = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonOk = nullptr;
  QPushButton* buttonCancel = nullptr;

  // Widgets made here get the dialog as parent and nested layouts are adopted through addLayout,
  // so Qt's ownership frees them and this class needs no destructor.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "InputDlg", QSize(482, 288), 10);
    verticalLayout_2 = form_util::NewColumn(dialog, "verticalLayout_2", 6, QMargins(3, 3, 10, 5));
    form_util::AddFixedGap(verticalLayout_2, 20, 40);

    horizontalLayout_3 = form_util::NewRow("horizontalLayout_3", 0);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    strCaption = new QLabel(dialog);
    strCaption->setObjectName(QStringLiteral("strCaption"));
    QFont captionFont = form_util::Face(12);
    captionFont.setWeight(75);
    strCaption->setFont(captionFont);
    verticalLayout->addWidget(strCaption);
    form_util::AddFixedGap(verticalLayout, 20, 20);
    strText = new QLabel(dialog);
    strText->setObjectName(QStringLiteral("strText"));
    verticalLayout->addWidget(strText);
    form_util::AddFixedGap(verticalLayout, 20, 20);
    frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    // The frame takes the spare space in both directions, which leaves room for the rows that
    // AddRow puts in later.
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    verticalLayout->addWidget(frame);
    horizontalLayout_3->addLayout(verticalLayout);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_3);
    form_util::AddFixedGap(verticalLayout_2, 20, 20);

    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    // The expanding spacer takes the free width and so pushes both buttons to the right.
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonOk = new QPushButton(dialog);
    buttonOk->setObjectName(QStringLiteral("buttonOk"));
    buttonOk->setFont(dialog->font());
    horizontalLayout->addWidget(buttonOk);
    buttonCancel = new QPushButton(dialog);
    buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    buttonCancel->setFont(dialog->font());
    horizontalLayout->addWidget(buttonCancel);
    verticalLayout_2->addLayout(horizontalLayout);

    dialog->setWindowTitle(QString());
    strCaption->setText(QCoreApplication::translate("InputDlg", "TextLabel"));
    strText->setText(QCoreApplication::translate("InputDlg", "TextLabel"));
    buttonOk->setText(QCoreApplication::translate("InputDlg", "OK"));
    buttonCancel->setText(QCoreApplication::translate("InputDlg", "Cancel"));
    // Finds children by object name, so it has to come after the setObjectName calls above.
    QMetaObject::connectSlotsByName(dialog);
  }
};

}  // namespace Ui

// The widget pointers are null until setupUi has run, so the connections must follow it. Rows are
// added after this ScaleToDpi call, which is why AddRow scales its own gap.
InputDlg::InputDlg(QWidget* parent) : StyledDlg(parent), m_ui(std::make_unique<Ui::InputDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_ui->buttonOk, &QPushButton::clicked, this, &QDialog::accept);
}

// Defaulted here and not in the header, because unique_ptr can delete Ui::InputDlg only where that
// type is complete.
InputDlg::~InputDlg() = default;

void InputDlg::setCaption(const QString& text) { m_ui->strCaption->setText(text); }

void InputDlg::setTitle(const QString& text) { setWindowTitle(text); }

void InputDlg::setText(const QString& text) { m_ui->strText->setText(text); }

void InputDlg::AddRow(const QString& label, std::uint32_t flags, const QString& value) {
  QFrame* const frame = m_ui->frame;
  auto* column = qobject_cast<QVBoxLayout*>(frame->layout());
  // The first call installs the column as the frame's layout; later calls find it there and append
  // to it.
  if (column == nullptr) column = new QVBoxLayout(frame);
  auto* row = new QHBoxLayout;
  auto* caption = new QLabel(label, frame);
  caption->setFont(font());
  auto* edit = new QLineEdit(frame);
  edit->setFont(font());
  edit->setText(value);
  // Only the lowest bit counts: flags 1 or 3 mask the text, 0 or 2 leave it readable. Masking
  // affects the display alone, so GetValues still returns the typed text.
  if ((flags & PasswordField) != 0) edit->setEchoMode(QLineEdit::Password);
  const int gap = style_util::DpiScaledInt(20);
  row->addWidget(caption);
  row->addItem(new QSpacerItem(gap, gap, QSizePolicy::Minimum, QSizePolicy::Minimum));
  row->addWidget(edit);
  column->addLayout(row);
  updateGeometry();
  // Tested before the append below, since an empty list is what marks the first row.
  if (m_edits.isEmpty()) edit->setFocus(Qt::OtherFocusReason);
  m_edits.append(edit);
}

QStringList InputDlg::GetValues() const {
  QStringList values;
  for (const QLineEdit* edit : m_edits) values.append(edit->text());
  return values;
}
