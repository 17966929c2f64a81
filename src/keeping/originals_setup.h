#pragma once
#include <filesystem>

#include "keeping/originals_store.h"

namespace tessaweave {

// What a program that runs edit jobs does first: the restores above, then the day's
// sweep. Its jobs keep originals in `folder` (EditJobSettings) for `keep_days`; with 0
// (TESSAWEAVE_KEEP_ORIGINALS_DAYS=0) only the journal's temporary copies.
struct OriginalsSetup {
  std::filesystem::path folder;  // <base folder>/originals
  int keep_days = kDefaultKeepOriginalsDays;
};
OriginalsSetup prepare_originals(const std::filesystem::path& base_folder);

}  // namespace tessaweave
