// The string kinds of the descriptor interpreter.
#include "builtin_strings.h"

#include <new>
#include "component/oqa/types/string.h"

namespace oqa::meta::detail {

namespace {
using String8 = types::basic_string_t<char>;
using String16 = types::basic_string_t<char16_t>;
using String32 = types::basic_string_t<char32_t>;
}  // namespace

// Copies, builds, destroys and reads string values held in untyped storage, with a kind number
// choosing the string type to cast to. Copying and building use placement new, so the destination
// must be raw storage, and the value must later be destroyed under the same kind. Other kind
// numbers are ignored.
const std::size_t kStringKindSize = sizeof(String8);

void DestroyStringKind(std::uint8_t kind, void* value) noexcept {
  switch (kind) {
    case 7:
      static_cast<String8*>(value)->~String8();
      break;
    case 8:
      static_cast<String16*>(value)->~String16();
      break;
    case 9:
      static_cast<String32*>(value)->~String32();
      break;
    default:
      break;
  }
}

void CopyStringKind(std::uint8_t kind, void* destination, const void* source) {
  switch (kind) {
    case 7:
      ::new (destination) String8(*static_cast<const String8*>(source));
      break;
    case 8:
      ::new (destination) String16(*static_cast<const String16*>(source));
      break;
    case 9:
      ::new (destination) String32(*static_cast<const String32*>(source));
      break;
    default:
      break;
  }
}

void ConstructText(void* destination, const char* text, std::size_t length) {
  ::new (destination) String8(text, length);
}

std::string_view TextOf(const void* value) noexcept {
  // The view points into the string's own buffer, so it must not outlive the string or a change to
  // it.
  const auto& text = *static_cast<const String8*>(value);
  return {text.data(), static_cast<std::size_t>(text.size())};
}

}  // namespace oqa::meta::detail
