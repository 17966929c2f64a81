#pragma once
// The desktop notification service: shows one notice. Linux: freedesktop
// notifications over the D-Bus session bus (linux/dbus_notifications.cpp); Windows: the
// notification-area icon's balloon message (windows/tray_notifications.cpp).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaweave::notify {

struct DesktopNotice {
  std::string title;
  std::string message;
  std::string app_name;
  std::optional<std::string> icon_path;
  int timeout_seconds = 5;
  // Called on the application's thread when the user clicks the notice, where the system
  // says so (a freedesktop server that offers actions; the Windows balloon). Empty: a
  // notice without an action.
  std::function<void()> on_click;
};

class DesktopNotificationService {
 public:
  virtual ~DesktopNotificationService() = default;
  // Shows the notice; throws std::runtime_error when the service cannot be reached or
  // refuses. Waits at most a moment for the service's answer.
  virtual void show(const DesktopNotice& notice) = 0;
};

std::shared_ptr<DesktopNotificationService> make_desktop_notification_service();

}  // namespace tessaweave::notify
