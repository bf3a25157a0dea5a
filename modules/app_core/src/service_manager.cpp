// The service manager: the table's singletons made on first request, the creation handlers,
// and the locator chained into the program's root locator.
#include "modules/app_core/service_manager.h"
#include "component/oqa/text/conversion.h"
#include "modules/app_core/module_config.h"

#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/sync/read_mostly_lock.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/service_manager.h"

namespace app_core::service_manager {
namespace {

using oqa::objptr_t;
using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

#define SM_TAG "zph: qvm: "

using Strategy = oqa::CompositeServiceStrategy<oqa::ServiceStrategyAdapter<oqa::AllocatorProvider>,
                                               oqa::ServiceStrategyAdapter<oqa::TracerProvider>>;

// One row with its singleton. The row's mutex is the once-guard: it is held while the object is
// made and its handler runs, so a service is made at most once however many threads ask. The
// instance is set and dropped under both locks, and read under either: once made, the scanning
// threads that ask for it for every object read it side by side under the shared one.
struct RowState {
  explicit RowState(const ServiceRow& r) : row(r) {}
  ServiceRow row;
  std::recursive_mutex mutex;
  std::thread::id creator;  // the thread inside the creation, to refuse a recursive request
  // Read for every object a scan thread asks for the service: readers write no shared line.
  oqa::sync::ReadMostlyLock instance_mutex;
  objptr_t<oqa::IObject> instance;
};

// The table and the handlers. It is the locator chained into the root, so the chain keeps it
// alive; the manager handed to the program shuts it down, which breaks the cycle through the
// singletons (they hold the root locator).
class ServiceManagerCore : public oqa::ObjectRootEx<Strategy>,
                           public oqa::Implements<oqa::IServiceLocator, IServiceManager> {
 public:
  // Every lookup that reaches the chain holds it while it asks: from the scan threads, once for
  // every object. Their references are stocked per thread inside the scan threads' scopes.
  static constexpr bool kStockedReferences = true;

  ServiceManagerCore(oqa::IServiceLocator* locator, std::span<const TableBuilder> builders)
      : ObjectRootEx(locator), root_(locator) {
    ServiceTable table;
    for (TableBuilder build : builders) build(table);
    for (const ServiceRow& row : table) rows_.emplace_back(row);
    OQA_TRACE(GetTracer(), kTraceDebug) << SM_TAG "ServiceManagerCore " << this << " was created";
  }
  ~ServiceManagerCore() {
    Shutdown();
    OQA_TRACE(GetTracer(), kTraceDebug) << SM_TAG "ServiceManagerCore " << this << " was destroyed";
  }

  result_t Chain() {
    objptr_t<oqa::IServiceLocatorRegistry> chain;
    result_t r = oqa::GetServiceAs(root_.get(), 0, chain);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << SM_TAG "Can't get locator registry with error 0x" << std::hex << r;
      return r;
    }
    r = chain->AddServiceLocator(static_cast<oqa::IServiceLocator*>(this));
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << SM_TAG "Can't chain service manager with error 0x" << std::hex << r;
      return r;
    }
    chain_ = std::move(chain);
    return rc::kOk;
  }

  // Leaves the chain and drops every singleton; afterwards the locator answers nothing.
  void Shutdown() noexcept {
    objptr_t<oqa::IServiceLocatorRegistry> chain;
    {
      std::unique_lock lock(state_mutex_);
      if (closed_) return;
      closed_ = true;
      chain = std::move(chain_);
    }
    if (chain) chain->RemoveServiceLocator(static_cast<oqa::IServiceLocator*>(this));
    // Reverse order: later rows may use earlier ones while they go.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      objptr_t<oqa::IObject> instance;
      {
        std::lock_guard guard(it->mutex);
        std::unique_lock write(it->instance_mutex);
        instance = std::move(it->instance);
      }
      if (!instance) continue;
      if (objptr_t<IServiceHandler> handler = HandlerFor(it->row.service_id)) {
        handler->OnServiceReleased(it->row.service_id, instance.get());
      }
      OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "Releasing service <" << it->row.name << ">";
    }
    std::map<oqa::service_id_t, objptr_t<IServiceHandler>> handlers;
    {
      std::unique_lock lock(state_mutex_);
      handlers.swap(handlers_);
    }
    root_ = nullptr;
  }

  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (iid == IServiceManager::kIid) {
      if (IsClosed()) return rc::kInterfaceNotSupported;
      return QueryInterface(iid, out);
    }
    RowState* state = FindRow(iid, key);
    if (!state) return rc::kInterfaceNotSupported;
    objptr_t<oqa::IObject> instance;
    const result_t r = Instance(*state, instance);
    if (oqa::Failed(r)) return r;
    return instance->QueryInterface(iid, out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t ReservedSlot5() override { return rc::kNotImplemented; }

  result_t SetServiceHandler(oqa::service_id_t service_id, IServiceHandler* handler) override try {
    std::unique_lock lock(state_mutex_);
    if (closed_) return rc::kNotInitialized;
    if (handler) {
      handlers_[service_id] = objptr_t<IServiceHandler>(handler);
    } else {
      handlers_.erase(service_id);
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

 private:
  bool IsClosed() {
    std::shared_lock lock(state_mutex_);
    return closed_;
  }

  objptr_t<IServiceHandler> HandlerFor(oqa::service_id_t service_id) {
    std::shared_lock lock(state_mutex_);
    auto it = handlers_.find(service_id);
    return it == handlers_.end() ? objptr_t<IServiceHandler>() : it->second;
  }

  // (iid, key) from the row listing both; key 0 from the first row with the iid.
  RowState* FindRow(oqa::iid_t iid, oqa::service_id_t key) {
    for (RowState& state : rows_) {
      bool offers = false;
      for (oqa::iid_t id : state.row.iids) offers = offers || id == iid;
      if (!offers) continue;
      if (key == 0) return &state;
      for (oqa::service_id_t k : state.row.keys) {
        if (k == key) return &state;
      }
    }
    return nullptr;
  }

  result_t Instance(RowState& state, objptr_t<oqa::IObject>& out) {
    {
      std::shared_lock read(state.instance_mutex);
      if (state.instance) {
        if (IsClosed()) return rc::kInterfaceNotSupported;
        out = state.instance;
        return rc::kOk;
      }
    }
    std::lock_guard guard(state.mutex);
    if (IsClosed()) return rc::kInterfaceNotSupported;
    if (state.instance) {
      out = state.instance;
      return rc::kOk;
    }
    if (state.creator == std::this_thread::get_id()) {
      OQA_TRACE(GetTracer(), kTraceError)
          << SM_TAG "Service <" << state.row.name << "> was asked for while it is being created";
      return rc::kInvalidState;
    }
    state.creator = std::this_thread::get_id();
    struct ClearCreator {
      RowState& s;
      ~ClearCreator() { s.creator = std::thread::id(); }
    } clear{state};

    objptr_t<oqa::IObject> made;
    result_t r = state.row.create(root_.get(), made.put());
    if (oqa::Failed(r) || !made) {
      if (!oqa::Failed(r)) r = rc::kUnexpected;
      OQA_TRACE(GetTracer(), kTraceError) << SM_TAG "Can't create service <" << state.row.name
                                          << "> with error 0x" << std::hex << r;
      return r;
    }
    if (objptr_t<IServiceHandler> handler = HandlerFor(state.row.service_id)) {
      if (handler->GetFlags() & 1u) {
        r = handler->OnServiceCreated(state.row.service_id, made.get());
        if (oqa::Failed(r)) {
          OQA_TRACE(GetTracer(), kTraceError) << SM_TAG "Creation handler of <" << state.row.name
                                              << "> failed with error 0x" << std::hex << r;
          return r;
        }
      }
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "Service <" << state.row.name << "> was created";
    {
      std::unique_lock write(state.instance_mutex);
      state.instance = made;
    }
    out = std::move(made);
    return rc::kOk;
  }

  objptr_t<oqa::IServiceLocator> root_;
  std::deque<RowState> rows_;
  oqa::sync::ReadMostlyLock state_mutex_;  // guards closed_, chain_ and handlers_
  bool closed_ = false;
  objptr_t<oqa::IServiceLocatorRegistry> chain_;
  std::map<oqa::service_id_t, objptr_t<IServiceHandler>> handlers_;
};

// What the program holds: its release takes the table out of the root's chain.
class ServiceManager : public oqa::ObjectRootEx<Strategy>, public oqa::Implements<IServiceManager> {
 public:
  ServiceManager(oqa::IServiceLocator* locator, ServiceManagerCore* core)
      : ObjectRootEx(locator), holder_(static_cast<oqa::IServiceLocator*>(core)), core_(core) {}
  ~ServiceManager() {
    core_->Shutdown();
    OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "Service manager was released";
  }

  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    return core_->GetService(iid, key, out);
  }
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t ReservedSlot5() override { return rc::kNotImplemented; }
  result_t SetServiceHandler(oqa::service_id_t service_id, IServiceHandler* handler) override {
    return core_->SetServiceHandler(service_id, handler);
  }

 private:
  objptr_t<oqa::IServiceLocator> holder_;  // keeps core_ alive
  ServiceManagerCore* core_;
};

class ServiceManagerCreator : public oqa::ObjectRootEx<Strategy>,
                              public oqa::Implements<IServiceManagerCreator> {
 public:
  ServiceManagerCreator(oqa::IServiceLocator* locator, std::span<const TableBuilder> builders)
      : ObjectRootEx(locator), builders_(builders) {}

  result_t Create(oqa::IServiceLocator* locator, const zeph::bl::QvmConfig* config,
                  IServiceManager** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!locator || !config) return rc::kInvalidArgument;
    LoadConfig(*config);
    oqa::Object<ServiceManagerCore, oqa::LocatorObjectFactory>* raw = nullptr;
    result_t r = oqa::CreateObjectNoQuery<ServiceManagerCore>(locator, &raw, builders_);
    if (oqa::Failed(r)) return r;
    objptr_t<oqa::IServiceLocator> holder;
    holder.attach(static_cast<oqa::IServiceLocator*>(raw));
    ServiceManagerCore* core = raw;
    r = core->Chain();
    if (oqa::Failed(r)) {
      core->Shutdown();
      return r;
    }
    objptr_t<IServiceManager> manager;
    r = oqa::CreateObject<ServiceManager>(locator, manager, core);
    if (oqa::Failed(r)) {
      core->Shutdown();
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "Service manager was created";
    *out = manager.detach();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

 private:
  // config.qvm of the mod folder: every library of the module reads its element from it.
  void LoadConfig(const zeph::bl::QvmConfig& config) {
    const char16_t* first = config.moduleFolder.data();
    const char16_t* last = first + config.moduleFolder.size();
    std::string folder(oqa::text::Utf8LengthOfUtf16(first, last), '\0');
    oqa::text::WriteUtf16AsUtf8(first, last, folder.data());
    if (folder.empty()) return;
    std::string line;
    SetModuleConfig(ModuleConfig::Load(folder + "/config.qvm", &line));
    if (!line.empty()) {
      OQA_TRACE(GetTracer(), kTraceError) << SM_TAG << line;
    }
  }

  std::span<const TableBuilder> builders_;
};

class CreatorFactory : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<oqa::IObjectFactory> {
 public:
  explicit CreatorFactory(std::span<const TableBuilder> builders) : builders_(builders) {}
  result_t CreateInstance(oqa::IServiceLocator* locator, oqa::iid_t iid, void** out) override {
    return oqa::CreateObject<ServiceManagerCreator>(locator, iid, out, builders_);
  }

 private:
  std::span<const TableBuilder> builders_;
};

}  // namespace

result_t GetServiceManagerCreatorFactory(std::span<const TableBuilder> builders,
                                         oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                         oqa::IObjectFactory** out) noexcept {
  if (clsid == oqa::kTerminateClassId) std::terminate();
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (clsid != kServiceManagerCreatorClassId) return rc::kNotImplemented;
  objptr_t<oqa::IObjectFactory> factory;
  const result_t r = oqa::CreateSimpleObject<CreatorFactory>(factory, locator, builders);
  if (oqa::Failed(r)) return r;
  *out = factory.detach();
  return rc::kOk;
}

}  // namespace app_core::service_manager
