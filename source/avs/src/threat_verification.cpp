// Threat verification and the facts of a detected object.
#include "source/avs/threat_verification.h"

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/format.h"
#include "source/avs/avs_engine.h"
#include "source/avs/helpers.h"
#include "source/avs/module_info_provider.h"
#include "source/avs/scanner.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

// A literal rather than a constant, so that the compiler can join it to the text that follows it;
// where the text is only known at run time, as in LogError, it is streamed separately.
#define AVS_VERIFY_TAG "zph: avs: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// The danger levels of a silent detection and of a false alarm.
constexpr std::uint32_t kDangerSilent = 4;
constexpr std::uint32_t kDangerFalseAlarm = 5;
// The verdict flag that keeps a trusted signature from clearing the detection.
constexpr std::uint32_t kVerdictSkipTrustedSignature = 0x2;
// The false-alarm value of an object cleared by an explicit trusted signature.
constexpr std::int32_t kFaTrustedSignature = 2;
// The service key of the engine-side active-detect provider.
constexpr oqa::service_id_t kActiveDetectKey = 0x9ce93f2d;

// What every operation takes from the locator once its arguments have passed.
struct Services {
  explicit Services(oqa::IServiceLocator* locator)
      : tracer(oqa::GetServiceAs<oqa::ITracer>(locator)),
        allocator(oqa::GetServiceAs<oqa::IAllocator>(locator)) {}
  oqa::objptr_t<oqa::ITracer> tracer;
  // The strings of an operation use this allocator and are declared after its Services object, so
  // they are destroyed first, while the reference held here still keeps the allocator alive. Keep
  // that order of declarations.
  oqa::objptr_t<oqa::IAllocator> allocator;
};

// Answers r unchanged, so a failed step can be logged and returned in one statement. The text has
// to end in "0x", because the code follows it in hexadecimal.
oqa::result_t LogError(const Services& services, const char* text, oqa::result_t r) {
  OQA_TRACE(services.tracer, kTraceError)
      << AVS_VERIFY_TAG << text << std::hex << static_cast<unsigned>(r);
  return r;
}

// Appends to what text already holds, so the callers pass a freshly made string.
void AppendHex(oqa::types::string_t& text, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) FormatHashHex(text, bytes[i]);
}

// The threat's object and its path, with the lines of the verification when either fails.
oqa::result_t GetObjectAndPath(const Services& services, IAvsThreat* threat,
                               oqa::objptr_t<IAvsObject>& object, oqa::types::u16string_t& path) {
  oqa::result_t r = threat->GetAvsObject(object.put());
  if (oqa::Failed(r)) return LogError(services, "Can't get threat object with error 0x", r);
  r = object->GetPath(&path);
  if (oqa::Failed(r)) return LogError(services, "Can't get object path with error 0x", r);
  return oqa::rc::kOk;
}

// Whether the active-detect provider says that the custom file is in use.
oqa::result_t AskActiveDetect(oqa::IServiceLocator* locator, const Services& services, oqa::IIO* io,
                              ActiveDetectView* view, bool* active) {
  *active = false;
  // The answer was set to false beforehand, so each failure below leaves the file reported as not
  // in use, together with an error code.
  oqa::objptr_t<avengine::IActiveDetectProvider> provider;
  oqa::result_t r = oqa::GetServiceAs(locator, kActiveDetectKey, provider);
  if (oqa::Failed(r)) {
    return LogError(services, "Can't query active detect provider with error 0x", r);
  }
  oqa::objptr_t<ISettingsManager> settings;
  r = oqa::GetServiceAs(locator, kSettingsManagerClassId, settings);
  if (oqa::Failed(r)) return LogError(services, "Can't query setting manager with error 0x", r);
  avengine::ActiveDetectRequest request;
  request.active_disinfection = settings->GetActiveDisinfection() ? 1 : 0;
  avengine::ActiveDetectAnswer answer;
  // With a view, the question goes to the provider kept there, which callers sharing the view also
  // share; without one, the service itself is asked.
  const oqa::objptr_t<avengine::IActiveDetectProvider> asked =
      view ? view->For(provider.get()) : provider;
  r = asked->Detect(locator, io, &request, &answer);
  if (oqa::Failed(r)) return LogError(services, "Can't get active detect info with error 0x", r);
  *active = answer.active != 0;
  return oqa::rc::kOk;
}

}  // namespace

// The first call settles which provider is kept, and later calls get that one whatever they pass.
// The mutex is held during the creation too, so threads arriving together cannot create two views.
oqa::objptr_t<avengine::IActiveDetectProvider> ActiveDetectView::For(
    avengine::IActiveDetectProvider* provider) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!view_) {
    oqa::objptr_t<avengine::IActiveDetectScope> scope;
    if (oqa::Failed(oqa::QueryInterfaceAs(provider, scope)) || !scope ||
        oqa::Failed(scope->CreateScanView(view_.put())) || !view_) {
      // A provider that has no scan scope, or whose scope gives no view, stands in for the view
      // itself. As view_ is then filled, the creation is not tried again on the next call.
      view_.copy_from(provider);
    }
  }
  return view_;
}

// Decides whether a detection is to be registered. *register_threat becomes true only at the very
// end, so kOk with false is a normal outcome: a file-backed object without io, one cleared by its
// trusted signature, or a silent detection. Both io and active may be null.
oqa::result_t VerifyThreat(oqa::IServiceLocator* locator, IAvsThreat* threat, oqa::IIO* io,
                           IRpnHelper* cloud, bool* register_threat, ActiveDetectView* active) {
  if (!locator || !threat || !cloud || !register_threat) return oqa::rc::kInvalidArgument;
  *register_threat = false;
  const Services services(locator);
  oqa::types::u16string_t name(services.allocator.get());
  oqa::result_t r = threat->GetDetectName(&name);
  if (oqa::Failed(r)) return LogError(services, "Can't get detect name with error 0x", r);
  oqa::objptr_t<IAvsObject> object;
  oqa::types::u16string_t path(services.allocator.get());
  r = GetObjectAndPath(services, threat, object, path);
  if (oqa::Failed(r)) return r;
  OQA_TRACE(services.tracer, kTraceInfo) << AVS_VERIFY_TAG "Verify threat <" << name.c_str()
                                         << "> for object path <" << path.c_str() << ">";
  const std::uint32_t danger = threat->GetDangerLevel();
  // Refused before any statistic is sent or any action is added to the threat.
  if (danger == kDangerFalseAlarm) {
    OQA_TRACE(services.tracer, kTraceError) << AVS_VERIFY_TAG "False alarm must not come here";
    return oqa::rc::kUnexpected;
  }
  ExtendedDetectInfo extended;
  r = threat->GetExtendedDetectInfo(&extended);
  if (oqa::Failed(r)) return LogError(services, "Can't get extended detect info with error 0x", r);

  // The cloud calls take a holder and not a raw pointer, so the caller's threat is put into one
  // here.
  oqa::objptr_t<IAvsThreat> threat_holder;
  threat_holder.copy_from(threat);
  const std::uint8_t type = object->GetScannerType();
  if (IsFileBackedScanner(type)) {
    // Without io nothing can be read from the file, so the verification ends here: no statistic is
    // sent and the threat stays unregistered.
    if (!io) return oqa::rc::kOk;
    // The results of these two calls are dropped: a missing identity or an unrecognized format
    // does not stop the verification.
    KeepFileIdentity(object.get(), io);
    RecognizeIoFormat(locator, object.get(), io);
    // Hashes that the object already carries are kept, which saves reading the file again.
    if (!object->HasHashes()) {
      // A file that cannot be read to the end keeps its detection: it is registered without
      // hashes rather than lost.
      r = CalcObjectHashes(locator, object.get(), io);
      if (oqa::Failed(r)) {
        OQA_TRACE(services.tracer, kTraceError)
            << AVS_VERIFY_TAG "Can't calc object <" << path.c_str() << "> hashes with error 0x"
            << std::hex << static_cast<unsigned>(r);
      }
    }
    if (danger != kDangerSilent) {
      // The result is not looked at, because the decision rests on the property read next. Silent
      // detections skip this block, so a trusted signature never turns them into a false alarm.
      GetObjectSignatureInfo(locator, object.get(), io);
      ObjectPropertyValue trusted;
      if (oqa::Succeeded(object->GetProperty(kPropertyExplicitTrustedSignature, &trusted)) &&
          trusted.value != 0) {
        OQA_TRACE(services.tracer, kTraceInfo)
            << AVS_VERIFY_TAG "Detected object is good by explicit trusted digital signature";
        // Flags of 0x1 give 0 here, so the object is reported as a false alarm and not registered.
        // Flags of 0x3 give 0x2, so the detection stands in spite of the signature.
        if ((extended.verdictFlags & kVerdictSkipTrustedSignature) == 0) {
          cloud->SendFaStatistic(threat_holder, object, kFaTrustedSignature);
          return oqa::rc::kOk;
        }
        OQA_TRACE(services.tracer, kTraceInfo) << AVS_VERIFY_TAG "Found skip trusted sign property";
      }
    }
  } else {
    OQA_TRACE(services.tracer, kTraceInfo)
        << AVS_VERIFY_TAG "Skip calc hashes for scanner type <" << GetScannerTypeName(type)
        << "> for object <" << path.c_str() << ">";
  }
  // Sent before the silent check, so a silent detection is still reported although it is never
  // registered. An object cleared by its signature has already returned and does not get here.
  cloud->SendOdsStatistic(threat_holder, object);
  if (danger == kDangerSilent) {
    OQA_TRACE(services.tracer, kTraceInfo) << AVS_VERIFY_TAG "Verify silent detect";
    return oqa::rc::kOk;
  }
  // A failure here leaves the threat unregistered although its statistic has been sent. A threat
  // left without any removing action still answers kOk and is registered.
  r = PrepareThreatActions(locator, threat, io, active);
  if (oqa::Failed(r)) return r;
  *register_threat = true;
  return oqa::rc::kOk;
}

// Adds to the threat the actions its object allows, then marks it active when at least one of them
// removes it. For example, a file-backed object of a scanner other than the custom one, with
// curability 0 and not critical, gets quarantine, cure and delete and becomes active at once.
oqa::result_t PrepareThreatActions(oqa::IServiceLocator* locator, IAvsThreat* threat, oqa::IIO* io,
                                   ActiveDetectView* view) {
  if (!locator || !threat) return oqa::rc::kInvalidArgument;
  const Services services(locator);
  oqa::objptr_t<IAvsObject> object;
  oqa::types::u16string_t path(services.allocator.get());
  oqa::result_t r = GetObjectAndPath(services, threat, object, path);
  if (oqa::Failed(r)) return r;
  const std::uint8_t type = object->GetScannerType();
  if (type != kScannerMemory && type != kScannerBoot) threat->AddAction(kActionQuarantine);
  // Zero is the value that permits a cure; any other value adds no cure action.
  if (threat->GetCurability() == 0) threat->AddAction(kActionCure);
  if (IsFileBackedScanner(type)) {
    bool critical = false;
    // When this query fails, neither delete nor restore is added, since it is then unknown whether
    // the file is critical.
    if (oqa::Succeeded(fwt::IsFwtObject(locator, path.c_str(), &critical))) {
      // A critical file is not offered for deletion by this function. It gets restore instead, and
      // only when a backup was really found.
      if (critical) {
        OQA_TRACE(services.tracer, kTraceInfo)
            << AVS_VERIFY_TAG "FWT object found <" << path.c_str() << ">";
        bool backup = false;
        if (oqa::Succeeded(fwt::FindBackup(locator, path.c_str(), &backup)) && backup) {
          OQA_TRACE(services.tracer, kTraceInfo) << AVS_VERIFY_TAG "Backup for FWT found";
          threat->AddAction(kActionRestore);
        }
      } else {
        threat->AddAction(kActionDelete);
      }
    }
  }
  bool removable = false;
  for (const std::uint32_t action :
       {kActionDelete, kActionCure, kActionRestore, kActionQuarantine}) {
    // The threat itself is asked, so actions it had before this call count as well.
    removable = removable || threat->HasAction(action);
  }
  // A memory threat with a curability other than 0, for instance, gets neither quarantine nor cure
  // above. Ending here is not an error, but the threat is not marked active.
  if (!removable) {
    OQA_TRACE(services.tracer, kTraceError) << AVS_VERIFY_TAG "Only skip action is available";
    return oqa::rc::kOk;
  }
  // Objects of the other scanners become active without a further question; a custom file does so
  // only when the active-detect provider says it is in use.
  if (type != kScannerCustom) {
    threat->SetActive();
    return oqa::rc::kOk;
  }
  // Only the custom scanner needs io in this function, hence the late check. The actions added
  // above stay on the threat even when the call is refused here.
  if (!io) return oqa::rc::kInvalidArgument;
  bool active = false;
  r = AskActiveDetect(locator, services, io, view, &active);
  if (oqa::Failed(r)) return r;
  if (active) {
    OQA_TRACE(services.tracer, kTraceInfo)
        << AVS_VERIFY_TAG "Custom file <" << path.c_str() << "> has active threat!";
    threat->SetActive();
  }
  return oqa::rc::kOk;
}

// Copies the identity that the I/O object reports into the detected object, and answers the
// object's own code for storing it.
oqa::result_t KeepFileIdentity(IAvsObject* object, oqa::IIO* io) {
  if (!object || !io) return oqa::rc::kInvalidArgument;
  oqa::objptr_t<oqa::IFileIdentity> facts;
  oqa::result_t r = oqa::QueryInterfaceAs(io, facts);
  // A query that succeeds but hands out no interface is turned into a failure, so that the caller
  // does not take it for a stored identity.
  if (oqa::Failed(r) || !facts) return oqa::Failed(r) ? r : oqa::rc::kInterfaceNotSupported;
  oqa::FileIdentity identity;
  r = facts->GetIdentity(&identity);
  if (oqa::Failed(r)) return r;
  return object->SetFileIdentity(&identity);
}

// Computes both hashes in one provider call and stores them only after it succeeded, so a failed
// read leaves the object's hashes as they were.
oqa::result_t CalcObjectHashes(oqa::IServiceLocator* locator, IAvsObject* object, oqa::IIO* io) {
  if (!locator || !object || !io) return oqa::rc::kInvalidArgument;
  const Services services(locator);
  oqa::types::u16string_t path(services.allocator.get());
  // The path serves the log lines alone, so a failure to get it does not stop the calculation.
  object->GetPath(&path);
  const std::uint8_t type = object->GetScannerType();
  if (!IsFileBackedScanner(type)) {
    OQA_TRACE(services.tracer, kTraceWarning)
        << AVS_VERIFY_TAG "Invalid scanner type for calc hashes <" << GetScannerTypeName(type)
        << "> for object <" << path.c_str() << ">";
    return oqa::rc::kNotSupported;
  }
  oqa::objptr_t<app_ctrl::IIoSha256Md5HashProvider> provider;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, provider);
  if (oqa::Failed(r)) return LogError(services, "Can't query hash provider with error 0x", r);
  // MD5 gives 128 bits, or 16 bytes, and SHA-256 gives 256 bits, or 32 bytes. The buffers start
  // uninitialised and may be read only once the provider has succeeded.
  std::uint8_t md5[16];
  std::uint8_t sha256[32];
  r = provider->CalcSha256Md5(io, md5, sha256);
  if (oqa::Failed(r)) {
    return LogError(services, "Can't calc hashes using provider with error 0x", r);
  }
  object->SetHashes(md5, sha256);
  oqa::types::string_t md5_text(services.allocator.get());
  AppendHex(md5_text, md5, sizeof(md5));
  oqa::types::string_t sha256_text(services.allocator.get());
  AppendHex(sha256_text, sha256, sizeof(sha256));
  OQA_TRACE(services.tracer, kTraceInfo)
      << AVS_VERIFY_TAG "MD5    for <" << path.c_str() << "> is " << md5_text.c_str();
  OQA_TRACE(services.tracer, kTraceInfo)
      << AVS_VERIFY_TAG "SHA256 for <" << path.c_str() << "> is " << sha256_text.c_str();
  return oqa::rc::kOk;
}

// Works in two stages: the recognizer service makes an I/O recognizer for the wanted formats, and
// that one examines io. The object is changed only when both succeed.
oqa::result_t RecognizeIoFormat(oqa::IServiceLocator* locator, IAvsObject* object, oqa::IIO* io) {
  if (!locator || !object || !io) return oqa::rc::kInvalidArgument;
  if (!IsFileBackedScanner(object->GetScannerType())) return oqa::rc::kNotSupported;
  const Services services(locator);
  oqa::objptr_t<avengine::IFormatRecognizer> recognizer;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, recognizer);
  if (oqa::Failed(r)) return LogError(services, "Can't query format recognizer with error 0x", r);
  // The creation call takes an array of formats and its length, so the single value needs a
  // variable whose address can be passed.
  const std::uint32_t every_format = avengine::kFormatAny;
  oqa::objptr_t<avengine::IFormatIoRecognizer> io_recognizer;
  r = recognizer->CreateIoRecognizer(&every_format, 1, io_recognizer.put());
  if (oqa::Failed(r)) {
    return LogError(services, "Can't create format I/O recognizer with error 0x", r);
  }
  avengine::IoFormatInfo recognized;
  r = io_recognizer->Recognize(io, &recognized);
  if (oqa::Failed(r)) return LogError(services, "Can't recognize I/O format with error 0x", r);
  FormatInfo format;
  format.formatId = recognized.formatId;
  format.flag = recognized.flag;
  // The two members are moved out, so recognized must not be used for them afterwards.
  format.first = std::move(recognized.first);
  format.second = std::move(recognized.second);
  format.flag2 = recognized.flag2;
  // The second argument tells the object whether the file is a PE: 1 for that format, 0 for the
  // rest.
  return object->SetFormatInfo(&format, format.formatId == kFormatIdPe ? 1 : 0);
}

// Reads the signature through a module info object made from io and stores it in the detected
// object. VerifyThreat calls it before it reads the trusted-signature property.
oqa::result_t GetObjectSignatureInfo(oqa::IServiceLocator* locator, IAvsObject* object,
                                     oqa::IIO* io) {
  if (!locator || !object || !io) return oqa::rc::kInvalidArgument;
  if (!IsFileBackedScanner(object->GetScannerType())) return oqa::rc::kNotSupported;
  const Services services(locator);
  oqa::types::u16string_t path(services.allocator.get());
  object->GetPath(&path);
  oqa::objptr_t<app_ctrl::IModuleInfoProvider2> provider;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, provider);
  if (oqa::Failed(r)) {
    return LogError(services, "Can't query module info provider with error 0x", r);
  }
  oqa::objptr_t<app_ctrl::IModuleInfo3> info;
  r = provider->CreateModuleInfoByIo(io, info.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(services.tracer, kTraceError)
        << AVS_VERIFY_TAG "Can't get module info by I/O for <" << path.c_str() << "> with error 0x"
        << std::hex << static_cast<unsigned>(r);
    return r;
  }
  SignatureInfo signature;
  // The default-made record gets strings bound to the service allocator before GetSignature
  // receives it.
  signature.subjectCommonName = oqa::types::u16string_t(services.allocator.get());
  signature.subjectOrganizationName = oqa::types::u16string_t(services.allocator.get());
  r = info->GetSignature(&signature);
  // Stricter than the other checks: a success code other than kOk also ends here and is returned
  // as it is, with nothing stored. A caller testing only for failure would not notice that case.
  if (r != oqa::rc::kOk) {
    OQA_TRACE(services.tracer, kTraceError)
        << AVS_VERIFY_TAG "Can't get module signature info for <" << path.c_str()
        << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  object->SetSignatureInfo(&signature);
  OQA_TRACE(services.tracer, kTraceInfo)
      << AVS_VERIFY_TAG "Signature info for object <" << path.c_str() << ">: flags = 0x" << std::hex
      << signature.signatureFlags
      << ", organization = " << signature.subjectOrganizationName.c_str();
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
