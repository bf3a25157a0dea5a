// The system analyzer page.
#include "SystemAnalyzerDlg.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "form_util.h"
#include "gui_util.h"
#include "image_strip.h"

namespace Ui {

// Builds the page from a welcome text, a large start button and a close button, set inside the
// styled frameless dialog. The form class creates the widgets and layouts. The dialog's
// constructor then scales them, hides two caption buttons and wires the form's own buttons.
// startScan does no scanning itself: it emits startClick and closes the page, so the work belongs
// to whoever is connected to that signal. The order matters, since scaling needs the finished
// form, and the size is fixed later still, in onInit.
class SystemAnalyzerDlg {
 public:
  QVBoxLayout* verticalLayout_3 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QWidget* pageWelcome = nullptr;
  QVBoxLayout* verticalLayout_4 = nullptr;
  QLabel* label_4 = nullptr;
  QLabel* label_5 = nullptr;
  QPushButton* startScanButton = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* buttonClose = nullptr;

  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "SystemAnalyzerDlg", QSize(393, 389), 10);
    verticalLayout_3 = form_util::NewColumn(dialog, "verticalLayout_3", 6, QMargins(11, 30, 11, 7));

    horizontalLayout_2 = form_util::NewRow("horizontalLayout_2", 6);
    horizontalLayout_2->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    stackedWidget = new QStackedWidget(dialog);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // Created without a parent; adding it to the stack below makes the stack its owner.
    pageWelcome = new QWidget;
    pageWelcome->setObjectName(QStringLiteral("pageWelcome"));
    verticalLayout_4 =
        form_util::NewColumn(pageWelcome, "verticalLayout_4", 6, QMargins(11, 11, 11, 11));
    label_4 = new QLabel(pageWelcome);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setFont(QFont(QStringLiteral("Velmarund Sans Text SemiBold"), 14));
    QPalette heading = label_4->palette();
    // Active and inactive windows share one colour, so the heading does not change when the window
    // loses the focus. The palette is a copy, and nothing shows until setPalette hands it back.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      heading.setColor(group, QPalette::WindowText, QColor(13, 13, 21));
    heading.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    label_4->setPalette(heading);
    verticalLayout_4->addWidget(label_4);
    form_util::AddFixedGap(verticalLayout_4, 20, 5);
    label_5 = new QLabel(pageWelcome);
    label_5->setObjectName(QStringLiteral("label_5"));
    label_5->setFont(form_util::Face(10));
    label_5->setWordWrap(true);
    label_5->setIndent(0);
    verticalLayout_4->addWidget(label_5);
    // This spacer takes the spare height, which keeps the start button at the bottom of the page.
    verticalLayout_4->addItem(
        new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Expanding));
    startScanButton = new QPushButton(pageWelcome);
    startScanButton->setObjectName(QStringLiteral("startScanButton"));
    startScanButton->setFont(form_util::Face(16));
    startScanButton->setMinimumHeight(60);
    verticalLayout_4->addWidget(startScanButton);
    form_util::AddFixedGap(verticalLayout_4, 20, 5);
    stackedWidget->addWidget(pageWelcome);
    stackedWidget->setCurrentIndex(0);
    horizontalLayout_2->addWidget(stackedWidget);
    horizontalLayout_2->addItem(new QSpacerItem(18, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_3->addLayout(horizontalLayout_2);

    horizontalLayout = form_util::NewRow("horizontalLayout", 6);
    horizontalLayout->addStretch(1);
    buttonClose = new QPushButton(dialog);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    buttonClose->setFont(form_util::Face(10));
    horizontalLayout->addWidget(buttonClose);
    verticalLayout_3->addLayout(horizontalLayout);
    // Comes last because it writes into the labels and buttons created above.
    retranslateUi(dialog);
  }

  // Each text is looked up by the context name together with the English source text, so editing
  // either loses the existing translation and the English text is shown.
  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QCoreApplication::translate("SystemAnalyzerDlg", "System Analyzer"));
    label_4->setText(QCoreApplication::translate("SystemAnalyzerDlg", "Ready to scan"));
    label_5->setText(
        QCoreApplication::translate(
            "SystemAnalyzerDlg",
            "System Analyzer collects information about the operating system for further "
            "investigation by virus analysts. Use this type of scan if you suspect an infection. "
            "After the scan is complete a folder with the system analyzer report will be "
            "opened.") +
        QStringLiteral("\n") +
        QCoreApplication::translate(
            "SystemAnalyzerDlg",
            "The reports are stored unencrypted. We recommend to encrypt the report in a "
            "password protected archive. Send the report to a trusted recipient only."));
    startScanButton->setText(QCoreApplication::translate("SystemAnalyzerDlg", "Start scan"));
    buttonClose->setText(QCoreApplication::translate("SystemAnalyzerDlg", "Close"));
  }
};

}  // namespace Ui

SystemAnalyzerDlg::SystemAnalyzerDlg(QWidget* parent)
    : StyledDlg(parent), m_ui(std::make_unique<Ui::SystemAnalyzerDlg>()) {
  m_ui->setupUi(this);
  // Must follow setupUi, because it works on the layouts the form has just created.
  ScaleToDpi(this);
  m_minButton->hide();
  m_maxButton->hide();
  // close() goes through the close event, where a window can still refuse; hide() would bypass
  // that.
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);

  ImageStrip strip;
  strip.Load(QStringLiteral(":/images/btn_start.png"), 2);
  strip.ResizeFrames(style_util::DpiScaledSize(QSize(37, 37)));
  const QIcon icon(strip.Frame(0));
  if (!icon.isNull()) {
    m_ui->startScanButton->setIcon(icon);
    // Without this the button would draw the icon at the style's default icon size.
    m_ui->startScanButton->setIconSize(strip.FrameSize());
    connect(m_ui->startScanButton, &QPushButton::clicked, this, &SystemAnalyzerDlg::startScan);
  }
}

// Defined here because the header only declares the form class, and unique_ptr needs the complete
// type to delete it.
SystemAnalyzerDlg::~SystemAnalyzerDlg() = default;

QPushButton* SystemAnalyzerDlg::startButton() const { return m_ui->startScanButton; }
QPushButton* SystemAnalyzerDlg::closeButton() const { return m_ui->buttonClose; }

// Slots connected directly to startClick run to their end before the page closes.
void SystemAnalyzerDlg::startScan() {
  emit startClick();
  close();
}

// A disabled button emits no click, so startScan cannot be reached from it; the close button stays
// usable.
void SystemAnalyzerDlg::DisableActionButton() { m_ui->startScanButton->setEnabled(false); }

void SystemAnalyzerDlg::EnableActionButton() { m_ui->startScanButton->setEnabled(true); }

void SystemAnalyzerDlg::onInit() {
  StyledDlg::onInit();
  // Equal minimum and maximum sizes stop later resizing. The base initialisation runs first so
  // that the size read here is the settled one.
  setFixedSize(width(), height());
}
