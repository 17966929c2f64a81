#include "api/api_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "http_test_server.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using test::HttpTestServer;
using test::json_reply;
using Json = APIClient::Json;
using std::chrono::milliseconds;

class APIClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<APIClient> make(const std::string& base, int timeout = 30, int retry_count = 3) {
    auto client = std::make_unique<APIClient>(base, timeout, retry_count);
    client->set_sleeper([this](milliseconds wait) { waits.push_back(wait); });
    return client;
  }

  HttpTestServer server;
  test::LogCapture capture;
  std::vector<milliseconds> waits;
};

TEST_F(APIClientTest, JoinsBaseAndEndpointWithExactlyOneSlash) {
  struct Case {
    std::string base_suffix;
    std::string endpoint;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{{"/api", "users", "/api/users"},
                                         {"/api///", "//users/7", "/api/users/7"},
                                         {"/api/", "", "/api/"},
                                         {"", "/x", "/x"}}) {
    auto client = make(server.base_url() + c.base_suffix);
    EXPECT_EQ(client->base_url().back() == '/', false) << c.base_suffix;
    ASSERT_TRUE(client->get(c.endpoint)) << c.endpoint;
    EXPECT_EQ(server.requests().back().path, c.path) << c.base_suffix << " + " << c.endpoint;
  }
}

TEST_F(APIClientTest, SendsFixedHeadersAndOnlyTheLatestToken) {
  auto client = make(server.base_url());
  ASSERT_TRUE(client->get("a"));
  client->set_auth_token("first-token");
  client->set_auth_token("second-token");
  ASSERT_TRUE(client->get("b"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "FileMonitor/1.0");
  EXPECT_EQ(requests[0].header_count("Authorization"), 0u);
  EXPECT_EQ(requests[1].header_count("Authorization"), 1u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer second-token");
  EXPECT_EQ(client->headers().at("Authorization"), "Bearer second-token");
}

TEST_F(APIClientTest, SendsMethodsParamsAndBodiesWithJsonContentType) {
  struct Case {
    const char* name;
    std::function<std::optional<Json>(APIClient&)> call;
    std::string method;
    std::string body;
  };
  const std::vector<Case> cases{
      {"get with params",
       [](APIClient& c) {
         return c.get("q", APIClient::Params{{"q", "a b&c=d"}, {"lang", "عربي"}});
       },
       "GET", ""},
      {"post json",
       [](APIClient& c) {
         return c.post("q", std::nullopt, Json{{"a", 1}, {"b", "ü"}});
       },
       "POST", R"({"a":1,"b":"ü"})"},
      {"post form",
       [](APIClient& c) {
         return c.post("q", APIClient::Form{{"name", "x y"}, {"sym", "&=+"}});
       },
       "POST", "name=x+y&sym=%26%3D%2B"},
      {"post text", [](APIClient& c) { return c.post("q", "raw text"); }, "POST", "raw text"},
      {"post nothing", [](APIClient& c) { return c.post("q"); }, "POST", ""},
      {"put json",
       [](APIClient& c) {
         return c.put("q", std::nullopt, Json{{"k", true}});
       },
       "PUT", R"({"k":true})"},
      {"put form",
       [](APIClient& c) {
         return c.put("q", APIClient::Form{{"k", "v"}});
       },
       "PUT", "k=v"},
      {"delete", [](APIClient& c) { return c.delete_("q"); }, "DELETE", ""},
  };
  auto client = make(server.base_url());
  for (const Case& c : cases) {
    ASSERT_TRUE(c.call(*client)) << c.name;
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.path, "/q") << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(request.header_count("Expect"), 0u) << c.name;
  }
  const auto first = server.requests().front();
  EXPECT_EQ(first.params, (std::multimap<std::string, std::string>{{"lang", "عربي"}, {"q", "a b&c=d"}}));
  EXPECT_EQ(server.requests()[4].header("Content-Length"), "0");
}

TEST_F(APIClientTest, RejectsDataTogetherWithJsonBeforeSending) {
  auto client = make(server.base_url());
  EXPECT_THROW(client->post("q", "text", Json{{"a", 1}}), std::invalid_argument);
  EXPECT_THROW(client->put("q", APIClient::Form{{"a", "1"}}, Json::object()), std::invalid_argument);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(APIClientTest, TurnsRepliesIntoValues) {
  struct Case {
    HttpTestServer::Handler reply;
    Json expected;
  };
  const std::vector<Case> cases{
      {json_reply(200, R"({"z":1,"a":[true,null],"m":{"k":"v"}})"),
       Json{{"z", 1}, {"a", {true, nullptr}}, {"m", {{"k", "v"}}}}},
      {test::empty_reply(204), Json::object()},
      {json_reply(200, ""), Json::object()},
      {json_reply(201, "[1,2]"), Json::array({1, 2})},
      {test::chunked_reply(R"({"chunked":true})"), Json{{"chunked", true}}},
  };
  auto client = make(server.base_url());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    server.script({cases[i].reply});
    auto result = client->get("r");
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(*result, cases[i].expected) << i;
    EXPECT_EQ(result->dump(), cases[i].expected.dump()) << "member order, case " << i;
  }
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(APIClientTest, OneSessionReusesItsConnectionAndReturnsCookiesUntilClosed) {
  server.script({[](const httplib::Request&, httplib::Response& response) {
                   response.set_header("Set-Cookie", "sid=abc123; Path=/");
                   response.set_content("{}", "application/json");
                 },
                 json_reply(200, "{}")});
  auto client = make(server.base_url());
  ASSERT_TRUE(client->get("login"));
  ASSERT_TRUE(client->post("next"));
  client->close();
  ASSERT_TRUE(client->get("after-close"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].cookies(), "");
  EXPECT_EQ(requests[1].cookies(), "sid=abc123");
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].cookies(), "");
  EXPECT_NE(requests[2].remote_port, requests[0].remote_port);
}

class APIClientRetry : public APIClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(APIClientRetry, RetriesAnErrorStatusAfterOneSecond) {
  server.script({json_reply(GetParam(), R"({"error":"x"})"), json_reply(200, R"({"ok":true})")});
  auto client = make(server.base_url());
  auto result = client->get("items");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Json{{"ok", true}}));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(1000)});
  const std::string kind = GetParam() < 500 ? "Client" : "Server";
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"WARNING محاولة 1/3 فشلت: " + std::to_string(GetParam()) + " " +
                                                      kind + " Error for url: " + server.base_url() + "/items"});
}

INSTANTIATE_TEST_SUITE_P(Statuses, APIClientRetry, ::testing::Values(404, 500, 599));

TEST_F(APIClientTest, GivesUpAfterEveryAttemptFailedAndKeepsTheTokenOutOfTheLog) {
  server.script({json_reply(500, "{}")});
  auto client = make(server.base_url() + "/", 30, 3);
  client->set_auth_token("s3cret-token");
  EXPECT_EQ(client->delete_("/items/4"), std::nullopt);

  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
  const std::string url = server.base_url() + "/items/4";
  const std::string failure = "500 Server Error for url: " + url;
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "WARNING محاولة 1/3 فشلت: " + failure,
                                 "WARNING محاولة 2/3 فشلت: " + failure,
                                 "WARNING محاولة 3/3 فشلت: " + failure,
                                 "ERROR فشل الطلب بعد 3 محاولات: " + url,
                             }));
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

TEST_F(APIClientTest, SingleAttemptFailsAtOnceOnARefusedPort) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test::refused_port());
  auto client = make(base, 30, 1);
  EXPECT_EQ(client->get("x"), std::nullopt);
  EXPECT_TRUE(waits.empty());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("WARNING محاولة 1/1 فشلت: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("onnect"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "ERROR فشل الطلب بعد 1 محاولات: " + base + "/x");
}

TEST_F(APIClientTest, NoAttemptsSendNothingAndLogNothing) {
  for (int retry_count : {0, -2}) {
    auto client = make(server.base_url(), 30, retry_count);
    EXPECT_EQ(client->get("x"), std::nullopt);
    EXPECT_EQ(client->post("x", std::nullopt, Json{{"a", 1}}), std::nullopt);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(waits.empty());
}

TEST_F(APIClientTest, NonJsonSuccessBodyIsAFailedAttempt) {
  server.script({[](const httplib::Request&, httplib::Response& response) {
                   response.set_content("<html>busy</html>", "text/html");
                 },
                 json_reply(200, R"({"ok":1})")});
  auto client = make(server.base_url(), 30, 2);
  auto result = client->get("page");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Json{{"ok", 1}}));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("is not valid JSON"), std::string::npos) << lines[0];
}

TEST_F(APIClientTest, StalledReplyTimesOut) {
  server.script({[this](const httplib::Request&, httplib::Response& response) {
    server.wait_released(std::chrono::seconds(10));
    response.set_content(R"({"late":true})", "application/json");
  }});
  auto client = make(server.base_url(), 1, 1);
  EXPECT_EQ(client->get("slow"), std::nullopt);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
}

TEST_F(APIClientTest, LimitAppliesToEachWaitNotToTheWholeReply) {
  // Seven pieces 300 ms apart: about 2 s in all, never 1 s without data.
  server.script({[](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      const std::vector<std::string> pieces{"{", "\"a\"", ":", "[1,", "2", "]", "}"};
      for (const auto& piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!sink.write(piece.data(), piece.size())) return false;
      }
      sink.done();
      return true;
    });
  }});
  auto client = make(server.base_url(), 1, 1);
  auto result = client->get("trickle");
  ASSERT_TRUE(result) << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(*result, (Json{{"a", {1, 2}}}));
}

TEST_F(APIClientTest, SpeaksOnlyHttpAndHttps) {
  server.script(
      {[](const httplib::Request&, httplib::Response& response) { response.set_redirect("file:///etc/hostname"); }});
  auto redirected = make(server.base_url(), 30, 1);
  EXPECT_EQ(redirected->get("go"), std::nullopt);
  auto local_file = make("file:///etc", 30, 1);
  EXPECT_EQ(local_file->get("hostname"), std::nullopt);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ERROR فشل الطلب بعد 1 محاولات: " + server.base_url() + "/go");
  EXPECT_EQ(lines[3], "ERROR فشل الطلب بعد 1 محاولات: file:///etc/hostname");
}

TEST_F(APIClientTest, OversizedReplyIsAFailedAttempt) {
  server.script({[](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      const std::string block(1 << 20, ' ');
      for (int i = 0; i < 65; ++i) {
        if (!sink.write(block.data(), block.size())) return false;
      }
      sink.done();
      return true;
    });
  }});
  auto client = make(server.base_url(), 30, 1);
  EXPECT_EQ(client->get("huge"), std::nullopt);
  auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("larger than 64 MiB"), std::string::npos) << lines[0];
}

TEST_F(APIClientTest, LogLinesHideCredentialsInTheAddress) {
  server.script({json_reply(500, "{}")});
  const std::string base = "http://user:pa55word@127.0.0.1:" + std::to_string(server.port());
  auto client = make(base, 30, 1);
  EXPECT_EQ(client->get("x"), std::nullopt);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
  EXPECT_EQ(capture.lines().back(), "ERROR فشل الطلب بعد 1 محاولات: " + server.base_url() + "/x");
}

TEST_F(APIClientTest, RedirectsCarryTheTokenOnlyWithinTheOrigin) {
  const std::string localhost = "http://localhost:" + std::to_string(server.port());
  server.script({[](const httplib::Request&, httplib::Response& r) { r.set_redirect("/landing"); },
                 json_reply(200, R"({"n":1})"),
                 [localhost](const httplib::Request&, httplib::Response& r) { r.set_redirect(localhost + "/landing"); },
                 json_reply(200, R"({"n":2})")});
  auto client = make(server.base_url());
  client->set_auth_token("s3cret-token");
  EXPECT_EQ(client->get("same"), (Json{{"n", 1}}));
  EXPECT_EQ(client->get("other"), (Json{{"n", 2}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer s3cret-token");
  EXPECT_EQ(requests[3].header("Host").rfind("localhost:", 0), 0u) << requests[3].header("Host");
  EXPECT_EQ(requests[3].header_count("Authorization"), 0u);
  EXPECT_EQ(requests[3].header("User-Agent"), "FileMonitor/1.0");
}

TEST_F(APIClientTest, LogLinesKeepQueryNamesButNotTheirValuesAndParamsKeepTheirOrder) {
  server.script({json_reply(500, "{}")});
  auto client = make(server.base_url(), 30, 1);
  EXPECT_EQ(client->get("items?key=k3y", APIClient::Params{{"token", "s3cret"}, {"page", "2"}, {"a", "1"}}),
            std::nullopt);
  const std::string shown = server.base_url() + "/items?key=&token=&page=&a=";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"WARNING محاولة 1/1 فشلت: 500 Server Error for url: " + shown,
                                                       "ERROR فشل الطلب بعد 1 محاولات: " + shown}));
  // Form fields go out in the caller's order as well.
  server.script({json_reply(200, "{}")});
  ASSERT_TRUE(client->post("f", APIClient::Form{{"z", "1"}, {"a", "2"}, {"m", "3"}}));
  EXPECT_EQ(server.requests().back().body, "z=1&a=2&m=3");
}

}  // namespace
}  // namespace tessaweave
