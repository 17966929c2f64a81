#pragma once
// A cpp-httplib server on 127.0.0.1 (ephemeral port) that records every request and
// answers with a scripted sequence of replies.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tessaweave::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  int remote_port = 0;

  std::string header(const std::string& name) const;
  std::size_t header_count(const std::string& name) const;
  std::string cookies() const { return header("Cookie"); }
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Request n is answered by replies[n]; the last reply answers every later request.
  void script(std::vector<Handler> replies);
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const;

  // Handlers that stall wait for this (or for the server's end).
  bool wait_released(std::chrono::milliseconds limit);
  void release();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<Handler> script_;
  std::vector<RecordedRequest> requests_;
};

// Replies used by the tests.
HttpTestServer::Handler json_reply(int status, std::string body);
HttpTestServer::Handler empty_reply(int status);
// A JSON body sent chunked, without a declared length.
HttpTestServer::Handler chunked_reply(std::string body);

// A port on 127.0.0.1 that nothing listens on.
int refused_port();

}  // namespace tessaweave::test
