#include "keeping/restore_original.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "log/logger.h"
#include "keeping/edit_history.h"
#include "keeping/overwrite_in_place.h"

namespace tessaweave {

namespace {

constexpr const char* kOriginalUnreadable = "Cannot read the kept original {}: {}";
constexpr const char* kNotRecorded = "Cannot record the restore of {} in the history: {}";

}  // namespace

RestoreResult restore_original(const OriginalsStore& store, const std::filesystem::path& target,
                               const std::filesystem::path& original) {
  EditRecord record;
  record.started = EditRecord::Clock::now();
  record.id = EditRecord::new_id(record.started);
  std::error_code ec;
  record.file = std::filesystem::absolute(target, ec).lexically_normal();
  if (ec) record.file = target;
  record.outcome = EditOutcome::restored;

  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_file_bytes(original, std::numeric_limits<std::uintmax_t>::max());
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format(kOriginalUnreadable, utf8_from_path(original), e.what()));
  }
  record.sent_digest = file_digest(target).value_or(std::string());
  RestoreResult result;
  result.bytes = bytes.size();
  result.replaced = overwrite_in_place(target, bytes, std::nullopt, &store);

  record.ended = EditRecord::Clock::now();
  record.size_after = bytes.size();
  record.result_digest = content_digest(bytes);
  if (result.replaced) {
    record.size_before = result.replaced->size;
    record.original = result.replaced->stored;
  }
  try {
    EditHistory(store.folder()).append(record);
  } catch (const std::exception& e) {
    logger().warning(fmt::format(kNotRecorded, utf8_from_path(target), e.what()));
  }
  return result;
}

}  // namespace tessaweave
