// Test doubles of the verification, cloud statistics and callback tests: a locator that answers
// by interface id and service key, the real file-facts service, hash factory, file factory and
// settings manager behind it, scripted outside providers (signature, format, active detect,
// system-critical objects and their backups), and recorders of the cloud helpers and the task
// notifier.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "avs_test_support.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/test_support.h"
#include "component/oqa_helpers/file_object.h"
#include "keyed_locator.h"
#include "modules/api/app_core_services.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/format.h"
#include "modules/api/providers/fwt.h"
#include "modules/app_core/services.h"
#include "source/avs/avs_engine.h"
#include "source/avs/avs_threat.h"
#include "source/avs/callbacks.h"
#include "source/avs/module_info_provider.h"
#include "source/rpn_helpers/rpn_helper.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs::test {

// What the signature provider answers.
class SignatureProviderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<app_core::ISignatureProvider> {
 public:
  // Takes the mode and the incoming status down first, then either fails with the scripted answer
  // or fills the record. The caller must pass a certificate list that exists and is empty; a null
  // list fails the expectation as well as a filled one.
  oqa::result_t GetSignature(oqa::IIO*, std::uint32_t mode,
                             const oqa::types::vector_t<std::uint8_t>* certificates,
                             app_core::SignatureRecord* record) override {
    ++calls;
    last_mode = mode;
    // Read before any field is written, so this is the status the caller put into the record, not
    // one that came from here.
    last_status = record->status;
    EXPECT_TRUE(certificates && certificates->empty());
    // A scripted failure leaves the caller's record as it came in, so a test can see what the
    // caller makes of a record that was not filled.
    if (oqa::Failed(answer)) return answer;
    record->signatureFlags = flags;
    record->signingTime = signing_time;
    record->subjectCommonName = oqa::types::u16string_t(common_name.c_str());
    record->subjectOrganizationName = oqa::types::u16string_t(organization.c_str());
    record->firstExtraText = oqa::types::u16string_t(u"extra one");
    record->secondExtraText = oqa::types::u16string_t(u"extra two");
    record->certificateSerialNumber = oqa::types::u16string_t(serial.c_str());
    // The four values differ from one another and the two byte lists differ in length and content,
    // so a caller that swaps two of them while copying is noticed. The bytes are appended: a
    // record passed in twice would hold 0xaa twice in firstData.
    record->firstValue = 11;
    record->firstData.push_back(0xaa);
    record->secondValue = 22;
    record->secondData.push_back(0xbb);
    record->secondData.push_back(0xcc);
    record->thirdValue = 33;
    record->fourthValue = 44;
    return answer;
  }
  std::uint32_t flags = 0;
  std::int64_t signing_time = 0;
  std::u16string common_name = u"Signer";
  std::u16string organization = u"Example Org";
  std::u16string serial = u"0a1b";
  oqa::result_t answer = oqa::rc::kOk;
  // Atomic because calls may come from several threads. The two last_ fields below are plain and
  // keep just the latest call, so read them once the calling threads are done.
  std::atomic<int> calls{0};
  std::uint32_t last_mode = 0;
  std::int32_t last_status = 0;
};
using SignatureProvider = oqa::AutoObject<SignatureProviderImpl>;

// Recognises every I/O as the scripted format and counts the recognitions.
class FormatRecognizerImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<avengine::IFormatRecognizer, avengine::IFormatIoRecognizer> {
 public:
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  // The object is its own I/O recognizer, so recognitions made through any recognizer it hands out
  // add up in the one calls counter and answer with the one format_id.
  oqa::result_t CreateIoRecognizer(const std::uint32_t* formats, std::uint32_t count,
                                   avengine::IFormatIoRecognizer** out) override {
    EXPECT_EQ(count, 1u);
    // The caller has to ask for exactly one entry, the wildcard format. The entry is read even
    // when the count check above has failed, because EXPECT_EQ does not leave the method.
    EXPECT_EQ(formats[0], avengine::kFormatAny);
    *out = this;
    return oqa::rc::kOk;
  }
  // Does not look at the I/O. It writes the format id and the first text; whatever else the
  // caller's structure holds stays as it was.
  oqa::result_t Recognize(oqa::IIO*, avengine::IoFormatInfo* info) override {
    ++calls;
    info->formatId = format_id;
    info->first = oqa::types::u16string_t(u"format");
    return oqa::rc::kOk;
  }
  std::uint32_t format_id = avengine::kFormatElf;
  std::atomic<int> calls{0};
};
using FormatRecognizer = oqa::AutoObject<FormatRecognizerImpl>;

// Scripted active-detect provider: it checks how the caller prepared the request and the answer,
// notes the request's disinfection setting and replies with the values of active and result.
class ActiveDetectImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<avengine::IActiveDetectProvider> {
 public:
  oqa::result_t Detect(oqa::IServiceLocator*, oqa::IIO* io,
                       const avengine::ActiveDetectRequest* request,
                       avengine::ActiveDetectAnswer* answer) override {
    ++calls;
    EXPECT_NE(io, nullptr);
    EXPECT_EQ(request->tag, 5u);
    // The answer has to arrive prepared too: its own tag set, which differs from the request's,
    // and its active field at zero, so that a leftover value cannot pass for a detection.
    EXPECT_EQ(answer->tag, 6u);
    EXPECT_EQ(answer->active, 0);
    last_request_active = request->active_disinfection;
    // Written whatever result says, so a test can pair a failing result with active set and see
    // which of the two the caller goes by.
    answer->active = active ? 1 : 0;
    return result;
  }
  bool active = false;
  oqa::result_t result = oqa::rc::kOk;
  std::atomic<int> calls{0};
  // Starts at -1, a value apart from 0 and 1, so a test can tell that no request arrived from a
  // request with the setting off.
  int last_request_active = -1;
};
using ActiveDetect = oqa::AutoObject<ActiveDetectImpl>;

// A hash provider that fails every computation.
class FailingHashProviderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<app_ctrl::IIoSha256Md5HashProvider> {
 public:
  // Neither digest buffer is written, so after the failure the caller has just what it put there
  // itself.
  oqa::result_t CalcSha256Md5(oqa::IIO*, std::uint8_t*, std::uint8_t*) override {
    ++calls;
    return oqa::rc::kAccessDenied;
  }
  std::atomic<int> calls{0};
};
using FailingHashProvider = oqa::AutoObject<FailingHashProviderImpl>;

// The engine side's system-critical object service and backup provider: a listed path is
// critical, and has a backup when it is listed as such.
class FwtServiceImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<::fwt::IFwtService, ::fwt::IBackupProvider> {
 public:
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  // The path is compared as a whole and by exact characters: a path that differs in case or has an
  // extra slash is not critical. It must not be null, since a string is built from it for the
  // lookup. When is_fwt_result is a failure, the method returns before the flag is written.
  oqa::result_t IsFwtObject(oqa::IServiceLocator*, const char16_t* path, bool* flag) override {
    if (oqa::Failed(is_fwt_result)) return is_fwt_result;
    *flag = critical.count(path) != 0;
    return oqa::rc::kOk;
  }
  // Looks in with_backup alone. A path listed there has a backup even if it is not in critical,
  // and is_fwt_result has no effect here, so a test can script the two answers separately.
  oqa::result_t FindBackup(oqa::IServiceLocator*, const char16_t* path, bool* found) override {
    *found = with_backup.count(path) != 0;
    return oqa::rc::kOk;
  }
  // A backup can be reported as found but not fetched: the out pointer is left unwritten and the
  // call fails.
  oqa::result_t GetBackup(oqa::IServiceLocator*, const char16_t*, oqa::IIO**) override {
    return oqa::rc::kNotImplemented;
  }
  std::set<std::u16string> critical;
  std::set<std::u16string> with_backup;
  oqa::result_t is_fwt_result = oqa::rc::kOk;
};
using FwtService = oqa::AutoObject<FwtServiceImpl>;

// One statistics call of the scanning service's cloud helper.
struct CloudCall {
  // True for a call of SendFaStatistic, false for one of SendOdsStatistic.
  bool fa;
  std::u16string path;
  // The value passed to SendFaStatistic; the other call has none and is kept with 0.
  std::int32_t value;
};

// Records both kinds of statistics call in one list, in the order they arrive, so a test can check
// the order between the kinds as well. The threat is not kept; a call is known by its object's
// path.
class CloudRecorderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<IRpnHelper> {
 public:
  oqa::result_t SendOdsStatistic(const oqa::objptr_t<IAvsThreat>&,
                                 const oqa::objptr_t<IAvsObject>& object) override {
    return Record(false, object, 0);
  }
  oqa::result_t SendFaStatistic(const oqa::objptr_t<IAvsThreat>&,
                                const oqa::objptr_t<IAvsObject>& object,
                                std::int32_t value) override {
    return Record(true, object, value);
  }
  // Returns a copy made under the lock, so the caller can walk it while scanning threads go on
  // adding calls.
  std::vector<CloudCall> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }

 private:
  oqa::result_t Record(bool fa, const oqa::objptr_t<IAvsObject>& object, std::int32_t value) {
    oqa::types::u16string_t path;
    object->GetPath(&path);
    // Taken after the path has been fetched, so the object's code does not run under the
    // recorder's lock.
    std::lock_guard<std::mutex> hold(mutex);
    calls.push_back({fa, Std(path), value});
    return oqa::rc::kOk;
  }
  std::mutex mutex;
  std::vector<CloudCall> calls;
};
using CloudRecorder = oqa::AutoObject<CloudRecorderImpl>;

// The product's cloud helper: keeps copies of the records it was given.
class ZephRpnHelperImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<RPN_Lib::IZephRpnHelper> {
 public:
  // Of this interface, SendOdsStat and SendFaStat are the calls that record; the others answer
  // kNotImplemented and leave no trace.
  oqa::result_t CheckStatus(std::uint32_t) override { return oqa::rc::kNotImplemented; }
  oqa::result_t HipsRequestSync(const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                RPN_Lib::HipsAnswer*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t HipsRequestAsync(const std::uint8_t*, const std::uint8_t*, RPN_Lib::HipsCallback,
                                 std::uint64_t) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t FlushRequests() override { return oqa::rc::kNotImplemented; }
  // The scanning service's pool threads send at once; the records are read after the scan.
  oqa::result_t SendOdsStat(const RPN_Lib::OdsStatInfo* info, bool sync) override {
    // The same mutex guards both record lists and syncs, so a record and its sync flag are added
    // as one step and the flags stay in step with the records.
    const std::lock_guard<std::mutex> lock(sent);
    ods.push_back(*info);
    syncs.push_back(sync);
    // The record is kept before the answer is given, so a statistic that is refused, as it is by
    // default, can still be checked.
    return answer;
  }
  oqa::result_t SendFaStat(const RPN_Lib::FaStatInfo* info, bool sync) override {
    const std::lock_guard<std::mutex> lock(sent);
    fa.push_back(*info);
    syncs.push_back(sync);
    return answer;
  }
  oqa::result_t SendPmx2Stat(const RPN_Lib::Pmx2StatInfo*, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SendPqkStat(const RPN_Lib::PqkStatInfo*, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SetRpnqTaskState(bool) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SendP2pBuffer(const char16_t*, const void*, std::uint32_t, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SendP2p(const char16_t*, oqa::IIO*, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SendAdsStat(RPN_Lib::AdsStatus, bool) override { return oqa::rc::kNotImplemented; }
  std::vector<RPN_Lib::OdsStatInfo> ods;
  std::vector<RPN_Lib::FaStatInfo> fa;
  // One flag for each recorded call of either kind, in order of arrival. After an ODS, an FA and
  // another ODS call there are three flags: syncs[1] belongs to fa[0] and syncs[2] to ods[1], so
  // the index fits a single list only when one kind was sent.
  std::vector<bool> syncs;
  std::mutex sent;
  oqa::result_t answer = oqa::rc::kProhibited;  // the library does not want the statistic
};
using ZephRpnHelper = oqa::AutoObject<ZephRpnHelperImpl>;

// Stands in for the engine's information about its bases: the times come from bases_time, and the
// text of a read error is always empty.
class EngineInformationImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<avengine::IEngineInformation> {
 public:
  oqa::result_t GetInfo(avengine::EngineInformation* info) override {
    // The caller must fill in the structure's size before the call.
    EXPECT_EQ(info->size, avengine::EngineInformation::kSize);
    info->basesTime = bases_time;
    // One more than the first time, so a caller that takes the wrong field is noticed: with
    // bases_time at 100 the two are 100 and 101.
    info->basesTime2 = bases_time + 1;
    return oqa::rc::kOk;
  }
  oqa::result_t GetBasesReadError(oqa::types::string_t* out) override {
    out->clear();
    return oqa::rc::kOk;
  }
  std::uint64_t bases_time = 0;
};
using EngineInformation = oqa::AutoObject<EngineInformationImpl>;

// One notification the task would have received, as text.
class NotificationRecorderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                 public oqa::Implements<IEngineScanNotifier> {
 public:
  struct Finished {
    // Holds a reference of its own, so a test can still question the threat after the scan has let
    // go of it.
    oqa::objptr_t<IAvsThreat> threat;
    ObjectDisinfectionResult result;
  };
  void OnProgress(std::uint32_t percent) override {
    std::lock_guard<std::mutex> hold(mutex);
    progress.push_back(percent);
    // The mutex is not recursive: a hook that calls Add, or causes another notification on the
    // same thread, would lock it a second time and hang. Keep hooks to things outside the
    // recorder, such as setting a stop flag.
    if (on_progress) on_progress(percent);
  }
  void OnObjectScanStarted(IAvsObject*) override { Add("scan started"); }
  void OnObjectScanFinished(IAvsObject*, const ObjectScanResult* result) override {
    // The number in the text is the status, so a status of 2 is kept as "scan finished 2".
    Add("scan finished " + std::to_string(result->status));
  }
  void OnObjectDisinfectionStarted(IAvsObject*, const std::uint32_t* action) override {
    Add("disinfection started " + std::to_string(*action));
  }
  // Goes to the finished list and not to events, so the order between a finished disinfection and
  // the text events is not kept.
  void OnObjectDisinfectionFinished(IAvsThreat* threat,
                                    const ObjectDisinfectionResult* result) override {
    std::lock_guard<std::mutex> hold(mutex);
    oqa::objptr_t<IAvsThreat> held;
    held.copy_from(threat);
    finished.push_back({std::move(held), *result});
    if (on_finished) on_finished();
  }
  // Notifications about scanners and about the progress calculation are dropped; a test cannot
  // tell from the recorder that they came.
  void OnScannerCreated(const ScannerParameters*, std::uint32_t) override {}
  void OnScannerStarted(const ScannerParameters*, std::uint32_t, std::uint32_t) override {}
  void OnProgressCalculationStarted(const ScannerParameters*) override {}
  void OnProgressCalculationFinished(const ScannerParameters*) override {}

  // Guards the three lists. They are public and have no copying getter, so a test that reads them
  // during a scan must take this lock itself.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::uint32_t> progress;
  // Called with each progress value, under the recorder's lock.
  std::function<void(std::uint32_t)> on_progress;
  // Called after each disinfection report is kept, under the recorder's lock.
  std::function<void()> on_finished;
  std::vector<Finished> finished;

 private:
  // Takes the lock itself, so it must not be called by code that already holds it.
  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(std::move(event));
  }
};
using NotificationRecorder = oqa::AutoObject<NotificationRecorderImpl>;

// Lets a test ask a scan to stop. The flag is atomic because the test, or a notifier hook, may set
// it while scanning threads are asking for it.
class StopFlagImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<IStopScan> {
 public:
  bool IsStopRequested() override { return stop.load(); }
  std::atomic<bool> stop{false};
};
using StopFlag = oqa::AutoObject<StopFlagImpl>;

// An object of a unit's factory getter for its class id, answered for iid.
template <class I>
oqa::objptr_t<I> MakeFromFactory(oqa::result_t (*get_factory)(oqa::IServiceLocator*, oqa::clsid_t,
                                                              oqa::IObjectFactory**),
                                 oqa::clsid_t clsid, oqa::IServiceLocator* locator,
                                 oqa::iid_t iid = I::kIid) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  // A failed expectation does not end the function, which is why the factory is tested before use
  // below; the caller then gets a null pointer and has to cope with it.
  EXPECT_EQ(get_factory(locator, clsid, factory.put()), oqa::rc::kOk);
  oqa::objptr_t<I> object;
  if (factory) {
    // The object is written through an untyped pointer, so nothing checks that iid fits I. Whoever
    // passes an iid of their own must choose one whose interface can be used as an I.
    EXPECT_EQ(factory->CreateInstance(locator, iid, object.put_void()), oqa::rc::kOk);
  }
  return object;
}

// The product's file-facts service and settings manager, made over locator.
inline oqa::objptr_t<oqa::IObject> MakeFileFacts(oqa::IServiceLocator* locator) {
  return MakeFromFactory<oqa::IObject>(&module_info_provider::GetApplicationManagerFactory,
                                       module_info_provider::kApplicationManagerClassId, locator);
}
inline oqa::objptr_t<zeph::ISettingsManager> MakeSettings(oqa::IServiceLocator* locator) {
  return MakeFromFactory<zeph::ISettingsManager>(&zeph::GetSettingsManagerFactory,
                                                 zeph::kSettingsManagerClassId, locator);
}

// The product's file-facts service made over locator and offered there under its ids, as the
// product's service table registers it; null when it cannot be made.
inline oqa::objptr_t<oqa::IObject> AddFileFacts(KeyedLocatorImpl& locator) {
  oqa::objptr_t<oqa::IObject> facts = MakeFileFacts(&locator);
  if (!facts) return facts;
  for (const oqa::iid_t iid : module_info_provider::kApplicationManagerServiceIids) {
    // The one object is offered under each of the ids with key 0, so all lookups share its state.
    locator.Add(iid, 0, facts.get());
  }
  return facts;
}

// The file-facts service with the real hash factory, file factory and settings manager, and the
// scripted signature, format and active-detect providers, behind one keyed locator.
struct FactsEnvironment {
  FactsEnvironment() {
    // The allocator and the tracer go in before anything is made, since every object below is
    // created over this locator.
    locator.allocator = &allocator;
    locator.tracer = &tracer;
    EXPECT_EQ(app_core::CreateHashFactory(&locator, hash_factory.put()), oqa::rc::kOk);
    EXPECT_EQ(app_core::CreateModuleVersionExtractor(&locator, version_extractor.put()),
              oqa::rc::kOk);
    file_factory = MakeFromFactory<oqa::IFileFactory>(&oqa_helpers::GetFileFactoryObjectFactory,
                                                      oqa_helpers::kFileFactoryClassId, &locator);
    settings = MakeSettings(&locator);
    // Made while the locator has none of the services added below, so creation must succeed
    // without them; the providers can be found only by lookups made later.
    app_manager = MakeFileFacts(&locator);
    locator.Add(app_core::IHashFactory::kIid, 0, hash_factory.get());
    locator.Add(app_core::IModuleVersionExtractor::kIid, 0, version_extractor.get());
    locator.Add(app_core::ISignatureProvider::kIid, 0, &signatures);
    locator.Add(oqa::IFileFactory::kIid, oqa_helpers::kFileFactoryClassId, file_factory.get());
    locator.Add(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId, settings.get());
    // As the product's service table registers it.
    for (const oqa::iid_t iid : module_info_provider::kApplicationManagerServiceIids) {
      locator.Add(iid, 0, app_manager.get());
    }
    // The double implements two interfaces, so the cast picks the one that belongs to the id it is
    // registered under. The two fwt lines below do the same for one object that serves two ids.
    locator.Add(avengine::IFormatRecognizer::kIid, 0,
                static_cast<avengine::IFormatRecognizer*>(&formats));
    // Unlike the services around it, this one is registered under a non-zero key that differs from
    // a class id constant; a lookup with the right interface id but key 0 does not name this
    // entry.
    locator.Add(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d, &active_detect);
    locator.Add(::fwt::IFwtService::kIid, 0, static_cast<::fwt::IFwtService*>(&fwt));
    locator.Add(::fwt::IBackupProvider::kIid, 0, static_cast<::fwt::IBackupProvider*>(&fwt));
  }
  // Members are destroyed in reverse order of declaration, so the scripted providers would go
  // first, while the locator and the file-facts service could still refer to them. Emptying the
  // locator and then dropping the real services, last made first, happens here while the doubles,
  // the tracer and the allocator all still exist.
  ~FactsEnvironment() {
    locator.services.clear();
    app_manager = nullptr;
    settings = nullptr;
    file_factory = nullptr;
    version_extractor = nullptr;
    hash_factory = nullptr;
  }
  // The locator keeps the addresses of this object's members, so a copy would answer with the
  // members of the original.
  FactsEnvironment(const FactsEnvironment&) = delete;
  FactsEnvironment& operator=(const FactsEnvironment&) = delete;

  bool HasLine(const std::string& line) {
    for (const std::string& logged : tracer.Lines()) {
      if (logged == line) return true;
    }
    return false;
  }
  bool HasLineStarting(const std::string& prefix) {
    for (const std::string& logged : tracer.Lines()) {
      // A line shorter than the prefix does not match: "ab" compared with "abc" is unequal. An
      // empty prefix matches any line, so it only tells whether something was logged.
      if (logged.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  int CountLines(const std::string& line) {
    int n = 0;
    for (const std::string& logged : tracer.Lines()) n += logged == line ? 1 : 0;
    return n;
  }
  void ClearLines() {
    // The tracer's own lock, as other threads may be logging. Lines and levels are emptied
    // together so that their entries keep matching.
    std::lock_guard<std::mutex> hold(tracer.mutex);
    tracer.lines.clear();
    tracer.levels.clear();
  }

  // Declared ahead of the objects made with them, so the allocator, the tracer and the locator are
  // destroyed after those objects.
  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  KeyedLocator locator;
  oqa::objptr_t<oqa::IObject> hash_factory;
  oqa::objptr_t<oqa::IObject> version_extractor;
  oqa::objptr_t<oqa::IFileFactory> file_factory;
  oqa::objptr_t<zeph::ISettingsManager> settings;
  oqa::objptr_t<oqa::IObject> app_manager;
  SignatureProvider signatures;
  FormatRecognizer formats;
  ActiveDetect active_detect;
  FwtService fwt;
};

// A scanned object of the running system with a threat around it, and the threat's own copy of
// the object; the detection facts the engine's context sets come with it.
struct Detection {
  oqa::objptr_t<IAvsObject> object;
  oqa::objptr_t<IAvsThreat> threat;
};

// Builds an object of the active system, wraps it in a threat, attaches detection facts and
// returns the threat together with the threat's object. The facts other than verdict_flags are
// fixed, so two detections made here share the same record id and revision.
inline Detection MakeDetection(oqa::IServiceLocator* locator, const char16_t* path,
                               std::uint8_t scanner_type, std::uint32_t danger,
                               std::uint32_t curability, const char16_t* name = u"Test.Threat",
                               std::uint32_t verdict_flags = 0) {
  Detection d;
  // The object type follows from the scanner: memory gives system memory, boot gives the master
  // boot record, and any other scanner type gives a file.
  const std::uint32_t type = scanner_type == kScannerMemory ? kObjectSystemMemory
                             : scanner_type == kScannerBoot ? kObjectMbr
                                                            : kObjectFile;
  EXPECT_EQ(
      CreateAvsObject(locator, U16(path), Parameters(kOsScannerActive, scanner_type, nullptr, u"/"),
                      type, d.object.put()),
      oqa::rc::kOk);
  EXPECT_EQ(CreateAvsThreat(locator, name, danger, curability, d.object.get(), d.threat.put()),
            oqa::rc::kOk);
  ExtendedDetectInfo info;
  info.recordId = 0x1122334455667788ull;
  info.recordRevision = 7;
  info.recordKind = 1;
  info.basesTime = 0x01d9000000000000ull;
  info.verdictFlags = verdict_flags;
  EXPECT_EQ(d.threat->SetExtendedDetectInfo(&info), oqa::rc::kOk);
  // The threat holds a clone: the facts gathered for the detection go to that one.
  d.object = nullptr;
  // From here on object is the one the threat answers with, so facts a test adds to it are seen
  // through the threat; added to the first object they would be lost.
  EXPECT_EQ(d.threat->GetAvsObject(d.object.put()), oqa::rc::kOk);
  return d;
}

// Sorted so that a test can compare the whole list without depending on the order the threat
// gives: 3, 1, 2 becomes 1, 2, 3. Duplicates stay, so an action offered twice shows.
inline std::vector<std::uint32_t> ActionsOf(IAvsThreat* threat) {
  oqa::types::vector_t<std::uint32_t> actions;
  EXPECT_EQ(threat->GetActions(&actions), oqa::rc::kOk);
  std::vector<std::uint32_t> sorted(actions.begin(), actions.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

using oqa::test::HexOf;
using oqa::test::ToolDigest;

}  // namespace zeph::avs::test
