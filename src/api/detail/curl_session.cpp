/*
 * Runs HTTP exchanges over one libcurl easy handle that lives as long as the session. The
 * constructor sets the options common to all requests; perform() adds those of one request, runs
 * it and sorts the outcome. The callbacks work on a Transfer on perform()'s stack, and one that
 * stops the exchange leaves a flag there. perform() reads these flags before libcurl's own code,
 * so the error names the real cause. An HTTP error status is not a failure at this level: it comes
 * back in the Reply.
 */
#include "api/detail/curl_session.h"

#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tessaweave::api_detail {

namespace {

using Clock = std::chrono::steady_clock;

// The first sessions may be made on several threads at once; call_once lets one of them initialise
// libcurl while the others wait.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  // Grows chunk by chunk in on_write and is moved into the Reply only after the exchange
  // succeeded.
  std::string body;
  bool too_large = false;
  // The idle clock starts once the connection stands (connecting has its own limit)
  // and restarts whenever a byte moves in either direction.
  bool connected = false;
  bool idle_expired = false;
  Clock::time_point last_move;
  // Bytes received plus bytes sent at the last movement; any different sum counts as movement.
  curl_off_t last_bytes = 0;
  // 0 turns the idle check off.
  std::chrono::seconds limit{0};
};

// Called once per chunk. The size is checked before appending, so the body never grows past the
// limit: exactly 64 MiB still passes, one byte more ends the transfer.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->body.size() + bytes > kMaxReplyBytes) {
    transfer->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// libcurl calls this when the connection is ready and the request is about to go out, so time
// spent connecting is not counted as idle.
int on_prerequest(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->connected = true;
  transfer->last_move = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl keeps calling this while nothing moves, which is what lets a silent server be noticed.
// With a limit of 30 s and the last byte at second 10, the first call from second 40 on returns 1,
// and any non-zero value aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->connected || transfer->limit.count() <= 0) return 0;
  const auto now = Clock::now();
  if (dlnow + ulnow != transfer->last_bytes) {
    transfer->last_bytes = dlnow + ulnow;
    transfer->last_move = now;
    return 0;
  }
  if (now - transfer->last_move >= transfer->limit) {
    transfer->idle_expired = true;
    return 1;
  }
  return 0;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects. Hence 1L for switches, curl_off_t for the large size and typed null pointers.
template <typename T>
void set(CURL* curl, CURLoption option, T value) {
  CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    throw TransferError(fmt::format("cannot set up the request: {}", curl_easy_strerror(code)));
  }
}

// libcurl keeps a pointer to this list and does not copy it, so the list must outlive the
// transfer.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // On failure the append returns null and leaves the old list intact; the separate variable
    // keeps that list reachable for the destructor.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw std::bad_alloc();
    list = next;
  }
};

}  // namespace

CurlSession::CurlSession() {
  global_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("libcurl could not create an HTTP session");
  handle_ = curl;
  try {
    set(curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded from disk
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set(curl, CURLOPT_MAXREDIRS, 30L);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_NOPROGRESS, 0L);
    set(curl, CURLOPT_WRITEFUNCTION, &on_write);
    set(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(curl, CURLOPT_PREREQFUNCTION, &on_prerequest);
  } catch (...) {
    // A destructor does not run for an object whose constructor threw, so the handle is freed
    // here.
    curl_easy_cleanup(curl);
    throw;
  }
}

CurlSession::~CurlSession() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

CurlSession::Reply CurlSession::perform(std::string_view method, const std::string& url,
                                        const Headers& headers,
                                        const std::optional<std::string>& body,
                                        std::chrono::seconds timeout) {
  auto* curl = static_cast<CURL*>(handle_);
  Transfer transfer;
  transfer.limit = timeout;
  char error_text[CURL_ERROR_SIZE] = {};

  HeaderList header_list;
  for (const auto& [name, value] : headers) header_list.add(name + ": " + value);
  header_list.add("Expect:");  // no 100-continue round trip for larger bodies

  set(curl, CURLOPT_URL, url.c_str());
  set(curl, CURLOPT_HTTPHEADER, header_list.list);
  set(curl, CURLOPT_ERRORBUFFER, error_text);
  set(curl, CURLOPT_WRITEDATA, &transfer);
  set(curl, CURLOPT_XFERINFODATA, &transfer);
  set(curl, CURLOPT_PREREQDATA, &transfer);
  set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count() * 1000));

  // A string_view need not end in a zero byte, which libcurl's text options require.
  const std::string method_name(method);
  // Null for POST also removes a method name left on the reused handle: after a PUT, the next POST
  // would otherwise still say PUT.
  const char* custom_method = method == "POST" ? nullptr : method_name.c_str();
  // libcurl reads the body from the caller's string without copying it. The explicit size lets the
  // body contain zero bytes.
  if (body) {
    // POSTFIELDS makes the request a POST; a custom method name replaces the word.
    set(curl, CURLOPT_POSTFIELDS, body->data());
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(curl, CURLOPT_CUSTOMREQUEST, custom_method);
  } else if (method == "GET") {
    set(curl, CURLOPT_HTTPGET, 1L);
    set(curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  } else if (method == "POST" || method == "PUT") {
    // A bodiless POST or PUT still says "Content-Length: 0".
    set(curl, CURLOPT_POSTFIELDS, "");
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(curl, CURLOPT_CUSTOMREQUEST, custom_method);
  } else {
    set(curl, CURLOPT_HTTPGET, 1L);
    set(curl, CURLOPT_CUSTOMREQUEST, custom_method);
  }

  // Blocks until the exchange ends. The error buffer and header list are then detached before any
  // outcome is thrown, because both die with this call while the handle lives on.
  const CURLcode code = curl_easy_perform(curl);
  set(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  set(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

  const std::string shown_url = redact_url(url);
  if (transfer.idle_expired) {
    throw TransferError(fmt::format("timed out: no data moved for {} s, url: {}",
                                    timeout.count(), shown_url));
  }
  if (transfer.too_large) {
    throw TransferError(fmt::format("reply from {} is larger than {} MiB", shown_url,
                                    kMaxReplyBytes / (1024 * 1024)));
  }
  if (code != CURLE_OK) {
    // The buffer holds the more specific message but may stay empty; the general text for the code
    // then stands in.
    const char* reason = error_text[0] ? error_text : curl_easy_strerror(code);
    throw TransferError(fmt::format("{} (url: {})", reason, shown_url));
  }
  Reply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace tessaweave::api_detail
