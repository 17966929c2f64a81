#pragma once
// Kept originals: before the pipeline overwrites a file, its bytes are copied under
// <base folder>/originals/YYYY-MM-DD/ (local date) and flushed to disk, with a small
// record of which file they were, when, and how large. Each overwrite in progress has
// a journal entry in originals/journal/ (journal.h).
//
// A day folder holds pairs: "<id>.json", the record, and "<id>.<extension>", the bytes
// (older versions named them "<id>_<file name>"). The id ("HHMMSS-N") is claimed by
// creating the record, so no kept original is ever written over. The stored name is
// short whatever the file's name: the record holds the real one, its bytes escaped when
// they are not UTF-8.
//
// With a keep period of 0 days no original is kept, but every overwrite is still
// journalled: its copy goes to originals/journal/copies/ and is deleted once the new
// content is on the disk. Only the user may read these folders (0700 on Linux).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keeping/journal.h"
#include "platform/file_identity.h"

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
  bool temporary = false;  // a copy in the journal area, deleted once the write is done
};

class OriginalsStore {
 public:
  using Clock = std::chrono::system_clock;

  explicit OriginalsStore(std::filesystem::path folder, int keep_days = kDefaultKeepOriginalsDays);
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path journal_folder() const { return folder_ / "journal"; }

  // Stores `bytes` as a version of `target` in the day folder of `now` (a keep period of 0:
  // a temporary copy in the journal area), and returns once they and their record are on
  // the disk. Throws std::runtime_error.
  KeptOriginal keep(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    Clock::time_point now = Clock::now()) const;

  // Tries what keep and begin_write will need for a file of `size` bytes (the folders,
  // a new file in each, the record of the name, the free space), so that an edit that
  // could not keep its original is refused before its request is sent. Throws
  // std::runtime_error: "Cannot keep the original of <name> (<why>); it is not sent".
  void check_can_keep(const std::filesystem::path& target, std::uintmax_t size,
                      Clock::time_point now = Clock::now()) const;

  // Every kept version of `target`, newest first: the copies that records in the day
  // folders name for it, by the store's naming (a record naming any other file is skipped
  // with a warning), that are regular files and no links.
  std::vector<KeptOriginal> versions_of(const std::filesystem::path& target) const;
  // The version of `target` kept at `stored`; nullopt when `stored` is none of them (not
  // in one of this store's day folders, not under the store's naming, not named by its
  // record, or kept for another file).
  std::optional<KeptOriginal> kept_version(const std::filesystem::path& target,
                                           const std::filesystem::path& stored) const;

  // Removes the whole day folders older than the keep period (none when it is 0 or
  // less), with their history records, except those a journal entry or a record still
  // kept names. A clock set wrong takes nothing that the right one would keep: a sweep
  // that would remove every day folder at once, or that runs more than the keep period
  // after the newest record, keeps them and warns (see RecordAge for a
  // clock that ran behind). Also removes the journal's temporary copies that no entry
  // names once they are older than the keep period (at least a day). Throws
  // std::runtime_error naming what could not be removed.
  void sweep(Clock::time_point now = Clock::now()) const;
  // True the first time it is asked on a local day for this folder in this process:
  // the sweep runs at most once a day.
  bool claim_daily_sweep(Clock::time_point now = Clock::now()) const;

  // Writes the journal entry for overwriting `original.target` with `new_content` and
  // returns once it is on the disk, locked; finish_write removes it (and a temporary copy).
  // `writing` is the identity of the file being written. The entry holds the new content's
  // size and SHA-256, so that a restore can tell a finished write and another file from a
  // cut-off one. Throws std::runtime_error.
  JournalEntry begin_write(const KeptOriginal& original, std::span<const std::uint8_t> new_content,
                           const std::optional<platform::FileIdentity>& writing) const;
  void finish_write(JournalEntry& entry) const;

 private:
  void _sweep_days(const std::vector<nlohmann::json>& entries, Clock::time_point now,
                   std::vector<std::string>& failures) const;

  std::filesystem::path folder_;
  int keep_days_;
};

}  // namespace tessaweave
