#pragma once
// The one HTTP transfer of the program, over libcurl: every blocking request (the edit
// job's, the REST client's) goes through here and gets the same limits and rules.
//
// - Only http and https are spoken, on the first address and on every redirect.
// - Redirects, when asked for, follow the one rule of redirect_step(): never to another
//   protocol or from https to http; to another origin without credential headers.
// - `wait_limit` bounds connecting and, once connected, every stretch in which no byte
//   moves either way; `total_limit` bounds the whole exchange, redirects included, so a
//   reply that trickles just inside the wait limit still ends; and a reply body slower than
//   `min_rate` ends as a time-out well before that.
// - A reply head beyond kMaxHeaderBytes or kMaxHeaderLines is refused (too_large).
// - Reply bodies beyond `max_body_bytes` are refused while they arrive. A request may ask
//   for its reply body in a file instead of in memory (Request::body_file).
// - Every failure is thrown as net::Error with its kind. Messages name the address only
//   in its loggable form and never contain header values.
//
// Threads: a Session serves one transfer at a time; perform() uses a fresh handle per
// call and is safe from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaweave::net {

// Generous on purpose: far beyond any sound exchange with the services we call, yet a
// transfer cannot hold its thread for good.
inline constexpr std::chrono::minutes kMaxTransferTime{5};
inline constexpr int kMaxRedirects = 10;
// A reply's head beyond these is refused while it arrives (a flood of headers).
inline constexpr std::size_t kMaxHeaderBytes = 64u << 10;
inline constexpr std::size_t kMaxHeaderLines = 500;

enum class Failure {
  refused,       // the connection could not be made (refused, reset, TLS handshake)
  unknown_host,  // the host name did not resolve
  timeout,       // connecting, a wait for data, or the whole transfer ran past its limit
  no_reply,      // connected, but the reply never came whole (nothing, or the line broke)
  too_large,     // the reply body passed max_body_bytes, or its head the header limits
  cancelled,     // the cancel flag was set
  other,         // bad address, refused redirect, local errors
};

class Error : public std::runtime_error {
 public:
  Error(Failure kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Failure kind() const { return kind_; }

 private:
  Failure kind_;
};

// The slowest a reply body may come: from its first byte on, every stretch of `per` must
// bring at least `bytes` (0: no minimum). The wait limit ends a stall; this ends a trickle
// of a byte now and then, which no wait limit sees.
struct MinimumRate {
  std::size_t bytes = 1024;
  std::chrono::milliseconds per{10'000};
};

struct Limits {
  // Limit on making the connection and, separately, on every wait for data (0: none).
  std::chrono::milliseconds wait_limit{60'000};
  std::chrono::milliseconds total_limit{kMaxTransferTime};
  std::size_t max_body_bytes = 16u << 20;
  MinimumRate min_rate;
  // Set from another thread to abort the transfer.
  const std::atomic<bool>* cancel = nullptr;
};

// One part of a multipart/form-data body. `data` is not copied: it must outlive the call.
struct FormPart {
  std::string name;
  std::string_view data;
  // Whole header lines of the part; a Content-Disposition given here replaces curl's.
  std::vector<std::string> headers;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order. An empty value is sent as an empty header, not dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as it is
  std::vector<FormPart> form;       // multipart/form-data when not empty (instead of body)
  bool follow_redirects = false;
  // When set, the reply body is written to this file (created, or emptied first) as it
  // arrives and Reply::body stays empty: a large body then never sits in memory.
  std::filesystem::path body_file;
};

struct Reply {
  long status = 0;
  std::vector<std::uint8_t> body;          // empty when the request named a body_file
  std::uint64_t body_size = 0;             // bytes of the body, in memory or in the file
  std::string url;                         // the address that answered last, after redirects
  std::optional<std::string> retry_after;  // the last reply's Retry-After header, when it had one
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

// A reused handle: connections stay open from call to call. With `keep_cookies`, cookies
// that replies set are sent on later calls (held in memory only).
class Session {
 public:
  explicit Session(bool keep_cookies = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Reply perform(const Request& request, const Limits& limits);

 private:
  void* handle_;  // the HTTP module's session
};

// One transfer on a handle of its own.
Reply perform(const Request& request, const Limits& limits);

}  // namespace tessaweave::net
