// The product's constant texts, made at compile time from the build settings (the version, the
// build date and the link service of quibl/constants.h), so that one setting changes them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quibl/constants.h"

namespace zeph::bl::constants {

// A NUL-terminated text of at most Capacity - 1 units, built by appending pieces.
template <class Char, std::size_t Capacity = 256>
struct ConstText {
  Char data[Capacity] = {};
  std::size_t size = 0;

  template <class From>
  constexpr ConstText& Add(const From* text) {
    for (; *text != 0; ++text) Push(*text);
    return *this;
  }
  // The text up to (not including) its count-th '.', or all of it.
  constexpr ConstText& AddDotted(const char* text, int count) {
    for (; *text != 0; ++text) {
      if (*text == '.' && --count == 0) break;
      Push(*text);
    }
    return *this;
  }
  constexpr void Push(char32_t unit) {
    if (size + 1 >= Capacity) throw "constant text too long";
    data[size++] = static_cast<Char>(unit);
  }
};

using Text16 = ConstText<char16_t>;

// The four numbers of the version text "major.minor.build.revision".
struct VersionNumbers {
  std::uint16_t parts[4] = {};
  constexpr std::uint16_t operator[](int i) const { return parts[i]; }
};
constexpr VersionNumbers ParseVersion(const char* text) {
  VersionNumbers numbers;
  int part = 0;
  for (; *text != 0; ++text) {
    if (*text == '.') {
      if (++part == 4) throw "version has more than four parts";
    } else if (*text >= '0' && *text <= '9') {
      numbers.parts[part] = static_cast<std::uint16_t>(numbers.parts[part] * 10 + (*text - '0'));
    } else {
      throw "version holds a character that is no digit";
    }
  }
  return numbers;
}

inline constexpr VersionNumbers kVersion = ParseVersion(quibl::constants::kProductVersion);
inline constexpr Text16 kFullVersion = Text16{}.Add(quibl::constants::kProductVersion);
inline constexpr Text16 kShortVersion = Text16{}.AddDotted(quibl::constants::kProductVersion, 2);

// The build date and time as the compiler wrote them ("Mar 13 2024" and "15:26:32"), and both
// joined as the product information carries them. One unit holds them, so that the banner and
// the product information always show the same moment.
const char* BuildDate() noexcept;
const char* BuildTime() noexcept;
const char16_t* BuildDateAndTime() noexcept;

// The default product folders, for root and for any other user.
inline constexpr Text16 kRootDataFolder =
    Text16{}.Add("/var/opt/velmarund/Velmarund ").Add(kShortVersion.data);
inline constexpr Text16 kUserDataFolder =
    Text16{}.Add("~/velmarund/Velmarund ").Add(kShortVersion.data);

// The link templates on the maker's link-redirection service; the settings manager fills in
// their placeholders.
inline constexpr Text16 kAppLink =
    Text16{}
        .Add(quibl::constants::kLinkService)
        .Add("?hl=en&version=[act-pv]&pid=[act-pt]&link=product_app");
inline constexpr Text16 kXmlLink =
    Text16{}
        .Add(quibl::constants::kLinkService)
        .Add("?hl=en&version=[act-pv]&pid=[act-pt]&link=product_xml");
inline constexpr Text16 kHelpLink =
    Text16{}
        .Add(quibl::constants::kLinkService)
        .Add("?hl=[act-lang]&version=[act-pv]&pid=[act-pt]&link=online_help");

// The version-information block: nine "$Name: value $" lines.
inline constexpr ConstText<char, 512> kVersionBlock =
    ConstText<char, 512>{}
        .Add("$Company: Velmarund $\n")
        .Add("$FileDescription: quibl, on-demand malware scanner and remover $\n")
        .Add("$FileVersion: ")
        .Add(quibl::constants::kProductVersion)
        .Add(" $\n")
        .Add("$LegalCopyright: Copyright (C) Velmarund. All rights reserved. $\n")
        .Add("$LegalTrademarks: quibl is a trademark of Velmarund $\n")
        .Add("$ProductName: quibl $\n")
        .Add("$ProductVersion: ")
        .Add(quibl::constants::kProductVersion)
        .Add(" $\n")
        .Add("$InternalName: quibl $\n")
        .Add("$OriginalFilename: quibl $");

}  // namespace zeph::bl::constants
