// Fuzz entry: the status and reputation answers of the cloud service.
#include <string>
#include <vector>

#include "modules/rpn/cloud_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 4;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool online = false;
  rpn::ParseStatusBody(body, &online);
  std::vector<rpn::engine::ReputationAnswer> answers(count);
  rpn::ParseReputationBody(body, count, answers.data());
  return 0;
}
