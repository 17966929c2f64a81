#pragma once
// SingleInstanceManager: one running instance per user, guarded by a lock file that
// holds the owner's process id and that the owner holds the system's lock on while it
// runs, so that of two starts at once exactly one goes on, and a crash leaves nothing in
// force. Used on the main thread before and after the main loop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process_liveness.h"

namespace tessaweave {

class LockFile;

class SingleInstanceManager {
 public:
  using LivenessQuery = std::function<platform::ProcessState(std::uint64_t)>;

  // home: the user's home folder (the platform's when absent); liveness: the process
  // query (the platform's when absent).
  explicit SingleInstanceManager(std::string app_name = "Tessaweave",
                                 std::optional<std::filesystem::path> home = std::nullopt,
                                 LivenessQuery liveness = nullptr);
  ~SingleInstanceManager();
  SingleInstanceManager(SingleInstanceManager&&) noexcept;
  SingleInstanceManager& operator=(SingleInstanceManager&&) noexcept;

  // True when this process now holds the lock and has written its id. A lock file whose
  // lock is free still refuses while it names another process that runs and is older than
  // the file (one that does not take the lock); our own id there is stale. Never throws.
  bool acquire_lock();
  // Why the last acquire_lock could not make or lock the file at all (a read-only or full
  // folder, a file in the folder's place), as a sentence for the user; empty when it was
  // refused because another instance holds the lock, or was not refused.
  const std::string& lock_problem() const { return lock_problem_; }
  // Deletes the lock file this process holds, whatever id it holds now. Never throws.
  void release_lock();

  const std::string& app_name() const { return app_name_; }
  const std::filesystem::path& lock_file() const { return lock_file_; }
  bool lock_acquired() const { return lock_acquired_; }
  std::uint64_t process_id() const { return process_id_; }

 private:
  bool names_another_live_owner(const std::string& content);

  std::string app_name_;
  std::filesystem::path lock_file_;
  std::unique_ptr<LockFile> lock_;
  bool lock_acquired_ = false;
  std::string lock_problem_;
  std::uint64_t process_id_;
  LivenessQuery liveness_;
};

}  // namespace tessaweave
