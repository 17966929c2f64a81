// config.json is outside input: parsing must end in a document or a ConfigError, and a
// parsed document must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json document;
  try {
    document = tessaweave::parse_config_text(text);
  } catch (const tessaweave::ConfigError&) {
    return 0;
  }
  const auto written = tessaweave::format_config_text(document, "\n");
  if (tessaweave::parse_config_text(written) != document) std::abort();
  return 0;
}
