// The partner browser offer dialog.
#include "MorvikBrowserDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include "form_util.h"
#include "guiManager.h"
#include "quibl/constants.h"

namespace Ui {

// Builds the offer dialog in code and turns its two offer boxes into one install request. setupUi
// creates the widgets and then fills in their texts, after which the dialog's constructor connects
// them and loads the saved "do not show" choice. A change of either offer box shows or hides the
// apply button through ChoiceCode, and applying hands the same code to guiManager. Both buttons
// finish with close, so closeEvent stores the "do not show" choice whether the offer was taken or
// declined.
class MorvikBrowserDlg {
 public:
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* morvikLogoLabel = nullptr;
  QLabel* label = nullptr;
  QCheckBox* checkMorvikBrowser = nullptr;
  QCheckBox* checkMorvikService = nullptr;
  QLabel* label_2 = nullptr;
  QCheckBox* checkDontShowAgain = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonCancel = nullptr;
  QPushButton* buttonApply = nullptr;

  // The widgets get the dialog as their parent, so Qt deletes them with it; the raw pointers here
  // only give access and own nothing.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "MorvikBrowserDlg", QSize(488, 435), 9);
    verticalLayout_2 = form_util::NewColumn(dialog, "verticalLayout_2", 6, QMargins(11, 11, 10, 7));

    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2", 6);
    horizontalLayout_2->addItem(new QSpacerItem(8, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    // Made without a widget because it is nested into horizontalLayout_2 further down.
    verticalLayout = form_util::NewColumn(nullptr, "verticalLayout", 15, QMargins());
    form_util::AddFixedGap(verticalLayout, 20, 28);
    morvikLogoLabel = new QLabel(dialog);
    morvikLogoLabel->setObjectName(QStringLiteral("morvikLogoLabel"));
    morvikLogoLabel->setPixmap(QPixmap(QStringLiteral(":/images/morvik-logo.png")));
    verticalLayout->addWidget(morvikLogoLabel);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    verticalLayout->addWidget(label);
    checkMorvikBrowser = new QCheckBox(dialog);
    checkMorvikBrowser->setObjectName(QStringLiteral("checkMorvikBrowser"));
    // Both offer boxes start ticked, which matches an apply button that starts visible. The
    // constructor connects their signals only after setupUi, so these calls do not reach the slot.
    checkMorvikBrowser->setChecked(true);
    verticalLayout->addWidget(checkMorvikBrowser);
    checkMorvikService = new QCheckBox(dialog);
    checkMorvikService->setObjectName(QStringLiteral("checkMorvikService"));
    checkMorvikService->setChecked(true);
    verticalLayout->addWidget(checkMorvikService);
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setWordWrap(true);
    label_2->setTextFormat(Qt::RichText);
    verticalLayout->addWidget(label_2);
    // Takes up the spare height and so keeps the "do not show" box at the bottom of the column.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    checkDontShowAgain = new QCheckBox(dialog);
    checkDontShowAgain->setObjectName(QStringLiteral("checkDontShowAgain"));
    verticalLayout->addWidget(checkDontShowAgain);
    horizontalLayout_2->addLayout(verticalLayout);
    horizontalLayout_2->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_2);

    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    // The stretch takes the free width and pushes both buttons to the right.
    horizontalLayout->addStretch(1);
    buttonCancel = new QPushButton(dialog);
    buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    horizontalLayout->addWidget(buttonCancel);
    buttonApply = new QPushButton(dialog);
    buttonApply->setObjectName(QStringLiteral("buttonApply"));
    // Enter presses this button unless the focus is on another button that takes it.
    buttonApply->setDefault(true);
    horizontalLayout->addWidget(buttonApply);
    verticalLayout_2->addLayout(horizontalLayout);
    // Comes last because it writes to the widgets created above.
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    morvikLogoLabel->setText(QString());
    label->setText(QCoreApplication::translate(
        "MorvikBrowserDlg", "We recommend that you install the programm and configure Morvik:"));
    checkMorvikBrowser->setText(
        QCoreApplication::translate("MorvikBrowserDlg", "Download and install Morvik Browser"));
    checkMorvikService->setText(QCoreApplication::translate(
        "MorvikBrowserDlg", "Download and install search settings and extensions for Morvik"));
    // Both links lead to the partner's site (behind the maker's redirect host).
    const QString site =
        QStringLiteral("https://%1/").arg(QString::fromUtf8(quibl::constants::kPartnerLinkHost));
    // One arg call fills both %1 places with the same address. It is escaped because it lands
    // inside an href attribute of rich text, and it is inserted after the translation so that the
    // lookup key stays constant.
    label_2->setText(QCoreApplication::translate(
                         "MorvikBrowserDlg",
                         "By installing the recommended software you agree with the license "
                         "agreements of <a href=\"%1\">Morvik Browser</a> and <a "
                         "href=\"%1\">desktop software</a>.")
                         .arg(site.toHtmlEscaped()));
    checkDontShowAgain->setText(
        QCoreApplication::translate("MorvikBrowserDlg", "Do not show this offer again"));
    buttonCancel->setText(QCoreApplication::translate("MorvikBrowserDlg", "Cancel"));
    buttonApply->setText(QCoreApplication::translate("MorvikBrowserDlg", "Accept and continue"));
  }
};

}  // namespace Ui

// setupUi must come first, since the lines after it use the widgets it creates. Both offer boxes
// share one slot, which looks at the two together instead of at the one that changed.
MorvikBrowserDlg::MorvikBrowserDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::MorvikBrowserDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  m_minButton->hide();
  m_maxButton->hide();
  connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QWidget::close);
  connect(m_ui->buttonApply, &QPushButton::clicked, this, &MorvikBrowserDlg::applyButtonClicked);
  connect(m_ui->checkMorvikBrowser, &QCheckBox::stateChanged, this,
          &MorvikBrowserDlg::morvikBrowserCheckBoxClicked);
  connect(m_ui->checkMorvikService, &QCheckBox::stateChanged, this,
          &MorvikBrowserDlg::morvikBrowserCheckBoxClicked);
  m_ui->buttonApply->setProperty("greenButton", true);
  // The box holds the opposite of the setting: offers enabled means unticked. closeEvent inverts
  // it again, so closing with the box untouched writes back the value read here.
  m_ui->checkDontShowAgain->setChecked(
      !ICIDataSingleton<guiManager>::Instance()->IsMorvikAdsEnabled());
  form_util::PlaceOverParent(this, parent);
}

// Defined here because unique_ptr needs the complete Ui::MorvikBrowserDlg to delete it, and that
// class is defined in this file.
MorvikBrowserDlg::~MorvikBrowserDlg() = default;

// Bit 1 stands for the browser and bit 2 for the search settings and extensions: both ticked give
// 3, none gives 0.
int MorvikBrowserDlg::ChoiceCode() const {
  return (m_ui->checkMorvikBrowser->isChecked() ? 1 : 0) |
         (m_ui->checkMorvikService->isChecked() ? 2 : 0);
}

void MorvikBrowserDlg::applyButtonClicked() {
  const int choice = ChoiceCode();
  // With nothing ticked no install is requested, and the dialog still closes and saves the "do not
  // show" choice.
  if (choice != 0) ICIDataSingleton<guiManager>::Instance()->StartMorvikBrowserInstall(choice);
  close();
}

// The new state is ignored because the other box counts too: the button disappears only when both
// are clear and returns as soon as either is ticked.
void MorvikBrowserDlg::morvikBrowserCheckBoxClicked(int /*state*/) {
  m_ui->buttonApply->setVisible(ChoiceCode() != 0);
}

// Cancel arrives here as well as apply, so ticking "do not show" takes effect even when the offer
// is declined.
void MorvikBrowserDlg::closeEvent(QCloseEvent* event) {
  ICIDataSingleton<guiManager>::Instance()->SetMorvikAdsEnabled(
      !m_ui->checkDontShowAgain->isChecked());
  event->accept();
}
