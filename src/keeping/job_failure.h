#pragma once
// How an edit job failed: the three faces the main window shows (JobFailure), and the
// kinds the edit history records and the History window and the notices explain
// (EditFailure). Each kind has one plain sentence with the next step, kept in the one
// table below; docs/user-guide.md ("When an edit fails") lists the same sentences.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaweave {

enum class JobFailure {
  timeout,        // "⏱️\nTimeout"
  no_connection,  // "🔌\nNo Connection"
  other,          // "❌\nError"
};

enum class EditFailure {
  timeout,
  no_connection,
  refused,          // the service said no, for a reason of its own
  download_failed,  // the result could not be downloaded or decoded
  not_saved,        // the result could not be written over the file
  other,            // the application ended, anything without a kind of its own
  no_access_code,   // the service was asked without an access code
  access_code_refused,
  balance_used_up,
  file_changed,  // the file was saved again during the edit; the newer version is kept
  file_refused,  // a link, a file with other names, not a regular file
  read_only,
  unreadable,  // the file could not be read (gone, cut off, not an image)
};

struct FailureExplanation {
  EditFailure kind;
  const char* name;      // as stored in the history's "failure"
  const char* sentence;  // what happened and what to do next
};

inline constexpr std::array<FailureExplanation, 13> kFailureTable = {{
    {EditFailure::no_access_code, "no_access_code", "No access code: enter it in ⚙️ Settings"},
    {EditFailure::access_code_refused, "access_code_refused",
     "The service does not know this access code: check it in ⚙️ Settings, then 🔁 Try again"},
    {EditFailure::balance_used_up, "balance_used_up", "Your balance is used up: top it up, then 🔁 Try again"},
    {EditFailure::refused, "refused", "The service refused this edit: its reason is below; then 🔁 Try again"},
    {EditFailure::no_connection, "no_connection", "The edit service could not be reached: check the connection"},
    {EditFailure::timeout, "timeout", "The service did not answer within 60 s; it may still have charged this edit"},
    {EditFailure::download_failed, "download_failed", "The edited image could not be downloaded or read: 🔁 Try again"},
    {EditFailure::not_saved, "not_saved",
     "The edited image could not be written over the file: check the disk, then 🔁 Try again"},
    {EditFailure::file_changed, "file_changed",
     "The file was saved again during the edit: your newer version is kept; 🔁 Try again to edit it"},
    {EditFailure::file_refused, "file_refused",
     "Links and files with several names are not edited: save the image as a plain file"},
    {EditFailure::read_only, "read_only", "The file is read-only: allow changes to it, then 🔁 Try again"},
    {EditFailure::unreadable, "unreadable",
     "The image could not be read: save it again in the folder, as a whole image file"},
    {EditFailure::other, "other", "The edit did not finish: the details say why; then 🔁 Try again"},
}};

// The entry of `kind`; every kind has one.
const FailureExplanation& explain(EditFailure kind);
// The plain sentence of `kind`.
inline std::string failure_sentence(EditFailure kind) { return explain(kind).sentence; }
// The kind stored as `name`; nullopt for a name no kind has.
std::optional<EditFailure> failure_from_name(std::string_view name);

// The kind of a refusal, from the HTTP status, the service's error code and whether a
// code was sent at all.
EditFailure refusal_kind(long status, std::string_view error_code, bool access_code_sent);

}  // namespace tessaweave
