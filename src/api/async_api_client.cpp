/*
 * Runs JSON requests as coroutines on the Qt event loop, so waiting for replies and between
 * attempts does not block the thread. _request copies what it needs, opens a network session for
 * this one call and awaits attempt_once until it gives a value or the attempts run out.
 * attempt_once follows redirects itself and reports failed exchanges as text. Its signal handlers
 * note in a shared ReplyState why they abort a reply, and the code after the await reads those
 * notes before it looks at status or body.
 */
#include "api/async_api_client.h"

#include <fmt/format.h>

#include <QByteArray>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <memory>

#include "log/logger.h"
#include "net/http_transfer.h"
#include "net/url.h"

namespace tessaweave {

namespace {

const char* const kContentType = "application/json";
const char* const kUserAgent = "FileMonitor/1.0";

// Qt objects that a coroutine resumed from one of their own signals must not delete
// on the spot.
struct DeleteLater {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};
// A call's session closes its connections as soon as the call ends, not only when the
// event loop later gets round to deleting it.
struct CloseSession {
  void operator()(QNetworkAccessManager* session) const {
    if (!session) return;
    session->clearConnectionCache();
    session->deleteLater();
  }
};
using SessionPtr = std::unique_ptr<QNetworkAccessManager, CloseSession>;
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// What the signal handlers of one request learned before it finished.
struct ReplyState {
  bool without_length = false;  // a 2xx reply that declares no length: done, body unread
  bool timed_out = false;
  bool too_large = false;
};

// Success is judged by whether value is set, not by what it holds: a reply of JSON null is still a
// success.
struct Outcome {
  std::optional<api_detail::Json> value;  // set on success
  std::string error;                      // the failure's text otherwise
};

// A missing header, a length of 0 and text that is not a number all give true, because toLongLong
// returns 0 when it fails. A chunked reply carries no Content-Length and so counts as well.
bool declares_no_length(const QNetworkReply& reply) {
  const QByteArray length = reply.rawHeader("Content-Length").trimmed();
  return length.isEmpty() || length.toLongLong() == 0;
}

// abort emits finished, which would resume the waiting coroutine inside the handler that called
// it. Queuing lets the handler return first, and the call is dropped if the reply is deleted
// before.
void abort_soon(QNetworkReply* reply) { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); }

// deleteResource cannot carry a body, so a DELETE that has one goes out as a custom request.
QNetworkReply* send(QNetworkAccessManager& session, const std::string& method, const QNetworkRequest& request,
                    const std::optional<std::string>& body) {
  const QByteArray bytes = body ? QByteArray::fromStdString(*body) : QByteArray();
  if (method == "GET") return session.get(request);
  if (method == "POST") return session.post(request, bytes);
  if (method == "PUT") return session.put(request, bytes);
  if (method == "DELETE" && !body) return session.deleteResource(request);
  return session.sendCustomRequest(request, QByteArray::fromStdString(method), bytes);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One attempt: sends the request, follows redirects by the one redirect rule (Qt would
// copy every header, the bearer token too, onto a request to another host), and turns
// every failure of the exchange into an error text.
QCoro::Task<Outcome> attempt_once(QNetworkAccessManager* session, std::string method, std::string url,
                                  api_detail::Headers headers, std::optional<std::string> body, int timeout) {
  using Clock = std::chrono::steady_clock;
  // Set once before the loop, so all redirects share one time limit: with a timeout of 30 s and a
  // first hop of 10 s, the second hop gets 20 s.
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeout, 0));
  bool with_body = true;
  bool with_credentials = true;
  for (int hop = 0;; ++hop) {
    const std::string shown_url = net::loggable_url(url);
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    // Checked on each hop, so a redirect target has to pass as well. Strict parsing rejects a
    // malformed address where tolerant parsing would repair it.
    if (!net::is_http_url(url) || !address.isValid()) {
      co_return Outcome{std::nullopt, fmt::format("not an http or https address: {}", shown_url)};
    }

    QNetworkRequest request(address);
    for (const auto& [name, value] : headers) {
      if (!with_credentials && net::is_credential_header(name)) continue;
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    // Qt drops Content-Length when it unpacks a compressed reply, and the length decides
    // whether the body is read: ask for the body as it is.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    ReplyPtr reply(send(*session, method, request, with_body ? body : std::nullopt));
    // Shared with the handlers because the reply is deleted later and may still signal after this
    // coroutine's frame is gone.
    auto state = std::make_shared<ReplyState>();
    QNetworkReply* raw = reply.get();

    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, state] {
      const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // metaDataChanged can fire more than once, and the flag keeps the abort to a single one.
      // Redirects and error statuses are left to the code after the await.
      if (status >= 200 && status <= 299 && declares_no_length(*raw) && !state->without_length) {
        state->without_length = true;
        abort_soon(raw);
      }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, state](qint64 received, qint64) {
      // The count is checked while data arrives, so an oversized body is cut off early. A reply of
      // exactly kMaxReplyBytes still passes.
      if (static_cast<std::size_t>(received) > api_detail::kMaxReplyBytes && !state->too_large) {
        state->too_large = true;
        abort_soon(raw);
      }
    });
    // With a timeout of 0 or less there is no timer, and the attempt has no time limit here. The
    // timer is a child of the reply and goes with it.
    if (timeout > 0) {
      auto* timer = new QTimer(raw);
      timer->setSingleShot(true);
      QObject::connect(timer, &QTimer::timeout, raw, [raw, state] {
        state->timed_out = true;
        abort_soon(raw);
      });
      // A deadline that has already passed would give a negative interval, so it is raised to 0
      // and the timer fires on the next turn of the loop.
      timer->start(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                            std::chrono::milliseconds(0)));
    }

    co_await raw;

    // The flags come before the reply's own error, since an aborted reply reports only that it was
    // cancelled. without_length is first because the exchange had already succeeded, even if the
    // timer fired before the abort ran.
    if (state->without_length) co_return Outcome{api_detail::Json::object(), {}};
    if (state->timed_out) {
      co_return Outcome{std::nullopt, fmt::format("timed out after {} s, url: {}", timeout, shown_url)};
    }
    if (state->too_large) {
      co_return Outcome{std::nullopt, fmt::format("reply from {} is larger than {} MiB", shown_url,
                                                  api_detail::kMaxReplyBytes / (1024 * 1024))};
    }
    // Without an HTTP answer, as when the connection fails, the status is 0. It passes the
    // redirect and status checks and ends at the reply's error below.
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant location = raw->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (is_redirect(status) && location.isValid()) {
      // A relative target such as /b is resolved against the address just fetched. Full encoding
      // keeps it acceptable to the strict parsing of the next hop.
      const std::string target = raw->url().resolved(location.toUrl()).toString(QUrl::FullyEncoded).toStdString();
      const net::RedirectStep step = net::redirect_step(url, target);
      if (step == net::RedirectStep::refuse) {
        co_return Outcome{std::nullopt,
                          fmt::format("redirect from {} to {} refused", shown_url, net::loggable_url(target))};
      }
      // hop starts at 0, so hop + 1 counts this redirect too, and exactly kMaxRedirects of them
      // are followed.
      if (hop + 1 > net::kMaxRedirects) {
        co_return Outcome{std::nullopt, fmt::format("more than {} redirects, last to {}", net::kMaxRedirects,
                                                    net::loggable_url(target))};
      }
      // Once off the first origin, credentials stay behind for the rest of the chain.
      if (step == net::RedirectStep::follow_without_credentials) with_credentials = false;
      // As browsers do: 303 asks for a GET, and 301/302 turn a POST into one.
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        // 307 and 308 keep method and body, as does a PUT answered with 301. Once dropped, the
        // body stays dropped for the rest of the chain.
        method = "GET";
        with_body = false;
      }
      url = target;
      continue;
    }
    // Qt also reports statuses from 400 up as reply errors, so this check goes first to give the
    // text that names the status.
    if (api_detail::is_error_status(status)) {
      co_return Outcome{std::nullopt, api_detail::status_error_text(status, url)};
    }
    if (raw->error() != QNetworkReply::NoError) {
      co_return Outcome{std::nullopt, fmt::format("{} (url: {})", raw->errorString().toStdString(), shown_url)};
    }
    // Covers replies the handler passed over, such as a 304, which has no body to parse.
    if (declares_no_length(*raw)) co_return Outcome{api_detail::Json::object(), {}};
    const QByteArray bytes = raw->readAll();
    try {
      co_return Outcome{
          api_detail::parse_reply_body(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), url),
          {}};
    } catch (const api_detail::TransferError& e) {
      // A body that cannot be parsed becomes an ordinary failure, so the caller's loop tries
      // again.
      co_return Outcome{std::nullopt, e.what()};
    }
  }
}

}  // namespace

AsyncAPIClient::AsyncAPIClient(std::string_view base_url, int timeout, int retry_count)
    : base_url_(api_detail::strip_trailing_slashes(base_url)),
      timeout_(timeout),
      retry_count_(retry_count),
      headers_{{"Content-Type", kContentType}, {"User-Agent", kUserAgent}} {}

// A call already under way works on its own copy of the headers, so a new token affects only later
// calls.
void AsyncAPIClient::set_auth_token(std::string_view token) {
  headers_["Authorization"] = "Bearer " + std::string(token);
}

// The endpoint is copied into a string because the caller's view may be gone by the time the
// suspended coroutine resumes.
QCoro::Task<AsyncAPIClient::Result> AsyncAPIClient::get(std::string_view endpoint, std::optional<Params> params) {
  return _request("GET", std::string(endpoint), {std::move(params), std::nullopt, std::nullopt});
}

QCoro::Task<AsyncAPIClient::Result> AsyncAPIClient::post(std::string_view endpoint, std::optional<Data> data,
                                                         std::optional<Json> json) {
  return _request("POST", std::string(endpoint), {std::nullopt, std::move(data), std::move(json)});
}

QCoro::Task<AsyncAPIClient::Result> AsyncAPIClient::put(std::string_view endpoint, std::optional<Data> data,
                                                        std::optional<Json> json) {
  return _request("PUT", std::string(endpoint), {std::nullopt, std::move(data), std::move(json)});
}

QCoro::Task<AsyncAPIClient::Result> AsyncAPIClient::delete_(std::string_view endpoint) {
  return _request("DELETE", std::string(endpoint), {});
}

QCoro::Task<AsyncAPIClient::Result> AsyncAPIClient::_request(std::string method, std::string endpoint,
                                                             api_detail::RequestOptions options) {
  // Everything the call needs is copied before its first suspension.
  const std::optional<std::string> body = api_detail::request_body(options);
  const int retry_count = retry_count_;
  const int timeout = timeout_;
  const Headers headers = headers_;
  const std::string url = api_detail::with_query(api_detail::join_url(base_url_, endpoint), options.params);
  // Returns no result and logs nothing. The body is built earlier, so an exception from it still
  // reaches whoever awaits the task.
  if (retry_count <= 0) co_return std::nullopt;

  // One session serves all attempts of this call, so its cookies and open connections carry over
  // to a retry but not to another call.
  SessionPtr session(new QNetworkAccessManager);
  for (int attempt = 0; attempt < retry_count; ++attempt) {
    Outcome outcome = co_await attempt_once(session.get(), method, url, headers, body, timeout);
    if (outcome.value) co_return std::move(outcome.value);
    logger().warning(api_detail::attempt_failed_line(attempt, retry_count, outcome.error));
    // The last failure adds an error line to its warning and returns without another wait.
    if (attempt == retry_count - 1) {
      logger().error(api_detail::request_failed_line(retry_count, url));
      co_return std::nullopt;
    }
    co_await QCoro::sleepFor(api_detail::retry_wait(attempt));
  }
  co_return std::nullopt;
}

}  // namespace tessaweave
