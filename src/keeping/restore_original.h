#pragma once
// Putting a kept original back, as the window's history and `tessaweave-cli restore` both
// do it: the file as it is now is kept as an original first, so that a restore can itself
// be undone, and the bytes go back in place through the edit job's guarded write and
// journal. A file renamed over the target would first appear beside it in a watched
// folder as a new file and be sent for editing; a rewrite in place is only a change.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "keeping/originals_store.h"

namespace tessaweave {

struct RestoreResult {
  std::uintmax_t bytes = 0;              // how many were put back
  std::optional<KeptOriginal> replaced;  // the version the restore replaced, kept
};

// Writes the bytes of `original` over `target` and adds a "restored" record to the edit
// history in the store's folder. `original` must be a version of `target` that the store
// kept (OriginalsStore::kept_version): a path from a history record is not trusted to name
// one. With `target_must_hold` (content digests, see edit_history.h), `target` is written
// only while it holds one of them (none: never): what the record that asks for the restore says was
// written there. Throws std::runtime_error with a text for the user; `target` is then
// left as it was.
RestoreResult restore_original(const OriginalsStore& store, const std::filesystem::path& target,
                               const std::filesystem::path& original,
                               const std::optional<std::vector<std::string>>& target_must_hold = std::nullopt);

}  // namespace tessaweave
