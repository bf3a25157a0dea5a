// The build stamp: the one unit whose compilation date and time the program reports.
#include "product_constants.h"

namespace zeph::bl::constants {

namespace {

constexpr Text16 kBuildDateAndTime =
    Text16{}.Add(quibl::constants::kBuildDate).Add(" ").Add(quibl::constants::kBuildTime);

}  // namespace

const char* BuildDate() noexcept { return quibl::constants::kBuildDate; }

const char* BuildTime() noexcept { return quibl::constants::kBuildTime; }

const char16_t* BuildDateAndTime() noexcept { return kBuildDateAndTime.data; }

}  // namespace zeph::bl::constants
