/*
 * Turns the HTTP status and body of an edit reply into a decision: lines to print, then either a
 * failure or the image address and balance. Checks run from the outside in (nesting, parsing,
 * object, success, data, image_url), and the first that fails returns with `failure` set. Values
 * meant for display pass through reply_value_text() or service_text(), while the address and the
 * recorded error code are kept as sent.
 */
#include "pipeline/edit_reply.h"

#include <fmt/format.h>

#include "base/display_text.h"
#include "base/json_depth.h"
#include "base/json_truth.h"

namespace tessaweave {

namespace {

constexpr const char* kStatusPrint = "API Response Status: {}";
constexpr const char* kSuccessPrint = "API Success: {}";
constexpr const char* kApiError = "API Error ({}): {}";
constexpr const char* kNotObject = "The edit endpoint's reply is not a JSON object (HTTP status {})";
constexpr const char* kTooDeep = "The edit endpoint's reply nests deeper than {} levels (HTTP status {})";
constexpr const char* kNoData = "The edit endpoint's reply has no data object";
constexpr const char* kNoImageUrl = "The edit endpoint's reply has no image_url text in data";
constexpr const char* kNotAvailable = "N/A";
constexpr const char* kUnknownError = "Unknown error";

constexpr std::size_t kLongestValueText = kLongestServiceText;

using json = nlohmann::json;

// With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw from
// dump().
std::string scalar_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Written with an explicit stack: a value's nesting never becomes the thread's.
std::string container_text(const json& root) {
  // Points into the caller's tree, so `root` must stay alive and unchanged during the walk.
  struct Frame {
    const json* value;
    json::const_iterator next;
  };
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](const json& v) {
    out += v.is_array() ? '[' : '{';
    stack.push_back({&v, v.cbegin()});
  };
  open(root);
  // The length is tested between steps, so one long scalar can overshoot the limit; the cut below
  // deals with that.
  while (!stack.empty() && out.size() <= kLongestValueText) {
    Frame& frame = stack.back();
    if (frame.next == frame.value->cend()) {
      out += frame.value->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (frame.next != frame.value->cbegin()) out += ',';
    if (frame.value->is_object()) out += scalar_text(json(frame.next.key())) + ':';
    const json& child = *frame.next;
    // Advanced before open(), whose push_back may move the stack's storage and leave `frame`
    // dangling; the parent then resumes at the next child.
    ++frame.next;
    if (child.is_structured()) {
      open(child);  // `frame` is not used after this
    } else {
      out += scalar_text(child);
    }
  }
  if (out.size() > kLongestValueText || !stack.empty()) {
    // Steps back from the limit to the start of a UTF-8 character: if C3 lies just before the
    // limit and A9 on it, both bytes are dropped.
    std::size_t end = std::min(out.size(), kLongestValueText);
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    out += "...";
  }
  // JSON escapes the C0 characters of its strings but not the C1 ones.
  return escape_control_characters(out);
}

// Only a missing key or null takes the fallback; false and 0 are shown as "false" and "0".
std::string text_or(const json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return reply_value_text(*it);
}

}  // namespace

std::string reply_value_text(const json& value) {
  // A string at the top level is shown without quotes; one inside a list or map keeps its JSON
  // quotes.
  if (value.is_string()) return service_text(value.get_ref<const std::string&>());
  if (value.is_structured()) return container_text(value);
  return scalar_text(value);
}

EditReplyDecision judge_edit_reply(long status, std::string_view body) {
  EditReplyDecision decision;
  // The parser recurses per level: a deeply nested body is refused before it runs.
  if (!json_nesting_within(body, kMaxJsonReplyDepth)) {
    decision.failure = fmt::format(kTooDeep, kMaxJsonReplyDepth, status);
    return decision;
  }
  const json result = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (result.is_discarded()) {
    decision.failure = fmt::format(kNotObject, status);
    return decision;
  }
  // Added only once the body has parsed, so a malformed or too deeply nested reply prints nothing.
  decision.printed.push_back(fmt::format(kStatusPrint, status));
  if (!result.is_object()) {
    decision.failure = fmt::format(kNotObject, status);
    return decision;
  }
  const auto success = result.find("success");
  decision.printed.push_back(fmt::format(kSuccessPrint, success == result.end() ? "null" : reply_value_text(*success)));
  // The success value alone decides here; the HTTP status is only quoted in texts.
  if (success == result.end() || !json_value_is_on(*success)) {
    const std::string code = text_or(result, "error_code", kNotAvailable);
    decision.failure = fmt::format(kApiError, code, text_or(result, "error", kUnknownError));
    const auto error = result.find("error");
    // Only a string has a longer form to keep; otherwise this copies `failure`, which must
    // therefore be set first.
    decision.failure_whole =
        error != result.end() && error->is_string()
            ? fmt::format(kApiError, code, service_text(error->get_ref<const std::string&>(), kLongestRecordedText))
            : *decision.failure;
    // A numeric code such as 402 appears in the failure text but leaves `error_code` empty.
    const auto error_code = result.find("error_code");
    if (error_code != result.end() && error_code->is_string()) decision.error_code = error_code->get<std::string>();
    return decision;
  }
  const auto data = result.find("data");
  if (data == result.end() || !data->is_object()) {
    decision.failure = kNoData;
    return decision;
  }
  const auto image_url = data->find("image_url");
  if (image_url == data->end() || !image_url->is_string()) {
    decision.failure = kNoImageUrl;
    return decision;
  }
  // Taken raw, since cutting or escaping would change the address.
  decision.image_url = image_url->get<std::string>();
  decision.balance = text_or(*data, "balance_after", kNotAvailable);
  return decision;
}

}  // namespace tessaweave
