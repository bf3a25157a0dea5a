// Opens a link in a web browser of the person at the desktop: directly when the program runs as
// an ordinary user, and as the desktop's login user when it runs as root, so that a browser never
// runs with root's rights. Everything the launcher looks at (folders, search path, the process
// tree, the environment, how a program is started) comes in through its settings, so that the
// tests can give it their own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

// What a file check found about the file a path names (links followed).
enum class SecureFileState { Secure, Missing, NotRootOwned, OtherWritable, GroupWritable };

// A file only root may change: owned by root, writable by neither its group nor others. `info`
// receives the file's facts when it can be examined.
SecureFileState CheckRootOwnedFile(const QString& path, struct stat* info = nullptr);

// The browser started for the login user: its program, the one argument and the desktop
// variables kept from the session, in their order.
struct BrowserLaunchAsUser {
  QString user;
  QString browser;
  QString link;
  QStringList desktopEnvironment;
};

struct BrowserLauncherSettings {
  QStringList secureFolders;  // searched in order for su, env and the desktop opener
  QString searchPath;         // the fallback browsers' search path (PATH)
  QString procRoot;           // where the process files of the ancestors are read
  qint64 firstPid = 0;        // the first ancestor examined (the parent process)
  uid_t effectiveUid = 0;
  QProcessEnvironment environment;  // SUDO_USER, LOGNAME, LD_LIBRARY_PATH, ...
  // Starts the program detached with the arguments and the environment; false when it did not
  // start.
  std::function<bool(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment)>
      startDetached;
  // Starts the browser detached as the user; false (with the cause) when it did not start.
  std::function<bool(const BrowserLaunchAsUser& launch, QString* failure)> startAsUser;

  // The real system: "/bin", "/sbin", "/usr/bin", PATH, "/proc", the parent, the real starts.
  static BrowserLauncherSettings System();
};

// The real start as the login user: a detached child in a session of its own with the user's
// groups and ids from the password database, in the user's home (or "/"), standard streams on
// /dev/null, no other descriptor, and an environment built from nothing. No shell is involved.
bool StartBrowserAsUser(const BrowserLaunchAsUser& launch, QString* failure);

// The link written back fully percent-encoded after a tolerant parse: the scheme, the host and
// the delimiters stay, blanks, non-ASCII letters and characters a URL may not hold are encoded.
QString EncodeBrowserLink(const QString& link);

class BrowserLauncher {
 public:
  using LogFunction = std::function<void(const QString& text)>;
  using ShowFunction = std::function<void(const QString& link)>;

  BrowserLauncher(BrowserLauncherSettings settings, LogFunction log, ShowFunction showError);

  void OpenUrl(const QString& link);
  void OpenUrlAsCurrentUser(const QString& link);
  void OpenUrlAsLoginUser(const QString& link, const QString& user);
  void OpenUrlWithSu(const QString& link, const QString& user, const QStringList& environment);
  bool FindSessionEnvironment(QStringList& environment);
  bool FindBrowser(QString& path);
  bool FindSecureExecutable(const QString& name, QString& path, QString& reason);

 private:
  BrowserLauncherSettings m_settings;
  LogFunction m_log;
  ShowFunction m_showError;
};
