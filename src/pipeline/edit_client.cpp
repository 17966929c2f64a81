/*
 * Sends an edit request and fetches the edited image, with every transfer passing through one
 * wrapper that turns net::Error into EditClientError. A POST answered with 429 may be sent once
 * more: its Retry-After is parsed to a delay, which is slept in small steps so that a cancel is
 * noticed. The image goes to a file in a new private folder, owned by a move-only object that
 * deletes the folder when it is destroyed. A reply's status is handed to the caller, who has to
 * judge it.
 */
#include "pipeline/edit_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/file_io.h"

namespace tessaweave {

namespace {

// The edit job knows three kinds of failure; the transfer knows more.
[[noreturn]] void rethrow_as_edit_error(const net::Error& e) {
  // The last three kinds break out to the throw below the switch, so no path returns, as
  // [[noreturn]] requires.
  switch (e.kind()) {
    case net::Failure::timeout:
      throw EditClientError(TransferFailure::timeout, e.what());
    case net::Failure::refused:
    case net::Failure::unknown_host:
    case net::Failure::no_reply:
      throw EditClientError(TransferFailure::no_connection, e.what());
    case net::Failure::too_large:
    case net::Failure::cancelled:
    case net::Failure::other:
      break;
  }
  throw EditClientError(TransferFailure::other, e.what());
}

HttpReply transfer(const net::Request& request, const TransferLimits& limits) {
  try {
    return net::perform(request, limits);
  } catch (const net::Error& e) {
    rethrow_as_edit_error(e);
  }
}

constexpr long kTooManyRequests = 429;
constexpr const char* kDownloadFolderPrefix = "tessaweave-result-";
constexpr const char* kCannotMakeFolder = "Cannot make a temporary folder for the result in {}: {}";
constexpr const char* kCannotReadResult = "Cannot read the downloaded result: {}";

// A new folder under the system's temporary folder that only this user may enter: made
// first, closed to others before anything is written in it.
std::filesystem::path private_temporary_folder() {
  namespace fs = std::filesystem;
  // Shared by all threads, so that downloads starting together get different names even if their
  // random numbers were equal. The mask keeps it to four hex digits.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw EditClientError(TransferFailure::other, fmt::format(kCannotMakeFolder, "", ec.message()));
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const fs::path folder =
        base / path_from_utf8(fmt::format("{}{:08x}{:04x}", kDownloadFolderPrefix, random(), counter++ & 0xFFFFu));
    // An existing folder makes this return false, so a folder somebody else made is never taken
    // over; the next pass tries another name, up to eleven in all.
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (!ec) return folder;
      fs::remove(folder, ec);
    }
    if (attempt == 10)
      throw EditClientError(TransferFailure::other, fmt::format(kCannotMakeFolder, base.string(), ec.message()));
  }
}
// How often a busy wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelCheck{50};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number written by `count` digits at `at`, or -1 when one of them is not a digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // The characters are read without a bounds check, so the caller must have tested the length
  // first.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form a server may send.
std::optional<std::chrono::sys_seconds> imf_fixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length comes first because every later position depends on it: day at 5, month at 8, year
  // at 12, hour at 17, minute at 20, second at 23.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  // The weekday only has to be one of the seven names; it is not compared with the date.
  if (std::find(kDays.begin(), kDays.end(), text.substr(0, 3)) == kDays.end()) return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  const int day = digits_at(text, 5, 2), year = digits_at(text, 12, 4);
  const int hour = digits_at(text, 17, 2), minute = digits_at(text, 20, 2), second = digits_at(text, 23, 2);
  // Second 60 is let through for leap seconds and carries over: 23:59:60 becomes 00:00:00 of the
  // next day.
  if (month == kMonths.end() || day < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses what the digit checks let pass, such as day 00 or 30 February.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// Sleeps for `delay` unless `cancel` is set first; false when it was.
bool wait_unless_cancelled(std::chrono::seconds delay, const std::atomic<bool>* cancel) {
  // The steady clock keeps the wait at its length when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (cancel && cancel->load()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    // Sleeps 50 ms or whatever is left, if that is less, so a cancel is seen within about one
    // step.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kCancelCheck, end - now));
  }
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_delay(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // all_of is true for an empty range, so the check for an empty value has to come before this.
  if (std::all_of(value.begin(), value.end(), is_digit)) {
    // Anything beyond a day is as good as forever here; the cap keeps the number in range.
    constexpr long long kCap = 86'400;
    long long seconds = 0;
    // Capped at every digit, so that no run of digits can overflow: 99999 is cut to 86400, and one
    // more 9 makes 864009, which is cut to 86400 again.
    for (char c : value) seconds = std::min(kCap, seconds * 10 + (c - '0'));
    return std::chrono::seconds(seconds);
  }
  const auto date = imf_fixdate(value);
  if (!date) return std::nullopt;
  // In seconds: nanoseconds since 1970 do not reach every date a server may send.
  const auto ahead = *date - std::chrono::floor<std::chrono::seconds>(now);
  // `now` was rounded down, so the wait errs on the long side: at 7.4 s, a date at 10 s gives 3 s.
  return std::max(ahead, std::chrono::seconds(0));
}

std::string form_file_name(const std::string& utf8_name) {
  std::string out;
  out.reserve(utf8_name.size());
  for (char ch : utf8_name) {
    // With these three escaped, a name can neither close the quoted file name in the
    // Content-Disposition line nor begin a new header line. A percent sign stays as it is, so the
    // result cannot be decoded without doubt.
    switch (ch) {
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      case '"':
        out += "%22";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

HttpReply post_edit_request(const std::string& url, const std::string& access_code, const std::string& instruction,
                            const std::string& file_name, const std::vector<std::uint8_t>& image_bytes,
                            const TransferLimits& limits) {
  net::Request request;
  request.method = "POST";
  request.url = url;
  // Sent unchanged, also when empty; the transfer refuses one with a line break.
  request.headers = {{"X-API-Key", access_code}};
  request.form.push_back({"instruction", instruction, {}});
  // The disposition is written by hand: given a file name, curl would add a content type.
  request.form.push_back(
      {"image",
       std::string_view(reinterpret_cast<const char*>(image_bytes.data()), image_bytes.size()),
       {fmt::format("Content-Disposition: form-data; name=\"image\"; filename=\"{}\"", form_file_name(file_name))}});
  // Never followed: the access code goes to the configured address only.
  request.follow_redirects = false;
  const HttpReply reply = transfer(request, limits);
  // Any other status, and a 429 without a Retry-After, goes straight back to the caller.
  if (reply.status != kTooManyRequests || !reply.retry_after) return reply;
  const auto delay = retry_after_delay(*reply.retry_after, std::chrono::system_clock::now());
  // A value of 60 is waited out; 61, or a value that cannot be parsed, returns the 429 reply at
  // once.
  if (!delay || *delay > kLongestBusyWait) return reply;
  // The same kind that rethrow_as_edit_error gives a transfer cancelled midway, so callers see one
  // result for both.
  if (!wait_unless_cancelled(*delay, limits.cancel)) throw EditClientError(TransferFailure::other, "Transfer aborted");
  return transfer(request, limits);
}

HttpReply download(const std::string& url, const TransferLimits& limits) {
  net::Request request;
  request.url = url;
  // Redirects may be followed here because this request carries no access code.
  request.follow_redirects = true;
  return transfer(request, limits);
}

DownloadedImage::~DownloadedImage() { _remove(); }

// exchange leaves the source's folder_ empty, which makes its _remove do nothing. A plain move of
// the path would not promise that, and the source could then delete the folder now owned here.
DownloadedImage::DownloadedImage(DownloadedImage&& other) noexcept
    : status(other.status),
      size(other.size),
      folder_(std::exchange(other.folder_, {})),
      file_(std::exchange(other.file_, {})) {}

DownloadedImage& DownloadedImage::operator=(DownloadedImage&& other) noexcept {
  // Without this test, a self-assignment would delete the object's own download.
  if (this != &other) {
    // The old folder has to go before folder_ is overwritten, since nothing else remembers its
    // path.
    _remove();
    status = other.status;
    size = other.size;
    folder_ = std::exchange(other.folder_, {});
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

void DownloadedImage::_remove() {
  if (folder_.empty()) return;
  // Errors are dropped: the destructor and the noexcept move assignment come through here and must
  // not throw because a file could not be deleted.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  folder_.clear();
}

std::vector<std::uint8_t> DownloadedImage::read() const {
  try {
    return read_file_bytes(file_, size);
  } catch (const FileError& e) {
    throw std::runtime_error(fmt::format(kCannotReadResult, e.what()));
  }
}

DownloadedImage download_image(const std::string& url, const TransferLimits& limits) {
  namespace fs = std::filesystem;
  DownloadedImage image;
  // Set before the transfer starts, so that when it throws, the destructor of `image` removes the
  // folder and any partly written file.
  image.folder_ = private_temporary_folder();
  image.file_ = image.folder_ / "result";
  net::Request request;
  request.url = url;
  request.follow_redirects = true;
  request.body_file = image.file_;
  const HttpReply reply = transfer(request, limits);
  image.status = reply.status;
  image.size = reply.body_size;
  return image;
}

}  // namespace tessaweave
