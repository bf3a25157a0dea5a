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

// The texts of one question: what is asked, the failures of finding and of asking the service,
// and the answers.
struct FwtQuestionTexts {
  const char* asking;
  const char* queryFailure;
  const char* askFailure;
  const char* yes;
  const char* no;
};

constexpr FwtQuestionTexts kIsFwtTexts = {
    FWT_QUESTION_TAG "Check object <", FWT_QUESTION_TAG "Can't query FWT with error 0x",
    FWT_QUESTION_TAG "Can't check FWT status with error 0x", FWT_QUESTION_TAG "Object is FWT",
    FWT_QUESTION_TAG "Object isn't FWT"};
constexpr FwtQuestionTexts kFindBackupTexts = {
    FWT_QUESTION_TAG "Find backup for <",
    FWT_QUESTION_TAG "Can't query FWT backup provider with error 0x",
    FWT_QUESTION_TAG "Can't find backup with error 0x", FWT_QUESTION_TAG "Find backup result 1",
    FWT_QUESTION_TAG "Find backup result 0"};

// Asks the service of the locator one question about path; the answer is false until the
// service gives one. A missing locator, path or flag is refused before the flag is touched.
template <class Service>
oqa::result_t AskFwtQuestion(oqa::IServiceLocator* locator, const char16_t* path, bool* flag,
                             const FwtQuestionTexts& texts,
                             oqa::result_t (Service::*ask)(oqa::IServiceLocator*, const char16_t*,
                                                           bool*)) {
  if (!locator || !path || *path == u'\0' || !flag) return oqa::rc::kInvalidArgument;
  *flag = false;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  OQA_TRACE(tracer, kTraceInfo) << texts.asking << path << ">";
  oqa::objptr_t<Service> service;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, service);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << texts.queryFailure << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = (service.get()->*ask)(locator, path, flag);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << texts.askFailure << std::hex << static_cast<unsigned>(r);
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << (*flag ? texts.yes : texts.no);
  return oqa::rc::kOk;
}

}  // namespace

oqa::result_t IsFwtObject(oqa::IServiceLocator* locator, const char16_t* path, bool* flag) {
  return AskFwtQuestion(locator, path, flag, kIsFwtTexts, &::fwt::IFwtService::IsFwtObject);
}

oqa::result_t FindBackup(oqa::IServiceLocator* locator, const char16_t* path, bool* flag) {
  return AskFwtQuestion(locator, path, flag, kFindBackupTexts, &::fwt::IBackupProvider::FindBackup);
}

}  // namespace zeph::avs::fwt
