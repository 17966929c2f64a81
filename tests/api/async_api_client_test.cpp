#include "api/async_api_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

#include "http_test_server.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using test::HttpTestServer;
using test::json_reply;
using Json = AsyncAPIClient::Json;
using Result = AsyncAPIClient::Result;

// The Qt application every test of this file runs its event loop in.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_api";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const qt_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until `task` finishes; rethrows what it threw.
Result await_result(QCoro::Task<Result> task) {
  QEventLoop loop;
  bool done = false;
  Result result;
  std::exception_ptr error;
  auto runner = [&](QCoro::Task<Result> inner) -> QCoro::Task<> {
    try {
      result = co_await std::move(inner);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = runner(std::move(task));
  QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (!done) throw std::runtime_error("the call did not finish within 30 s");
  if (error) std::rethrow_exception(error);
  return result;
}

// A reply of declared length that sends one byte of `body` after each `gap`.
HttpTestServer::Handler trickle_reply(std::string body, std::chrono::milliseconds gap) {
  return [body, gap](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(body.size(), "application/json",
                                  [body, gap](size_t offset, size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(gap);
                                    return sink.write(body.data() + offset, 1);
                                  });
  };
}

class AsyncAPIClientTest : public ::testing::Test {
 protected:
  HttpTestServer server;
  test::LogCapture capture;
};

TEST_F(AsyncAPIClientTest, SendsAddressHeadersParamsAndBodies) {
  AsyncAPIClient client(server.base_url() + "/api//");
  client.set_auth_token("one");
  client.set_auth_token("two");
  EXPECT_EQ(client.base_url(), server.base_url() + "/api");

  ASSERT_TRUE(await_result(client.get("//users", AsyncAPIClient::Params{{"q", "a b&c"}, {"n", "٣"}})));
  ASSERT_TRUE(await_result(client.post("users", std::nullopt, Json{{"name", "Ali"}})));
  ASSERT_TRUE(await_result(client.post("form", AsyncAPIClient::Form{{"x", "1 2"}})));
  ASSERT_TRUE(await_result(client.put("users/1", "raw")));
  ASSERT_TRUE(await_result(client.delete_("users/1")));
  ASSERT_TRUE(await_result(client.get("")));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  struct Expected {
    const char* method;
    const char* path;
    const char* body;
  };
  const std::vector<Expected> expected{{"GET", "/api/users", ""},      {"POST", "/api/users", R"({"name":"Ali"})"},
                                       {"POST", "/api/form", "x=1+2"}, {"PUT", "/api/users/1", "raw"},
                                       {"DELETE", "/api/users/1", ""}, {"GET", "/api/", ""}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, expected[i].method) << i;
    EXPECT_EQ(requests[i].path, expected[i].path) << i;
    EXPECT_EQ(requests[i].body, expected[i].body) << i;
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json") << i;
    EXPECT_EQ(requests[i].header("User-Agent"), "FileMonitor/1.0") << i;
    EXPECT_EQ(requests[i].header_count("Authorization"), 1u) << i;
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer two") << i;
  }
  EXPECT_EQ(requests[0].params, (std::multimap<std::string, std::string>{{"n", "٣"}, {"q", "a b&c"}}));
  // Every call has a session of its own.
  EXPECT_NE(requests[1].remote_port, requests[0].remote_port);
}

TEST_F(AsyncAPIClientTest, ReadsJsonOnlyWhenTheReplyDeclaresALength) {
  struct Case {
    const char* name;
    HttpTestServer::Handler reply;
    Json expected;
  };
  const std::vector<Case> cases{
      {"json", json_reply(200, R"({"b":1,"a":[2]})"), Json{{"b", 1}, {"a", {2}}}},
      {"204", test::empty_reply(204), Json::object()},
      {"length 0", json_reply(200, ""), Json::object()},
      {"no length", test::chunked_reply(R"({"hidden":true})"), Json::object()},
  };
  AsyncAPIClient client(server.base_url());
  for (const Case& c : cases) {
    server.script({c.reply});
    auto result = await_result(client.get("r"));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->dump(), c.expected.dump()) << c.name;
  }
  EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_F(AsyncAPIClientTest, DoesNotWaitForTheBodyOfAReplyWithoutLength) {
  // The body never ends until the server is released: reading it would run into the
  // call's time limit and fail.
  server.script({[this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
      if (!sink.write("[1,", 3)) return false;
      server.wait_released(std::chrono::seconds(10));
      sink.done();
      return true;
    });
  }});
  AsyncAPIClient client(server.base_url(), 3, 1);
  auto result = await_result(client.get("stream"));
  ASSERT_TRUE(result) << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(*result, Json::object());
}

TEST_F(AsyncAPIClientTest, RetriesWithoutBlockingTheEventLoop) {
  server.script({json_reply(500, "{}"), json_reply(200, R"({"ok":true})")});
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(std::chrono::milliseconds(50));

  AsyncAPIClient client(server.base_url());
  auto result = await_result(client.get("items"));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Json{{"ok", true}}));
  // The one-second wait lets the 50 ms timer fire about 20 times.
  EXPECT_GE(ticks, 10);
  // Both attempts go through the call's one session.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "WARNING محاولة 1/3 فشلت: 500 Server Error for url: " + server.base_url() + "/items"});
}

TEST_F(AsyncAPIClientTest, GivesUpAfterEveryAttemptFailed) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test::refused_port());
  AsyncAPIClient client(base, 30, 2);
  EXPECT_EQ(await_result(client.post("x", std::nullopt, Json{{"a", 1}})), std::nullopt);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("WARNING محاولة 1/2 فشلت: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("WARNING محاولة 2/2 فشلت: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "ERROR فشل الطلب بعد 2 محاولات: " + base + "/x");
}

TEST_F(AsyncAPIClientTest, LimitCoversTheWholeRequest) {
  // Data moves every 300 ms, but the whole reply takes about 2 s.
  server.script({trickle_reply(R"({"a":1})", std::chrono::milliseconds(300))});
  AsyncAPIClient client(server.base_url(), 1, 1);
  EXPECT_EQ(await_result(client.get("slow")), std::nullopt);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARNING محاولة 1/1 فشلت: timed out after 1 s, url: " + server.base_url() + "/slow");
}

TEST_F(AsyncAPIClientTest, NonJsonBodyAndNonWebAddressAreFailedAttempts) {
  server.script(
      {[](const httplib::Request&, httplib::Response& response) { response.set_content("not json", "text/plain"); }});
  AsyncAPIClient client(server.base_url(), 30, 1);
  EXPECT_EQ(await_result(client.get("text")), std::nullopt);
  AsyncAPIClient local(std::string("file:///etc"), 30, 1);
  EXPECT_EQ(await_result(local.get("hostname")), std::nullopt);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("is not valid JSON"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[2], "WARNING محاولة 1/1 فشلت: not an http or https address: file:///etc/hostname");
}

TEST_F(AsyncAPIClientTest, RefusesRedirectsToOtherProtocols) {
  server.script(
      {[](const httplib::Request&, httplib::Response& response) { response.set_redirect("file:///etc/hostname"); }});
  AsyncAPIClient client(server.base_url(), 30, 1);
  EXPECT_EQ(await_result(client.get("go")), std::nullopt);
  ASSERT_EQ(capture.lines().size(), 2u);
}

TEST_F(AsyncAPIClientTest, SendsNothingWithoutAttemptsOrWithTwoBodies) {
  AsyncAPIClient none(server.base_url(), 30, 0);
  EXPECT_EQ(await_result(none.get("x")), std::nullopt);
  AsyncAPIClient client(server.base_url());
  EXPECT_THROW(await_result(client.post("x", "text", Json{{"a", 1}})), std::invalid_argument);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AsyncAPIClientTest, RedirectsCarryTheTokenOnlyWithinTheOrigin) {
  const std::string localhost = "http://localhost:" + std::to_string(server.port());
  server.script({[](const httplib::Request&, httplib::Response& r) { r.set_redirect("/landing"); },
                 json_reply(200, R"({"n":1})"),
                 [localhost](const httplib::Request&, httplib::Response& r) { r.set_redirect(localhost + "/landing"); },
                 json_reply(200, R"({"n":2})")});
  AsyncAPIClient client(server.base_url());
  client.set_auth_token("s3cret-token");
  EXPECT_EQ(await_result(client.get("same")), (Json{{"n", 1}}));
  EXPECT_EQ(await_result(client.get("other")), (Json{{"n", 2}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer s3cret-token");
  EXPECT_EQ(requests[3].header("Host").rfind("localhost:", 0), 0u) << requests[3].header("Host");
  EXPECT_EQ(requests[3].header_count("Authorization"), 0u);
  EXPECT_EQ(requests[3].header("User-Agent"), "FileMonitor/1.0");
}

TEST_F(AsyncAPIClientTest, LogLinesKeepQueryNamesButNotTheirValues) {
  server.script({json_reply(500, "{}")});
  AsyncAPIClient client("http://user:pa55word@127.0.0.1:" + std::to_string(server.port()), 30, 1);
  EXPECT_EQ(await_result(client.get("items", AsyncAPIClient::Params{{"token", "s3cret"}, {"page", "2"}})),
            std::nullopt);
  const std::string shown = server.base_url() + "/items?token=&page=";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"WARNING محاولة 1/1 فشلت: 500 Server Error for url: " + shown,
                                                       "ERROR فشل الطلب بعد 1 محاولات: " + shown}));
}

}  // namespace
}  // namespace tessaweave
