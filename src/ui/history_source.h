#pragma once
// What the History window needs from the application: where the edit history is kept
// and how an edit is tried again, and what the pipeline reports of the files in work.
#include <filesystem>
#include <functional>
#include <string>

namespace tessaweave {

class HistoryActivity;

struct HistorySource {
  // Starts a new edit job for `file` with `instruction` (whose origin was `source`),
  // repeating record `retry_of`; returns at once. Any thread.
  using TryAgain = std::function<void(const std::filesystem::path& file, const std::string& instruction,
                                      const std::string& source, const std::string& retry_of)>;

  std::filesystem::path originals_folder;  // empty: no history is kept
  TryAgain try_again;
  // The files in work and the balance (the main window's); none: the history alone.
  HistoryActivity* activity = nullptr;
};

}  // namespace tessaweave
