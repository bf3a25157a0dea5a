// The scanner factory: one creator row per scanner class, picked by the scanner type (and, for
// the custom scans, by the OS scanner type).
#include "source/avs/scanners/scanner_factory.h"

#include <ios>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"
#include "scanner_support.h"

namespace zeph::avs {
namespace {

// Turns a scanner type and an OS scanner type into a ready scanner. CreateScanner rejects type
// pairs it does not serve, finds the matching row of a constant table and runs that row's builder
// with the factory's own locator and tracer. The builder reports through a step variable how far
// it got, and on failure that step picks the text to log. The factory itself is made by
// CreateScannerFactoryObject, whose address InstallScannerFactory registers as the creator.
#define SCANNER_TAG "zph: scanner: "

// A row that serves every OS scanner type the factory lets through.
constexpr std::int32_t kEveryOsType = -1;

struct ScannerCreatorRow {
  std::uint8_t scannerType;
  std::int32_t osScannerType;  // kEveryOsType, or the one type the row serves
  const char* createText;      // logged with the code when construction fails
  const char* initText;        // logged with the code when initialisation fails
  // With a null builder, CreateScanner answers kNotImplemented and logs createText.
  ScannerBuilder build;        // null until the scanner class exists
};

// Both custom rows share the same texts, so a logged failure does not tell the active scan from
// the offline one.
constexpr ScannerCreatorRow kScannerCreatorRows[] = {
    {kScannerMemory, kEveryOsType, SCANNER_TAG "Can't create memory scanner with error 0x",
     SCANNER_TAG "Can't init memory scanner with error 0x", &BuildMemoryScanner},
    {kScannerStartup, kEveryOsType, SCANNER_TAG "Can't create startup scanner with error 0x",
     SCANNER_TAG "Can't init startup scanner with error 0x", &BuildStartupScanner},
    {kScannerBoot, kEveryOsType, SCANNER_TAG "Can't create boot scanner with error 0x",
     SCANNER_TAG "Can't init boot scanner with error 0x", &BuildBootScanner},
    {kScannerCustom, kOsScannerActive, SCANNER_TAG "Can't create custom scanner with error 0x",
     SCANNER_TAG "Can't init custom scanner with error 0x", &BuildActiveCustomScanner},
    {kScannerCustom, kOsScannerOffline, SCANNER_TAG "Can't create custom scanner with error 0x",
     SCANNER_TAG "Can't init custom scanner with error 0x", &BuildOfflineCustomScanner},
    {kScannerEfi, kEveryOsType, SCANNER_TAG "Can't create efi scanner with error 0x",
     SCANNER_TAG "Can't init efi scanner with error 0x", &BuildEfiScanner},
};

// The first match wins, so a kEveryOsType row would hide later rows of the same type. For
// kScannerCustom with kOsScannerOffline, the kOsScannerActive row fails on the OS type and the
// next row is returned.
const ScannerCreatorRow* FindScannerCreatorRow(std::uint8_t type, std::int32_t os) noexcept {
  for (const ScannerCreatorRow& row : kScannerCreatorRows) {
    if (row.scannerType == type && (row.osScannerType == kEveryOsType || row.osScannerType == os)) {
      return &row;
    }
  }
  return nullptr;
}

class ScannerFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                       public oqa::Implements<IScannerFactory> {
 public:
  explicit ScannerFactory(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << SCANNER_TAG "ScannerFactory " << static_cast<const void*>(this) << " was created";
  }
  ~ScannerFactory() {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << SCANNER_TAG "ScannerFactory " << static_cast<const void*>(this) << " was destroyed";
  }
  ScannerFactory(const ScannerFactory&) = delete;
  ScannerFactory& operator=(const ScannerFactory&) = delete;

  oqa::result_t CreateScanner(const ScannerParameters* parameters, IObjectScanNotifier* notifier,
                              IScanner** out) override {
    // This check comes first because *out is cleared before the parameters are checked, so a null
    // record still leaves the caller with a null scanner.
    if (!out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    if (!parameters) return oqa::rc::kInvalidArgument;
    try {
      const std::uint8_t type = parameters->scannerType;
      const std::int32_t os = parameters->osScannerType;
      // Tested ahead of the lookup, which would also find no row but would end in kNotSupported
      // without a trace line.
      if (type == kScannerCustom && os != kOsScannerActive && os != kOsScannerOffline) {
        OQA_TRACE(GetTracer(), kTraceError)
            << SCANNER_TAG "Invalid OS scanner type <" << GetOsScannerTypeName(os) << ">";
        return oqa::rc::kNotImplemented;
      }
      // The EFI objects are scanned on another installed system only.
      if (type == kScannerEfi && os == kOsScannerActive) return oqa::rc::kInvalidArgument;
      const ScannerCreatorRow* row = FindScannerCreatorRow(type, os);
      if (!row) return oqa::rc::kNotSupported;

      ScannerBuildRequest request;
      request.locator = GetServiceLocator();
      request.tracer = GetTracer();
      request.parameters = parameters;
      // Scanners of the other types get null here even if the caller passed a notifier.
      request.notifier = type == kScannerCustom ? notifier : nullptr;
      // Starts at kCreate so that a failure before the builder sets a step is logged with
      // createText.
      ScannerBuildStep step = ScannerBuildStep::kCreate;
      const oqa::result_t r =
          row->build ? row->build(request, out, &step) : oqa::rc::kNotImplemented;
      if (oqa::Failed(r)) {
        *out = nullptr;
        // The row texts end in "0x", so the code must follow in hexadecimal: kInvalidArgument from
        // the boot scanner's init ends the line with "error 0x80000046".
        if (step != ScannerBuildStep::kLogged) {
          OQA_TRACE(GetTracer(), kTraceError)
              << (step == ScannerBuildStep::kInit ? row->initText : row->createText) << std::hex
              << static_cast<unsigned>(r);
        }
      }
      return r;
    }
    // BuildScanner fills *out as its last step, so an exception inside it leaves the null stored
    // before the try.
    SCANNER_CATCH_ALL_RETURN(GetTracer(), SCANNER_TAG, 89)
  }
};

}  // namespace

oqa::result_t CreateScannerFactoryObject(oqa::IServiceLocator* locator,
                                         IScannerFactory** out) noexcept {
  return oqa::CreateObject<ScannerFactory>(locator, IScannerFactory::kIid,
                                           reinterpret_cast<void**>(out));
}

// Registers the function, not a finished factory, so the locator is supplied when the creator is
// called.
void InstallScannerFactory() noexcept { SetScannerFactoryCreator(&CreateScannerFactoryObject); }

}  // namespace zeph::avs
