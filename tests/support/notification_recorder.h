#pragma once
// The recording notification server (notification_server.py) as a child process on the
// test's session bus; stopped when the object dies. Tests that use it run under
// dbus-run-session.
#include <sys/types.h>

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaweave::test {

class NotificationRecorder {
 public:
  // silent: take the bus name but never answer, like a hung daemon.
  explicit NotificationRecorder(const std::filesystem::path& record_file, bool silent = false);
  ~NotificationRecorder();
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  // Every Notify call so far: app_name, app_icon, summary, body, expire_timeout.
  std::vector<nlohmann::json> notices() const;

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
};

}  // namespace tessaweave::test
