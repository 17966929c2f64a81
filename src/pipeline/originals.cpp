#include "pipeline/originals.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "pipeline/edit_history.h"
#include "base/path_text.h"
#include "log/logger.h"
#include "platform/environment.h"
#include "platform/file_identity.h"
#include "platform/local_time.h"
#include "platform/open_file.h"

namespace tessaweave {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDaysVariable = "TESSAWEAVE_KEEP_ORIGINALS_DAYS";
constexpr int kMostDays = 36'500;
constexpr std::size_t kMostEntryBytes = 1u << 20;
constexpr const char* kRestored = "Restored {} from its kept original after an interrupted write-back";
constexpr const char* kEntryInUse = "Journal entry {} belongs to a write still going on; it is left to that program";
constexpr const char* kEntryUnreadable = "Cannot open the journal entry {}: {}; trying again at the next start";
constexpr const char* kOriginalGone = "Cannot restore {} after an interrupted write-back: its kept original {} is gone";
constexpr const char* kRestoreFailed =
    "Cannot restore {} after an interrupted write-back from its kept original {}: {}; trying again at the next start";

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
      throw std::runtime_error(fmt::format("cannot create {}: {}", utf8_from_path(created), ec.message()));
  }
  throw std::runtime_error(fmt::format("cannot create a new file in {}: every name is taken", utf8_from_path(folder)));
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
  const fs::path day = folder_ / local_date(now);
  std::error_code ec;
  const bool new_day = fs::create_directories(day, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", utf8_from_path(day), ec.message()));
  if (new_day) platform::flush_folder(folder_);

  const std::tm tm = platform::local_time(Clock::to_time_t(now));
  const std::string clock = fmt::format("{:02}{:02}{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  fs::path record_path;
  platform::OpenFile record = create_unique(
      day, [&](int n) { return fmt::format("{}-{}.json", clock, n); }, record_path);
  const std::string id = utf8_from_path(record_path.stem());
  kept.stored = day / path_from_utf8(id + "_" + utf8_from_path(target.filename()));

  auto fail = [&](const fs::path& where, const std::error_code& why) {
    std::error_code ignored;
    record.close(ignored);
    fs::remove(kept.stored, ignored);
    fs::remove(record_path, ignored);
    throw std::runtime_error(fmt::format("cannot write {}: {}", utf8_from_path(where), why.message()));
  };
  platform::OpenFile copy = platform::OpenFile::create_new(kept.stored, ec);
  if (!ec) ec = write_flushed(copy, bytes);
  if (ec) fail(kept.stored, ec);

  const nlohmann::json facts = {{"target", utf8_from_path(kept.target)},
                                {"stored", utf8_from_path(kept.stored.filename())},
                                {"kept_at_us", microseconds_of(now)},
                                {"size", kept.size}};
  ec = write_flushed(record, span_of(facts.dump(2) + "\n"));
  if (ec) fail(record_path, ec);
  if (const std::error_code flush = platform::flush_folder(day)) fail(day, flush);
  return kept;
}

std::vector<KeptOriginal> OriginalsStore::versions_of(const fs::path& target) const {
  const std::string wanted = utf8_from_path(target_key(target));
  std::vector<KeptOriginal> found;
  std::error_code ec;
  for (fs::directory_iterator days(folder_, ec), end; !ec && days != end; days.increment(ec)) {
    std::error_code fec;
    if (!is_day_folder_name(utf8_from_path(days->path().filename())) || !days->is_directory(fec)) continue;
    for (fs::directory_iterator it(days->path(), fec); !fec && it != end; it.increment(fec)) {
      if (!is_record_name(utf8_from_path(it->path().filename()))) continue;
      try {
        const auto facts = nlohmann::json::parse(read_file(it->path(), kMostEntryBytes));
        if (facts.at("target").get<std::string>() != wanted) continue;
        KeptOriginal kept;
        kept.target = path_from_utf8(wanted);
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
    if (!is_day_folder_name(name) || name >= oldest_kept || !it->is_directory(fec)) continue;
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

JournalEntry OriginalsStore::begin_write(const KeptOriginal& original) const {
  static std::atomic<unsigned> counter{0};
  const fs::path journal = journal_folder();
  std::error_code ec;
  fs::create_directories(journal, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", utf8_from_path(journal), ec.message()));
  const std::int64_t stamp = microseconds_of(Clock::now());
  fs::path entry;
  platform::OpenFile file = create_unique(
      journal, [&](int n) { return fmt::format("{}-{}-{}.json", stamp, counter++, n); }, entry);
  const auto fail = [&](const std::string& why) {
    std::error_code ignored;
    file.close(ignored);
    fs::remove(entry, ignored);
    throw std::runtime_error(fmt::format("cannot write {}: {}", utf8_from_path(entry), why));
  };
  // Locked before it has content: a restore that finds it empty and unlocked takes it for
  // one cut off before its write began.
  if (!file.try_lock(ec)) fail(ec ? ec.message() : "another program holds it");
  // A restore may have removed the empty entry between its creation and the lock.
  const platform::FileIdentity held = file.identity(ec);
  const std::optional<platform::FileIdentity> named = platform::identify_file(entry);
  if (ec || !named || named->volume != held.volume || named->index != held.index) fail("it was removed meanwhile");
  const nlohmann::json facts = {{"original", utf8_from_path(original.stored)},
                                {"target", utf8_from_path(original.target)}};
  const std::string text = facts.dump(2) + "\n";
  file.write_at(0, text.data(), text.size(), ec);
  if (!ec) file.flush_to_disk(ec);
  if (!ec) ec = platform::flush_folder(journal);
  if (ec) fail(ec.message());
  return JournalEntry(entry, std::move(file));
}

void OriginalsStore::finish_write(JournalEntry& entry) const {
  std::error_code ec;
  fs::remove(entry.path_, ec);
  if (!ec) ec = platform::flush_folder(entry.path_.parent_path());
  // Left behind, the entry would put the original back at the next start.
  if (ec)
    logger().warning(fmt::format("Cannot remove the journal entry {}: {}", utf8_from_path(entry.path_), ec.message()));
  std::error_code ignored;
  entry.file_.close(ignored);
  entry.path_.clear();
}

std::size_t restore_interrupted_write_backs(const fs::path& originals_folder) {
  const fs::path journal = originals_folder / "journal";
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") entries.push_back(it->path());
  }
  // Oldest first, as the names start with the time of writing.
  std::sort(entries.begin(), entries.end());
  std::size_t restored = 0;
  for (const fs::path& entry : entries) {
    // Held for the whole restore: a write still going on in a running program keeps its
    // entry locked, and a second restorer running at the same time skips this one.
    platform::OpenFile claim = platform::OpenFile::open_existing(entry, ec);
    if (ec || !claim.try_lock(ec)) {
      if (ec)
        logger().warning(fmt::format(kEntryUnreadable, utf8_from_path(entry), ec.message()));
      else
        logger().info(fmt::format(kEntryInUse, utf8_from_path(entry)));
      continue;
    }
    fs::path original, target;
    try {
      const auto facts = nlohmann::json::parse(read_file(entry, kMostEntryBytes));
      original = path_from_utf8(facts.at("original").get<std::string>());
      target = path_from_utf8(facts.at("target").get<std::string>());
    } catch (const std::exception&) {
      // Cut off while it was written: the overwrite it was for had not started.
      fs::remove(entry, ec);
      continue;
    }
    const std::string target_text = utf8_from_path(target);
    try {
      const std::vector<std::uint8_t> bytes = read_file_bytes(original, std::numeric_limits<std::uintmax_t>::max());
      replace_file(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const FileError& e) {
      if (e.kind() == FileError::Kind::missing) {
        logger().error(fmt::format(kOriginalGone, target_text, utf8_from_path(original)));
        fs::remove(entry, ec);
      } else {
        logger().error(fmt::format(kRestoreFailed, target_text, utf8_from_path(original), e.what()));
      }
      continue;
    } catch (const std::exception& e) {
      logger().error(fmt::format(kRestoreFailed, target_text, utf8_from_path(original), e.what()));
      continue;
    }
    logger().warning(fmt::format(kRestored, target_text));
    fs::remove(entry, ec);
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
  if (setup.keep_days == 0) return setup;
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
