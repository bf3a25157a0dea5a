/*
 * Opens a link by finding a browser, encoding the link and starting the program detached, along
 * one of two paths that OpenUrl picks by the effective user id. An ordinary user's browser is
 * started through env, which adjusts the inherited environment. For root, the process tree is
 * climbed to the first ancestor that isn't root's; its environment supplies the desktop variables
 * and, if need be, the user name, and StartBrowserAsUser gives up root's rights before it runs the
 * browser. Both paths share FindBrowser and work from m_settings, and the Open methods report
 * failures through the log rather than to their caller.
 */
#include "BrowserLauncher.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gui_util.h"
#include "quibl/constants.h"

namespace {

// The only variables carried over from the session's environment into a browser started for the
// login user; OpenUrlWithSu filters by this list.
const QStringList& LauncherDesktopVariables() {
  static const QStringList names = {QStringLiteral("DISPLAY"),
                                    QStringLiteral("XAUTHORITY"),
                                    QStringLiteral("XDG_RUNTIME_DIR"),
                                    QStringLiteral("XDG_CURRENT_DESKTOP"),
                                    QStringLiteral("KDE_SESSION_VERSION"),
                                    QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
  return names;
}

// Tried in this order, each along the whole search path, once xdg-open has been ruled out.
const QStringList& LauncherFallbackBrowsers() {
  static const QStringList names = {QStringLiteral("morvik-browser"),
                                    QStringLiteral("google-chrome"), QStringLiteral("firefox"),
                                    QStringLiteral("mozilla"), QStringLiteral("opera")};
  return names;
}

// Bounds the climb in FindSessionEnvironment, which examines at most this many processes, the
// first one included.
constexpr int kLauncherMaxAncestors = 10;

QString LauncherUserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when no entry exists and then leaves found null, so both are tested.
  // An unknown id is shown as its number.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return QString::fromLocal8Bit(found->pw_name);
  return QString::number(uid);
}

QString LauncherGroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return QString::fromLocal8Bit(found->gr_name);
  return QString::number(gid);
}

// Leaves content untouched when the file can't be opened, so callers must go by the result.
bool LauncherReadFile(const QString& path, QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  content = file.readAll();
  return true;
}

// The fields of one /proc/<pid>/status that the walk needs.
struct LauncherProcessStatus {
  QString name;
  qint64 parent = 0;
  qint64 uid = 0;
  bool hasName = false;
  bool hasParent = false;
  bool hasUid = false;
};

// Splits each line at its tabs, so a line "Uid:", 1000, 1000, 1000, 1000 yields parts.at(1), the
// real user id. The has flags tell a missing field from a value of 0, which is a valid uid.
LauncherProcessStatus LauncherParseStatus(const QByteArray& text) {
  LauncherProcessStatus status;
  const QStringList lines =
      QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    const QStringList parts = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    if (parts.size() < 2) continue;
    const QString& key = parts.at(0);
    if (key.compare(QLatin1String("Name:"), Qt::CaseInsensitive) == 0) {
      status.name = parts.at(1);
      status.hasName = true;
    } else if (key.compare(QLatin1String("PPid:"), Qt::CaseInsensitive) == 0) {
      // Text that isn't a number becomes 0, which the walk treats as having no parent.
      status.parent = static_cast<qint64>(parts.at(1).toULongLong());
      status.hasParent = true;
    } else if (key.compare(QLatin1String("Uid:"), Qt::CaseInsensitive) == 0) {
      status.uid = static_cast<qint64>(parts.at(1).toULongLong());
      status.hasUid = true;
    }
  }
  return status;
}

// Returns the first match in path order, or an empty string. Empty entries are skipped, although a
// shell would take them for the current folder.
QString LauncherSearchPath(const QString& name, const QString& searchPath) {
  for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    const QFileInfo candidate(QDir(folder), name);
    if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
  }
  return {};
}

bool LauncherStartDetached(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessEnvironment(environment);
  // With all three streams on the null device, the browser neither reads from nor writes to the
  // terminal this program was started from.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  return process.startDetached();
}

// Closes every descriptor from 3 on except `keep` (async-signal-safe: the child of a fork).
void LauncherCloseDescriptors(int keep) {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  // sysconf gives -1 when there is no fixed limit, so 65536 then bounds the loop. Closing a number
  // that isn't open merely fails, and that is ignored.
  const int last = limit > 0 ? static_cast<int>(limit) : 65536;
  for (int fd = 3; fd < last; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Sends the error number to the waiting parent and ends the child. _exit is used because exit
// would run the handlers and flush the buffers copied from the parent by fork.
[[noreturn]] void LauncherChildFail(int pipe, int error) {
  const ssize_t written = ::write(pipe, &error, sizeof error);
  static_cast<void>(written);
  ::_exit(127);
}

}  // namespace

// Any failure of stat counts as Missing, and info is then left unwritten. The first failed test
// decides: mode 0777 on a root-owned file gives OtherWritable, 0775 gives GroupWritable.
SecureFileState CheckRootOwnedFile(const QString& path, struct stat* info) {
  struct stat facts {};
  if (::stat(QFile::encodeName(path).constData(), &facts) != 0) return SecureFileState::Missing;
  if (info != nullptr) *info = facts;
  if (facts.st_uid != 0) return SecureFileState::NotRootOwned;
  if ((facts.st_mode & S_IWOTH) != 0) return SecureFileState::OtherWritable;
  if ((facts.st_mode & S_IWGRP) != 0) return SecureFileState::GroupWritable;
  return SecureFileState::Secure;
}

BrowserLauncherSettings BrowserLauncherSettings::System() {
  BrowserLauncherSettings settings;
  settings.secureFolders =
      QStringList{QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
  settings.environment = QProcessEnvironment::systemEnvironment();
  settings.searchPath = settings.environment.value(QStringLiteral("PATH"));
  settings.procRoot = QStringLiteral("/proc");
  // The walk starts at the parent, since this process itself runs as root whenever the walk is
  // needed.
  settings.firstPid = ::getppid();
  settings.effectiveUid = ::geteuid();
  settings.startDetached = LauncherStartDetached;
  settings.startAsUser = StartBrowserAsUser;
  if constexpr (quibl::constants::kTestBuild) {
    // A test build starts nothing but the recorder a test has named.
    settings.startDetached = [](const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment) {
      const QString recorder = environment.value(QStringLiteral("QUIBL_TEST_BROWSER"));
      // The browser is looked for among the arguments because the program started on this path is
      // env.
      if (!QFileInfo(recorder).isAbsolute() || !arguments.contains(recorder)) return false;
      return LauncherStartDetached(program, arguments, environment);
    };
    settings.startAsUser = [](const BrowserLaunchAsUser& launch, QString* failure) {
      const QString recorder =
          QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUIBL_TEST_BROWSER"));
      // Here the browser is the program itself, so it is compared directly.
      if (!QFileInfo(recorder).isAbsolute() || launch.browser != recorder) return false;
      return StartBrowserAsUser(launch, failure);
    };
  }
  return settings;
}

// The result is pure ASCII, so later conversion to the local 8-bit encoding can't alter it. A
// blank, for example, becomes %20.
QString EncodeBrowserLink(const QString& link) {
  return QString::fromLatin1(QUrl(link, QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded));
}

// Looks up the user, prepares all strings, then forks twice and waits for word over a pipe. Must
// run as root, because setgroups needs that right.
bool StartBrowserAsUser(const BrowserLaunchAsUser& launch, QString* failure) {
  const auto fail = [&](const QString& cause) {
    if (failure != nullptr) *failure = cause;
    return false;
  };
  // Everything the child needs is made before the fork: after it only system calls follow.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const QByteArray userName = launch.user.toLocal8Bit();
  if (::getpwnam_r(userName.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return fail(QStringLiteral("no password entry for user <%1>").arg(launch.user));
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  if (uid == 0) return fail(QStringLiteral("user <%1> is root").arg(launch.user));
  // Copied into strings because the entry's pointers lead into buffer.
  const std::string home = found->pw_dir != nullptr ? found->pw_dir : "";
  const std::string shell = found->pw_shell != nullptr ? found->pw_shell : "";
  const std::string name = found->pw_name;

  int groupCount = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(groupCount));
  // When 64 places are too few, getgrouplist fails and stores the number needed in groupCount, so
  // a second call with the enlarged vector can succeed.
  if (::getgrouplist(name.c_str(), gid, groups.data(), &groupCount) < 0) {
    groups.resize(static_cast<std::size_t>(groupCount));
    if (::getgrouplist(name.c_str(), gid, groups.data(), &groupCount) < 0)
      return fail(QStringLiteral("groups of user <%1> unknown").arg(launch.user));
  }
  groups.resize(static_cast<std::size_t>(groupCount));

  const std::string program = QFile::encodeName(launch.browser).toStdString();
  const std::string argument = launch.link.toLocal8Bit().toStdString();
  std::vector<std::string> environment = {"HOME=" + home, "USER=" + name, "LOGNAME=" + name,
                                          "SHELL=" + shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const QString& kept : launch.desktopEnvironment)
    environment.push_back(kept.toLocal8Bit().toStdString());
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                             const_cast<char*>(argument.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // The pointers are taken only once the list is complete: a later push_back could move the
  // strings and leave envp dangling.
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  int report[2] = {-1, -1};
  // Close-on-exec makes the pipe a signal: a successful execve closes the child's end and the
  // parent reads end of file, while a failure before it sends an error number.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  const pid_t first = ::fork();
  if (first < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(QString::fromLocal8Bit(std::strerror(error)));
  }
  if (first == 0) {
    ::close(report[0]);
    ::setsid();
    // The second fork leaves the browser without a parent to reap it and, as it doesn't lead the
    // session, unable to gain a controlling terminal. The middle process exits at once.
    const pid_t second = ::fork();
    if (second < 0) LauncherChildFail(report[1], errno);
    if (second > 0) ::_exit(0);
    // The order matters: once setuid has given up root, neither the supplementary groups nor the
    // group id could be changed any more.
    if (::setgroups(groups.size(), groups.data()) != 0) LauncherChildFail(report[1], errno);
    if (::setgid(gid) != 0) LauncherChildFail(report[1], errno);
    if (::setuid(uid) != 0) LauncherChildFail(report[1], errno);
    // Proves that the drop is final: if root can be taken back, or is still in effect, the browser
    // isn't started.
    if (::setuid(0) == 0 || ::geteuid() == 0) LauncherChildFail(report[1], EPERM);
    // Done after the change of user, so the home folder is entered with that user's rights.
    if (home.empty() || ::chdir(home.c_str()) != 0) {
      if (::chdir("/") != 0) LauncherChildFail(report[1], errno);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) LauncherChildFail(report[1], errno);
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(null, target) < 0) LauncherChildFail(report[1], errno);
    }
    // The report pipe is spared so that a failing execve can still be told to the parent; this
    // also closes the extra descriptor for /dev/null.
    LauncherCloseDescriptors(report[1]);
    ::execve(argv[0], argv.data(), envp.data());
    LauncherChildFail(report[1], errno);
  }
  ::close(report[1]);
  int status = 0;
  // This returns quickly, as the child waited for is the middle process, not the browser. A signal
  // only restarts the wait.
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    // The parent's own write end had to be closed first, or end of file would never come. Nothing
    // read means success; four bytes hold the child's errno.
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got > 0) return fail(QString::fromLocal8Bit(std::strerror(error)));
  return true;
}

// log and showError must be callable, because they are used without a test and an empty
// std::function throws when called.
BrowserLauncher::BrowserLauncher(BrowserLauncherSettings settings, LogFunction log,
                                 ShowFunction showError)
    : m_settings(std::move(settings)), m_log(std::move(log)), m_showError(std::move(showError)) {}

void BrowserLauncher::OpenUrl(const QString& link) {
  if (link.isEmpty()) return;
  if (m_settings.effectiveUid != 0) {
    OpenUrlAsCurrentUser(link);
    return;
  }
  QString user = m_settings.environment.value(QStringLiteral("SUDO_USER"));
  // Cuts the name at an embedded null character, where the C functions that look it up would stop
  // as well.
  if (user.contains(QChar(0))) user.truncate(user.indexOf(QChar(0)));
  if (user.isEmpty()) {
    const QString logname = m_settings.environment.value(QStringLiteral("LOGNAME"));
    if (!logname.isEmpty() && logname != QLatin1String("root")) {
      user = logname;
    } else {
      m_log(QStringLiteral("Unable to detect a loginUser"));
    }
  }
  // The name may still be empty here; the next step then takes it from the session's environment.
  OpenUrlAsLoginUser(link, user);
}

void BrowserLauncher::OpenUrlAsLoginUser(const QString& link, const QString& user) {
  if (link.isEmpty()) return;
  QStringList environment;
  if (!FindSessionEnvironment(environment)) {
    m_log(QStringLiteral("Unable to get a loginUser environments. User <%1>").arg(user));
    // The one failure that also goes to showError, with the plain link; the others are only
    // logged.
    m_showError(link);
    return;
  }
  QString name = user;
  if (name.isEmpty()) name = gui_util::FindEnvironmentValue(environment, QStringLiteral("USER"));
  if (name.isEmpty())
    name = gui_util::FindEnvironmentValue(environment, QStringLiteral("USERNAME"));
  if (name.isEmpty()) {
    m_log(QStringLiteral("Unable to get a loginUser name from environments"));
    return;
  }
  // A name of root's, or any name whose user id is root's, never gets a browser.
  bool forbidden = name == QLatin1String("root");
  if (!forbidden) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const QByteArray local = name.toLocal8Bit();
    // Catches other names that share user id 0. A name without an entry passes here, but
    // StartBrowserAsUser turns it down.
    forbidden =
        ::getpwnam_r(local.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_uid == 0;
  }
  if (forbidden) {
    m_log(QStringLiteral("Forbidden user name"));
    return;
  }
  OpenUrlWithSu(link, name, environment);
}

// Despite the name no su is run: the start goes through startAsUser, which gets the encoded link
// and the filtered variables.
void BrowserLauncher::OpenUrlWithSu(const QString& link, const QString& user,
                                    const QStringList& environment) {
  if (link.isEmpty() || user.isEmpty()) return;
  m_log(QStringLiteral("Try open url by used su"));
  const QStringList kept = gui_util::KeepEnvironmentKeys(environment, LauncherDesktopVariables());
  for (const QString& entry : kept) m_log(entry);
  QString browser;
  if (!FindBrowser(browser)) {
    m_log(QStringLiteral("Unable to detect a web browser"));
    return;
  }
  m_log(QStringLiteral("Use webBrowser <%1>, user <%2>").arg(browser, user));
  const QString encoded = EncodeBrowserLink(link);
  QString failure;
  if (!m_settings.startAsUser({user, browser, encoded, kept}, &failure))
    m_log(QStringLiteral("Launch failed <%1>")
              .arg(browser + QStringLiteral(" \"") + encoded + QStringLiteral("\"")));
}

void BrowserLauncher::OpenUrlAsCurrentUser(const QString& link) {
  if (link.isEmpty()) return;
  m_log(QStringLiteral("Try open url by current user"));
  QString browser;
  if (!FindBrowser(browser)) {
    m_log(QStringLiteral("Unable to detect a web browser"));
    return;
  }
  m_log(QStringLiteral("Use webBrowser <%1>").arg(browser));
  const QString encoded = EncodeBrowserLink(link);
  const QString failureText = browser + QStringLiteral(" \"") + encoded + QStringLiteral("\"");
  QString env;
  QString reason;
  if (!FindSecureExecutable(QStringLiteral("env"), env, reason)) {
    m_log(QStringLiteral("Unable to detect a env path"));
    m_log(reason);
    return;
  }
  // The order follows env's syntax: options first, then NAME=value settings, then the program and
  // its argument.
  QStringList arguments = {QStringLiteral("-u"), QStringLiteral("FONTCONFIG_FILE")};
  const QString libraryPath = m_settings.environment.value(QStringLiteral("LD_LIBRARY_PATH"));
  if (!libraryPath.isEmpty()) {
    m_log(QStringLiteral("LD_LIBRARY_PATH <%1>").arg(libraryPath));
    // Drops the first two entries: "/a:/b:/c" becomes "/c", while "/a:/b" leaves nothing, and the
    // variable is then removed altogether.
    const QString shortened = libraryPath.section(QLatin1Char(':'), 2);
    if (shortened.isEmpty()) {
      m_log(QStringLiteral("Drop LD_LIBRARY_PATH"));
      arguments << QStringLiteral("-u") << QStringLiteral("LD_LIBRARY_PATH");
    } else {
      m_log(QStringLiteral("New LD_LIBRARY_PATH <%1>").arg(shortened));
      arguments << QStringLiteral("LD_LIBRARY_PATH=") + shortened;
    }
  }
  arguments << browser << encoded;
  if (!m_settings.startDetached(env, arguments, m_settings.environment))
    m_log(QStringLiteral("Launch failed <%1>").arg(failureText));
}

// Climbs from firstPid to the first process whose real uid isn't 0 and returns its environment.
// With a root parent sudo (uid 0) under a shell of uid 1000, the shell's is returned.
bool BrowserLauncher::FindSessionEnvironment(QStringList& environment) {
  qint64 pid = m_settings.firstPid;
  for (int remaining = kLauncherMaxAncestors; remaining > 0; --remaining) {
    const QString folder = m_settings.procRoot + QLatin1Char('/') + QString::number(pid);
    QByteArray text;
    LauncherProcessStatus status;
    if (LauncherReadFile(folder + QStringLiteral("/status"), text))
      status = LauncherParseStatus(text);
    // A parent of 0 marks the top of the tree, so the walk ends there even if that process belongs
    // to an ordinary user.
    if (!status.hasName || !status.hasParent || !status.hasUid || status.parent == 0) {
      m_log(QStringLiteral("Error get parent pid for %1").arg(pid));
      return false;
    }
    m_log(QStringLiteral("pid %1, %2, uid %3, ParentPid %4")
              .arg(pid)
              .arg(status.name)
              .arg(status.uid)
              .arg(status.parent));
    QStringList entries;
    if (LauncherReadFile(folder + QStringLiteral("/environ"), text)) {
      for (const QByteArray& part : text.split('\0')) {
        if (!part.isEmpty()) entries.append(QString::fromLocal8Bit(part));
      }
    }
    // An unreadable or empty environment ends the walk even for a root-owned ancestor, whose
    // variables wouldn't have been used.
    if (entries.isEmpty()) {
      m_log(QStringLiteral("Error get environment for pid %1").arg(pid));
      return false;
    }
    if (status.uid != 0) {
      environment = entries;
      return true;
    }
    pid = status.parent;
  }
  return false;
}

// Leaves path empty when it returns false. xdg-open comes first, and only if it is missing or
// fails the ownership check are the fallback names searched for.
bool BrowserLauncher::FindBrowser(QString& path) {
  path.clear();
  if constexpr (quibl::constants::kTestBuild) {
    // Test builds: the tests name their own recording browser, so that none starts a real one.
    const QString test = m_settings.environment.value(QStringLiteral("QUIBL_TEST_BROWSER"));
    if (QFileInfo(test).isAbsolute()) {
      path = test;
      return true;
    }
  }
  QString reason;
  if (FindSecureExecutable(QStringLiteral("xdg-open"), path, reason)) return true;
  m_log(reason);
  for (const QString& name : LauncherFallbackBrowsers()) {
    path = LauncherSearchPath(name, m_settings.searchPath);
    if (!path.isEmpty()) return true;
  }
  return false;
}

// On success path holds the program and reason is empty; on failure path is empty. An empty name
// fails without a reason.
bool BrowserLauncher::FindSecureExecutable(const QString& name, QString& path, QString& reason) {
  path.clear();
  reason.clear();
  if (name.isEmpty()) return false;
  for (const QString& folder : m_settings.secureFolders) {
    const QFileInfo candidate(QDir(folder), name);
    if (candidate.isFile() && candidate.isExecutable()) {
      path = candidate.filePath();
      // The first executable found is the only one judged: if it fails the check below, later
      // folders aren't tried.
      break;
    }
  }
  if (path.isEmpty()) {
    reason = QStringLiteral("secPath: Path of <%1> not found").arg(name);
    return false;
  }
  struct stat info {};
  switch (CheckRootOwnedFile(path, &info)) {
    case SecureFileState::Secure:
      return true;
    case SecureFileState::Missing:
      reason = QStringLiteral("secPath: Path of <%1> not found").arg(name);
      break;
    case SecureFileState::NotRootOwned:
      reason = QStringLiteral("secPath: Path <%1> is %2 : %3")
                   .arg(path, LauncherUserName(info.st_uid), LauncherGroupName(info.st_gid));
      break;
    case SecureFileState::OtherWritable:
      reason = QStringLiteral("secPath: Path <%1> has write access of other").arg(path);
      break;
    case SecureFileState::GroupWritable:
      reason = QStringLiteral("secPath: Path <%1> has write access of group").arg(path);
      break;
  }
  // Reached by every outcome but Secure, so a rejected path never gets back to the caller.
  path.clear();
  return false;
}
