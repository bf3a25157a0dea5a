// The whole component object model in one include. Each job has a header of its own, so that a
// unit includes only what it uses: implements.h (interface tables), object_root.h (services
// taken from the locator), object.h (reference-counted wrappers and creation), object_factory.h
// (factories), module_count.h (the live-object counter); an interface header needs only
// iobject.h, and iobject_factory.h for the factory interface.
//
// A component class derives from `ObjectRootEx<Strategy>` (which services it takes from its
// locator when constructed) and from `Implements<...>` (the interfaces it offers; the first is
// its default interface, answered for id 0). It never implements AddRef, Release or
// QueryInterface itself: the wrappers of object.h do.
//
//   class Registry : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
//                    public oqa::Implements<IServiceRegistry, IServiceLocator> { ... };
//   oqa::objptr_t<IServiceRegistry> r;
//   oqa::CreateSimpleObject<Registry>(r);                 // global heap
//   oqa::CreateObject<Tracer>(locator, ITracer::kIid, out);  // the locator's allocator
#pragma once

#include "component/oqa/rtl/implements.h"
#include "component/oqa/rtl/module_count.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/rtl/object_factory.h"
#include "component/oqa/rtl/object_root.h"
