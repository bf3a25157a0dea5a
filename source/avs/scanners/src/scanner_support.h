// What the scanner classes share inside the library: the catch-all with the fixed line numbers
// their traces are compared by, and the one way every creator row of the factory builds its
// scanner.
#pragma once

#include <cerrno>
#include <ios>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/avs_engine.h"
#include "source/avs/scanner.h"

// Ends an operation whose exception line carries a fixed number: "<tag>Exception caught at line
// <line> => <text>".
#define SCANNER_CATCH_ALL_RETURN(tracer, tag, line)                                        \
  catch (...) {                                                                            \
    return ::oqa::HandleException((tracer), tag "Exception caught at line " #line " => "); \
  }

namespace zeph::avs {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// The code of the failure that errno tells; never success, even when errno was left at 0.
inline oqa::result_t LastErrnoFailure() noexcept {
  const oqa::result_t r = oqa::ResultFromErrno(errno);
  return oqa::Failed(r) ? r : oqa::rc::kUnexpected;
}

// Logs the text (its tag included) and the code in hexadecimal at the error level; answers the
// code.
inline oqa::result_t LogFailureCode(oqa::ITracer* tracer, const char* text, oqa::result_t r) {
  OQA_TRACE(tracer, ::oqa::tracer::kTraceError) << text << std::hex << static_cast<unsigned>(r);
  return r;
}

// The first checks of every Restore and Cleanup: 0x8000006b before Init, 0x80000046 for a null
// locator or list or an empty list, else 0.
inline oqa::result_t CheckObjectList(bool initialized, oqa::IServiceLocator* locator,
                                     const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  if (!initialized) return oqa::rc::kNotInitialized;
  if (!locator || !ios || ios->empty()) return oqa::rc::kInvalidArgument;
  return oqa::rc::kOk;
}

// What a scanner answers for a Restore or Cleanup it does not offer, after the first checks.
inline oqa::result_t RefuseObjectList(bool initialized, oqa::IServiceLocator* locator,
                                      const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  const oqa::result_t r = CheckObjectList(initialized, locator, ios);
  return oqa::Failed(r) ? r : oqa::rc::kNotSupported;
}

// The two types a scanner without further parameters reports: 0x8000006b before Init,
// 0x80000046 for a null record.
inline oqa::result_t ReportScannerTypes(bool initialized, std::int32_t os_scanner_type,
                                        std::uint8_t scanner_type, ScannerParameters* parameters) {
  if (!initialized) return oqa::rc::kNotInitialized;
  if (!parameters) return oqa::rc::kInvalidArgument;
  parameters->osScannerType = os_scanner_type;
  parameters->scannerType = scanner_type;
  return oqa::rc::kOk;
}

// What a creator row is handed: the factory's locator (the scanner's construction locator) and
// tracer, the record and the scan's notifier (null when an object is reopened).
struct ScannerBuildRequest {
  oqa::IServiceLocator* locator = nullptr;
  oqa::ITracer* tracer = nullptr;
  const ScannerParameters* parameters = nullptr;
  IObjectScanNotifier* notifier = nullptr;
};

// The step at which a creator failed, so that the factory logs the row's text of that step;
// kLogged when the creator wrote its own line.
enum class ScannerBuildStep { kCreate, kInit, kLogged };

// A creator row's builder: 0 and one reference in *out, or a failure code and the failed step.
using ScannerBuilder = oqa::result_t (*)(const ScannerBuildRequest& request, IScanner** out,
                                         ScannerBuildStep* step);

// Constructs T in memory from the locator's allocator, asks it for IScanner (dropping the
// construction reference) and runs init on it; a failed init releases the scanner again.
template <class T, class Init>
oqa::result_t BuildScanner(const ScannerBuildRequest& request, IScanner** out,
                           ScannerBuildStep* step, Init&& init) {
  *step = ScannerBuildStep::kCreate;
  oqa::Object<T, oqa::LocatorObjectFactory>* object = nullptr;
  oqa::result_t r = oqa::CreateObjectNoQuery<T>(request.locator, &object);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<IScanner> scanner;
  r = oqa::detail::QueryAndDropCreationRef(object, IScanner::kIid, scanner.put_void());
  if (oqa::Failed(r)) return r;
  *step = ScannerBuildStep::kInit;
  r = std::forward<Init>(init)(static_cast<T&>(*object));
  if (oqa::Failed(r)) return r;
  *out = scanner.detach();
  return oqa::rc::kOk;
}

// The builders of the factory's rows, one per scanner class.
oqa::result_t BuildMemoryScanner(const ScannerBuildRequest& request, IScanner** out,
                                 ScannerBuildStep* step);
oqa::result_t BuildStartupScanner(const ScannerBuildRequest& request, IScanner** out,
                                  ScannerBuildStep* step);
oqa::result_t BuildBootScanner(const ScannerBuildRequest& request, IScanner** out,
                               ScannerBuildStep* step);
oqa::result_t BuildActiveCustomScanner(const ScannerBuildRequest& request, IScanner** out,
                                       ScannerBuildStep* step);
oqa::result_t BuildOfflineCustomScanner(const ScannerBuildRequest& request, IScanner** out,
                                        ScannerBuildStep* step);
oqa::result_t BuildEfiScanner(const ScannerBuildRequest& request, IScanner** out,
                              ScannerBuildStep* step);

}  // namespace zeph::avs
