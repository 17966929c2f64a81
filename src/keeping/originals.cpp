#include "keeping/originals.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/display_text.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "log/logger.h"
#include "keeping/edit_history.h"
#include "platform/environment.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"
#include "platform/local_time.h"
#include "platform/open_file.h"

namespace tessaweave {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDaysVariable = "TESSAWEAVE_KEEP_ORIGINALS_DAYS";
constexpr int kMostDays = 36'500;
constexpr std::size_t kMostEntryBytes = 1u << 20;
// Room for the record and the journal entry beside the copy itself.
constexpr std::uintmax_t kSpaceMargin = 1u << 20;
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
constexpr const char* kSkippedReplaced =
    "Not restoring {} after an interrupted write-back: another file has taken its place since and is left as it is; "
    "the journal entry is removed";
constexpr const char* kCannotKeep = "Cannot keep the original of {} ({}); it is not sent";

std::int64_t microseconds_of(OriginalsStore::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// The one spelling of a target in records: absolute, links resolved where they exist.
fs::path target_key(const fs::path& target) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) p = fs::absolute(target, ec).lexically_normal();
  return p;
}

// A path for people (log lines, messages): bytes that are not UTF-8 (and control
// characters) are shown escaped, as \xNN.
std::string shown(const fs::path& path) {
  try {
    return escape_control_characters(utf8_from_path(path));
  } catch (const std::exception&) {
    return "(a name that cannot be shown)";
  }
}

// Paths in records and journal entries. JSON holds only UTF-8, and a name need not be
// UTF-8 (Linux names are bytes): such a path is also stored as the hexadecimal code units
// of its native form under "<key>_native", which is what is read back.
void put_path(nlohmann::json& facts, const std::string& key, const fs::path& path) {
  bool utf8 = false;
  try {
    const std::string text = utf8_from_path(path);
    utf8 = is_valid_utf8(text);
    if (utf8) facts[key] = text;
  } catch (const std::exception&) {
  }
  if (utf8) return;
  facts[key] = shown(path);
  std::string hex;
  for (const auto unit : path.native()) {
    const auto value = static_cast<std::make_unsigned_t<fs::path::value_type>>(unit);
    hex += fmt::format("{:0{}x}", static_cast<std::uint32_t>(value), sizeof(unit) * 2);
  }
  facts[key + "_native"] = hex;
}

fs::path get_path(const nlohmann::json& facts, const std::string& key) {
  const auto native = facts.find(key + "_native");
  if (native == facts.end()) return path_from_utf8(facts.at(key).get<std::string>());
  const std::string hex = native->get<std::string>();
  constexpr std::size_t width = sizeof(fs::path::value_type) * 2;
  if (hex.size() % width != 0 ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    throw std::runtime_error("a malformed path in " + key + "_native");
  fs::path::string_type units;
  for (std::size_t i = 0; i < hex.size(); i += width) {
    units.push_back(static_cast<fs::path::value_type>(std::stoul(hex.substr(i, width), nullptr, 16)));
  }
  return fs::path(std::move(units));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot compute a SHA-256 digest");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The stored copy's name ends in the file's extension when it is a plain one, so that the
// copy opens as it is; the rest of the name is generated and short.
std::string stored_extension(const fs::path& target) {
  std::string ext;
  try {
    ext = utf8_from_path(target.extension());
  } catch (const std::exception&) {
    // Not text at all (Windows: a lone surrogate): no extension to keep.
  }
  const bool plain = ext.size() >= 2 && ext.size() <= 8 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0;
                     });
  return plain ? ext : ".bin";
}

bool is_day_folder_name(const std::string& name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// "HHMMSS-N.json"
bool is_record_name(const std::string& name) {
  const std::string suffix = ".json";
  if (name.size() <= 7 + suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  if (name[6] != '-') return false;
  for (std::size_t i = 0; i + suffix.size() < name.size(); ++i) {
    if (i != 6 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Creates `folder` (and what leads to it) if needed, readable by the user alone; a new
// folder's entry is made durable in its parent.
void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  const bool created = fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", shown(folder), ec.message()));
  // Folders made by earlier versions are closed too. A file system without modes (a FAT
  // stick) refuses, and has no other users to hide from either.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (created) platform::flush_folder(folder.parent_path());
}

fs::path copies_folder(const fs::path& journal) { return journal / "copies"; }

// Writes all of `bytes` to the open new file and flushes them to the disk.
std::error_code write_flushed(platform::OpenFile& file, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  file.write_at(0, bytes.data(), bytes.size(), ec);
  if (!ec) file.flush_to_disk(ec);
  if (!ec) file.close(ec);
  return ec;
}

std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Creates a new file named by `name_for(n)` for the first n from 1 that is free.
platform::OpenFile create_unique(const fs::path& folder, const std::function<std::string(int)>& name_for,
                                 fs::path& created) {
  for (int n = 1; n < 1'000'000; ++n) {
    created = folder / path_from_utf8(name_for(n));
    std::error_code ec;
    platform::OpenFile file = platform::OpenFile::create_new(created, ec);
    if (!ec) return file;
    if (ec != std::errc::file_exists)
      throw std::runtime_error(fmt::format("cannot create {}: {}", shown(created), ec.message()));
  }
  throw std::runtime_error(fmt::format("cannot create a new file in {}: every name is taken", shown(folder)));
}

// A name no other call in this process uses at the same moment.
std::string unique_stamp() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}-{}", microseconds_of(OriginalsStore::Clock::now()), counter++);
}

// Creates and removes a file in `folder`: sees read-only mounts, access lists and a full
// inode table, which the folder's mode does not show.
void try_new_file(const fs::path& folder) {
  fs::path probe;
  platform::OpenFile file = create_unique(
      folder, [stamp = unique_stamp()](int n) { return fmt::format(".check-{}-{}", stamp, n); }, probe);
  std::error_code ec;
  file.close(ec);
  fs::remove(probe, ec);
}

std::string record_text(const KeptOriginal& kept) {
  nlohmann::json facts;
  put_path(facts, "target", kept.target);
  facts["stored"] = utf8_from_path(kept.stored.filename());
  facts["kept_at_us"] = microseconds_of(kept.kept_at);
  facts["size"] = kept.size;
  return facts.dump(2) + "\n";
}

// The journal entries' facts that can be read; an entry locked by a running write (Windows
// refuses to read it) or cut off is left out.
std::vector<nlohmann::json> readable_entries(const fs::path& journal) {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    try {
      out.push_back(nlohmann::json::parse(read_file(it->path(), kMostEntryBytes)));
    } catch (const std::exception&) {
    }
  }
  return out;
}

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

}  // namespace

int keep_originals_days() {
  const auto value = platform::environment_value(kDaysVariable);
  if (!value || value->empty()) return kDefaultKeepOriginalsDays;
  const bool digits = value->size() <= 5 && std::all_of(value->begin(), value->end(), [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c)) != 0;
                      });
  if (digits && std::stoi(*value) <= kMostDays) return std::stoi(*value);
  logger().warning(
      fmt::format("{} must be a whole number of days from 0 to {}, not \"{}\"; keeping originals for {} days",
                  kDaysVariable, kMostDays, *value, kDefaultKeepOriginalsDays));
  return kDefaultKeepOriginalsDays;
}

OriginalsStore::OriginalsStore(fs::path folder, int keep_days) : folder_(std::move(folder)), keep_days_(keep_days) {}

KeptOriginal OriginalsStore::keep(const fs::path& target, std::span<const std::uint8_t> bytes,
                                  Clock::time_point now) const {
  KeptOriginal kept;
  kept.target = target_key(target);
  kept.kept_at = now;
  kept.size = bytes.size();
  const std::string extension = stored_extension(target);
  make_private_folder(folder_);
  std::error_code ec;

  if (keep_days_ == 0) {
    // Only for the write's sake: the journal entry names it, finish_write deletes it.
    const fs::path copies = copies_folder(journal_folder());
    make_private_folder(journal_folder());
    make_private_folder(copies);
    platform::OpenFile copy = create_unique(
        copies, [&, stamp = unique_stamp()](int n) { return fmt::format("{}-{}{}", stamp, n, extension); },
        kept.stored);
    kept.temporary = true;
    ec = write_flushed(copy, bytes);
    if (!ec) ec = platform::flush_folder(copies);
    if (ec) {
      std::error_code ignored;
      copy.close(ignored);
      fs::remove(kept.stored, ignored);
      throw std::runtime_error(fmt::format("cannot write {}: {}", shown(kept.stored), ec.message()));
    }
    return kept;
  }

  const fs::path day = folder_ / path_from_utf8(local_date(now));
  make_private_folder(day);
  const std::tm tm = platform::local_time(Clock::to_time_t(now));
  const std::string clock = fmt::format("{:02}{:02}{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  fs::path record_path;
  platform::OpenFile record = create_unique(
      day, [&](int n) { return fmt::format("{}-{}.json", clock, n); }, record_path);
  const std::string id = utf8_from_path(record_path.stem());
  kept.stored = day / path_from_utf8(id + extension);

  auto fail = [&](const fs::path& where, const std::error_code& why) {
    std::error_code ignored;
    record.close(ignored);
    fs::remove(kept.stored, ignored);
    fs::remove(record_path, ignored);
    throw std::runtime_error(fmt::format("cannot write {}: {}", shown(where), why.message()));
  };
  platform::OpenFile copy = platform::OpenFile::create_new(kept.stored, ec);
  if (!ec) ec = write_flushed(copy, bytes);
  if (ec) fail(kept.stored, ec);
  ec = write_flushed(record, span_of(record_text(kept)));
  if (ec) fail(record_path, ec);
  if (const std::error_code flush = platform::flush_folder(day)) fail(day, flush);
  return kept;
}

void OriginalsStore::check_can_keep(const fs::path& target, std::uintmax_t size, Clock::time_point now) const {
  try {
    KeptOriginal kept;
    kept.target = target_key(target);
    kept.kept_at = now;
    kept.size = size;
    kept.stored = path_from_utf8("000000-1" + stored_extension(target));
    record_text(kept);
    make_private_folder(folder_);
    make_private_folder(journal_folder());
    const fs::path copies =
        keep_days_ == 0 ? copies_folder(journal_folder()) : folder_ / path_from_utf8(local_date(now));
    make_private_folder(copies);
    try_new_file(copies);
    try_new_file(journal_folder());
    std::error_code ec;
    const fs::space_info space = fs::space(copies, ec);
    if (!ec && space.available < size + kSpaceMargin) {
      throw std::runtime_error(
          fmt::format("{} has {} bytes free, {} are needed", shown(copies), space.available, size + kSpaceMargin));
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format(kCannotKeep, shown(target.filename()), e.what()));
  }
}

std::vector<KeptOriginal> OriginalsStore::versions_of(const fs::path& target) const {
  const fs::path wanted = target_key(target);
  std::vector<KeptOriginal> found;
  std::error_code ec;
  for (fs::directory_iterator days(folder_, ec), end; !ec && days != end; days.increment(ec)) {
    std::error_code fec;
    if (!is_day_folder_name(utf8_from_path(days->path().filename())) || !days->is_directory(fec)) continue;
    for (fs::directory_iterator it(days->path(), fec); !fec && it != end; it.increment(fec)) {
      if (!is_record_name(utf8_from_path(it->path().filename()))) continue;
      try {
        const auto facts = nlohmann::json::parse(read_file(it->path(), kMostEntryBytes));
        if (get_path(facts, "target") != wanted) continue;
        KeptOriginal kept;
        kept.target = wanted;
        kept.stored = days->path() / path_from_utf8(facts.at("stored").get<std::string>());
        kept.kept_at = Clock::time_point(std::chrono::microseconds(facts.at("kept_at_us").get<std::int64_t>()));
        kept.size = facts.at("size").get<std::uintmax_t>();
        std::error_code sec;
        if (fs::is_regular_file(kept.stored, sec)) found.push_back(std::move(kept));
      } catch (const std::exception&) {
        // A record cut off while it was written: its copy was never finished either.
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const KeptOriginal& a, const KeptOriginal& b) {
    return a.kept_at != b.kept_at ? a.kept_at > b.kept_at : a.stored > b.stored;
  });
  return found;
}

void OriginalsStore::sweep(Clock::time_point now) const {
  if (keep_days_ <= 0) return;
  // Day folders sort as their names do.
  const std::string oldest_kept = local_date(now - std::chrono::days(keep_days_));
  // A day whose original a journal entry names is needed to restore a cut-off write.
  std::set<std::string> needed;
  for (const nlohmann::json& facts : readable_entries(journal_folder())) {
    try {
      needed.insert(utf8_from_path(get_path(facts, "original").parent_path().filename()));
    } catch (const std::exception&) {
    }
  }
  std::vector<std::string> failures;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec == std::errc::no_such_file_or_directory) return;
  if (ec) throw std::runtime_error(fmt::format("cannot list {}: {}", utf8_from_path(folder_), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      failures.push_back(fmt::format("cannot list {}: {}", utf8_from_path(folder_), ec.message()));
      break;
    }
    const std::string name = utf8_from_path(it->path().filename());
    std::error_code fec;
    if (!is_day_folder_name(name) || name >= oldest_kept || needed.count(name) || !it->is_directory(fec)) continue;
    fs::remove_all(it->path(), fec);
    if (fec) failures.push_back(fmt::format("cannot remove {}: {}", utf8_from_path(it->path()), fec.message()));
  }
  // The edit history's records go with their originals.
  try {
    EditHistory(folder_).sweep(oldest_kept);
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  if (!failures.empty()) throw std::runtime_error(fmt::format("{}", fmt::join(failures, "; ")));
}

bool OriginalsStore::claim_daily_sweep(Clock::time_point now) const {
  static std::mutex mutex;
  static std::map<fs::path, std::string> last_sweep;
  const std::string today = local_date(now);
  std::lock_guard lock(mutex);
  std::string& last = last_sweep[target_key(folder_)];
  if (last == today) return false;
  last = today;
  return true;
}

JournalEntry OriginalsStore::begin_write(const KeptOriginal& original, std::span<const std::uint8_t> new_content,
                                         const std::optional<platform::FileIdentity>& writing) const {
  const fs::path journal = journal_folder();
  nlohmann::json facts;
  put_path(facts, "original", original.stored);
  put_path(facts, "target", original.target);
  if (original.temporary) facts["temporary"] = true;
  facts["new_size"] = new_content.size();
  facts["new_sha256"] = sha256_hex(new_content);
  if (writing) {
    facts["volume"] = writing->volume;
    facts["index"] = writing->index;
  }
  const std::string text = facts.dump(2) + "\n";

  make_private_folder(journal);
  fs::path entry;
  platform::OpenFile file = create_unique(
      journal, [stamp = unique_stamp()](int n) { return fmt::format("{}-{}.json", stamp, n); }, entry);
  std::error_code ec;
  const auto fail = [&](const std::string& why) {
    std::error_code ignored;
    file.close(ignored);
    fs::remove(entry, ignored);
    throw std::runtime_error(fmt::format("cannot write {}: {}", shown(entry), why));
  };
  // Locked before it has content: a restore that finds it empty and unlocked takes it for
  // one cut off before its write began.
  if (!file.try_lock(ec)) fail(ec ? ec.message() : "another program holds it");
  // A restore may have removed the empty entry between its creation and the lock.
  const platform::FileIdentity held = file.identity(ec);
  const std::optional<platform::FileIdentity> named = platform::identify_file(entry);
  if (ec || !named || !platform::same_file(*named, held)) fail("it was removed meanwhile");
  file.write_at(0, text.data(), text.size(), ec);
  if (!ec) file.flush_to_disk(ec);
  if (!ec) ec = platform::flush_folder(journal);
  if (ec) fail(ec.message());
  JournalEntry made(entry, std::move(file));
  if (original.temporary) made.temporary_copy_ = original.stored;
  return made;
}

void OriginalsStore::finish_write(JournalEntry& entry) const {
  std::error_code ec;
  fs::remove(entry.path_, ec);
  if (!ec) ec = platform::flush_folder(entry.path_.parent_path());
  if (ec) {
    // Left behind, the entry would put the original back at the next start, so its
    // temporary copy stays too.
    logger().warning(fmt::format("Cannot remove the journal entry {}: {}", shown(entry.path_), ec.message()));
  } else if (!entry.temporary_copy_.empty()) {
    fs::remove(entry.temporary_copy_, ec);
  }
  std::error_code ignored;
  entry.file_.close(ignored);
  entry.path_.clear();
  entry.temporary_copy_.clear();
}

namespace {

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

}  // namespace

std::size_t restore_interrupted_write_backs(const fs::path& originals_folder) {
  const fs::path journal = originals_folder / "journal";
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") entries.push_back(it->path());
  }
  // Oldest first, as the names start with the time of writing.
  std::sort(entries.begin(), entries.end());
  const OriginalsStore versions(originals_folder);
  std::size_t restored = 0;
  for (const fs::path& entry : entries) {
    // Held for the whole restore: a write still going on in a running program keeps its
    // entry locked, and a second restorer running at the same time skips this one.
    platform::OpenFile claim = platform::OpenFile::open_existing(entry, ec);
    // On Windows the writer's handle shares no writing: busy is in use there.
    if (ec == std::errc::device_or_resource_busy) ec.clear();
    if (ec || !claim.is_open() || !claim.try_lock(ec)) {
      if (ec)
        logger().warning(fmt::format(kEntryUnreadable, shown(entry), ec.message()));
      else
        logger().info(fmt::format(kEntryInUse, shown(entry)));
      continue;
    }
    EntryFacts facts;
    try {
      facts = read_entry(entry);
    } catch (const std::exception&) {
      // Cut off while it was written: the overwrite it was for had not started.
      fs::remove(entry, ec);
      continue;
    }
    const auto drop = [&] {
      fs::remove(entry, ec);
      if (facts.temporary) fs::remove(facts.original, ec);
    };
    const std::string target_text = shown(facts.target);
    switch (state_of(facts)) {
      case TargetState::folder_missing:
        logger().error(fmt::format(kFolderMissing, target_text));
        continue;
      case TargetState::gone:
        logger().warning(fmt::format(kSkippedGone, target_text));
        drop();
        continue;
      case TargetState::replaced:
        logger().warning(fmt::format(kSkippedReplaced, target_text));
        drop();
        continue;
      case TargetState::finished:
        logger().info(fmt::format(kSkippedFinished, target_text));
        drop();
        continue;
      case TargetState::cut_off:
        break;
    }
    try {
      const std::vector<std::uint8_t> bytes =
          read_file_bytes(facts.original, std::numeric_limits<std::uintmax_t>::max());
      // Whatever the file holds now may be someone's work (a save in place after the
      // crash): it is kept as a version before the original goes back.
      versions.keep(facts.target, read_file_bytes(facts.target, std::numeric_limits<std::uintmax_t>::max()));
      put_back(facts.target, bytes);
    } catch (const FileError& e) {
      if (e.kind() == FileError::Kind::missing && !fs::exists(facts.original, ec)) {
        logger().error(fmt::format(kOriginalGone, target_text, shown(facts.original)));
        fs::remove(entry, ec);
      } else {
        logger().error(fmt::format(kRestoreFailed, target_text, shown(facts.original), e.what()));
      }
      continue;
    } catch (const std::exception& e) {
      logger().error(fmt::format(kRestoreFailed, target_text, shown(facts.original), e.what()));
      continue;
    }
    logger().warning(fmt::format(kRestored, target_text));
    drop();
    ++restored;
  }
  if (!entries.empty()) platform::flush_folder(journal);
  return restored;
}

OriginalsSetup prepare_originals(const fs::path& base_folder) {
  OriginalsSetup setup;
  const fs::path folder = base_folder / "originals";
  restore_interrupted_write_backs(folder);
  setup.keep_days = keep_originals_days();
  // With 0 days the folder still holds the journal and its temporary copies.
  setup.folder = folder;
  const OriginalsStore store(folder, setup.keep_days);
  if (store.claim_daily_sweep()) {
    try {
      store.sweep();
    } catch (const std::exception& e) {
      logger().warning(fmt::format("Cannot remove old originals: {}", e.what()));
    }
  }
  return setup;
}

}  // namespace tessaweave
