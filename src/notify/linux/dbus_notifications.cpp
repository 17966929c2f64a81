// Freedesktop notifications: org.freedesktop.Notifications.Notify on the session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <stdexcept>

#include "notify/desktop_notifications.h"

namespace tessaweave::notify {

namespace {

// A daemon that never answers would otherwise block for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 1000;
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The action a click on the notice's body invokes, and its label where a server shows one.
constexpr const char* kDefaultAction = "default";
constexpr const char* kActionLabel = "Open";

// The server's signals for the notices that have an action: a click runs it, a close
// forgets it. Lives on the thread that shows the notices (the UI thread).
class ActionListener final : public QObject {
  Q_OBJECT
 public:
  std::map<quint32, std::function<void()>> actions;

 public Q_SLOTS:
  void action_invoked(quint32 id, const QString& key) {
    const auto it = actions.find(id);
    if (it == actions.end() || key != QLatin1String(kDefaultAction)) return;
    const std::function<void()> action = it->second;
    action();
  }
  void closed(quint32 id, quint32 /*reason*/) { actions.erase(id); }
};

class DBusNotificationService final : public DesktopNotificationService {
 public:
  void show(const DesktopNotice& notice) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      const QString why = bus.lastError().message();
      throw std::runtime_error("no D-Bus session bus" + (why.isEmpty() ? std::string() : ": " + why.toStdString()));
    }
    if (notice.on_click && !listener_) {
      listener_ = std::make_unique<ActionListener>();
      bus.connect(kService, kPath, kService, "ActionInvoked", listener_.get(), SLOT(action_invoked(quint32, QString)));
      bus.connect(kService, kPath, kService, "NotificationClosed", listener_.get(), SLOT(closed(quint32, quint32)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    const QStringList actions =
        notice.on_click ? QStringList{QString::fromLatin1(kDefaultAction), QString::fromLatin1(kActionLabel)}
                        : QStringList();
    call << QString::fromStdString(notice.app_name) << quint32(0)
         << QString::fromStdString(notice.icon_path.value_or("")) << QString::fromStdString(notice.title)
         << QString::fromStdString(notice.message) << actions << QVariantMap() << qint32(notice.timeout_seconds * 1000);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      throw std::runtime_error(reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString());
    }
    if (notice.on_click && !reply.arguments().isEmpty()) {
      listener_->actions[reply.arguments().constFirst().toUInt()] = notice.on_click;
    }
  }

 private:
  std::unique_ptr<ActionListener> listener_;
};

}  // namespace

std::shared_ptr<DesktopNotificationService> make_desktop_notification_service() {
  return std::make_shared<DBusNotificationService>();
}

}  // namespace tessaweave::notify

#include "dbus_notifications.moc"
