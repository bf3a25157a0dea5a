// The graphical client's side of the product offers: the offer statistic through the cloud
// helper (which sends nothing without the user's consent) and the installers' start.
#include <cstdint>

#include "BusinessLogicGuiOqa.h"
#include "OfferInstallers.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/rpn_helpers/rpn_helper_api.h"

namespace zeph::bl {

namespace {

// Creates the installer with the client's locator, reaches it by its class identifier, lets
// `prepare` set it up, starts it and releases it, whatever Start answered. A failed
// construction is logged by the creation and ends the operation.
template <class Installer, class Prepare>
void GuiOfferRunInstaller(oqa::IServiceLocator* locator, const Prepare& prepare) {
  typename Installer::Wrapper* created = nullptr;
  if (oqa::Failed(oqa::CreateObjectNoQuery<Installer>(locator, &created)) || created == nullptr) {
    return;
  }
  void* found = nullptr;
  const oqa::result_t queried = created->QueryInterface(Installer::kClassId, &found);
  created->Release();
  if (oqa::Failed(queried) || found == nullptr) return;
  auto* installer = static_cast<Installer*>(static_cast<typename Installer::ClassEntry*>(found));
  prepare(*installer);
  installer->Start();
  installer->Release();
}

}  // namespace

void BusinessLogicGuiOqa::SendAdsStatistic(int code) {
  OQA_TRACE(GetTracer(), oqa::tracer::kTraceInfo) << kGuiClientTag << "Send ads statistic...";
  oqa::objptr_t<RPN_Lib::IZephRpnHelper> helper;
  oqa::IServiceLocator* locator = GetServiceLocator();
  const oqa::result_t found =
      locator != nullptr ? locator->GetService(RPN_Lib::IZephRpnHelper::kIid, 0, helper.put_void())
                         : oqa::rc::kUnexpected;
  if (oqa::Failed(found) || !helper) {
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
        << kGuiClientTag << "Can't query RPN helper with error 0x" << std::hex
        << static_cast<std::uint32_t>(found);
    return;
  }
  const oqa::result_t sent =
      helper->SendAdsStat(static_cast<RPN_Lib::AdsStatus>(static_cast<std::uint8_t>(code)), true);
  OQA_TRACE(GetTracer(), oqa::tracer::kTraceInfo)
      << kGuiClientTag << "Send ads statistic was finished with status 0x" << std::hex
      << static_cast<std::uint32_t>(sent);
}

void BusinessLogicGuiOqa::StartOzvYixInstall() {
  SendAdsStatistic(2);
  // The installer hands a checked link to the browser; the client downloads and runs nothing.
  GuiOfferRunInstaller<OzvYixInstaller>(GetServiceLocator(), [](OzvYixInstaller&) {});
}

void BusinessLogicGuiOqa::StartMorvikBrowserInstall(int choice) {
  GuiOfferRunInstaller<MorvikBrowserInstaller>(GetServiceLocator(),
                                               [choice](MorvikBrowserInstaller& installer) {
                                                 if ((choice & 1) != 0)
                                                   installer.SetInstallBrowser(true);
                                                 if ((choice & 2) != 0)
                                                   installer.SetInstallSearchSettings(true);
                                               });
}

}  // namespace zeph::bl
