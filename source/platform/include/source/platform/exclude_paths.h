// The exclusion masks of custom scans: folders and wildcard patterns over path components.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph {

// Only the lowest byte of a mask's flags is kept; other bits have no effect.
enum ExcludeMaskFlags : std::uint32_t {
  CaseSensitive = 0x1,  // clear: 'A'..'Z' and 'a'..'z' compare equal
  Wildcard = 0x2,       // clear: the mask is a folder
};

struct ExcludeMask {
  std::uint8_t flags = 0;
  oqa::types::u16string_t mask;
};

class IExcludePathsManager : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfaefb395;
  // 0x80000046 for a null or empty mask.
  virtual oqa::result_t AddSystemExcludeMask(const char16_t* mask, std::uint32_t flags) = 0;
  // Whether the first mask that hits path excludes it; always 0 unless something throws.
  virtual oqa::result_t IsExcluded(const char16_t* path, bool* excluded) = 0;
  // 0x80000046 for a null or empty mask.
  virtual oqa::result_t AddUserExcludeMask(const char16_t* mask, std::uint32_t flags) = 0;

 protected:
  ~IExcludePathsManager() = default;
};

// Matches path against a pattern component by component ('/' and '\' both separate): '?' one
// character, '*' any run inside a component, a whole "**" component zero or more components.
bool WildcardMatch(oqa::types::u16string_view path, oqa::types::u16string_view mask,
                   bool case_sensitive);

// One list of masks in the order they were added. Masks are added on one thread before any
// scan and only read afterwards, so the list takes no lock.
class ExcludePathsManagerImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                public oqa::Implements<IExcludePathsManager> {
 public:
  static constexpr oqa::clsid_t kClassId = 0xb0813a59;

  explicit ExcludePathsManagerImpl(oqa::IServiceLocator* locator);
  ~ExcludePathsManagerImpl();

  oqa::result_t AddSystemExcludeMask(const char16_t* mask, std::uint32_t flags) override;
  oqa::result_t IsExcluded(const char16_t* path, bool* excluded) override;
  oqa::result_t AddUserExcludeMask(const char16_t* mask, std::uint32_t flags) override;

 private:
  oqa::result_t AddMask(const char16_t* mask, std::uint32_t flags, const char* kind);

  oqa::types::vector_t<ExcludeMask> masks_;
};

// The factory getter of the manager's unit.
oqa::result_t GetExcludePathsManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                            oqa::IObjectFactory** out) noexcept;

}  // namespace zeph
