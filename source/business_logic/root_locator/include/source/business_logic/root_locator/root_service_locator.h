// The root of the service graph: the bootstrap services every other component is built on.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/tracer/channel.h"

namespace zeph {

// Opens the trace file and sets the trace level once the command line is known.
class ITracerController : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xbec1f450;
  // 0x80000067 once tracing runs, 0x80000046 for a null path; encrypt scrambles the file with
  // the ".enc1" byte.
  virtual oqa::result_t StartTracing(const char16_t* path, bool encrypt) = 0;
  // 0x8000006b before the tracer exists.
  virtual oqa::result_t SetTraceLevel(std::int32_t level) = 0;

 protected:
  ~ITracerController() = default;
};

// Answers from the service registry, then from the chain of further locators, and last hands out
// its plain allocator. Its IServiceLocator is handed out directly, never through QueryInterface.
// It always lives on a stack or in a static, so its reference operations do nothing, also while
// it is being destroyed and the services it built let go of it.
class RootServiceLocator : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::IServiceLocator {
 public:
  std::uint32_t AddRef() override { return 0; }
  std::uint32_t Release() override { return 0; }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override;
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;

 protected:
  RootServiceLocator() = default;
  ~RootServiceLocator();

  // Keeps the lookup interfaces of registry_ and chain_, once both are made.
  void BindLookups();

  oqa::objptr_t<oqa::IAllocator> base_allocator_;
  oqa::objptr_t<oqa::IServiceRegistry> registry_;
  oqa::objptr_t<oqa::IServiceLocatorRegistry> chain_;

 private:
  // A lookup asks them without a query of its own, whose references every scan thread would
  // write for every object.
  oqa::objptr_t<oqa::IServiceLocator> registry_lookup_;
  oqa::objptr_t<oqa::IServiceLocator> chain_lookup_;
};

// The unit getter of the plain file factory, in the framework's form (locator, class id, out);
// the entry function passes the file-object unit's getter.
using ObjectFactoryGetter = oqa::result_t (*)(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                              oqa::IObjectFactory** out);

// Lives in oqa::AutoObject on the entry function's stack; FinalConstruct builds, in this order,
// the plain allocator, registry and chain, the trace channels and the tracer, the memory-checking
// allocator and allocator factory, the environment controller and the plain file factory.
// FinalRelease takes them down in reverse, so the memory-checking allocator's report is the last
// thing the tracer writes.
class ZephRootServiceLocator : public RootServiceLocator,
                               public oqa::Implements<ITracerController> {
 public:
  static constexpr oqa::service_id_t kTracerService = 0xbbdc6019;
  static constexpr oqa::service_id_t kTracerControllerService = 0xbec1f450;
  static constexpr oqa::service_id_t kAllocatorService = 0xa3516fb5;
  static constexpr oqa::service_id_t kAllocatorFactoryService = 0xe5c9aa7d;
  static constexpr oqa::service_id_t kEnvironmentControllerService = 0x1ae8bb0d;
  static constexpr oqa::service_id_t kEnvironmentService = 0x37de1570;
  static constexpr oqa::service_id_t kFileFactoryService = 0x325e6bc8;
  static constexpr oqa::service_id_t kFileFactoryAliasService = 0x2077b2fd;
  static constexpr oqa::clsid_t kFileFactoryClassId = 0x325e6bc8;
  static constexpr std::int32_t kStartLevel = 700;

  // The product's root: files are opened by the plain file factory of oqa_helpers.
  ZephRootServiceLocator() noexcept;
  explicit ZephRootServiceLocator(ObjectFactoryGetter file_factory_getter) noexcept;
  // Also takes down what a failed FinalConstruct left (no FinalRelease runs after it).
  ~ZephRootServiceLocator();

  // As the root locator's: nothing to count; only the tracer controller is queried.
  std::uint32_t AddRef() override { return 0; }
  std::uint32_t Release() override { return 0; }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override;

  oqa::result_t FinalConstruct();
  oqa::result_t FinalRelease();
  bool IsInitialized() const noexcept { return initialised_; }

  oqa::result_t StartTracing(const char16_t* path, bool encrypt) override;
  oqa::result_t SetTraceLevel(std::int32_t level) override;

 private:
  oqa::result_t CreateTracing();
  oqa::result_t CreateMemcheckAllocator();
  oqa::result_t CreateMemcheckAllocatorFactory();
  oqa::result_t CreateEnvironmentController();
  oqa::result_t CreateFileFactory();

  ObjectFactoryGetter file_factory_getter_;
  bool initialised_ = false;
  oqa::objptr_t<oqa::IAllocator> root_allocator_;
  oqa::objptr_t<oqa::IAllocator> memcheck_allocator_;
  oqa::objptr_t<oqa::tracer::IChannel> formatting_channel_;
  oqa::objptr_t<oqa::tracer::IChannel> file_channel_;
  bool tracing_started_ = false;
  oqa::objptr_t<oqa::ITracer> tracer_;
};

}  // namespace zeph
