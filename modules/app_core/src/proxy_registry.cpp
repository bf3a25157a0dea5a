// The network library's proxy side: the product's proxy sources, the proxies they give per
// scheme and host (cached without credentials), and the invalidation of that cache.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/network_proxy.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using network_services::IProxyDetector;
using network_services::ProxyEntry;
using network_services::ProxyList;
using oqa::objptr_t;
using oqa::result_t;
namespace rc = oqa::rc;

// Answers which proxies serve a URL by asking the registered detectors once per destination and
// remembering a reduced copy of their answer. GetProxies looks in the cache under the lock, asks
// the detectors without it, then locks again to store the result. Changing the sources empties the
// cache, since its entries came from the earlier set.
#define PROXY_TAG "zph: netproxy: "

// "scheme://host:port" of a URL: proxies are chosen per destination, not per path.
std::u16string CacheKey(const char16_t* url) {
  std::u16string s(url);
  std::size_t start = s.find(u"://");
  start = start == std::u16string::npos ? 0 : start + 3;
  const std::size_t end = s.find_first_of(u"/?#", start);
  if (end != std::u16string::npos) s.resize(end);
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return s;
}

class ProxyRegistry : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<network_services::IProxyProvider,
                                             network_services::IProxyCacheInvalidator,
                                             network_services::IProxySourceRegistry> {
 public:
  using ObjectRootEx::ObjectRootEx;

  // Appends to the caller's list and leaves what is already there. A failing detector is only
  // traced, so the result is kOk even when no proxy was found.
  result_t GetProxies(const char16_t* url, ProxyList* list) override try {
    if (!url || !list) return rc::kInvalidArgument;
    const std::u16string key = CacheKey(url);
    // Holds its own references, so the detectors stay alive while they are asked outside the lock,
    // even if the exclusive one is replaced meanwhile.
    std::vector<objptr_t<IProxyDetector>> sources;
    {
      std::lock_guard lock(mutex_);
      auto cached = cache_.find(key);
      if (cached != cache_.end()) {
        for (const ProxyEntry& e : cached->second) list->push_back(e);
        return rc::kOk;
      }
      if (exclusive_) {
        sources.push_back(exclusive_);
      } else {
        sources = sources_;
      }
    }
    // The detectors are asked without the lock: one may ask the user for credentials.
    const oqa::types::u16string_t text(url);
    ProxyList found;
    for (const auto& source : sources) {
      const result_t r = source->ResolveProxy(&text, nullptr, nullptr, &found);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), oqa::tracer::kTraceWarning)
            << PROXY_TAG "A proxy source failed with error 0x" << std::hex << r;
      }
    }
    std::vector<ProxyEntry> plain;
    for (const ProxyEntry& e : found) {
      ProxyEntry copy;
      copy.host = e.host;
      copy.port = e.port;
      copy.authMethod = e.authMethod;
      copy.kind = e.kind;
      plain.push_back(std::move(copy));
    }
    for (const ProxyEntry& e : plain) list->push_back(e);
    std::lock_guard lock(mutex_);
    // Two threads may resolve the same key at once; emplace keeps the entry stored first, and each
    // caller still gets the list it resolved.
    cache_.emplace(key, std::move(plain));
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)

  result_t InvalidateCache() override try {
    // Declared before the lock so that it is destroyed after the unlock: the old entries are freed
    // without holding up other callers.
    std::map<std::u16string, std::vector<ProxyEntry>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(cache_);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)

  result_t SetExclusiveProxySource(IProxyDetector* detector) override try {
    if (!detector) return rc::kInvalidArgument;
    std::lock_guard lock(mutex_);
    // From here on GetProxies asks this detector alone; those in sources_ stay registered but are
    // not consulted.
    exclusive_.copy_from(detector);
    cache_.clear();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)

  result_t AddProxySource(IProxyDetector* detector) override try {
    if (!detector) return rc::kInvalidArgument;
    std::lock_guard lock(mutex_);
    for (const auto& s : sources_) {
      // Identity is the pointer, and a repeated registration leaves the cache as it was.
      if (s.get() == detector) return rc::kAlreadyExists;
    }
    sources_.emplace_back(detector);
    cache_.clear();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)

 private:
  std::mutex mutex_;
  objptr_t<IProxyDetector> exclusive_;
  std::vector<objptr_t<IProxyDetector>> sources_;
  // Host, port and kind only: credentials are asked for when a proxy wants them, never kept.
  std::map<std::u16string, std::vector<ProxyEntry>> cache_;
};

}  // namespace

result_t CreateProxyRegistry(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<ProxyRegistry>(locator, out);
}

}  // namespace app_core
