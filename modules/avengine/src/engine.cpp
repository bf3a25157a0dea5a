// The engine object: Init loads the bases, CreateContext hands out scan contexts, engine
// information reports the bases; and the catalog cache manager over the verdict cache.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "io_scan.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/app_core/module_config.h"
#include "modules/avengine/services.h"

namespace avengine {
namespace {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

std::string ToUtf8(const oqa::types::u16string_t& text) {
  const char16_t* first = text.data();
  const char16_t* last = first + text.size();
  std::string out(oqa::text::Utf8LengthOfUtf16(first, last), '\0');
  oqa::text::WriteUtf16AsUtf8(first, last, out.data());
  return out;
}

template <class I>
oqa::objptr_t<I> TakeCallback(oqa::IServiceLocator* locator) {
  oqa::objptr_t<I> out;
  if (oqa::Failed(locator->GetService(I::kIid, 0, out.put_void()))) out = nullptr;
  return out;
}

// The file facts of an object, when its I/O has them.
bool IdentityOf(oqa::IIO* io, oqa::FileIdentity* facts) {
  oqa::objptr_t<oqa::IFileIdentity> identity;
  if (oqa::Failed(io->QueryInterface(oqa::IFileIdentity::kIid, identity.put_void())) || !identity) {
    return false;
  }
  return oqa::Succeeded(identity->GetIdentity(facts));
}

// The verdict-cache key of an object: its file facts, the partition and the bases.
CacheKey CacheKeyOf(const oqa::FileIdentity& facts, const Bases& bases) {
  const std::uint64_t partition = VerdictCache::Instance().partition();
  constexpr std::size_t kMaterial = 8 + sizeof facts + 32;
  std::uint8_t material[kMaterial];
  std::memcpy(material, &partition, 8);
  std::memcpy(material + 8, &facts, sizeof facts);
  std::memcpy(material + 8 + sizeof facts, bases.identity().data(), 32);
  // A file not yet known is asked for twice on its thread, before its context is made and again
  // by the context's scan: the key of the thread's last material is kept.
  thread_local struct {
    bool held = false;
    std::uint8_t material[kMaterial];
    CacheKey key;
  } last;
  if (last.held && std::memcmp(last.material, material, kMaterial) == 0) return last.key;
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  // A key is made for every object: the digest is fetched once and each thread keeps its
  // context. The fetched digest is given back when the module goes: the crypto library's own
  // clean-up at exit was registered before it, so it runs after.
  static const std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> sha256(
      EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                                &EVP_MD_CTX_free);
  unsigned int length = 0;
  if (!sha256 || !context || EVP_DigestInit_ex2(context.get(), sha256.get(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), material, sizeof material) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    EVP_Digest(material, sizeof material, digest, &length, EVP_sha256(), nullptr);
  }
  CacheKey key{};
  std::memcpy(key.data(), digest, key.size());
  std::memcpy(last.material, material, kMaterial);
  last.key = key;
  last.held = true;
  return key;
}

// Whether the verdict cache answers for objects scanned with these settings.
bool CacheAnswers(const EngineShared& shared, const ScanIoSettings& settings) {
  return shared.limits.verdict_cache && (settings.procmode == 1 || settings.procmode == 5);
}

class IoScanContext : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<IIOScanContext> {
 public:
  IoScanContext(std::shared_ptr<EngineShared> shared, Callbacks callbacks,
                oqa::IServiceLocator* locator)
      : shared_(std::move(shared)),
        callbacks_(std::move(callbacks)),
        links_(locator, shared_->tracer.get(), shared_->cloud) {}

  result_t ScanIo(oqa::IIO* io, const ScanIoSettings* settings) override try {
    if (!io || !settings || settings->size < ScanIoSettings::kSize) return rc::kInvalidArgument;
    std::uint64_t size = 0;
    if (oqa::Failed(io->GetSize(&size))) size = 0;
    const bool cacheable = CacheAnswers(*shared_, *settings);
    oqa::FileIdentity facts;
    bool keyed = cacheable && IdentityOf(io, &facts);
    CacheKey key = keyed ? CacheKeyOf(facts, *shared_->bases) : CacheKey{};
    if (keyed && VerdictCache::Instance().Contains(key)) return ReportCached(*settings, size);
    // A file that opens at its first use is opened now; when what it opened is not what it was
    // found as, the facts of the open file decide.
    if (const auto deferred = oqa::QueryInterfaceAs<oqa::IDeferredFile>(io)) {
      const result_t opened = deferred->OpenNow();
      if (oqa::Failed(opened)) return opened;
      oqa::FileIdentity now;
      const bool known = cacheable && IdentityOf(io, &now);
      if (known != keyed || (known && std::memcmp(&now, &facts, sizeof now) != 0)) {
        if (oqa::Failed(io->GetSize(&size))) size = 0;
        keyed = known;
        key = keyed ? CacheKeyOf(now, *shared_->bases) : CacheKey{};
        if (keyed && VerdictCache::Instance().Contains(key)) return ReportCached(*settings, size);
      }
    }
    IoScanJob job(*shared_, callbacks_, links_, *settings);
    const result_t r = job.ScanTop(io, size);
    if (keyed && oqa::Succeeded(r) && job.cacheable() && job.detections() == 0) {
      VerdictCache::Instance().Add(key);
    }
    return r;
  }
  OQA_CATCH_ALL_RETURN(shared_->tracer.get(), AVENGINE_TAG)

 private:
  // A cached clean verdict: the object is reported as scanned and clean without a read.
  result_t ReportCached(const ScanIoSettings& settings, std::uint64_t size) {
    ScanNode top =
        MakeScanObject(nullptr, std::string(settings.name.data(), settings.name.size()), size);
    const result_t begin = callbacks_.notify->OnScanBegin(top.ref.get());
    if (oqa::Failed(begin)) return begin;
    SetU32(top.impl->bag(), kPropertyAsyncObjectFlags, 0);
    callbacks_.notify->OnScanEnd(top.ref.get());
    if (callbacks_.async)
      callbacks_.async->OnAsyncScanCompleted(top.impl->async_context(), nullptr);
    return rc::kOk;
  }

  std::shared_ptr<EngineShared> shared_;
  Callbacks callbacks_;
  ScanLinks links_;
};

class Engine
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<IEngine, IEngineInit, IEngineInformation, IVerdictCacheQuery> {
 public:
  // Looked up for every object a scan thread scans: its references are stocked per thread inside
  // the scan threads' scopes.
  static constexpr bool kStockedReferences = true;

  using ObjectRootEx::ObjectRootEx;
  ~Engine() { VerdictCache::Instance().Save(); }

  result_t Init(const EngineSettings* settings) override try {
    if (!settings || settings->size < EngineSettings::kSize) return rc::kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_) return rc::kAlreadyDone;
    initialised_ = true;
    auto shared = std::make_shared<EngineShared>();
    shared->tracer.copy_from(GetTracer());
    std::vector<std::string> lines;
    shared->limits = ReadLimits(*app_core::GetModuleConfig(), &lines);
    for (const std::string& line : lines) {
      OQA_TRACE(GetTracer(), kTraceError) << AVENGINE_TAG << line;
    }
    shared->yara = std::make_unique<YaraLibrary>();
    if (!shared->yara->ok()) {
      OQA_TRACE(GetTracer(), kTraceError) << AVENGINE_TAG "Rules library can't be initialised";
      return rc::kOk;
    }
    BasesLocation location;
    location.folder = ToUtf8(settings->basesFolder);
    location.manifest_name = ToUtf8(settings->manifestFileName);
    location.cache_folder = ToUtf8(settings->basesCacheFolder);
    location.database_name = ToUtf8(settings->databaseFileName);
    if (location.manifest_name.empty()) location.manifest_name = "ozvbase.mft";
    std::string error, note;
    shared->bases = Bases::Load(location, &error, &note, &bases_read_error_);
    if (!shared->bases) {
      // Without verified bases nothing is scanned, so nothing is called clean.
      OQA_TRACE(GetTracer(), kTraceError) << AVENGINE_TAG << error;
      return rc::kOk;
    }
    std::size_t start = 0;
    while (start < note.size()) {
      const std::size_t nl = note.find('\n', start);
      const std::string line = note.substr(start, nl == std::string::npos ? nl : nl - start);
      OQA_TRACE(GetTracer(), kTraceInfo) << AVENGINE_TAG << line;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    const std::uint32_t timeout =
        shared->limits.timeout != 0 ? shared->limits.timeout : settings->deadLoopTimeout / 1000;
    shared->pool = std::make_unique<ScannerPool>(shared->bases->rules(), timeout);
    shared->cloud = std::make_shared<CloudQueue>(GetTracer());
    // The bases' cache folder may lie in a read-only product folder: the data folder is next.
    std::vector<std::string> cache_folders;
    if (!location.cache_folder.empty()) cache_folders.push_back(location.cache_folder);
    const std::string data_folder = ToUtf8(settings->dataFolder);
    if (!data_folder.empty()) cache_folders.push_back(data_folder);
    lines.clear();
    VerdictCache::Instance().Open(VerdictCacheIdentity(shared->bases->identity(), shared->limits),
                                  cache_folders, &lines);
    for (const std::string& line : lines) {
      OQA_TRACE(GetTracer(), kTraceWarning) << AVENGINE_TAG << line;
    }
    shared_ = std::move(shared);
    published_.store(shared_.get(), std::memory_order_release);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVENGINE_TAG)

  result_t GetInfo(EngineInformation* info) override {
    if (!info || info->size != EngineInformation::kSize) return rc::kInvalidArgument;
    const std::shared_ptr<EngineShared> shared = Shared();
    info->basesTime = shared ? shared->bases->time_ticks() : 0;
    info->basesTime2 = info->basesTime;
    info->recordCount = shared ? shared->bases->rule_count() + shared->bases->hash_count() : 0;
    return rc::kOk;
  }

  result_t GetBasesReadError(oqa::types::string_t* out) override try {
    if (!out) return rc::kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    out->assign(bases_read_error_.c_str());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVENGINE_TAG)

  result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag*, oqa::iid_t iid,
                         void** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    std::shared_ptr<EngineShared> shared = Shared();
    if (!shared) return kResultNoBases;
    if (!locator) return rc::kInvalidArgument;
    if (iid == IKernelMemoryContext::kIid) return CreateMemoryContext(shared, locator, out);
    if (iid != IIOScanContext::kIid) return rc::kNotSupported;
    Callbacks callbacks;
    callbacks.notify = TakeCallback<IObjectScanNotifications>(locator);
    callbacks.async = TakeCallback<IObjectScanAsyncEventHandler>(locator);
    callbacks.yield = TakeCallback<IYieldHandler>(locator);
    callbacks.modify = TakeCallback<IObjectModificationControl>(locator);
    if (!callbacks.notify) return rc::kInterfaceNotSupported;
    oqa::objptr_t<IIOScanContext> context;
    const result_t r = oqa::CreateSimpleObject<IoScanContext>(context, locator, std::move(shared),
                                                              std::move(callbacks), locator);
    if (oqa::Failed(r)) return r;
    *out = context.detach();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVENGINE_TAG)

  result_t HoldsCleanVerdict(const oqa::FileIdentity* facts,
                             const ScanIoSettings* settings) override try {
    if (!facts || !settings || settings->size < ScanIoSettings::kSize) {
      return rc::kInvalidArgument;
    }
    // Asked for every file of a rescan: the shared state as published once, without a lock or
    // a reference (it lives as long as the engine, which the caller holds).
    const EngineShared* const shared = published_.load(std::memory_order_acquire);
    if (!shared || !CacheAnswers(*shared, *settings)) return rc::kFalse;
    return VerdictCache::Instance().Contains(CacheKeyOf(*facts, *shared->bases)) ? rc::kOk
                                                                                 : rc::kFalse;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVENGINE_TAG)

 private:
  // Asked by every scan thread for every object's context, without a lock: the pointer is set
  // once, before it is published, and never again while the engine lives.
  std::shared_ptr<EngineShared> Shared() const {
    if (!published_.load(std::memory_order_acquire)) return nullptr;
    return shared_;
  }

  std::mutex mutex_;
  bool initialised_ = false;
  std::shared_ptr<EngineShared> shared_;  // written only by Init, before published_
  // shared_ once it is set; it is never replaced.
  std::atomic<const EngineShared*> published_{nullptr};
  std::string bases_read_error_;  // under mutex_
};

class CatalogCacheManager : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<ICatalogCacheManager> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t Flush() override {
    return VerdictCache::Instance().Save() ? rc::kOk : rc::kNotInitialized;
  }
  // The running system is partition 0; every other system has its own.
  result_t InitByOsExplorer(oqa::IServiceLocator*, oqa::IObject* explorer) override {
    VerdictCache::Instance().SetPartition(explorer ? 1 : 0);
    return rc::kOk;
  }
  result_t InitBySystemDiskId(oqa::IServiceLocator*, const char16_t* id,
                              std::uint32_t length) override {
    if (!id && length != 0) return rc::kInvalidArgument;
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::uint32_t i = 0; i < length; ++i) {
      h = (h ^ static_cast<std::uint16_t>(id[i])) * 1099511628211ull;
    }
    VerdictCache::Instance().SetPartition(h | 2);  // never 0 or 1
    return rc::kOk;
  }
};

constexpr oqa::iid_t kEngineIids[] = {IEngine::kIid, IEngineInformation::kIid,
                                      IVerdictCacheQuery::kIid};
constexpr oqa::service_id_t kEngineKeys[] = {kEngineServiceKey};
constexpr oqa::iid_t kCacheIids[] = {ICatalogCacheManager::kIid};

const app_core::ServiceRow kRows[] = {
    {"avengine::IEngine", kEngineServiceKey, kEngineIids, kEngineKeys,
     &app_core::CreateServiceObject<Engine>},
    {"ICatalogCacheManager",
     ICatalogCacheManager::kIid,
     kCacheIids,
     {},
     &app_core::CreateServiceObject<CatalogCacheManager>},
};

}  // namespace

void AppendServices(app_core::ServiceTable& table) {
  table.insert(table.end(), std::begin(kRows), std::end(kRows));
}

}  // namespace avengine
