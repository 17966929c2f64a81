// Freedesktop notifications: org.freedesktop.Notifications.Notify on the session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <stdexcept>

#include "notify/desktop_notifications.h"

namespace tessaweave::notify {

namespace {

// A daemon that never answers would otherwise block for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 1000;

class DBusNotificationService final : public DesktopNotificationService {
 public:
  void show(const DesktopNotice& notice) override {
    // This is Qt's shared connection to the session bus, so a call here does not open a new one
    // each time.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      const QString why = bus.lastError().message();
      throw std::runtime_error("no D-Bus session bus" + (why.isEmpty() ? std::string() : ": " + why.toStdString()));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    // The D-Bus signature is built from the C++ types streamed in, so their order and the quint32
    // and qint32 casts must match what Notify expects. The 0 asks for a new notice instead of
    // replacing an earlier one.
    call << QString::fromStdString(notice.app_name) << quint32(0)
         << QString::fromStdString(notice.icon_path.value_or("")) << QString::fromStdString(notice.title)
         << QString::fromStdString(notice.message) << QStringList() << QVariantMap()
         << qint32(notice.timeout_seconds * 1000);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A call that times out also comes back as an error message, so a silent daemon ends in this
    // throw as well.
    if (reply.type() == QDBusMessage::ErrorMessage) {
      throw std::runtime_error(reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString());
    }
  }
};

}  // namespace

std::shared_ptr<DesktopNotificationService> make_desktop_notification_service() {
  return std::make_shared<DBusNotificationService>();
}

}  // namespace tessaweave::notify
