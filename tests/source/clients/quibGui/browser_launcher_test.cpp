// The browser launcher over the test's own folders, process tree and recording browser: which
// program is trusted, the walk over the ancestors, the current user's start behind env and the
// login user's start with its own ids and an environment built from nothing.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <string>
#include <vector>

#include "BrowserLauncher.h"
#include "gtest/gtest.h"

namespace {

// Exercises the launcher from the choice of program to the started process. The fixture points the
// settings at a temporary folder holding fake program folders and a fake process tree, and
// replaces both ways of starting with functions that only record. Tests change the settings, build
// a launcher with Launcher() and then compare the collected log lines, shown links and starts. Two
// tests go further and start a shell script that writes down what it was given. Cases that need
// files owned by root, or a change of user, are skipped without root.
class BrowserLauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // QTemporaryDir creates its folder for the owner alone. Other users must be able to pass
    // through it, because one test runs the recorder as "nobody".
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    settings.searchPath = Path("path");
    // The order matters: the folders are searched from first to last.
    settings.secureFolders = QStringList{Path("bin"), Path("usr/bin")};
    settings.procRoot = Path("proc");
    // With user id 0, OpenUrl takes the login user's way; a test that wants the ordinary way sets
    // another id.
    settings.effectiveUid = 0;
    settings.startDetached = [this](const QString& program, const QStringList& arguments,
                                    const QProcessEnvironment&) {
      // Program and arguments go into one list, with the program at index 0, so a test can compare
      // the whole command at once.
      started.push_back(QStringList{program} + arguments);
      return true;
    };
    settings.startAsUser = [this](const BrowserLaunchAsUser& launch, QString*) {
      // Here the recorded list is user, browser and link in that order. The environment to be
      // passed on is not recorded.
      started.push_back({launch.user, launch.browser, launch.link});
      return true;
    };
  }

  QString Path(const QString& relative) const { return folder.filePath(relative); }

  // A file with the mode (and owner when not -1); its path.
  QString MakeFile(const QString& relative, mode_t mode, const QByteArray& content = "#!/bin/sh\n",
                   uid_t owner = static_cast<uid_t>(-1)) {
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QByteArray local = QFile::encodeName(path);
    // The mode is set after creation because the umask applies when a file is created; chmod gives
    // exactly the bits asked for, such as group write in 0775.
    EXPECT_EQ(::chmod(local.constData(), mode), 0);
    if (owner != static_cast<uid_t>(-1)) {
      EXPECT_EQ(::chown(local.constData(), owner, owner), 0);
    }
    return path;
  }

  void MakeProcess(qint64 pid, const QString& name, qint64 uid, qint64 parent,
                   const QByteArray& environ) {
    // The text follows the layout of a Linux status file, with the same user id in all four Uid
    // columns. Calling this again for the same pid overwrites the files, which some tests use to
    // swap an environment.
    MakeFile(QStringLiteral("proc/%1/status").arg(pid), 0644,
             QStringLiteral("Name:\t%1\nUmask:\t0022\nPPid:\t%2\nUid:\t%3\t%3\t%3\t%3\n")
                 .arg(name)
                 .arg(parent)
                 .arg(uid)
                 .toUtf8());
    // The entries of an environ file end in a zero byte. Callers pass the length explicitly, since
    // a QByteArray built from a plain C string would stop at the first one.
    MakeFile(QStringLiteral("proc/%1/environ").arg(pid), 0644, environ);
  }

  BrowserLauncher Launcher() {
    // A new launcher is made for each call, so a change to the settings counts from the next call
    // on, while the collected lines stay with the fixture.
    return BrowserLauncher(
        settings, [this](const QString& line) { lines.push_back(line); },
        [this](const QString& link) { shown.push_back(link); });
  }

  bool Logged(const QString& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  QTemporaryDir folder{QDir(QString::fromStdString(testing::TempDir())).filePath("launch-XXXXXX")};
  BrowserLauncherSettings settings;
  std::vector<QString> lines;
  std::vector<QString> shown;
  std::vector<QStringList> started;
};

// Waits (at most ten seconds) for the recorder's file and returns its lines.
QStringList LauncherTestRecord(const QString& path) {
  QElapsedTimer timer;
  timer.start();
  while (!QFile::exists(path) && timer.elapsed() < 10000) QThread::msleep(5);
  QFile file(path);
  // If the recorder never wrote its file, the list is empty. Callers check for that first, so a
  // timeout fails there and not in the comparisons.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A recording browser: its arguments, ids, folder, descriptors and environment into `out`.
QByteArray LauncherTestRecorder(const QString& out) {
  // The script writes to a temporary name and renames it at the end, so once the file exists it is
  // complete and the waiting side cannot read half of it. Its own descriptors are listed before
  // the output is redirected, which keeps the redirection out of that list.
  return QStringLiteral(
             "#!/bin/sh\n"
             "r='%1'\n"
             "selffds=$(ls /proc/self/fd | tr '\\n' ' ')\n"
             "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
             "  printf 'uid=%s\\ngid=%s\\ngroups=%s\\ncwd=%s\\n' \"$(id -u)\" \"$(id -g)\" "
             "\"$(id -G)\" \"$(pwd)\"\n"
             "  printf 'fds=%s\\n' \"$(ls /proc/$$/fd | tr '\\n' ' ')\"\n"
             "  printf 'selffds=%s\\n' \"$selffds\"\n"
             "  tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/env=/'\n"
             "} > \"$r.tmp\" && mv \"$r.tmp\" \"$r\"\n")
      .arg(out)
      .toUtf8();
}

TEST_F(BrowserLauncherTest, SecureExecutableIsRootsAndUnwritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the test's files";
  // Each refused case breaks one rule: write access for the group, write access for others, or an
  // owner other than root. The expected reason is the full message, with the path filled in later.
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* reason;  // %1 the path; empty when taken
  } const cases[] = {
      {0755, 0, ""},
      {0775, 0, "secPath: Path <%1> has write access of group"},
      {0757, 0, "secPath: Path <%1> has write access of other"},
      {0755, 65534, "secPath: Path <%1> is nobody : nogroup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const QString path = MakeFile(QStringLiteral("usr/bin/tool"), c.mode, "#!/bin/sh\n", c.owner);
    QString found;
    // The old text shows that a successful search also empties the reason rather than leaving it
    // as it was.
    QString reason = QStringLiteral("old");
    const bool ok = Launcher().FindSecureExecutable(QStringLiteral("tool"), found, reason);
    EXPECT_EQ(ok, *c.reason == '\0');
    EXPECT_EQ(found, ok ? path : QString());
    EXPECT_EQ(reason, QString::fromLatin1(c.reason).replace(QStringLiteral("%1"), path));
    // Removed so that each case starts with a newly created file and no mode or owner carries
    // over.
    QFile::remove(path);
  }
  // The first secure folder wins; a name in no secure folder is not found; no name, no reason.
  const QString first = MakeFile(QStringLiteral("bin/tool"), 0755);
  MakeFile(QStringLiteral("usr/bin/tool"), 0755);
  QString found;
  QString reason;
  EXPECT_TRUE(Launcher().FindSecureExecutable(QStringLiteral("tool"), found, reason));
  EXPECT_EQ(found, first);
  EXPECT_FALSE(Launcher().FindSecureExecutable(QStringLiteral("xdg-open"), found, reason));
  EXPECT_EQ(reason, QStringLiteral("secPath: Path of <xdg-open> not found"));
  // The reason still holds the message for xdg-open from the call before, so an empty text here
  // shows that it was reset.
  EXPECT_FALSE(Launcher().FindSecureExecutable(QString(), found, reason));
  EXPECT_TRUE(reason.isEmpty());
  // The update command's check is the same one.
  EXPECT_EQ(CheckRootOwnedFile(first), SecureFileState::Secure);
  EXPECT_EQ(CheckRootOwnedFile(Path("none")), SecureFileState::Missing);
}

TEST_F(BrowserLauncherTest, BrowserIsTheOpenerOrAFallbackOnThePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the test's files";
  // An empty environment names no browser of its own, which leaves the search to the opener and
  // the fallbacks.
  settings.environment = QProcessEnvironment();
  // The opener exists in a secure folder but its group may write to it, so it is refused and the
  // reason logged.
  const QString opener = MakeFile(QStringLiteral("usr/bin/xdg-open"), 0775);
  MakeFile(QStringLiteral("local/xdg-open"), 0755);
  const QString firefox = MakeFile(QStringLiteral("path/firefox"), 0755);
  // The search path also holds an xdg-open with a fine mode, yet firefox is expected: the opener
  // counts only from the secure folders, while the fallback is looked up on this path.
  settings.searchPath = Path("local") + QLatin1Char(':') + Path("path");
  QString browser;
  EXPECT_TRUE(Launcher().FindBrowser(browser));
  EXPECT_EQ(browser, firefox);
  EXPECT_TRUE(Logged(QStringLiteral("secPath: Path <%1> has write access of group").arg(opener)));
  // With the group bit gone the opener passes, and it comes before firefox, which is still there.
  ASSERT_EQ(::chmod(QFile::encodeName(opener).constData(), 0755), 0);
  EXPECT_TRUE(Launcher().FindBrowser(browser));
  EXPECT_EQ(browser, opener);
  QFile::remove(opener);
  QFile::remove(firefox);
  lines.clear();
  // The previous call left a path in the variable; a failed search has to empty it.
  EXPECT_FALSE(Launcher().FindBrowser(browser));
  EXPECT_TRUE(browser.isEmpty());
  EXPECT_TRUE(Logged(QStringLiteral("secPath: Path of <xdg-open> not found")));
}

TEST_F(BrowserLauncherTest, LinksAreEncodedPerComponent) {
  // The separators between the parts stay as they are. Spaces become %20 in path and query alike,
  // and ü becomes the two bytes of its UTF-8 form, %C3%BC.
  EXPECT_EQ(EncodeBrowserLink(QStringLiteral("https://h.invalid/a b/ü?q=x y#f")),
            QStringLiteral("https://h.invalid/a%20b/%C3%BC?q=x%20y#f"));
  EXPECT_EQ(EncodeBrowserLink(QStringLiteral("https://h.invalid/x")),
            QStringLiteral("https://h.invalid/x"));
}

TEST_F(BrowserLauncherTest, CurrentUserStartsTheBrowserBehindEnv) {
  // The env program has to come from the real system folders, since the temporary ones hold none.
  settings.secureFolders =
      QStringList{QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
  const QString recorder = Path("recorder");
  // The first two entries of the library path are dropped. From /a:/b nothing is left, so the
  // variable is unset; from /a:/b:/c:/d the rest, /c:/d, is set anew. Without the variable,
  // neither an argument nor a log line is added.
  struct Case {
    const char* libraryPath;
    QStringList middle;
    std::vector<QString> logged;
  } const cases[] = {
      {"/a:/b", {"-u", "LD_LIBRARY_PATH"}, {"LD_LIBRARY_PATH </a:/b>", "Drop LD_LIBRARY_PATH"}},
      {"/a:/b:/c:/d",
       {"LD_LIBRARY_PATH=/c:/d"},
       {"LD_LIBRARY_PATH </a:/b:/c:/d>", "New LD_LIBRARY_PATH </c:/d>"}},
      {nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libraryPath != nullptr ? c.libraryPath : "unset");
    settings.environment = QProcessEnvironment();
    settings.environment.insert(QStringLiteral("QUIBL_TEST_BROWSER"), recorder);
    if (c.libraryPath != nullptr)
      settings.environment.insert(QStringLiteral("LD_LIBRARY_PATH"), c.libraryPath);
    started.clear();
    lines.clear();
    Launcher().OpenUrlAsCurrentUser(QStringLiteral("https://h.invalid/a b"));
    ASSERT_EQ(started.size(), 1U);
    EXPECT_TRUE(QFileInfo(started[0].at(0)).fileName() == QLatin1String("env"));
    // The order is fixed by env itself: its options come first, then assignments, then the program
    // and its arguments.
    EXPECT_EQ(started[0].mid(1), QStringList({"-u", "FONTCONFIG_FILE"}) + c.middle +
                                     QStringList({recorder, "https://h.invalid/a%20b"}));
    EXPECT_EQ(lines.front(), QStringLiteral("Try open url by current user"));
    EXPECT_TRUE(Logged(QStringLiteral("Use webBrowser <%1>").arg(recorder)));
    for (const QString& line : c.logged) EXPECT_TRUE(Logged(line)) << line.toStdString();
  }

  // The real start: the recorder gets the link as one argument and no FONTCONFIG_FILE, and
  // nothing in the link runs.
  const QString record = Path("record");
  const QString mark = Path("ran");
  MakeFile(QStringLiteral("recorder"), 0755, LauncherTestRecorder(record));
  // The system settings replace the fixture's recording functions, so from here on a real process
  // starts.
  settings = BrowserLauncherSettings::System();
  settings.environment = QProcessEnvironment();
  settings.environment.insert(QStringLiteral("QUIBL_TEST_BROWSER"), recorder);
  settings.environment.insert(QStringLiteral("FONTCONFIG_FILE"), QStringLiteral("/x/fonts.conf"));
  settings.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  settings.effectiveUid = 1000;  // the ordinary user's path
  // The link carries a command substitution in both notations and a single quote. If a shell ever
  // evaluated it, the marker file would appear.
  const QString link = QStringLiteral("https://h.invalid/$(touch %1)'`touch %1`").arg(mark);
  Launcher().OpenUrl(link);
  const QStringList got = LauncherTestRecord(record);
  ASSERT_FALSE(got.isEmpty());
  EXPECT_EQ(got.filter(QRegularExpression("^arg=")),
            QStringList{QStringLiteral("arg=") + EncodeBrowserLink(link)});
  EXPECT_TRUE(got.filter(QStringLiteral("FONTCONFIG_FILE")).isEmpty());
  // Checked only after the record has arrived, so the browser has already been started with the
  // link by then.
  EXPECT_FALSE(QFile::exists(mark));
}

TEST_F(BrowserLauncherTest, WalkFindsTheNearestOrdinaryAncestor) {
  // A root chain up to the first process: the lines of each, then the warning with the link.
  settings.firstPid = 30;
  // The walk goes 30, 20, 1. Process 1 has parent 0, which ends it with an error line, and as no
  // ordinary user was found, the link is shown instead of opened.
  MakeProcess(30, "sudo", 0, 20, QByteArray("A=1\0", 4));
  MakeProcess(20, "bash", 0, 1, QByteArray("A=2\0", 4));
  MakeProcess(1, "init", 0, 0, QByteArray("A=3\0", 4));
  Launcher().OpenUrlAsLoginUser(QStringLiteral("https://h.invalid/l"), QString());
  EXPECT_EQ(lines,
            (std::vector<QString>{"pid 30, sudo, uid 0, ParentPid 20",
                                  "pid 20, bash, uid 0, ParentPid 1", "Error get parent pid for 1",
                                  "Unable to get a loginUser environments. User <>"}));
  EXPECT_EQ(shown, std::vector<QString>{"https://h.invalid/l"});
  EXPECT_TRUE(started.empty());

  // Eleven root ancestors: the walk stops after the tenth without a line of its own.
  lines.clear();
  settings.firstPid = 111;
  // This makes the chain 111 down to 101, each the child of the next lower number. Ten are
  // visited, so 102 is the last one logged and 101 is never reached.
  for (int pid = 111; pid > 100; --pid) MakeProcess(pid, "sh", 0, pid - 1, QByteArray("A=1\0", 4));
  QStringList environment;
  EXPECT_FALSE(Launcher().FindSessionEnvironment(environment));
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines.back(), QStringLiteral("pid 102, sh, uid 0, ParentPid 101"));

  // An ordinary ancestor above a root one: its environment; no user named: its USER, USERNAME.
  settings.firstPid = 50;
  MakeProcess(50, "sudo", 0, 40, QByteArray("USER=root\0", 10));
  // The length covers three entries with their zero bytes: 11 + 16 + 14 = 41.
  const QByteArray session("DISPLAY=:5\0USERNAME=nobody\0XAUTHORITY=/x\0", 41);
  MakeProcess(40, "bash", 65534, 1, session);
  struct Case {
    // SUDO_USER decides when it is set: "nobody" is taken, "root" is refused and nothing starts.
    // In the last case only LOGNAME is set, to "root", which does not count as a login user, so
    // the name comes from the session's USERNAME.
    const char* sudoUser;
    const char* logname;
    std::vector<QString> logged;
    bool starts;
  } const cases[] = {
      {"nobody", nullptr, {"Try open url by used su", "DISPLAY=:5", "XAUTHORITY=/x"}, true},
      {"root", nullptr, {"Forbidden user name"}, false},
      {nullptr, "root", {"Unable to detect a loginUser", "Try open url by used su"}, true},
  };
  settings.environment = QProcessEnvironment();
  settings.environment.insert(QStringLiteral("QUIBL_TEST_BROWSER"), Path("recorder"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged.front().toStdString());
    // Both variables are removed first, or a name from the previous case would still decide this
    // one.
    settings.environment.remove(QStringLiteral("SUDO_USER"));
    settings.environment.remove(QStringLiteral("LOGNAME"));
    if (c.sudoUser != nullptr) settings.environment.insert("SUDO_USER", c.sudoUser);
    if (c.logname != nullptr) settings.environment.insert("LOGNAME", c.logname);
    lines.clear();
    started.clear();
    Launcher().OpenUrl(QStringLiteral("https://h.invalid/l"));
    for (const QString& line : c.logged) EXPECT_TRUE(Logged(line)) << line.toStdString();
    EXPECT_TRUE(Logged("pid 40, bash, uid 65534, ParentPid 1"));
    if (c.starts) {
      ASSERT_EQ(started.size(), 1U);
      EXPECT_EQ(started[0], QStringList({"nobody", Path("recorder"), "https://h.invalid/l"}));
      EXPECT_TRUE(
          Logged(QStringLiteral("Use webBrowser <%1>, user <nobody>").arg(Path("recorder"))));
    } else {
      EXPECT_TRUE(started.empty());
    }
  }
  // No SUDO_USER and LOGNAME "root": the ancestor's USER, its USERNAME only without a USER.
  settings.environment.remove(QStringLiteral("SUDO_USER"));
  settings.environment.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
  const struct {
    QByteArray session;
    const char* user;
  } sessions[] = {{QByteArray("USER=nobody\0USERNAME=daemon\0", 28), "nobody"},
                  {QByteArray("USERNAME=daemon\0", 16), "daemon"}};
  for (const auto& s : sessions) {
    SCOPED_TRACE(s.user);
    // Process 40 is rewritten with the new session. In the first one USER wins over USERNAME; in
    // the second only USERNAME is there to be used.
    MakeProcess(40, "bash", 65534, 1, s.session);
    started.clear();
    Launcher().OpenUrl(QStringLiteral("https://h.invalid/l"));
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].value(0), QString::fromLatin1(s.user));
  }
  // Neither a user nor USER/USERNAME in the session.
  MakeProcess(40, "bash", 65534, 1, QByteArray("DISPLAY=:5\0", 11));
  lines.clear();
  // The empty name makes the launcher look in the session, which holds only DISPLAY. The walk
  // itself succeeds, so the last line complains about the name and not about the environment.
  Launcher().OpenUrlAsLoginUser(QStringLiteral("https://h.invalid/l"), QString());
  EXPECT_EQ(lines.back(), QStringLiteral("Unable to get a loginUser name from environments"));
}

TEST_F(BrowserLauncherTest, LoginUserGetsItsOwnIdsAndABuiltEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change to the desktop user";
  const QString out = Path("out");
  QDir().mkpath(out);
  // The recorder runs as "nobody" and has to create its temporary file here and rename it, so the
  // folder is open to everyone for writing.
  ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 0777), 0);
  const QString record = out + QStringLiteral("/record");
  const QString recorder = MakeFile(QStringLiteral("recorder"), 0755, LauncherTestRecorder(record));
  // A descriptor the launcher must not hand on.
  const int stray = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 200);
  // F_DUPFD gives the lowest free number from 200 up and leaves close-on-exec off. The descriptor
  // would therefore be inherited by the browser unless the launcher closes it.
  ASSERT_GE(stray, 200);
  // Both kinds of quotes, a dollar sign and a backtick must arrive unchanged; a shell reading the
  // value on the way would alter it or fail.
  const QString odd = QStringLiteral("a'b\"c$d`e");
  const QStringList kept = {QStringLiteral("DISPLAY=:7"), QStringLiteral("XAUTHORITY=") + odd};
  QString failure;
  const bool ok = StartBrowserAsUser(
      {QStringLiteral("nobody"), recorder, QStringLiteral("https://h.invalid/a%20b"), kept},
      &failure);
  ::close(stray);
  ASSERT_TRUE(ok) << failure.toStdString();
  const QStringList got = LauncherTestRecord(record);
  ASSERT_FALSE(got.isEmpty());
  EXPECT_EQ(got.filter(QRegularExpression("^arg=")),
            QStringList{QStringLiteral("arg=https://h.invalid/a%20b")});
  EXPECT_TRUE(got.contains(QStringLiteral("uid=65534")));
  EXPECT_TRUE(got.contains(QStringLiteral("gid=65534")));
  const QString cwd = got.filter(QRegularExpression("^cwd=")).value(0);
  // Which of the two folders it is depends on the system: the user's home may not exist, and the
  // root folder is then accepted.
  EXPECT_TRUE(cwd == QLatin1String("cwd=/") || cwd == QLatin1String("cwd=/nonexistent"))
      << cwd.toStdString();
  EXPECT_FALSE(got.filter(QRegularExpression("^fds=")).value(0).contains(QString::number(stray)));
  // Only the standard three reach the browser; 3 is the listing's own handle on the folder.
  EXPECT_EQ(got.filter(QRegularExpression("^selffds=")).value(0),
            QStringLiteral("selffds=0 1 2 3 "));
  // The user's own supplementary groups, as the group database gives them.
  std::vector<gid_t> groups(64);
  // The count goes in as the room in the buffer and comes back as the number of groups;
  // getgrouplist returns -1 if 64 were too few.
  int groupCount = static_cast<int>(groups.size());
  ASSERT_GE(::getgrouplist("nobody", 65534, groups.data(), &groupCount), 0);
  QStringList expected;
  for (int i = 0; i < groupCount; ++i) expected << QString::number(groups[i]);
  // The first seven characters are the "groups=" label.
  QStringList seen = got.filter(QRegularExpression("^groups=")).value(0).mid(7).split(' ');
  // Either list may name a group twice or in another order, so both are reduced to sorted lists
  // without repeats before they are compared.
  expected.removeDuplicates();
  seen.removeDuplicates();
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  const QStringList env = got.filter(QRegularExpression("^env="));
  // Seven entries are the five built ones and the two kept ones. The script reads its environ file
  // from /proc, which shows what the process was started with, so variables the shell adds later
  // don't count.
  ASSERT_EQ(env.size(), 7);
  EXPECT_TRUE(env[0].startsWith(QLatin1String("env=HOME=")));
  EXPECT_EQ(env[1], QStringLiteral("env=USER=nobody"));
  EXPECT_EQ(env[2], QStringLiteral("env=LOGNAME=nobody"));
  EXPECT_TRUE(env[3].startsWith(QLatin1String("env=SHELL=")));
  EXPECT_EQ(env[4], QStringLiteral("env=PATH=/usr/local/bin:/usr/bin:/bin"));
  EXPECT_EQ(env.mid(5), QStringList({"env=DISPLAY=:7", "env=XAUTHORITY=" + odd}));

  // A user without a password entry starts nothing.
  EXPECT_FALSE(StartBrowserAsUser({QStringLiteral("no-such-user-q"), recorder, "x", {}}, &failure));
}

}  // namespace
