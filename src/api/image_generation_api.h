#pragma once
// ImageGenerationAPI: an example client for a text-to-image web service, built on
// APIClient.
//
// The service's base address is "https://{host}/v1", where the host comes from the
// environment variable TESSAWEAVE_IMAGE_API_HOST, else from the build's default (the
// CMake cache variable TW_DEFAULT_IMAGE_API_HOST). The service key goes out as a bearer
// token and never appears in a log line.
//
// Threads: like APIClient, every operation blocks the calling thread.
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"

namespace tessaweave {

class ImageGenerationAPI {
 public:
  // `base_url` replaces the service's address (a stand-in service, tests); by default
  // it is the configured HTTPS address.
  explicit ImageGenerationAPI(std::string_view api_key, std::optional<std::string> base_url = std::nullopt);

  // Posts {"prompt", "size"} to "/images/generate" and returns the generated image's
  // address as the reply's text `url` holds it (not checked: nothing here fetches it),
  // or no result. Never throws.
  std::optional<std::string> generate_image(std::string_view prompt, std::string_view size = "512x512");

  APIClient& client() { return client_; }

 private:
  APIClient client_;
};

}  // namespace tessaweave
