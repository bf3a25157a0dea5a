// The two questions about system-critical objects that decide which actions a threat allows:
// is the object one, and is there a backup image of it.
#include <ios>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/fwt.h"
#include "source/avs/scanner.h"

namespace zeph::avs::fwt {
namespace {

#define FWT_QUESTION_TAG "zph: fwt: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// The checks both questions start with; the answer is false from here on.
bool FwtQuestionArgumentsValid(oqa::IServiceLocator* locator, const char16_t* path,
                               bool* flag) noexcept {
  if (!locator || !path || *path == u'\0' || !flag) return false;
  *flag = false;
  return true;
}

}  // namespace

oqa::result_t IsFwtObject(oqa::IServiceLocator* locator, const char16_t* path, bool* flag) {
  if (!FwtQuestionArgumentsValid(locator, path, flag)) return oqa::rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  OQA_TRACE(tracer.get(), kTraceInfo) << FWT_QUESTION_TAG "Check object <" << path << ">";
  oqa::objptr_t<::fwt::IFwtService> service;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, service);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError)
        << FWT_QUESTION_TAG "Can't query FWT with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = service->IsFwtObject(locator, path, flag);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError) << FWT_QUESTION_TAG "Can't check FWT status with error 0x"
                                         << std::hex << static_cast<unsigned>(r);
    return r;
  }
  OQA_TRACE(tracer.get(), kTraceInfo)
      << (*flag ? FWT_QUESTION_TAG "Object is FWT" : FWT_QUESTION_TAG "Object isn't FWT");
  return oqa::rc::kOk;
}

oqa::result_t FindBackup(oqa::IServiceLocator* locator, const char16_t* path, bool* flag) {
  if (!FwtQuestionArgumentsValid(locator, path, flag)) return oqa::rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  OQA_TRACE(tracer.get(), kTraceInfo) << FWT_QUESTION_TAG "Find backup for <" << path << ">";
  oqa::objptr_t<::fwt::IBackupProvider> provider;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, provider);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError)
        << FWT_QUESTION_TAG "Can't query FWT backup provider with error 0x" << std::hex
        << static_cast<unsigned>(r);
    return r;
  }
  r = provider->FindBackup(locator, path, flag);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError) << FWT_QUESTION_TAG "Can't find backup with error 0x"
                                         << std::hex << static_cast<unsigned>(r);
    return r;
  }
  OQA_TRACE(tracer.get(), kTraceInfo)
      << FWT_QUESTION_TAG "Find backup result " << (*flag ? "1" : "0");
  return oqa::rc::kOk;
}

}  // namespace zeph::avs::fwt
