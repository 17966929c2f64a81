/*
 * Looks failure kinds up in kFailureTable and sorts a service's refusal into one of them.
 */
#include "keeping/job_failure.h"

namespace tessaweave {

const FailureExplanation& explain(EditFailure kind) {
  for (const FailureExplanation& e : kFailureTable) {
    if (e.kind == kind) return e;
  }
  // Relies on other staying the table's last row.
  return kFailureTable.back();  // "other"
}

std::optional<EditFailure> failure_from_name(std::string_view name) {
  for (const FailureExplanation& e : kFailureTable) {
    if (name == e.name) return e.kind;
  }
  return std::nullopt;
}

EditFailure refusal_kind(long status, std::string_view error_code, bool access_code_sent) {
  // The first match wins: without a code sent, even 402 gives no_access_code, and 403 with
  // INSUFFICIENT_BALANCE gives balance_used_up.
  if (!access_code_sent || error_code == "MISSING_API_KEY") return EditFailure::no_access_code;
  if (status == 402 || error_code == "INSUFFICIENT_BALANCE") return EditFailure::balance_used_up;
  if (status == 401 || status == 403 || error_code == "INVALID_API_KEY") return EditFailure::access_code_refused;
  return EditFailure::refused;
}

}  // namespace tessaweave
