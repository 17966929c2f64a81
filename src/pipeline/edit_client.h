#pragma once
// The HTTP side of the edit job: the multipart POST to the edit endpoint and the
// download of the edited image, over the program's one transfer (net/).
//
// Both calls block on the calling thread (the edit job's) and either return the reply
// or throw EditClientError, whose kind tells a time-out from a missing connection from
// anything else. Only http and https addresses are followed; reply bodies beyond the
// size cap are refused. The access code goes into the request header and nowhere else:
// no message of this module contains it. Safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_transfer.h"
#include "net/url.h"

namespace tessaweave {

// The three kinds of failure the edit job tells apart.
enum class TransferFailure {
  timeout,        // the connection was not made in time, or no data moved for the limit
  no_connection,  // refused, host not found, or the connection broke
  other,          // anything else: bad address, size cap, aborted, local errors
};

class EditClientError : public std::runtime_error {
 public:
  EditClientError(TransferFailure kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  TransferFailure kind() const { return kind_; }

 private:
  TransferFailure kind_;
};

using TransferLimits = net::Limits;
using HttpReply = net::Reply;
using net::is_http_url;

// Part file name written by the HTML form-submission rules: UTF-8 bytes as they are,
// line feed, carriage return and quotation mark as %0A, %0D and %22.
std::string form_file_name(const std::string& utf8_name);

// The longest Retry-After of a 429 reply that the edit request waits out.
inline constexpr std::chrono::seconds kLongestBusyWait{60};

// How long a Retry-After value asks to wait: delta-seconds, or an HTTP date (IMF-fixdate)
// measured from `now`, a past date giving zero. nullopt for anything else.
std::optional<std::chrono::seconds> retry_after_delay(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// POST url: header X-API-Key, form field "instruction", then the file part "image" with
// the bytes of `image_bytes`, named `file_name`, without a content type of its own.
// Redirects are not followed: the access code is never sent on to another address.
// A 429 reply whose Retry-After asks for at most kLongestBusyWait is waited out once
// (the cancel flag of `limits` ends the wait) and the request sent again; its reply is
// returned whatever it is. The POST is repeated in no other case: an edit may be charged.
HttpReply post_edit_request(const std::string& url, const std::string& access_code, const std::string& instruction,
                            const std::string& file_name, const std::vector<std::uint8_t>& image_bytes,
                            const TransferLimits& limits);

// GET url, following redirects by the one redirect rule (net/url.h).
HttpReply download(const std::string& url, const TransferLimits& limits);

// An edited image as it was downloaded: a file in a folder of its own under the system's
// temporary folder, readable by this user alone, removed with the object. Results that
// arrive together so hold none of their bytes in memory; a job reads its result into
// memory only once it holds a decode slot, which bounds the results in memory to one per
// slot.
class DownloadedImage {
 public:
  DownloadedImage() = default;
  ~DownloadedImage();
  DownloadedImage(DownloadedImage&& other) noexcept;
  DownloadedImage& operator=(DownloadedImage&& other) noexcept;
  DownloadedImage(const DownloadedImage&) = delete;
  DownloadedImage& operator=(const DownloadedImage&) = delete;

  long status = 0;
  std::uint64_t size = 0;
  const std::filesystem::path& file() const { return file_; }
  // The whole body; throws std::runtime_error when it cannot be read.
  std::vector<std::uint8_t> read() const;

 private:
  friend DownloadedImage download_image(const std::string& url, const TransferLimits& limits);
  void _remove();
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// download() into a DownloadedImage rather than into memory.
DownloadedImage download_image(const std::string& url, const TransferLimits& limits);

}  // namespace tessaweave
