// The proxy settings: the configured proxy, proxy resolution and the scrambled credential cache.
#include "source/platform/proxy_settings.h"

#include <cstring>
#include <ios>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object_factory.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "secret_memory.h"
#include "source/platform/native_proxy_resolver.h"
#include "source/platform/proxy_config.h"

namespace zeph {

using app_core::IMemoryCryptor;
using network_services::ProxyEntry;
using network_services::ProxyList;
using oqa::objptr_t;
using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::string_t;
using oqa::types::u16string_t;
using oqa::types::vector_t;
namespace rc = oqa::rc;

// Serves proxies and their credentials to the network code. SetProxyConfig reads the configuration
// into configured_ and registers this object as a proxy source; ResolveProxy then lists the
// configured proxy and those the native resolver finds, and caches their credentials.
// GetProxyCredentials answers from that cache or asks the requester and remembers the answer, a
// refusal included. User names and passwords stay scrambled in configured_ and cache_ and are
// decrypted for each answer. cache_mutex_ guards cache_, which InvalidateProxyCache empties.
#define PROXY_TAG "zph: proxy: "

namespace {

using Bytes = vector_t<std::uint8_t>;

// The text's UTF-16 units and a terminating zero unit, scrambled into out.
result_t EncryptString(IMemoryCryptor* cryptor, const u16string_t& text, Bytes& out) {
  out.clear();
  if (!cryptor) return rc::kInvalidArgument;
  // The extra unit is the terminator, so an empty text still gives 2 bytes to encrypt and "ab"
  // gives 6.
  const std::uint64_t size = (text.size() + 1) * sizeof(char16_t);
  Bytes plain;
  // Declared after the buffer, so it is destroyed first and wipes memory that still exists.
  detail::WipeOnExit<Bytes> wipe(plain);
  plain.append_zeros(size);
  if (!text.empty()) std::memcpy(plain.data(), text.data(), text.size() * sizeof(char16_t));
  return cryptor->Encrypt(plain.begin(), plain.end(), &out);
}

// The text up to its first zero unit.
result_t DecryptString(IMemoryCryptor* cryptor, const Bytes& bytes, u16string_t& out) {
  // Wiping has to come before clear: for a string it covers the current size only, which is zero
  // afterwards.
  detail::Wipe(out);
  out.clear();
  if (!cryptor) return rc::kInvalidArgument;
  Bytes plain;
  detail::WipeOnExit<Bytes> wipe(plain);
  const result_t r = cryptor->Decrypt(bytes.begin(), bytes.end(), &plain, 0);
  if (oqa::Failed(r)) return r;
  // EncryptString writes at least the terminator, so fewer bytes than one unit cannot be its
  // output and count as an error, not as an empty text.
  if (plain.size() < sizeof(char16_t)) return rc::kBufferTooSmall;
  const std::uint64_t units = plain.size() / sizeof(char16_t);
  std::uint64_t length = 0;
  // Units are copied out with memcpy because a byte buffer promises no alignment for char16_t. The
  // 6 bytes of "ab" and its terminator give length 2; without a zero unit all whole units become
  // the text, and an odd last byte is dropped.
  for (; length < units; ++length) {
    char16_t unit;
    std::memcpy(&unit, plain.data() + length * sizeof(char16_t), sizeof unit);
    if (unit == 0) break;
  }
  out.resize(length);
  if (length != 0) std::memcpy(out.data(), plain.data(), length * sizeof(char16_t));
  return rc::kOk;
}

// Only ASCII letters are folded, so "Proxy.local" equals "PROXY.LOCAL", while other letters must
// match exactly. Names are compared as text, without resolving them: a host name and its IP
// address are different hosts here.
bool SameHost(const u16string_t& a, const u16string_t& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::uint64_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - (u'a' - u'A'));
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - (u'a' - u'A'));
    if (x != y) return false;
  }
  return true;
}

// Host and port are kept, because GetProxyCredentials needs them for the lookup that follows.
void ClearCredentials(ProxyEntry& entry) noexcept {
  entry.userName.clear();
  detail::Wipe(entry.password);
  entry.password.clear();
  entry.scrambledUserName.clear();
  entry.scrambledPassword.clear();
}

}  // namespace

ProxySettingsImpl::ProxySettingsImpl(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), cache_(GetAllocator()) {
  // Recursive because GetProxyCredentials holds the mutex while it calls the requester: a call
  // back into this object on the same thread would deadlock on a plain mutex.
  oqa::sync::InitRecursiveMutex(&cache_mutex_);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << PROXY_TAG "ProxySettingsImpl " << static_cast<const void*>(this) << " was created";
}

ProxySettingsImpl::~ProxySettingsImpl() {
  ::pthread_mutex_destroy(&cache_mutex_);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << PROXY_TAG "ProxySettingsImpl " << static_cast<const void*>(this) << " was destroyed";
}

result_t ProxySettingsImpl::ReservedSlot4() { return rc::kFalse; }

// When the second encryption fails, the first output stays filled, so callers have to discard both
// on failure. They do so by passing local objects and moving them on only after success.
result_t ProxySettingsImpl::EncryptCredentials(const u16string_t& userName,
                                               const u16string_t& password,
                                               Bytes& scrambledUserName, Bytes& scrambledPassword) {
  scrambledUserName.clear();
  scrambledPassword.clear();
  objptr_t<IMemoryCryptor> cryptor;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, cryptor);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << PROXY_TAG "Can't get memory cryptor with error 0x"
                                        << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // In the messages here and in DecryptCredentials, proxy1 is the user name and proxy2 the
  // password, which keeps the nature of the data out of the trace.
  r = EncryptString(cryptor.get(), userName, scrambledUserName);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << PROXY_TAG "Can't encrypt proxy1 with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = EncryptString(cryptor.get(), password, scrambledPassword);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << PROXY_TAG "Can't encrypt proxy2 with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  return rc::kOk;
}

// Gives both values or neither: the outputs are emptied first, and a password that cannot be
// decrypted takes the decrypted user name with it.
result_t ProxySettingsImpl::DecryptCredentials(const Bytes& scrambledUserName,
                                               const Bytes& scrambledPassword,
                                               u16string_t& userName, u16string_t& password) {
  userName.clear();
  detail::Wipe(password);
  password.clear();
  objptr_t<IMemoryCryptor> cryptor;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, cryptor);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << PROXY_TAG "Can't get memory cryptor with error 0x"
                                        << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = DecryptString(cryptor.get(), scrambledUserName, userName);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << PROXY_TAG "Can't decrypt proxy1 with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = DecryptString(cryptor.get(), scrambledPassword, password);
  if (oqa::Failed(r)) {
    userName.clear();
    OQA_TRACE(GetTracer(), kTraceError)
        << PROXY_TAG "Can't decrypt proxy2 with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  return rc::kOk;
}

// Works on local objects until reading, parsing and encrypting have all succeeded, so a failure on
// the way leaves the earlier content of configured_ in place.
result_t ProxySettingsImpl::ReadProxyConfig(const char16_t* path) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (!path || path[0] == 0) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Proxy config path is empty";
      return rc::kInvalidArgument;
    }
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Parse proxy config <" << path << ">";

    objptr_t<oqa::IFileFactory> files;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), kPlainFileFactoryServiceKey, files);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't get file factory interface with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    objptr_t<oqa::IIO> io;
    r = files->CreateFile(path, oqa::kAccessRead, 1, oqa::kOpenExisting, oqa::kOpenInputFile,
                          io.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceWarning) << PROXY_TAG "Can't open proxy config <" << path
                                       << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // The file holds the plain password: its bytes are overwritten before they are freed.
    string_t content(GetAllocator());
    detail::WipeOnExit<string_t> wipe_content(content);
    r = oqa::filesystem::ReadInputStream(io.get(), kProxyConfigLimit, content);
    io = nullptr;
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't read proxy config <" << path
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }

    u16string_t server;
    std::uint16_t port = 0;
    u16string_t userName;
    u16string_t password;
    // The guards stand after the strings they watch and so run before those are destroyed. They
    // wipe the size the string has at that moment, so the strings must not be shortened or cleared
    // earlier in this scope.
    detail::WipeOnExit<u16string_t> wipe_user(userName);
    detail::WipeOnExit<u16string_t> wipe_password(password);
    {
      ProxyConfigImpl config(GetServiceLocator());
      r = config.Parse(content, &server, &port, &userName, &password);
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceInfo)
          << PROXY_TAG "Can't parse proxy data from config <" << path << ">";
      return r;
    }

    Bytes scrambledUserName;
    Bytes scrambledPassword;
    r = EncryptCredentials(userName, password, scrambledUserName, scrambledPassword);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << PROXY_TAG "Can't encrypt proxy with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // The host last: only a complete configuration counts as one.
    configured_.scrambledUserName = std::move(scrambledUserName);
    configured_.scrambledPassword = std::move(scrambledPassword);
    configured_.port = port;
    configured_.authMethod = 0;
    configured_.kind = 1;
    // Parse succeeds only with a server, so the host is not empty here, and a non-empty host is
    // what ResolveProxy takes as the sign of a configuration.
    configured_.host = server;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, PROXY_TAG)
}

// The outcome of the read chooses the kind of registration: exclusive with a usable configuration,
// one source among others without. Apart from the refusals returned at once, a read error is not
// passed on; the caller gets the result of the registration.
result_t ProxySettingsImpl::SetProxyConfig(const char16_t* path) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    objptr_t<network_services::IProxySourceRegistry> registry;
    // Fetched before the file is read, so that without a registry configured_ stays as it was.
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, registry);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't get proxy source interface with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    network_services::IProxyDetector* const detector = this;
    const result_t read = ReadProxyConfig(path);
    // A configuration that is no regular file or too large ends the start: it is named there.
    if (oqa::filesystem::IsInputRefusal(read)) return read;
    if (oqa::Succeeded(read)) {
      r = registry->SetExclusiveProxySource(detector);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't set exclusive proxy source with error 0x"
                                       << std::hex << static_cast<unsigned>(r);
      }
    } else {
      // The object is still useful without a configuration, since ResolveProxy goes on to the
      // native resolver.
      r = registry->AddProxySource(detector);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't add proxy source with error 0x"
                                       << std::hex << static_cast<unsigned>(r);
      }
    }
    return r;
  }
  OQA_CATCH_ALL_RETURN(tracer, PROXY_TAG)
}

// Returns cache_.size() when nothing matches, so callers compare with that before indexing. They
// must hold cache_mutex_, and the index is good only until the cache changes.
std::uint64_t ProxySettingsImpl::FindCached(const u16string_t& host, std::uint16_t port) const {
  std::uint64_t i = 0;
  for (; i < cache_.size(); ++i) {
    if (cache_[i].port == port && SameHost(cache_[i].host, host)) break;
  }
  return i;
}

result_t ProxySettingsImpl::AddCredentialsToCache(const ProxyEntry& entry) {
  oqa::ITracer* const tracer = GetTracer();
  // An entry without a user name is not stored: a stored one would later be handed out as the
  // answer, and GetProxyCredentials would not ask the requester.
  if (entry.userName.empty()) {
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Skip proxy caching due empty creds";
    return rc::kOk;
  }
  const unsigned port = entry.port;
  OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Add creds to cache for proxy host <"
                                << entry.host.c_str() << ":" << port << ">";
  oqa::sync::MutexLock lock(&cache_mutex_);
  // The first entry for a host and port wins, even if it is a refusal or holds other credentials;
  // new ones are taken only after InvalidateProxyCache.
  if (FindCached(entry.host, entry.port) != cache_.size()) {
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Already cached";
    return rc::kOk;
  }
  CachedCredentials cached;
  cached.host = entry.host;
  cached.port = entry.port;
  const result_t r = EncryptCredentials(entry.userName, entry.password, cached.scrambledUserName,
                                        cached.scrambledPassword);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << PROXY_TAG "Can't encrypt proxy with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // Added only once both parts are encrypted, so the cache gets no half-filled entry.
  cache_.push_back(std::move(cached));
  OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Credentials were added to cache for proxy host <"
                                << entry.host.c_str() << ":" << port << ">";
  return rc::kOk;
}

// Appends to the caller's list without clearing it: first the configured proxy, then what the
// native resolver adds. A configured proxy that cannot be decrypted ends the call, while a missing
// native resolver is only traced.
result_t ProxySettingsImpl::ResolveProxy(const u16string_t* url, void*, void*, ProxyList* list) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (!list) return rc::kInvalidArgument;
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Resolving proxy for URL <"
                                  << (url ? url->c_str() : nullptr) << ">...";
    if (!configured_.host.empty()) {
      ProxyEntry entry;
      entry.host = configured_.host;
      entry.port = configured_.port;
      entry.authMethod = configured_.authMethod;
      entry.kind = configured_.kind;
      const result_t r =
          DecryptCredentials(configured_.scrambledUserName, configured_.scrambledPassword,
                             entry.userName, entry.password);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't decrypt proxy with error 0x" << std::hex
                                       << static_cast<unsigned>(r);
        return r;
      }
      list->push_back(entry);
    }

    objptr_t<platform_lib::IProxyResolver> resolver;
    result_t r =
        platform_lib::CreateNativeProxyResolver(GetServiceLocator(), nullptr, resolver.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't create native proxy resolver with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
    } else {
      // The list decides what was found, not the result of this call; an empty list is also a
      // success.
      resolver->Resolve(url, 1, list);
      resolver = nullptr;
    }

    if (list->empty()) {
      OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "No proxy found";
      return rc::kOk;
    }
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "List of discovered proxies:";
    for (std::uint64_t i = 0; i < list->size(); ++i) {
      const ProxyEntry& entry = (*list)[i];
      // The port comes before std::hex in the chain, which would otherwise show 8080 as 1f90.
      OQA_TRACE(tracer, kTraceInfo)
          << PROXY_TAG << static_cast<unsigned long long>(i) + 1 << ") host <" << entry.host.c_str()
          << ">, port <" << static_cast<unsigned>(entry.port) << ">, auth method <0x" << std::hex
          << static_cast<unsigned>(entry.authMethod) << ">";
      // The result is ignored on purpose of the flow: the list is complete without the cache, and
      // credentials that were not stored are asked for in GetProxyCredentials.
      AddCredentialsToCache(entry);
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, PROXY_TAG)
}

result_t ProxySettingsImpl::GetProxyCredentials(void*, ProxyEntry* entry) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (!entry) return rc::kInvalidArgument;
    const unsigned port = entry->port;
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Credentials are requested for proxy host <"
                                  << entry->host.c_str() << ":" << port << ">";
    // Old values go first, so a refusal or an error returns an entry without credentials, and the
    // requester does not see the old ones.
    ClearCredentials(*entry);

    // Held while the user answers: a second request waits for this one's answer.
    oqa::sync::MutexLock lock(&cache_mutex_);
    const std::uint64_t found = FindCached(entry->host, entry->port);
    if (found != cache_.size()) {
      OQA_TRACE(tracer, kTraceInfo)
          << PROXY_TAG "Found cache for proxy host <" << entry->host.c_str() << ":" << port << ">";
      // Has to be tested before decrypting, because a refused entry holds no scrambled data. The
      // refusal lasts until InvalidateProxyCache, and until then the user is not asked again for
      // this host and port.
      if (cache_[found].refused != 0) {
        OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Cached auth was canceled";
        return rc::kCancelled;
      }
      const result_t r =
          DecryptCredentials(cache_[found].scrambledUserName, cache_[found].scrambledPassword,
                             entry->userName, entry->password);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't decrypt proxy with error 0x" << std::hex
                                       << static_cast<unsigned>(r);
        return r;
      }
      OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Cache auth provided";
      return rc::kOk;
    }

    objptr_t<IProxyRequester> requester;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, requester);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't get proxy requester with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    ProxyCredentials credentials;
    r = requester->RequestProxyCredentials(entry, &credentials);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't get proxy credentials with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // The cache may have changed meanwhile on this thread; nothing found above is used again.
    CachedCredentials cached;
    cached.host = entry->host;
    cached.port = entry->port;
    // kFalse passes the Failed test above, so the refusal needs its own check; otherwise it would
    // go on as an answer with credentials.
    if (r == rc::kFalse) {
      OQA_TRACE(tracer, kTraceWarning) << PROXY_TAG "User don't want to enter proxy credentials";
      cached.refused = 1;
      cache_.push_back(std::move(cached));
      return rc::kCancelled;
    }
    r = EncryptCredentials(credentials.userName, credentials.password, cached.scrambledUserName,
                           cached.scrambledPassword);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << PROXY_TAG "Can't encrypt proxy with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // No second lookup is made. If a nested call has added the same host and port meanwhile,
    // FindCached keeps finding that earlier entry.
    cache_.push_back(std::move(cached));
    // Filled in only after encryption has succeeded, so a failed call leaves the entry without
    // credentials.
    entry->userName = credentials.userName;
    entry->password = credentials.password;
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Credentials were added for proxy host <"
                                  << entry->host.c_str() << ":" << port << ">";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, PROXY_TAG)
}

// The provider's cache is invalidated first and the own cache emptied last, so an error on the way
// leaves cache_ as it was. configured_ is not touched: the next ResolveProxy caches its
// credentials again if they include a user name.
result_t ProxySettingsImpl::InvalidateProxyCache() {
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Invalidate proxy cache";
    objptr_t<network_services::IProxyProvider> provider;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, provider);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't get proxy provider with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    objptr_t<network_services::IProxyCacheInvalidator> invalidator;
    r = oqa::QueryInterfaceAs(provider.get(), invalidator);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't get proxy cache inval with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = invalidator->InvalidateCache();
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << PROXY_TAG "Can't invalidate proxy cache with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    {
      // Taken for the clearing alone, so the mutex is not held during the call to the provider.
      oqa::sync::MutexLock lock(&cache_mutex_);
      cache_.clear();
    }
    OQA_TRACE(tracer, kTraceInfo) << PROXY_TAG "Invalidate proxy cache done";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, PROXY_TAG)
}

result_t GetProxySettingsFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                 oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<ProxySettingsImpl>(ProxySettingsImpl::kClassId, locator, clsid,
                                                     out);
}

}  // namespace zeph
