// The graphical client: its creation as the module's one instance, the start of the interface
// runtime, the records it keeps, and its release. The window's operations answer "not
// implemented" (notifications and commands return at once) until the runtime comes.
#include "BusinessLogicGuiOqa.h"

#include <string>

#include "QuarantineManager.h"
#include "ScanSettingsManager.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "guiManager.h"
#include "quibl/constants.h"
#include "wide_text.h"

namespace zeph::bl {
namespace {

namespace rc = oqa::rc;
using oqa::tracer::kTraceInfo;

// The module's one client; set by its creator, cleared by its final release. Read and written
// on the business logic's worker thread only.
BusinessLogicGuiOqa::Wrapper* g_guiClient = nullptr;

// Takes the length from the string itself, so the text needs no terminator and an empty string
// gives an empty result.
std::wstring GuiClientWideText(const oqa::types::u16string_t& text) {
  return gui_text::WideFromUtf16(text.data(), text.size());
}

void GuiClientCopyText(oqa::types::u16string_t& to, const oqa::types::u16string_t& from) {
  to.assign(from.data(), from.size());
}

}  // namespace

// The manager may be missing: m_manager then stays null, and the methods that go through it test
// it first. The manager gets a plain pointer to this client as its task controller, which is why
// FinalRelease has to shut the runtime down before the object goes.
BusinessLogicGuiOqa::BusinessLogicGuiOqa(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      m_main(GetAllocator()),
      m_init(GetAllocator()),
      m_postAdScanners(GetAllocator()) {
  m_manager = ICIDataSingleton<guiManager>::Instance();
  if (m_manager != nullptr) {
    m_manager->SetTaskController(this);
    LogBanner();
  }
}

BusinessLogicGuiOqa::~BusinessLogicGuiOqa() {
  // Can follow an earlier FinalRelease without harm: both pointers are null by then, so only the
  // trace line is repeated.
  FinalRelease();
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "Destory gui client";
}

// Either way the caller receives one reference and owes one Release. When a client is already
// living, the locator passed in is ignored and the client keeps the one it was built with.
BusinessLogicGuiOqa* BusinessLogicGuiOqa::CreateOrAddRefInstance(oqa::IServiceLocator* locator) {
  if (g_guiClient != nullptr) {
    g_guiClient->AddRef();
    return g_guiClient;
  }
  Wrapper* client = nullptr;
  if (oqa::Failed(oqa::CreateObjectNoQuery<BusinessLogicGuiOqa>(locator, &client))) return nullptr;
  // A plain pointer without a reference of its own, so it does not keep the client alive.
  // FinalRelease must clear it, or the next call would add a reference to a dead object.
  g_guiClient = client;
  return client;
}

void BusinessLogicGuiOqa::FinalRelease() {
  // The comparison keeps an object that was never registered here, for instance one destroyed
  // during a failed creation, from clearing the pointer to the living client.
  if (g_guiClient == this) g_guiClient = nullptr;
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "FinalRelease";
  if (m_manager != nullptr) {
    // The manager is a singleton and is not deleted here. Dropping the pointer afterwards keeps a
    // second call from shutting it down twice.
    m_manager->Deinitialize();
    m_manager = nullptr;
  }
}

void BusinessLogicGuiOqa::LogBanner() {
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "compver: " << quibl::constants::kProductVersion << " 64-bit ("
      << quibl::constants::kBuildDate << " " << quibl::constants::kBuildTime << ")";
}

bool BusinessLogicGuiOqa::StartGuiRuntime(std::uint32_t flags, IThreadSwitcher* switcher,
                                          const oqa::types::u16string_t& folder,
                                          const oqa::types::u16string_t& language) {
  if (m_manager == nullptr) return false;
  // The caller's folder wins. The stored module folder stands in for an empty one and holds text
  // only once SetInitializationParameters has run.
  const std::wstring wideFolder = GuiClientWideText(folder.empty() ? m_init.moduleFolder : folder);
  // The language in the C locale's encoding: a character it cannot represent fails the start.
  oqa::types::string_t languageName;
  if (oqa::Failed(oqa::text::Utf16ToMultiByte(language.begin(), language.end(), languageName))) {
    return false;
  }
  return m_manager->Initialize(flags, switcher, wideFolder,
                               std::string(languageName.data(), languageName.size()));
}

void BusinessLogicGuiOqa::SetServiceLocator(oqa::IServiceLocator* locator) {
  m_factoryLocator.copy_from(locator);
}

// The base class is named explicitly because an unqualified call would recurse into this method.
// The result is borrowed: no reference is added for the caller.
oqa::IServiceLocator* BusinessLogicGuiOqa::GetServiceLocator() const noexcept {
  return m_factoryLocator ? m_factoryLocator.get() : ObjectRootEx::GetServiceLocator();
}

void BusinessLogicGuiOqa::SetInitializationParameters(
    const client::InitializationClientParameters& parameters) {
  GuiClientCopyText(m_init.language, parameters.language);
  GuiClientCopyText(m_init.text2, parameters.text2);
  GuiClientCopyText(m_init.text3, parameters.text3);
  GuiClientCopyText(m_init.moduleFolder, parameters.moduleFolder);
  GuiClientCopyText(m_init.dataFolder, parameters.dataFolder);
  // Passed on after the copy above. When the client comes through the factory, the attempt to
  // start the runtime has already been made by now, so the folder reaches the manager separately
  // from Initialize.
  if (m_manager != nullptr) m_manager->SetDataFolder(GuiClientWideText(m_init.dataFolder));
  m_init.noAds = parameters.noAds;
}

void BusinessLogicGuiOqa::SetMainClientParameters(const client::ClientParameters& parameters) {
  GuiClientCopyText(m_main.text1, parameters.text1);
  GuiClientCopyText(m_main.text2, parameters.text2);
  m_main.version[0] = parameters.versionMajor;
  m_main.version[1] = parameters.versionMinor;
  m_main.version[2] = parameters.versionBuild;
  m_main.version[3] = parameters.versionRevision;
  GuiClientCopyText(m_main.productText, parameters.versionSuffix);
  m_main.databasesTime = parameters.databasesTime;
  GuiClientCopyText(m_main.moduleFolder, parameters.moduleFolder);
  // Logged without a condition here, while the constructor logs it only when it obtained the
  // manager.
  LogBanner();
}

// ---- the window's operations, which come with the interface runtime --------------------------

bool BusinessLogicGuiOqa::CreateScanSettingsManager(const malware_scan::ScannerList& selected,
                                                    const malware_scan::ScannerList& all) {
  if (m_manager == nullptr) return false;
  ScanSettingsManager::Wrapper* created = nullptr;
  if (oqa::Failed(oqa::CreateObjectNoQuery<ScanSettingsManager>(GetServiceLocator(), &created)) ||
      created == nullptr) {
    return false;
  }
  // The window shows and chooses every folder on its own line.
  created->Load(malware_scan::ExpandPlannedScanners(selected, GetAllocator()),
                malware_scan::ExpandPlannedScanners(all, GetAllocator()));
  m_scanSettings = created;
  // Takes over the reference from the creation, so there is no Release here. m_scanSettings is the
  // typed plain pointer to the same object and is valid only while this holder keeps it.
  m_scanSettingsManager.attach(created);
  m_manager->SetScanSettingsManager(created);
  return true;
}

// A quarantine object that cannot be created or initialised is not an error for the caller. The
// one failure reported is kUnexpected, when the manager refuses an initialised object.
oqa::result_t BusinessLogicGuiOqa::CreateQuarantineManager() {
  CQuarantineManager::Wrapper* created = nullptr;
  if (oqa::Failed(oqa::CreateObjectNoQuery<CQuarantineManager>(GetServiceLocator(), &created)) ||
      created == nullptr) {
    return rc::kOk;
  }
  oqa::result_t result = rc::kOk;
  if (oqa::Succeeded(created->Init()) && m_manager != nullptr) {
    result = m_manager->SetQuarantineManager(created) ? rc::kOk : rc::kUnexpected;
  }
  // Reached on each path after a successful creation, so the creation's reference is given back
  // whether or not the object was handed over.
  created->Release();
  return result;
}

// Button states other than Start and Stop are ignored. TaskStart merely posts the command: the
// value 1 later makes the main loop choose the malware scan in StartTask.
void BusinessLogicGuiOqa::OnActionButton(CCIActionButton::ButtonState state) {
  if (state == CCIActionButton::Start) {
    TaskStart(1);
  } else if (state == CCIActionButton::Stop) {
    TaskStop();
  }
}

void BusinessLogicGuiOqa::Log(const char* text) {
  if (text == nullptr) return;
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << text;
}

}  // namespace zeph::bl
