// The client factory: Verify and Init, and the two getters that hand out faces of the module's
// one graphical client.
#include "BusinessLogicGuiOqaFactory.h"

#include "BusinessLogicGuiOqa.h"
#include "component/oqa/system/display.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph::bl {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

BusinessLogicGuiOqaFactory::BusinessLogicGuiOqaFactory(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator) {}

BusinessLogicGuiOqaFactory::~BusinessLogicGuiOqaFactory() {
  // Gives back the reference taken in AcquireClient. The pointer is null when neither getter was
  // called or no client could be made.
  if (m_client != nullptr) m_client->Release();
}

// Accepts whatever flags it is given and prepares nothing: the client is made by the first getter
// that needs it.
oqa::result_t BusinessLogicGuiOqaFactory::Verify(std::uint32_t /*flags*/) {
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "GuiClientFactory: Verify";
  return oqa::rc::kOk;
}

oqa::result_t BusinessLogicGuiOqaFactory::Init(std::uint32_t /*flags*/) {
  OQA_TRACE(GetTracer(), kTraceInfo) << kGuiClientTag << "GuiClientFactory: Init";
  return oqa::rc::kOk;
}

// Works in a fixed order: display check, client, thread switcher, runtime, locator. The display is
// checked only while there is no client, and before one is made, so a refusal leaves m_client null
// and a later getter call tries again.
oqa::result_t BusinessLogicGuiOqaFactory::AcquireClient(std::uint32_t flags,
                                                        const oqa::types::u16string_t& folder,
                                                        const oqa::types::u16string_t& language) {
  // Without a display the toolkit would end the process by a signal: the start is told instead,
  // and no client is made.
  if (m_client == nullptr &&
      !oqa::system::CanOpenDisplay(oqa::system::ProcessDisplayEnvironment())) {
    OQA_TRACE(GetTracer(), kTraceError) << kGuiClientTag << "No usable display";
    oqa::system::WriteNoDisplayLine();
    return oqa::rc::kNotSupported;
  }
  if (m_client == nullptr) {
    // May return a client that was already living; its extra reference belongs to the factory
    // until the destructor.
    m_client = BusinessLogicGuiOqa::CreateOrAddRefInstance(GetServiceLocator());
    if (m_client == nullptr) return oqa::rc::kUnexpected;
  }
  oqa::objptr_t<IThreadSwitcher> switcher;
  // The switcher is required: without it the locator's code goes back to the caller and the
  // runtime is not started.
  const oqa::result_t r =
      GetServiceLocator()->GetService(IThreadSwitcher::kIid, 0, switcher.put_void());
  if (oqa::Failed(r)) return r;
  // A runtime that does not start leaves the client working without a window.
  m_client->StartGuiRuntime(flags, switcher.get(), folder, language);
  switcher = nullptr;
  // Done even when the runtime did not start. From here on the client's GetServiceLocator answers
  // with this locator, which its later object creations use.
  m_client->SetServiceLocator(GetServiceLocator());
  return oqa::rc::kOk;
}

oqa::result_t BusinessLogicGuiOqaFactory::GetInitializationClient(
    const client::InitializationClientParameters& parameters, std::uint32_t /*reserved*/,
    client::IZephInitializationClient** out) {
  // Checked before anything else, so a call without an output pointer creates no client.
  if (out == nullptr) return oqa::rc::kInvalidArgument;
  OQA_TRACE(GetTracer(), kTraceInfo)
      << kGuiClientTag << "GuiClientFactory: GetInitializationClient";
  if (m_client == nullptr) {
    const oqa::result_t r = AcquireClient(0, parameters.moduleFolder, parameters.language);
    if (oqa::Failed(r)) return r;
  }
  // Runs on each call, so a repeated call overwrites the stored parameters of the same client. It
  // comes before QueryInterface so that the caller receives a client that is already filled.
  m_client->SetInitializationParameters(parameters);
  return m_client->QueryInterface(client::IZephInitializationClient::kIid,
                                  reinterpret_cast<void**>(out));
}

oqa::result_t BusinessLogicGuiOqaFactory::GetClient(const client::ClientParameters& parameters,
                                                    std::uint32_t /*reserved*/,
                                                    client::IZephClient** out) {
  if (out == nullptr) return oqa::rc::kInvalidArgument;
  // After GetInitializationClient has succeeded the client exists, and this call just stores the
  // main parameters and asks the same object for another interface. Otherwise it acquires the
  // client itself, with text1 in the language position.
  if (m_client == nullptr) {
    const oqa::result_t r = AcquireClient(0, parameters.moduleFolder, parameters.text1);
    if (oqa::Failed(r)) return r;
  }
  m_client->SetMainClientParameters(parameters);
  return m_client->QueryInterface(client::IZephClient::kIid, reinterpret_cast<void**>(out));
}

}  // namespace zeph::bl
