// The root service locator: bootstrap order, lookup order and the tracing switch.
#include "source/business_logic/root_locator/root_service_locator.h"

#include "component/oqa_helpers/file_object.h"

#include <ios>

#include "component/oqa/io/iio.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/services/memcheck_allocator.h"
#include "component/oqa/services/service_registry_impl.h"
#include "component/oqa/tracer/file_channel.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"
#include "quibl/constants.h"
#include "source/platform/environment.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceError;
namespace rc = oqa::rc;

namespace {

constexpr char kTag[] = "zph: root: ";

}  // namespace

// ---- RootServiceLocator ----------------------------------------------------------------------

RootServiceLocator::~RootServiceLocator() {
  // The lookup pointers hold references of their own to the registry and the chain, so they go
  // before the owners. The plain allocator goes last: a service that asks for an allocator while
  // the registry lets go of it finds both lookups null and still gets an answer from the last step
  // of GetService.
  chain_lookup_ = nullptr;
  registry_lookup_ = nullptr;
  chain_ = nullptr;
  registry_ = nullptr;
  base_allocator_ = nullptr;
}

// Refuses every interface and clears the output, so a caller that ignores the code does not read a
// stale pointer. The derived class overrides this to offer its tracer controller.
result_t RootServiceLocator::QueryInterface(oqa::iid_t, void** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  return rc::kInterfaceNotSupported;
}

// Tries the sources in a fixed order. Only kInterfaceNotSupported passes the request on to the
// next source; any other code, success or failure, ends the search there.
result_t RootServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  // The two registries are answered from the members whatever the key is. Before FinalConstruct
  // has made them the answer is kNotInitialized, not kInterfaceNotSupported, so "too early"
  // differs from "unknown".
  if (iid == oqa::IServiceRegistry::kIid) {
    return registry_ ? registry_->QueryInterface(iid, out) : rc::kNotInitialized;
  }
  if (iid == oqa::IServiceLocatorRegistry::kIid) {
    return chain_ ? chain_->QueryInterface(iid, out) : rc::kNotInitialized;
  }
  if (registry_lookup_) {
    const result_t r = registry_lookup_->GetService(iid, key, out);
    // A service that is registered but fails must surface its own error. Going on to the chain
    // here would hide it behind another provider or behind the plain allocator.
    if (r != rc::kInterfaceNotSupported) return r;
  }
  if (chain_lookup_) {
    const result_t r = chain_lookup_->GetService(iid, key, out);
    if (r != rc::kInterfaceNotSupported) return r;
  }
  // The key is not looked at: an IAllocator request that neither lookup knows ends up here under
  // any service id, so a mistyped allocator id yields the plain allocator instead of an error.
  if (iid == oqa::IAllocator::kIid && base_allocator_) {
    return base_allocator_->QueryInterface(iid, out);
  }
  *out = nullptr;
  return rc::kInterfaceNotSupported;
}

// Until this has run, GetService answers only the two registry interfaces and the plain allocator,
// because it skips a null lookup. The references taken here are dropped first in the destructor.
void RootServiceLocator::BindLookups() {
  registry_lookup_ = oqa::QueryInterfaceAs<oqa::IServiceLocator>(registry_.get());
  chain_lookup_ = oqa::QueryInterfaceAs<oqa::IServiceLocator>(chain_.get());
}

// ---- ZephRootServiceLocator ------------------------------------------------------------------

ZephRootServiceLocator::ZephRootServiceLocator() noexcept
    : ZephRootServiceLocator(&oqa_helpers::GetFileFactoryObjectFactory) {}

// The getter is only stored here; CreateFileFactory calls it. With a null getter that step ends in
// kNotInitialized, and FinalConstruct fails with it.
ZephRootServiceLocator::ZephRootServiceLocator(ObjectFactoryGetter file_factory_getter) noexcept
    : file_factory_getter_(file_factory_getter) {}

// After a normal life this is the second FinalRelease: the members are null by then, but the
// registry lives on until the base destructor, so it is asked once more to drop the ids and its
// answers are ignored.
ZephRootServiceLocator::~ZephRootServiceLocator() {
  (void)FinalRelease();
  tracer_ = nullptr;
  file_channel_ = nullptr;
  formatting_channel_ = nullptr;
  memcheck_allocator_ = nullptr;
  root_allocator_ = nullptr;
}

// The pointer goes out without AddRef, which is right only because this object counts no
// references.
result_t ZephRootServiceLocator::QueryInterface(oqa::iid_t iid, void** out) {
  if (!out) return rc::kInvalidArgument;
  *out = FindInterface(iid);
  return *out ? rc::kOk : rc::kInterfaceNotSupported;
}

// Stops at the first failing step and returns its code. What was built so far stays in the
// members, and the destructor clears it.
result_t ZephRootServiceLocator::FinalConstruct() {
  result_t r = oqa::services::CreatePlainAllocator(base_allocator_);
  if (oqa::Failed(r)) return r;
  r = oqa::CreateServiceRegistry(registry_);
  if (oqa::Failed(r)) return r;
  r = oqa::CreateServiceLocatorRegistry(chain_);
  if (oqa::Failed(r)) return r;
  // Must follow both creations and come before the components below are built with this object as
  // their locator; from here on GetService also sees what the registry and the chain hold.
  BindLookups();

  // Answered by the last step of GetService: nothing is registered for it yet.
  r = oqa::GetServiceAs(this, 0, root_allocator_);
  if (oqa::Failed(r)) return r;

  // Tracing comes before the remaining steps because they report their failures through tracer_.
  r = CreateTracing();
  if (oqa::Failed(r)) return r;
  r = registry_->RegisterService(kTracerService, oqa::ITracer::kIid, tracer_.get());
  if (oqa::Failed(r)) return r;
  r = registry_->RegisterService(kTracerControllerService, ITracerController::kIid,
                                 static_cast<ITracerController*>(this));
  if (oqa::Failed(r)) return r;

  // root_allocator_ was fetched before this step registers kAllocatorService, so the checking
  // allocator gets the plain one beneath it and not itself.
  r = CreateMemcheckAllocator();
  if (oqa::Failed(r)) return r;
  r = CreateMemcheckAllocatorFactory();
  if (oqa::Failed(r)) return r;
  r = CreateEnvironmentController();
  if (oqa::Failed(r)) return r;
  r = CreateFileFactory();
  if (oqa::Failed(r)) return r;

  // Set only when every step has succeeded, so IsInitialized() stays false after a partial
  // construction.
  initialised_ = true;
  return rc::kOk;
}

// Builds the file channel, the formatting channel and the tracer but does not connect them;
// StartTracing links them once a path is known.
result_t ZephRootServiceLocator::CreateTracing() {
  oqa::Object<oqa::tracer::FileChannelEx, oqa::LocatorObjectFactory>* file = nullptr;
  result_t r = oqa::CreateObjectNoQuery<oqa::tracer::FileChannelEx>(this, &file);
  if (oqa::Failed(r)) return r;
  // The member owns the channel before its writer thread is started, so a failed start still
  // leaves it to FinalRelease. The formatting channel and the tracer follow the same pattern with
  // InitLock.
  file_channel_.attach(static_cast<oqa::tracer::IChannel*>(file));
  r = file->StartWriterThread();
  if (oqa::Failed(r)) return r;

  oqa::Object<oqa::tracer::FormattingChannel, oqa::LocatorObjectFactory>* formatting = nullptr;
  r = oqa::CreateObjectNoQuery<oqa::tracer::FormattingChannel>(this, &formatting);
  if (oqa::Failed(r)) return r;
  formatting_channel_.attach(static_cast<oqa::tracer::IChannel*>(formatting));
  r = formatting->InitLock();
  if (oqa::Failed(r)) return r;

  oqa::Object<oqa::tracer::TracerImpl, oqa::LocatorObjectFactory>* tracer = nullptr;
  r = oqa::CreateObjectNoQuery<oqa::tracer::TracerImpl>(this, &tracer);
  if (oqa::Failed(r)) return r;
  tracer_.attach(static_cast<oqa::ITracer*>(tracer));
  r = tracer->InitLock();
  if (oqa::Failed(r)) return r;
  // Start-up lines are kept at the information level until the command line sets another.
  return tracer->SetLevel(kStartLevel);
}

// Creates the allocator, sets it up over the plain one, registers it and only then stores it in
// the member. A failure before that leaves the member null, and the local reference lets go of the
// object on return.
result_t ZephRootServiceLocator::CreateMemcheckAllocator() {
  oqa::Object<anti_rootkit::MemcheckAllocator, oqa::LocatorObjectFactory>* raw = nullptr;
  result_t r = oqa::CreateObjectNoQuery<anti_rootkit::MemcheckAllocator>(this, &raw);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << kTag << "Can't create memcheck allocator with error 0x"
                                    << std::hex << static_cast<unsigned>(r);
    return r;
  }
  oqa::objptr_t<oqa::IAllocator> allocator;
  allocator.attach(static_cast<oqa::IAllocator*>(raw));
  r = raw->Init(root_allocator_.get(), u"ZEPH root");
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << kTag << "Can't init memcheck allocator with error 0x"
                                    << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = registry_->RegisterService(kAllocatorService, oqa::IAllocator::kIid, allocator.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << kTag << "Can't register memcheck allocator with error 0x"
                                    << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // The member's reference is meant to outlive the registration: FinalRelease unregisters the
  // service first and then drops this one, which decides when the report is written.
  r = oqa::QueryInterfaceAs(allocator.get(), memcheck_allocator_);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError)
        << kTag << "Can't query IAllocator with error 0x" << std::hex << static_cast<unsigned>(r);
  }
  return r;
}

// Wraps a plain allocator factory in the checking one and registers only the wrapper. No member
// keeps either of them, so taking the service out of the registry in FinalRelease is what ends the
// wrapper's life here.
result_t ZephRootServiceLocator::CreateMemcheckAllocatorFactory() {
  oqa::Object<oqa::services::AllocatorFactory, oqa::LocatorObjectFactory>* plain = nullptr;
  result_t r = oqa::CreateObjectNoQuery<oqa::services::AllocatorFactory>(this, &plain);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << kTag << "Can't create allocator factory with error 0x"
                                    << std::hex << static_cast<unsigned>(r);
    return r;
  }
  oqa::objptr_t<oqa::IAllocatorFactory> base;
  base.attach(static_cast<oqa::IAllocatorFactory*>(plain));

  oqa::Object<anti_rootkit::MemcheckAllocatorFactory, oqa::LocatorObjectFactory>* raw = nullptr;
  r = oqa::CreateObjectNoQuery<anti_rootkit::MemcheckAllocatorFactory>(this, &raw);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError)
        << kTag << "Can't create memcheck allocator factory with error 0x" << std::hex
        << static_cast<unsigned>(r);
    return r;
  }
  oqa::objptr_t<oqa::IAllocatorFactory> factory;
  factory.attach(static_cast<oqa::IAllocatorFactory*>(raw));
  r = raw->Init(base.get(), u"ZEPH");
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << kTag << "Can't init memcheck allocator factory with error 0x"
                                    << std::hex << static_cast<unsigned>(r);
    return r;
  }
  r = registry_->RegisterService(kAllocatorFactoryService, oqa::IAllocatorFactory::kIid,
                                 factory.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError)
        << kTag << "Can't register memcheck allocator factory with error 0x" << std::hex
        << static_cast<unsigned>(r);
  }
  return r;
}

// One controller object serves both ids: it is registered under its own interface, then asked for
// IEnvironment, and that view is registered as the environment service. A change made through the
// controller therefore concerns the same object that readers of the environment use.
result_t ZephRootServiceLocator::CreateEnvironmentController() {
  oqa::objptr_t<IEnvironmentController> controller;
  result_t r = EnvironmentController::Create(this, controller.put());
  if (oqa::Failed(r)) return r;
  r = registry_->RegisterService(kEnvironmentControllerService, IEnvironmentController::kIid,
                                 controller.get());
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IEnvironment> environment;
  r = oqa::QueryInterfaceAs(controller.get(), environment);
  if (oqa::Failed(r)) return r;
  return registry_->RegisterService(kEnvironmentService, oqa::IEnvironment::kIid,
                                    environment.get());
}

result_t ZephRootServiceLocator::CreateFileFactory() {
  // Starting with a failure code lets a null getter fall through every Succeeded check below to
  // the single trace at the end.
  result_t r = rc::kNotInitialized;
  oqa::objptr_t<oqa::IObjectFactory> unit_factory;
  oqa::objptr_t<oqa::IFileFactory> file_factory;
  if (file_factory_getter_) r = file_factory_getter_(this, kFileFactoryClassId, unit_factory.put());
  if (oqa::Succeeded(r)) {
    // The unit factory is used only after the getter has succeeded; it is a local, so just the
    // file factory it made is registered.
    r = unit_factory->CreateInstance(this, oqa::IFileFactory::kIid, file_factory.put_void());
  }
  if (oqa::Succeeded(r)) {
    r = registry_->RegisterService(kFileFactoryService, oqa::IFileFactory::kIid,
                                   file_factory.get());
  }
  // The same instance is registered under a second id, so lookups by either id share one file
  // factory. FinalRelease has to remove both.
  if (oqa::Succeeded(r)) {
    r = registry_->RegisterService(kFileFactoryAliasService, oqa::IFileFactory::kIid,
                                   file_factory.get());
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << kTag << "Can't create file factory with error 0x" << std::hex
                                    << static_cast<unsigned>(r);
  }
  return r;
}

// Results are ignored because after a failed FinalConstruct some ids were never registered. The
// registry and the chain are left in place; the base destructor releases them.
result_t ZephRootServiceLocator::FinalRelease() {
  initialised_ = false;
  if (registry_) {
    // Reverse order of registration. The two tracer ids are left out on purpose: they must stay
    // until the checking allocator has written its report.
    for (const oqa::service_id_t service :
         {kFileFactoryAliasService, kFileFactoryService, kEnvironmentService,
          kEnvironmentControllerService, kAllocatorFactoryService, kAllocatorService}) {
      (void)registry_->UnregisterService(service);
    }
  }
  // Its last reference: the allocator writes its usage and leak report through the tracer,
  // which still reaches the trace file.
  memcheck_allocator_ = nullptr;
  if (registry_) {
    (void)registry_->UnregisterService(kTracerControllerService);
    (void)registry_->UnregisterService(kTracerService);
  }
  // The writer goes before what it writes into: tracer, formatting channel, file channel.
  tracer_ = nullptr;
  formatting_channel_ = nullptr;
  file_channel_ = nullptr;
  root_allocator_ = nullptr;
  return rc::kOk;
}

// The started check comes first, so a second call gives kAlreadyDone even with a null path. The
// flag is set after the last link only; a call that failed midway can be repeated and runs the
// whole sequence again.
result_t ZephRootServiceLocator::StartTracing(const char16_t* path, bool encrypt) {
  if (tracing_started_) return rc::kAlreadyDone;
  if (!path) return rc::kInvalidArgument;
  if (!file_channel_ || !formatting_channel_ || !tracer_) return rc::kNotInitialized;
  // These downcasts hold because CreateTracing alone fills the three members, with exactly these
  // classes. Putting another implementation there means changing the casts, here and in
  // SetTraceLevel.
  auto* file = static_cast<oqa::tracer::FileChannelEx*>(file_channel_.get());
  auto* formatting = static_cast<oqa::tracer::FormattingChannel*>(formatting_channel_.get());
  auto* tracer = static_cast<oqa::tracer::TracerImpl*>(tracer_.get());

  // The same byte as ".enc1" files, so one tool unscrambles both.
  static constexpr std::uint8_t kKey[] = {quibl::constants::kEnc1Key};
  // The length must match kKey, which has one element: encrypt gives the key and 1, otherwise a
  // null key and 0.
  result_t r = file->Configure(path, nullptr, encrypt ? kKey : nullptr, encrypt ? 1 : 0);
  if (oqa::Failed(r)) return r;
  // Linked from the file end upwards, so the tracer is given a channel only when everything behind
  // it is already configured.
  r = formatting->SetNextChannel(file_channel_.get());
  if (oqa::Failed(r)) return r;
  r = tracer->SetChannel(formatting_channel_.get());
  if (oqa::Failed(r)) return r;
  tracing_started_ = true;
  return rc::kOk;
}

// Works as soon as CreateTracing has run, before StartTracing too. Success codes other than kOk
// are flattened to kOk; failures pass unchanged.
result_t ZephRootServiceLocator::SetTraceLevel(std::int32_t level) {
  if (!tracer_) return rc::kNotInitialized;
  const result_t r = static_cast<oqa::tracer::TracerImpl*>(tracer_.get())->SetLevel(level);
  return oqa::Failed(r) ? r : rc::kOk;
}

}  // namespace zeph
