// The scan reports' fixture: the scan tasks' fixture (a real task over a temp folder) with a
// locator of the reports' own in front of it, which answers both file factories by key, the XML
// storage, the environment and a report manager initialised over a temp data folder; and a file
// factory whose files record every write and can hold the writer back.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/system/environment.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "component/oqa_helpers/file_object.h"
#include "modules/app_core/services.h"
#include "source/reports/detailed_report_file.h"
#include "source/reports/detailed_scan_report.h"
#include "source/reports/malware_scan_report.h"
#include "source/stores/report_manager.h"
#include "tasks_test_support.h"

namespace zeph::report::test {

using task::test::ReadBytes;
using task::test::TestScanTask;
using task::test::U16;
using task::test::Utf8;
namespace rc = oqa::rc;

// Only the path is set; the other fields keep their defaults, which is enough for the report's
// lines.
inline malware_scan::ObjectInfo Object(const std::string& path) {
  malware_scan::ObjectInfo object;
  object.path.path = U16(path);
  return object;
}

// The default name serves tests in which the name does not matter.
inline malware_scan::ThreatInfo Threat(const std::string& path,
                                       const std::string& name = "Test.Threat") {
  malware_scan::ThreatInfo threat;
  threat.object.path.path = U16(path);
  threat.detectName = U16(name);
  return threat;
}

class ReportsEnvironmentImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<oqa::IEnvironment> {
 public:
  oqa::result_t ExpandEnvironmentVars(const char16_t* text, oqa::types::u16string_t* out) override {
    // Only a text that is exactly "%PCID%" is replaced, by a fixed id that makes results
    // repeatable. Anything else comes back unchanged, even if it contains the variable.
    const oqa::types::u16string_view asked(text);
    out->assign(asked == oqa::types::u16string_view(u"%PCID%")
                    ? oqa::types::u16string_view(u"{01234567-89ab-cdef-0123-456789abcdef}")
                    : asked);
    return rc::kOk;
  }
};
using ReportsEnvironment = oqa::AutoObject<ReportsEnvironmentImpl>;

// A file that keeps every write apart; while held, the first write waits until opened. A write
// can be made to fail.
class RecordingIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IIO> {
 public:
  oqa::result_t Read(void*, std::uint32_t, std::uint32_t*) override { return rc::kNotSupported; }
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    std::unique_lock<std::mutex> lock(mutex);
    // Set before the wait below, so that WaitEntered returns while this write is still held back
    // and nothing has been stored.
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    // Looked at only after the file is opened, and reset at once, so exactly one write fails and
    // the next is stored as usual.
    if (fail_next) {
      fail_next = false;
      *written = 0;
      changed.notify_all();
      return rc::kOutOfSpace;
    }
    // Each call becomes an entry of its own, which lets a test see where one run ends and the next
    // begins. The bytes are copied, since the caller's buffer may be used again after the return.
    writes.emplace_back(static_cast<const char*>(data), size);
    *written = size;
    changed.notify_all();
    return rc::kOk;
  }
  // Accepted without effect: writes are appended in the order of the calls, and the new position
  // is not filled in.
  oqa::result_t Seek(std::uint32_t, std::int64_t, std::uint64_t*) override { return rc::kOk; }
  oqa::result_t GetPos(std::uint64_t*) override { return rc::kNotSupported; }
  oqa::result_t GetSize(std::uint64_t*) override { return rc::kNotSupported; }
  oqa::result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  oqa::result_t Flush() override { return rc::kOk; }

  // entered is never reset, so this waits for the first write only and returns at once later on.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
  }
  // Waits until the writes hold size bytes in all.
  std::string WaitForBytes(std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return Joined().size() >= size; });
    return Joined();
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex);
    return writes;
  }
  // Takes no lock, because WaitForBytes calls it with the mutex held and locking it twice would
  // block forever. Other callers must be sure that the writer has finished, as the tests are after
  // releasing the report.
  std::string Joined() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool entered = false;
  bool fail_next = false;  // the next write stores nothing and fails
  std::vector<std::string> writes;
};
using RecordingIo = oqa::AutoObject<RecordingIoImpl>;

class RecordingFileFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                 public oqa::Implements<oqa::IFileFactory> {
 public:
  // Hands out the same file whatever path and flags are asked for. The file is a member of the
  // factory, so the factory has to outlive every user of it; the AddRef balances the caller's
  // later Release.
  oqa::result_t CreateFile(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, oqa::IIO** out) override {
    paths.push_back(Utf8(oqa::types::u16string_t(path)));
    io.AddRef();
    *out = &io;
    return rc::kOk;
  }
  RecordingIo io;
  std::vector<std::string> paths;
};
using RecordingFileFactory = oqa::AutoObject<RecordingFileFactoryImpl>;

// Answers the reports' services and hands everything else to the task fixture's locator.
class ReportsLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    // Both factories share one interface id, so the key decides between plain and scrambled files.
    // With another key, or while the chosen pointer is null, the request goes on to the parent.
    if (iid == oqa::IFileFactory::kIid) {
      if (key == oqa_helpers::kEncryptedXorByteFileFactoryClassId) found = scrambled.get();
      if (key == oqa::kPlainFileFactoryService) found = plain.get();
    }
    if (iid == app_core::IXmlStorageFactory::kIid) found = xml.get();
    if (iid == oqa::IEnvironment::kIid) found = &environment;
    if (iid == IReportManager::kIid) found = reports.get();
    // Comes after the fixed services, so an entry here replaces any of them; of two entries with
    // the same id the later one wins.
    for (const auto& [service, object] : extra) {
      if (service == iid) found = object;
    }
    if (found) {
      found->AddRef();
      *out = found;
      return rc::kOk;
    }
    // Without a report manager of its own the locator refuses, instead of asking the parent. Tests
    // therefore work without one until StartReportManager has run.
    if (iid == IReportManager::kIid) return rc::kInterfaceNotSupported;
    return parent->GetService(iid, key, out);
  }
  // Not owned, and needed for every request that is not answered here, so SetUp fills it in before
  // it creates any service.
  oqa::IServiceLocator* parent = nullptr;
  oqa::objptr_t<oqa::IFileFactory> plain;
  oqa::objptr_t<oqa::IFileFactory> scrambled;
  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
  ReportsEnvironment environment;
  oqa::objptr_t<IReportManager> reports;
  // Plain pointers without references: the objects must live until the list is cleared.
  std::vector<std::pair<oqa::iid_t, oqa::IObject*>> extra;  // e.g. the engine's providers
};
using ReportsLocator = oqa::AutoObject<ReportsLocatorImpl>;

class ReportsTest : public task::test::ScanTaskTest {
 protected:
  void SetUp() override {
    ScanTaskTest::SetUp();
    if (HasFatalFailure()) return;
    data_ = folder_ + "/data";
    // The folder must exist beforehand, since a detailed report creates only "Reports" inside it.
    std::filesystem::create_directories(data_);
    // Set first, because the factories created below receive this locator and may ask it for
    // services.
    reports_.parent = &locator_;
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&reports_, reports_.plain), rc::kOk);
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::EncryptedXorByteFileFactoryImpl>(&reports_,
                                                                              reports_.scrambled),
              rc::kOk);
    oqa::objptr_t<oqa::IObject> xml;
    ASSERT_EQ(app_core::CreateXmlStorageFactory(&reports_, xml.put()), rc::kOk);
    // The creating function gives only the base interface, so the one the locator hands out is
    // queried from it.
    reports_.xml = oqa::QueryInterfaceAs<app_core::IXmlStorageFactory>(xml.get());
  }

  void TearDown() override {
    // Everything is let go before the base TearDown, while the task fixture's locator is still in
    // place behind this one. The report manager goes before the storage and the file factories it
    // may use.
    reports_.extra.clear();
    reports_.reports = nullptr;
    reports_.xml = nullptr;
    reports_.scrambled = nullptr;
    reports_.plain = nullptr;
    ScanTaskTest::TearDown();
  }

  // The run's report manager over the data folder, plain reports.
  void StartReportManager() {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(GetReportManagerFactory(&reports_, kReportManagerClassId, factory.put()), rc::kOk);
    ASSERT_EQ(factory->CreateInstance(&reports_, IReportManager::kIid, reports_.reports.put_void()),
              rc::kOk);
    // The false asks for plain reports. If it fails, the trace lines are printed with the message,
    // as the result code alone says little.
    ASSERT_EQ(reports_.reports->Init(U16(data_).c_str(), false), rc::kOk)
        << testing::PrintToString(tracer_.Lines());
  }

  std::string data_;
  ReportsLocator reports_;
};

}  // namespace zeph::report::test
