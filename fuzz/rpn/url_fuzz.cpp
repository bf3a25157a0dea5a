// Fuzz entry: endpoint URLs as the configuration gives them.
#include <string>

#include "modules/rpn/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  rpn::CheckUrl(url, {});
  rpn::RedactUrl(url);
  rpn::IsLoopbackHost(url);
  return 0;
}
