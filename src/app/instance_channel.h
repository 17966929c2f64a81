#pragma once
// How a second start reaches the running instance: a local socket (a named pipe on
// Windows) whose name comes from the single-instance lock file's path, so that only starts
// that meet at the same lock meet here. The second start sends one fixed word and the
// running instance brings its window to the front; nothing else is read from the channel,
// and nothing of either process's memory is shared. UI thread only.
#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;

namespace tessaweave {

// The channel's name for the lock file at `lock_file`.
std::string instance_channel_name(const std::filesystem::path& lock_file);

class InstanceChannel final : public QObject {
  Q_OBJECT
 public:
  // Listens for second starts; `on_raise` runs on the UI thread for each one. The lock's
  // holder calls this, so a channel left behind by an instance that crashed is taken over.
  InstanceChannel(const std::filesystem::path& lock_file, std::function<void()> on_raise, QObject* parent = nullptr);
  ~InstanceChannel() override;

  bool listening() const;

  // From a second start: asks the instance that holds the lock to come to the front.
  // False when none answered within `timeout_ms`. Makes a core application of its own
  // when none exists, so it needs no display.
  static bool ask_to_raise(const std::filesystem::path& lock_file, int timeout_ms = 2000);

 private:
  void _accept();

  QLocalServer* server_ = nullptr;
  std::function<void()> on_raise_;
};

}  // namespace tessaweave
