// The one HTTP transfer against real loopback servers: the redirect rule, the limits and
// the kinds of failure; and the address rules it shares with the Qt client.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "net/http_transfer.h"
#include "net/url.h"
#include "support/loopback_socket.h"

namespace tessaweave::net {
namespace {

using namespace std::chrono_literals;

TEST(LoggableUrl, DropsUserInfoQueryValuesAndFragment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/a/b", "http://127.0.0.1:8080/a/b"},
      {"https://user:pa55@host.test/x.png", "https://host.test/x.png"},
      {"https://host.test/x?token=s3cret&page=2", "https://host.test/x?token=&page="},
      {"https://host.test/x?flag&sig=abc#access_token=s3cret", "https://host.test/x?flag&sig="},
      {"https://u:p@host.test?key=v", "https://host.test?key="},
      {"https://host.test/x#frag", "https://host.test/x"},
      {"/files/x.png?k=v", "/files/x.png?k="},
      {"not an address", "not an address"},
      {"", ""},
      // A service's address cannot break a line or reach the terminal as a control.
      {"https://host.test/r.png\r\nX-Fake: 1", "https://host.test/r.png%0D%0AX-Fake: 1"},
      {"https://host.test/\x1b]0;title\x07\x1b[2J\x7f", "https://host.test/%1B]0;title%07%1B[2J%7F"},
      {"https://host.test/\xc2\x9b"
       "31m\xc2\xa0",
       "https://host.test/%C2%9B31m\xc2\xa0"},
      {"https://host.test/x?k=\n#\r", "https://host.test/x?k="},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(loggable_url(url), expected) << url;

  const std::string long_url = "https://host.test/" + std::string(300, 'a');
  EXPECT_EQ(loggable_url(long_url), long_url.substr(0, 200) + "...");
  // A cut never splits a UTF-8 sequence.
  std::string arabic;
  for (int i = 0; i < 50; ++i) arabic += "\xD8\xB9";  // U+0639, two bytes each
  const std::string cut = loggable_url("https://host.test/" + std::string(1, 'a') + arabic + arabic);
  EXPECT_TRUE(is_valid_utf8(cut)) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

TEST(RedirectRule, OneRuleForEveryClient) {
  struct Case {
    const char* from;
    const char* to;
    RedirectStep step;
  };
  const Case cases[] = {
      {"http://127.0.0.1:80/a", "http://127.0.0.1/b", RedirectStep::follow},  // default port
      {"https://Host.Test/a", "https://host.test:443/b?x=1", RedirectStep::follow},
      {"http://127.0.0.1:8080/a", "http://localhost:8080/b", RedirectStep::follow_without_credentials},
      {"http://host.test/a", "http://host.test:8080/b", RedirectStep::follow_without_credentials},
      {"http://host.test/a", "https://host.test/b", RedirectStep::follow_without_credentials},
      {"https://host.test/a", "http://host.test/b", RedirectStep::refuse},
      {"https://host.test/a", "http://other.test/b", RedirectStep::refuse},
      {"http://host.test/a", "file:///etc/passwd", RedirectStep::refuse},
      {"http://host.test/a", "ftp://host.test/b", RedirectStep::refuse},
      {"http://host.test/a", "/relative", RedirectStep::refuse},
      {"http://host.test/a", "http://", RedirectStep::refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(redirect_step(c.from, c.to), c.step) << c.from << " -> " << c.to;
  for (const char* name : {"Authorization", "authorization", "Cookie", "X-API-Key", "Proxy-Authorization"}) {
    EXPECT_TRUE(is_credential_header(name)) << name;
  }
  EXPECT_FALSE(is_credential_header("User-Agent"));
}

struct Seen {
  std::string method;
  std::string host;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

// cpp-httplib on 127.0.0.1 (any free port) that records every request.
class Server {
 public:
  Server() {
    // Recorded before the handler answers, so the order is the order of arrival.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.get_header_value("Host"), req.path, req.headers, req.body});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& http() { return server_; }
  std::string url(const std::string& host, const std::string& path) const {
    return fmt::format("http://{}:{}{}", host, port_, path);
  }
  std::string url(const std::string& path) const { return url("127.0.0.1", path); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

Limits short_limits(std::chrono::milliseconds wait = 5s) {
  Limits limits;
  limits.wait_limit = wait;
  return limits;
}

Request request_to(std::string url, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = {{"Authorization", "Bearer s3cret"}, {"X-API-Key", "k3y"}, {"User-Agent", "FileMonitor/1.0"}};
  r.follow_redirects = true;
  return r;
}

TEST(Transfer, CredentialsFollowOnlyWithinTheOrigin) {
  Server server;
  server.http().Get("/same", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing"); });
  server.http().Get("/other", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("localhost", "/landing"));
  });
  // Once off the origin, coming back does not bring the credentials back.
  server.http().Get("/away-and-back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("localhost", "/back"));
  });
  server.http().Get("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("127.0.0.1", "/landing"));
  });
  server.http().Get("/landing",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });

  for (const char* start : {"/same", "/other", "/away-and-back"}) {
    const Reply reply = perform(request_to(server.url(start)), short_limits());
    EXPECT_EQ(reply.status, 200) << start;
    EXPECT_EQ(reply.body_text(), "ok") << start;
    EXPECT_EQ(reply.url.substr(reply.url.size() - 8), "/landing") << start;
  }
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 7u);
  auto header = [](const Seen& s, const char* name) {
    return s.headers.count(name) ? s.headers.find(name)->second : "";
  };
  EXPECT_EQ(header(seen[1], "Authorization"), "Bearer s3cret");  // /same -> /landing
  EXPECT_EQ(header(seen[1], "X-API-Key"), "k3y");
  for (std::size_t i : {3u, 5u, 6u}) {  // on localhost, and back on 127.0.0.1
    EXPECT_EQ(seen[i].headers.count("Authorization"), 0u) << seen[i].host << seen[i].path;
    EXPECT_EQ(seen[i].headers.count("X-API-Key"), 0u) << seen[i].host << seen[i].path;
    EXPECT_EQ(header(seen[i], "User-Agent"), "FileMonitor/1.0");
  }
  EXPECT_EQ(seen[3].host.rfind("localhost", 0), 0u);
}

TEST(Transfer, RedirectsChangeTheMethodAsBrowsersDo) {
  Server server;
  server.http().Post("/see-other",
                     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target", 303); });
  server.http().Post("/temporary",
                     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target", 307); });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  server.http().Get("/target", echo);
  server.http().Post("/target", echo);

  Request post = request_to(server.url("/see-other"), "POST");
  post.body = "payload";
  EXPECT_EQ(perform(post, short_limits()).body_text(), "GET:");
  post.url = server.url("/temporary");
  EXPECT_EQ(perform(post, short_limits()).body_text(), "POST:payload");

  // Without following, the redirect itself is the reply.
  post.follow_redirects = false;
  const Reply unfollowed = perform(post, short_limits());
  EXPECT_EQ(unfollowed.status, 307);
}

Failure failure_of(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const Error& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  return Failure::other;
}

TEST(Transfer, RefusedRedirectsAndLoops) {
  Server server;
  server.http().Get("/to-file",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  server.http().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });

  std::string message;
  EXPECT_EQ(failure_of([&] { perform(request_to(server.url("/to-file")), short_limits()); }, &message), Failure::other);
  EXPECT_NE(message.find("refused"), std::string::npos) << message;
  EXPECT_EQ(failure_of([&] { perform(request_to(server.url("/loop")), short_limits()); }, &message), Failure::other);
  EXPECT_NE(message.find("More than 10 redirects"), std::string::npos) << message;
  EXPECT_EQ(server.seen().size(), 1u + 1u + static_cast<std::size_t>(kMaxRedirects));
}

// Accepts one connection, reads the request head, then closes without a word.
class HangUpPort {
 public:
  HangUpPort() : listener_(test::LoopbackSocket::listening(4)), port_(listener_.port()) {
    thread_ = std::thread([this] {
      test::LoopbackSocket conn = listener_.accept();
      if (!conn.is_open()) return;
      (void)conn.receive_some();
    });
  }
  ~HangUpPort() {
    // A connection of our own ends the wait for one when no request came; closed at once,
    // it is not waited on either.
    try {
      test::LoopbackSocket::connected(port_);
    } catch (const std::runtime_error&) {
    }
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/x", port_); }

 private:
  test::LoopbackSocket listener_;
  int port_ = 0;
  std::thread thread_;
};

int refused_port() {
  // Bound but not listening: connections are refused.
  static const test::LoopbackSocket bound = test::LoopbackSocket::bound();
  static const int port = bound.port();
  return port;
}

TEST(Transfer, FailuresAreTyped) {
  Server server;
  server.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(20'000, 'x'), "application/octet-stream");
  });
  server.http().Get("/silent", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  HangUpPort hang_up;
  Limits small = short_limits();
  small.max_body_bytes = 10'000;
  std::atomic<bool> cancel{true};
  Limits cancelled = short_limits();
  cancelled.cancel = &cancel;

  struct Case {
    const char* name;
    std::function<void()> call;
    Failure expected;
  };
  const Case cases[] = {
      {"refused", [&] { perform(request_to(fmt::format("http://127.0.0.1:{}/x", refused_port())), short_limits()); },
       Failure::refused},
      {"unknown host", [&] { perform(request_to("http://nothing.invalid/x"), short_limits()); }, Failure::unknown_host},
      {"no reply", [&] { perform(request_to(hang_up.url()), short_limits()); }, Failure::no_reply},
      {"too large", [&] { perform(request_to(server.url("/big")), small); }, Failure::too_large},
      {"cancelled", [&] { perform(request_to(server.url("/silent")), cancelled); }, Failure::cancelled},
      {"wait limit", [&] { perform(request_to(server.url("/silent")), short_limits(300ms)); }, Failure::timeout},
      {"not http", [&] { perform(request_to("file:///etc/passwd"), short_limits()); }, Failure::other},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(failure_of(c.call, &message), c.expected) << c.name << ": " << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

TEST(Transfer, TheTotalLimitEndsATrickleThatEveryWaitAllows) {
  Server server;
  // A byte every 100 ms, for 3 s: no wait is long, the whole is.
  server.http().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        if (!sink.write("x", 1)) return false;
      }
      sink.done();
      return true;
    });
  });
  Limits limits = short_limits(1s);
  limits.total_limit = 700ms;
  std::string message;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] { perform(request_to(server.url("/trickle?token=s3cret")), limits); }, &message),
            Failure::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_NE(message.find("longer than 0.7 s"), std::string::npos) << message;
  EXPECT_NE(message.find("/trickle?token="), std::string::npos) << message;
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;

  limits.total_limit = kMaxTransferTime;
  EXPECT_EQ(perform(request_to(server.url("/trickle")), limits).body_text(), std::string(30, 'x'));
}

TEST(Transfer, HeadersWithLineBreaksAreNotSent) {
  Server server;
  Request r = request_to(server.url("/x"));
  r.headers.push_back({"X-API-Key", "abc\r\nX-Injected: 1"});
  std::string message;
  EXPECT_EQ(failure_of([&] { perform(r, short_limits()); }, &message), Failure::other);
  EXPECT_EQ(message.find("abc"), std::string::npos) << message;
  EXPECT_TRUE(server.seen().empty());
}

// One connection on a raw socket, served by `serve` on a thread of its own.
class RawPeer {
 public:
  explicit RawPeer(std::function<void(test::LoopbackSocket&)> serve)
      : listener_(test::LoopbackSocket::listening(1)), thread_([this, serve = std::move(serve)] {
          test::LoopbackSocket peer = listener_.accept();
          if (peer.is_open()) serve(peer);
        }) {}
  ~RawPeer() { thread_.join(); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/x?token=s3cret", listener_.port()); }

 private:
  test::LoopbackSocket listener_;
  std::thread thread_;
};

// The faults of a connection that stands: each ends with its own kind and plain text.
TEST(Transfer, ATrickleAHeaderFloodAndAResetEachEndInTheirOwnWords) {
  // A byte every 50 ms: no wait is long, but the pace is far below the minimum.
  RawPeer trickle([](test::LoopbackSocket& peer) {
    peer.receive_until("\r\n\r\n");
    if (!peer.send_all("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
    for (int i = 0; i < 100 && peer.send_all("x"); ++i) std::this_thread::sleep_for(50ms);
  });
  Limits slow = short_limits(1s);
  slow.min_rate = {100, 300ms};
  std::string message;
  EXPECT_EQ(failure_of([&] { perform(request_to(trickle.url()), slow); }, &message), Failure::timeout);
  EXPECT_NE(message.find("timed out: the reply came slower than 100 bytes in 300 ms"), std::string::npos) << message;

  RawPeer flood([](test::LoopbackSocket& peer) {
    peer.receive_until("\r\n\r\n");
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 20'000; ++i) head += fmt::format("X-Header-{}: v\r\n", i);
    peer.send_all(head + "Content-Length: 2\r\n\r\nok");
  });
  EXPECT_EQ(failure_of([&] { perform(request_to(flood.url()), short_limits()); }, &message), Failure::too_large);
  EXPECT_NE(message.find("the reply's headers were too large"), std::string::npos) << message;

  // Closed with the upload's bytes unread: the peer's system answers with a reset.
  RawPeer reset([](test::LoopbackSocket& peer) { peer.receive_some(1000); });
  Request upload = request_to(reset.url(), "POST");
  const std::string image(8u << 20, 'i');
  upload.form = {FormPart{"image", image, {}}};
  EXPECT_EQ(failure_of([&] { perform(upload, short_limits()); }, &message), Failure::no_reply);
  EXPECT_EQ(message.rfind("the service closed the connection: ", 0), 0u) << message;
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}

}  // namespace
}  // namespace tessaweave::net
