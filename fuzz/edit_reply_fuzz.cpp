// The edit endpoint's reply: status and body -> the job's decision. Nothing the service
// answers may crash, hang or exhaust the job.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/edit_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = static_cast<long>(data[0]) << 8 | data[1];
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto decision = tessaweave::judge_edit_reply(status, body);
  // Either the job ends with a message or it has somewhere to download from.
  if (!decision.failure && decision.printed.size() != 2) std::abort();
  if (decision.printed.size() > 2) std::abort();
  return 0;
}
