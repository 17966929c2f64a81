#include "api/image_generation_api.h"

#include <fmt/format.h>

#include <stdexcept>

#include "log/logger.h"
#include "net/url.h"

namespace tessaweave {

namespace {
constexpr const char* kImageGenerated = "تم توليد صورة: {}";
constexpr const char* kGenerationFailed = "خطأ في توليد الصورة: {}";
constexpr const char* kEndpoint = "/images/generate";
}  // namespace

ImageGenerationAPI::ImageGenerationAPI(std::string_view api_key, std::optional<std::string> base_url)
    : client_(base_url ? *base_url : api_detail::image_api_base_url()) {
  client_.set_auth_token(api_key);
}

std::optional<std::string> ImageGenerationAPI::generate_image(std::string_view prompt, std::string_view size) {
  try {
    const auto result = client_.post(kEndpoint, std::nullopt, APIClient::Json{{"prompt", prompt}, {"size", size}});
    if (!result || !result->is_object() || result->empty() || !result->contains("url")) {
      return std::nullopt;
    }
    const auto& url = (*result)["url"];
    if (!url.is_string()) throw std::runtime_error("the reply's url is not text");
    // Returned as the service wrote it, relative or not: it is only text here, nothing
    // fetches it. The log gets it without credentials and query values.
    const auto& address = url.get_ref<const std::string&>();
    logger().success(fmt::format(fmt::runtime(kImageGenerated), net::loggable_url(address)));
    return address;
  } catch (const std::exception& e) {
    logger().error(fmt::format(fmt::runtime(kGenerationFailed), e.what()));
    return std::nullopt;
  }
}

}  // namespace tessaweave
