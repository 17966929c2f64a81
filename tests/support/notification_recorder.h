#pragma once
// The recording notification server (notification_server.py) as a child process on the
// test's session bus; stopped when the object dies. Tests that use it run under
// dbus-run-session, so Linux only.
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace tessaweave::test {

class NotificationRecorder {
 public:
  // silent: take the bus name but never answer, like a hung daemon.
  explicit NotificationRecorder(const std::filesystem::path& record_file, bool silent = false);
  ~NotificationRecorder();
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  // Every Notify call so far: app_name, app_icon, summary, body, expire_timeout, id,
  // actions.
  std::vector<nlohmann::json> notices() const;
  // The user clicks notice `id`: the server emits ActionInvoked(id, key). Returns once
  // the signal is sent.
  void click(std::uint32_t id, const std::string& key = "default") const;

 private:
  std::filesystem::path record_;
  platform::ChildProcess server_;
};

}  // namespace tessaweave::test
