// Conversions and keys shared by the stores' tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/types/string.h"

namespace zeph::test {

// Gives the stores' tests one name for the plain file factory's key and conversions between UTF-8
// and UTF-16 that check themselves.
inline constexpr oqa::service_id_t kPlainFileFactoryKey = oqa::kPlainFileFactoryService;

// A failed conversion is reported as a non-fatal failure showing the text, and the caller still
// gets a string back.
inline oqa::types::u16string_t U16(const std::string& text) {
  oqa::types::u16string_t out;
  EXPECT_TRUE(oqa::text::Utf8ToUtf16(text.data(), text.data() + text.size(), out)) << text;
  return out;
}

inline std::string U8(oqa::types::u16string_view text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::Utf16ToUtf8(text, out), oqa::rc::kOk);
  return std::string(out.data(), out.size());
}

inline std::string U8(const std::u16string& text) {
  return U8(oqa::types::u16string_view(text.data(), text.size()));
}

}  // namespace zeph::test
