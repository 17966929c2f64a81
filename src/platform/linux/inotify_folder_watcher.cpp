// Folder-change notifier on Linux inotify.
//
// One thread polls the inotify descriptor together with an eventfd, so that `stop` wakes
// it at once. Renames are paired by cookie: an IN_MOVED_FROM is held back until the next
// event shows whether its IN_MOVED_TO follows (a rename inside the tree) or not (moved
// out, reported as deleted). With subfolders, a folder that appears later is watched and
// then scanned, because its first entries can land before its watch exists.
//
// The watch folder itself can go: deleted, moved away, unmounted. inotify says so on the
// folder's own watch. A volume mounted over the path says nothing there, so the mount table
// is polled too (the kernel wakes a reader of /proc/self/mountinfo when it changes) and the
// folder at the path compared with the one watched.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/folder_watcher.h"
#include "platform/watcher_thread.h"

namespace tessaweave::platform {

namespace {

constexpr const char* kOverflowWarning = "Folder events were lost (event queue overflow) in: {}";
constexpr const char* kFolderGoneWarning = "Watched folder is gone: {}";
constexpr const char* kFolderReplacedWarning = "Another folder now stands at the watched path: {}";
constexpr const char* kSubfolderWarning = "Cannot watch subfolder {}: {}";
constexpr const char* kCannotWatch = "Cannot watch folder {}: {}";
constexpr const char* kCannotStart = "Cannot start watching {}: {}";

constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_ONLYDIR;
// How long a lone IN_MOVED_FROM waits for its partner before it counts as moved out.
constexpr int kMovePairWaitMs = 20;

std::string errno_text(int err) { return std::strerror(err); }

// Everything the thread needs; shared so that a thread left behind after a timed-out
// join can finish safely when the notifier object is already gone.
struct WatchState {
  std::string root;  // watch folder as given, without a trailing slash
  bool recursive = false;
  std::shared_ptr<FolderEventHandler> handler;

  int inotify_fd = -1;
  int wake_fd = -1;
  int mounts_fd = -1;  // -1 where the mount table cannot be read: then unmounts alone are seen
  dev_t root_device = 0;
  ino_t root_inode = 0;
  std::atomic<bool> stopping{false};

  std::mutex finish_mutex;
  std::condition_variable finish_cv;
  bool finished = false;

  // Owned by the thread once it runs (filled by `start` before that).
  int root_wd = -1;
  std::unordered_map<int, std::string> wd_to_rel;  // "" is the watch folder itself
  std::unordered_map<std::string, int> rel_to_wd;
  // Names a scan of a new folder already reported, so that their IN_CREATE is not
  // reported twice.
  std::unordered_map<int, std::unordered_set<std::string>> scanned;

  ~WatchState() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (mounts_fd >= 0) ::close(mounts_fd);
  }

  std::string full_path(const std::string& rel) const {
    if (rel.empty()) return root;
    return root == "/" ? root + rel : root + "/" + rel;
  }
  static std::string join_rel(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
  }
};

struct PendingMove {
  uint32_t cookie = 0;
  std::string rel;
  bool is_directory = false;
};

class Runner {
 public:
  explicit Runner(std::shared_ptr<WatchState> state) : s_(std::move(state)) {}

  // Adds a watch for `rel` and, for subfolders, for everything below it. With `report`
  // every entry found is delivered as created (a folder that appeared while running).
  // Returns false when the thread must stop.
  bool add_tree(const std::string& rel, bool report, bool throw_on_error) {
    const std::string path = s_->full_path(rel);
    const int wd = inotify_add_watch(s_->inotify_fd, path.c_str(), kWatchMask);
    if (wd < 0) {
      const int err = errno;
      if (throw_on_error) throw FolderWatchError(fmt::format(kCannotWatch, path, errno_text(err)));
      // A folder that is already gone again is not worth a warning.
      if (err != ENOENT && err != ENOTDIR)
        s_->handler->on_warning(fmt::format(kSubfolderWarning, path, errno_text(err)));
      return true;
    }
    if (rel.empty()) s_->root_wd = wd;
    s_->wd_to_rel[wd] = rel;
    s_->rel_to_wd[rel] = wd;
    if (!s_->recursive && !rel.empty()) return true;

    std::error_code ec;
    std::vector<std::pair<std::string, bool>> entries;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      const bool is_dir = it->symlink_status(sec).type() == std::filesystem::file_type::directory;
      entries.emplace_back(it->path().filename().native(), is_dir);
    }
    for (const auto& [name, is_dir] : entries) {
      const std::string child = WatchState::join_rel(rel, name);
      if (report) {
        s_->scanned[wd].insert(name);
        if (!deliver({FolderEventKind::created, s_->full_path(child), {}, is_dir})) return false;
      }
      if (is_dir && s_->recursive) {
        if (!add_tree(child, report, false)) return false;
      }
    }
    return true;
  }

  void run() {
    std::vector<char> buffer(64 * 1024);
    std::optional<PendingMove> pending;
    pollfd fds[3] = {{s_->inotify_fd, POLLIN, 0}, {s_->wake_fd, POLLIN, 0}, {s_->mounts_fd, POLLPRI, 0}};
    const nfds_t watched = s_->mounts_fd >= 0 ? 3 : 2;
    bool alive = true;
    while (alive && !s_->stopping.load()) {
      const int ready = ::poll(fds, watched, pending ? kMovePairWaitMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (s_->stopping.load()) break;
      if (ready == 0) {
        if (pending) alive = moved_out(*pending);
        pending.reset();
        continue;
      }
      if (watched == 3 && (fds[2].revents & (POLLPRI | POLLERR))) {
        drain_mount_table();
        if (!same_folder_at_path()) {
          // Any mount change wakes this, a deletion that its own event has not reported yet
          // included: say which of the two it is.
          struct stat now {};
          const bool folder_there = ::stat(s_->root.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
          s_->handler->on_folder_gone(folder_there ? fmt::format(kFolderReplacedWarning, s_->root)
                                                   : fmt::format(kFolderGoneWarning, s_->root));
          break;
        }
      }
      if (!(fds[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(s_->inotify_fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      for (ssize_t off = 0; alive && off < n;) {
        inotify_event ev;
        std::memcpy(&ev, buffer.data() + off, sizeof ev);
        std::string name;
        if (ev.len > 0) name.assign(buffer.data() + off + sizeof ev, strnlen(buffer.data() + off + sizeof ev, ev.len));
        off += static_cast<ssize_t>(sizeof ev + ev.len);
        alive = handle(ev, name, pending);
        if (s_->stopping.load()) alive = false;
      }
    }
  }

  // The kernel wakes the reader until the table has been read to its end.
  void drain_mount_table() {
    char chunk[4096];
    ::lseek(s_->mounts_fd, 0, SEEK_SET);
    while (::read(s_->mounts_fd, chunk, sizeof chunk) > 0) {
    }
  }

  bool same_folder_at_path() const {
    struct stat now {};
    if (::stat(s_->root.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return false;
    return now.st_dev == s_->root_device && now.st_ino == s_->root_inode;
  }

 private:
  bool deliver(const FolderEvent& event) {
    if (s_->stopping.load()) return false;
    dispatch_folder_event(*s_->handler, event);
    return !s_->stopping.load();
  }

  void forget_tree(const std::string& rel) {
    const std::string prefix = rel + "/";
    for (auto it = s_->rel_to_wd.begin(); it != s_->rel_to_wd.end();) {
      if (it->first == rel || it->first.compare(0, prefix.size(), prefix) == 0) {
        inotify_rm_watch(s_->inotify_fd, it->second);
        s_->wd_to_rel.erase(it->second);
        s_->scanned.erase(it->second);
        it = s_->rel_to_wd.erase(it);
      } else {
        ++it;
      }
    }
  }

  void rename_tree(const std::string& from, const std::string& to) {
    const std::string prefix = from + "/";
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = s_->rel_to_wd.begin(); it != s_->rel_to_wd.end();) {
      if (it->first == from || it->first.compare(0, prefix.size(), prefix) == 0) {
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = s_->rel_to_wd.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [rel, wd] : moved) {
      s_->wd_to_rel[wd] = rel;
      s_->rel_to_wd[rel] = wd;
    }
  }

  bool moved_out(const PendingMove& move) {
    if (move.is_directory) forget_tree(move.rel);
    return deliver({FolderEventKind::deleted, s_->full_path(move.rel), {}, move.is_directory});
  }

  // True when a name was already reported by the scan of its new folder.
  bool already_scanned(int wd, const std::string& name) {
    auto it = s_->scanned.find(wd);
    if (it == s_->scanned.end()) return false;
    return it->second.erase(name) > 0;
  }

  bool handle(const inotify_event& ev, const std::string& name, std::optional<PendingMove>& pending) {
    if (ev.mask & IN_Q_OVERFLOW) {
      s_->handler->on_events_lost(fmt::format(kOverflowWarning, s_->root));
      return true;
    }
    if (pending && !((ev.mask & IN_MOVED_TO) && ev.cookie == pending->cookie)) {
      const PendingMove move = *pending;
      pending.reset();
      if (!moved_out(move)) return false;
    }
    const auto where = s_->wd_to_rel.find(ev.wd);
    if (where == s_->wd_to_rel.end()) return true;  // a watch already dropped
    const std::string dir = where->second;

    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
      if (ev.wd == s_->root_wd) {
        s_->handler->on_folder_gone(fmt::format(kFolderGoneWarning, s_->root));
        return false;
      }
      if (ev.mask & IN_IGNORED) {
        s_->rel_to_wd.erase(dir);
        s_->wd_to_rel.erase(ev.wd);
        s_->scanned.erase(ev.wd);
      }
      return true;
    }
    if (name.empty()) return true;

    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    const std::string rel = WatchState::join_rel(dir, name);
    const std::string path = s_->full_path(rel);

    if (ev.mask & IN_CREATE) {
      if (already_scanned(ev.wd, name)) return true;
      if (!deliver({FolderEventKind::created, path, {}, is_dir})) return false;
      if (is_dir && s_->recursive) return add_tree(rel, true, false);
      return true;
    }
    if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      return deliver({FolderEventKind::modified, path, {}, is_dir});
    }
    if (ev.mask & IN_DELETE) {
      if (auto it = s_->scanned.find(ev.wd); it != s_->scanned.end()) it->second.erase(name);
      return deliver({FolderEventKind::deleted, path, {}, is_dir});
    }
    if (ev.mask & IN_MOVED_FROM) {
      if (auto it = s_->scanned.find(ev.wd); it != s_->scanned.end()) it->second.erase(name);
      pending = PendingMove{ev.cookie, rel, is_dir};
      return true;
    }
    if (ev.mask & IN_MOVED_TO) {
      const bool scanned_already = already_scanned(ev.wd, name);
      if (pending) {  // the cookie matched: a rename inside the watched tree
        const PendingMove from = *pending;
        pending.reset();
        if (is_dir && s_->recursive) rename_tree(from.rel, rel);
        return deliver({FolderEventKind::moved, s_->full_path(from.rel), path, is_dir});
      }
      if (scanned_already) return true;
      if (!deliver({FolderEventKind::created, path, {}, is_dir})) return false;
      if (is_dir && s_->recursive) return add_tree(rel, true, false);
    }
    return true;
  }

  std::shared_ptr<WatchState> s_;
};

class InotifyFolderWatcher final : public FolderWatcher {
 public:
  InotifyFolderWatcher() : state_(std::make_shared<WatchState>()) {}

  ~InotifyFolderWatcher() override {
    stop();
    join(std::chrono::seconds(5));
  }

  void schedule(std::shared_ptr<FolderEventHandler> handler, const std::filesystem::path& folder,
                bool recursive) override {
    std::string root = folder.native();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    state_->root = root;
    state_->recursive = recursive;
    state_->handler = std::move(handler);
  }

  void start() override {
    if (!state_->handler) throw FolderWatchError("No folder was registered with the notifier");
    if (thread_.joinable() || state_->inotify_fd >= 0) throw FolderWatchError("The notifier was already started");
    state_->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->inotify_fd < 0) throw FolderWatchError(fmt::format(kCannotStart, state_->root, errno_text(errno)));
    state_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->wake_fd < 0) throw FolderWatchError(fmt::format(kCannotStart, state_->root, errno_text(errno)));
    Runner(state_).add_tree("", false, true);
    struct stat root {};
    if (::stat(state_->root.c_str(), &root) == 0) {
      state_->root_device = root.st_dev;
      state_->root_inode = root.st_ino;
      state_->mounts_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (state_->mounts_fd >= 0) Runner(state_).drain_mount_table();
    }
    auto state = state_;
    thread_ = std::thread([state] {
      run_reporting_failure(*state->handler, state->root, [&] { Runner(state).run(); });
      std::lock_guard lock(state->finish_mutex);
      state->finished = true;
      state->finish_cv.notify_all();
    });
  }

  void stop() noexcept override {
    state_->stopping.store(true);
    if (state_->wake_fd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
    }
  }

  bool join(std::chrono::milliseconds limit) override {
    return join_within(thread_, state_->finish_mutex, state_->finish_cv, state_->finished, limit);
  }

 private:
  std::shared_ptr<WatchState> state_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> FolderWatcher::make() { return std::make_unique<InotifyFolderWatcher>(); }

}  // namespace tessaweave::platform
