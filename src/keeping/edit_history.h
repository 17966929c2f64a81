#pragma once
// The edit history: one record for every edit job, finished or failed, and for every
// restore of a kept original, beside the kept originals in originals/history.jsonl, one
// JSON object a line.
//
// Several programs append at once (the window's jobs, `tessaweave-cli run`): each append
// is one whole line written under the file's lock and flushed to the disk, after a line
// end that closes a last line cut off by a crash. Reading is tolerant: a damaged line is
// skipped with a warning, an unfinished last line is left for later. The sweep drops the
// records older than the originals' keep period, with the originals themselves.
//
// The access code never enters a record (EditRecord::without_secret).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keeping/job_failure.h"

namespace tessaweave {

inline constexpr const char* kHistoryFileName = "history.jsonl";

enum class EditOutcome {
  saved,     // the edited image was written over the file
  failed,    // see EditFailure
  restored,  // a kept original was put back (by the window or `tessaweave-cli restore`)
};

std::string outcome_name(EditOutcome outcome);
std::string failure_name(EditFailure failure);

// "<size>:<FNV-1a 64 in hex>": enough to tell whether a file still holds the same bytes.
std::string content_digest(std::span<const std::uint8_t> bytes);
// The digest of a regular file's content; nullopt when it cannot be read.
std::optional<std::string> file_digest(const std::filesystem::path& path);

struct EditRecord {
  using Clock = std::chrono::system_clock;

  std::string id;  // unique; a try again names the record it repeats in `retry_of`
  Clock::time_point started;
  Clock::time_point ended;
  std::filesystem::path file;  // absolute
  std::string instruction;
  std::string instruction_source;  // "description", "keywords", "default", "command_line"
  EditOutcome outcome = EditOutcome::failed;
  std::string format;                  // saved: the format written ("JPEG", ...)
  std::optional<EditFailure> failure;  // failed: why
  std::string message;                 // failed: the failure's text, the service's words whole
  std::optional<std::uintmax_t> size_before;
  std::optional<std::uintmax_t> size_after;
  std::string sent_digest;         // what was sent (an edit) or replaced (a restore)
  std::string result_digest;       // what was written, when anything was
  std::filesystem::path original;  // the kept original this record belongs to; empty when none
  std::string retry_of;

  // A new unique id for a record that starts at `started`.
  static std::string new_id(Clock::time_point started);
  // The record with every occurrence of `secret` in its texts replaced.
  EditRecord without_secret(const std::string& secret) const;
};

nlohmann::ordered_json record_to_json(const EditRecord& record);
// Throws std::runtime_error naming what is missing or malformed.
EditRecord record_from_json(const nlohmann::json& json);

// A record as it was read, with its line as stored.
struct StoredRecord {
  EditRecord record;
  std::string line;
};

struct HistoryRead {
  std::vector<StoredRecord> records;  // oldest first, as stored
  std::uint64_t end = 0;              // where the next read continues: after the last whole line
  std::size_t skipped = 0;            // damaged lines, each logged as a warning
  // Identity of the file read, so that a reader can tell a rewrite (the sweep) from growth.
  std::uint64_t file_index = 0;
};

// The time the sweep takes a record to have ended. Records are appended in the order things
// happen, whatever the clock said, so a record is no older than one stored before it: a
// clock that ran behind for a while (a dead clock battery) does not make its records look
// old once it is put right. A record dated after `now` raises no floor. Ask in stored order.
class RecordAge {
 public:
  using Clock = std::chrono::system_clock;
  explicit RecordAge(Clock::time_point now) : now_(now) {}
  Clock::time_point ended(const EditRecord& record);

 private:
  Clock::time_point now_;
  std::optional<Clock::time_point> floor_;
};

class EditHistory {
 public:
  // The history kept under `originals_folder`.
  explicit EditHistory(std::filesystem::path originals_folder);
  const std::filesystem::path& file() const { return file_; }

  // Appends `record` as one line, flushed to the disk. Throws std::runtime_error.
  void append(const EditRecord& record) const;

  // The whole lines from byte `from` on. A missing file reads as empty; a file that
  // cannot be read throws std::runtime_error.
  HistoryRead read(std::uint64_t from = 0) const;

  // Removes the records that ended (as RecordAge at `now` tells) before local day
  // `oldest_kept` ("YYYY-MM-DD", the oldest day folder of originals kept), and damaged
  // lines. Throws std::runtime_error.
  void sweep(const std::string& oldest_kept, EditRecord::Clock::time_point now) const;

 private:
  std::filesystem::path file_;
};

}  // namespace tessaweave
