#pragma once
// AsyncAPIClient: the awaitable twin of APIClient, on Qt Network and QCoro.
//
// Same contract as APIClient (address rule, fixed headers, bearer token, retries with
// waits of 1, 2, 4, ... seconds, the same log lines), with these differences:
// - each call opens its own network session, uses it for all its attempts and closes it
//   when the call ends, however it ends; no cookies or connections carry over;
// - `timeout` is a total limit for each request, from sending to the last byte;
// - a successful reply that declares no length (no Content-Length, or 0) gives an empty
//   map as soon as its headers arrive, and its body is not read;
// - the waits between attempts yield to the event loop;
// - redirects are followed by hand under the same rule as every other client
//   (net/url.h): the bearer token never goes to another origin.
// A request past the time limit and a reply that is not JSON are failed attempts, and
// are retried.
//
// Threads: construct it, set the token and start calls on one thread that runs a Qt
// event loop; the calls run on that loop. Each call copies what it needs when it starts,
// so the client may be destroyed while calls are still running.
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "api/detail/request_support.h"

namespace tessaweave {

class AsyncAPIClient {
 public:
  using Json = api_detail::Json;
  using Params = api_detail::QueryParams;
  using Form = api_detail::FormFields;
  using Data = api_detail::RequestBody;
  using Headers = api_detail::Headers;
  using Result = std::optional<Json>;

  explicit AsyncAPIClient(std::string_view base_url, int timeout = 30, int retry_count = 3);

  const std::string& base_url() const { return base_url_; }
  int timeout() const { return timeout_; }
  int retry_count() const { return retry_count_; }
  const Headers& headers() const { return headers_; }

  void set_auth_token(std::string_view token);

  // The awaited result is the reply's JSON value, an empty map, or no result. Giving both
  // `data` and `json` throws std::invalid_argument when awaited, with nothing sent.
  QCoro::Task<Result> get(std::string_view endpoint, std::optional<Params> params = std::nullopt);
  QCoro::Task<Result> post(std::string_view endpoint, std::optional<Data> data = std::nullopt,
                           std::optional<Json> json = std::nullopt);
  QCoro::Task<Result> put(std::string_view endpoint, std::optional<Data> data = std::nullopt,
                          std::optional<Json> json = std::nullopt);
  // DELETE (`delete` itself is a C++ keyword).
  QCoro::Task<Result> delete_(std::string_view endpoint);

 private:
  QCoro::Task<Result> _request(std::string method, std::string endpoint, api_detail::RequestOptions options);

  std::string base_url_;
  int timeout_;
  int retry_count_;
  Headers headers_;
};

}  // namespace tessaweave
