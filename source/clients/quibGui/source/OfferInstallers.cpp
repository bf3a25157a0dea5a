// The offers' installers: the offer's link checked and handed to the link opener.
#include "OfferInstallers.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "guiManager.h"
#include "gui_client_service.h"
#include "quibl/constants.h"
#include "source/stores/settings_manager.h"

namespace zeph::bl {

namespace {

// Opens the web page behind an accepted offer and logs how that went. Each Start builds or reads
// its own link, then goes through OpenOfferLink, which checks it with IsWebLink before the gui
// manager gets it. Guarded wraps both Start bodies, so an exception ends as a log line and false
// instead of reaching the caller. The shared base also keeps the tag that opens each trace line,
// which tells the two installers apart in one log.
constexpr char kOfferInstallerPrefix[] = "zph: ";
constexpr char kOzvYixInstallerTag[] = "ozvyix_trial: ";
constexpr char kMorvikInstallerTag[] = "mrvikBrowser: ";

// Gives the 32 bits of the code as bare hex digits. The caller's text already ends in "0x", so a
// refused link reads 0x80000046.
QString OfferInstallerHex(oqa::result_t code) {
  return QString::number(static_cast<std::uint32_t>(code), 16);
}

}  // namespace

// The tag and the class name are kept as pointers, not copied, so they must outlive the object.
// Both derived classes pass constants that live as long as the program.
OfferInstallerBase::OfferInstallerBase(oqa::IServiceLocator* locator, const char* tag,
                                       const char* className)
    : ObjectRootEx(locator), m_tag(tag), m_className(className) {
  OQA_TRACE(GetTracer(), oqa::tracer::kTraceDebug)
      << kOfferInstallerPrefix << m_tag << m_className << " " << static_cast<const void*>(this)
      << " was created";
}

OfferInstallerBase::~OfferInstallerBase() {
  OQA_TRACE(GetTracer(), oqa::tracer::kTraceDebug)
      << kOfferInstallerPrefix << m_tag << m_className << " " << static_cast<const void*>(this)
      << " was destroyed";
}

bool OfferInstallerBase::IsWebLink(const QString& link) {
  const QUrl url(link, QUrl::TolerantMode);
  // Each test stops another kind of text: "page.html" has no scheme and is relative, and a file
  // link with three slashes has no host. An empty link ends here too.
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  // QUrl gives the scheme in lower case, so a link starting with "HTTPS" passes as well.
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool OfferInstallerBase::OpenOfferLink(const QString& link) {
  if (!IsWebLink(link)) {
    LogLinkFailure(oqa::rc::kInvalidArgument);
    return false;
  }
  // OpenUrl gets the text as it came, not the parsed form. Nothing comes back from it here, so
  // true means handed over, not that a page was shown.
  ICIDataSingleton<guiManager>::Instance()->OpenUrl(link);
  return true;
}

void OfferInstallerBase::LogLinkFailure(oqa::result_t code) {
  Trace(oqa::tracer::kTraceError,
        QStringLiteral("Can't get av installer url with status 0x") + OfferInstallerHex(code));
}

void OfferInstallerBase::LogException() noexcept {
  const std::string prefix = std::string(kOfferInstallerPrefix) + m_tag + "Exception caught => ";
  oqa::HandleException(GetTracer(), prefix.c_str());
}

// The UTF-8 copy has a name because the string_view only points into it and the bytes must last
// until the line is written.
void OfferInstallerBase::Trace(oqa::tracer::TraceLevel level, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  OQA_TRACE(GetTracer(), level) << kOfferInstallerPrefix << m_tag
                                << std::string_view(utf8.constData(), utf8.size());
}

OzvYixInstaller::OzvYixInstaller(oqa::IServiceLocator* locator)
    : OfferInstallerBase(locator, kOzvYixInstallerTag, "OzvYixInstaller") {}

bool OzvYixInstaller::Start() {
  return Guarded([this] {
    oqa::result_t found = oqa::rc::kOk;
    oqa::objptr_t<ISettingsManager> settings;
    settings.attach(QueryClientService<ISettingsManager>(GetServiceLocator(), &found));
    oqa::types::u16string_t link(GetAllocator());
    // Without a settings manager the lookup's own code stands in for the read, so one test covers
    // both failures.
    const oqa::result_t read = settings ? settings->GetAvShowUrl(&link) : found;
    if (oqa::Failed(read)) {
      LogLinkFailure(read);
      return false;
    }
    const QString text = QString::fromUtf16(link.data(), static_cast<int>(link.size()));
    // Logged before the check, so a refused link can still be found in the log.
    Trace(oqa::tracer::kTraceInfo, QStringLiteral("Av installer url <%1>").arg(text));
    return OpenOfferLink(text);
  });
}

MorvikBrowserInstaller::MorvikBrowserInstaller(oqa::IServiceLocator* locator)
    : OfferInstallerBase(locator, kMorvikInstallerTag, "MorvikBrowserInstaller") {}

// The host is put in unchanged. An empty one gives a link without a host, which IsWebLink then
// refuses.
QString MorvikBrowserInstaller::OfferLink(const QString& host) {
  return QStringLiteral("https://") + host +
         QStringLiteral("/?act-pid=zeph&ppcs-id=&act-pv=20.0&act-local=ru&target=morvikbrowser");
}

bool MorvikBrowserInstaller::Start() {
  return Guarded([this] {
    // The partner's page offers both downloads itself; the choices are only noted.
    Trace(oqa::tracer::kTraceInfo, QStringLiteral("Install browser <%1>, search settings <%2>")
                                       .arg(m_installBrowser ? 1 : 0)
                                       .arg(m_installSearchSettings ? 1 : 0));
    return OpenOfferLink(OfferLink(QString::fromUtf8(quibl::constants::kPartnerLinkHost)));
  });
}

}  // namespace zeph::bl
