#include "pipeline/edit_client.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tessaweave {

namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr long kMaxRedirects = 10;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Addresses from replies end up in messages; keep them readable.
std::string shown_url(const std::string& url) {
  constexpr std::size_t kLongest = 200;
  return url.size() <= kLongest ? url : url.substr(0, kLongest) + "...";
}

using Clock = std::chrono::steady_clock;

struct TransferState {
  const TransferLimits* limits = nullptr;
  HttpReply* reply = nullptr;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool connected = false;
  bool stalled = false;
  bool cancelled = false;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  if (state->reply->body.size() + n > state->limits->max_body_bytes) {
    state->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  state->reply->body.insert(state->reply->body.end(), data, data + n);
  state->last_activity = Clock::now();
  return n;
}

// curl's own low-speed limit is a moving average that fires seconds late; this one
// aborts as soon as no byte has moved, either way, for the whole limit.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* state = static_cast<TransferState*>(user);
  if (state->limits->cancel && state->limits->cancel->load()) {
    state->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (down != state->last_down || up != state->last_up) {
    state->last_down = down;
    state->last_up = up;
    state->last_activity = now;
  }
  if (state->connected && now - state->last_activity > state->limits->wait_limit) {
    state->stalled = true;
    return 1;
  }
  return 0;
}

// Called once a connection stands and the request is about to go out: from here on the
// wait limit counts; before, the connect limit does.
int on_connected(void* user, char*, char*, int, int) {
  auto* state = static_cast<TransferState*>(user);
  state->connected = true;
  state->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

CurlPtr new_handle(const std::string& url, const TransferLimits& limits, TransferState& state,
                   char* error_buffer) {
  ensure_curl_initialised();
  CurlPtr curl(curl_easy_init());
  if (!curl) throw EditClientError(TransferFailure::other, "Cannot create an HTTP transfer");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.wait_limit.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &state);
  return curl;
}

HttpReply perform(CURL* c, const std::string& url, const TransferLimits& limits, TransferState& state,
                  HttpReply& reply, const char* error_buffer) {
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return std::move(reply);
  }
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  if (state.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw EditClientError(TransferFailure::other,
                          fmt::format("Reply from {} is larger than {} bytes", shown_url(url),
                                      limits.max_body_bytes));
  }
  if (state.cancelled) throw EditClientError(TransferFailure::other, "Transfer aborted");
  if (state.stalled) {
    throw EditClientError(TransferFailure::timeout,
                          fmt::format("No data from {} for {} ms", shown_url(url), limits.wait_limit.count()));
  }
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      throw EditClientError(TransferFailure::timeout, detail);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      throw EditClientError(TransferFailure::no_connection, detail);
    default:
      throw EditClientError(TransferFailure::other, detail);
  }
}

void require_http_url(const std::string& url) {
  if (!is_http_url(url)) {
    throw EditClientError(TransferFailure::other,
                          fmt::format("Unsupported address (only http and https are allowed): {}", shown_url(url)));
  }
}

}  // namespace

std::string form_file_name(const std::string& utf8_name) {
  std::string out;
  out.reserve(utf8_name.size());
  for (char ch : utf8_name) {
    switch (ch) {
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      case '"': out += "%22"; break;
      default: out += ch;
    }
  }
  return out;
}

bool is_http_url(const std::string& url) {
  auto starts_with_ci = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_ci("http://") || starts_with_ci("https://");
}

HttpReply post_edit_request(const std::string& url, const std::string& access_code,
                            const std::string& instruction, const std::string& file_name,
                            const std::vector<std::uint8_t>& image_bytes, const TransferLimits& limits) {
  require_http_url(url);
  // A line break would end the header early and let the rest pass as headers of its own.
  if (access_code.find_first_of("\r\n") != std::string::npos) {
    throw EditClientError(TransferFailure::other, "The access code contains a line break and cannot be sent");
  }
  HttpReply reply;
  TransferState state;
  state.limits = &limits;
  state.reply = &reply;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlPtr curl = new_handle(url, limits, state, error_buffer);
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) throw EditClientError(TransferFailure::other, "Cannot build the request headers");
    (void)headers.release();
    headers.reset(next);
  };
  // "Name;" is curl's way to send a header with an empty value; "Name:" would drop it.
  add_header(access_code.empty() ? "X-API-Key;" : "X-API-Key: " + access_code);
  add_header("Expect:");  // no 100-continue round trip for large uploads
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
  curl_mimepart* field = curl_mime_addpart(mime.get());
  curl_mime_name(field, "instruction");
  curl_mime_data(field, instruction.data(), instruction.size());

  // The disposition is written by hand: given a file name, curl would add a content type.
  curl_mimepart* file = curl_mime_addpart(mime.get());
  curl_mime_data(file, reinterpret_cast<const char*>(image_bytes.data()), image_bytes.size());
  curl_slist* part_headers = curl_slist_append(
      nullptr,
      fmt::format("Content-Disposition: form-data; name=\"image\"; filename=\"{}\"", form_file_name(file_name))
          .c_str());
  if (!part_headers) throw EditClientError(TransferFailure::other, "Cannot build the request");
  curl_mime_headers(file, part_headers, 1);
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  return perform(c, url, limits, state, reply, error_buffer);
}

HttpReply download(const std::string& url, const TransferLimits& limits) {
  require_http_url(url);
  HttpReply reply;
  TransferState state;
  state.limits = &limits;
  state.reply = &reply;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlPtr curl = new_handle(url, limits, state, error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  return perform(curl.get(), url, limits, state, reply, error_buffer);
}

}  // namespace tessaweave
