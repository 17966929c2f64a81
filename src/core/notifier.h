#pragma once
// Notifier: short desktop notices (title, message, application name, icon, display
// time) through the platform's notification service. Owned by the application
// controller and used on the UI thread; never throws.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notify/desktop_notifications.h"

namespace tessaweave {

class Notifier {
 public:
  // base_dir: where assets/icon.ico is looked for (the executable's folder when absent).
  explicit Notifier(std::string app_name = "File Monitor",
                    std::shared_ptr<notify::DesktopNotificationService> service = nullptr,
                    std::optional<std::filesystem::path> base_dir = std::nullopt);

  // `on_click`: run on the UI thread when the user clicks the notice, where the system
  // tells (see notify::DesktopNotice).
  void show_notification(const std::string& title, const std::string& message, int timeout = 5,
                         const std::optional<std::string>& app_icon = std::nullopt,
                         std::function<void()> on_click = {});

  void notify_file_created(const std::string& file_path);
  void notify_file_modified(const std::string& file_path);
  void notify_file_deleted(const std::string& file_path);
  void notify_error(const std::string& message);
  void notify_success(const std::string& message);

  void enable();
  void disable();

  const std::string& app_name() const { return app_name_; }
  bool enabled() const { return enabled_; }
  const std::optional<std::string>& icon_path() const { return icon_path_; }

 private:
  std::optional<std::string> _get_icon_path(const std::optional<std::filesystem::path>& base_dir) const;

  std::string app_name_;
  bool enabled_ = true;
  std::optional<std::string> icon_path_;
  std::shared_ptr<notify::DesktopNotificationService> service_;
};

}  // namespace tessaweave
