// Screenshot harness of the interface (test-only, never installed): builds each named window in
// turn, shows it, waits until it is exposed, saves a grab of it as <window>_<en|ru>_x<scale>.png in
// the output folder and fails when a picture is missing or of one colour, or when the layout check
// finds a text, picture or caption that the window cuts or covers. Every window is shot even
// after a failure, so one run names all that failed.
//   quibgui_harness --window <name>[,<name>...] --lang <en|ru> --scale <1|2> --out <folder>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "CheckingDetailsDlg.h"
#include "DetailsManager.h"
#include "MainDlg.h"
#include "ModuleCheckingBox.h"
#include "StyledDlg.h"
#include "ThreatInfoDlg.h"
#include "about_shots.h"
#include "debug_shots.h"
#include "dialog_shots.h"
#include "e2e/gui_dump.h"
#include "greyMessageWidget.h"
#include "guiManager.h"
#include "gui_util.h"
#include "offer_shots.h"
#include "resources.h"
#include "results_shots.h"
#include "scan_settings_shot.h"
#include "test_widget_dump.h"
#include "threat_list_host.h"
#include "velmarund_style.h"

namespace {

// The English source text doubles as the lookup key, and the lookup happens when the call runs. A
// window therefore has to be built after main has loaded the catalogue, or its texts stay English.
QString Tr(const char* text) { return gui_util::Translate(QString::fromUtf8(text)); }

// The style gallery: every control the style draws, in a titled dialog.
class GalleryDlg : public StyledDlg {
 public:
  // Sizes here are written for scale 1 and ScaleToDpi runs last, once every child exists. The tab
  // bar is the exception: it sits outside the layout and gets its geometry through DpiScaled
  // directly.
  explicit GalleryDlg(bool big) {
    setObjectName(QStringLiteral("GalleryDlg"));
    if (big) setProperty("bigWindow", true);
    setWindowTitle(Tr("Advanced Disinfection"));
    setFont(QFont(QStringLiteral("Velmarund Sans Text"), 9));
    // Height kept free for the title area. The layout starts 10 below it, so at 38 for the
    // ordinary window and at 83 for the big one.
    const int top = big ? 73 : 28;

    auto* header = new QTabBar(this);
    header->addTab(Tr("Event"));
    header->addTab(Tr("Object"));
    const auto scaled = [](double v) { return static_cast<int>(style_util::DpiScaled(v)); };
    // At scale 1 the tab bar covers y 3 to 27, so it ends just above the 28 reserved at the top
    // and does not overlap the layout.
    header->setGeometry(scaled(300), scaled(3), scaled(200), scaled(24));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, top + 10, 18, 46);

    auto* buttons = new QHBoxLayout;
    auto* ordinary = new QPushButton(Tr("Start scan"), this);
    auto* large = new QPushButton(Tr("Stop scan"), this);
    large->setFixedHeight(51);
    auto* green = new QPushButton(Tr("Continue"), this);
    green->setProperty("greenButton", true);
    auto* disabled = new QPushButton(Tr("Cancel"), this);
    disabled->setEnabled(false);
    for (QPushButton* b : {ordinary, large, green, disabled}) buttons->addWidget(b);
    outer->addLayout(buttons);

    auto* row = new QHBoxLayout;
    auto* combo = new QComboBox(this);
    for (std::uint64_t code = 0; code < 5; ++code) combo->addItem(Tr(guiManager::ActionName(code)));
    row->addWidget(combo);
    const struct {
      const char* text;
      Qt::CheckState state;
    } checks[] = {
        {"Skip", Qt::Unchecked}, {"Delete", Qt::Checked}, {"Restore", Qt::PartiallyChecked}};
    for (const auto& c : checks) {
      auto* box = new QCheckBox(Tr(c.text), this);
      box->setTristate(true);
      box->setCheckState(c.state);
      row->addWidget(box);
    }
    outer->addLayout(row);

    auto* radios = new QHBoxLayout;
    bool first = true;
    // Only the first button is checked. Radio buttons with the same parent exclude each other, so
    // the row shows one checked and two unchecked.
    for (const char* text : {"Low risk", "Medium risk", "High risk"}) {
      auto* radio = new QRadioButton(Tr(text), this);
      radio->setChecked(first);
      first = false;
      radios->addWidget(radio);
    }
    outer->addLayout(radios);

    auto* middle = new QHBoxLayout;
    auto* tree = new QTreeWidget(this);
    tree->setHeaderLabels({Tr("Object"), Tr("Event")});
    auto* parent = new QTreeWidgetItem(tree, {Tr("Virus"), Tr("Detect")});
    new QTreeWidgetItem(parent, {Tr("Trojan program"), Tr("Deleted")});
    new QTreeWidgetItem(parent, {Tr("Advertising software"), Tr("Copied to quarantine")});
    // This branch is left collapsed while the one above is expanded, so the picture holds both
    // states of the branch marker.
    auto* closed = new QTreeWidgetItem(tree, {Tr("Malicious program"), Tr("Probably dangerous")});
    new QTreeWidgetItem(closed, {Tr("Auto-dialer"), Tr("Skip")});
    tree->expandItem(parent);
    // With stretching off, the last column also follows ResizeToContents instead of filling the
    // rest of the view.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    middle->addWidget(tree);
    auto* tabs = new QTabWidget(this);
    // The frame has no parent here; addTab below reparents it into the tab widget, which then owns
    // it. The label on the second tab is handled the same way.
    auto* frame = new QFrame;
    frame->setProperty("frameType", QStringLiteral("green"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inFrame = new QVBoxLayout(frame);
    auto* label = new QLabel(Tr("Object detected using RPN"), frame);
    label->setWordWrap(true);
    inFrame->addWidget(label);
    tabs->addTab(frame, Tr("Information"));
    tabs->addTab(new QLabel(Tr("Please configure the network connection.")), Tr("Warning"));
    middle->addWidget(tabs);
    outer->addLayout(middle);

    auto* determinate = new QProgressBar(this);
    determinate->setRange(0, 100);
    determinate->setValue(60);
    determinate->setTextVisible(false);
    determinate->setFixedHeight(20);
    auto* busy = new QProgressBar(this);
    // An empty range of 0 to 0 puts a Qt progress bar in its busy state, which is animated. The
    // settling time in ShootWindow lets the animation run before the grab.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedHeight(20);
    outer->addWidget(determinate);
    outer->addWidget(busy);
    resize(640, big ? 520 : 470);
    ScaleToDpi(this);  // as every window of the interface does once built
  }
};

// The threat list in its host over 30 sample rows, staged once shown: row 3 expanded, the
// prompts red, a text selection dragged from row 0's object to row 1's name, and on request an
// action editor's list or the context menu open.
class ThreatListShot : public quibgui_test::ThreatListHost {
 public:
  enum class Extra { None, Editor, Menu };
  explicit ThreatListShot(Extra extra) : m_extra(extra) {}

 protected:
  // Staging is put off by 100 ms because it works from row rectangles, which need a view that has
  // been shown and laid out. The delay lies well inside the default settling time of 600 ms in
  // ShootWindow.
  void showEvent(QShowEvent* event) override {
    ThreatListHost::showEvent(event);
    m_stage.setSingleShot(true);
    connect(&m_stage, &QTimer::timeout, this, [this] { Stage(); });
    m_stage.start(100);
  }

 private:
  // Runs once from the timer. The model changes come first and the layout is brought up to date
  // before any position is read, because expanding row 3 moves the rows below it, among them row
  // 5, which the editor case clicks.
  void Stage() {
    model->setData(model->index(3, 0), true, ThreatListModel::ExpandedRole);
    model->SetHighlightColor(Qt::red);
    view->doItemsLayout();
    QCoreApplication::processEvents();
    QWidget* viewport = view->viewport();
    // Delivers a mouse event straight to the viewport and returns after it has been handled, so
    // the steps below run strictly in order. sendEvent takes no ownership, which is why the event
    // can live on the stack.
    const auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButton button,
                                 Qt::MouseButtons held) {
      QMouseEvent event(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &event);
    };
    const auto line = [this](int row, int line, int x) {
      const QRect rect = view->visualRect(ViewIndex(row));
      const int left = rect.left() + style_util::DpiScaledInt(36);
      return QPoint(left + style_util::DpiScaledInt(x),
                    rect.top() + style_util::DpiScaledInt(15 + 20 * line));
    };
    const QPoint from = line(0, 1, 150);
    const QPoint to = line(1, 0, 90);
    // The three events form one drag. By Qt's convention a move has no button of its own but lists
    // the held one, and a release no longer lists the released button as held; a move without the
    // held button would not read as a drag.
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    if (m_extra == Extra::Editor) {
      const QRect row = view->visualRect(ViewIndex(5));
      const QPoint box(row.right() - style_util::DpiScaledInt(90),
                       row.top() + style_util::DpiScaledInt(35));
      send(QEvent::MouseButtonPress, box, Qt::LeftButton, Qt::LeftButton);
      send(QEvent::MouseButtonRelease, box, Qt::LeftButton, Qt::NoButton);
    } else if (m_extra == Extra::Menu) {
      QMenu* menu = view->CreateContextMenu();
      // popup returns at once, so the event loop in ShootWindow goes on and reaches the grab with
      // the menu still open. A blocking exec would hold this call until the menu closed.
      menu->popup(viewport->mapToGlobal(line(2, 1, 200)));
    }
    view->viewport()->update();
  }

  Extra m_extra;
  QTimer m_stage;
};

// The sample rows are filled in before the host is constructed. Staging addresses rows 0 to 5, so
// a smaller count must still cover those.
std::unique_ptr<StyledDlg> MakeThreatListShot(ThreatListShot::Extra extra) {
  quibgui_test::FillSampleThreatRows(30);
  return std::make_unique<ThreatListShot>(extra);
}

// Uses sample row 6 but replaces its description with a translated sentence, a blank line and the
// row's object name, so the text follows the chosen language and spans more than one paragraph.
std::unique_ptr<StyledDlg> MakeThreatInfoShot() {
  ThreatInfoBlock row = quibgui_test::SampleThreatRow(6);
  row.description = Tr("Object detected using RPN").toStdWString() + L"\n\n" + row.objectName;
  auto dialog = std::make_unique<ThreatInfoDlg>();
  dialog->SetThreatInfo(&row);
  return dialog;
}

// The effective user id the main window sees.
uid_t g_shotUid = 0;
// A plain function, as its address is handed to MainDlg as the source of the user id. The value
// travels through the global, so each main-window shot can set its own.
uid_t ShotUid() { return g_shotUid; }

// The main window over a databases state and update links, as root or not.
std::unique_ptr<StyledDlg> MakeMainShot(uid_t uid, std::uint32_t bases, const wchar_t* web,
                                        const wchar_t* command) {
  // The user id, databases state and both update links are set before the dialog is constructed.
  // The manager is a singleton shared by all windows of the run, so each call sets all of these
  // again and nothing carries over from an earlier main shot.
  g_shotUid = uid;
  MainDlg::SetEffectiveUserIdSource(&ShotUid);
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  manager->SetBasesState(bases);
  manager->SetUpdateParam(0, web);
  manager->SetUpdateParam(2, command);
  auto dialog = std::make_unique<MainDlg>();
  dialog->actionButton().SetState(CCIActionButton::Start);
  return dialog;
}

// The main window with a thread playing the client on its progress page, or at a scan's end.
class MainScanShot : public MainDlg {
 public:
  // Progress stops with the scan still running. Completed and Analysis both play on to the end and
  // differ in their titles and visualization flags.
  enum class Stage { Progress, Completed, Analysis };
  explicit MainScanShot(Stage stage) : m_stage(stage) {}
  // The thread uses this object, so it has to finish before the object goes away. Destroying a
  // std::thread that is still joinable would also end the process.
  ~MainScanShot() override {
    if (m_client.joinable()) m_client.join();
  }

 protected:
  // The script starts only once the main window has handled its own show event. A finished thread
  // stays joinable until it is joined, so a second show returns here instead of assigning over a
  // joinable thread, which would terminate the process.
  void showEvent(QShowEvent* event) override {
    MainDlg::showEvent(event);
    if (m_client.joinable()) return;
    m_client = std::thread([this] { Play(); });
  }

 private:
  // Runs on the client thread and reaches the panel and the button through the main dialog
  // manager, not through this window's own members. The steps follow each other without pauses.
  void Play() {
    MainDlgManager& proxy = ICIDataSingleton<guiManager>::Instance()->GetMainDlgManager();
    CCICheckingModule* panel = proxy.GetCheckingModule();
    CCIActionButton* button = proxy.GetActionButton();
    const bool analysis = m_stage == Stage::Analysis;
    button->SetState(CCIActionButton::Stop);
    panel->Reset(true);
    panel->SetProgress(-1, true);
    panel->ShowTitle(analysis ? "Analysis of the system in progress..." : "Scan in progress...");
    panel->SetVisualizationFlags(analysis ? 0x130A : 0x1306);
    panel->SetStatus(Tr("Calculating count of files").toStdWString(), false);
    // Explored counts run one ahead of the index: the last pass names object-39.so and sets the
    // count to 40, which is what the later picture should show.
    for (int i = 0; i < 40; ++i) {
      panel->SetCheckingObject(L"/usr/lib/x86_64-linux-gnu/perl5/5.36/auto/Encode/JP/object-" +
                                   std::to_wstring(i) + L".so",
                               false);
      panel->SetExploredCount(static_cast<std::uint32_t>(i + 1), false);
    }
    panel->SetFoundCount(2, true);
    // The progress shot ends here, leaving the Stop button, the running title and two found
    // threats on the page.
    if (m_stage == Stage::Progress) return;
    // One neutralized and one quarantined add up to the two found above; keep the three numbers in
    // step when changing one.
    panel->SetNeutralizedCount(1, false);
    panel->SetQuarantinedCount(1, false);
    panel->ShowTitle(analysis ? "Analysis of the system completed" : "Scan completed");
    panel->SetVisualizationFlags(analysis ? 0x0A : 0xF2);
    button->SetState(CCIActionButton::Start);
  }

  Stage m_stage;
  std::thread m_client;
};

// The grey message over a host window, with its own text or a long one.
class GreyMessageShot : public StyledDlg {
 public:
  // Without longText no text is set, so the widget keeps the one it starts with. The long variant
  // joins three translated sentences, to be laid out in a window 340 wide with 18 of margin on
  // each side.
  explicit GreyMessageShot(bool longText) {
    setObjectName(QStringLiteral("GreyMessageShot"));
    setWindowTitle(Tr("Details"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 38, 18, 46);
    auto* message = new greyMessageWidget(this);
    if (longText) {
      message->setText(Tr("No threats found") + QStringLiteral(". ") +
                       Tr("Please configure the network connection.") + QStringLiteral(" ") +
                       Tr("Object detected using RPN"));
    }
    outer->addWidget(message);
    resize(340, 180);
    ScaleToDpi(this);
  }
};

// The checking-details window over the details of a made-up scan.
enum class DetailsShot { NoThreats, Mixed, TooLarge, OutOfMemory };

// Fills the details store first and builds the dialog over it afterwards. The store belongs to the
// shared manager, so its contents outlive the dialog made here.
std::unique_ptr<StyledDlg> MakeDetailsShot(DetailsShot kind) {
  DetailsManager* store = ICIDataSingleton<guiManager>::Instance()->GetDetailsStore();
  // One process shoots every window: the columns once, the lines of this shot only.
  store->Clear();
  if (store->GetHeadersCount() == 0) {
    store->InsertHeader(L"Event", -1);
    store->InsertHeader(L"Object", -1);
    store->SetHeaderWidth(0, 220);
  }
  store->InsertLine(-1, 1, false, L"OK", L"/home/user/documents/report.odt");
  store->InsertLine(-1, 1, false, L"OK", L"/home/user/.bashrc");
  // Every kind has the two OK lines above; all but NoThreats add these five, which makes seven
  // lines with a different second argument for most of them.
  if (kind != DetailsShot::NoThreats) {
    store->InsertLine(-1, 2, true, L"Detect", L"/home/user/downloads/invoice.pdf.exe");
    store->InsertLine(-1, 3, false, L"File is password-protected", L"/home/user/secret.zip");
    store->InsertLine(-1, 4, true, L"Processing error", L"/var/lib/broken.img");
    store->InsertLine(-1, 0, true, L"Deleted", L"/home/user/downloads/invoice.pdf.exe");
    store->InsertLine(-1, 5, true, L"Copied to quarantine", L"/tmp/dropper.sh");
  }
  if (kind == DetailsShot::TooLarge) store->SetTooManyObjects(true);
  if (kind == DetailsShot::OutOfMemory) store->SetOutOfMemory(true);
  auto dialog = std::make_unique<CheckingDetailsDlg>();
  // Informational lines shown among the mixed kinds and for the size-limit row.
  dialog->SetInformationShown(kind == DetailsShot::Mixed || kind == DetailsShot::TooLarge);
  // Called last, so that the refresh sees the stored lines, the flags and the choice about
  // informational lines together.
  dialog->UpdateDetailsInfo();
  return dialog;
}

// Maps a window name to a function that builds it. Nothing is constructed until the name is asked
// for, which matters because several builders change the shared manager's state.
const std::map<QString, std::function<std::unique_ptr<StyledDlg>()>>& Windows() {
  static const std::map<QString, std::function<std::unique_ptr<StyledDlg>()>> windows = {
      {QStringLiteral("gallery"), [] { return std::make_unique<GalleryDlg>(false); }},
      {QStringLiteral("gallery_bigWindow"), [] { return std::make_unique<GalleryDlg>(true); }},
      {QStringLiteral("gallery_locked"),
       [] {
         std::unique_ptr<StyledDlg> dialog = std::make_unique<GalleryDlg>(false);
         dialog->LockWindow(true);
         return dialog;
       }},
      {QStringLiteral("threat_list"),
       [] { return MakeThreatListShot(ThreatListShot::Extra::None); }},
      {QStringLiteral("threat_list_editor"),
       [] { return MakeThreatListShot(ThreatListShot::Extra::Editor); }},
      {QStringLiteral("threat_list_menu"),
       [] { return MakeThreatListShot(ThreatListShot::Extra::Menu); }},
      {QStringLiteral("threat_info"), [] { return MakeThreatInfoShot(); }},
      {QStringLiteral("main_idle"), [] { return MakeMainShot(0, 0x1, L"", L""); }},
      {QStringLiteral("main_limited"), [] { return MakeMainShot(1000, 0x1, L"", L""); }},
      {QStringLiteral("main_corrupted"),
       [] { return MakeMainShot(0, 0xB, L"https://update.invalid/", L""); }},
      {QStringLiteral("main_obsolete"), [] { return MakeMainShot(0, 0x9, L"", L"/usr/bin/true"); }},
      {QStringLiteral("main_progress"),
       [] { return std::make_unique<MainScanShot>(MainScanShot::Stage::Progress); }},
      {QStringLiteral("main_completed"),
       [] { return std::make_unique<MainScanShot>(MainScanShot::Stage::Completed); }},
      {QStringLiteral("main_analysis"),
       [] { return std::make_unique<MainScanShot>(MainScanShot::Stage::Analysis); }},
      {QStringLiteral("grey_message"), [] { return std::make_unique<GreyMessageShot>(false); }},
      {QStringLiteral("details_none"), [] { return MakeDetailsShot(DetailsShot::NoThreats); }},
      {QStringLiteral("details_mixed"), [] { return MakeDetailsShot(DetailsShot::Mixed); }},
      {QStringLiteral("details_too_large"), [] { return MakeDetailsShot(DetailsShot::TooLarge); }},
      {QStringLiteral("details_no_memory"),
       [] { return MakeDetailsShot(DetailsShot::OutOfMemory); }},
      {QStringLiteral("grey_message_long"), [] { return std::make_unique<GreyMessageShot>(true); }},
      {QStringLiteral("scan_settings"), [] { return quibgui_shots::MakeScanSettingsShot(); }},
  };
  return windows;
}

// Returns 1 so that a caller can report and leave in one statement; main adds up these results to
// count the failed windows.
int Fail(const char* what, const QString& detail) {
  std::fprintf(stderr, "quibgui_harness: %s %s\n", what, qPrintable(detail));
  return 1;
}

}  // namespace

// LeakSanitizer reads this in the sanitizer trees: the system's font configuration and D-Bus
// libraries keep their caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  // The sanitizer runtime finds this function by its exact C name, so it has to stay outside the
  // unnamed namespace. Each line is one suppression, matched against the frames of a leak's
  // allocation stack.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// Shows one window, lets it settle, saves its grab and checks the picture; 0 when it is good.
int ShootWindow(const QString& window, const QString& language, int scale, const QString& out) {
  // The common return type is QDialog, the base that the builders of all the maps convert to. The
  // maps are searched one after another without stopping, so a name present in two of them gets
  // the builder from the later one.
  std::function<std::unique_ptr<QDialog>()> make;
  if (const auto found = Windows().find(window); found != Windows().end()) make = found->second;
  const auto& dialogs = quibgui_shots::DialogShots();
  if (const auto found = dialogs.find(window); found != dialogs.end()) make = found->second;
  const auto& links = quibgui_shots::LinkShots();
  if (const auto found = links.find(window); found != links.end()) make = found->second;
  const auto& offers = quibgui_shots::OfferShots();
  if (const auto found = offers.find(window); found != offers.end()) make = found->second;
  const auto& results = quibgui_shots::ResultsShots();
  if (const auto found = results.find(window); found != results.end()) make = found->second;
  const auto& debug = quibgui_shots::DebugShots();
  if (const auto found = debug.find(window); found != debug.end()) make = found->second;
  if (!make) return Fail("unknown window:", window);

  // Each window scales itself to the screen, as the interface's windows do.
  const std::unique_ptr<QDialog> dialog = make();
  // A builder may return null; the scan-settings one does so when its manager cannot be created.
  if (!dialog) return Fail("cannot make window:", window);
  dialog->move(40, 40);
  dialog->show();
  QElapsedTimer waited;
  waited.start();
  // Exposure, then a few frames of the busy bar's sweep.
  while (waited.elapsed() < 5000 &&
         (dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // The loop above ends on exposure or after five seconds, so the state is tested again to tell
  // the two apart. Grabbing an unexposed window would give no usable picture.
  if (!dialog->windowHandle()->isExposed()) return Fail("window not exposed:", window);
  // Settling is counted from exposure, not from show: a window exposed after 200 ms with the
  // default of 600 is grabbed after about 800 ms.
  const qint64 exposed = waited.elapsed();
  // A window may ask for longer (a countdown's first tick, a staged refusal).
  const QVariant settle = dialog->property("harnessSettleMs");
  const qint64 settleMs = settle.isValid() ? settle.toLongLong() : 600;
  while (waited.elapsed() < exposed + settleMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  // A window staged with a menu or a box open took its picture while that was up.
  const QVariant staged = dialog->property("harnessPicture");
  // A window that declares a staged picture but has none fails here. Falling back to the ordinary
  // grab would give a plausible picture without the menu or box it was meant to show.
  if (dialog->property("harnessPictureStaged").toBool() && !staged.canConvert<QPixmap>())
    return Fail("no menu or box came up in", window);
  // The layout check over every visible window, as the picture shows it.
  const std::vector<std::string> faults = quibl::e2e::LayoutFaults(
      quibl::e2e::ParseGuiDump(quibgui::TestWidgetDumpText().toStdString()));
  // A staged picture takes precedence. Otherwise the window is grabbed through the screen by its
  // native id, which is why it had to be exposed first.
  const QPixmap shot = staged.canConvert<QPixmap>() ? staged.value<QPixmap>()
                                                    : dialog->screen()->grabWindow(dialog->winId());
  QDir().mkpath(out);
  // For folder shots, window main_idle, language ru and scale 2 this gives
  // shots/main_idle_ru_x2.png.
  const QString file = QStringLiteral("%1/%2_%3_x%4.png").arg(out, window, language).arg(scale);
  if (!shot.save(file, "PNG")) return Fail("cannot write", file);

  // The picture is read back from disk, so the checks below cover the file that was written and
  // not just the pixmap in memory.
  const QImage saved(file);
  if (saved.isNull()) return Fail("missing", file);
  QSet<QRgb> colours;
  // Samples every third pixel in both directions and stops at the second colour. Only a picture of
  // one colour costs the full pass: 214 by 157 samples for one of 640 by 470.
  for (int y = 0; y < saved.height() && colours.size() < 2; y += 3) {
    for (int x = 0; x < saved.width() && colours.size() < 2; x += 3)
      colours.insert(saved.pixel(x, y));
  }
  if (colours.size() < 2) return Fail("one colour:", file);
  // Layout faults were collected before the grab but are reported only now, so the picture is
  // already on disk for looking into them.
  for (const std::string& fault : faults) {
    std::fprintf(stderr, "quibgui_harness: %s_%s_x%d: %s\n", qPrintable(window),
                 qPrintable(language), scale, fault.c_str());
  }
  if (!faults.empty()) return 1;
  std::printf("quibgui_harness: %s (%dx%d)\n", qPrintable(file), saved.width(), saved.height());
  return 0;
}

int main(int argc, char** argv) {
  // Has to come before QApplication, whose constructor already loads the platform plugin.
  quibgui::AddQtPluginFolder();
  QApplication app(argc, argv);
  QString windows;
  QString language = QStringLiteral("en");
  QString out;
  int scale = 1;
  const QStringList args = QCoreApplication::arguments();
  // Options are read in pairs of name and value. An unknown name is skipped with its value, a last
  // name without a value is ignored, and a repeated option keeps its last value.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--window")) windows = args[i + 1];
    if (args[i] == QLatin1String("--lang")) language = args[i + 1];
    if (args[i] == QLatin1String("--scale")) scale = args[i + 1].toInt();
    if (args[i] == QLatin1String("--out")) out = args[i + 1];
  }
  if (windows.isEmpty() || out.isEmpty()) return Fail("no --window or no --out:", windows);
  // The scale is checked, not applied: windows size themselves from the screen's DPI, and the
  // option only states what is expected and names the files. With --scale 2, DpiScaled(1.0) must
  // be 2. A value that is not a number becomes 0 and fails here too.
  if (!qFuzzyCompare(style_util::DpiScaled(1.0), static_cast<double>(scale))) {
    return Fail("the screen's DPI does not give the scale", QString::number(scale));
  }

  // Fonts and catalogues are read from resource paths below, so the resources have to be
  // registered first.
  quibgui::RegisterResources();
  for (const QString& face : QDir(QStringLiteral(":/fonts/")).entryList(QDir::Files)) {
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + face);
  }
  // Declared at this level because installing a translator does not pass ownership; it has to live
  // as long as windows are being built.
  QTranslator translator;
  // English needs no catalogue, since the source texts are English. For other languages a failed
  // load ends the run, as the pictures would otherwise show English under another language's name.
  if (language != QLatin1String("en")) {
    if (!translator.load(QStringLiteral(":/qtgui_") + language))
      return Fail("no catalogue for", language);
    QCoreApplication::installTranslator(&translator);
    // Needed besides the installation above, because Tr goes through gui_util::Translate.
    gui_util::SetModuleTranslator(&translator);
  }
  QApplication::setStyle(new VelmarundStyle);  // the application owns its style

  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the style above is the application's.
  int failed = 0;
  // ShootWindow returns 0 or 1, so the sum is the number of failed windows. Empty names are
  // dropped, so "a,,b" shoots two; names are not trimmed, so a space after a comma makes a name
  // unknown.
  for (const QString& window : windows.split(QLatin1Char(','), Qt::SkipEmptyParts))
    failed += ShootWindow(window, language, scale, out);
  // By now every dialog is gone, as each is owned inside ShootWindow, while the application object
  // still exists.
  quibgui_shots::ReleaseResultsStores();
  if (failed != 0) std::fprintf(stderr, "quibgui_harness: %d window(s) failed\n", failed);
  // The count is reduced to 1 because an exit status keeps only eight bits on Linux; 256 failures
  // would otherwise read as success.
  return failed == 0 ? 0 : 1;
}
