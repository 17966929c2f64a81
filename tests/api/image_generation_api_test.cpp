#include "api/image_generation_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http_test_server.h"
#include "platform/environment.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using test::HttpTestServer;
using test::json_reply;
using Json = APIClient::Json;

class ImageGenerationAPITest : public ::testing::Test {
 protected:
  std::unique_ptr<ImageGenerationAPI> make() {
    auto api = std::make_unique<ImageGenerationAPI>("key-0123", server.base_url() + "/v1");
    api->client().set_sleeper([](std::chrono::milliseconds) {});
    return api;
  }

  HttpTestServer server;
  test::LogCapture capture;
};

TEST(ImageGenerationAPIAddress, HttpsHostFromTheSettingWithV1Path) {
  const std::optional<std::string> saved = platform::environment_value("TESSAWEAVE_IMAGE_API_HOST");

  platform::set_environment_value("TESSAWEAVE_IMAGE_API_HOST", std::nullopt);
  ImageGenerationAPI by_default("k");
  EXPECT_EQ(by_default.client().base_url(), std::string("https://") + TW_DEFAULT_IMAGE_API_HOST + "/v1");
  EXPECT_EQ(by_default.client().timeout(), 30);
  EXPECT_EQ(by_default.client().retry_count(), 3);
  EXPECT_EQ(by_default.client().headers().at("Authorization"), "Bearer k");

  platform::set_environment_value("TESSAWEAVE_IMAGE_API_HOST", "images.example.test");
  ImageGenerationAPI configured("k");
  EXPECT_EQ(configured.client().base_url(), "https://images.example.test/v1");

  platform::set_environment_value("TESSAWEAVE_IMAGE_API_HOST", saved);
}

TEST_F(ImageGenerationAPITest, ReturnsTheAddressAndLogsSuccess) {
  server.script({json_reply(200, R"({"id":7,"url":"https://cdn.example.test/a.png"})")});
  auto api = make();
  EXPECT_EQ(api->generate_image("قطة على سطح"), "https://cdn.example.test/a.png");
  EXPECT_EQ(api->generate_image("a dog", "1024x1024"), "https://cdn.example.test/a.png");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/images/generate");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-0123");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"prompt", "قطة على سطح"}, {"size", "512x512"}}));
  EXPECT_EQ(Json::parse(requests[1].body), (Json{{"prompt", "a dog"}, {"size", "1024x1024"}}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"SUCCESS تم توليد صورة: https://cdn.example.test/a.png",
                                                       "SUCCESS تم توليد صورة: https://cdn.example.test/a.png"}));
}

TEST_F(ImageGenerationAPITest, ReplyWithoutAddressGivesNoResultAndNoLine) {
  auto api = make();
  for (const char* body : {"{}", R"({"id":1})", "[]", R"(["url"])", ""}) {
    server.script({json_reply(200, body)});
    EXPECT_EQ(api->generate_image("p"), std::nullopt) << body;
  }
  EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_F(ImageGenerationAPITest, FailedCallLogsOnlyTheClientLines) {
  server.script({json_reply(503, R"({"error":"busy"})")});
  auto api = make();
  EXPECT_EQ(api->generate_image("p"), std::nullopt);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind("WARNING محاولة " + std::to_string(i + 1) + "/3 فشلت: 503 Server Error", 0), 0u)
        << lines[i];
  }
  EXPECT_EQ(lines[3], "ERROR فشل الطلب بعد 3 محاولات: " + server.base_url() + "/v1/images/generate");
  for (const auto& line : lines) EXPECT_EQ(line.find("key-0123"), std::string::npos);
}

TEST_F(ImageGenerationAPITest, AnyTextUrlIsReturnedAsWrittenAndLoggedWithoutSecrets) {
  struct Case {
    const char* url;
    const char* logged;
  };
  auto api = make();
  for (const Case& c : {Case{"/files/x.png", "/files/x.png"}, Case{"file:///etc/passwd", "file:///etc/passwd"},
                        Case{"https://user:pa55@cdn.example.test/a.png?sig=s3cret&w=2#frag",
                             "https://cdn.example.test/a.png?sig=&w="}}) {
    capture.clear();
    server.script({json_reply(200, Json{{"url", c.url}}.dump())});
    EXPECT_EQ(api->generate_image("p"), c.url);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{std::string("SUCCESS تم توليد صورة: ") + c.logged});
  }
}

TEST_F(ImageGenerationAPITest, UrlThatIsNotTextIsLoggedAsAGenerationError) {
  auto api = make();
  server.script({json_reply(200, R"({"url":42})")});
  EXPECT_EQ(api->generate_image("p"), std::nullopt);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR خطأ في توليد الصورة: the reply's url is not text"});
}

}  // namespace
}  // namespace tessaweave
