#pragma once
// Helpers for the folder-monitor tests: a recorder of events or callback paths that can
// be waited on, and small file operations done the way common tools do them.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_watcher.h"

namespace tessaweave::test {

template <typename T>
class Recorder {
 public:
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Waits until `done` holds for the recorded items, at most `limit`.
  bool wait_for(const std::function<bool(const std::vector<T>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done(items_); });
  }
  bool wait_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_for([n](const std::vector<T>& v) { return v.size() >= n; }, limit);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// Writes a file as cp does: create, write in chunks, close.
inline void write_like_cp(const std::string& path, size_t size = 64 * 1024) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::string chunk(8192, 'x');
  for (size_t done = 0; done < size; done += chunk.size()) {
    if (::write(fd, chunk.data(), chunk.size()) < 0) break;
  }
  ::close(fd);
}

}  // namespace tessaweave::test
