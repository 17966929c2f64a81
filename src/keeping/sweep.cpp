// The sweep of kept originals older than the keep period, with their history records.
#include <map>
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

}  // namespace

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

}  // namespace tessaweave
