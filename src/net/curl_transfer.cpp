// The HTTP module: every transfer of the program over libcurl, loaded on the first one
// (see platform/program_module.h). The program reaches it through http_transfer.cpp.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "net/detail/http_module.h"
#include "net/http_transfer.h"
#include "net/url.h"
#include "platform/program_module.h"

namespace tessaweave::net {

namespace {

constexpr const char* kAllowedProtocols = "http,https";

using Clock = std::chrono::steady_clock;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs `work`, turning whatever it throws into `outcome`: nothing is thrown across the
// module boundary.
template <typename Work>
auto guarded(detail::Outcome& outcome, Work&& work) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (const Error& e) {
    outcome = {true, e.kind(), e.what()};
  } catch (const std::exception& e) {
    outcome = {true, Failure::other, e.what()};
  } catch (...) {
    outcome = {true, Failure::other, "unknown failure in the HTTP transfer"};
  }
  return {};
}

// State of one hop of a transfer, shared with libcurl's callbacks.
struct TransferState {
  const Limits* limits = nullptr;
  Clock::time_point deadline;
  std::vector<std::uint8_t> body;
  std::ofstream* file = nullptr;  // where the body goes instead, when the request names one
  std::uint64_t body_size = 0;
  bool write_failed = false;
  // The wait clock starts once the connection stands (connecting has its own limit) and
  // restarts whenever a byte moves either way.
  bool connected = false;
  Clock::time_point last_move = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool stalled = false;
  bool past_deadline = false;
  bool cancelled = false;
  bool too_large = false;
  // The reply's head, counted as it arrives.
  std::size_t header_bytes = 0;
  std::size_t header_lines = 0;
  bool headers_too_large = false;
  // The body's pace: from its first byte on, each stretch of min_rate.per must bring
  // min_rate.bytes, or the transfer ends as a time-out.
  bool body_started = false;
  Clock::time_point rate_since;
  curl_off_t rate_down = 0;
  bool too_slow = false;
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  state->header_bytes += n;
  ++state->header_lines;
  if (state->header_bytes > kMaxHeaderBytes || state->header_lines > kMaxHeaderLines) {
    state->headers_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  state->body_started = true;
  if (state->body_size + n > state->limits->max_body_bytes) {
    state->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  if (state->file) {
    if (!state->file->write(data, static_cast<std::streamsize>(n))) {
      state->write_failed = true;
      return 0;
    }
  } else {
    state->body.insert(state->body.end(), data, data + n);
  }
  state->body_size += n;
  return n;
}

// curl's own low-speed limit is a moving average that fires seconds late; this one
// aborts as soon as no byte has moved for the whole limit.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* state = static_cast<TransferState*>(user);
  if (state->limits->cancel && state->limits->cancel->load()) {
    state->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (now >= state->deadline) {
    state->past_deadline = true;
    return 1;
  }
  if (down != state->last_down || up != state->last_up) {
    state->last_down = down;
    state->last_up = up;
    state->last_move = now;
  }
  const auto wait = state->limits->wait_limit;
  if (state->connected && wait.count() > 0 && now - state->last_move > wait) {
    state->stalled = true;
    return 1;
  }
  // A trickle that every wait allows: the body's pace, stretch by stretch.
  const MinimumRate& rate = state->limits->min_rate;
  if (state->body_started && rate.bytes > 0 && rate.per.count() > 0) {
    if (state->rate_since == Clock::time_point()) {
      state->rate_since = now;
      state->rate_down = down;
    } else if (now - state->rate_since >= rate.per) {
      if (down - state->rate_down < static_cast<curl_off_t>(rate.bytes)) {
        state->too_slow = true;
        return 1;
      }
      state->rate_since = now;
      state->rate_down = down;
    }
  }
  return 0;
}

int on_connected(void* user, char*, char*, int, int) {
  auto* state = static_cast<TransferState*>(user);
  state->connected = true;
  state->last_move = Clock::now();
  return CURL_PREREQFUNC_OK;
}

template <typename T>
void set(CURL* curl, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    throw Error(Failure::other, fmt::format("Cannot set up the HTTP request: {}", curl_easy_strerror(code)));
  }
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) throw Error(Failure::other, "Cannot build the request headers");
  (void)list.release();
  list.reset(next);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

void check_request(const Request& request) {
  if (!is_http_url(request.url)) {
    throw Error(Failure::other,
                fmt::format("Unsupported address (only http and https are allowed): {}", loggable_url(request.url)));
  }
  // A line break would end the header early and let the rest pass as headers of its own.
  for (const auto& [name, value] : request.headers) {
    if (has_line_break(name) || has_line_break(value)) {
      throw Error(Failure::other, fmt::format("The header {} contains a line break and cannot be sent",
                                              has_line_break(name) ? std::string("name") : name));
    }
  }
}

Slist header_list(const Request& request, bool with_credentials) {
  Slist list;
  for (const auto& [name, value] : request.headers) {
    if (!with_credentials && is_credential_header(name)) continue;
    // "Name;" is curl's way to send a header with an empty value; "Name:" would drop it.
    append(list, value.empty() ? name + ";" : name + ": " + value);
  }
  append(list, "Expect:");  // no 100-continue round trip for larger bodies
  return list;
}

std::unique_ptr<curl_mime, MimeDeleter> form_body(CURL* curl, const Request& request) {
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl));
  if (!mime) throw Error(Failure::other, "Cannot build the request body");
  for (const FormPart& part : request.form) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK) {
      throw Error(Failure::other, "Cannot build the request body");
    }
    if (!part.headers.empty()) {
      Slist lines;
      for (const auto& line : part.headers) append(lines, line);
      if (curl_mime_headers(p, lines.get(), 1) != CURLE_OK)
        throw Error(Failure::other, "Cannot build the request body");
      (void)lines.release();  // the part owns them now
    }
  }
  return mime;
}

// Method and body of one hop. GET through HTTPGET also clears what an earlier call set.
void set_method(CURL* curl, const std::string& method, const Request& request, bool with_body, curl_mime* mime) {
  set(curl, CURLOPT_HTTPGET, 1L);
  set(curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  const char* custom = method == "POST" ? nullptr : method.c_str();
  if (with_body && mime) {
    set(curl, CURLOPT_MIMEPOST, mime);
    set(curl, CURLOPT_CUSTOMREQUEST, custom);
  } else if (with_body && request.body) {
    // POSTFIELDS makes the request a POST; a custom method name replaces the word.
    set(curl, CURLOPT_POSTFIELDS, request.body->data());
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(curl, CURLOPT_CUSTOMREQUEST, custom);
  } else if (method == "GET") {
    // HTTPGET above is all.
  } else if (method == "POST" || method == "PUT") {
    // A bodiless POST or PUT still says "Content-Length: 0".
    set(curl, CURLOPT_POSTFIELDS, "");
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(curl, CURLOPT_CUSTOMREQUEST, custom);
  } else {
    set(curl, CURLOPT_CUSTOMREQUEST, custom);
  }
}

[[noreturn]] void throw_failure(CURLcode rc, const TransferState& state, const Limits& limits, const std::string& url,
                                const char* error_text) {
  const std::string shown = loggable_url(url);
  if (state.cancelled) throw Error(Failure::cancelled, "Transfer aborted");
  if (state.write_failed) throw Error(Failure::other, fmt::format("Cannot write the reply from {} to its file", shown));
  if (state.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw Error(Failure::too_large, fmt::format("Reply from {} is larger than {} bytes", shown, limits.max_body_bytes));
  }
  if (state.headers_too_large) {
    throw Error(Failure::too_large,
                fmt::format("the reply's headers were too large (more than {} bytes or {} lines), url: {}",
                            kMaxHeaderBytes, kMaxHeaderLines, shown));
  }
  if (state.too_slow) {
    throw Error(Failure::timeout, fmt::format("timed out: the reply came slower than {} bytes in {} ms, url: {}",
                                              limits.min_rate.bytes, limits.min_rate.per.count(), shown));
  }
  if (state.stalled) {
    throw Error(Failure::timeout,
                fmt::format("timed out: no data moved for {} ms, url: {}", limits.wait_limit.count(), shown));
  }
  // Once connected, curl's own time-out can only be the total one (a backstop to ours).
  if (state.past_deadline || (rc == CURLE_OPERATION_TIMEDOUT && state.connected)) {
    throw Error(Failure::timeout, fmt::format("timed out: the transfer took longer than {:g} s, url: {}",
                                              static_cast<double>(limits.total_limit.count()) / 1000.0, shown));
  }
  const std::string detail = fmt::format("{} (url: {})", error_text[0] ? error_text : curl_easy_strerror(rc), shown);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      throw Error(Failure::timeout, detail);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      throw Error(Failure::refused, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      throw Error(Failure::unknown_host, detail);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      // Connected, then cut off: a reset while the image went up, or a reply that ended
      // early. Not a connection that could not be made.
      throw Error(Failure::no_reply, "the service closed the connection: " + detail);
    default:
      throw Error(Failure::other, detail);
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Reply run(CURL* curl, const Request& request, const Limits& limits) {
  check_request(request);
  const auto start = Clock::now();
  std::string url = request.url;
  std::string method = request.method;
  bool with_body = true;
  bool with_credentials = true;

  for (int hop = 0;; ++hop) {
    TransferState state;
    state.limits = &limits;
    // Each hop starts the file afresh: a redirect's own body is not part of the reply.
    std::ofstream file;
    if (!request.body_file.empty()) {
      file.open(request.body_file, std::ios::binary | std::ios::trunc);
      if (!file) throw Error(Failure::other, "Cannot create the file for the reply");
      state.file = &file;
    }
    state.deadline = start + limits.total_limit;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(state.deadline - Clock::now());
    if (remaining.count() <= 0) {
      state.past_deadline = true;
      throw_failure(CURLE_OPERATION_TIMEDOUT, state, limits, url, "");
    }
    char error_text[CURL_ERROR_SIZE] = {};
    const Slist headers = header_list(request, with_credentials);
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (with_body && !request.form.empty()) mime = form_body(curl, request);

    set(curl, CURLOPT_URL, url.c_str());
    set(curl, CURLOPT_HTTPHEADER, headers.get());
    set(curl, CURLOPT_ERRORBUFFER, error_text);
    set(curl, CURLOPT_WRITEDATA, &state);
    set(curl, CURLOPT_HEADERDATA, &state);
    set(curl, CURLOPT_XFERINFODATA, &state);
    set(curl, CURLOPT_PREREQDATA, &state);
    const auto connect_limit = limits.wait_limit.count() > 0 ? std::min(limits.wait_limit, remaining) : remaining;
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    set(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    set_method(curl, method, request, with_body, mime.get());

    const CURLcode rc = curl_easy_perform(curl);
    // Nothing of this hop may be reached through the handle once it is gone.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    if (rc != CURLE_OK) throw_failure(rc, state, limits, url, error_text);

    Reply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!request.follow_redirects || !is_redirect(reply.status) || !location) {
      if (file.is_open()) {
        file.close();
        if (!file) throw Error(Failure::other, "Cannot write the reply to its file");
      }
      reply.body = std::move(state.body);
      reply.body_size = state.body_size;
      reply.url = url;
      curl_header* retry_after = nullptr;
      if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK && retry_after)
        reply.retry_after = retry_after->value;
      return reply;
    }
    const std::string target = location;
    const RedirectStep step = redirect_step(url, target);
    if (step == RedirectStep::refuse) {
      throw Error(Failure::other,
                  fmt::format("Redirect from {} to {} refused", loggable_url(url), loggable_url(target)));
    }
    if (hop + 1 > kMaxRedirects) {
      throw Error(Failure::other,
                  fmt::format("More than {} redirects, last to {}", kMaxRedirects, loggable_url(target)));
    }
    // Once off the first origin, credentials stay behind for the rest of the chain.
    if (step == RedirectStep::follow_without_credentials) with_credentials = false;
    // As browsers do: 303 asks for a GET, and 301/302 turn a POST into one.
    if ((reply.status == 303 && method != "HEAD") ||
        ((reply.status == 301 || reply.status == 302) && method == "POST")) {
      method = "GET";
      with_body = false;
    }
    url = target;
  }
}

// The session is the curl handle itself.
void* open_session(bool keep_cookies, detail::Outcome& outcome) noexcept {
  return guarded(outcome, [&]() -> void* {
    global_init_once();
    CURL* curl = curl_easy_init();
    if (!curl) throw Error(Failure::other, "libcurl could not create an HTTP session");
    try {
      if (keep_cookies) set(curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
      set(curl, CURLOPT_NOSIGNAL, 1L);
      set(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
      set(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
      set(curl, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by hand, by our rule
      set(curl, CURLOPT_NOPROGRESS, 0L);
      set(curl, CURLOPT_WRITEFUNCTION, &on_write);
      set(curl, CURLOPT_HEADERFUNCTION, &on_header);
      set(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
      set(curl, CURLOPT_PREREQFUNCTION, &on_connected);
    } catch (...) {
      curl_easy_cleanup(curl);
      throw;
    }
    return curl;
  });
}

void close_session(void* session) noexcept { curl_easy_cleanup(static_cast<CURL*>(session)); }

void perform_transfer(void* session, const Request& request, const Limits& limits, Reply& reply,
                      detail::Outcome& outcome) noexcept {
  if (!session) {
    void* own = open_session(false, outcome);
    if (!own) return;
    perform_transfer(own, request, limits, reply, outcome);
    close_session(own);
    return;
  }
  guarded(outcome, [&] {
    reply = run(static_cast<CURL*>(session), request, limits);
    return true;
  });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool parse_origin_into(std::string_view url, detail::Origin& origin) noexcept {
  try {
    const auto parsed = detail::parse_origin(url);
    if (parsed) origin = *parsed;
    return parsed.has_value();
  } catch (...) {
    return false;
  }
}

constexpr detail::HttpModule kModule{TW_VERSION,     detail::HttpModule::kLayout, &open_session,
                                     &close_session, &perform_transfer,           &parse_origin_into};

}  // namespace

namespace detail {

// Parsed by the same code that later connects, so the redirect rule judges what curl will do.
std::optional<Origin> parse_origin(std::string_view url) {
  if (!is_http_url(url)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(u.get(), CURLUPART_HOST, 0);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Origin{*scheme, *host, *port};
}

}  // namespace detail

}  // namespace tessaweave::net

TW_MODULE_ENTRY const tessaweave::net::detail::HttpModule* tessaweave_http_module() {
  return &tessaweave::net::kModule;
}
