/*
 * Readies the folder for kept originals before edit jobs run: interrupted write-backs come first,
 * then at most one sweep a day, whose failure is only logged.
 */
#include "keeping/originals_setup.h"

#include <exception>

#include <fmt/format.h>

#include "keeping/interrupted_write_restore.h"
#include "log/logger.h"

namespace tessaweave {

namespace fs = std::filesystem;

OriginalsSetup prepare_originals(const fs::path& base_folder) {
  OriginalsSetup setup;
  const fs::path folder = base_folder / "originals";
  restore_interrupted_write_backs(folder);
  setup.keep_days = keep_originals_days();
  // With 0 days the folder still holds the journal and its temporary copies.
  setup.folder = folder;
  const OriginalsStore store(folder, setup.keep_days);
  // The claim is spent before the sweep runs, so a failed sweep waits for another local day or
  // process.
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
