/*
 * Asks the desktop's file manager over the D-Bus session bus to show the file, without waiting for
 * the answer. When there is no bus, or the call comes back with an error, the folder holding the
 * file is opened instead.
 */
#include "ui/show_in_folder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "base/path_text.h"

namespace tessaweave {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
// A call without a reply within 3 seconds finishes with an error, and so leads to the folder.
constexpr int kCallTimeoutMs = 3000;

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(utf8_from_path(path)); }

}  // namespace

void show_in_folder(const std::filesystem::path& file, QObject* context) {
  const QUrl folder = QUrl::fromLocalFile(qpath(file.parent_path()));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kService), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(qpath(file)).toString()} << QString();
  // The context owns the watcher: if it is destroyed before the reply, the watcher goes too and
  // the folder is not opened.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [folder](QDBusPendingCallWatcher* w) {
    // No file manager offers the service: the folder, opened the desktop's way.
    if (w->isError()) QDesktopServices::openUrl(folder);
    w->deleteLater();
  });
}

}  // namespace tessaweave
