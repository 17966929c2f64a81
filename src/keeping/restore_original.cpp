/*
 * Puts a kept original back over its file and notes that in the edit history. The store must first
 * confirm that the copy belongs to the target; then the target's present content is checked if the
 * caller asked for it, the copy is read, and overwrite_in_place writes it under the same guards as
 * an edit. The history record is filled along the way and appended last, so a restore that throws
 * leaves none.
 */
#include "keeping/restore_original.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "log/logger.h"
#include "keeping/detail/kept_files.h"
#include "keeping/edit_history.h"
#include "keeping/overwrite_in_place.h"
#include "platform/file_identity.h"

namespace tessaweave {

using detail::shown;

namespace {

constexpr const char* kOriginalUnreadable = "Cannot read the kept original {}: {}";
constexpr const char* kNotKept = "{} is not an original the store kept of {}";
constexpr const char* kTargetChanged =
    "{} no longer holds what the history says was written there; it is left as it is";
constexpr const char* kNotRecorded = "Cannot record the restore of {} in the history: {}";

}  // namespace

RestoreResult restore_original(const OriginalsStore& store, const std::filesystem::path& target,
                               const std::filesystem::path& original,
                               const std::optional<std::vector<std::string>>& target_must_hold) {
  EditRecord record;
  record.started = EditRecord::Clock::now();
  record.id = EditRecord::new_id(record.started);
  std::error_code ec;
  record.file = std::filesystem::absolute(target, ec).lexically_normal();
  if (ec) record.file = target;
  record.outcome = EditOutcome::restored;

  const std::optional<KeptOriginal> kept = store.kept_version(target, original);
  if (!kept) throw std::runtime_error(fmt::format(kNotKept, shown(original), shown(target)));
  // The file as it is looked at here is the one written, or none is.
  const std::optional<platform::FileIdentity> looked_at =
      target_must_hold ? platform::identify_file(target) : std::nullopt;
  // The identity is taken before the digest, so a change to the file after that look makes
  // overwrite_in_place refuse it. A file that gives no digest counts as an empty string, which the
  // caller's list would have to contain.
  record.sent_digest = file_digest(target).value_or(std::string());
  if (target_must_hold &&
      std::find(target_must_hold->begin(), target_must_hold->end(), record.sent_digest) == target_must_hold->end())
    throw std::runtime_error(fmt::format(kTargetChanged, shown(target)));
  std::vector<std::uint8_t> bytes;
  try {
    // No more than the store wrote.
    bytes = read_file_bytes(kept->stored, kept->size);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format(kOriginalUnreadable, shown(kept->stored), e.what()));
  }
  RestoreResult result;
  result.bytes = bytes.size();
  // Passing the store keeps the content being replaced as well, so with a keep period above 0 a
  // restore can itself be undone by another.
  result.replaced = overwrite_in_place(target, bytes, looked_at, &store);

  record.ended = EditRecord::Clock::now();
  record.size_after = bytes.size();
  record.result_digest = content_digest(bytes);
  if (result.replaced) {
    record.size_before = result.replaced->size;
    record.original = result.replaced->stored;
  }
  try {
    // The target is already written at this point. An exception from here would report a finished
    // restore as failed, so the error becomes a warning.
    EditHistory(store.folder()).append(record);
  } catch (const std::exception& e) {
    logger().warning(fmt::format(kNotRecorded, utf8_from_path(target), e.what()));
  }
  return result;
}

}  // namespace tessaweave
