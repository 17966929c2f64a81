#include "http_test_server.h"

#include <stdexcept>

#include "support/loopback_socket.h"

namespace tessaweave::test {

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::size_t RecordedRequest::header_count(const std::string& name) const { return headers.count(name); }

HttpTestServer::HttpTestServer() {
  auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      RecordedRequest recorded{request.method, request.path, {}, {}, request.body, request.remote_port};
      for (const auto& [k, v] : request.params) recorded.params.emplace(k, v);
      for (const auto& [k, v] : request.headers) recorded.headers.emplace(k, v);
      requests_.push_back(std::move(recorded));
      if (!script_.empty()) handler = script_[std::min(requests_.size(), script_.size()) - 1];
    }
    if (handler) {
      handler(request, response);
    } else {
      response.status = 200;
      response.set_content("{}", "application/json");
    }
  };
  server_.Get(".*", dispatch);
  server_.Post(".*", dispatch);
  server_.Put(".*", dispatch);
  server_.Delete(".*", dispatch);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server cannot bind a port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 1000 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

HttpTestServer::~HttpTestServer() {
  release();
  server_.stop();
  thread_.join();
}

void HttpTestServer::script(std::vector<Handler> replies) {
  std::lock_guard lock(mutex_);
  script_ = std::move(replies);
}

std::string HttpTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpTestServer::wait_released(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return released_cv_.wait_for(lock, limit, [this] { return released_; });
}

void HttpTestServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

HttpTestServer::Handler json_reply(int status, std::string body) {
  return [status, body](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

HttpTestServer::Handler empty_reply(int status) {
  return [status](const httplib::Request&, httplib::Response& response) { response.status = status; };
}

HttpTestServer::Handler chunked_reply(std::string body) {
  return [body](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_chunked_content_provider("application/json", [body](size_t, httplib::DataSink& sink) {
      sink.write(body.data(), body.size());
      sink.done();
      return true;
    });
  };
}

int refused_port() {
  // Bound but never listening, then closed: connections to it are refused.
  return LoopbackSocket::bound().port();
}

}  // namespace tessaweave::test
