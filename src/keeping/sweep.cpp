// The sweep of kept originals older than the keep period, with their history records.
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/path_text.h"
#include "keeping/detail/kept_files.h"
#include "keeping/edit_history.h"
#include "keeping/originals_store.h"
#include "log/logger.h"

namespace tessaweave {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* kClockAhead =
    "The clock says {}, more than {} days after the newest edit on record ({}): the originals and records the keep "
    "period would remove from that day on are kept, in case the clock is wrong";
constexpr const char* kEveryDay =
    "Not removing old originals: the clock says {}, and the keep period would remove all {} day folders at once, as "
    "a clock set wrong would; they go once a newer original is kept";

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

// The temporary copies of a keep period of 0 days that no entry names any more (their
// write's process died before it removed them, or after it removed the entry), once they are
// older than `days`: a copy is made just before its entry, so a young one may be a write's
// that is only beginning.
void remove_orphan_copies(const fs::path& journal, const std::vector<nlohmann::json>& entries,
                          std::chrono::system_clock::time_point now, int days, std::vector<std::string>& failures) {
  std::set<fs::path> named;
  for (const nlohmann::json& facts : entries) {
    try {
      named.insert(get_path(facts, "original").filename());
    } catch (const std::exception&) {
    }
  }
  const auto oldest = now - std::chrono::days(days);
  std::error_code ec;
  for (fs::directory_iterator it(copies_folder(journal), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!fs::is_regular_file(it->symlink_status(fec)) || named.count(it->path().filename())) continue;
    const auto written = fs::last_write_time(it->path(), fec);
    if (fec || std::chrono::file_clock::to_sys(written) > oldest) continue;
    fs::remove(it->path(), fec);
    if (fec) failures.push_back(fmt::format("cannot remove {}: {}", shown(it->path()), fec.message()));
  }
}

}  // namespace

void OriginalsStore::sweep(Clock::time_point now) const {
  std::vector<std::string> failures;
  const std::vector<nlohmann::json> entries = readable_entries(journal_folder());
  remove_orphan_copies(journal_folder(), entries, now, std::max(keep_days_, 1), failures);
  if (keep_days_ > 0) _sweep_days(entries, now, failures);
  if (!failures.empty()) throw std::runtime_error(fmt::format("{}", fmt::join(failures, "; ")));
}

void OriginalsStore::_sweep_days(const std::vector<nlohmann::json>& entries, Clock::time_point now,
                                 std::vector<std::string>& failures) const {
  const auto keep = std::chrono::days(keep_days_);
  const std::string today = local_date(now);
  // Day folders sort as their names do.
  std::string oldest_kept = local_date(now - keep);

  std::vector<EditRecord> records;
  try {
    for (StoredRecord& stored : EditHistory(folder_).read().records) records.push_back(std::move(stored.record));
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  // A clock far ahead would take everything: the newest record is the last word on what
  // the date was, and what the keep period keeps from it stays. (A job's own record is
  // written after its sweep.)
  std::optional<Clock::time_point> newest;
  for (const EditRecord& r : records) {
    if (!newest || r.ended > *newest) newest = r.ended;
  }
  std::string clock_warning;
  if (newest && local_date(*newest) < oldest_kept) {
    clock_warning = fmt::format(kClockAhead, today, keep_days_, local_date(*newest));
    oldest_kept = local_date(*newest - keep);
  }

  // Days still in use: those whose originals a kept record or a journal entry names.
  std::set<std::string> in_use;
  RecordAge age(now);
  for (const EditRecord& r : records) {
    if (local_date(age.ended(r)) >= oldest_kept && !r.original.empty())
      in_use.insert(utf8_from_path(r.original.parent_path().filename()));
  }
  for (const nlohmann::json& facts : entries) {
    try {
      in_use.insert(utf8_from_path(get_path(facts, "original").parent_path().filename()));
    } catch (const std::exception&) {
    }
  }

  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec == std::errc::no_such_file_or_directory) return;
  if (ec) {
    failures.push_back(fmt::format("cannot list {}: {}", shown(folder_), ec.message()));
    return;
  }
  std::size_t days = 0;
  std::vector<fs::path> old_days;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      failures.push_back(fmt::format("cannot list {}: {}", shown(folder_), ec.message()));
      return;
    }
    const std::string name = utf8_from_path(it->path().filename());
    std::error_code fec;
    if (!is_day_folder_name(name) || !fs::is_directory(it->symlink_status(fec))) continue;
    ++days;
    if (name < oldest_kept && !in_use.count(name)) old_days.push_back(it->path());
  }
  // Every kept original at once is what a clock set wrong looks like.
  if (!old_days.empty() && old_days.size() == days) {
    logger().warning(fmt::format(kEveryDay, today, old_days.size()));
    return;
  }
  if (!clock_warning.empty()) logger().warning(clock_warning);
  for (const fs::path& day : old_days) {
    std::error_code fec;
    fs::remove_all(day, fec);
    if (fec) failures.push_back(fmt::format("cannot remove {}: {}", shown(day), fec.message()));
  }
  // The edit history's records go with their originals.
  try {
    EditHistory(folder_).sweep(oldest_kept, now);
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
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

}  // namespace tessaweave
