// The main window's form: widgets, layouts, fonts, colours and texts.
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "MainDlg.h"

namespace {

// Builds the main window's widgets in setupUi and then gives them their texts through
// retranslateUi. The small helpers make the spacers, fonts, labels and links, so that links and
// titles share one look. The layouts nest inside one outer column, which takes the header row, the
// warning band, the centre and the bottom row from top to bottom in the order they are added. The
// form's members keep the pointers, while Qt's parent and child tree owns the widgets. Texts, the
// first page and the tab order come last, because they need widgets that already exist and sit in
// the window.
QSpacerItem* MainFormHSpacer(int width = 0, QSizePolicy::Policy policy = QSizePolicy::Expanding) {
  return new QSpacerItem(width, 0, policy, QSizePolicy::Minimum);
}

// The policy acts on the height here. With the default Fixed the gap keeps its exact height, while
// callers that pass Expanding let it soak up the spare height and push what follows to the bottom.
QSpacerItem* MainFormVSpacer(int height, QSizePolicy::Policy policy = QSizePolicy::Fixed) {
  return new QSpacerItem(0, height, QSizePolicy::Minimum, policy);
}

// Sets both ButtonText and WindowText, because tool buttons draw with the first role and labels
// with the second, so one helper serves both. Active and Inactive get the same colour, which keeps
// the text unchanged when the window loses the focus.
void MainFormTextColour(QWidget* widget, const QColor& colour, const QColor& disabled) {
  // This is a copy of the widget's palette: the changes take effect only with the setPalette call
  // at the end, and the roles not touched here keep their colours.
  QPalette palette = widget->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setBrush(group, QPalette::ButtonText, colour);
    palette.setBrush(group, QPalette::WindowText, colour);
  }
  palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabled);
  palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
  widget->setPalette(palette);
}

// The weight is normal for each font made here. A heavier face is chosen by its family name, as
// with "Velmarund Sans Text SemiBold", and not by a bold flag.
QFont MainFormFont(const char* family, int points, bool underline = false) {
  QFont font(QString::fromLatin1(family));
  font.setPointSize(points);
  font.setUnderline(underline);
  font.setBold(false);
  font.setWeight(QFont::Normal);
  return font;
}

// Makes a flat tool button that looks like a link. The white kind is used in the header and the
// bottom row, the green underlined kind on the two pages; both turn grey when disabled. The text
// is left to retranslateUi.
QToolButton* MainFormLink(QWidget* parent, const char* name, const char* icon, bool white) {
  auto* link = new QToolButton(parent);
  link->setObjectName(QString::fromLatin1(name));
  link->setAutoRaise(true);
  link->setCursor(Qt::PointingHandCursor);
  // With a null icon the default button style stays in place, and Qt draws the text alone because
  // there is no icon to show. With an icon the style must be set, or the icon would hide the text.
  if (icon != nullptr) {
    link->setIcon(QIcon(QString::fromLatin1(icon)));
    link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  if (white) {
    link->setFont(MainFormFont("Velmarund Sans Text", 10));
    MainFormTextColour(link, QColor(255, 255, 255), QColor(120, 120, 120));
  } else {
    link->setFont(MainFormFont("Velmarund Sans Text", 10, true));
    MainFormTextColour(link, QColor(8, 133, 114), QColor(120, 120, 120));
  }
  return link;
}

QLabel* MainFormLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// A row label of the result form.
QLabel* MainFormRowLabel(QWidget* parent, const char* name) {
  QLabel* label = MainFormLabel(parent, name);
  // The fixed vertical policy stops a row from stretching when the page has spare height, and the
  // minimum of 20 gives short texts the same row height.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  label->setMinimumHeight(20);
  return label;
}

QLabel* MainFormTitle(QWidget* parent, const char* name) {
  QLabel* title = MainFormLabel(parent, name);
  title->setFont(MainFormFont("Velmarund Sans Text SemiBold", 14));
  MainFormTextColour(title, QColor(13, 13, 21), QColor(120, 120, 120));
  return title;
}

}  // namespace

// Call it once for a dialog, before any member of the form is used: the members are assigned here,
// and Qt refuses a second layout on a widget that already has one.
void MainDlgForm::setupUi(StyledDlg* dlg) {
  dlg->setObjectName(QStringLiteral("MainDlg"));
  dlg->resize(490, 554);
  // Minimum and maximum width are both 490, so the user can change only the height: it starts at
  // 554, can shrink to 450 and has no upper limit of its own.
  dlg->setMinimumSize(490, 450);
  dlg->setMaximumSize(490, QWIDGETSIZE_MAX);
  dlg->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  dlg->setFont(QFont(QStringLiteral("Velmarund Sans Text")));
  dlg->setMouseTracking(true);
  // The four numbers are top, right, bottom and left. The border widths equal the slices cut from
  // the image, so the 75-pixel header and the 40-pixel footer keep their height while the part
  // between them stretches. Change both sets together.
  dlg->setStyleSheet(QStringLiteral(
      "QDialog {\nborder-width: 75 8 40 8;\nborder-image: url(:/im2.png) 75 8 40 8;\n}"));

  // Giving the dialog to the constructor makes this the dialog's own layout. The inner layouts are
  // created without a parent and get one when they are added to an outer layout.
  pageVerticalLayout_2 = new QVBoxLayout(dlg);
  pageVerticalLayout_2->setObjectName(QStringLiteral("pageVerticalLayout_2"));
  pageVerticalLayout_2->setSpacing(0);
  // The top margin counts together with the gap of 16 above the header links: 14 + 16 = 30 pixels,
  // which is 2 more than the height of the system buttons. A smaller margin here needs a larger
  // gap there.
  pageVerticalLayout_2->setContentsMargins(10, 14, 10, 5);

  // The logo and the three top links.
  horizontalLayout_11 = new QHBoxLayout();
  horizontalLayout_11->setObjectName(QStringLiteral("horizontalLayout_11"));
  horizontalLayout_11->setSpacing(0);
  horizontalLayout_11->addItem(MainFormHSpacer(10, QSizePolicy::Fixed));
  logo = MainFormLabel(dlg, "logo");
  // The logo keeps its own size, so the spare width of the row goes to the column with the links.
  logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  horizontalLayout_11->addWidget(logo);
  pageVerticalLayout_11 = new QVBoxLayout();
  pageVerticalLayout_11->setObjectName(QStringLiteral("pageVerticalLayout_11"));
  pageVerticalLayout_11->setSpacing(0);
  // The links start below the window's system buttons (28 pixels high, over the top margin of
  // 14), so that no part of a link lies under the minimize or close button.
  pageVerticalLayout_11->addItem(MainFormVSpacer(16));
  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(6);
  // The expanding gap stands before the links and so pushes them to the right edge. When one of
  // them is hidden, the others move together.
  horizontalLayout->addItem(MainFormHSpacer());
  lnkOsSelect = MainFormLink(dlg, "lnkOsSelect", ":/images/tools.svg", true);
  lnkQuarantine = MainFormLink(dlg, "lnkQuarantine", ":/images/quarantine.svg", true);
  lnkReport = MainFormLink(dlg, "lnkReport", ":/images/report.svg", true);
  // Replaces the colours that MainFormLink has just set: the normal text stays white, but the
  // disabled text becomes light blue instead of grey.
  MainFormTextColour(lnkReport, QColor(255, 255, 255), QColor(170, 170, 255));
  horizontalLayout->addWidget(lnkOsSelect);
  horizontalLayout->addWidget(lnkQuarantine);
  horizontalLayout->addWidget(lnkReport);
  pageVerticalLayout_11->addLayout(horizontalLayout);
  pageVerticalLayout_11->addItem(MainFormVSpacer(2));
  horizontalLayout_11->addLayout(pageVerticalLayout_11);
  pageVerticalLayout_2->addLayout(horizontalLayout_11);
  pageVerticalLayout_2->addItem(MainFormVSpacer(30));

  // The warning band.
  horizontalWarningLayout = new QHBoxLayout();
  horizontalWarningLayout->setObjectName(QStringLiteral("horizontalWarningLayout"));
  horizontalWarningLayout->setSpacing(0);
  horizontalWarningLayout->addItem(MainFormHSpacer(14, QSizePolicy::Fixed));
  warningIcon = MainFormLabel(dlg, "warningIcon");
  warningIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Holds a place of 24 by 24 pixels in the band even while the label has no picture.
  warningIcon->setMinimumSize(24, 24);
  horizontalWarningLayout->addWidget(warningIcon);
  warningLabel = MainFormLabel(dlg, "warningLabel");
  warningLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  warningLabel->setWordWrap(true);
  // A click on a link in the text makes the label emit linkActivated instead of opening the
  // address itself, which leaves the decision to whoever listens to that signal.
  warningLabel->setOpenExternalLinks(false);
  warningLabel->setTextFormat(Qt::RichText);
  horizontalWarningLayout->addWidget(warningLabel);
  horizontalWarningLayout->addItem(MainFormHSpacer(14, QSizePolicy::Fixed));
  pageVerticalLayout_2->addLayout(horizontalWarningLayout);

  // The centre: the two pages and the start button.
  horizontalLayout_4 = new QHBoxLayout();
  horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
  horizontalLayout_4->setSpacing(0);
  // This gap and its twin on the right set the width of the centre: 490 less two margins of 10 and
  // two gaps of 24 leaves 422 pixels for the pages and the start button.
  horizontalLayout_4->addItem(MainFormHSpacer(24, QSizePolicy::Fixed));
  verticalLayout = new QVBoxLayout();
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(3);
  verticalLayout->addItem(MainFormVSpacer(6));
  stackedWidget = new QStackedWidget(dlg);
  stackedWidget->setObjectName(QStringLiteral("stackedWidget"));

  // The page starts without a parent and belongs to the stack once it is added there. Its own
  // widgets take the page as their parent, so that they appear and disappear with it.
  page = new QWidget();
  page->setObjectName(QStringLiteral("page"));
  verticalLayout_3 = new QVBoxLayout(page);
  verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout_3->setSpacing(6);
  verticalLayout_3->setContentsMargins(0, 9, 0, 9);
  txtTilte = MainFormTitle(page, "txtTilte");
  verticalLayout_3->addWidget(txtTilte);
  label = MainFormLabel(page, "label");
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setIndent(0);
  verticalLayout_3->addWidget(label);
  // Two gaps work together here: the fixed one keeps at least 10 pixels under the text, and the
  // expanding one takes the remaining height, so the settings link stays at the bottom of the
  // page.
  verticalLayout_3->addItem(MainFormVSpacer(10));
  verticalLayout_3->addItem(MainFormVSpacer(10, QSizePolicy::Expanding));
  horizontalLayout_3 = new QHBoxLayout();
  horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  horizontalLayout_3->setSpacing(6);
  lnkChangeSettings = MainFormLink(page, "lnkChangeSettings", ":/images/settings.svg", false);
  horizontalLayout_3->addWidget(lnkChangeSettings);
  horizontalLayout_3->addItem(MainFormHSpacer());
  verticalLayout_3->addLayout(horizontalLayout_3);
  // The order of adding gives the index: this page is 0 and page_2 is 1. Code that switches pages
  // by number depends on it.
  stackedWidget->addWidget(page);

  page_2 = new QWidget();
  page_2->setObjectName(QStringLiteral("page_2"));
  pageVerticalLayout = new QVBoxLayout(page_2);
  pageVerticalLayout->setObjectName(QStringLiteral("pageVerticalLayout"));
  pageVerticalLayout->setSpacing(6);
  pageVerticalLayout->setContentsMargins(0, 9, 0, 9);
  strScanTitle = MainFormTitle(page_2, "strScanTitle");
  pageVerticalLayout->addWidget(strScanTitle);
  pageVerticalLayout->addItem(MainFormVSpacer(6));
  formLayout = new QFormLayout();
  formLayout->setObjectName(QStringLiteral("formLayout"));
  formLayout->setSpacing(6);
  formLayout->setSizeConstraint(QLayout::SetMinimumSize);
  formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // These two calls must follow setSpacing, which sets both directions at once. The result is 30
  // pixels between label and value and none between the rows.
  formLayout->setHorizontalSpacing(30);
  formLayout->setVerticalSpacing(0);
  // Makes a row with a plain label and a plain value. The two pointers are passed by reference
  // because the new widgets are stored through them in the form's members. Inside the lambda,
  // label is the parameter and hides the form's member of the same name. It needs page_2 and
  // formLayout, so it can be used only after both exist.
  const auto widgetRow = [this](int row, QLabel*& label, const char* labelName, QLabel*& field,
                                const char* fieldName) {
    label = MainFormRowLabel(page_2, labelName);
    field = MainFormLabel(page_2, fieldName);
    formLayout->setWidget(row, QFormLayout::LabelRole, label);
    formLayout->setWidget(row, QFormLayout::FieldRole, field);
  };
  // Rows are placed by number and not by order of the calls. A new row needs a free number, since
  // Qt does not put a second item into an occupied cell.
  widgetRow(0, labelFinish, "labelFinish", strFinishTime, "strFinishTime");
  widgetRow(1, labelDuration, "labelDuration", strDurationTime, "strDurationTime");
  labelProcessed = MainFormRowLabel(page_2, "labelProcessed");
  formLayout->setWidget(2, QFormLayout::LabelRole, labelProcessed);
  // A form cell holds a single item, so a row with two widgets in its value cell needs a layout of
  // its own. Row 2 pairs the count with the details link, row 3 the count with the result text.
  layoutProcessed = new QHBoxLayout();
  layoutProcessed->setObjectName(QStringLiteral("layoutProcessed"));
  layoutProcessed->setSpacing(0);
  strCheckedObjects = MainFormLabel(page_2, "strCheckedObjects");
  layoutProcessed->addWidget(strCheckedObjects);
  buttonDetails = MainFormLink(page_2, "buttonDetails", nullptr, false);
  layoutProcessed->addWidget(buttonDetails);
  // The stretch takes the spare width at the end, so the link stays right behind the count instead
  // of drifting away from it.
  layoutProcessed->addStretch(1);
  formLayout->setLayout(2, QFormLayout::FieldRole, layoutProcessed);
  labelProcessed_2 = MainFormRowLabel(page_2, "labelProcessed_2");
  formLayout->setWidget(3, QFormLayout::LabelRole, labelProcessed_2);
  layoutProcessed_2 = new QHBoxLayout();
  layoutProcessed_2->setObjectName(QStringLiteral("layoutProcessed_2"));
  layoutProcessed_2->setSpacing(6);
  strCheckedObjects_2 = MainFormLabel(page_2, "strCheckedObjects_2");
  layoutProcessed_2->addWidget(strCheckedObjects_2);
  strObjectWasFound = MainFormLabel(page_2, "strObjectWasFound");
  strObjectWasFound->setFont(MainFormFont("Velmarund Sans Text SemiBold", 10));
  layoutProcessed_2->addWidget(strObjectWasFound);
  layoutProcessed_2->addStretch(1);
  formLayout->setLayout(3, QFormLayout::FieldRole, layoutProcessed_2);
  widgetRow(4, labelFound, "labelFound", strFoundObjects, "strFoundObjects");
  widgetRow(5, labelNeutralized, "labelNeutralized", strNeutralizedObjects,
            "strNeutralizedObjects");
  widgetRow(6, labelQuarantined, "labelQuarantined", strKarantinedObjects, "strKarantinedObjects");
  pageVerticalLayout->addLayout(formLayout);
  pageVerticalLayout->addItem(MainFormVSpacer(6));
  strStatusOfScan = MainFormLabel(page_2, "strStatusOfScan");
  pageVerticalLayout->addWidget(strStatusOfScan);
  layoutObjectPath = new QHBoxLayout();
  layoutObjectPath->setObjectName(QStringLiteral("layoutObjectPath"));
  layoutObjectPath->setSpacing(6);
  label_20 = MainFormLabel(page_2, "label_20");
  label_20->setMinimumHeight(16);
  layoutObjectPath->addWidget(label_20);
  strObjectPath = MainFormLabel(page_2, "strObjectPath");
  // The label takes the width that label_20 leaves in the row, and that is the room a shortened
  // path has.
  strObjectPath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The path is shortened to the label's width, never the window widened to the path.
  strObjectPath->setMinimumWidth(1);
  layoutObjectPath->addWidget(strObjectPath);
  pageVerticalLayout->addLayout(layoutObjectPath);
  progressBar = new QProgressBar(page_2);
  progressBar->setObjectName(QStringLiteral("progressBar"));
  progressBar->setMinimumHeight(33);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);
  pageVerticalLayout->addWidget(progressBar);
  // Takes up the spare height, so the results stay at the top and the settings link at the bottom,
  // however tall the window is.
  pageVerticalLayout->addItem(MainFormVSpacer(6, QSizePolicy::Expanding));
  layoutChangeSettings = new QHBoxLayout();
  layoutChangeSettings->setObjectName(QStringLiteral("layoutChangeSettings"));
  layoutChangeSettings->setSpacing(6);
  // A widget can sit on one page only, so each page has its own settings link. A change to one,
  // such as hiding it, has to be made to the other too.
  lnkChangeSettings_2 = MainFormLink(page_2, "lnkChangeSettings_2", ":/images/settings.svg", false);
  layoutChangeSettings->addWidget(lnkChangeSettings_2);
  layoutChangeSettings->addItem(MainFormHSpacer());
  pageVerticalLayout->addLayout(layoutChangeSettings);
  pageVerticalLayout->addItem(MainFormVSpacer(4));
  stackedWidget->addWidget(page_2);

  verticalLayout->addWidget(stackedWidget);
  verticalLayout->addItem(MainFormVSpacer(10));
  btnMainAction = new QPushButton(dlg);
  btnMainAction->setObjectName(QStringLiteral("btnMainAction"));
  // Equal minimum and maximum pin the height at 69 pixels, whatever the font or a style asks for.
  btnMainAction->setMinimumHeight(69);
  btnMainAction->setMaximumHeight(69);
  btnMainAction->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  btnMainAction->setFont(MainFormFont("Velmarund Sans Text", 16));
  // Enter presses this button while no other push button claims the key.
  btnMainAction->setDefault(true);
  verticalLayout->addWidget(btnMainAction);
  verticalLayout->addItem(MainFormVSpacer(16));
  horizontalLayout_4->addLayout(verticalLayout);
  horizontalLayout_4->addItem(MainFormHSpacer(24, QSizePolicy::Fixed));
  pageVerticalLayout_2->addLayout(horizontalLayout_4);

  // The bottom row.
  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setSpacing(6);
  lnkHelp = MainFormLink(dlg, "lnkHelp", nullptr, true);
  // The link has no icon yet and shows only its text. With this style an icon given later appears
  // beside the text instead of replacing it.
  lnkHelp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  lnkAbout = MainFormLink(dlg, "lnkAbout", nullptr, true);
  lnkFullProtect = MainFormLink(dlg, "lnkFullProtect", nullptr, true);
  horizontalLayout_2->addWidget(lnkHelp);
  horizontalLayout_2->addWidget(lnkAbout);
  horizontalLayout_2->addWidget(lnkFullProtect);
  horizontalLayout_2->addItem(MainFormHSpacer());
  btnClose = new QPushButton(dlg);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  // Push buttons in a dialog are auto-default unless told otherwise, and such a button takes over
  // Enter while it has the focus. Turning this off leaves Enter with the start button.
  btnClose->setAutoDefault(false);
  horizontalLayout_2->addWidget(btnClose);
  pageVerticalLayout_2->addLayout(horizontalLayout_2);

  // Must come after all the widgets are made, because it writes through their pointers without
  // checking them.
  retranslateUi(dlg);
  stackedWidget->setCurrentIndex(0);

  // Each call puts its second widget right after the first, so the calls form a chain and must
  // stay in this order. Both widgets must already be in the same window, which is why the chain is
  // built last. Tab skips links that are hidden, such as those on the page not shown.
  QWidget::setTabOrder(btnMainAction, lnkOsSelect);
  QWidget::setTabOrder(lnkOsSelect, lnkQuarantine);
  QWidget::setTabOrder(lnkQuarantine, lnkReport);
  QWidget::setTabOrder(lnkReport, buttonDetails);
  QWidget::setTabOrder(buttonDetails, lnkChangeSettings_2);
  QWidget::setTabOrder(lnkChangeSettings_2, lnkChangeSettings);
  QWidget::setTabOrder(lnkChangeSettings, lnkHelp);
  QWidget::setTabOrder(lnkHelp, lnkAbout);
  QWidget::setTabOrder(lnkAbout, lnkFullProtect);
  QWidget::setTabOrder(lnkFullProtect, btnClose);
}

// Can be called again after a change of language, but it also puts the counters and times back to
// their starting texts, so results already shown must then be written again.
void MainDlgForm::retranslateUi(StyledDlg* dlg) {
  // The English text is the key for the lookup, spaces included: a changed text is no longer
  // translated until the translations change with it. Without a match the English text itself is
  // shown.
  const auto tr = [](const char* text) { return QCoreApplication::translate("MainDlg", text); };
  dlg->setWindowTitle(QString());
  lnkOsSelect->setText(tr("Tools"));
  lnkQuarantine->setText(tr("Quarantine"));
  lnkReport->setText(tr("Reports"));
  warningLabel->setText(tr("Attention! This version is obsolete. Download latest version"));
  txtTilte->setText(tr("Ready  to scan"));
  // The breaks in this text are markup and work because setupUi set the label to rich text. A
  // translation has to keep them.
  label->setText(
      tr("The Velmarund application is designed to detect malware, adware, legitimate programs "
         "that can be used by intruders to damage the computer or personal data, and allows the "
         "user to remove them.<br><br>A reboot may be required after disinfection.<br>Please "
         "save all open documents before scan.<br><br>The Velmarund application does not "
         "provide real-time protection."));
  lnkChangeSettings->setText(tr("Change settings"));
  strScanTitle->setText(tr("Scan completed"));
  labelFinish->setText(tr("Finish:"));
  strFinishTime->setText(tr("00:00:00"));
  labelDuration->setText(tr("Duration:"));
  strDurationTime->setText(tr("00:00:00"));
  labelProcessed->setText(tr("Processed:"));
  // The comma leads on to the widget beside it, so the row reads "0 objects, details". In the next
  // row the same text is followed by "no threats found".
  strCheckedObjects->setText(tr("0 objects,"));
  buttonDetails->setText(tr("details"));
  labelProcessed_2->setText(tr("Processed:"));
  strCheckedObjects_2->setText(tr("0 objects,"));
  strObjectWasFound->setText(tr("no threats found"));
  labelFound->setText(tr("Found:"));
  strFoundObjects->setText(tr("0 objects"));
  labelNeutralized->setText(tr("Neutralized:"));
  strNeutralizedObjects->setText(tr("0 objects"));
  labelQuarantined->setText(tr("Quarantined:"));
  strKarantinedObjects->setText(tr("0 objects"));
  label_20->setText(tr("Object:"));
  lnkChangeSettings_2->setText(tr("Change settings"));
  btnMainAction->setText(tr("Start scan"));
  lnkHelp->setText(tr("Help"));
  lnkAbout->setText(tr("About"));
  lnkFullProtect->setText(tr("More from Velmarund"));
  btnClose->setText(tr("Close"));
}
