// The platform's proxy discovery: a resolver that knows no proxy on this platform.
#include "source/platform/native_proxy_resolver.h"

#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/platform/environment.h"

namespace platform_lib {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
namespace rc = oqa::rc;

// A macro and not a constant, because the compiler joins it with the string literals that follow
// it.
#define RESOLVER_TAG "zph: linux proxy: "

// Leaves the object unusable on purpose: the lock and the environment arrive in Init, which can
// report a failure through its result.
NativeProxyResolver::NativeProxyResolver(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RESOLVER_TAG "NativeProxyResolver " << static_cast<const void*>(this) << " was created";
}

NativeProxyResolver::~NativeProxyResolver() {
  // Destroying a lock that was not created is undefined behaviour, and the object may die without
  // a successful Init.
  if (lock_created_) ::pthread_rwlock_destroy(&lock_);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << RESOLVER_TAG "NativeProxyResolver " << static_cast<const void*>(this) << " was destroyed";
}

// Works once; after a success, further calls answer kAlreadyExists. lock_created_ is set as soon
// as the lock exists and initialised_ last, so if a step between them throws, the destructor still
// frees the lock and Resolve keeps refusing. Init itself takes no lock, so it must finish before
// other threads get the object.
result_t NativeProxyResolver::Init(oqa::IEnvironment* environment) {
  try {
    if (initialised_) return rc::kAlreadyExists;
    if (!environment) return rc::kInvalidArgument;
    const result_t r = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
    if (oqa::Failed(r)) return r;
    lock_created_ = true;
    environment_.copy_from(environment);
    initialised_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RESOLVER_TAG)
}

// Ignores its arguments and leaves the proxy list untouched. kNotFound is the regular answer of an
// initialised resolver, not a malfunction.
result_t NativeProxyResolver::Resolve(const oqa::types::u16string_t*, std::uint32_t,
                                      network_services::ProxyList*) {
  try {
    // Must come before the lock is taken, because lock_ does not exist until Init has run.
    if (!initialised_) return rc::kNotInitialized;
    const oqa::sync::SharedLock lock(&lock_);
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RESOLVER_TAG)
}

// Creates and initialises the resolver before publishing it: out is null from the start and is
// filled at the very end, so a caller does not see a half-built object. environment may be null,
// in which case a native one is created.
result_t CreateNativeProxyResolver(oqa::IServiceLocator* locator, oqa::IEnvironment* environment,
                                   IProxyResolver** out) {
  if (!locator || !out) return rc::kInvalidArgument;
  *out = nullptr;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    // Declared outside the if so that a newly created environment is still alive when Init
    // receives it.
    oqa::objptr_t<oqa::IEnvironment> own;
    if (!environment) {
      const result_t r = CreateNativeEnvironment(locator, own.put());
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << RESOLVER_TAG
            "Can't create native environment with "
            "error 0x" << std::hex << static_cast<unsigned>(r);
        return r;
      }
      environment = own.get();
    }

    // The concrete pointer is kept for the call to Init, while resolver holds the interface that
    // goes to the caller.
    oqa::Object<NativeProxyResolver, oqa::LocatorObjectFactory>* created = nullptr;
    result_t r = oqa::CreateObjectNoQuery<NativeProxyResolver>(locator, &created);
    oqa::objptr_t<IProxyResolver> resolver;
    if (oqa::Succeeded(r)) {
      r = created->QueryInterface(IProxyResolver::kIid, resolver.put_void());
      // Gives up the reference from creation. If the query succeeded, resolver keeps the object
      // alive and created may still be used below; if it failed, the object can go away here, and
      // the check that follows returns before created is touched.
      created->Release();
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RESOLVER_TAG "Can't create proxy resolver with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = created->Init(environment);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << RESOLVER_TAG "Can't init proxy resolver with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      // resolver drops its reference on this return, which disposes of the object that could not
      // be initialised.
      return r;
    }
    *out = resolver.detach();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, RESOLVER_TAG)
}

}  // namespace platform_lib
