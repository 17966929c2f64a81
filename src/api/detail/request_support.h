#pragma once
// Internal pieces shared by APIClient and AsyncAPIClient: the call options, the address
// rule, form and query encoding, reply parsing and the texts of the retry log lines.
// Not part of the API package's public surface.
#include <chrono>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessaweave::api_detail {

using Json = nlohmann::ordered_json;
// Parameters and form fields go out in the caller's order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;
// A request body: bytes sent as they are, or fields sent form-encoded.
using RequestBody = std::variant<std::string, FormFields>;
using Headers = std::map<std::string, std::string>;

// The options of one call. An option that is not given adds nothing to the request.
struct RequestOptions {
  std::optional<QueryParams> params;
  std::optional<RequestBody> data;
  std::optional<Json> json;
};

// A failure of the HTTP exchange itself (connection, time-out, error status, a refused
// redirect, a reply that is not JSON, nested too deeply or too large): it fails one attempt, which is then retried.
class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replies larger than this fail the attempt instead of filling memory.
inline constexpr std::size_t kMaxReplyBytes = 64u * 1024u * 1024u;

std::string strip_trailing_slashes(std::string_view base_url);
// base + "/" + endpoint without its leading slashes; "" gives base + "/".
std::string join_url(std::string_view base_url, std::string_view endpoint);
// application/x-www-form-urlencoded: unreserved bytes kept, space as "+", others %XX.
std::string form_encode(const FormFields& fields);
// Appends the encoded parameters with "?" (or "&" when the address already has a query).
std::string with_query(std::string url, const std::optional<QueryParams>& params);
// The bytes to send, or none when the call has no body. Throws std::invalid_argument
// when both `data` and `json` are given.
std::optional<std::string> request_body(const RequestOptions& options);
// Throws std::invalid_argument when both `data` and `json` are given.
void check_options(const RequestOptions& options);

bool is_error_status(long status);
// "404 Client Error: for url: ..." style text for an error status.
std::string status_error_text(long status, std::string_view url);
// An empty body gives an empty map; anything else must be JSON, nested no deeper than
// kMaxJsonReplyDepth, or the attempt fails.
Json parse_reply_body(std::string_view body, std::string_view url);
// 2^attempt seconds, with the exponent bounded so the value cannot overflow.
std::chrono::milliseconds retry_wait(int attempt);

// The log lines of the retry loop.
std::string attempt_failed_line(int attempt, int retry_count, std::string_view error);
std::string request_failed_line(int retry_count, std::string_view url);

// The host of the text-to-image service: TESSAWEAVE_IMAGE_API_HOST, else the build's
// default; and the service's base address "https://{host}/v1".
std::string image_api_host();
std::string image_api_base_url();

}  // namespace tessaweave::api_detail
