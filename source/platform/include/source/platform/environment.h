// The product's path variables (%NAME%) and the shell-style expansion of the process environment.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph {

// The framework's environment with the setter of the product's own variables.
class IEnvironmentController : public oqa::IEnvironment {
 public:
  static constexpr oqa::iid_t kIid = 0x77cf8fab;
  // Adds name with value; a value that refers to the name itself is refused with 0x80000040.
  virtual oqa::result_t SetVariable(const char16_t* name, const char16_t* value) = 0;

 protected:
  ~IEnvironmentController() = default;
};

// The table of path variables behind the root locator's environment services. Names are matched
// with 'a'..'z' folded to 'A'..'Z'; the first entry set for a name wins; entries are never
// removed. Filled on one thread before any expansion, read-only afterwards, so it takes no lock.
class EnvironmentController
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<IEnvironmentController,
                             oqa::Via<oqa::IEnvironment, IEnvironmentController>> {
 public:
  // Variables whose values refer to each other expand at most this many levels deep; a cycle,
  // or a longer chain, fails the expansion with 0x80000040.
  static constexpr std::uint32_t kMaxNesting = 32;

  explicit EnvironmentController(oqa::IServiceLocator* locator);
  ~EnvironmentController();

  // The controller through the locator's allocator, with one reference in *out.
  static oqa::result_t Create(oqa::IServiceLocator* locator, IEnvironmentController** out);

  // An empty text leaves out as it was. On failure out is left as it was, too.
  oqa::result_t ExpandEnvironmentVars(const char16_t* text, oqa::types::u16string_t* out) override;
  oqa::result_t SetVariable(const char16_t* name, const char16_t* value) override;

 private:
  struct Variable {
    oqa::types::u16string_t key;  // "%" + name + "%"
    oqa::types::u16string_t value;
  };

  const Variable* Find(oqa::types::u16string_view token) const noexcept;

  oqa::types::vector_t<Variable> variables_;
};

}  // namespace zeph

namespace platform_lib {

// Expands a text as a POSIX shell expands one word, against the real process environment;
// command substitution is never run. Not registered as a service: its users create their own.
class NativeEnvironment : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<oqa::IEnvironment> {
 public:
  explicit NativeEnvironment(oqa::IServiceLocator* locator);
  ~NativeEnvironment();

  // The words of the expansion joined by single spaces. A text the shell rules refuse (command
  // substitution, unquoted special characters, bad syntax) fails with 0x80000046 and an empty
  // out; an empty text leaves out as it was.
  oqa::result_t ExpandEnvironmentVars(const char16_t* text, oqa::types::u16string_t* out) override;
};

oqa::result_t CreateNativeEnvironment(oqa::IServiceLocator* locator, oqa::IEnvironment** out);

}  // namespace platform_lib
