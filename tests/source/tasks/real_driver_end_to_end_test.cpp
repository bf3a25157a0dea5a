// The running system's malware-scan task from end to end through the real scan driver: the task
// manager runs it over a folder the test wrote, the driver made with CreateAvsEngine scans it
// with the product's custom scanner over libapp_core.so's engine, the logging observer writes
// into a trace file of the product's own tracer chain, and the threat is copied into the
// quarantine of the test's own product folder and deleted.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/tracer/file_channel.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"
#include "scan_services_fixture.h"
#include "source/tasks/malware_scan_task_active.h"
#include "source/tasks/task_malware_observer.h"
#include "source/tasks/task_manager.h"
#include "tasks_test_support.h"

namespace zeph::task::test {
namespace {

// The product's tracer chain (tracer, formatting channel, file channel) writing one trace file.
class TraceFileChain {
 public:
  TraceFileChain(oqa::IServiceLocator* locator, const std::string& path) : path_(path) {
    oqa::Object<oqa::tracer::FileChannelEx, oqa::LocatorObjectFactory>* file = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<oqa::tracer::FileChannelEx>(locator, &file), oqa::rc::kOk);
    if (!file) return;
    file_.attach(static_cast<oqa::tracer::IChannel*>(file));
    EXPECT_EQ(file->StartWriterThread(), oqa::rc::kOk);
    const std::u16string name(path.begin(), path.end());
    EXPECT_EQ(file->Configure(name.c_str(), nullptr, nullptr, 0), oqa::rc::kOk);
    oqa::Object<oqa::tracer::FormattingChannel, oqa::LocatorObjectFactory>* formatting = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<oqa::tracer::FormattingChannel>(locator, &formatting),
              oqa::rc::kOk);
    if (!formatting) return;
    formatting_.attach(static_cast<oqa::tracer::IChannel*>(formatting));
    EXPECT_EQ(formatting->InitLock(), oqa::rc::kOk);
    EXPECT_EQ(formatting->SetNextChannel(file_.get()), oqa::rc::kOk);
    oqa::Object<oqa::tracer::TracerImpl, oqa::LocatorObjectFactory>* tracer = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<oqa::tracer::TracerImpl>(locator, &tracer), oqa::rc::kOk);
    if (!tracer) return;
    tracer_.attach(static_cast<oqa::ITracer*>(tracer));
    EXPECT_EQ(tracer->InitLock(), oqa::rc::kOk);
    EXPECT_EQ(tracer->SetChannel(formatting_.get()), oqa::rc::kOk);
    EXPECT_EQ(tracer->SetLevel(::oqa::tracer::kTraceDebug), oqa::rc::kOk);
  }
  oqa::ITracer* Tracer() const { return tracer_.get(); }
  // The record lines written so far, each without its time, thread and level.
  std::vector<std::string> Lines() {
    auto flusher = oqa::QueryInterfaceAs<oqa::tracer::IChannelFlusher>(file_.get());
    EXPECT_TRUE(flusher && flusher->Flush() == oqa::rc::kOk);
    std::ifstream in(path_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      const std::size_t message = line.rfind('\t');
      if (message != std::string::npos) lines.push_back(line.substr(message + 1));
    }
    return lines;
  }

 private:
  std::string path_;
  oqa::objptr_t<oqa::tracer::IChannel> file_;
  oqa::objptr_t<oqa::tracer::IChannel> formatting_;
  oqa::objptr_t<oqa::ITracer> tracer_;
};

class RealDriverTaskTest : public avs::test::ScanServicesTest {
 protected:
  void SetUp() override {
    ScanServicesTest::SetUp();
    avs::InstallScannerFactory();
  }
  void TearDown() override {
    services_.tracer = &tracer_;
    trace_.reset();
    ScanServicesTest::TearDown();
  }

  // From here on the tasks and their observers write into the trace file.
  void StartTraceFile() {
    trace_ = std::make_unique<TraceFileChain>(&services_, real_ + "/trace.log");
    ASSERT_TRUE(trace_->Tracer());
    services_.tracer = trace_->Tracer();
  }

  // The index of the first trace-file line at or after from that holds needle, or -1.
  static int LineOf(const std::vector<std::string>& lines, const std::string& needle,
                    int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[static_cast<std::size_t>(i)].find(needle) != std::string::npos) return i;
    }
    return -1;
  }

  std::unique_ptr<TraceFileChain> trace_;
};

TEST_F(RealDriverTaskTest, ThreatIsQuarantinedAndTheTraceFileTellsTheScan) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  ASSERT_NO_FATAL_FAILURE(StartTraceFile());
  oqa::objptr_t<malware_scan::IScanEventObserver> logging;
  ASSERT_EQ(tasks::CreateTaskMalwareObserver(&services_, nullptr, logging.put()), oqa::rc::kOk);

  static const struct {
    const char* name;
    bool skip;
  } cases[] = {{"neutralize", false}, {"skip", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker is assembled here, so no file of the tree holds the detected bytes.
    const std::string marked = scanned_ + "/a_marked.bin";
    WriteBytes(marked, std::string("head ") + kMarker + " tail");
    WriteBytes(scanned_ + "/b_clean.txt", "clean text\n");

    oqa::objptr_t<oqa::IObject> manager_holder;
    TaskManager* manager = MakeTaskManager(&services_, &manager_holder, 1);
    ASSERT_TRUE(manager);

    RecordingObserver recorder;
    std::promise<void> finished;
    recorder.hook = [&finished](const Heard& heard) {
      if (heard.name == "OnTaskFinish") finished.set_value();
    };
    ScriptedDisinfector disinfector;
    const bool skip = c.skip;
    disinfector.choose = [skip](malware_scan::ThreatInfo& t) {
      t.selectedAction =
          skip ? static_cast<std::uint8_t>(malware_scan::kThreatActionSkip) : t.neutralizeAction;
    };
    _MalwareScanParameters parameters;
    parameters.scanners.push_back(CustomFolderScanner(scanned_));
    parameters.observers.push_back(logging);
    parameters.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(&recorder));
    parameters.disinfector.copy_from(&disinfector);

    oqa::Object<MalwareScanTaskActive, oqa::LocatorObjectFactory>* task = nullptr;
    ASSERT_EQ(oqa::CreateObjectNoQuery<MalwareScanTaskActive>(&services_, &task), oqa::rc::kOk);
    oqa::objptr_t<oqa::IRunnable> task_holder;
    task_holder.attach(static_cast<oqa::IRunnable*>(task));
    std::uint32_t id = 0;
    ASSERT_EQ(manager->AddMalwareScanTask(parameters, task, task, task, &id), oqa::rc::kOk);
    task_holder = nullptr;  // the manager holds it now
    finished.get_future().wait();
    EXPECT_EQ(manager->StopAllTasks(), oqa::rc::kOk);
    manager_holder = nullptr;

    const std::vector<std::string> lines = trace_->Lines();
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    const std::string task_line = "scan notify: Task ID <" + std::to_string(id) + ">";
    const int started = LineOf(lines, task_line + " is started");
    const int planned = LineOf(
        lines, "scan notify: Custom folder scanner will be executed for path <" + scanned_ + ">",
        started);
    const int threat = LineOf(
        lines,
        "scan notify: Threat <Test.Marker> is detected on object <" + marked + "> with type <",
        planned);
    const int ended = LineOf(lines, task_line + " is finished", threat);
    EXPECT_GE(started, 0) << all;
    EXPECT_GT(planned, started) << all;
    EXPECT_GT(threat, planned) << all;
    EXPECT_GT(ended, threat) << all;
    EXPECT_EQ(disinfector.asked, std::vector<std::string>{"Test.Marker"});
    if (skip) {
      EXPECT_GE(
          LineOf(lines, "zph: mscanact: Disinfection not required in task " + std::to_string(id)),
          0)
          << all;
      EXPECT_TRUE(std::filesystem::exists(marked));
    } else {
      // A deletion backs the file up into the quarantine first.
      const int cleaning = LineOf(lines, "scan notify: Disinfection is started", threat);
      EXPECT_GT(cleaning, threat) << all;
      EXPECT_GT(LineOf(lines,
                       "scan notify: Disinfection action <Delete> for threat <Test.Marker> on "
                       "object <" +
                           marked + "> is finished with status <Deleted>",
                       cleaning),
                cleaning)
          << all;
      EXPECT_FALSE(std::filesystem::exists(marked)) << all;
    }
    EXPECT_TRUE(std::filesystem::exists(scanned_ + "/b_clean.txt"));
    // The neutralized file's container, and no other.
    const std::vector<std::string> containers = Containers();
    ASSERT_EQ(containers.size(), 1u) << all;
    EXPECT_EQ(ReadBytes(containers[0]).substr(0, 4), "WMJD");
  }
}

}  // namespace
}  // namespace zeph::task::test
