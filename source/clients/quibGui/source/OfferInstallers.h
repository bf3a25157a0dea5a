// The installers behind the two offers. quibl downloads and runs no installer of its own: each
// one only opens the offer's web page in the desktop user's browser (through the interface
// manager's link opener), where the other product or the partner offers its own downloads.
// Only absolute http and https links are opened. Created by the client's task controller, one
// per accepted offer, started once and released.
#pragma once

#include <QString>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph::bl {

// The class identifiers; QueryInterface answers them with the installer itself.
inline constexpr oqa::clsid_t kOzvYixInstallerClassId = 0x4a278114;
inline constexpr oqa::clsid_t kMorvikBrowserInstallerClassId = 0x524fc369;

// The interface entry by which an installer's class identifier reaches it.
template <oqa::iid_t Id>
class OfferInstallerEntry : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = Id;

 protected:
  ~OfferInstallerEntry() = default;
};

// What both installers share: the allocator, the tracer, the locator and the checked opening.
class OfferInstallerBase : public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  // An absolute http or https link with a host: the only links an installer opens.
  static bool IsWebLink(const QString& link);

 protected:
  // Takes the allocator and the tracer (GetInterfaceException "Can't get interface" without
  // either) and keeps the locator.
  OfferInstallerBase(oqa::IServiceLocator* locator, const char* tag, const char* className);
  ~OfferInstallerBase();
  OfferInstallerBase(const OfferInstallerBase&) = delete;
  OfferInstallerBase& operator=(const OfferInstallerBase&) = delete;

  // Hands a web link to the desktop user's browser (true); any other link is refused with
  // "Can't get av installer url with status 0x80000046" (false).
  bool OpenOfferLink(const QString& link);
  // "Can't get av installer url with status 0x" and the code, at the error level.
  void LogLinkFailure(oqa::result_t code);
  // Runs the body; an exception is logged with the tag and gives false.
  template <class Body>
  bool Guarded(const Body& body) noexcept {
    try {
      return body();
    } catch (...) {
      LogException();
      return false;
    }
  }
  void LogException() noexcept;
  // The tag's prefix and the text, at the level.
  void Trace(oqa::tracer::TraceLevel level, const QString& text);

 private:
  const char* m_tag;
  const char* m_className;
};

// The product offer's installer: opens the offer link of the settings (GetAvShowUrl).
class OzvYixInstaller : public OfferInstallerBase,
                        public oqa::Implements<OfferInstallerEntry<kOzvYixInstallerClassId>> {
 public:
  using Wrapper = oqa::Object<OzvYixInstaller, oqa::LocatorObjectFactory>;
  using ClassEntry = OfferInstallerEntry<kOzvYixInstallerClassId>;
  static constexpr oqa::clsid_t kClassId = kOzvYixInstallerClassId;

  explicit OzvYixInstaller(oqa::IServiceLocator* locator);

  // Reads the offer link from the settings manager and opens it: true when it was handed to the
  // browser; a failure is logged with its code.
  bool Start();
};

// The partner browser offer's installer: opens the fixed https link of the maker's redirect
// service. The two choices are kept; the partner's page offers its own downloads.
class MorvikBrowserInstaller
    : public OfferInstallerBase,
      public oqa::Implements<OfferInstallerEntry<kMorvikBrowserInstallerClassId>> {
 public:
  using Wrapper = oqa::Object<MorvikBrowserInstaller, oqa::LocatorObjectFactory>;
  using ClassEntry = OfferInstallerEntry<kMorvikBrowserInstallerClassId>;
  static constexpr oqa::clsid_t kClassId = kMorvikBrowserInstallerClassId;

  explicit MorvikBrowserInstaller(oqa::IServiceLocator* locator);

  void SetInstallBrowser(bool install) { m_installBrowser = install; }
  void SetInstallSearchSettings(bool install) { m_installSearchSettings = install; }
  bool GetInstallBrowser() const { return m_installBrowser; }
  bool GetInstallSearchSettings() const { return m_installSearchSettings; }

  // The partner's link: "https://" + host + "/?act-pid=zeph&ppcs-id=&act-pv=20.0&act-local=ru&
  // target=morvikbrowser".
  static QString OfferLink(const QString& host);
  // Opens the link of the configured host: true when it was handed to the browser.
  bool Start();

 private:
  bool m_installBrowser = false;
  bool m_installSearchSettings = false;
};

}  // namespace zeph::bl
