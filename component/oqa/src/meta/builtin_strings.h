// The string kinds of the descriptor interpreter: the one place that knows the string layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oqa::meta::detail {

// Bytes of one value of builtin kind 7 (the 8-bit string).
extern const std::size_t kStringKindSize;

// Kinds 7, 8 and 9.
void DestroyStringKind(std::uint8_t kind, void* value) noexcept;
void CopyStringKind(std::uint8_t kind, void* destination, const void* source);

// Kind 7 values, as exception properties hold and print them.
void ConstructText(void* destination, const char* text, std::size_t length);
std::string_view TextOf(const void* value) noexcept;

}  // namespace oqa::meta::detail
