// The business logic's questions to its client: the clients logic under clientsLock, the clients
// obtained from it before each question, and the answers that come back.
#include <ios>

#include "bl_internal.h"
#include "source/business_logic/business_logic.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;
using namespace detail;

result_t BusinessLogic::CreateClientsLogic(bool) {
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  if (clientsLogic) return rc::kAlreadyDone;
  const result_t r = rc::kNotImplemented;
  OQA_TRACE(GetTracer(), kTraceError)
      << BL_TAG "Can't create instance of base clients logic with error 0x" << std::hex << r;
  return r;
}

result_t BusinessLogic::GetClientsLogic(IBaseClientsLogic** out) {
  if (out == nullptr) return rc::kInvalidArgument;
  if (*out != nullptr) return rc::kAlreadyDone;
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  if (!clientsLogic) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Clients logic object is invalid";
    return rc::kNotInitialized;
  }
  *out = oqa::objptr_t<IBaseClientsLogic>(clientsLogic).detach();
  return rc::kOk;
}

bool BusinessLogic::IsInitClientReady() {
  oqa::objptr_t<IBaseClientsLogic> logic;
  {
    std::lock_guard<std::recursive_mutex> lock(clientsLock);
    logic = clientsLogic;
  }
  return logic && logic->IsInitClientInitialized();
}

bool BusinessLogic::IsMainClientReady() {
  oqa::objptr_t<IBaseClientsLogic> logic;
  {
    std::lock_guard<std::recursive_mutex> lock(clientsLock);
    logic = clientsLogic;
  }
  return logic && logic->IsClientInitialized();
}

result_t BusinessLogic::ObtainInitializationClient() { return rc::kNotImplemented; }

result_t BusinessLogic::InitClientLanguage() { return rc::kNotImplemented; }

void BusinessLogic::ShowHelpToClient() {}

void BusinessLogic::ShowFailureToClient(std::uint32_t, std::uint32_t) {}

void BusinessLogic::SendLoadPercentage(std::uint32_t) {}

void BusinessLogic::SendInitializationStatus(std::uint32_t) {}

result_t BusinessLogic::RunClientMainLoop() { return rc::kNotImplemented; }

result_t BusinessLogic::InitClient() { return rc::kNotImplemented; }

result_t BusinessLogic::RequestProxyCredentials(const network_services::ProxyEntry*,
                                                ProxyCredentials*) {
  if (!IsInitClientReady()) return rc::kNotInitialized;
  return rc::kNotImplemented;
}

result_t BusinessLogic::ShowUpdateAlert() { return rc::kOk; }

result_t BusinessLogic::ShowDefaultUpdateAlert() { return rc::kOk; }

result_t BusinessLogic::ShowBasesCorruptedAlert() { return rc::kOk; }

}  // namespace zeph::bl
