// The product offer dialog.
#include "OzvYixInstallerDlg.h"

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

namespace {

// The offer's text asks for lines 130 % high as "line-height:130"; Qt reads a bare number as a
// multiple of the line (130 lines), which pushes the second line out of the window. The
// percentage says what is meant.
QString OzvYixOfferLineHeight(QString text) {
  // The closing quote is part of the pattern, so only a value of exactly 130 at the end of the
  // attribute matches. A text that already says 130% is left alone, and running this twice changes
  // nothing more.
  return text.replace(QLatin1String("line-height:130\""), QLatin1String("line-height:130%\""));
}

}  // namespace

namespace Ui {

// The form's widgets and layouts, built by hand. The pointers own nothing: the widgets are
// children of the dialog, which deletes them, so this object must not be used to reach them after
// the dialog is gone.
class OzvYixInstallerDlg {
 public:
  QVBoxLayout* verticalLayout_3 = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QLabel* labelYixLogo = nullptr;
  QLabel* label = nullptr;
  QCheckBox* checkDontShowAgain = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonCancel = nullptr;
  QPushButton* buttonApply = nullptr;

  // Builds an outer column of two parts, the content row and below it the button row. It must run
  // once before any member is used, as all of them are null until then.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "OzvYixInstallerDlg", QSize(447, 340), 9);
    verticalLayout_3 = form_util::NewColumn(dialog, "verticalLayout_3", 6, QMargins(11, 11, 10, 7));

    horizontalLayout_3 = form_util::NewRow("horizontalLayout_3", 6);
    horizontalLayout_3->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    // Made without a parent because it is not the dialog's own layout; it joins the tree when it
    // is added to the content row below.
    verticalLayout_2 = form_util::NewColumn(nullptr, "verticalLayout_2", 6, QMargins());
    form_util::AddFixedGap(verticalLayout_2, 20, 28);
    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2");
    labelYixLogo = new QLabel(dialog);
    labelYixLogo->setObjectName(QStringLiteral("labelYixLogo"));
    labelYixLogo->setFont(form_util::Face(9));
    labelYixLogo->setPixmap(QPixmap(QStringLiteral(":/images/ozv-logo.png")));
    horizontalLayout_2->addWidget(labelYixLogo);
    horizontalLayout_2->addStretch(1);
    verticalLayout_2->addLayout(horizontalLayout_2);
    form_util::AddFixedGap(verticalLayout_2, 20, 13);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setFont(form_util::Face(10));
    label->setWordWrap(true);
    verticalLayout_2->addWidget(label);
    // The only expanding item of this column. It takes the spare height, which keeps the check box
    // at the bottom however long the translated text is.
    verticalLayout_2->addItem(
        new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    checkDontShowAgain = new QCheckBox(dialog);
    checkDontShowAgain->setObjectName(QStringLiteral("checkDontShowAgain"));
    checkDontShowAgain->setFont(form_util::Face(9));
    verticalLayout_2->addWidget(checkDontShowAgain);
    form_util::AddFixedGap(verticalLayout_2, 20, 5);
    horizontalLayout_3->addLayout(verticalLayout_2);
    horizontalLayout_3->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_3->addLayout(horizontalLayout_3);

    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    // The stretch takes the free width on the left and so pushes both buttons to the right edge.
    horizontalLayout->addStretch(1);
    buttonCancel = new QPushButton(dialog);
    buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    buttonCancel->setFont(form_util::Face(9));
    horizontalLayout->addWidget(buttonCancel);
    buttonApply = new QPushButton(dialog);
    buttonApply->setObjectName(QStringLiteral("buttonApply"));
    buttonApply->setFont(form_util::Face(9));
    // As the default button, this one answers the Enter key, so Enter accepts the offer unless
    // another button has the focus.
    buttonApply->setDefault(true);
    horizontalLayout->addWidget(buttonApply);
    verticalLayout_3->addLayout(horizontalLayout);

    // Focus goes from Continue to Cancel to the check box, the reverse of the order in which they
    // were created. The second call starts where the first one ended, which links the two pairs
    // into one chain.
    QWidget::setTabOrder(buttonApply, buttonCancel);
    QWidget::setTabOrder(buttonCancel, checkDontShowAgain);
    // Comes last because it writes into widgets that must all exist by now.
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QString());
    labelYixLogo->setText(QString());
    // The correction runs on the translated text, so a translation that carries the same markup is
    // mended as well.
    label->setText(OzvYixOfferLineHeight(QCoreApplication::translate(
        "OzvYixInstallerDlg",
        "<p style=\"line-height:130\"><span>The Velmarund application does not provide "
        "real-time protection.</span></p>")));
    checkDontShowAgain->setText(
        QCoreApplication::translate("OzvYixInstallerDlg", "Do not show this offer again"));
    buttonCancel->setText(QCoreApplication::translate("OzvYixInstallerDlg", "Cancel"));
    buttonApply->setText(QCoreApplication::translate("OzvYixInstallerDlg", "Continue"));
  }
};

}  // namespace Ui

// The form is built first, because scaling, the connections and the starting state all work on its
// widgets.
OzvYixInstallerDlg::OzvYixInstallerDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::OzvYixInstallerDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  m_minButton->hide();
  m_maxButton->hide();
  connect(m_ui->buttonCancel, &QPushButton::clicked, this,
          &OzvYixInstallerDlg::cancelButtonClicked);
  connect(m_ui->buttonApply, &QPushButton::clicked, this, &OzvYixInstallerDlg::applyButtonClicked);
  m_ui->buttonApply->setProperty("greenButton", true);
  // The box means the opposite of the stored setting: offers enabled leaves it unticked, offers
  // disabled ticks it.
  m_ui->checkDontShowAgain->setChecked(
      !ICIDataSingleton<guiManager>::Instance()->IsOzvYixAdsEnabled());
  form_util::PlaceOverParent(this, parent);
}

// Defined here, where the form class is complete; the header only declares it, and unique_ptr
// needs the whole type to delete it.
OzvYixInstallerDlg::~OzvYixInstallerDlg() = default;

void OzvYixInstallerDlg::applyButtonClicked() {
  // Set before close, because close runs closeEvent at once and that reads the result to choose
  // between accepting and declining.
  setResult(1);
  close();
}

void OzvYixInstallerDlg::cancelButtonClicked() {
  setResult(0);
  close();
}

// Every close that arrives as an event gets its answer here, so the buttons only set the result.
// Without a button the result is still QDialog's initial 0, which declines.
void OzvYixInstallerDlg::closeEvent(QCloseEvent* event) {
  guiManager* const manager = ICIDataSingleton<guiManager>::Instance();
  // Stored before the answer goes out, so the setting is already up to date when the manager acts
  // on the offer. It is stored for a declined offer too.
  manager->SetOzvYixAdsEnabled(!m_ui->checkDontShowAgain->isChecked());
  if (result() == 1) {
    manager->AcceptOzvYixOffer();
  } else {
    manager->DeclineOzvYixOffer();
  }
  event->accept();
}
