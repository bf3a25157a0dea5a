// The graphical client's start-up answers (messages, the licence, progress, language, help, the
// reboot, proxy and network questions), the switch to the main window, and the main client's
// notices.
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QTextStream>
#include <cstring>
#include <string>
#include <vector>

#include "BusinessLogicGuiOqa.h"
#include "DetailsManager.h"
#include "ModuleCheckingBox.h"
#include "component/oqa/tracer/trace_stream.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_client_service.h"
#include "gui_util.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"
#include "wide_text.h"

namespace zeph::bl {
namespace {

namespace rc = oqa::rc;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// A title with an optional explanation. A null text means there is none; ShowMessage turns it into
// an empty string before passing it on.
struct StartupMessage {
  const char* title;
  const char* text;
};
// The business logic's message numbers 0 to 17.
constexpr StartupMessage kStartupMessages[] = {
    {"Invalid argument in command line", nullptr},
    {"Can't start GUI", nullptr},
    {"Can't initialize interface", nullptr},
    {"Can't load driver", nullptr},
    {"Can't install extended monitoring driver", nullptr},
    {"Another instance of utility is running", "Please close it and try again."},
    {"Can't initialize log", nullptr},
    {"Can't initialize quarantine", nullptr},
    {"Can't unpack bases", nullptr},
    {"Can't initialize dump writer", nullptr},
    {"Can't initialize service manager", nullptr},
    {"Can't initialize services", nullptr},
    {"Can't create product data folder", nullptr},
    {"Can't initialize RPN", nullptr},
    {"Restore error", nullptr},
    {"Error restoring the quarantined object", nullptr},
    {"Error writing to the application directory.\nSpecify another path to the application\n"
     "directory (parameter -d <directory_path>)",
     nullptr},
    {"Can't create cleanup script", nullptr},
};

// The leading ":/" makes this a path into the resources built into the program, which Qt's file
// classes open like an ordinary file.
constexpr char kLegalNoticesResource[] = ":/EULA/legal_notices.txt";
constexpr char kLegalNoticesName[] = "legal_notices.txt";
// The databases' release time when the business logic knows none (100 ns ticks).
constexpr std::int64_t kUnknownBasesTime = -116444736000000001;

std::wstring StartupWide(const oqa::types::u16string_t& text) {
  return gui_text::WideFromUtf16(text.data(), text.size());
}

// The size is given so that Qt does not search for a terminating zero. Qt expects it as an int,
// hence the cast.
QString StartupQText(const oqa::types::u16string_t& text) {
  return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

// A wide text as UTF-16 (code points above the BMP as surrogate pairs).
void StartupUtf16FromWide(const std::wstring& wide, oqa::types::u16string_t& out) {
  // The units are collected here and handed over in one assignment, so the output keeps its old
  // content until the whole text is converted. The reservation assumes one unit per character;
  // surrogate pairs make the buffer grow.
  std::u16string units;
  units.reserve(wide.size());
  for (const wchar_t ch : wide) {
    const std::uint32_t point = static_cast<char32_t>(ch);
    if (point >= 0x10000 && point <= 0x10FFFF) {
      // The offset above 0x10000 has 20 bits: the upper ten go into the first unit, the lower ten
      // into the second. For U+1F600 the offset is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and
      // 0xDC00 + 0x200 = 0xDE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      // Characters of the BMP fit one unit. Where wchar_t has 16 bits, surrogates already present
      // in the text also come this way and are copied unchanged.
      units.push_back(static_cast<char16_t>(point));
    }
  }
  out.assign(units.data(), units.size());
}

// Overwrites a secret before its memory is given back.
void StartupWipe(std::wstring& text) {
  // Writing through a volatile pointer obliges the compiler to keep the stores; otherwise it may
  // drop them as useless just before the string is cleared. The loop has to run before clear(),
  // which resets the size it depends on.
  volatile wchar_t* chars = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) chars[i] = 0;
  text.clear();
}

// Every placeholder replaced regardless of letter case.
void StartupReplaceAll(QString& text, const QString& placeholder, const QString& value) {
  text.replace(placeholder, value, Qt::CaseInsensitive);
}

}  // namespace

// Checks the number first and the type second, so a call with both wrong is reported as a wrong
// number. Valid arguments without a window manager give kOk although nothing is shown, unlike the
// questions below, which return kNotInitialized.
oqa::result_t BusinessLogicGuiOqa::ShowMessage(const client::MessageType& type,
                                               const client::MessageId& id) {
  // The table's size is the limit: 17 is the last valid number. The log writes it in hexadecimal,
  // so a rejected 18 appears as 12.
  if (static_cast<std::uint32_t>(id) >= std::size(kStartupMessages)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Invalid messageId " << std::hex << static_cast<std::uint32_t>(id);
    return rc::kInvalidArgument;
  }
  const StartupMessage& message = kStartupMessages[id];
  const char* const text = message.text != nullptr ? message.text : "";
  if (type > client::kMessageError) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Invalid messageType " << std::hex << static_cast<std::uint32_t>(type);
    return rc::kInvalidArgument;
  }
  if (m_manager == nullptr) return rc::kOk;
  switch (type) {
    case client::kMessageInformation:
      m_manager->ShowHelp(message.title, text);
      break;
    case client::kMessageWarning:
      m_manager->ShowWarning(message.title, text);
      break;
    // Types above kMessageError were refused earlier, so what is left here is shown as an error.
    default:
      m_manager->ShowError(message.title, text);
      break;
  }
  return rc::kOk;
}

// Copies the notices from the resources into the folder. Problems are logged and not returned, so
// ShowEula continues with the licence whatever happens here.
void BusinessLogicGuiOqa::SaveLegalNotices(const oqa::types::u16string_t& folder) {
  if (folder.empty()) {
    OQA_TRACE(GetTracer(), kTraceError) << kGuiClientTag << "legalNoticesfolder is empty";
    return;
  }
  const QString folderText = StartupQText(folder);
  QString target = folderText;
  // Either kind of slash at the end is accepted, and one is added when neither is there: "data"
  // becomes "data/legal_notices.txt", while "data/" gets no second slash.
  if (!target.endsWith(QLatin1Char('/')) && !target.endsWith(QLatin1Char('\\'))) {
    target += QLatin1Char('/');
  }
  target += QLatin1String(kLegalNoticesName);
  // QFile::copy does not overwrite. If the file already exists, the copy fails, the existing one
  // stays as it is and the function leaves through the error branch.
  if (!QFile::copy(QLatin1String(kLegalNoticesResource), target)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Can't save <legal_notices.txt> from Resource to folder <"
        << folderText.toLocal8Bit().constData() << ">";
    return;
  }
  // A file copied out of Qt's resources is read-only, so the owner's write permission has to be
  // set explicitly for the file to be replaced or edited later.
  if (!QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Can't remove read-only attribute from <legal_notices.txt>";
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "LegalNotices was dropped";
}

// The flag is both input and output. If it is already true the dialog is skipped, but the notices
// are saved first in either case. When the licence cannot be loaded an error is returned and the
// flag stays false.
oqa::result_t BusinessLogicGuiOqa::ShowEula(const oqa::types::u16string_t& legal_notices_folder,
                                            bool& accepted) {
  SaveLegalNotices(legal_notices_folder);
  if (accepted) return rc::kOk;
  if (m_manager == nullptr) return rc::kNotInitialized;
  std::vector<EulaDocument>& documents = m_manager->GetEulaDocuments();
  // The translation of the key "en" serves as the language code of the interface. "ru" selects the
  // Russian licence; any other value gets the English one.
  const QString path = gui_util::TrToWString("en") == L"ru"
                           ? QStringLiteral(":/EULA/license_ru.txt")
                           : QStringLiteral(":/EULA/license_en.txt");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    OQA_TRACE(GetTracer(), kTraceError) << kGuiClientTag << "Can't load eula <"
                                        << path.toLocal8Bit().constData() << "> from Resource";
    return rc::kNotFound;
  }
  QTextStream stream(&file);
  // Set before reading, because the stream would otherwise decode the bytes with the system
  // locale's codec and garble non-ASCII text.
  stream.setCodec("UTF-8");
  EulaDocument document;
  document.title = gui_util::TrToWString("End User License Agreement and RPN Statement");
  document.text = stream.readAll().toStdWString();
  // The manager's own list is filled through the reference, leaving exactly one document in it.
  // The document is copied in, so the user's answer has to be read from the list afterwards; the
  // local variable does not receive it. The answer is read straight after ShowEULADlg, which
  // therefore must not return before the user has decided.
  documents.assign(1, document);
  m_manager->ShowEULADlg(nullptr);
  accepted = !documents.empty() && documents.front().accepted;
  return rc::kOk;
}

// Drives the start-up windows. 0xFFFFFFFF in m_lastLoadPercentage means that no percentage has
// arrived yet. With 10, 60 and 100, the first call opens the progress window, the second moves it,
// and the third hides it and brings up the main window. If the first value is already 100, no
// progress window is opened.
oqa::result_t BusinessLogicGuiOqa::SetLoadPercentage(std::uint32_t percentage, std::uint32_t) {
  if (percentage < 100) {
    if (m_lastLoadPercentage == 0xFFFFFFFF && m_manager != nullptr) m_manager->ShowInitWindow();
    m_lastLoadPercentage = percentage;
    if (m_manager != nullptr) m_manager->SetProgressOnInitWindow(percentage, nullptr);
    return rc::kOk;
  }
  // Must be read before the next line overwrites the field, since the starting value is the sole
  // sign that the progress window was not opened.
  const bool initWindowOpened = m_lastLoadPercentage != 0xFFFFFFFF;
  m_lastLoadPercentage = percentage;
  if (m_manager == nullptr) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Hide init window";
  // Before any window the event loop does not run yet and would never serve the call.
  if (initWindowOpened) m_manager->HideInitWindow();
  // A main window that cannot be created is logged, while the caller still receives kOk.
  if (PrepareMainWindow()) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Show main window";
  } else {
    OQA_TRACE(GetTracer(), kTraceError) << kGuiClientTag << "Can't create main window";
  }
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::GetClientLanguage(oqa::types::u16string_t& language) {
  // Reports the translation of the key "en", the same value that picks the licence and fills the
  // language placeholder in the links, so the three agree.
  StartupUtf16FromWide(gui_util::TrToWString("en"), language);
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::SetInitializationStatus(const client::InitializationStatus&) {
  return rc::kOk;
}

oqa::result_t BusinessLogicGuiOqa::ShowHelp(const help_message_t& help) {
  if (m_manager == nullptr) return rc::kNotInitialized;
  m_manager->ShowHelpMessageBox(help);
  return rc::kOk;
}

// Only reason 1 has an explanation; other reasons show the question with an empty text. Choosing
// to reboot returns kOk and any other answer kFalse, so the caller has to compare with kOk to
// learn the user's choice.
oqa::result_t BusinessLogicGuiOqa::ShowRebootRecommended(const std::uint32_t& reason) {
  if (m_manager == nullptr) return rc::kNotInitialized;
  const char* const text =
      reason == 1 ? "Can't load driver. Click \"Reboot now\" to reboot and load the driver at "
                    "system startup, or \"Continue without reboot\" to continue without drivers."
                  : "";
  // The 2 is the number of buttons, and a number with its caption follows for each. The answer is
  // compared with those numbers, so the 1 tested below must stay the number of "Reboot now".
  const int answer =
      m_manager->showMessageBox(nullptr, "", "Reboot is required", text, 2, std::uint32_t{1},
                                "Reboot now", std::uint32_t{2}, "Continue without reboot");
  if (answer == 1) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "User cancel reboot request";
  return rc::kFalse;
}

// Fills the credentials when the user accepts; on cancel or a failed dialog they are left as they
// came. Cancel gives kFalse and an unexpected answer kUnexpected.
oqa::result_t BusinessLogicGuiOqa::GetProxyCredentials(const oqa::types::u16string_t& proxy_address,
                                                       client::ProxyCredentials& credentials) {
  if (m_manager == nullptr) return rc::kNotInitialized;
  // The position gives a row its meaning: the dialog writes into these rows, and the values are
  // read back as 0 for the name and 1 for the password.
  input_dlg_parameters_t rows(2);
  rows[0].label = "User name:";
  rows[1].label = "Password:";
  rows[1].flags = input_dlg_parameter_t::InputPassword;
  const std::wstring address = StartupWide(proxy_address);
  const std::wstring title = gui_util::TrToWString("Authentification required");
  const std::wstring info =
      gui_util::TrToWString("The proxy server is requesting a user name and password.");
  const int answer = m_manager->showInputDlg(title.c_str(), address.c_str(), info.c_str(), rows);
  oqa::result_t result = rc::kOk;
  if (answer == 0) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "User cancel proxy request";
    result = rc::kFalse;
  } else if (answer == 1) {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "User accept proxy request";
    StartupUtf16FromWide(rows[0].value, credentials.userName);
    StartupUtf16FromWide(rows[1].value, credentials.password);
  } else {
    OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Input dialog filed " << answer;
    result = rc::kUnexpected;
  }
  // Runs after all three outcomes, because text may have been typed before a cancel. This is why
  // the branches above set a result instead of returning.
  for (input_dlg_parameter_t& row : rows) StartupWipe(row.value);
  return result;
}

oqa::result_t BusinessLogicGuiOqa::NotifyNetworkUnavailable() {
  if (m_manager == nullptr) return rc::kNotInitialized;
  // The input dialog is hidden and locked before the question appears. "Try again" unlocks it, so
  // the credentials can be asked for again; after any other answer it stays locked.
  m_manager->HideAndLockInputDlg(2);
  const int answer =
      m_manager->showMessageBox(nullptr, "", "Cloud detection will be unavailable!",
                                "Please configure the network connection.", 2, std::uint32_t{1},
                                "Try again", std::uint32_t{2}, "Skip");
  if (answer == 1) {
    m_manager->UnlockInputDlg();
    return rc::kOk;
  }
  // Remembered beyond this question: OnScanFinished reads it and skips the offers.
  m_networkUnavailable = true;
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "User cancel network request";
  return rc::kFalse;
}

// Fills the main window completely before showing it. A missing manager or details list ends the
// work before anything is changed; a missing panel or button is merely left out. The result is
// that of ShowMainWindow.
bool BusinessLogicGuiOqa::PrepareMainWindow() {
  if (m_manager == nullptr) return false;
  MainDlgManager& mainDlg = m_manager->GetMainDlgManager();
  CCIDetailsBoxManager* const details = m_manager->GetDetailsManager();
  if (details == nullptr) return false;
  m_manager->SetProductVersion(m_main.version[0], m_main.version[1], m_main.version[2],
                               m_main.version[3]);
  if (!m_main.productText.empty()) {
    m_manager->SetProductText(StartupWide(m_main.productText).c_str());
  }
  // The comparison is strict, so the unknown marker itself leaves the date unset and the state
  // without its information flag. The division turns 100 ns ticks into seconds: 15000000000000000
  // ticks become 1500000000 seconds.
  if (m_main.databasesTime > kUnknownBasesTime) {
    m_manager->SetBasesDate(m_main.databasesTime / 10000000);
    m_manager->ModifyBasesState(BasesStateManager::BasesInfoPresent, true);
  }
  // The result is ignored on purpose of the flow: without the settings the links stay unset, and
  // the window still opens.
  ExpandLinkTemplate();
  m_manager->SetQuarantineEnabled(true);
  m_manager->SetReportsEnabled(true);
  // The order of the two insertions defines the columns: "Event" becomes 0 and "Object" 1. The
  // widths below address them by these indexes, so the headers have to exist first.
  details->InsertHeader(gui_util::TrToWString("Event").c_str(), -1);
  details->InsertHeader(gui_util::TrToWString("Object").c_str(), -1);
  details->SetHeaderWidth(0, 220);
  details->SetHeaderWidth(1, -1);
  if (CCICheckingModule* panel = mainDlg.GetCheckingModule()) {
    panel->Reset(false);
    // The same value as kFlagsReady, which ResetCheckingModule sets after the same Reset(false);
    // keep the two equal so that the first display matches the later ones.
    panel->SetVisualizationFlags(0x800);
  }
  if (CCIActionButton* button = mainDlg.GetActionButton()) {
    // The callback captures this object, as does the close callback below, so the client has to
    // outlive the window that may call them.
    button->SetStateCallback([this](CCIActionButton::ButtonState state) { OnActionButton(state); });
    button->SetState(CCIActionButton::Start);
  }
  mainDlg.SetCloseCallback([this] { Exit(); });
  return m_manager->ShowMainWindow();
}

// Takes the link templates from the settings, fills in language and version, and stores them with
// the manager. With version numbers 5 and 2 and English, "lang=[ACT-LANG]&pv=[act-pv]" becomes
// "lang=en&pv=5.2". False means that the settings or the manager were not there.
bool BusinessLogicGuiOqa::ExpandLinkTemplate() {
  oqa::result_t result = rc::kOk;
  ISettingsManager* const settings =
      QueryClientService<ISettingsManager>(GetServiceLocator(), &result);
  if (settings == nullptr) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kGuiClientTag << "Can't query settings manager with error 0x" << std::hex << result;
    return false;
  }
  if (m_manager == nullptr) {
    // The settings are already held at this point, so this early return has to release them as
    // well.
    settings->Release();
    return false;
  }
  const QString language = QString::fromStdWString(gui_util::TrToWString("en"));
  const QString version = QStringLiteral("%1.%2").arg(m_main.version[0]).arg(m_main.version[1]);
  const auto expand = [&](oqa::result_t (ISettingsManager::*get)(oqa::types::u16string_t*),
                          int index) {
    oqa::types::u16string_t link(GetAllocator());
    // A link that cannot be read leaves its slot as it was and does not keep the other one from
    // being expanded.
    if (oqa::Failed((settings->*get)(&link))) return;
    QString text = StartupQText(link);
    StartupReplaceAll(text, QStringLiteral("[act-lang]"), language);
    StartupReplaceAll(text, QStringLiteral("[act-pv]"), version);
    m_manager->SetUpdateParam(index, text.toStdWString());
  };
  // Slots 1 and 3 belong to these links; slots 0 and 2 are filled by the notices about the
  // databases.
  expand(&ISettingsManager::GetHelpUrl, 1);
  expand(&ISettingsManager::GetRealTimeProtectionUrl, 3);
  settings->Release();
  return true;
}

bool BusinessLogicGuiOqa::PassReportManager() {
  if (m_manager == nullptr) return false;
  oqa::result_t result = rc::kOk;
  IReportManager* const reports = QueryClientService<IReportManager>(GetServiceLocator(), &result);
  if (reports == nullptr) return false;
  const bool passed = m_manager->initReportManager(reports);
  // Gives back the reference taken by the query, whether or not the manager accepted it. Past this
  // line the pointer must not be used here.
  reports->Release();
  return passed;
}

oqa::result_t BusinessLogicGuiOqa::GetProductInfo(void*) { return rc::kNotImplemented; }

// Shows the same text for every type and ignores the parameter. There is one button, so the answer
// is not examined.
oqa::result_t BusinessLogicGuiOqa::ShowIsoUpdateNotice(std::uint32_t /*type*/,
                                                       const std::wstring& /*parameter*/) {
  if (m_manager == nullptr) return rc::kNotInitialized;
  const QString caption = QString::fromStdWString(gui_util::TrToWString("System update"));
  const QString title =
      QString::fromStdWString(gui_util::TrToWString("New ISO file is available for downloading"));
  const QString text = QString::fromStdWString(gui_util::TrToWString(
      "Please, download and rewrite new version of Velmarund Rescue Disk on external media"));
  m_manager->showMessageBoxWithButtons(nullptr, caption, title, text, 1, std::uint32_t{1}, "OK");
  return rc::kOk;
}

void BusinessLogicGuiOqa::NotifyUpdateAvailable(std::uint32_t kind,
                                                const oqa::types::u16string_t& link) {
  const std::wstring parameter = StartupWide(link);
  // The masks sort the kinds into ranges: 0 to 15 concern the databases, 16 to 31 the ISO image,
  // and 32 upwards is ignored. For 0x10 the first test leaves 0x10 and fails, the second leaves 0
  // and matches. Within the first range, 2 to 15 change nothing.
  if ((kind & ~0xFU) == 0) {
    if (m_manager == nullptr) return;
    if (kind == 0) {
      m_manager->SetUpdateParam(0, parameter);
      // Kind 0 fills slot 0 and empties slot 2, so a link from an earlier notice does not remain
      // there. Kind 1 fills slot 2 and leaves slot 0 alone.
      m_manager->SetUpdateParam(2, std::wstring());
    } else if (kind == 1) {
      m_manager->SetUpdateParam(2, parameter);
    }
    if (kind <= 1) {
      m_manager->ModifyBasesState(BasesStateManager::BasesUpdateAvailable, true);
      m_manager->ModifyBasesState(BasesStateManager::BasesInfoPresent, true);
    }
  } else if ((kind & ~0x1FU) == 0) {
    ShowIsoUpdateNotice(kind, parameter);
  }
}

void BusinessLogicGuiOqa::RequestExit() {
  if (m_manager == nullptr) return;
  MainDlgManager& mainDlg = m_manager->GetMainDlgManager();
  // Nothing before the main window has registered itself.
  if (mainDlg.GetActionButton() == nullptr) return;
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Unlocked close button";
  // The lock is lifted before the close request, since a window whose close button is still locked
  // could refuse it.
  mainDlg.LockWindow(false);
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Close main window";
  mainDlg.close();
}

// Each of the two known kinds fills one link slot and empties the other, so a single link remains.
// Unlike an update notice, an unknown kind still marks the databases as corrupted; it just leaves
// the links as they were.
void BusinessLogicGuiOqa::NotifyBasesCorrupted(std::uint32_t kind,
                                               const oqa::types::u16string_t& link) {
  if (m_manager == nullptr) return;
  const std::wstring parameter = StartupWide(link);
  if (kind == 0) {
    m_manager->SetUpdateParam(0, parameter);
    m_manager->SetUpdateParam(2, std::wstring());
  } else if (kind == 1) {
    m_manager->SetUpdateParam(0, std::wstring());
    m_manager->SetUpdateParam(2, parameter);
  }
  m_manager->ModifyBasesState(BasesStateManager::BasesCorrupted, true);
  m_manager->ModifyBasesState(BasesStateManager::BasesInfoPresent, true);
}

}  // namespace zeph::bl
