#include "core/notifier.h"

#include <fmt/format.h>

#include "platform/executable_folder.h"
#include "log/logger.h"

namespace tessaweave {

namespace {
constexpr const char* kTitleNewFile = "📁 New File";
constexpr const char* kTitleModified = "✏️ Modified";
constexpr const char* kTitleDeleted = "🗑️ Deleted";
constexpr const char* kTitleError = "⚠️ Error";
constexpr const char* kTitleSuccess = "✅ Success";

// Cuts after the last separator of either kind: "C:\in\a.png" gives "a.png". A path that ends in a
// separator gives an empty name.
std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

Notifier::Notifier(std::string app_name, std::shared_ptr<notify::DesktopNotificationService> service,
                   std::optional<std::filesystem::path> base_dir)
    : app_name_(std::move(app_name)),
      service_(service ? std::move(service) : notify::make_desktop_notification_service()) {
  // Looked up once: an icon file added later is not noticed by this object.
  icon_path_ = _get_icon_path(base_dir);
}

// The icon is optional: a missing file or a std::exception during the lookup gives nullopt, so
// construction goes on without one.
std::optional<std::string> Notifier::_get_icon_path(const std::optional<std::filesystem::path>& base_dir) const {
  try {
    const auto icon = (base_dir ? *base_dir : platform::executable_folder()) / "assets" / "icon.ico";
    std::error_code ec;
    if (std::filesystem::exists(icon, ec)) return icon.string();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void Notifier::show_notification(const std::string& title, const std::string& message, int timeout,
                                 const std::optional<std::string>& app_icon, std::function<void()> on_click) {
  if (!enabled_) return;
  try {
    notify::DesktopNotice notice{title,     message,
                                 app_name_, app_icon && !app_icon->empty() ? app_icon : icon_path_,
                                 timeout,   std::move(on_click)};
    service_->show(notice);
    logger().debug(fmt::format("Notification sent: {} - {}", title, message));
  } catch (const std::exception& e) {
    logger().error(fmt::format("Error sending notification: {}", e.what()));
  }
}

void Notifier::notify_file_created(const std::string& file_path) {
  show_notification(kTitleNewFile, "Added: " + file_name_of(file_path), 5);
}
void Notifier::notify_file_modified(const std::string& file_path) {
  show_notification(kTitleModified, "Modified: " + file_name_of(file_path), 3);
}
void Notifier::notify_file_deleted(const std::string& file_path) {
  show_notification(kTitleDeleted, "Deleted: " + file_name_of(file_path), 3);
}
void Notifier::notify_error(const std::string& message) { show_notification(kTitleError, message, 7); }
void Notifier::notify_success(const std::string& message) { show_notification(kTitleSuccess, message, 4); }

void Notifier::enable() {
  enabled_ = true;
  logger().info("Notifications enabled");
}

void Notifier::disable() {
  enabled_ = false;
  logger().info("Notifications disabled");
}

}  // namespace tessaweave
