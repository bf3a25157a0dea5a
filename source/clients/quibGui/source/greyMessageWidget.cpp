// The grey message widget.
#include "greyMessageWidget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

// Shows a single centred text in grey, wrapped to the widget's width. The constructor builds the
// whole form, a frame that holds the label, and fills in a translated default message; setText
// later replaces only the label's text.
greyMessageWidget::greyMessageWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("greyMessageWidget"));
  resize(289, 81);
  setWindowTitle(QString());
  ui.verticalLayout = new QVBoxLayout(this);
  ui.verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  ui.verticalLayout->setSpacing(0);
  ui.verticalLayout->setContentsMargins(1, 1, 1, 1);
  ui.frame = new QFrame(this);
  ui.frame->setObjectName(QStringLiteral("frame"));
  ui.frame->setFrameShape(QFrame::NoFrame);
  ui.frame->setFrameShadow(QFrame::Raised);
  ui.verticalLayout_2 = new QVBoxLayout(ui.frame);
  ui.verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  ui.verticalLayout_2->setSpacing(6);
  // With the outer margin of 1 and no frame line, the label begins 12 pixels inside the widget.
  ui.verticalLayout_2->setContentsMargins(11, 11, 11, 11);
  ui.label = new QLabel(ui.frame);
  ui.label->setObjectName(QStringLiteral("label"));
  QPalette palette = ui.label->palette();
  // Each colour group is set on its own, so the text looks the same whether or not the window is
  // active and turns darker when disabled.
  palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(180, 180, 180));
  palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(180, 180, 180));
  palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  ui.label->setPalette(palette);
  QFont font(QStringLiteral("Velmarund Sans Text"));
  font.setPointSize(11);
  font.setBold(false);
  font.setWeight(QFont::Normal);
  ui.label->setFont(font);
  ui.label->setAlignment(Qt::AlignCenter);
  ui.label->setWordWrap(true);
  ui.verticalLayout_2->addWidget(ui.label);
  ui.verticalLayout->addWidget(ui.frame);
  ui.label->setText(QCoreApplication::translate("greyMessageWidget", "Not enough memory"));
}

greyMessageWidget::~greyMessageWidget() = default;

// The text is shown as passed, so a caller that wants it translated does that first.
void greyMessageWidget::setText(const QString& text) { ui.label->setText(text); }
