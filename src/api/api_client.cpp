/*
 * Turns a call into a blocking exchange on a shared session and repeats it until an attempt yields
 * parsed JSON or the attempts run out. The verb methods only pack their arguments for _request,
 * which prepares body, address and headers once and then holds the session lock through the whole
 * retry loop, waits included. A TransferError counts as a failed attempt, while other exceptions
 * go straight to the caller.
 */
#include "api/api_client.h"

#include <thread>

#include "api/detail/rest_session.h"
#include "log/logger.h"

namespace tessaweave {

namespace {
const char* const kContentType = "application/json";
const char* const kUserAgent = "FileMonitor/1.0";
}  // namespace

APIClient::APIClient(std::string_view base_url, int timeout, int retry_count)
    : base_url_(api_detail::strip_trailing_slashes(base_url)),
      timeout_(timeout),
      retry_count_(retry_count),
      headers_{{"Content-Type", kContentType}, {"User-Agent", kUserAgent}},
      session_(std::make_unique<api_detail::RestSession>()),
      sleeper_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

// Defined here because the header only declares RestSession, and unique_ptr needs the complete
// type to delete it.
APIClient::~APIClient() = default;

APIClient::Headers APIClient::headers() const {
  std::lock_guard lock(headers_mutex_);
  return headers_;
}

void APIClient::set_auth_token(std::string_view token) {
  std::lock_guard lock(headers_mutex_);
  headers_["Authorization"] = "Bearer " + std::string(token);
}

std::optional<APIClient::Json> APIClient::get(std::string_view endpoint, std::optional<Params> params) {
  return _request("GET", endpoint, {std::move(params), std::nullopt, std::nullopt});
}

std::optional<APIClient::Json> APIClient::post(std::string_view endpoint, std::optional<Data> data,
                                               std::optional<Json> json) {
  return _request("POST", endpoint, {std::nullopt, std::move(data), std::move(json)});
}

std::optional<APIClient::Json> APIClient::put(std::string_view endpoint, std::optional<Data> data,
                                              std::optional<Json> json) {
  return _request("PUT", endpoint, {std::nullopt, std::move(data), std::move(json)});
}

std::optional<APIClient::Json> APIClient::delete_(std::string_view endpoint) {
  return _request("DELETE", endpoint, {});
}

// Waits for a running call to finish all its attempts, since that call holds the same lock.
void APIClient::close() {
  std::lock_guard lock(session_mutex_);
  session_.reset();
}

// The sleeper runs with the session lock held, so it must not start a request on this client or
// call close.
void APIClient::set_sleeper(Sleeper sleeper) {
  std::lock_guard lock(session_mutex_);
  sleeper_ = std::move(sleeper);
}

std::optional<APIClient::Json> APIClient::_request(std::string_view method, std::string_view endpoint,
                                                   const api_detail::RequestOptions& options) {
  // Built before the attempt count is looked at, so whatever this throws reaches the caller even
  // with a count of zero.
  const std::optional<std::string> body = api_detail::request_body(options);
  if (retry_count_ <= 0) return std::nullopt;
  const std::string url = api_detail::with_query(api_detail::join_url(base_url_, endpoint), options.params);
  // A copy, so a token set during the retries counts only for later calls. The headers lock is
  // released before the session lock is taken.
  const Headers sent_headers = headers();

  std::lock_guard lock(session_mutex_);
  if (!session_) session_ = std::make_unique<api_detail::RestSession>();
  for (int attempt = 0; attempt < retry_count_; ++attempt) {
    try {
      auto reply = session_->perform(method, url, sent_headers, body, std::chrono::seconds(std::max(timeout_, 0)));
      if (api_detail::is_error_status(reply.status)) {
        throw api_detail::TransferError(api_detail::status_error_text(reply.status, url));
      }
      return api_detail::parse_reply_body(reply.body, url);
    } catch (const api_detail::TransferError& e) {
      logger().warning(api_detail::attempt_failed_line(attempt, retry_count_, e.what()));
      // With three attempts, a wait follows attempts 0 and 1, and the failure of attempt 2 returns
      // at once.
      if (attempt == retry_count_ - 1) {
        logger().error(api_detail::request_failed_line(retry_count_, url));
        return std::nullopt;
      }
      sleeper_(api_detail::retry_wait(attempt));
    }
  }
  return std::nullopt;
}

}  // namespace tessaweave
