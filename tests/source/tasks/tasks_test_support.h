// Test doubles of the scan tasks' tests: a recording observer, a scripted client, a scripted
// threat, the cloud helper, a stand-in for the scanning service's driver that walks custom
// folders, and the test variant whose body chains the scan and disinfection passes.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "modules/api/anomaly_report.h"
#include "modules/api/app_core_services.h"
#include "modules/api/service_manager.h"
#include "source/avs/avs_engine.h"
#include "source/avs/avs_object.h"
#include "source/avs/avs_threat.h"
#include "source/business_logic/root_locator/root_service_locator.h"
#include "source/rpn_helpers/rpn_helper.h"
#include "source/stores/settings_manager.h"
#include "source/tasks/malware_scan_task.h"
#include "source/tasks/task_manager.h"

namespace zeph::task::test {

// A failed conversion marks the running test as failed but does not end it, so the caller still
// gets whatever was converted.
inline std::string Utf8(const oqa::types::u16string_t& text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::Utf16ToUtf8(text.view(), out), oqa::rc::kOk);
  return std::string(out.data(), out.size());
}

// Takes UTF-8 as a begin and end pointer, so the text needs no terminating zero. As in Utf8, a
// failed conversion is reported as a test failure and the function still returns.
inline oqa::types::u16string_t U16(const std::string& text) {
  oqa::types::u16string_t out;
  EXPECT_TRUE(oqa::text::Utf8ToUtf16(text.data(), text.data() + text.size(), out));
  return out;
}

// One notification an observer heard, with what the tests compare.
struct Heard {
  std::string name;
  bool flag = false;        // the pass or active-disinfection flag
  std::string text;         // object path or detect name
  // What it holds depends on the notification: the task's id for the OnTask calls, the number of
  // scanners for OnScanStarted, the scanner's type for OnScannerCreated, its position for
  // OnScannerStarted and the percentage for OnProgress.
  std::uint32_t value = 0;  // action, result, scan result or number
  std::string md5, sha256;  // of a threat record
  // AddThreat fills this field and the two digests; other notifications leave them at their
  // defaults.
  std::uint8_t neutralize = 0;
  // Of an object's record: its path's kind, and its scanner's type and target.
  std::uint32_t kind = 0;
  // AddObject fills this field, kind and target, so they have meaning for the two object scan
  // notifications alone.
  std::uint32_t scanner = 0;
  std::string target;
};

// Records every notification; may throw from one of them, and runs a hook after each.
class RecordingObserverImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<malware_scan::IScanEventObserver> {
 public:
  using Threat = malware_scan::ThreatInfo;
  // The braces fill Heard in field order (name, flag, text, value), here and in the calls below. A
  // new field placed among the first four would shift the values of these initialisers.
  oqa::result_t OnTaskStart(const TaskIdentity* task) override {
    return Add({"OnTaskStart", false, {}, task->id});
  }
  oqa::result_t OnTaskStop(const TaskIdentity* task) override {
    return Add({"OnTaskStop", false, {}, task->id});
  }
  oqa::result_t OnTaskFinish(const TaskIdentity* task) override {
    return Add({"OnTaskFinish", false, {}, task->id});
  }
  // The list itself is not kept, just its size; a test that needs the scanners looks at the
  // OnScannerCreated records that follow.
  oqa::result_t OnScanStarted(const malware_scan::ScannerList& scanners, bool ad) override {
    return Add({"OnScanStarted", ad, {}, static_cast<std::uint32_t>(scanners.size())});
  }
  oqa::result_t OnScannerCreated(const malware_scan::ScannerInfo& s, std::uint32_t) override {
    return Add({"OnScannerCreated", false, Utf8(s.target.path), s.scannerType});
  }
  // Keeps the scanner's position and drops the total, so the second of three scanners is recorded
  // with value 2.
  oqa::result_t OnScannerStarted(const malware_scan::ScannerInfo& s, std::uint32_t number,
                                 std::uint32_t) override {
    return Add({"OnScannerStarted", false, Utf8(s.target.path), number});
  }
  oqa::result_t OnProgressCalculationStarted(const malware_scan::ScannerInfo&) override {
    return Add({"OnProgressCalculationStarted"});
  }
  oqa::result_t OnProgressCalculationFinished(const malware_scan::ScannerInfo&) override {
    return Add({"OnProgressCalculationFinished"});
  }
  oqa::result_t OnScanFinishing(bool started) override { return Add({"OnScanFinishing", started}); }
  oqa::result_t OnScanFinished(bool ad) override { return Add({"OnScanFinished", ad}); }
  oqa::result_t OnProgress(std::uint32_t percent) override {
    return Add({"OnProgress", false, {}, percent});
  }
  oqa::result_t OnObjectScanStarted(const malware_scan::ObjectInfo& o) override {
    return AddObject("OnObjectScanStarted", o, 0);
  }
  oqa::result_t OnObjectScanFinished(const malware_scan::ObjectInfo& o,
                                     const malware_scan::ObjectScanResult& r) override {
    return AddObject("OnObjectScanFinished", o, r.result);
  }
  oqa::result_t OnThreatDetected(const Threat& t) override {
    return AddThreat("OnThreatDetected", t, 0);
  }
  // The action comes by pointer and is read at once, so the task must pass a valid one; the
  // recorded copy does not depend on its lifetime.
  oqa::result_t OnActionSelected(const Threat& t, const std::uint8_t* action) override {
    return AddThreat("OnActionSelected", t, *action);
  }
  oqa::result_t OnDisinfectionStarted(bool ad) override {
    return Add({"OnDisinfectionStarted", ad});
  }
  oqa::result_t OnDisinfectionFinished(bool ad) override {
    return Add({"OnDisinfectionFinished", ad});
  }
  oqa::result_t OnObjectDisinfectionStarted(const malware_scan::ObjectInfo& o,
                                            const std::uint8_t* action) override {
    // Recorded directly and not through AddObject because value carries the action here; kind,
    // scanner and target therefore stay empty in this record.
    return Add({"OnObjectDisinfectionStarted", false, Utf8(o.path.path), *action});
  }
  oqa::result_t OnObjectDisinfectionFinished(
      const Threat& t, const malware_scan::ObjectDisinfectionResult& r) override {
    return AddThreat("OnObjectDisinfectionFinished", t, r.result);
  }
  oqa::result_t OnActiveDisinfectionStarted() override {
    return Add({"OnActiveDisinfectionStarted"});
  }
  oqa::result_t OnPrepareToOsReboot() override { return Add({"OnPrepareToOsReboot"}); }

  // Returns a copy taken under the lock, so a test may go through it while a pool thread is still
  // adding events.
  std::vector<Heard> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  // Works on the snapshot from Events, which takes the lock itself. The mutex is not recursive, so
  // neither this nor Of may be called with it held.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Heard& h : Events()) names.push_back(h.name);
    return names;
  }
  std::vector<Heard> Of(const std::string& name) {
    std::vector<Heard> out;
    for (const Heard& h : Events()) {
      if (h.name == name) out.push_back(h);
    }
    return out;
  }

  std::string throw_on;  // a notification that throws after it was recorded
  // Called outside the lock and read without it, so a test sets it before the task starts. It runs
  // on the notifying thread: a hook that waits holds up the task, which is how a test can keep one
  // running.
  std::function<void(const Heard&)> hook;
  // Entries have the form label:name, for example "a:OnScanStarted". The lock taken around the
  // push is the observer's own, so observers that share a log have to be notified one after
  // another.
  std::vector<std::string>* shared_log = nullptr;  // several observers' names, in call order
  std::string label;
  // Returned from each notification that does not throw, so a test can see how the task treats an
  // observer that reports an error.
  oqa::result_t answer = oqa::rc::kOk;
  std::mutex mutex;
  std::vector<Heard> events;

 private:
  oqa::result_t AddObject(const char* name, const malware_scan::ObjectInfo& o,
                          std::uint32_t value) {
    // The shared part of both object scan notifications: the path goes into text, and the record
    // of the scanner that found the object supplies the remaining fields.
    Heard h{name, false, Utf8(o.path.path), value};
    h.kind = o.path.kind;
    h.scanner = o.scanner.scannerType;
    h.target = Utf8(o.scanner.target.path);
    return Add(std::move(h));
  }
  oqa::result_t AddThreat(const char* name, const Threat& t, std::uint32_t value) {
    Heard h{name, false, Utf8(t.detectName), value};
    // sizeof takes the length from the array members themselves: 16 digest bytes, for example,
    // become 32 hex characters.
    h.md5 = oqa::test::HexOf(t.md5, sizeof t.md5);
    h.sha256 = oqa::test::HexOf(t.sha256, sizeof t.sha256);
    h.neutralize = t.neutralizeAction;
    return Add(std::move(h));
  }
  // The order is fixed: record, hook, throw, answer. A test that makes an observer throw still
  // finds the event in the list, and the hook has already seen it.
  oqa::result_t Add(Heard heard) {
    {
      // The lock covers just the two lists and ends before the hook, so a hook may wait or call
      // Events without blocking other threads on this observer.
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(heard);
      if (shared_log) shared_log->push_back(label + ":" + heard.name);
    }
    if (hook) hook(heard);
    if (heard.name == throw_on) throw std::runtime_error("observer failed");
    return answer;
  }
};
using RecordingObserver = oqa::AutoObject<RecordingObserverImpl>;

// The client's action choice, scripted: choose writes the selected actions.
class ScriptedDisinfectorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<malware_scan::IThreatDisinfector> {
 public:
  // Starts the list of names afresh, so asked describes the latest call while calls counts them
  // all. Without a choose function the threats keep the actions they came with, and the answer is
  // still given.
  bool SelectActions(oqa::types::vector_t<malware_scan::ThreatInfo>& threats) override {
    asked.clear();
    for (malware_scan::ThreatInfo& t : threats) {
      asked.push_back(Utf8(t.detectName));
      // choose gets the task's own record by reference; what it writes there is the selection the
      // task reads back.
      if (choose) choose(t);
    }
    ++calls;
    return answer;
  }
  bool RequestAdvancedDisinfection() override {
    ++advanced_requests;
    return advanced;
  }
  // Stop and exit button changes go into the same list. A test sees their values in call order but
  // not which button each one was for.
  void SetStopButtonState(bool blocked) override { buttons.push_back(blocked); }
  void SetExitButtonState(bool blocked) override { buttons.push_back(blocked); }

  bool answer = true;
  bool advanced = false;  // the answer to active disinfection
  int advanced_requests = 0;
  std::function<void(malware_scan::ThreatInfo&)> choose;
  int calls = 0;
  std::vector<std::string> asked;
  std::vector<bool> buttons;
};
using ScriptedDisinfector = oqa::AutoObject<ScriptedDisinfectorImpl>;

// The cloud helper: keeps the scan summaries it was given.
class CloudHelperImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<RPN_Lib::IZephRpnHelper> {
 public:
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
  // This and the next call accept the statistics and drop them, so a task that sends them goes on
  // as after a successful send. Calls that are not part of these tests answer kNotImplemented.
  oqa::result_t SendOdsStat(const RPN_Lib::OdsStatInfo*, bool) override { return oqa::rc::kOk; }
  oqa::result_t SendFaStat(const RPN_Lib::FaStatInfo*, bool) override { return oqa::rc::kOk; }
  // Stores a copy of the structure, since the pointer is the caller's. Both lists grow together
  // under the lock, so syncs[i] tells how summaries[i] was sent.
  oqa::result_t SendPmx2Stat(const RPN_Lib::Pmx2StatInfo* info, bool sync) override {
    std::lock_guard<std::mutex> lock(mutex);
    summaries.push_back(*info);
    syncs.push_back(sync);
    return oqa::rc::kOk;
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
  std::mutex mutex;
  std::vector<RPN_Lib::Pmx2StatInfo> summaries;
  std::vector<bool> syncs;
};
using CloudHelper = oqa::AutoObject<CloudHelperImpl>;

// A threat whose every answer the test sets; fail_name makes it impossible to describe.
class ScriptedThreatImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<avs::IAvsThreat> {
 public:
  bool IsInitialized() override { return true; }
  oqa::result_t Clone(avs::IAvsThreat**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SetDetectName(const char16_t*) override { return oqa::rc::kNotImplemented; }
  std::uint32_t GetAppliedAction() override { return 0; }
  oqa::result_t SetAppliedAction(const std::uint32_t&) override { return oqa::rc::kOk; }
  std::uint32_t GetPendingAction() override { return pending; }
  std::uint32_t GetRecommendedAction() override { return recommended; }
  // Notes the flag before answering, so a test can check both how often the default was asked for
  // and with which argument.
  std::uint32_t GetDefaultAction(bool skip) override {
    default_asked_with.push_back(skip);
    return default_action;
  }
  // With fail_set the pending action keeps its old value, as a refused change should leave no
  // trace for the test to trip over.
  oqa::result_t SetPendingAction(const std::uint32_t& action) override {
    if (fail_set) return oqa::rc::kAccessDenied;
    pending = action;
    return oqa::rc::kOk;
  }
  // AddAction and RemoveAction report success without changing actions, and HasAction answers
  // false even for an action listed there. A test that needs another set of actions writes the
  // field itself.
  oqa::result_t AddAction(const std::uint32_t&) override { return oqa::rc::kOk; }
  bool HasAction(const std::uint32_t&) override { return false; }
  oqa::result_t RemoveAction(const std::uint32_t&) override { return oqa::rc::kOk; }
  // Appends to the caller's vector and does not clear it first.
  oqa::result_t GetActions(oqa::types::vector_t<std::uint32_t>* out) override {
    for (std::uint32_t a : actions) out->push_back(a);
    return oqa::rc::kOk;
  }
  oqa::result_t GetDetectName(oqa::types::u16string_t* out) override {
    *out = U16(name);
    // The name has been written by now even when the answer is a failure, so the code under test
    // has to go by the result and not by the output.
    return fail_name ? oqa::rc::kAccessDenied : oqa::rc::kOk;
  }
  std::uint32_t GetDangerLevel() override { return danger; }
  oqa::result_t SetDangerLevel(const std::uint32_t&) override { return oqa::rc::kOk; }
  std::uint32_t GetCurability() override { return 0; }
  oqa::result_t GetExtendedDetectInfo(avs::ExtendedDetectInfo* info) override {
    // Sets the record kind alone; the other members of the structure keep what the caller put
    // there.
    info->recordKind = threat_type;
    return oqa::rc::kOk;
  }
  oqa::result_t SetExtendedDetectInfo(const avs::ExtendedDetectInfo*) override {
    return oqa::rc::kOk;
  }
  oqa::result_t GetDetectContextInfo(avs::DetectContextInfo*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SetDetectContextInfo(const avs::DetectContextInfo*) override {
    return oqa::rc::kOk;
  }
  oqa::result_t GetAvsObject(avs::IAvsObject** out) override {
    // The local copy takes a reference of its own and detach hands it to the caller, who must
    // release it; the object member keeps its reference. If the test set no object, the caller
    // gets null together with kOk.
    oqa::objptr_t<avs::IAvsObject> copy = object;
    *out = copy.detach();
    return oqa::rc::kOk;
  }
  oqa::result_t GetObjectPath(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetObjectOsId(UniversalPath*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetObjectProperty(std::uint32_t, avs::ObjectPropertyValue*) override {
    return oqa::rc::kNotImplemented;
  }
  bool IsActive() override { return active; }
  oqa::result_t SetActive() override { return oqa::rc::kFalse; }

  std::string name = "Test.Threat";
  std::uint32_t danger = 0;
  std::uint32_t pending = 0;
  std::uint32_t recommended = avs::kActionDelete;
  std::uint32_t default_action = avs::kActionDelete;
  std::vector<std::uint32_t> actions{avs::kActionSkip, avs::kActionDelete};
  std::uint32_t threat_type = 0;
  bool active = false;
  bool fail_name = false;
  bool fail_set = false;
  std::vector<bool> default_asked_with;
  oqa::objptr_t<avs::IAvsObject> object;
};
using ScriptedThreat = oqa::AutoObject<ScriptedThreatImpl>;

// ---- the stand-in for the scanning service's driver ---------------------------------------------

// The standard 68-byte anti-virus test file, put together at run time from two halves.
inline std::string TestVirusBytes() {
  // The doubled backslash is one character, so the halves have 33 and 35 characters and make 68
  // together. A change of a single character would stop the file from being the standard test
  // file.
  const std::string first = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR";
  const std::string second = "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  return first + second;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that is closed at the end of the statement, so a read that follows
  // sees the whole content. An existing file is replaced; a path that cannot be opened raises no
  // error here.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The digest of bytes through the hash service of libapp_core.so that the locator reaches.
inline void Digest(oqa::IServiceLocator* locator, std::uint32_t algorithm, const std::string& bytes,
                   std::uint8_t* out, std::uint32_t size) {
  // A failed ASSERT returns from this function alone, which is why it returns void. The output
  // buffer is then left as the caller prepared it, so callers should clear it first.
  oqa::objptr_t<app_core::IHashFactory> hashes;
  ASSERT_EQ(oqa::GetServiceAs(locator, 0, hashes), oqa::rc::kOk);
  oqa::objptr_t<app_core::IHashCalculator> hash;
  ASSERT_EQ(hashes->CreateHash(algorithm, hash.put()), oqa::rc::kOk);
  ASSERT_EQ(hash->Update(bytes.data(), static_cast<std::uint32_t>(bytes.size())), oqa::rc::kOk);
  ASSERT_EQ(hash->Finalize(out, size), oqa::rc::kOk);
}

// What the driver double was asked and where it keeps the quarantine copies.
struct EngineScript {
  std::string quarantine;               // folder for the copies of removed objects
  // Scan and ScanAnomalies both add to it, one entry per call, even when a stop ends the pass
  // early.
  std::vector<std::size_t> scan_lists;  // size of every scanned parameter list
  std::vector<std::size_t> disinfect_lists;
  // Every scanned custom folder with the resume state and last checked path it was given.
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> resumes;
  // Counts attempts, including those that create_answer turns into a failure, so a test can tell a
  // refused engine from one that was not asked for.
  int created = 0;
  oqa::result_t create_answer = oqa::rc::kOk;
  oqa::result_t anomaly_answer = oqa::rc::kOk;  // what the anomaly scan returns
};

// The engine creator is a plain function and cannot carry a pointer to the fixture, so the script
// is reached through this static. It returns a reference so that the fixture can set it in SetUp
// and clear it in TearDown; an engine may be used in between only. Being inline, the function
// shares one static among the sources of a test program.
inline EngineScript*& CurrentEngineScript() {
  static EngineScript* script = nullptr;
  return script;
}

// Walks each custom folder in name order, reports every regular file through the notifier, and
// marks a file that holds the test file's bytes as infected with one threat (Skip and Delete
// allowed); polls the stop flag before every file. Resumes as the custom scanner does: a folder
// finished before (state 1) is left out, one stopped inside (state 2) goes on after the last
// checked path. Disinfection copies a removed file into the
// script's quarantine folder first.
class FolderEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<avs::IAvsEngine> {
 public:
  // The three pointers are stored without taking references, so whoever asks for the engine has to
  // keep them alive for as long as it is used.
  FolderEngineImpl(oqa::IServiceLocator* locator, avs::IStopScan* stop,
                   avs::IEngineScanNotifier* notifier)
      : locator_(locator), stop_(stop), notifier_(notifier) {}

  oqa::result_t Scan(const oqa::types::vector_t<avs::ScannerParameters>* scanners,
                     avs::ScanOutcome* outcome) override {
    CurrentEngineScript()->scan_lists.push_back(scanners->size());
    // All scanners are announced before the first one starts, so an observer hears the creation
    // events as one block.
    for (const avs::ScannerParameters& p : *scanners) notifier_->OnScannerCreated(&p, 0);
    std::uint32_t number = 0;
    for (const avs::ScannerParameters& p : *scanners) {
      // A stop is not an error: the outcome is marked as canceled and the call still returns kOk,
      // with the threats found so far left in the outcome.
      if (stop_->IsStopRequested()) {
        outcome->canceled = true;
        return oqa::rc::kOk;
      }
      // Positions start at 1: for two scanners the notifier hears 1 of 2 and then 2 of 2.
      notifier_->OnScannerStarted(&p, ++number, static_cast<std::uint32_t>(scanners->size()));
      notifier_->OnProgressCalculationStarted(&p);
      notifier_->OnProgressCalculationFinished(&p);
      std::vector<std::string> files;
      // Looks at the folder itself and not at its subfolders. A folder that does not exist makes
      // the iterator throw.
      for (const auto& entry : std::filesystem::directory_iterator(Utf8(p.target.path))) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      }
      // The directory iterator gives no particular order. Sorting makes the events repeatable, and
      // the binary search for the resume position below relies on it.
      std::sort(files.begin(), files.end());
      const std::string last_checked = Utf8(p.lastCheckedPath);
      // Noted before the list is cut down, so a test sees what the task passed on even for a
      // folder that is then left out.
      CurrentEngineScript()->resumes.emplace_back(Utf8(p.target.path), p.resumeState, last_checked);
      // Only the files are dropped: such a scanner is still reported as started and still reaches
      // 100 percent.
      if (p.resumeState == 1) files.clear();
      if (p.resumeState == 2) {
        // Removes everything up to and including the last checked path. With files a, b and c and
        // last path b, only c is left. If b has been deleted meanwhile, the scan still goes on at
        // c, the first name after it.
        files.erase(files.begin(), std::upper_bound(files.begin(), files.end(), last_checked));
      }
      for (const std::string& file : files) {
        // Asked again before each file, so a stop raised while one file is being reported takes
        // effect before the next one; the final progress event is then not sent.
        if (stop_->IsStopRequested()) {
          outcome->canceled = true;
          return oqa::rc::kOk;
        }
        ScanFile(p, file, outcome);
      }
      notifier_->OnProgress(100);
    }
    return oqa::rc::kOk;
  }

  // Starts each scanner in turn and, where the services offer the anomaly report, writes a line
  // into its "report.txt" and one copy file per scanner; a stop ends it before the next scanner.
  oqa::result_t ScanAnomalies(const oqa::types::vector_t<avs::ScannerParameters>* scanners,
                              const oqa::types::vector_t<oqa::ServiceEntry>* services,
                              bool* canceled) override {
    *canceled = false;
    CurrentEngineScript()->scan_lists.push_back(scanners->size());
    oqa::objptr_t<IAnomalyDetectorReport> report;
    for (const oqa::ServiceEntry& entry : *services) {
      // The report is optional: without a matching entry the pointer stays empty, and the loop
      // below just reports the scanners as started.
      if (entry.id == IAnomalyDetectorReport::kIid)
        oqa::QueryInterfaceAs(entry.object.get(), report);
    }
    std::uint32_t number = 0;
    for (const avs::ScannerParameters& p : *scanners) {
      if (stop_->IsStopRequested()) {
        *canceled = true;
        return oqa::rc::kOk;
      }
      notifier_->OnScannerStarted(&p, ++number, static_cast<std::uint32_t>(scanners->size()));
      if (!report) continue;
      const std::string line = "scanner " + std::to_string(p.scannerType) + "\n";
      oqa::objptr_t<oqa::IIO> io;
      std::uint32_t written = 0;
      // Both the result and the pointer are checked, so a report that hands out no stream is
      // passed over and the copy file is still tried.
      if (oqa::Succeeded(report->GetReportIo(io.put())) && io) {
        io->Write(line.data(), static_cast<std::uint32_t>(line.size()), &written);
      }
      oqa::objptr_t<oqa::IIO> copy;
      if (oqa::Succeeded(report->CreateQuarantineIo(copy.put())) && copy) {
        copy->Write(line.data(), static_cast<std::uint32_t>(line.size()), &written);
      }
    }
    // Catches a stop that came during the last scanner, after the check at the top of the loop had
    // passed for it.
    if (stop_->IsStopRequested()) *canceled = true;
    // Reached when the loop ran to its end. A stop seen inside the loop returns kOk instead,
    // whatever the test scripted here.
    return CurrentEngineScript()->anomaly_answer;
  }

  oqa::result_t Disinfect(
      const oqa::types::vector_t<avs::ScannerParameters>* scanners,
      const oqa::types::vector_t<oqa::objptr_t<avs::IAvsThreat>>* threats) override {
    CurrentEngineScript()->disinfect_lists.push_back(scanners->size());
    // An empty list is refused after the call has been counted, so a task that asks for a pass
    // without threats shows up both in the script and in the result.
    if (threats->empty()) return oqa::rc::kInvalidArgument;
    for (const oqa::objptr_t<avs::IAvsThreat>& threat : *threats) {
      oqa::objptr_t<avs::IAvsObject> object;
      threat->GetAvsObject(object.put());
      const std::uint32_t action = threat->GetPendingAction();
      // The notifier gets the address of a local, which is valid for the duration of the call.
      notifier_->OnObjectDisinfectionStarted(object.get(), &action);
      avs::ObjectDisinfectionResult result;
      result.action = action;
      oqa::types::u16string_t path;
      object->GetPath(&path);
      const std::string file = Utf8(path);
      // Delete and quarantine both remove the file and differ in the reported result. With another
      // action the file stays where it is and the result keeps its default value.
      if (action == avs::kActionDelete || action == avs::kActionQuarantine) {
        // Copies are numbered per engine: the first removed file becomes 1.zrq and the next 2.zrq.
        // A new engine over the same folder starts at 1 again and replaces the file of that name.
        const std::string copy =
            CurrentEngineScript()->quarantine + "/" + std::to_string(++copies_) + ".zrq";
        // The copy has to be written before the removal, since it is read from the original file.
        WriteBytes(copy, ReadBytes(file));
        std::filesystem::remove(file);
        result.result =
            action == avs::kActionDelete ? avs::kResultDeleted : avs::kResultQuarantined;
      }
      notifier_->OnObjectDisinfectionFinished(threat.get(), &result);
    }
    return oqa::rc::kOk;
  }

 private:
  void ScanFile(const avs::ScannerParameters& p, const std::string& file,
                avs::ScanOutcome* outcome) {
    // A failed ASSERT leaves this function and not the scan, so the caller goes on with the next
    // file while the test is already marked as failed.
    oqa::objptr_t<avs::IAvsObject> object;
    ASSERT_EQ(avs::CreateAvsObject(locator_, U16(file), p, avs::kObjectFile, object.put()),
              oqa::rc::kOk);
    const std::string bytes = ReadBytes(file);
    // Cleared first because Digest leaves the buffers untouched when it fails.
    std::uint8_t md5[16] = {};
    std::uint8_t sha256[32] = {};
    Digest(locator_, app_core::kHashMd5, bytes, md5, sizeof md5);
    Digest(locator_, app_core::kHashSha256, bytes, sha256, sizeof sha256);
    // Set before the first notification, so the object already carries its digests when the task
    // hears of it.
    object->SetHashes(md5, sha256);
    notifier_->OnObjectScanStarted(object.get());
    avs::ObjectScanResult result;
    // Fixed times keep the results the same from run to run, with the finish after the start.
    result.startTime = 1;
    result.finishTime = 2;
    // Searches for the bytes anywhere in the content, so a file with other data around them counts
    // as infected too.
    if (bytes.find(TestVirusBytes()) != std::string::npos) {
      oqa::objptr_t<avs::IAvsThreat> threat;
      ASSERT_EQ(
          avs::CreateAvsThreat(locator_, u"EICAR-Test-File", 0, 1, object.get(), threat.put()),
          oqa::rc::kOk);
      threat->AddAction(avs::kActionDelete);
      // The test picks an active threat through the path, for example a file named
      // active_virus.com. The whole path is searched, so a folder with that word in its name has
      // the same effect.
      if (file.find("active") != std::string::npos) threat->SetActive();
      avs::ExtendedDetectInfo detect;  // the engine's verdict details go with every detection
      detect.recordKind = malware_scan::kThreatTypeVirus;
      threat->SetExtendedDetectInfo(&detect);
      result.status = avs::kScanInfected;
      result.threats.push_back(threat);
      // The same threat object goes into both lists: the result goes out with the notification,
      // while the outcome is what the task later selects actions from.
      outcome->threats.push_back(threat);
    }
    notifier_->OnObjectScanFinished(object.get(), &result);
  }

  oqa::IServiceLocator* locator_;
  avs::IStopScan* stop_;
  avs::IEngineScanNotifier* notifier_;
  int copies_ = 0;
};

inline oqa::result_t CreateFolderEngine(oqa::IServiceLocator* locator, avs::IStopScan* stop,
                                        avs::IEngineScanNotifier* notifier, avs::IAvsEngine** out) {
  EngineScript* script = CurrentEngineScript();
  // Counted before the scripted refusal, which returns without writing the output pointer.
  ++script->created;
  if (oqa::Failed(script->create_answer)) return script->create_answer;
  oqa::objptr_t<avs::IAvsEngine> engine;
  // The first locator is for the creation itself; the second one, with stop and notifier, goes to
  // the engine's constructor.
  const oqa::result_t r =
      oqa::CreateSimpleObject<FolderEngineImpl>(engine, locator, locator, stop, notifier);
  *out = engine.detach();
  return r;
}

// ---- the test variant --------------------------------------------------------------------------

// Scans custom folders of the running system only; its body chains the two passes unless
// base_execute asks for the base class's body.
class TestScanTask : public MalwareScanTask {
 public:
  // Makes the base class's Identity reachable for tests through the using declaration that
  // follows.
  explicit TestScanTask(oqa::IServiceLocator* locator) : MalwareScanTask(locator) {}
  using MalwareScanTask::Identity;

  oqa::result_t Execute() override {
    if (base_execute) return MalwareScanTask::Execute();
    avs::ScanOutcome outcome;
    // A failed scan ends the task here, before any action is selected and before the buttons are
    // touched.
    oqa::result_t r = Scan(PlannedScanners(), false, &outcome);
    if (oqa::Failed(r)) return r;
    // Takes its memory from the task's allocator, which the fixture checks for leftovers at the
    // end.
    ThreatList disinfection(GetAllocator());
    bool active = false;
    r = SelectActions(outcome, &disinfection, &active);
    // Nothing to disinfect is a normal end of the task. The check also keeps the empty list from
    // the engine, which would answer it with kInvalidArgument.
    if (oqa::Succeeded(r) && !disinfection.empty()) {
      r = Disinfect(PlannedScanners(), false, disinfection);
    }
    // Reached whether selection or disinfection succeeded or failed, so the client's buttons are
    // released in both cases; r still carries the error to the caller.
    SetClientButtonsBlocked(false);
    return r;
  }

  oqa::result_t GetScanners(const malware_scan::ScannerList& scanners,
                            ParameterList* parameters) override {
    // Lets a test make the planning fail without building an unsuitable scanner list.
    if (fail_get_scanners) return oqa::rc::kInvalidArgument;
    for (const malware_scan::ScannerInfo& info : scanners) {
      // Records ahead of the refused one have been planned by then, so parameters may be partly
      // filled when this fails.
      if (info.scannerType != malware_scan::kScannerTypeCustom) return oqa::rc::kInvalidArgument;
      // A record of many folders plans each of them, as the product's variants do.
      malware_scan::ForEachPlannedFolder(
          info, GetAllocator(), [&](const malware_scan::ScannerInfo& folder) {
            // The folder's target is passed twice: converted for the engine, and in its original
            // form for the task's own records.
            AddCustomScanner(folder.target.Target(),
                             static_cast<std::int32_t>(folder.osScannerType), parameters,
                             folder.target);
          });
    }
    return oqa::rc::kOk;
  }

  // The way back from GetScanners: turns the engine's parameters into the record that observers
  // receive. On an unknown scanner type the system type has been written but the target has not.
  oqa::result_t ConvertScannerParameters(const avs::ScannerParameters& parameters,
                                         malware_scan::ScannerInfo* info) override {
    info->osScannerType = static_cast<std::uint32_t>(parameters.osScannerType);
    const oqa::result_t r =
        malware_scan::ConvertScannerTypeBack(parameters.scannerType, &info->scannerType);
    if (oqa::Failed(r)) return r;
    // The engine's kind goes into targetClass; the record's own kind is not set here and keeps its
    // value.
    info->target.targetClass = parameters.target.kind;
    info->target.path = parameters.target.path;
    return oqa::rc::kOk;
  }

  bool base_execute = false;
  bool fail_get_scanners = false;
};

// A custom scanner of the running system over folder.
inline malware_scan::ScannerInfo CustomFolderScanner(const std::string& folder) {
  malware_scan::ScannerInfo info;
  info.osScannerType = avs::kOsScannerActive;
  info.scannerType = malware_scan::kScannerTypeCustom;
  info.target.kind = 2;
  info.target.targetClass = 4;
  info.target.path = U16(folder);
  return info;
}

// A task manager made over locator, held by holder and initialised for the product's mode.
inline TaskManager* MakeTaskManager(oqa::IServiceLocator* locator,
                                    oqa::objptr_t<oqa::IObject>* holder, std::uint32_t mode) {
  oqa::Object<TaskManager, oqa::LocatorObjectFactory>* created = nullptr;
  EXPECT_EQ(oqa::CreateObjectNoQuery<TaskManager>(locator, &created), oqa::rc::kOk);
  // EXPECT does not end the function, so a failed creation has to be caught before the pointer is
  // used.
  if (!created) return nullptr;
  // The holder takes over the reference from the creation. The returned pointer is borrowed and is
  // valid for as long as the holder keeps the manager.
  holder->attach(static_cast<oqa::IObject*>(created));
  // A refused mode fails the test, yet the manager is still returned, not initialised.
  EXPECT_EQ(created->Init(mode), oqa::rc::kOk);
  return created;
}

// ---- the fixture
// ---------------------------------------------------------------------------------

// The product's root locator, with libapp_core.so's services chained in, behind a locator that
// answers the counting allocator, the recording tracer and the services a task asks for (the
// settings manager and the cloud helper).
class TaskLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* own = nullptr;
    if (iid == oqa::IAllocator::kIid) own = allocator;
    if (iid == oqa::ITracer::kIid) own = tracer;
    // An entry in the map wins over the allocator and tracer fields, so a test can replace either
    // of them.
    const auto it = services.find(iid);
    if (it != services.end()) own = it->second;
    // Checked after the lookup but before anything is handed out, so a refused interface is
    // missing even if this locator or its parent could supply it.
    if (refused.count(iid) != 0) return oqa::rc::kInterfaceNotSupported;
    if (own) {
      // The caller releases what it gets, so a reference is added for it. The service key plays no
      // part for these entries; it matters only to the parent.
      own->AddRef();
      *out = own;
      return oqa::rc::kOk;
    }
    return parent ? parent->GetService(iid, key, out) : oqa::rc::kInterfaceNotSupported;
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  // Holds plain pointers without references, so an entry must be removed or replaced before its
  // object goes away. The pointer is handed out as stored, without a query, under the interface id
  // it is entered for.
  std::map<oqa::iid_t, oqa::IObject*> services;
  std::set<oqa::iid_t> refused;  // answered as missing, whoever offers them
  oqa::IServiceLocator* parent = nullptr;
};
using TaskLocator = oqa::AutoObject<TaskLocatorImpl>;

// Each test gets its own temporary folder, locator and module load. A derived fixture calls SetUp
// here first, and in its own TearDown lets go of its tasks and managers before calling the one
// here, because that one unloads the module and then expects no live allocation.
class ScanTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = oqa::test::MakeTempFolder("zeph-tasks");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(root_.IsInitialized());
    scan_folder_ = folder_ + "/scan";
    script_.quarantine = folder_ + "/quarantine";
    std::filesystem::create_directories(scan_folder_);
    std::filesystem::create_directories(script_.quarantine);
    // The locator has to be complete before the settings manager is created, since that is made
    // through it and takes its services from there.
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.parent = &root_;
    // A fatal failure inside this helper or the next one ends just the helper, but GoogleTest then
    // skips the test body.
    LoadAppCore();
    FreshSettings();
    locator_.services[RPN_Lib::IZephRpnHelper::kIid] = &cloud_;
    // The script must be in place before an engine can be created, because the creator reads it at
    // once.
    CurrentEngineScript() = &script_;
    SetAvsEngineCreator(&CreateFolderEngine);
  }

  void TearDown() override {
    // The task goes first, while the services, the settings and the loaded module it may still use
    // are there.
    task_ = nullptr;
    SetAvsEngineCreator(nullptr);
    CurrentEngineScript() = nullptr;
    // The map holds a plain pointer to the settings manager, so it is emptied before the reference
    // in settings_ is dropped.
    locator_.services.clear();
    settings_ = nullptr;
    // The service manager's code lives in the loaded module, so its last reference here must go
    // before dlclose.
    manager_ = nullptr;
    // The handle is null when loading failed; TearDown runs after a failed SetUp as well.
    if (module_) {
      EXPECT_EQ(dlclose(module_), 0);
    }
    // Checked once the fixture has let go of its objects, so a number other than zero means that
    // something created through the locator was not released.
    EXPECT_EQ(allocator_.live.load(), 0);
    oqa::test::RemoveTempFolder(folder_);
  }

  // A new settings manager for the tasks made from now on.
  void FreshSettings() {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(GetSettingsManagerFactory(&locator_, kSettingsManagerClassId, factory.put()),
              oqa::rc::kOk);
    settings_ = nullptr;
    ASSERT_EQ(factory->CreateInstance(&locator_, ISettingsManager::kIid, settings_.put_void()),
              oqa::rc::kOk);
    // The locator now answers with the new manager; settings_ holds the reference that keeps the
    // entry valid.
    locator_.services[ISettingsManager::kIid] = settings_.get();
  }

  // Loads libapp_core.so as the program does and chains its service manager into the root.
  void LoadAppCore() {
    using GetFactoryFn =
        oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);
    // RTLD_NOW resolves the module's symbols at load time, so a missing one fails here with the
    // text from dlerror and not in the middle of a test.
    module_ = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
    ASSERT_NE(module_, nullptr) << dlerror();
    // Found by its plain exported name; the cast must match the exported function's signature, as
    // nothing checks it.
    auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module_, "oqaGetObjectFactory"));
    ASSERT_NE(get_factory, nullptr);
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(get_factory(&root_, app_core::service_manager::kServiceManagerCreatorClassId,
                          factory.put()),
              oqa::rc::kOk);
    // The steps build on each other: the exported function gives a factory, the factory a creator,
    // and the creator the service manager kept in manager_. Factory and creator are locals and are
    // released on return, well before the module is unloaded.
    oqa::objptr_t<app_core::service_manager::IServiceManagerCreator> creator;
    ASSERT_EQ(
        factory->CreateInstance(&root_, app_core::service_manager::IServiceManagerCreator::kIid,
                                creator.put_void()),
        oqa::rc::kOk);
    std::filesystem::create_directories(folder_ + "/mod");
    zeph::bl::QvmConfig qvm;
    qvm.moduleFolder = U16(folder_ + "/mod");
    qvm.locator = &root_;
    ASSERT_EQ(creator->Create(&root_, &qvm, manager_.put()), oqa::rc::kOk);
  }

  static malware_scan::ScannerInfo Custom(const std::string& folder) {
    return CustomFolderScanner(folder);
  }

  // A new test task, initialised with id 1 over the given observers and the scan folder.
  TestScanTask* MakeTask(std::vector<RecordingObserverImpl*> observers = {}) {
    oqa::Object<TestScanTask, oqa::LocatorObjectFactory>* task = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<TestScanTask>(&locator_, &task), oqa::rc::kOk);
    // Takes over the creation reference and drops the previous task, if there was one. The
    // returned pointer is valid while task_ holds it.
    task_.attach(static_cast<oqa::IRunnable*>(task));
    if (observers.empty()) observers.push_back(&observer_);
    // Appends to the fixture's parameters and does not reset them: a second call in one test
    // leaves two scanner records and two sets of observers.
    parameters_.scanners.push_back(Custom(scan_folder_));
    for (RecordingObserverImpl* o : observers) {
      parameters_.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(o));
    }
    parameters_.disinfector.copy_from(&disinfector_);
    return task;
  }
  // MakeTask just prepares the task and the parameters, so a test can change parameters_ before
  // this call hands them over.
  oqa::result_t InitTask(TestScanTask* task) { return task->Init(1, 1, parameters_); }

  // The scan folder with the test file first and two clean files.
  void WriteScanFiles() {
    // The names fix the order of the walk: a_virus.com is scanned first, then b_clean.txt and
    // c_clean.txt, so a stop or resume can be placed relative to the infected file.
    WriteBytes(scan_folder_ + "/a_virus.com", TestVirusBytes());
    WriteBytes(scan_folder_ + "/b_clean.txt", "clean text\n");
    WriteBytes(scan_folder_ + "/c_clean.txt", "more clean text\n");
  }

  // Matches part of a line, so the needle need not include what the tracer puts around the
  // message.
  bool HasLine(const std::string& needle) {
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Index of the first trace line holding needle at or after from; -1 when none.
  int LineIndex(const std::string& needle, int from = 0) {
    // Searches one snapshot of the trace. The line at from is included, so passing the last index
    // found checks that messages appear in a given order.
    const std::vector<std::string> lines = tracer_.Lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[i].find(needle) != std::string::npos) return i;
    }
    return -1;
  }

  std::string folder_;
  std::string scan_folder_;
  // Members are destroyed in reverse order: root, allocator and tracer stand before the locator
  // that points to them and so outlive it.
  oqa::AutoObject<zeph::ZephRootServiceLocator> root_;
  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  TaskLocator locator_;
  CloudHelper cloud_;
  oqa::objptr_t<ISettingsManager> settings_;
  EngineScript script_;
  // Declared before parameters_ and task_, which may refer to it, so it is destroyed after them.
  RecordingObserver observer_;
  RecordingObserver extra_[3];  // further observers; they outlive the tasks that hold them
  ScriptedDisinfector disinfector_;
  _MalwareScanParameters parameters_;
  oqa::objptr_t<oqa::IRunnable> task_;
  void* module_ = nullptr;
  // The module's service manager, filled by LoadAppCore. A derived fixture may have a member of
  // the same name; TearDown here still releases this one.
  oqa::objptr_t<app_core::service_manager::IServiceManager> manager_;
};

}  // namespace zeph::task::test
