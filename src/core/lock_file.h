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

// One watcher per folder across processes (the window, `tessaweave-cli run`): each holds
// the folder's lock file in `lock_folder` while it watches, so that no image is edited
// and charged twice.
class WatchFolderLock {
 public:
  // `program` names the holder to the process that is refused ("tessaweave-cli run").
  WatchFolderLock(std::filesystem::path lock_folder, std::string program)
      : lock_folder_(std::move(lock_folder)), program_(std::move(program)) {}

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
  // The lock file of `watch_folder`, named by the folder's identity so that every path to
  // it (links, letter case) finds the same file; nullopt when the folder cannot be looked at.
  std::optional<std::filesystem::path> lock_file_for(const std::filesystem::path& watch_folder) const;

 private:
  std::filesystem::path lock_folder_;
  std::string program_;
  std::optional<LockFile> lock_;
};

// Where the user's lock files live: <home>/AppData/Local/Temp, beside the single-instance
// lock. Throws std::runtime_error when the home folder is unknown.
std::filesystem::path user_lock_folder();

}  // namespace tessaweave
