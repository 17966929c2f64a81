// Desktop notices on Windows through the notification-area icon's balloon message, which
// Windows 10 and later show as a toast. Windows decides how long it stays: the display
// time is only a hint. The window has no tray icon of its own, so the icon is there only
// while a notice is: it goes a moment after the last notice's display time.
#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "notify/desktop_notifications.h"

namespace tessaweave::notify {

namespace {

// How long the icon stays after a notice's display time: Windows may show a toast a
// little longer than asked, and removing the icon takes its balloon with it.
constexpr int kRemovalMarginMs = 2000;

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
    QMetaObject::invokeMethod(app, [holder = icon_, title, message, icon_path, timeout_ms, on_click = notice.on_click] {
      if (holder->isNull()) {
        const QIcon icon = icon_path.isEmpty() ? QApplication::windowIcon() : QIcon(icon_path);
        // A child of the application, so that it goes with it at the latest.
        *holder = new QSystemTrayIcon(icon, QCoreApplication::instance());
        (*holder)->show();
      }
      QSystemTrayIcon* tray = holder->data();
      // One balloon at a time: a click belongs to the last one shown.
      QObject::disconnect(tray, &QSystemTrayIcon::messageClicked, nullptr, nullptr);
      if (on_click) QObject::connect(tray, &QSystemTrayIcon::messageClicked, tray, on_click);
      tray->showMessage(title, message, QSystemTrayIcon::Information, timeout_ms);
      // Each notice restarts the countdown; the timer is the icon's child.
      auto* removal = tray->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
      if (removal == nullptr) {
        removal = new QTimer(tray);
        removal->setSingleShot(true);
        QObject::connect(removal, &QTimer::timeout, tray, [tray, holder] {
          *holder = nullptr;  // a notice from now on gets an icon of its own
          tray->hide();
          tray->deleteLater();
        });
      }
      removal->start(timeout_ms + kRemovalMarginMs);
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
