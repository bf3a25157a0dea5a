// Helpers shared by the platform tests: UTF-8 views of UTF-16 texts and trace-line searches.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "component/oqa/test_support.h"
#include "component/oqa/types/string.h"

namespace zeph::test {

inline std::string Utf8(const oqa::types::u16string_t& text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      out.append("?");  // the tests compare ASCII texts only
    }
  }
  return out;
}

inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(needle) != std::string::npos;
  }));
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& needle) {
  return CountLines(lines, needle) != 0;
}

}  // namespace zeph::test
