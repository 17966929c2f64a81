#pragma once
// SingleInstanceManager: one running instance per user, guarded by a lock file that
// holds the owner's process id. Used on the main thread before and after the main loop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/process_liveness.h"

namespace tessaweave {

class SingleInstanceManager {
 public:
  using LivenessQuery = std::function<platform::ProcessState(std::uint64_t)>;

  // home: the user's home folder (the platform's when absent); liveness: the process
  // query (the platform's when absent).
  explicit SingleInstanceManager(std::string app_name = "Tessaweave",
                                 std::optional<std::filesystem::path> home = std::nullopt,
                                 LivenessQuery liveness = nullptr);

  // True when this process now holds the lock and has written its id. Never throws.
  bool acquire_lock();
  // Deletes the lock file, whatever id it holds. Never throws.
  void release_lock();

  const std::string& app_name() const { return app_name_; }
  const std::filesystem::path& lock_file() const { return lock_file_; }
  bool lock_acquired() const { return lock_acquired_; }
  std::uint64_t process_id() const { return process_id_; }

 private:
  bool write_own_id();

  std::string app_name_;
  std::filesystem::path lock_file_;
  bool lock_acquired_ = false;
  std::uint64_t process_id_;
  LivenessQuery liveness_;
};

}  // namespace tessaweave
