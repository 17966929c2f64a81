#include "core/lock_file.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/file_identity.h"
#include "platform/hidden_file.h"
#include "platform/home_folder.h"
#include "platform/process_liveness.h"

namespace tessaweave {

namespace {

constexpr const char* kWatchedBy = "{} is already watched by {} (process {}): stop it there first";
constexpr const char* kWatchedByUnknown = "{} is already watched by another Tessaweave program: stop it there first";
constexpr const char* kCannotLook = "Cannot look at the folder {}";
constexpr const char* kCannotLock = "Cannot make the lock file {} of the folder {}";

// A lock file holds a short line; anything longer is not ours.
constexpr std::uintmax_t kMaxLockText = 4096;

// Another process may be between creating and deleting the file: try again a few times.
constexpr int kTakeAttempts = 20;
constexpr std::chrono::milliseconds kRetryPause{10};

}  // namespace

LockFile::Outcome LockFile::take() {
  if (taken()) return Outcome::taken;
  try {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
      // Made first, then opened as every taker opens it (shared for reading and writing),
      // so that the holder's handle never keeps the others from looking.
      platform::OpenFile::create_new(path_, ec);
      platform::OpenFile file = platform::OpenFile::open_existing(path_, ec);
      if (!file.is_open()) {
        // Deleted by its holder meanwhile, or still open to its maker: try again shortly.
        std::this_thread::sleep_for(kRetryPause);
        continue;
      }
      if (!file.try_lock(ec)) return ec ? Outcome::failed : Outcome::held;
      // The holder deletes the file before it lets go: a lock taken on a file that is no
      // longer at the path counts for nothing.
      const auto locked = file.identity(ec);
      const auto at_path = platform::identify_file(path_);
      if (ec || !at_path || at_path->volume != locked.volume || at_path->index != locked.index) continue;
      file_ = std::move(file);
      return Outcome::taken;
    }
  } catch (...) {
  }
  return Outcome::failed;
}

bool LockFile::write(const std::string& text) {
  if (!taken()) return false;
  std::error_code ec;
  file_.truncate(0, ec);
  if (!ec) file_.write_at(0, text.data(), text.size(), ec);
  return !ec;
}

void LockFile::release() {
  if (!taken()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  file_.close(ec);
}

void LockFile::let_go() {
  std::error_code ec;
  file_.close(ec);
}

bool is_watch_lock_file(const std::filesystem::path& file_path) { return file_path.filename() == kWatchLockName; }

std::optional<std::filesystem::path> WatchFolderLock::lock_file_for(const std::filesystem::path& watch_folder) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(watch_folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder / kWatchLockName;
}

void WatchFolderLock::acquire(const std::filesystem::path& watch_folder) {
  release();
  const std::string folder_text = utf8_from_path(watch_folder);
  const auto path = lock_file_for(watch_folder);
  if (!path) throw std::runtime_error(fmt::format(kCannotLook, folder_text));
  lock_.emplace(*path);
  switch (lock_->take()) {
    case LockFile::Outcome::taken: {
      // Another account must be able to open it to find it held.
      std::error_code ec;
      std::filesystem::permissions(*path,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_read | std::filesystem::perms::others_write,
                                   ec);
      platform::hide_file(*path);
      // "<id> <program>": who holds it, for the message of the one refused.
      lock_->write(fmt::format("{} {}", platform::current_process_id(), program_));
      return;
    }
    case LockFile::Outcome::held: {
      lock_.reset();
      std::string text;
      try {
        text = read_file(*path, kMaxLockText);
      } catch (const std::exception&) {
      }
      const auto space = text.find(' ');
      const std::string id = text.substr(0, space);
      const bool known = space != std::string::npos && space > 0 && space + 1 < text.size() &&
                         id.find_first_not_of("0123456789") == std::string::npos;
      if (!known) throw FolderWatchedError(fmt::format(kWatchedByUnknown, folder_text));
      throw FolderWatchedError(fmt::format(kWatchedBy, folder_text, text.substr(space + 1), id));
    }
    case LockFile::Outcome::failed:
      break;
  }
  lock_.reset();
  throw std::runtime_error(fmt::format(kCannotLock, utf8_from_path(*path), folder_text));
}

std::filesystem::path user_lock_folder() { return platform::home_folder() / "AppData" / "Local" / "Temp"; }

}  // namespace tessaweave
