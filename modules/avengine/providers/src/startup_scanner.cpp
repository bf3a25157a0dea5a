// The engine-side startup scanner: scans every startup entry and what it starts, and disables
// the entries that start a threat. Nothing is deleted and no command is run.
#include <fcntl.h>
#include <unistd.h>

#include <ios>
#include <mutex>

#include "component/oqa/system/environment.h"
#include "component/oqa/tracer/trace_stream.h"
#include "engine_files.h"
#include "modules/api/providers/scanners.h"
#include "providers_internal.h"
#include "stage_scan.h"
#include "startup_sources.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

#define STARTUP_TAG "zph: avengine: startup: "

namespace {

class StartupScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                       public oqa::Implements<startup_scanner::IStartupScanner> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t Scan(oqa::IServiceLocator* stage, oqa::IObject*,
                const StartupScanRequest* request) override try {
    if (!stage || !request || request->size != StartupScanRequest::kSize) {
      return rc::kInvalidArgument;
    }
    StageScan scan(stage, request->settings, GetTracer(), STARTUP_TAG);
    result_t r = scan.Begin();
    if (oqa::Failed(r)) return r;
    StartupInventory inventory = EnumerateStartup(CurrentRoots().fs);
    const auto total = static_cast<std::uint32_t>(inventory.objects.size());
    std::uint32_t done = 0;
    for (const std::string& path : inventory.objects) {
      if (scan.Yield() == rc::kCancelled) return rc::kCancelled;
      oqa::objptr_t<oqa::IIO> io;
      r = OpenEngineFile(GetServiceLocator(), path, io.put());
      if (oqa::Succeeded(r)) {
        scan.ScanObject(io.get(), path, 5);
      } else {
        OQA_TRACE(GetTracer(), oqa::tracer::kTraceWarning)
            << STARTUP_TAG "Can't open <" << path.c_str() << "> with error 0x" << std::hex << r;
      }
      scan.Progress(++done, total);
    }
    // Clean-up acts on what this scan saw: a file that changed since is refused, not re-read.
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = std::move(inventory);
    have_last_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STARTUP_TAG)

  result_t Reserved4() override { return rc::kNotImplemented; }
  result_t Reserved5() override { return rc::kNotImplemented; }
  result_t Reserved6() override { return rc::kNotImplemented; }
  result_t Reserved7() override { return rc::kNotImplemented; }

  result_t Cleanup(oqa::IServiceLocator* locator, const startup_scanner::IoList* ios, std::uint64_t,
                   const CleanupRequest* request) override try {
    if (!locator || !ios || !request || request->size != CleanupRequest::kSize) {
      return rc::kInvalidArgument;
    }
    oqa::objptr_t<startup_scanner::ICleanupNotifications> notify;
    result_t r = oqa::GetServiceAs(locator, 0, notify);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
          << STARTUP_TAG "Can't query cleanup notification with error 0x" << std::hex << r;
      return r;
    }
    StageScan stage(locator, nullptr, GetTracer(), STARTUP_TAG);
    stage.Begin();  // only progress and yield are used here
    StartupInventory inventory;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (have_last_) inventory = last_;
    }
    if (inventory.entries.empty()) inventory = EnumerateStartup(CurrentRoots().fs);
    const std::string backups = BackupFolder(locator);

    const auto total = static_cast<std::uint32_t>(ios->size());
    std::uint32_t done = 0;
    for (const oqa::objptr_t<oqa::IIO>& io : *ios) {
      if (stage.Yield() == rc::kCancelled) return rc::kCancelled;
      oqa::types::u16string_t name;
      auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io.get());
      if (!descriptor || oqa::Failed(descriptor->GetName(&name))) {
        stage.Progress(++done, total);
        continue;
      }
      const std::string path = ToUtf8({name.data(), name.size()});
      bool any = false;
      for (const StartupEntry& entry : inventory.entries) {
        std::vector<std::size_t> lines;
        for (const auto& [line, target] : entry.targets) {
          if (target == path) lines.push_back(line);
        }
        if (lines.empty()) continue;
        any = true;
        const result_t done_r = Disable(entry, lines, backups);
        const auto wide = ToUtf16Path(entry.file);
        notify->Notify(oqa::Succeeded(done_r) ? startup_scanner::kCleanupCured
                                              : startup_scanner::kCleanupCureFailed,
                       0, wide.c_str());
      }
      if (!any) {
        OQA_TRACE(GetTracer(), oqa::tracer::kTraceWarning)
            << STARTUP_TAG "No startup entry names <" << path.c_str() << ">";
        notify->Notify(startup_scanner::kCleanupCureFailed, 0, name.c_str());
      }
      stage.Progress(++done, total);
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), STARTUP_TAG)

 private:
  std::string BackupFolder(oqa::IServiceLocator* locator) {
    std::string folder = CurrentRoots().data;
    if (folder.empty()) {
      auto environment = oqa::GetServiceAs<oqa::IEnvironment>(locator);
      if (!environment) environment = oqa::GetServiceAs<oqa::IEnvironment>(GetServiceLocator());
      oqa::types::u16string_t expanded;
      if (environment && oqa::Succeeded(environment->ExpandEnvironmentVars(u"%Data%", &expanded))) {
        const std::string text = ToUtf8({expanded.data(), expanded.size()});
        if (!text.empty() && text[0] == '/' && text.find('%') == std::string::npos) folder = text;
      }
    }
    return folder.empty() ? std::string() : folder + "/startup_backups";
  }

  result_t Fail(const StartupEntry& entry, const char* why) {
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
        << STARTUP_TAG << why << " <" << entry.file.c_str() << ">";
    return rc::kAccessDenied;
  }

  // The previous state is saved before anything changes; the entry must still be the file
  // the scan saw, reached without following links.
  result_t Disable(const StartupEntry& entry, const std::vector<std::size_t>& lines,
                   const std::string& backups) {
    if (backups.empty()) return Fail(entry, "No folder for backups, entry not changed");
    auto parent = PinParent(entry.file);
    if (!parent) return Fail(entry, "Folder of the entry changed, entry not changed");
    struct stat now {};
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameInode(now, entry.file_stat) ||
        (now.st_mode & S_IFMT) != (entry.file_stat.st_mode & S_IFMT)) {
      return Fail(entry, "Entry changed since the scan, not changed");
    }
    if (entry.action == DisableAction::kRemoveLink) {
      char target[4096];
      const ssize_t n =
          ::readlinkat(parent->folder.get(), parent->name.c_str(), target, sizeof(target));
      if (n < 0) return Fail(entry, "Can't read link");
      if (!WriteBackupFile(backups, entry.file,
                           std::string_view(target, static_cast<std::size_t>(n)))) {
        return Fail(entry, "Can't save backup, entry not changed");
      }
      if (::unlinkat(parent->folder.get(), parent->name.c_str(), 0) != 0) {
        return Fail(entry, "Can't remove link");
      }
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceInfo)
          << STARTUP_TAG "Link <" << entry.file.c_str() << "> removed";
      return rc::kOk;
    }
    UniqueFd fd(::openat(parent->folder.get(), parent->name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    std::string text;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !SameInode(st, entry.file_stat) ||
        !S_ISREG(st.st_mode) || !ReadAllFd(fd.get(), &text, 16 << 20)) {
      return Fail(entry, "Can't read entry");
    }
    std::string changed;
    switch (entry.action) {
      case DisableAction::kCommentLines:
        changed = DisableLines(text, lines, false);
        break;
      case DisableAction::kRemoveLines:
        changed = DisableLines(text, lines, true);
        break;
      case DisableAction::kHide:
        changed = HideDesktopEntry(text);
        break;
      case DisableAction::kRemoveLink:
        break;
    }
    if (!WriteBackupFile(backups, entry.file, text)) {
      return Fail(entry, "Can't save backup, entry not changed");
    }
    const result_t r = ReplaceFileAt(parent->folder.get(), parent->name, entry.file_stat, changed);
    if (oqa::Failed(r)) return Fail(entry, "Can't rewrite entry");
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceInfo)
        << STARTUP_TAG "Entry <" << entry.file.c_str() << "> disabled";
    return rc::kOk;
  }

  std::mutex mutex_;
  StartupInventory last_;
  bool have_last_ = false;
};

}  // namespace

result_t CreateStartupScanner(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<StartupScanner>(locator, oqa::IObject::kIid,
                                           reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
