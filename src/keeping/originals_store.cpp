/*
 * Stores the earlier bytes of files about to be overwritten and finds them again. A copy and its
 * JSON record share an id inside a day folder: the record, created empty, claims the id and is
 * filled only after the copy is written. Lookups go from record to copy and drop what does not
 * match in name, target or file type. With a keep period of 0 there is no record, just a temporary
 * copy for the journal. A trial run makes the same folders and probe files beforehand, so that a
 * failure shows before an edit begins.
 */
#include "keeping/originals_store.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/path_text.h"
#include "keeping/detail/kept_files.h"
#include "log/logger.h"
#include "platform/environment.h"
#include "platform/file_replace.h"
#include "platform/local_time.h"

namespace tessaweave {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* kDaysVariable = "TESSAWEAVE_KEEP_ORIGINALS_DAYS";
constexpr int kMostDays = 36'500;
// Room for the record and the journal entry beside the copy itself.
constexpr std::uintmax_t kSpaceMargin = 1u << 20;
constexpr const char* kStrangeRecord =
    "Skipping the kept original's record {}: the copy it names is not its own (the store names a copy after its "
    "record)";
constexpr const char* kCannotKeep = "Cannot keep the original of {} ({}); it is not sent";

// The stored copy's name ends in the file's extension when it is a plain one, so that the
// copy opens as it is; the rest of the name is generated and short.
std::string stored_extension(const fs::path& target) {
  std::string ext;
  try {
    ext = utf8_from_path(target.extension());
  } catch (const std::exception&) {
    // Not text at all (Windows: a lone surrogate): no extension to keep.
  }
  // The size counts the dot, so one to seven letters or digits pass: ".jpeg" is kept, while an
  // empty extension, a lone dot or ".a-b" becomes ".bin". The cast matters because isalnum is
  // undefined for negative char values.
  const bool plain = ext.size() >= 2 && ext.size() <= 8 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0;
                     });
  return plain ? ext : ".bin";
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

// Names the copy without its folder; versions_of joins that name to the day folder in which it
// found the record. Building the text can throw, and check_can_keep calls this for that reason
// alone.
std::string record_text(const KeptOriginal& kept) {
  nlohmann::json facts;
  put_path(facts, "target", kept.target);
  facts["stored"] = utf8_from_path(kept.stored.filename());
  facts["kept_at_us"] = microseconds_of(kept.kept_at);
  facts["size"] = kept.size;
  return facts.dump(2) + "\n";
}

}  // namespace

int keep_originals_days() {
  const auto value = platform::environment_value(kDaysVariable);
  if (!value || value->empty()) return kDefaultKeepOriginalsDays;
  // The length limit comes before stoi so that a long run of digits cannot overflow it. "36500"
  // and "007" (7 days) are accepted; "36501", "-1" and "1.5" get the warning and the default.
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

// The day folder and the clock part of the id both come from `now`, so they agree even when the
// call runs past midnight. A failed write throws; a returned result means that the copy, and its
// record if there is one, were flushed.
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
    // The file's own flush does not cover its name in the folder; without this one a crash could
    // leave a journal entry naming a copy that is gone.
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
  // Creating the record reserves the id before the copy exists. At 14:05:09, n = 1 gives
  // "140509-1.json", and a ".png" target is then stored as "140509-1.png". Until it is filled the
  // record is empty, which versions_of fails to parse and skips.
  platform::OpenFile record = create_unique(
      day, [&](int n) { return fmt::format("{}-{}.json", clock, n); }, record_path);
  const std::string id = utf8_from_path(record_path.stem());
  kept.stored = day / path_from_utf8(id + extension);

  // Undoes both halves of the pair and then throws, so the code after a call to it runs only when
  // there was no error.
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
  // The record is filled only after the copy has been written without error. In the other order a
  // crash could leave a complete record naming a partial copy.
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
    // When the free space cannot be read the test is skipped, not failed. A file of 5,000,000
    // bytes needs 6,048,576 free, the margin being 1,048,576.
    if (!ec && space.available < size + kSpaceMargin) {
      throw std::runtime_error(
          fmt::format("{} has {} bytes free, {} are needed", shown(copies), space.available, size + kSpaceMargin));
    }
  } catch (const std::exception& e) {
    // Also catches the shortage thrown just above, so every refusal carries the same wording
    // around its own reason.
    throw std::runtime_error(fmt::format(kCannotKeep, shown(target.filename()), e.what()));
  }
}

std::vector<KeptOriginal> OriginalsStore::versions_of(const fs::path& target) const {
  // keep records target_key(target), so the search has to use the same form or equal files would
  // not match.
  const fs::path wanted = target_key(target);
  std::vector<KeptOriginal> found;
  std::error_code ec;
  // A folder that is missing or cannot be listed sets ec and ends the loop, so the result is then
  // empty instead of an exception.
  for (fs::directory_iterator days(folder_, ec), end; !ec && days != end; days.increment(ec)) {
    // Each day has its own error code: a day folder that cannot be listed ends the inner loop and
    // leaves the walk over the other days running.
    std::error_code fec;
    if (!is_day_folder_name(utf8_from_path(days->path().filename())) || !fs::is_directory(days->symlink_status(fec)))
      continue;
    for (fs::directory_iterator it(days->path(), fec); !fec && it != end; it.increment(fec)) {
      if (!is_record_name(utf8_from_path(it->path().filename()))) continue;
      try {
        const auto facts = nlohmann::json::parse(read_file(it->path(), kMostEntryBytes));
        if (get_path(facts, "target") != wanted) continue;
        // The copy is the record's own, by the store's naming: a record cannot lead to a
        // file elsewhere.
        const std::string stored = facts.at("stored").get<std::string>();
        if (!is_stored_name_of(stored, utf8_from_path(it->path().stem()))) {
          logger().warning(fmt::format(kStrangeRecord, shown(it->path())));
          continue;
        }
        KeptOriginal kept;
        kept.target = wanted;
        kept.stored = days->path() / path_from_utf8(stored);
        kept.kept_at = time_of_microseconds(facts.at("kept_at_us").get<std::int64_t>());
        kept.size = facts.at("size").get<std::uintmax_t>();
        std::error_code sec;
        // A copy that has been deleted has no regular file's status, so its leftover record yields
        // no version.
        if (fs::is_regular_file(fs::symlink_status(kept.stored, sec))) found.push_back(std::move(kept));
      } catch (const std::exception&) {
        // A record cut off while it was written: its copy was never finished either.
      }
    }
  }
  // Equal times are ordered by path, so that the result does not depend on the order in which the
  // folder is listed.
  std::sort(found.begin(), found.end(), [](const KeptOriginal& a, const KeptOriginal& b) {
    return a.kept_at != b.kept_at ? a.kept_at > b.kept_at : a.stored > b.stored;
  });
  return found;
}

// Checks one given path instead of walking the day folders. Each doubt, an exception included,
// ends in nullopt, so a caller cannot tell a missing record from a wrong one.
std::optional<KeptOriginal> OriginalsStore::kept_version(const fs::path& target, const fs::path& stored) const {
  try {
    // <folder>/<day>/<id>.<extension> beside <folder>/<day>/<id>.json, which names it for
    // `target`; neither the day folder nor the copy a link.
    const fs::path day = stored.parent_path();
    const std::string name = utf8_from_path(stored.filename());
    // The id is the leading run of digits and hyphens: "140509-1.png" and the older form
    // "140509-1_photo.png" both give "140509-1".
    const std::string id = name.substr(0, name.find_first_not_of("0123456789-"));
    std::error_code ec;
    // The path has to pass these tests before the record beside it is read. A failed equivalent
    // returns false and so refuses the path too.
    if (!is_day_folder_name(utf8_from_path(day.filename())) || !fs::is_directory(fs::symlink_status(day, ec)) ||
        !fs::equivalent(day.parent_path(), folder_, ec) || !is_stored_name_of(name, id) ||
        !is_record_name(id + ".json") || !fs::is_regular_file(fs::symlink_status(stored, ec)))
      return std::nullopt;
    const auto facts = nlohmann::json::parse(read_file(day / path_from_utf8(id + ".json"), kMostEntryBytes));
    if (get_path(facts, "target") != target_key(target) || facts.at("stored").get<std::string>() != name)
      return std::nullopt;
    KeptOriginal kept;
    kept.target = target_key(target);
    kept.stored = stored;
    kept.kept_at = time_of_microseconds(facts.at("kept_at_us").get<std::int64_t>());
    kept.size = facts.at("size").get<std::uintmax_t>();
    return kept;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tessaweave
