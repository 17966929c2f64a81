#include "keeping/interrupted_write_restore.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "keeping/detail/kept_files.h"
#include "keeping/originals_store.h"
#include "log/logger.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"
#include "platform/open_file.h"

namespace tessaweave {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* kRestored = "Restored {} from its kept original after an interrupted write-back";
constexpr const char* kEntryInUse = "Journal entry {} belongs to a write still going on; it is left to that program";
constexpr const char* kEntryUnreadable = "Cannot open the journal entry {}: {}; trying again at the next start";
constexpr const char* kOriginalGone = "Cannot restore {} after an interrupted write-back: its kept original {} is gone";
constexpr const char* kRestoreFailed =
    "Cannot restore {} after an interrupted write-back from its kept original {}: {}; trying again at the next start";
constexpr const char* kFolderMissing =
    "Cannot restore {} after an interrupted write-back: its folder is not there (a drive not mounted?); trying again "
    "at the next start";
constexpr const char* kSkippedFinished =
    "Not restoring {} after an interrupted write-back: it already holds the whole edited version; the journal entry "
    "is removed";
constexpr const char* kSkippedGone =
    "Not restoring {} after an interrupted write-back: the file is no longer there; the journal entry is removed";
constexpr const char* kFolderStillMissing =
    "Still waiting to restore {} after an interrupted write-back: its folder is not there";
constexpr const char* kNotKeptOriginal =
    "Skipping the journal entry {}: the original it names, {}, is not one kept for {} in {}; nothing is written, and "
    "the entry is set aside as {}";
constexpr const char* kSkippedReplaced =
    "Not restoring {} after an interrupted write-back: another file has taken its place since and is left as it is; "
    "the journal entry is removed";

// Puts `bytes` in place of `target` through a new file beside it with a short name of its
// own (a long file name leaves no room for a longer one) and the mode `target` has now.
void put_back(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const fs::perms mode = fs::status(target, ec).permissions();
  if (ec) throw std::runtime_error(fmt::format("cannot look at {}: {}", shown(target), ec.message()));
  const fs::path folder = target.parent_path();
  fs::path temp;
  platform::OpenFile file = create_unique(
      folder, [stamp = unique_stamp()](int n) { return fmt::format(".tw-{}-{}.restoring", stamp, n); }, temp);
  ec = write_flushed(file, bytes);
  if (!ec) fs::permissions(temp, mode, fs::perm_options::replace, ec);
  std::string what = fmt::format("cannot write {}", shown(temp));
  if (!ec) {
    ec = platform::rename_over(temp, target);
    what = fmt::format("cannot replace {}", shown(target));
  }
  if (ec) {
    std::error_code ignored;
    file.close(ignored);
    fs::remove(temp, ignored);
    throw std::runtime_error(fmt::format("{}: {}", what, ec.message()));
  }
  platform::flush_folder(folder);
}

// What a journal entry says about the write it was made for.
struct EntryFacts {
  fs::path original;
  fs::path target;
  bool temporary = false;
  std::optional<std::uintmax_t> new_size;
  std::string new_sha256;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_index;
};

EntryFacts read_entry(const fs::path& entry) {
  const auto facts = nlohmann::json::parse(read_file(entry, kMostEntryBytes));
  EntryFacts e;
  e.original = get_path(facts, "original");
  e.target = get_path(facts, "target");
  e.temporary = facts.value("temporary", false);
  // Entries of earlier versions hold only the two paths.
  if (facts.contains("new_size")) {
    e.new_size = facts.at("new_size").get<std::uintmax_t>();
    e.new_sha256 = facts.at("new_sha256").get<std::string>();
  }
  if (facts.contains("index"))
    e.volume_index.emplace(facts.at("volume").get<std::uint64_t>(), facts.at("index").get<std::uint64_t>());
  return e;
}

enum class TargetState { cut_off, finished, gone, replaced, folder_missing };

// Whether the file the entry names is still the one whose write was cut off.
TargetState state_of(const EntryFacts& e) {
  std::error_code ec;
  if (!fs::is_directory(e.target.parent_path(), ec)) return TargetState::folder_missing;
  const fs::file_status status = fs::symlink_status(e.target, ec);
  if (!fs::exists(status)) return TargetState::gone;
  // The write went through a regular file: a link or anything else there now is not it.
  if (!fs::is_regular_file(status)) return TargetState::replaced;
  const std::optional<platform::FileIdentity> now = platform::identify_file(e.target);
  if (!now) return TargetState::cut_off;  // cannot tell: the restore itself reports why
  if (e.volume_index && (now->volume != e.volume_index->first || now->index != e.volume_index->second))
    return TargetState::replaced;
  if (e.new_size && now->size == *e.new_size) {
    try {
      const std::vector<std::uint8_t> bytes = read_file_bytes(e.target, *e.new_size);
      if (sha256_hex(bytes) == e.new_sha256) return TargetState::finished;
    } catch (const std::exception&) {
    }
  }
  return TargetState::cut_off;
}

// The journal's entries, oldest first, as their names start with the time of writing.
std::vector<fs::path> entries_in(const fs::path& journal) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Whether the original an entry names is one of the store's own: a kept version of the
// target (its record in a day folder names it), or, for a temporary one, a copy in the
// journal's copies folder. An entry is not trusted to name a file of its choosing, to read
// from or to delete.
bool is_stores_own(const EntryFacts& facts, const OriginalsStore& store) {
  std::error_code ec;
  if (!facts.temporary) return store.kept_version(facts.target, facts.original).has_value();
  return fs::is_regular_file(fs::symlink_status(facts.original, ec)) &&
         fs::equivalent(facts.original.parent_path(), copies_folder(store.journal_folder()), ec);
}

// An entry set aside stays for whoever wants to look at it, and is not read again.
fs::path set_aside(const fs::path& entry) {
  fs::path aside = entry;
  aside += ".refused";
  std::error_code ec;
  fs::rename(entry, aside, ec);
  return aside;
}

// The day a waiting entry was last warned about, beside it: a drive that stays unplugged
// is a warning a day, not one at every start.
fs::path waiting_mark(const fs::path& entry) {
  fs::path mark = entry;
  mark.replace_extension(".waiting");
  return mark;
}

void warn_waiting(const fs::path& entry, const std::string& target_text) {
  const fs::path mark = waiting_mark(entry);
  const std::string today = local_date(std::chrono::system_clock::now());
  std::string last;
  try {
    last = read_file(mark, 64);
  } catch (const std::exception&) {
  }
  if (last == today) {
    logger().info(fmt::format(kFolderStillMissing, target_text));
    return;
  }
  logger().warning(fmt::format(kFolderMissing, target_text));
  try {
    replace_file(mark, today);
  } catch (const std::exception&) {
    // Then it is said again at the next start.
  }
}

// Opens and locks `entry` for the whole restore: a write still going on in a running
// program keeps its entry locked, and a second restorer running at the same time skips
// this one. Logs why and returns a closed file when the entry is not this restorer's.
platform::OpenFile claim_entry(const fs::path& entry) {
  std::error_code ec;
  platform::OpenFile claim = platform::OpenFile::open_existing(entry, ec);
  // On Windows the writer's handle shares no writing: busy is in use there.
  if (ec == std::errc::device_or_resource_busy) ec.clear();
  if (!ec && claim.is_open() && claim.try_lock(ec)) return claim;
  if (ec)
    logger().warning(fmt::format(kEntryUnreadable, shown(entry), ec.message()));
  else
    logger().info(fmt::format(kEntryInUse, shown(entry)));
  return {};
}

// Acts on one claimed entry; true when its file was put back.
bool settle_entry(const fs::path& entry, const OriginalsStore& versions) {
  std::error_code ec;
  EntryFacts facts;
  try {
    facts = read_entry(entry);
  } catch (const std::exception&) {
    // Cut off while it was written: the overwrite it was for had not started.
    fs::remove(entry, ec);
    return false;
  }
  std::error_code missing_ec;
  const bool original_there = fs::exists(fs::symlink_status(facts.original, missing_ec));
  const bool own = original_there && is_stores_own(facts, versions);
  if (original_there && !own) {
    const fs::path aside = set_aside(entry);
    logger().warning(fmt::format(kNotKeptOriginal, shown(entry), shown(facts.original), shown(facts.target),
                                 shown(versions.folder()), shown(aside)));
    return false;
  }
  const auto drop = [&] {
    fs::remove(entry, ec);
    fs::remove(waiting_mark(entry), ec);
    if (facts.temporary && own) fs::remove(facts.original, ec);
  };
  const std::string target_text = shown(facts.target);
  switch (state_of(facts)) {
    case TargetState::folder_missing:
      warn_waiting(entry, target_text);
      return false;
    case TargetState::gone:
      logger().warning(fmt::format(kSkippedGone, target_text));
      drop();
      return false;
    case TargetState::replaced:
      logger().warning(fmt::format(kSkippedReplaced, target_text));
      drop();
      return false;
    case TargetState::finished:
      logger().info(fmt::format(kSkippedFinished, target_text));
      drop();
      return false;
    case TargetState::cut_off:
      break;
  }
  try {
    const std::vector<std::uint8_t> bytes = read_file_bytes(facts.original, require_regular_file(facts.original));
    // Whatever the file holds now may be someone's work (a save in place after the
    // crash): it is kept as a version before the original goes back.
    versions.keep(facts.target, read_file_bytes(facts.target, std::numeric_limits<std::uintmax_t>::max()));
    put_back(facts.target, bytes);
  } catch (const FileError& e) {
    if (e.kind() == FileError::Kind::missing && !fs::exists(facts.original, ec)) {
      logger().error(fmt::format(kOriginalGone, target_text, shown(facts.original)));
      fs::remove(entry, ec);
      fs::remove(waiting_mark(entry), ec);
    } else {
      logger().error(fmt::format(kRestoreFailed, target_text, shown(facts.original), e.what()));
    }
    return false;
  } catch (const std::exception& e) {
    logger().error(fmt::format(kRestoreFailed, target_text, shown(facts.original), e.what()));
    return false;
  }
  logger().warning(fmt::format(kRestored, target_text));
  drop();
  return true;
}

}  // namespace

std::size_t restore_interrupted_write_backs(const fs::path& originals_folder) {
  const fs::path journal = originals_folder / "journal";
  const std::vector<fs::path> entries = entries_in(journal);
  const OriginalsStore versions(originals_folder);
  std::size_t restored = 0;
  for (const fs::path& entry : entries) {
    const platform::OpenFile claim = claim_entry(entry);
    if (claim.is_open() && settle_entry(entry, versions)) ++restored;
  }
  // Marks of entries that are gone now.
  std::error_code ec;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path entry = it->path();
    if (entry.extension() != ".waiting") continue;
    std::error_code gone;
    if (!fs::exists(entry.replace_extension(".json"), gone)) fs::remove(it->path(), gone);
  }
  if (!entries.empty()) platform::flush_folder(journal);
  return restored;
}

}  // namespace tessaweave
