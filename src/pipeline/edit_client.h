#pragma once
// The HTTP side of the edit job: the multipart POST to the edit endpoint and the
// download of the edited image, over libcurl.
//
// Both calls block on the calling thread (the edit job's) and either return the reply
// or throw EditClientError, whose kind tells a time-out from a missing connection from
// anything else. Only http and https addresses are followed; reply bodies beyond the
// size cap are refused. The access code goes into the request header and nowhere else:
// no message of this module contains it. Safe to use from any thread; each call uses
// its own curl handle.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaweave {

enum class TransferFailure {
  timeout,        // the connection was not made in time, or no data moved for the limit
  no_connection,  // refused, host not found, or the connection broke
  other,          // anything else: bad address, size cap, aborted, local errors
};

class EditClientError : public std::runtime_error {
 public:
  EditClientError(TransferFailure kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  TransferFailure kind() const { return kind_; }

 private:
  TransferFailure kind_;
};

struct TransferLimits {
  // Limit on making the connection and, separately, on every wait for data.
  std::chrono::milliseconds wait_limit{60'000};
  // Largest reply body accepted.
  std::size_t max_body_bytes = 16u << 20;
  // Set from another thread to abort the transfer (reported as TransferFailure::other).
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpReply {
  long status = 0;
  std::vector<std::uint8_t> body;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

// Part file name written by the HTML form-submission rules: UTF-8 bytes as they are,
// line feed, carriage return and quotation mark as %0A, %0D and %22.
std::string form_file_name(const std::string& utf8_name);

// True for an address whose scheme is http or https (any letter case).
bool is_http_url(const std::string& url);

// POST url: header X-API-Key, form field "instruction", then the file part "image" with
// the bytes of `image_bytes`, named `file_name`, without a content type of its own.
// Redirects are not followed: the access code is never sent on to another address.
HttpReply post_edit_request(const std::string& url, const std::string& access_code,
                            const std::string& instruction, const std::string& file_name,
                            const std::vector<std::uint8_t>& image_bytes, const TransferLimits& limits);

// GET url, following redirects (http and https only, at most 10).
HttpReply download(const std::string& url, const TransferLimits& limits);

}  // namespace tessaweave
