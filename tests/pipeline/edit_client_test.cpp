// The edit-endpoint client against real loopback servers: what goes on the wire, and
// how each kind of failure is told apart.
#include "pipeline/edit_client.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/environment.h"
#include "support/loopback_socket.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using test::PlayedReply;
using test::ReplayServer;

const std::string kCode(64, 'a');

TransferLimits short_limits(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  TransferLimits limits;
  limits.wait_limit = wait;
  return limits;
}

TEST(EditClient, FormFileNameEscapesByTheHtmlFormRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "photo.jpg"},
      {"say \"cheese\".png", "say %22cheese%22.png"},
      {"line\nbreak\r.png", "line%0Abreak%0D.png"},
      {"café 写真.jpg", "café 写真.jpg"},  // UTF-8 bytes pass unchanged
      {"100%.png", "100%.png"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(form_file_name(name), expected) << name;
}

TEST(EditClient, OnlyHttpAndHttpsAddressesAreAccepted) {
  EXPECT_TRUE(is_http_url("http://127.0.0.1/x"));
  EXPECT_TRUE(is_http_url("HTTPS://example.test/x"));
  for (const char* bad : {"file:///etc/passwd", "ftp://host/x", "gopher://h", "httpx://h", "", "/relative/path",
                          " http://leading.space"}) {
    EXPECT_FALSE(is_http_url(bad)) << bad;
    try {
      download(bad, short_limits());
      ADD_FAILURE() << "accepted " << bad;
    } catch (const EditClientError& e) {
      EXPECT_EQ(e.kind(), TransferFailure::other) << bad;
    }
  }
}

TEST(EditClient, PostsHeaderInstructionThenImageWithoutContentType) {
  ReplayServer server;
  server.reply("POST", "/api/v1/image-editor.php", PlayedReply{200, R"({"success":false})"});
  // Larger than 1 MiB, where curl would otherwise ask for 100-continue.
  std::vector<std::uint8_t> bytes(1'500'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);

  const HttpReply reply = post_edit_request(server.endpoint_url(), kCode, "Mach es blau ✨", "my \"best\" photo é.jpg",
                                            bytes, short_limits());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body_text(), R"({"success":false})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  ASSERT_TRUE(r.headers.count("X-API-Key"));
  EXPECT_EQ(r.headers.find("X-API-Key")->second, kCode);
  EXPECT_EQ(r.headers.count("Expect"), 0u);
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].name, "instruction");
  EXPECT_EQ(r.parts[0].content, "Mach es blau ✨");
  EXPECT_EQ(r.parts[0].filename, "");
  EXPECT_EQ(r.parts[1].name, "image");
  EXPECT_EQ(r.parts[1].filename, "my %22best%22 photo é.jpg");
  EXPECT_EQ(r.parts[1].content_type, "");
  EXPECT_EQ(r.parts[1].content, std::string(bytes.begin(), bytes.end()));
}

TEST(EditClient, AnEmptyAccessCodeIsSentAsAnEmptyHeader) {
  // cpp-httplib drops empty header values, so this one reads the request head off a raw socket.
  test::LoopbackSocket listener = test::LoopbackSocket::listening(1);
  std::string head;
  std::thread server([&] {
    test::LoopbackSocket conn = listener.accept();
    head = conn.receive_until("\r\n\r\n");
    conn.send_all("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  });
  const std::string url = fmt::format("http://127.0.0.1:{}/api/v1/image-editor.php", listener.port());
  const HttpReply reply = post_edit_request(url, "", "x", "a.png", {1, 2, 3}, short_limits());
  server.join();
  listener.close();
  EXPECT_EQ(reply.status, 401);
  EXPECT_NE(head.find("\r\nX-API-Key:\r\n"), std::string::npos) << head;
}

TEST(EditClient, AnAccessCodeWithALineBreakIsNotSentAndNotQuoted) {
  ReplayServer server;
  const std::string code = kCode + "\r\nX-Injected: yes";
  try {
    post_edit_request(server.endpoint_url(), code, "x", "a.png", {1}, short_limits());
    FAIL() << "sent";
  } catch (const EditClientError& e) {
    EXPECT_EQ(e.kind(), TransferFailure::other);
    EXPECT_EQ(std::string(e.what()).find(kCode), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(EditClient, TheEditRequestDoesNotFollowRedirects) {
  ReplayServer server;
  server.reply("POST", "/api/v1/image-editor.php", PlayedReply{307, "", "text/plain", server.url("/elsewhere")});
  const HttpReply reply = post_edit_request(server.endpoint_url(), kCode, "x", "a.png", {1}, short_limits());
  EXPECT_EQ(reply.status, 307);
  EXPECT_EQ(server.requests().size(), 1u);  // the code went to the configured address only
}

TEST(EditClient, DownloadFollowsRedirectsButNeverToOtherSchemes) {
  ReplayServer server;
  server.reply("GET", "/img.png", PlayedReply{200, "PNGDATA", "image/png"});
  server.reply("GET", "/hop", PlayedReply{302, "", "text/plain", server.url("/img.png")});
  server.reply("GET", "/to-file", PlayedReply{302, "", "text/plain", "file:///etc/passwd"});

  const HttpReply reply = download(server.url("/hop"), short_limits());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body_text(), "PNGDATA");

  try {
    download(server.url("/to-file"), short_limits());
    FAIL() << "followed a redirect to file://";
  } catch (const EditClientError& e) {
    EXPECT_EQ(e.kind(), TransferFailure::other);
  }
}

TEST(EditClient, BodiesBeyondTheCapAreRefused) {
  ReplayServer server;
  server.reply("GET", "/big", PlayedReply{200, std::string(100'000, 'x'), "application/octet-stream"});
  TransferLimits limits = short_limits();
  limits.max_body_bytes = 10'000;
  try {
    download(server.url("/big"), limits);
    FAIL() << "accepted a body over the cap";
  } catch (const EditClientError& e) {
    EXPECT_EQ(e.kind(), TransferFailure::other);
    EXPECT_NE(std::string(e.what()).find("larger than 10000 bytes"), std::string::npos) << e.what();
  }
  limits.max_body_bytes = 100'000;
  EXPECT_EQ(download(server.url("/big"), limits).body.size(), 100'000u);
}

// Peak resident memory of this process since the last reset_peak_memory(), and its
// resident memory now, in bytes (Linux: /proc/self/status).
std::size_t memory_figure(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field))) * 1024;
  return 0;
}
bool reset_peak_memory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// Several capped results arriving at once, as when a batch of edits finishes together:
// the bytes in flight are held on the disk, not in memory, so the process grows by far
// less than one result however many arrive. Each result arrives whole all the same.
TEST(EditClient, ResultsInFlightTogetherDoNotHoldTheirBytesInMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "measures this process's memory through /proc";
#endif
  constexpr std::size_t kResult = 48u << 20;
  constexpr int kTogether = 4;
  // The server streams a pattern from one small buffer, so its side allocates nothing
  // of the size of a result; each reply starts only once every download is in flight.
  const std::string chunk(64 * 1024, 'r');
  std::atomic<int> arrived{0};
  httplib::Server server;
  server.Get("/result.png", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    test::wait_until([&] { return arrived.load() >= kTogether; }, std::chrono::seconds(30));
    res.set_content_provider(kResult, "image/png",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(chunk.data(), std::min({length, chunk.size(), kResult - offset}));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  test::wait_until([&] { return server.is_running(); }, std::chrono::seconds(10));

  ASSERT_TRUE(reset_peak_memory());
  const std::size_t before = memory_figure("VmRSS:");
  TransferLimits limits = short_limits();
  limits.max_body_bytes = kResult;
  std::vector<std::size_t> sizes(kTogether);
  {
    std::vector<std::jthread> downloads;
    for (auto& size : sizes)
      downloads.emplace_back([&] {
        try {
          const DownloadedImage result = download_image(fmt::format("http://127.0.0.1:{}/result.png", port), limits);
          size = result.status == 200 ? std::filesystem::file_size(result.file()) : 0;
        } catch (const EditClientError& e) {
          ADD_FAILURE() << e.what();
        }
      });
  }
  const std::size_t peak = memory_figure("VmHWM:");
  server.stop();
  serving.join();
  for (std::size_t size : sizes) EXPECT_EQ(size, kResult);
  EXPECT_LT(peak - before, kResult / 2) << "grew by " << (peak - before) / (1 << 20) << " MiB";
}

// The result lies in a folder of its own under the temporary folder that only this user
// may enter, holds the last hop's body alone, and is gone with the object, also when the
// download fails.
TEST(EditClient, ADownloadedImageIsPrivateAndRemovedWithItsObject) {
  test::TempDir temp;
  // The variable the system's temporary folder comes from, given back when the test ends
  // (a Windows test program runs all its tests in one process).
#ifdef _WIN32
  const char* const variable = "TMP";
#else
  const char* const variable = "TMPDIR";
#endif
  const std::optional<std::string> saved = platform::environment_value(variable);
  platform::set_environment_value(variable, utf8_from_path(temp.path()));
  struct Restore {
    const char* name;
    const std::optional<std::string>& value;
    ~Restore() { platform::set_environment_value(name, value); }
  } restore{variable, saved};
  ReplayServer server;
  server.reply("GET", "/img.png", PlayedReply{200, "PNGDATA", "image/png"});
  server.reply("GET", "/hop", PlayedReply{302, "moved elsewhere", "text/plain", server.url("/img.png")});
  server.reply("GET", "/big", PlayedReply{200, std::string(100'000, 'x'), "application/octet-stream"});
  std::filesystem::path folder;
  {
    DownloadedImage image = download_image(server.url("/hop"), short_limits());
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.size, 7u);
    EXPECT_EQ(image.read(), (std::vector<std::uint8_t>{'P', 'N', 'G', 'D', 'A', 'T', 'A'}));
    folder = image.file().parent_path();
    EXPECT_EQ(folder.parent_path(), temp.path());
#ifndef _WIN32  // there the access list of the user's temporary folder keeps it private
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
#endif
    const DownloadedImage moved = std::move(image);
    EXPECT_TRUE(std::filesystem::exists(moved.file()));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  TransferLimits limits = short_limits();
  limits.max_body_bytes = 10'000;
  EXPECT_THROW(download_image(server.url("/big"), limits), EditClientError);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(EditClient, FailuresAreToldApart) {
  test::SilentPort silent;
  const std::string refused = fmt::format("http://127.0.0.1:{}/x", test::refused_port());

  auto kind_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EditClientError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no failure";
    return TransferFailure::other;
  };
  EXPECT_EQ(kind_of([&] { download(refused, short_limits()); }), TransferFailure::no_connection);
  EXPECT_EQ(kind_of([&] { post_edit_request(refused, kCode, "x", "a.png", {1}, short_limits()); }),
            TransferFailure::no_connection);
  // Accepted, then silent: the wait limit fires.
  EXPECT_EQ(kind_of([&] { download(silent.url("/x"), short_limits(std::chrono::milliseconds(300))); }),
            TransferFailure::timeout);
  EXPECT_EQ(kind_of([&] {
              post_edit_request(silent.url("/x"), kCode, "x", "a.png", {1},
                                short_limits(std::chrono::milliseconds(300)));
            }),
            TransferFailure::timeout);
}

TEST(EditClient, ACancelledTransferStopsEarly) {
  test::SilentPort silent;
  std::atomic<bool> cancel{false};
  TransferLimits limits = short_limits(std::chrono::seconds(60));
  limits.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  try {
    download(silent.url("/x"), limits);
    ADD_FAILURE() << "no failure";
  } catch (const EditClientError& e) {
    EXPECT_EQ(e.kind(), TransferFailure::other);
    EXPECT_STREQ(e.what(), "Transfer aborted");
  }
  canceller.join();
}

}  // namespace
}  // namespace tessaweave
