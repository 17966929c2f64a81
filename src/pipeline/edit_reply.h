#pragma once
// The edit endpoint's reply, judged: which lines the job prints and whether it goes on
// to the download. Pure (no I/O), so that any status and body can be tried on it.
//
// The body comes from outside: it is measured before it is parsed (nesting deeper than
// kMaxJsonReplyDepth is refused), no value of it is printed recursively, and no value
// reaches a line with its control characters or beyond a readable length.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaweave {

struct EditReplyDecision {
  std::vector<std::string> printed;    // "API Response Status: …", then "API Success: …"
  std::optional<std::string> failure;  // the {e} of "Error processing image: {e}" when the job ends here
  // The same failure with the service's own words whole (up to kLongestRecordedText
  // characters), for the edit history; its error code as sent ("" when none).
  std::string failure_whole;
  std::string error_code;
  std::string image_url;  // otherwise: where the edited image lies
  std::string balance;    // and the balance after, "N/A" when absent
};

// How much of a service's refusal the edit history keeps: all of any real one.
inline constexpr std::size_t kLongestRecordedText = 64u << 10;

EditReplyDecision judge_edit_reply(long status, std::string_view body);

// A reply value as it enters a line: text as service_text() gives it (cut after
// kLongestServiceText characters, control characters escaped), numbers in their shortest
// form (99.90 gives 99.9), anything else in its compact JSON spelling, lists and maps cut
// after a readable length.
std::string reply_value_text(const nlohmann::json& value);

}  // namespace tessaweave
