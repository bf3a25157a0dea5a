// The interface table of a component class: the list of interfaces it implements is the lookup
// table of its QueryInterface.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace oqa {

// An interface answered by converting through another interface of the class (for interfaces
// that are bases of a listed one, e.g. Via<IEnvironment, IEnvironmentController>).
template <class I, class Through>
struct Via {
  using Interface = I;
};

namespace detail {

template <class E>
struct EntryTraits {
  using Interface = E;
  using Base = E;
  template <class Self>
  static void* Cast(Self* self) noexcept {
    return static_cast<E*>(self);
  }
};

template <class I, class Through>
struct EntryTraits<Via<I, Through>> {
  struct Base {};  // nothing to inherit: the interface is reached through Through
  using Interface = I;
  template <class Self>
  static void* Cast(Self* self) noexcept {
    return static_cast<I*>(static_cast<Through*>(self));
  }
};

template <class E>
struct EntryBase : EntryTraits<E>::Base {};

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

}  // namespace detail

// The interfaces a class offers; this list is its QueryInterface table. The first entry is the
// default interface.
template <class... Entries>
class Implements : public detail::EntryBase<Entries>... {
 public:
  using DefaultEntry = typename detail::FirstOf<Entries...>::type;
  using DefaultInterface = typename detail::EntryTraits<DefaultEntry>::Interface;

  // One set of reference operations for all the listed interfaces (so calls on the class are
  // not ambiguous); each forwards to the final overrider of the wrapper (Object, AutoObject).
  std::uint32_t AddRef() override { return DefaultPtr()->AddRef(); }
  std::uint32_t Release() override { return DefaultPtr()->Release(); }
  result_t QueryInterface(iid_t iid, void** out) override {
    return DefaultPtr()->QueryInterface(iid, out);
  }

  // The interface pointer for iid without adding a reference, or null.
  void* FindInterface(iid_t iid) noexcept {
    if (iid == 0) return detail::EntryTraits<DefaultEntry>::Cast(this);
    void* found = nullptr;
    ((found == nullptr && iid == detail::EntryTraits<Entries>::Interface::kIid
          ? (found = detail::EntryTraits<Entries>::Cast(this))
          : nullptr),
     ...);
    return found;
  }

 protected:
  Implements() = default;
  ~Implements() = default;

 private:
  DefaultInterface* DefaultPtr() noexcept {
    return static_cast<DefaultInterface*>(detail::EntryTraits<DefaultEntry>::Cast(this));
  }
};

}  // namespace oqa
