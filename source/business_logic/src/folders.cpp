// The product folders: where the product keeps its data, whether a folder is safe to use, the
// path variables that publish the folders, and the stores initialised with them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <string>

#include "bl_internal.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/system/path.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/text/escape.h"
#include "component/oqa_helpers/fshlp.h"
#include "source/business_logic/business_logic.h"
#include "source/clients/console/console_output.h"
#include "source/platform/machine_id.h"
#include "source/platform/proxy_settings.h"
#include "source/rpn_helpers/rpn_permissions.h"
#include "source/stores/quarantine.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

// ProductSubfolder appends these names to productFolder. The text "Reports" is written out a
// second time in RegisterAnomalyReports, so a change to kReportsFolder alone would send the
// anomaly reports to a folder other than the one PrepareReportsFolder checks.
constexpr char16_t kTracesFolder[] = u"Traces";
constexpr char16_t kQuarantineFolder[] = u"Quarantine";
constexpr char16_t kReportsFolder[] = u"Reports";

// The three folders below the product folder that Init prepares right after the command line.
struct SubfolderRow {
  const char16_t* name;
  // Ends in "<" because PrepareSubfolder writes the path straight after it and then closes the
  // bracket itself.
  const char* logText;
  // A printf-style format. PrepareSubfolder passes the path first and the status, cast to
  // unsigned, second, so each row must keep %s ahead of %X.
  const char* errorLine;
};
constexpr SubfolderRow kTraceRow = {kTracesFolder, "Can't create trace directory <",
                                    "Error: Create trace folder <%s> with status 0x%X\n"};
constexpr SubfolderRow kQuarantineRow = {kQuarantineFolder, "Can't create quarantine directory <",
                                         "Error: Create quarantine folder <%s> with status 0x%X\n"};
constexpr SubfolderRow kReportsRow = {kReportsFolder, "Can't create reports directory <",
                                      "Error: Create reports folder <%s> with status 0x%X\n"};

// The folder's text for a line of the standard output, in the printable form of names.
std::string Utf8Of(const u16string_t& path) { return oqa::text::EscapeName(path); }

// "en" for an unknown or English language, "ru" for Russian, else nothing: the product's
// language as the settings and the path variables name it.
const char16_t* LanguageText(std::uint32_t language_id) {
  if (language_id == 0 || language_id == 1) return u"en";
  if (language_id == 2) return u"ru";
  // An empty text, not null, so SetCommonPathVariables and InitServices can hand the pointer on
  // without a test.
  return u"";
}

}  // namespace

// ---- choosing and checking folders ---------------------------------------------------------

result_t BusinessLogic::CheckFolder(const u16string_t& path, bool secure,
                                    std::uint32_t access_flag) {
  // CheckPath gathers the facts once and the tests below only read them. A path has to be local, a
  // directory if it exists at all, and no symbolic link before anything is created or changed on
  // disk. A missing path passes these tests and is made further down.
  oqa::IServiceLocator* const locator = GetServiceLocator();
  bool exists = false;
  bool folder = false;
  bool symlink = false;
  // Starts as false, so a path is refused unless CheckPath reports it as local.
  bool local = false;
  result_t r = fshlp::CheckPath(locator, path, &exists, &folder, &symlink, &local);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Error check folder <" << path.c_str() << "> with status 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo)
      << BL_TAG "Path <" << path.c_str() << "> , isExists " << static_cast<int>(exists)
      << ", isFolder " << static_cast<int>(folder) << ", bSymlink " << static_cast<int>(symlink)
      << ", bLocal " << static_cast<int>(local);
  if (!local) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "We do not support no local path <" << path.c_str() << ">";
    return rc::kInvalidPathName;
  }
  // A regular file gives exists 1 and folder 0 and is refused here. A missing path gives 0 and 0
  // and goes on, because it can still be created.
  if (exists && !folder) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Path <" << path.c_str() << "> isn't directory";
    return rc::kInvalidPathName;
  }
  // Tested by itself because a link may point at a real directory, in which case exists and folder
  // would not give it away.
  if (symlink) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "We do not support symlinks <" << path.c_str() << ">";
    return rc::kInvalidPathName;
  }
  // In the secure case MakeSecureDirectory gets the path whether or not it exists, and its result
  // is final. CheckForeignFolder therefore plays no part for folders below the default data
  // folder.
  if (secure) {
    r = fshlp::MakeSecureDirectory(locator, path, access_flag);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Error make folder <" << path.c_str() << "> with status 0x" << std::hex << r;
    }
    return r;
  }
  // Without the secure flag an existing folder is only judged and left as it is, since it was
  // chosen by the user. Only a missing one is created.
  if (exists) return CheckForeignFolder(path);
  r = fshlp::CreateSecureDirectory(locator, path, access_flag, true);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Error created folder <" << path.c_str() << "> with status 0x" << std::hex << r;
  }
  return r;
}

// A folder that is used as it stands must be one that nobody else controls: the product deletes
// and creates files inside it, as root too.
result_t BusinessLogic::CheckForeignFolder(const u16string_t& path) {
  struct stat st {};
  // The callers have already found the path, so a failure here means that it vanished or cannot be
  // read. The error is passed on as it is and not turned into kInvalidPathName.
  const result_t r = oqa::filesystem::Stat(path.view(), &st);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Error check folder <" << path.c_str() << "> with status 0x" << std::hex << r;
    return r;
  }
  // The effective user counts, as it is the one file access is judged by. Root is accepted as
  // owner for any user, since root could change the folder anyway. When the product runs as root,
  // both tests ask for user 0.
  const bool owner_trusted = st.st_uid == ::geteuid() || st.st_uid == 0;
  // The two write bits together are octal 0022. Mode 0755 masks to 0 and passes, 0775 leaves 0020
  // and is refused, and so is a shared folder with mode 1777, sticky bit or not.
  if (!S_ISDIR(st.st_mode) || !owner_trusted || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "We do not support folders writable by other users <" << path.c_str() << ">";
    return rc::kInvalidPathName;
  }
  return rc::kOk;
}

// The product folder must come first: it sets productFolder, which the sub-folders are joined to,
// and secureFolders, which decides how they are checked. The first failure ends the sequence, so
// modFolder is set only after the data folders are ready.
result_t BusinessLogic::PrepareFolders() {
  result_t r = PrepareProductFolder();
  if (oqa::Failed(r)) return r;
  r = PrepareTraceFolder();
  if (oqa::Failed(r)) return r;
  r = PrepareQuarantineFolder();
  if (oqa::Failed(r)) return r;
  r = PrepareReportsFolder();
  if (oqa::Failed(r)) return r;
  // A module folder from the command line wins; otherwise the folder of the running program is
  // used. SetCommonPathVariables later derives the Bases folder and the root variables from
  // modFolder.
  if (!cmdlineParameters.moduleFolder.empty()) {
    modFolder = cmdlineParameters.moduleFolder;
  } else {
    r = GetExecutableFolder(modFolder);
    if (oqa::Failed(r)) return r;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Mod directory <" << modFolder.c_str() << ">";
  }
  // The result is ignored on purpose of flow: if nothing can be expanded, start-up goes on with
  // the text as it stands.
  if (!modFolder.empty()) (void)fshlp::ExpandHomeDirectory(GetServiceLocator(), modFolder);
  return rc::kOk;
}

result_t BusinessLogic::PrepareProductFolder() {
  // Stays false for a folder given on the command line, which is then checked but not altered if
  // it exists. Only the default folder turns it on. The trace, quarantine, reports and temporary
  // folders all follow the same flag.
  secureFolders = false;
  if (!cmdlineParameters.dataFolder.empty()) {
    productFolder = cmdlineParameters.dataFolder;
  } else {
    productFolder.assign(productInfo.defaultDataFolder);
    secureFolders = true;
  }
  // Home folder and environment variables are expanded before the test for a leading "/". In the
  // other order, a path that only becomes absolute through the expansion would be joined to the
  // current folder.
  if (!productFolder.empty()) (void)fshlp::ExpandHomeDirectory(GetServiceLocator(), productFolder);
  oqa::objptr_t<oqa::IEnvironment> environment;
  if (oqa::Succeeded(oqa::GetServiceAs(GetServiceLocator(), 0, environment))) {
    u16string_t expanded(GetAllocator());
    // The expanded text replaces the folder only if the call succeeded and gave something new and
    // not empty. In every other case, a missing environment service included, productFolder keeps
    // its value and no error is raised.
    if (oqa::Succeeded(environment->ExpandEnvironmentVars(productFolder.c_str(), &expanded)) &&
        !expanded.empty() && !(expanded == productFolder)) {
      productFolder = expanded;
    }
  }
  // A relative data folder is one below the current folder, as with any other command.
  if (!productFolder.empty() && productFolder[0] != u'/') {
    // With the current folder "/home/u", the option value "data" becomes "/home/u/data". On
    // failure productFolder is unchanged, so the console line shows the path the user typed.
    const result_t made = AbsoluteOfCurrentFolder(productFolder);
    if (oqa::Failed(made)) {
      client::WriteConsoleFormat("Error: Can't resolve product folder <%s> with status 0x%X\n",
                                 Utf8Of(productFolder).c_str(), static_cast<unsigned>(made));
      return made;
    }
  }
  const result_t r = CheckFolder(productFolder, secureFolders, 0);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't create secure directory <" << productFolder.c_str() << "> with error 0x"
        << std::hex << r;
    client::WriteConsoleFormat("Error: Create product folder <%s> with status 0x%X\n",
                               Utf8Of(productFolder).c_str(), static_cast<unsigned>(r));
    return r;
  }
  client::WriteConsoleFormat("Product folder <%s>\n", Utf8Of(productFolder).c_str());
  return rc::kOk;
}

// Works on a copy and assigns path only at the end, so the caller keeps its relative text after
// any failure.
result_t BusinessLogic::AbsoluteOfCurrentFolder(u16string_t& path) {
  // With a null buffer and size 0, getcwd allocates a buffer as long as needed, which has to be
  // released with free.
  char* current = ::getcwd(nullptr, 0);
  if (current == nullptr) return oqa::ResultFromErrno(errno);
  u16string_t absolute(GetAllocator());
  const bool converted = oqa::text::Utf8ToUtf16(current, current + std::strlen(current), absolute);
  // Released before the conversion result is tested, so that both ways out give the buffer back.
  std::free(current);
  if (!converted) return rc::kInvalidArgument;
  try {
    if (!oqa::filesystem::JoinPath(u'/', absolute, path.c_str())) return rc::kOutOfMemory;
  } catch (const std::bad_alloc&) {
    return rc::kOutOfMemory;
  }
  path = absolute;
  return rc::kOk;
}

// Sets path to productFolder before joining, so the caller's old text is lost even on failure.
// "/data" and "Traces" give "/data/Traces". A join that returns false and one that throws
// std::bad_alloc both come back as kOutOfMemory.
result_t BusinessLogic::ProductSubfolder(const char16_t* name, u16string_t& path) {
  path = productFolder;
  try {
    if (!oqa::filesystem::JoinPath(u'/', path, name)) return rc::kOutOfMemory;
  } catch (const std::bad_alloc&) {
    return rc::kOutOfMemory;
  }
  return rc::kOk;
}

namespace {

// One sub-folder of the product folder: joined, checked, and on failure logged and shown.
template <class Check>
result_t PrepareSubfolder(oqa::ITracer* tracer, const SubfolderRow& row, u16string_t& path,
                          result_t joined, Check&& check) {
  // The caller's ProductSubfolder call has already run as an argument, and path is a reference to
  // the same string, so it holds the joined text by now. After a failed join the check is skipped,
  // but the failure is still logged and shown.
  result_t r = joined;
  if (oqa::Succeeded(r)) r = check(path);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << BL_TAG << row.logText << path.c_str() << "> with error 0x" << std::hex << r;
    client::WriteConsoleFormat(row.errorLine, Utf8Of(path).c_str(), static_cast<unsigned>(r));
  }
  return r;
}

}  // namespace

// traceFolder is set only after the check succeeded. SetCommonPathVariables publishes it as
// TraceRoot and DumpRoot, and InitDumpWriter places the crash dumps in it, so both depend on this
// step.
result_t BusinessLogic::PrepareTraceFolder() {
  u16string_t path(GetAllocator());
  const result_t r =
      PrepareSubfolder(GetTracer(), kTraceRow, path, ProductSubfolder(kTracesFolder, path),
                       [this](const u16string_t& p) { return CheckFolder(p, secureFolders, 0); });
  if (oqa::Succeeded(r)) traceFolder = path;
  return r;
}

// The path is used for the check alone and not kept: InitServices gives the quarantine manager the
// product folder itself.
result_t BusinessLogic::PrepareQuarantineFolder() {
  u16string_t path(GetAllocator());
  return PrepareSubfolder(
      GetTracer(), kQuarantineRow, path, ProductSubfolder(kQuarantineFolder, path),
      [this](const u16string_t& p) { return CheckFolder(p, secureFolders, 0); });
}

result_t BusinessLogic::PrepareReportsFolder() {
  u16string_t path(GetAllocator());
  return PrepareSubfolder(
      GetTracer(), kReportsRow, path, ProductSubfolder(kReportsFolder, path),
      [this](const u16string_t& p) { return CheckFolder(p, secureFolders, 0); });
}

// The catch-all is what makes noexcept hold: an exception from formatting or allocation that left
// this function would end the process through std::terminate.
void detail::PrintErrorLine(const char* text) noexcept {
  try {
    client::WriteConsoleText(
        client::FormatMessageLine(client::ConsoleColors::Error, "Error: ", text));
  } catch (...) {
    // A line that cannot be made is given up, as every console output is.
  }
}

result_t detail::ReadExecutableFolder(oqa::types::string_t& out) {
  char buffer[4096];
  // readlink adds no terminating zero, so the code below works with the returned length and never
  // treats buffer as a C string.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length < 0) return oqa::ResultFromErrno(errno);
  // A completely filled buffer cannot be told apart from a truncated path, so a length of exactly
  // 4096 counts as a failure.
  if (static_cast<std::size_t>(length) == sizeof(buffer)) return rc::kUnspecifiedError;
  // Walks back to just behind the last "/" and then drops that separator. For "/opt/x/app" cut
  // goes from 10 to 7 and then to 6, giving "/opt/x". For "/app" it stops at 1 and stays there,
  // giving "/".
  std::size_t cut = static_cast<std::size_t>(length);
  while (cut != 0 && buffer[cut - 1] != '/') --cut;
  // The folder without its last separator; a program in "/" keeps "/".
  if (cut > 1) --cut;
  out.assign(buffer, cut);
  return rc::kOk;
}

// out is written only after both the read and the conversion succeeded. A program path that cannot
// be converted to UTF-16 gives kInvalidPathName.
result_t BusinessLogic::GetExecutableFolder(u16string_t& out) {
  oqa::types::string_t folder;
  const result_t r = ReadExecutableFolder(folder);
  if (oqa::Failed(r)) return r;
  u16string_t folder16(GetAllocator());
  if (!oqa::text::Utf8ToUtf16(folder.view(), folder16)) return rc::kInvalidPathName;
  out = folder16;
  return rc::kOk;
}

// Gives the run a fresh, empty folder by deleting what is there and creating it anew. It needs
// productFolder and the folder name from productInfo. A failed conversion to UTF-8 skips the disk
// work and ends in the common error branch.
result_t BusinessLogic::RecreateLegalNoticesFolder() {
  u16string_t path(productFolder);
  oqa::filesystem::AppendPath(path, productInfo.legalNoticesFolderName);
  oqa::types::string_t path8;
  result_t r = oqa::text::Utf16ToUtf8(path.view(), path8);
  if (oqa::Succeeded(r)) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is seen as a link and refused instead of
    // its target being emptied. If lstat fails, the code goes straight to mkdir, which reports
    // whatever is wrong with the path.
    if (::lstat(path8.c_str(), &st) == 0) {
      // A folder left by an earlier run is emptied only when nobody else controls it.
      r = S_ISLNK(st.st_mode) ? rc::kInvalidPathName : CheckForeignFolder(path);
      if (oqa::Succeeded(r)) r = fshlp::DeleteDirectory(GetServiceLocator(), path);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << BL_TAG "Can't delete folder <" << path.c_str() << "> with error 0x" << std::hex << r;
        return r;
      }
    }
    // mkdir fails with EEXIST if the old folder is still there, so success means that a new one
    // was made. Mode 0755 has neither of the write bits that CheckForeignFolder refuses, so the
    // next run can accept and delete the folder.
    r = ::mkdir(path8.c_str(), 0755) == 0 ? rc::kOk : oqa::ResultFromErrno(errno);
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't create folder <" << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Folder <" << path.c_str() << "> is created";
  return rc::kOk;
}

// ---- path variables ------------------------------------------------------------------------

result_t BusinessLogic::SetupEnvironment() {
  // One controller receives both groups of variables, first the common ones and then the product's
  // own. A failure in either is logged and returned, and variables set up to that point are not
  // taken back.
  oqa::objptr_t<IEnvironmentController> controller;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, controller);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query environment controller with error 0x" << std::hex << r;
    return r;
  }
  r = SetCommonPathVariables(controller.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't setup common environment controller with error 0x" << std::hex << r;
    return r;
  }
  r = SetupProductEnvironment(controller.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't setup product environment controller with error 0x" << std::hex << r;
    return r;
  }
  return rc::kOk;
}

// Needs modFolder and traceFolder from PrepareFolders and the texts from GetProductInfo. It also
// sets basesFolder as a side effect.
result_t BusinessLogic::SetCommonPathVariables(IEnvironmentController* controller) {
  u16string_t pcid(GetAllocator());
  result_t r = midcalc::GetPcid(GetServiceLocator(), &pcid);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't generate PCID with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Generated PCID: " << pcid.c_str();
  // With modFolder "/opt/q" this gives "/opt/q/Bases", published below under both Bases and
  // BaseFolder.
  basesFolder = modFolder;
  oqa::filesystem::AppendPath(basesFolder, u"Bases");

  // The table holds bare pointers into pcid and into members such as basesFolder. None of these
  // strings may be changed between here and the end of the loop, or a pointer could dangle.
  const struct {
    const char16_t* name;
    const char16_t* value;
  } variables[] = {
      {u"PCID", pcid.c_str()},
      {u"ProductType", productInfo.productType},
      {u"ProductVersion", productInfo.fullVersion.c_str()},
      {u"ProductTypeNumRpn", productInfo.productTypeNumRpn},
      {u"Localization", LanguageText(languageId)},
      {u"Bases", basesFolder.c_str()},
      {u"BaseFolder", basesFolder.c_str()},
      {u"Data", modFolder.c_str()},
      {u"DataRoot", modFolder.c_str()},
      {u"ProductRoot", modFolder.c_str()},
      {u"TraceRoot", traceFolder.c_str()},
      {u"DumpRoot", traceFolder.c_str()},
  };
  // Stops at the first variable that is refused; those before it in the table stay set.
  for (const auto& variable : variables) {
    r = controller->SetVariable(variable.name, variable.value);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Can't set environment var <" << variable.name
                                          << "> with error 0x" << std::hex << r;
      return r;
    }
  }
  return rc::kOk;
}

// ---- the stores ----------------------------------------------------------------------------

result_t BusinessLogic::InitServices() {
  // The settings manager is initialised first because InitProductServices and the loop over the
  // configured variables read from it. Each later step returns at its first failure, leaving the
  // services before it initialised.
  oqa::IServiceLocator* const locator = GetServiceLocator();
  oqa::objptr_t<ISettingsManager> settings;
  result_t r = oqa::GetServiceAs(locator, 0, settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query settings manager with error 0x" << std::hex << r;
    return r;
  }
  r = settings->Init(productInfo, productFolder.c_str(), modFolder.c_str(),
                     LanguageText(languageId), cmdlineParameters.silent, false);
  if (oqa::Failed(r)) {
    // Two separate texts may explain the failure: an input that was refused, and the configuration
    // error. Each is shown only if the manager supplies one, and the result of Init is returned
    // either way.
    oqa::types::string_t refused;
    if (oqa::Succeeded(settings->GetRefusedInput(&refused)) && !refused.empty()) {
      client::WriteConsoleFormat("Error: %s\n", refused.c_str());
    }
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init settings manager with error 0x" << std::hex << r;
    // The file and the place that kept it from being read, before the general line.
    oqa::types::string_t why;
    if (oqa::Succeeded(settings->GetConfigError(&why)) && !why.empty()) {
      PrintErrorLine(why.c_str());
    }
    return r;
  }

  oqa::objptr_t<IProxyAuthSettings> proxy;
  r = oqa::GetServiceAs(locator, 0, proxy);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query proxy auth settings with error 0x" << std::hex << r;
    return r;
  }
  // A path from the command line is used as given. The default lies below defaultDataFolder and
  // not below productFolder, so choosing another data folder does not move the proxy file.
  u16string_t proxy_config(GetAllocator());
  if (!cmdlineParameters.proxyConfigPath.empty()) {
    proxy_config = cmdlineParameters.proxyConfigPath;
  } else {
    proxy_config.assign(productInfo.defaultDataFolder);
    oqa::filesystem::AppendPath(proxy_config, productInfo.proxyFileName);
    // The default folder of a user other than root lies in the home folder.
    (void)fshlp::ExpandHomeDirectory(locator, proxy_config);
  }
  r = proxy->SetProxyConfig(proxy_config.c_str());
  // This branch only adds a console line that explains the refusal. Whether start-up ends is
  // decided by the general failure test after it.
  if (oqa::filesystem::IsInputRefusal(r)) {
    client::WriteConsoleFormat(
        "Error: %s\n",
        oqa::filesystem::DescribeInputRefusal("Proxy configuration file",
                                              Utf8Of(proxy_config).c_str(), r, kProxyConfigLimit)
            .c_str());
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't set proxy config path with error 0x" << std::hex << r;
    return r;
  }

  oqa::objptr_t<rpn_helpers::IRpnPermissionSettings> permissions;
  r = oqa::GetServiceAs(locator, 0, permissions);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query rpn permission settings with error 0x" << std::hex << r;
    return r;
  }
  r = permissions->SetState(&cmdlineParameters.rpnState);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't set rpn permission state with error 0x" << std::hex << r;
    return r;
  }

  // Implemented by ProductBusinessLogic. It runs after settings->Init because it queries the
  // settings manager.
  r = InitProductServices();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init product services with error 0x" << std::hex << r;
    return r;
  }

  oqa::objptr_t<IEnvironmentController> controller;
  r = oqa::GetServiceAs(locator, 0, controller);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query environment controller with error 0x" << std::hex << r;
    return r;
  }
  // Variables from the settings are applied after SetupProductEnvironment's kind of fixed ones are
  // known to the controller or not; a failed read skips them all, and a single refused variable
  // does not stop the rest.
  EnvironmentVariables variables(GetAllocator());
  if (oqa::Succeeded(settings->GetEnvironmentVariables(&variables))) {
    for (const EnvironmentVariable& variable : variables) {
      (void)controller->SetVariable(variable.name.c_str(), variable.value.c_str());
    }
  }

  oqa::objptr_t<IQuarantineManager> quarantine;
  r = oqa::GetServiceAs(locator, 0, quarantine);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query backup manager with error 0x" << std::hex << r;
    return r;
  }
  const u16string_t quarantine_folder(productFolder);
  r = quarantine->Init(&productInfo.osType, quarantine_folder, productInfo.quarantineEntryPrefix,
                       productInfo.quarantineFilePrefix);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init backup manager with error 0x" << std::hex << r;
    return r;
  }

  oqa::objptr_t<IReportManager> reports;
  r = oqa::GetServiceAs(locator, 0, reports);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query report manager with error 0x" << std::hex << r;
    return r;
  }
  const u16string_t reports_folder(productFolder);
  // The second argument is the option turned round: without dontEncrypt it is true, with it false.
  // As with the quarantine manager, the folder passed is the product folder and not its Reports
  // sub-folder.
  r = reports->Init(reports_folder.c_str(), !cmdlineParameters.dontEncrypt);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init report manager with error 0x" << std::hex << r;
    return r;
  }
  return rc::kOk;
}

}  // namespace zeph::bl
