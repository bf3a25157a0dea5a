// The command-line help dialog.
#include "CmdParamsHelp.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

#include "form_util.h"
#include "gui_util.h"

namespace Ui {

// Builds a help window that lists options and descriptions as two text columns lined up with
// spaces. The constructor creates the widgets through Ui::CmdParamsHelp; each AddParam then stores
// a row, widens the option column if needed and has LayOutText rewrite the whole text, because one
// wider option shifts the rows before it too. onInit finally fixes the window at the width the
// text box has reached, so a row added after that can widen the box but no longer the window.
class CmdParamsHelp {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QLabel* label_2 = nullptr;
  QLabel* strSubTitle = nullptr;
  QPlainTextEdit* plainTextEdit = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonClose = nullptr;

  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "CmdParamsHelp", QSize(455, 511), 10);
    verticalLayout = form_util::NewColumn(dialog, "verticalLayout", 6, QMargins(10, 3, 10, 5));
    form_util::AddFixedGap(verticalLayout, 20, 30);
    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2");
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setMinimumSize(40, 24);
    label_2->setPixmap(QPixmap(QStringLiteral(":/images/icon_info.png")));
    horizontalLayout_2->addWidget(label_2);
    strSubTitle = new QLabel(dialog);
    strSubTitle->setObjectName(QStringLiteral("strSubTitle"));
    strSubTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    horizontalLayout_2->addWidget(strSubTitle);
    verticalLayout->addLayout(horizontalLayout_2);
    plainTextEdit = new QPlainTextEdit(dialog);
    plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    plainTextEdit->setFrameShape(QFrame::Box);
    plainTextEdit->setFrameShadow(QFrame::Plain);
    // Long lines need no scroll bar here: LayOutText makes the box as wide as the longest line,
    // and NoWrap keeps each line whole.
    plainTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plainTextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    plainTextEdit->setReadOnly(true);
    verticalLayout->addWidget(plainTextEdit);
    horizontalLayout = form_util::NewRow("horizontalLayout");
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonClose = new QPushButton(dialog);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    buttonClose->setDefault(true);
    horizontalLayout->addWidget(buttonClose);
    verticalLayout->addLayout(horizontalLayout);
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    strSubTitle->setText(
        QCoreApplication::translate("CmdParamsHelp", "Valid command line parameters:"));
    buttonClose->setText(QCoreApplication::translate("CmdParamsHelp", "Close"));
  }
};

}  // namespace Ui

namespace {

// Between the option column and the description, and what a tab becomes.
constexpr char kHelpGap[] = "    ";

}  // namespace

CmdParamsHelp::CmdParamsHelp(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::CmdParamsHelp>()) {
  m_ui->setupUi(this);
  m_ui->label_2->setPixmap(form_util::InfoIcon());
  ScaleToDpi(this);
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::accept);
}

CmdParamsHelp::~CmdParamsHelp() = default;

// The text comes by value, so the caller's string stays as it was. Text that is already wide
// enough is returned unchanged and never cut. With a 4-pixel space, a 21-pixel text padded to 30
// gets three spaces and ends at 33.
QString CmdParamsHelp::PadToWidth(QString text, int width, const QFontMetrics& metrics) {
  while (metrics.horizontalAdvance(text) < width) text += QLatin1Char(' ');
  return text;
}

void CmdParamsHelp::AddParam(const QString& option, const QString& description) {
  const QFontMetrics metrics(m_ui->plainTextEdit->font());
  // The column only grows, from its starting 30 pixels. The width is measured in the same font
  // that LayOutText pads with; another font would put the columns out of line.
  m_optionWidth = std::max(m_optionWidth, metrics.horizontalAdvance(option));
  m_params.append(qMakePair(option, description));
  LayOutText();
}

void CmdParamsHelp::AddParam(const char* option, const char* description) {
  AddParam(QString::fromLocal8Bit(option),
           QString::fromStdWString(gui_util::TrToWString(description)));
}

void CmdParamsHelp::LayOutText() {
  QPlainTextEdit* const edit = m_ui->plainTextEdit;
  edit->clear();
  const QFontMetrics metrics(edit->font());
  // Later lines of a description start with this blank option cell, so they begin under the first
  // one.
  const QString indent =
      PadToWidth(QStringLiteral(" "), m_optionWidth, metrics) + QLatin1String(kHelpGap);
  for (const auto& [option, description] : m_params) {
    QString block = PadToWidth(option, m_optionWidth, metrics) + QLatin1String(kHelpGap);
    // Keeping empty parts preserves blank lines, and an empty description still yields one part,
    // so its option gets a row.
    const QStringList lines = description.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (int i = 0; i < lines.size(); ++i) {
      if (i > 0) block += indent;
      QString line = lines[i];
      // Tabs go before measuring, since a tab's width depends on where it stands in the line.
      line.replace(QLatin1Char('\t'), QLatin1String(kHelpGap));
      block += line + QLatin1Char('\n');
      // The gap added here stands for the one between the columns. An option column of 90 pixels
      // and a line of 210 with its gap need 300.
      m_textWidth = std::max(
          m_textWidth, metrics.horizontalAdvance(line + QLatin1String(kHelpGap)) + m_optionWidth);
    }
    // textCursor() returns a copy, but the box's own cursor moves along with text inserted at its
    // position, so the blocks follow each other in order.
    edit->textCursor().insertText(block);
  }
  // Leaves room for the vertical scroll bar, so that it does not cover the end of the longest
  // line.
  edit->setFixedWidth(m_textWidth + edit->verticalScrollBar()->sizeHint().width() + 15);
}

void CmdParamsHelp::onInit() {
  StyledDlg::onInit();
  // The layout widens the window to the fixed text box; the height stays.
  layout()->activate();
  setFixedWidth(width());
  // Inserting left the cursor at the end; moving it back makes the help open at its first row. The
  // changed copy has no effect until it is set again.
  QTextCursor cursor = m_ui->plainTextEdit->textCursor();
  cursor.movePosition(QTextCursor::Start);
  m_ui->plainTextEdit->setTextCursor(cursor);
}
