#include "app/instance_channel.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/path_text.h"
#include "platform/foreground_window.h"

namespace tessaweave {

namespace {

constexpr const char* kRaiseWord = "raise\n";
constexpr qint64 kMaxMessageBytes = 64;  // a longer message is not ours
constexpr int kReadTimeoutMs = 2000;

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

std::string instance_channel_name(const std::filesystem::path& lock_file) {
  return fmt::format("Tessaweave-{:016x}", fnv1a(utf8_from_path(lock_file.lexically_normal())));
}

InstanceChannel::InstanceChannel(const std::filesystem::path& lock_file, std::function<void()> on_raise,
                                 QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), on_raise_(std::move(on_raise)) {
  const QString name = QString::fromStdString(instance_channel_name(lock_file));
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(4);
  if (!server_->listen(name)) {
    // Only the lock's holder listens, so a channel by that name was left by one that ended.
    QLocalServer::removeServer(name);
    server_->listen(name);
  }
  connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::_accept);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listening() const { return server_->isListening(); }

void InstanceChannel::_accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    socket->setReadBufferSize(kMaxMessageBytes);
    const auto read = [this, socket] {
      if (!socket->canReadLine() && socket->bytesAvailable() < kMaxMessageBytes) return;
      const QByteArray line = socket->readLine(kMaxMessageBytes);
      socket->disconnectFromServer();
      socket->deleteLater();
      if (line == kRaiseWord && on_raise_) on_raise_();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that connects and says nothing is let go.
    QTimer::singleShot(kReadTimeoutMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    read();
  }
}

bool InstanceChannel::ask_to_raise(const std::filesystem::path& lock_file, int timeout_ms) {
  std::optional<QCoreApplication> own_app;
  int argc = 1;
  char name[] = "tessaweave";
  char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) own_app.emplace(argc, argv);
  // The user started this process, which may therefore give the foreground away; the
  // running instance could not take it by itself on Windows.
  platform::allow_foreground_for_others();
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(instance_channel_name(lock_file)));
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRaiseWord);
  const bool written = socket.waitForBytesWritten(timeout_ms);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeout_ms);
  return written;
}

}  // namespace tessaweave
