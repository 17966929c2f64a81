/*
 * Maps a client call onto the program's shared HTTP transfer. perform() copies the call into a
 * net::Request, derives the limits from the caller's timeout and runs it on the kept session. A
 * net::Error leaves as a TransferError, the type that marks a failed attempt.
 */
#include "api/detail/rest_session.h"

#include <fmt/format.h>

#include <algorithm>

#include "net/url.h"

namespace tessaweave::api_detail {

RestSession::RestSession() : session_(/*keep_cookies=*/true) {}

RestSession::Reply RestSession::perform(std::string_view method, const std::string& url, const Headers& headers,
                                        const std::optional<std::string>& body, std::chrono::seconds timeout) {
  net::Request request;
  request.method = std::string(method);
  request.url = url;
  request.headers.assign(headers.begin(), headers.end());
  request.body = body;
  request.follow_redirects = true;

  net::Limits limits;
  limits.wait_limit = timeout;
  // A single wait the caller allows is never cut short by the limit on the whole.
  limits.total_limit = std::max<std::chrono::milliseconds>(net::kMaxTransferTime, timeout);
  limits.max_body_bytes = kMaxReplyBytes;
  try {
    net::Reply reply = session_.perform(request, limits);
    return Reply{reply.status, reply.body_text()};
  } catch (const net::Error& e) {
    // Only this failure gets a text of its own, naming the limit of 64 MiB; the others keep the
    // message they came with.
    if (e.kind() == net::Failure::too_large) {
      throw TransferError(
          fmt::format("reply from {} is larger than {} MiB", net::loggable_url(url), kMaxReplyBytes / (1024 * 1024)));
    }
    throw TransferError(e.what());
  }
}

}  // namespace tessaweave::api_detail
