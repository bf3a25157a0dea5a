// Fuzz entry: the connectTo entries of the configuration and the URL check that reads them.
#include <string>

#include "modules/rpn/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string entry(reinterpret_cast<const char*>(data), size);
  std::string host, target;
  rpn::ParseConnectTo(entry, &host, &target);
  rpn::CheckUrl("http://localhost:1/v1/status", {entry});
  return 0;
}
