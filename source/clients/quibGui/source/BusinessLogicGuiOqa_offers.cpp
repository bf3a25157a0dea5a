// The graphical client's side of the product offers: the offer statistic through the cloud
// helper (which sends nothing without the user's consent) and the installers' start.
#include <cstdint>

#include "BusinessLogicGuiOqa.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/rpn_helpers/rpn_helper_api.h"

namespace zeph::bl {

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
  // The offer's installer object hands a checked link to the browser; the client downloads
  // and runs nothing itself.
}

void BusinessLogicGuiOqa::StartMorvikBrowserInstall(int /*choice*/) {}

}  // namespace zeph::bl
