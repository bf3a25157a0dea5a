// The About box.
#include "AboutDlg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "form_util.h"
#include "guiManager.h"
#include "gui_util.h"
#include "image_strip.h"
#include "quibl/constants.h"

namespace {

// The year of the build, from the compiler's date ("Mmm dd yyyy").
QString AboutBuildYear() { return QString::fromLatin1(quibl::constants::kBuildDate).right(4); }

guiManager* AboutManager() { return ICIDataSingleton<guiManager>::Instance(); }

QFont AboutSemiBold(int points) { return {QStringLiteral("Velmarund Sans Text SemiBold"), points}; }

}  // namespace

namespace Ui {

// Holds raw pointers to the widgets and layouts and owns none of them. They belong to the dialog
// through Qt's parent tree: page and page_2 start without a parent and get one from
// stackedWidget->addWidget, and the nested layouts get theirs from addLayout. Destroying this
// object therefore deletes no widget.
class AboutDlg {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* labelLogo = nullptr;
  QLabel* label = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QWidget* page = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QFormLayout* formLayout = nullptr;
  QLabel* label_3 = nullptr;
  QLabel* label_4 = nullptr;
  QLabel* label_10 = nullptr;
  QLabel* labelBaseTime = nullptr;
  QHBoxLayout* horizontalLayout_4 = nullptr;
  QToolButton* newVersionButton = nullptr;
  QFrame* line = nullptr;
  QLabel* label_6 = nullptr;
  QLabel* label_7 = nullptr;
  QWidget* page_2 = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QTextEdit* textEdit = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QPushButton* buttonClose = nullptr;

  // Builds the tree from the outside in: logo row, page stack, close row. The stack's page 0 holds
  // the version and legal texts, page 1 the credits. label_6 and textEdit stay empty here; the
  // AboutDlg constructor fills them.
  void setupUi(QDialog* dialog) {
    form_util::SetUpDialog(dialog, "AboutDlg", QSize(474, 429), 10);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without tracking, Qt sends mouse moves only while a button is held, and mouseMoveEvent could
    // not change the cursor on plain hovering. The logo and title labels get it too because they
    // cover part of the dialog.
    dialog->setMouseTracking(true);
    verticalLayout = form_util::NewColumn(dialog, "verticalLayout", 6, QMargins(11, 30, 11, 7));
    // Ties the dialog to the layout's size hint, so a plain resize() would not last. This is why
    // KeepFormSize steers the window size through the minimum size of the page stack.
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);

    horizontalLayout = form_util::NewRow("horizontalLayout");
    labelLogo = new QLabel(dialog);
    labelLogo->setObjectName(QStringLiteral("labelLogo"));
    labelLogo->setMinimumSize(48, 48);
    labelLogo->setAlignment(Qt::AlignCenter);
    labelLogo->setMouseTracking(true);
    labelLogo->setPixmap(QPixmap(QStringLiteral(":/images/about_logo.png")));
    horizontalLayout->addWidget(labelLogo);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setFont(AboutSemiBold(14));
    label->setMouseTracking(true);
    horizontalLayout->addWidget(label);
    horizontalLayout->addStretch(1);
    verticalLayout->addLayout(horizontalLayout);

    stackedWidget = new QStackedWidget(dialog);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    horizontalLayout_2 = new QHBoxLayout(page);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_2->addItem(new QSpacerItem(42, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2 = form_util::NewColumn(nullptr, "verticalLayout_2", 6, QMargins(0, 0, 0, 0));
    formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    formLayout->setVerticalSpacing(4);
    // Builds the four labels of the version form. A minimum height of 0 sets no limit, while the
    // date row passes 20.
    const auto smallLabel = [this](const char* name, int minimumHeight) {
      auto* small = new QLabel(page);
      small->setObjectName(QLatin1String(name));
      small->setFont(form_util::Face(9));
      small->setMinimumHeight(minimumHeight);
      return small;
    };
    label_3 = smallLabel("label_3", 0);
    label_4 = smallLabel("label_4", 0);
    label_10 = smallLabel("label_10", 20);
    labelBaseTime = smallLabel("labelBaseTime", 20);
    formLayout->addRow(label_3, label_4);
    formLayout->addRow(label_10, labelBaseTime);
    verticalLayout_2->addLayout(formLayout);
    horizontalLayout_4 = form_util::NewRow("horizontalLayout_4");
    newVersionButton = new QToolButton(page);
    newVersionButton->setObjectName(QStringLiteral("newVersionButton"));
    newVersionButton->setFont(form_util::Face(9));
    newVersionButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newVersionButton->setAutoRaise(true);
    horizontalLayout_4->addWidget(newVersionButton);
    horizontalLayout_4->addStretch(1);
    verticalLayout_2->addLayout(horizontalLayout_4);
    line = new QFrame(page);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout_2->addWidget(line);
    label_6 = new QLabel(page);
    label_6->setObjectName(QStringLiteral("label_6"));
    label_6->setFont(AboutSemiBold(9));
    label_6->setWordWrap(true);
    verticalLayout_2->addWidget(label_6);
    label_7 = new QLabel(page);
    label_7->setObjectName(QStringLiteral("label_7"));
    label_7->setFont(form_util::Face(9));
    label_7->setTextFormat(Qt::PlainText);
    label_7->setWordWrap(true);
    verticalLayout_2->addWidget(label_7);
    verticalLayout_2->addStretch(1);
    horizontalLayout_2->addLayout(verticalLayout_2);
    stackedWidget->addWidget(page);

    page_2 = new QWidget;
    page_2->setObjectName(QStringLiteral("page_2"));
    verticalLayout_3 = form_util::NewColumn(page_2, "verticalLayout_3", 0, QMargins(0, 0, 0, 0));
    textEdit = new QTextEdit(page_2);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setFrameShape(QFrame::NoFrame);
    textEdit->setReadOnly(true);
    // Must follow setReadOnly, which sets interaction flags of its own and would turn text
    // selection back on.
    textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    textEdit->setMouseTracking(false);
    verticalLayout_3->addWidget(textEdit);
    stackedWidget->addWidget(page_2);
    stackedWidget->setCurrentIndex(0);
    verticalLayout->addWidget(stackedWidget);

    horizontalLayout_3 = form_util::NewRow("horizontalLayout_3");
    horizontalLayout_3->addStretch(1);
    buttonClose = new QPushButton(dialog);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    buttonClose->setDefault(true);
    horizontalLayout_3->addWidget(buttonClose);
    verticalLayout->addLayout(horizontalLayout_3);

    // setTabOrder needs both widgets in the same window, so this waits until both pages have been
    // added to the stack.
    QWidget::setTabOrder(buttonClose, newVersionButton);
    QWidget::setTabOrder(newVersionButton, textEdit);
    retranslateUi(dialog);
  }

  void retranslateUi(QDialog* dialog) const {
    dialog->setWindowTitle(QCoreApplication::translate("AboutDlg", "About"));
    label->setText(QStringLiteral("Velmarund"));
    label_3->setText(QCoreApplication::translate("AboutDlg", "Version: "));
    label_4->setText(QStringLiteral("0.0.0.0"));
    label_10->setText(QCoreApplication::translate("AboutDlg", "Databases release date: "));
    labelBaseTime->setText(QStringLiteral("00"));
    // This text is also the final one when nothing needs an update: that branch of
    // updateVersionInfo changes the icon and leaves the text alone.
    newVersionButton->setText(QCoreApplication::translate("AboutDlg", "Databases are up to date"));
    label_7->setText(QCoreApplication::translate(
        "AboutDlg",
        "This program is provided as is, without warranty of any kind. The third-party "
        "components it uses are the property of their authors and are used under their own "
        "licences, which are listed in the legal notices shipped with the program."));
    buttonClose->setText(QCoreApplication::translate("AboutDlg", "Close"));
  }
};

}  // namespace Ui

// The order matters. The click handler is connected before updateVersionInfo, which may disconnect
// it again; the date labels are hidden before it, since it shows them only when there is a date;
// and KeepFormSize comes last because it measures the finished texts.
AboutDlg::AboutDlg(QWidget* parent) : StyledDlg(parent), m_ui(std::make_unique<Ui::AboutDlg>()) {
  m_ui->setupUi(this);
  ScaleToDpi(this);
  m_minButton->hide();
  m_maxButton->hide();

  // Replaces the bitmap set by setupUi with one drawn from the vector icon at the scaled size, so
  // the logo is not a stretched 48-pixel image.
  const int side = style_util::DpiScaledInt(48);
  m_ui->labelLogo->setPixmap(
      QIcon(QStringLiteral(":/images/MainIcon.svg")).pixmap(QSize(side, side)));

  m_ui->newVersionButton->setProperty("linkType", true);
  connect(m_ui->newVersionButton, &QToolButton::clicked, this, &AboutDlg::clickNewVersionButton);
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &AboutDlg::close);

  // A tick every 20 ms matches the divisor in timerAction: one pixel per tick, about 50 pixels a
  // second. The timer is only set up here; currentWidgetChanged starts it.
  m_scrollTimer.setInterval(20);
  connect(&m_scrollTimer, &QTimer::timeout, this, &AboutDlg::timerAction);

  m_ui->labelBaseTime->hide();
  m_ui->label_10->hide();
  updateVersionInfo();
  FillCredits();
  m_ui->label_6->setText(tr("Copyright \u00a9 %1 The quibl developers. Velmarund is the "
                            "interface of quibl, an on-demand malware scanner for Linux.")
                             .arg(AboutBuildYear()));

  // The bar is hidden but still does the work: timerAction scrolls the credits by changing its
  // value.
  m_ui->textEdit->verticalScrollBar()->hide();
  m_ui->textEdit->viewport()->setAutoFillBackground(false);

  connect(m_ui->stackedWidget, &QStackedWidget::currentChanged, this,
          &AboutDlg::currentWidgetChanged);
  // Page 0 is already current, so this emits no currentChanged and the scroll timer stays stopped.
  m_ui->stackedWidget->setCurrentIndex(0);
  // Both objects need the filter because a scroll area receives mouse events on its viewport,
  // while other events go to the text edit itself.
  m_ui->textEdit->installEventFilter(this);
  m_ui->textEdit->viewport()->installEventFilter(this);

  KeepFormSize();
}

// Defined where Ui::AboutDlg is a complete type, which std::unique_ptr needs in order to delete
// it.
AboutDlg::~AboutDlg() = default;

// These accessors return widgets that the dialog keeps owning: callers must not delete them or use
// them after the dialog is gone.
QLabel* AboutDlg::versionLabel() const { return m_ui->label_4; }
QLabel* AboutDlg::baseTimeLabel() const { return m_ui->labelBaseTime; }
QLabel* AboutDlg::baseTimeCaption() const { return m_ui->label_10; }
QToolButton* AboutDlg::newVersionButton() const { return m_ui->newVersionButton; }
QStackedWidget* AboutDlg::stackedWidget() const { return m_ui->stackedWidget; }
QTextEdit* AboutDlg::credits() const { return m_ui->textEdit; }
QLabel* AboutDlg::rightsLabel() const { return m_ui->label_6; }
QLabel* AboutDlg::legalLabel() const { return m_ui->label_7; }

void AboutDlg::KeepFormSize() {
  // The window keeps its form size while the texts fit: the pages take what the texts leave.
  const float factor = guiManager::ScreenScaleFactor();
  // Factors below 1 count as 1, so the form never aims below 474 x 429. At 1.5 the target is 711 x
  // 643, the half pixel being cut off.
  const double scale = factor > 1.0F ? static_cast<double>(factor) : 1.0;
  const QSize target(static_cast<int>(474 * scale), static_cast<int>(429 * scale));
  QStackedWidget* pages = m_ui->stackedWidget;
  // Width first (the wrapped texts' height follows it), then the height, each settled twice.
  for (const int pass : {0, 0, 1, 1}) {
    // Applies the minimum set by the previous pass, so that the hints read next already reflect
    // it.
    layout()->activate();
    const QSize have = layout()->totalSizeHint();
    // What the layout gives the pages now: their hint, or the minimum set by an earlier pass.
    const QSize given = pages->minimumSize().expandedTo(pages->sizeHint());
    QSize minimum = pages->minimumSize();
    if (pass == 0) {
      // Gives the pages the difference between the target and the present hint. If the layout
      // wants 430 and the pages have 408 of that, the minimum becomes 408 + 474 - 430 = 452 and
      // the total 474. If the texts need more than the target, the minimum falls below the pages'
      // own hint, the hint wins and the window grows.
      minimum.setWidth(std::max(0, given.width() + target.width() - have.width()));
    } else {
      minimum.setHeight(std::max(0, given.height() + target.height() - have.height()));
    }
    pages->setMinimumSize(minimum);
  }
  adjustSize();
}

// Fills in the date, the version and the state button. The button shows one state, the first that
// applies: new version, corrupted databases, outdated databases, up to date. In the first three it
// stays clickable.
void AboutDlg::updateVersionInfo() {
  guiManager* manager = AboutManager();
  const QIcon info(QStringLiteral(":/images/icon_info.png"));
  const QIcon ok(QStringLiteral(":/images/icon_ok2.png"));
  ImageStrip icons;
  // The small strip is used as it is only when the scale is 1, within rounding error. For other
  // scales the larger strip is loaded and its frames are resized.
  if (std::abs(style_util::DpiScaled(1.0) - 1.0) <= 1e-12) {
    icons.Load(QStringLiteral(":/images/all_icons_16.png"), 12);
  } else {
    icons.Load(QStringLiteral(":/images/all_icons_16@x2.png"), 12);
    icons.ResizeFrames(style_util::DpiScaledSize(QSize(16, 16)));
  }

  const std::int64_t released = manager->GetBasesDate();
  // Zero means that no date is known; the caption and the value then stay hidden, as the
  // constructor left them. Otherwise the seconds are shown in the user's local time.
  if (released != 0) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(released, Qt::LocalTime);
    if (date.isValid()) {
      m_ui->labelBaseTime->setText(date.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
      m_ui->label_10->show();
      m_ui->labelBaseTime->show();
    }
  }

  const QString version = QString::fromStdWString(manager->FormatProductVersion());
  const QString text = QString::fromStdWString(manager->GetProductText());
  m_ui->label_4->setText(text.isEmpty() ? version : QStringLiteral("%1 (%2)").arg(version, text));

  QToolButton* button = m_ui->newVersionButton;
  if (manager->IsNewVersionAvailable()) {
    button->setIcon(QIcon(icons.Frame(10)));
    button->setText(tr("New version is available: ") +
                    QString::fromStdWString(manager->FormatNewVersion()));
  } else if (manager->TestBasesState(BasesStateManager::BasesCorrupted)) {
    button->setIcon(QIcon(icons.Frame(5)));
    button->setText(tr("Databases are corrupted"));
  } else if (manager->TestBasesState(BasesStateManager::BasesUpdateAvailable)) {
    button->setIcon(info);
    button->setText(tr("Databases are out of date"));
  } else {
    button->setIcon(ok);
    DisableNewVersionButton();
  }
  adjustSize();
}

// Turns the button from a link into plain text: it leaves the tab order and clicks no longer reach
// clickNewVersionButton. The widget itself stays enabled. The link look and the connection come
// from the constructor, so showing a link again would mean restoring both, along with the focus
// policy.
void AboutDlg::DisableNewVersionButton() {
  QToolButton* button = m_ui->newVersionButton;
  button->setProperty("disable", true);
  button->setProperty("linkType", false);
  button->setProperty("systemType", true);
  button->setFocusPolicy(Qt::NoFocus);
  disconnect(button, &QToolButton::clicked, this, &AboutDlg::clickNewVersionButton);
  // The new properties take effect in the style sheet.
  button->style()->unpolish(button);
  // Qt does not re-evaluate property selectors when a dynamic property changes, so the style has
  // to be removed and applied again.
  button->style()->polish(button);
}

// Prefers the update command over the link and emits at most one signal. Nothing is run or opened
// here; that is up to whoever is connected. If both strings are empty, the click does nothing.
void AboutDlg::clickNewVersionButton() {
  guiManager* manager = AboutManager();
  const QString command = QString::fromStdWString(manager->GetUpdateParam(2));
  if (!command.isEmpty()) {
    emit ExternalShellCommandActivated(command);
    return;
  }
  const QString link = QString::fromStdWString(manager->GetUpdateParam(0));
  if (!link.isEmpty()) emit ExternalLinkActivated(link);
}

// Turns a list of the form "title:name|name|title:name" into centred HTML. The colons and bars are
// syntax, so translations must keep them, and a name must not contain a colon, or it would be read
// as a title.
void AboutDlg::FillCredits() {
  const QString credits =
      tr("Development:The quibl developers|Scanning engine:The quibl engine team|"
         "Interface:The quibl interface team|Anti-virus databases:The quibl database team|"
         "Testing:The quibl test team|Thanks:Everyone who reports a problem|");
  QString html = QStringLiteral(
      "<html><body style=\" font-family:'Velmarund Sans Text'; font-size:13; color:#000000;\" "
      "align=\"center\"><br><br><br><br>");
  // Splits only at a bar that is followed by a title, meaning text that reaches a colon before
  // another bar. "A:x|y|B:z" becomes "A:x|y" and "B:z": the first bar is followed by "y|", so it
  // stays as a separator between names.
  static const QRegularExpression kSectionStart(QStringLiteral("\\|(?=[^\\:\\|]+\\:)"));
  for (QString section : credits.split(kSectionStart, Qt::SkipEmptyParts)) {
    const int colon = section.indexOf(QLatin1Char(':'));
    if (colon >= 1) {
      html += QStringLiteral("<p style=\"margin-bottom: 5; color:#808080;\"><b>%1</b></p>")
                  .arg(section.left(colon).toHtmlEscaped());
      section.remove(0, colon + 1);
    }
    // Empty parts are kept and become blank lines. The last section ends in a bar with no title
    // after it, so it yields its name and then one empty line.
    for (const QString& name : section.split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
      html += QStringLiteral("%1<br>").arg(name.toHtmlEscaped());
    }
  }
  html += QStringLiteral("</body></html>");
  m_ui->textEdit->setHtml(html);
}

// Reacts to each page change, however it was caused. The credits start from the top every time,
// and resetting m_lastStep keeps the time spent on the other page from counting as scrolling time,
// which would make the text jump on the first tick.
void AboutDlg::currentWidgetChanged(int index) {
  if (index == 1) {
    m_ui->textEdit->verticalScrollBar()->setValue(0);
    m_scrollTimer.start();
    m_lastStep = gui_util::MonotonicMilliseconds();
  } else if (index == 0) {
    m_scrollTimer.stop();
  }
}

// Scrolls by elapsed time instead of by a fixed step, so late ticks catch up: after 65 ms the text
// moves 65 / 20 = 3 pixels. A negative m_lastStep means there is no earlier step, and nothing
// moves. At the end setValue clamps to the bar's maximum, so the credits stop there.
void AboutDlg::timerAction() {
  const qint64 now = gui_util::MonotonicMilliseconds();
  const qint64 elapsed = m_lastStep < 0 ? 0 : now - m_lastStep;
  QScrollBar* bar = m_ui->textEdit->verticalScrollBar();
  bar->setValue(bar->value() + static_cast<int>(elapsed / 20));
  m_lastStep = now;
}

void AboutDlg::onInit() {
  StyledDlg::onInit();
  // The base's style sheet changes the buttons' sizes.
  KeepFormSize();
  // Read after KeepFormSize, which may have changed the window size. From here on m_initialized
  // lets resizeEvent keep the rectangle current; earlier resizes leave it alone.
  m_clientRect = ClientRect();
  m_initialized = true;
}

void AboutDlg::resizeEvent(QResizeEvent* event) {
  StyledDlg::resizeEvent(event);
  if (m_initialized) m_clientRect = ClientRect();
}

// The hand cursor marks the same rectangle in which mousePressEvent switches pages, so the two
// tests must stay alike.
void AboutDlg::mouseMoveEvent(QMouseEvent* event) {
  if (m_clientRect.contains(event->pos())) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  StyledDlg::mouseMoveEvent(event);
}

void AboutDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_clientRect.contains(event->pos())) {
    event->accept();
    QStackedWidget* pages = m_ui->stackedWidget;
    // Steps through the pages in a circle: with two pages, 0 leads to 1 and 1 back to 0. The stack
    // then emits currentChanged, which starts or stops the scrolling. The base class does not see
    // this press.
    pages->setCurrentIndex((pages->currentIndex() + 1) % pages->count());
    return;
  }
  StyledDlg::mousePressEvent(event);
}

void AboutDlg::mouseReleaseEvent(QMouseEvent* event) { StyledDlg::mouseReleaseEvent(event); }

bool AboutDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_ui->textEdit || watched == m_ui->textEdit->viewport()) {
    // Keeps the text edit's own timers from acting while the credits scroll. m_scrollTimer is not
    // affected, because its events go to the QTimer object.
    if (event->type() == QEvent::Timer) return true;
    // Hands the release to the dialog's handler and returns true, so the text edit does not
    // process it. The event's position stays relative to the watched widget, not to the dialog.
    if (event->type() == QEvent::MouseButtonRelease) {
      mouseReleaseEvent(static_cast<QMouseEvent*>(event));
      return true;
    }
  }
  return StyledDlg::eventFilter(watched, event);
}
