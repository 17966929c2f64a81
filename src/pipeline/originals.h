#pragma once
// Kept originals: before the pipeline overwrites a file, its bytes are copied under
// <base folder>/originals/YYYY-MM-DD/ (local date) and flushed to disk, with a small
// record of which file they were, when, and how large. Each overwrite in progress has
// a journal entry in originals/journal/; an entry that survives names a write that was
// cut off (a crash, a power loss), and the next start puts the original back.
//
// A day folder holds pairs: "<id>.json", the record, and "<id>_<file name>", the bytes.
// The id ("HHMMSS-N") is claimed by creating the record, so no kept original is ever
// written over.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaweave {

constexpr int kDefaultKeepOriginalsDays = 30;

// TESSAWEAVE_KEEP_ORIGINALS_DAYS: how many days originals are kept, 0 for none. Unset:
// 30; not a whole number from 0 up: 30, with a warning logged.
int keep_originals_days();

struct KeptOriginal {
  std::filesystem::path stored;  // the kept bytes
  std::filesystem::path target;  // the file they were taken from, absolute
  std::chrono::system_clock::time_point kept_at;
  std::uintmax_t size = 0;
};

class OriginalsStore {
 public:
  using Clock = std::chrono::system_clock;

  explicit OriginalsStore(std::filesystem::path folder, int keep_days = kDefaultKeepOriginalsDays);
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path journal_folder() const { return folder_ / "journal"; }

  // Stores `bytes` as a version of `target` in the day folder of `now`, and returns once
  // they and their record are on the disk. Throws std::runtime_error.
  KeptOriginal keep(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    Clock::time_point now = Clock::now()) const;

  // Every kept version of `target`, newest first.
  std::vector<KeptOriginal> versions_of(const std::filesystem::path& target) const;

  // Removes the whole day folders older than the keep period (none when it is 0 or
  // less). Throws std::runtime_error naming what could not be removed.
  void sweep(Clock::time_point now = Clock::now()) const;
  // True the first time it is asked on a local day for this folder in this process:
  // the sweep runs at most once a day.
  bool claim_daily_sweep(Clock::time_point now = Clock::now()) const;

  // Writes the journal entry for overwriting `original.target` and returns once it is on
  // the disk; finish_write removes it. Throws std::runtime_error.
  std::filesystem::path begin_write(const KeptOriginal& original) const;
  void finish_write(const std::filesystem::path& entry) const;

 private:
  std::filesystem::path folder_;
  int keep_days_;
};

// Puts back, from its kept original, every file whose overwrite was cut off (its journal
// entry survived): through a flushed temporary file renamed over it. Logs each file and
// each failure, and returns how many were restored. An entry whose restore failed for a
// reason that may pass stays for the next start. Never throws. Call it before anything
// watches or writes the files (at start-up, holding the single-instance lock).
std::size_t restore_interrupted_write_backs(const std::filesystem::path& originals_folder);

// What a program that runs edit jobs does first: the restores above, then the day's
// sweep. Its jobs keep originals in `folder` (EditJobSettings), empty when
// TESSAWEAVE_KEEP_ORIGINALS_DAYS is 0.
struct OriginalsSetup {
  std::filesystem::path folder;  // <base folder>/originals
  int keep_days = kDefaultKeepOriginalsDays;
};
OriginalsSetup prepare_originals(const std::filesystem::path& base_folder);

}  // namespace tessaweave
