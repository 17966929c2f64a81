#pragma once
// Lock files that a crash cannot leave in force: the process that takes one holds the
// system's exclusive lock on it until it lets go or ends (however it ends), so a file
// whose lock is free is stale whatever it says. The file's text says who holds it, for
// the message of the process that is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/open_file.h"

namespace tessaweave {

// One lock file, taken and let go on one thread.
class LockFile {
 public:
  enum class Outcome { taken, held, failed };

  explicit LockFile(std::filesystem::path path) : path_(std::move(path)) {}
  // Lets go and leaves the file: only release() deletes it, on a clean stop (a file whose
  // lock is free is stale anyway).
  ~LockFile() { let_go(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Creates the file (and its folder) when missing and takes its lock without waiting:
  // `held` when another process (or another LockFile of this one) has it. Never throws.
  Outcome take();
  // Replaces the file's text while it is taken; false when that fails. Never throws.
  bool write(const std::string& text);
  // Deletes the file and lets the lock go; nothing when it is not taken. Never throws.
  void release();
  // Lets the lock go and leaves the file as it is. Never throws.
  void let_go();

  bool taken() const { return file_.is_open(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  platform::OpenFile file_;
};

// Thrown when another process already watches the folder.
class FolderWatchedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One watcher per folder, whoever runs it (the window, `tessaweave-cli run`, another user
// account, another HOME, another machine on a network share): each holds the lock file
// kept inside the folder it guards while it watches, so that no image is edited and
// charged twice. The file is hidden (kWatchLockName starts with a dot; on Windows it has
// the hidden attribute too) and the watch session leaves it alone. Made writable for
// every account that may write the folder, so that another account's start finds it held
// instead of failing to open it.
inline constexpr const char* kWatchLockName = ".tessaweave-watch.lock";

// True when `file_path` names a folder's watch lock (by its name).
bool is_watch_lock_file(const std::filesystem::path& file_path);

class WatchFolderLock {
 public:
  // `program` names the holder to the process that is refused ("tessaweave-cli run").
  explicit WatchFolderLock(std::string program) : program_(std::move(program)) {}

  // Takes the lock of the existing folder `watch_folder` (letting go of any earlier one).
  // Throws FolderWatchedError naming the process that watches it already, or
  // std::runtime_error when the lock cannot be made.
  void acquire(const std::filesystem::path& watch_folder);
  void release() {
    if (lock_) lock_->release();
    lock_.reset();
  }
  ~WatchFolderLock() { release(); }
  WatchFolderLock(const WatchFolderLock&) = delete;
  WatchFolderLock& operator=(const WatchFolderLock&) = delete;
  bool held() const { return lock_ && lock_->taken(); }
  // The lock file of `watch_folder`, inside the folder a link leads to, so that every path
  // to it finds the same file; nullopt when the folder cannot be looked at.
  static std::optional<std::filesystem::path> lock_file_for(const std::filesystem::path& watch_folder);

 private:
  std::string program_;
  std::optional<LockFile> lock_;
};

// Where the user's lock files live: <home>/AppData/Local/Temp, beside the single-instance
// lock. Throws std::runtime_error when the home folder is unknown.
std::filesystem::path user_lock_folder();

}  // namespace tessaweave
