#pragma once
// api/ is the REST client library for other programs: none of Tessaweave's own programs
// uses it (the edit service's client is pipeline/edit_client.h).
//
// APIClient: a blocking client for JSON web services.
//
// Joins its base address and an endpoint, sends a fixed set of headers (plus a bearer
// token once one is set), retries failed attempts with waits of 1, 2, 4, ... seconds and
// returns the reply's parsed JSON. All calls share one HTTP session: connections are
// reused from call to call and cookies that replies set are sent on later calls.
//
// Threads: every operation runs on, and blocks, the calling thread. Calls from several
// threads are safe; they are served one after another.
//
// Results: the reply's JSON value, an empty map for an empty reply, or no result when
// every attempt failed. A failed attempt is a failure of the exchange: no connection,
// a time-out, an error status (400-599), a reply body that is not JSON, or a reply over
// 64 MiB. Anything else (such as giving both `data` and `json`) is thrown to the caller.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/detail/request_support.h"

namespace tessaweave {

namespace api_detail {
class RestSession;
}

class APIClient {
 public:
  using Json = api_detail::Json;
  using Params = api_detail::QueryParams;
  using Form = api_detail::FormFields;
  // A request body: text sent as it is, or a Form sent form-encoded.
  using Data = api_detail::RequestBody;
  using Headers = api_detail::Headers;
  // Waits between attempts; tests inject one that records instead of sleeping.
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // Trailing "/" of `base_url` are removed. `timeout` (seconds) bounds connecting and
  // every wait for data; `retry_count` is the number of attempts per call.
  explicit APIClient(std::string_view base_url, int timeout = 30, int retry_count = 3);
  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  int timeout() const { return timeout_; }
  int retry_count() const { return retry_count_; }
  Headers headers() const;

  // Adds "Authorization: Bearer {token}", or replaces it; later calls carry it.
  void set_auth_token(std::string_view token);

  std::optional<Json> get(std::string_view endpoint, std::optional<Params> params = std::nullopt);
  // `data` and `json` are alternatives: giving both throws std::invalid_argument and
  // sends nothing. "Content-Type" stays "application/json" whatever the body.
  std::optional<Json> post(std::string_view endpoint, std::optional<Data> data = std::nullopt,
                           std::optional<Json> json = std::nullopt);
  std::optional<Json> put(std::string_view endpoint, std::optional<Data> data = std::nullopt,
                          std::optional<Json> json = std::nullopt);
  // DELETE (`delete` itself is a C++ keyword).
  std::optional<Json> delete_(std::string_view endpoint);

  // Ends the HTTP session: its connections close and its cookies are dropped. A later
  // call opens a fresh session.
  void close();

  void set_sleeper(Sleeper sleeper);

 private:
  std::optional<Json> _request(std::string_view method, std::string_view endpoint,
                               const api_detail::RequestOptions& options);

  std::string base_url_;
  int timeout_;
  int retry_count_;

  mutable std::mutex headers_mutex_;
  Headers headers_;

  std::mutex session_mutex_;  // one exchange at a time on the shared session
  std::unique_ptr<api_detail::RestSession> session_;
  Sleeper sleeper_;
};

}  // namespace tessaweave
