// Desktop notices on Windows through the notification-area icon's balloon message, which
// Windows 10 and later show as a toast. Windows decides how long it stays: the display
// time is only a hint.
#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <stdexcept>

#include "notify/desktop_notifications.h"

namespace tessaweave::notify {

namespace {

class TrayNotificationService final : public DesktopNotificationService {
 public:
  ~TrayNotificationService() override {
    // The icon lives on the UI thread; remove it there.
    if (QSystemTrayIcon* icon = icon_->data()) QMetaObject::invokeMethod(icon, [icon] { delete icon; });
  }

  // Callable on any thread: the icon is created and used on the application's thread.
  void show(const DesktopNotice& notice) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || qobject_cast<QApplication*>(app) == nullptr) {
      throw std::runtime_error("no desktop application is running");
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) throw std::runtime_error("the notification area is not available");
    const QString title = QString::fromStdString(notice.title);
    const QString message = QString::fromStdString(notice.message);
    const QString icon_path = QString::fromStdString(notice.icon_path.value_or(""));
    const int timeout_ms = notice.timeout_seconds * 1000;
    // The holder outlives this object if the call is still queued when it goes.
    QMetaObject::invokeMethod(app, [holder = icon_, title, message, icon_path, timeout_ms] {
      if (holder->isNull()) {
        const QIcon icon = icon_path.isEmpty() ? QApplication::windowIcon() : QIcon(icon_path);
        *holder = new QSystemTrayIcon(icon);
        (*holder)->show();
      }
      (*holder)->showMessage(title, message, QSystemTrayIcon::Information, timeout_ms);
    });
  }

 private:
  std::shared_ptr<QPointer<QSystemTrayIcon>> icon_ = std::make_shared<QPointer<QSystemTrayIcon>>();
};

}  // namespace

std::shared_ptr<DesktopNotificationService> make_desktop_notification_service() {
  return std::make_shared<TrayNotificationService>();
}

}  // namespace tessaweave::notify
