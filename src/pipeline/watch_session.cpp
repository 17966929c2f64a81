#include "pipeline/watch_session.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/file_monitor.h"
#include "core/lock_file.h"
#include "keeping/edit_history.h"
#include "log/logger.h"
#include "pipeline/view_gate.h"
#include "platform/file_identity.h"

namespace tessaweave {

namespace {

constexpr const char* kEventsUnreliable =
    "Folder events are unreliable in {}: images came without them; the folder is listed every {} s to find them";
constexpr const char* kCannotWatchAgain = "The watch folder is back but cannot be watched: {}";
constexpr const char* kRouteStillBusy = "A new file is still being taken in after the stop: {}";

using Identity = std::pair<std::uint64_t, std::uint64_t>;

Identity identity_of(const platform::FileIdentity& id) { return {id.volume, id.index}; }

// One regular file as a listing sees it: enough to tell a new file from one already there.
struct Listed {
  Identity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const Listed&) const = default;
};

// True on the session's own thread while a scan hands files to the monitor's filter: those
// files are checked by content too.
thread_local bool found_by_scan = false;

}  // namespace

struct WatchSession::Shared {
  Options options;
  Routes routes;
  std::shared_ptr<ViewGate> gate;
  std::shared_ptr<ImageIntake> intake;
  std::filesystem::path folder;

  // The owner's thread and the session's thread.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool events_lost = false;
  WatchState state = WatchState::stopped;
  std::unique_ptr<FileMonitor> monitor;
  std::optional<WatchFolderLock> lock;
  std::thread thread;
  bool thread_done = false;
  bool lock_lost = false;
  std::string last_rearm_failure;

  // Route crossings: closed by stop, which waits for the one in progress.
  std::mutex route_mutex;
  std::condition_variable route_left;
  bool route_open = true;
  int inside = 0;

  // One take-in at a time, whichever thread found the file.
  std::mutex take_in_mutex;
  // The files taken in, by identity and by path: a deleted file's identity may be given to
  // the next new file, so a deletion forgets it.
  std::map<Identity, std::string> taken;
  std::map<std::string, Identity> taken_at;
  std::set<std::string> taken_digests;

  // The session's thread only: the last listing, and the files that were new in it.
  std::map<std::string, Listed> listed;
  std::set<std::string> unseen;
  bool told_unreliable = false;

  // Runs f while the routes are open; false once stop closed them.
  template <typename F>
  bool through_route(F&& f) {
    {
      std::lock_guard lock_guard(route_mutex);
      if (!route_open) return false;
      ++inside;
    }
    struct Leave {
      Shared& s;
      ~Leave() {
        std::lock_guard lock_guard(s.route_mutex);
        --s.inside;
        s.route_left.notify_all();
      }
    } leave{*this};
    f();
    return true;
  }

  // Every new file comes here: from the notifier's events and from the session's scans.
  void take_in(const std::string& file_path) {
    if (is_watch_lock_file(path_from_utf8(file_path)) || intake->is_program_file(file_path)) return;
    std::lock_guard hold(take_in_mutex);
    const auto id = platform::identify_file(path_from_utf8(file_path));
    if (id) {
      if (!taken.emplace(identity_of(*id), file_path).second) return;
      taken_at[file_path] = identity_of(*id);
      if (found_by_scan) {
        // A copy of an image already edited, or sent, is not edited again.
        const auto digest = file_digest(path_from_utf8(file_path));
        if (digest && (taken_digests.count(*digest) > 0 || history_knows(*digest))) return;
        if (digest) taken_digests.insert(*digest);
      }
    }
    const bool crossed = through_route([&] {
      if (routes.created) {
        routes.created(file_path);
      } else {
        intake->log_file_created(file_path);
      }
    });
    // Its bytes as taken in (settled by the intake by now), so that a copy found by a later
    // scan is known.
    if (crossed && id && !found_by_scan) {
      if (const auto digest = file_digest(path_from_utf8(file_path))) taken_digests.insert(*digest);
    }
  }

  void forget(const std::string& file_path) {
    std::lock_guard hold(take_in_mutex);
    const auto at = taken_at.find(file_path);
    if (at == taken_at.end()) return;
    taken.erase(at->second);
    taken_at.erase(at);
  }

  bool history_knows(const std::string& digest) const {
    if (options.history_folder.empty()) return false;
    try {
      for (const auto& stored : EditHistory(options.history_folder).read().records) {
        if (stored.record.sent_digest == digest || stored.record.result_digest == digest) return true;
      }
    } catch (const std::exception& e) {
      logger().warning(fmt::format("Cannot read the edit history: {}", e.what()));
    }
    return false;
  }

  void change_state(WatchState now, const std::string& notice) {
    {
      std::lock_guard lock_guard(mutex);
      state = now;
    }
    through_route([&] {
      if (!notice.empty()) {
        gate->report([&](PipelineView& view) {
          view.report_log(notice, now == WatchState::folder_gone ? "warning" : "success");
        });
      }
      if (routes.state_changed) routes.state_changed(now, notice);
    });
  }

  // On the notifier's thread: it delivers nothing more.
  void folder_gone() {
    change_state(WatchState::folder_gone, kFolderGoneNotice);
    wake.notify_all();
  }

  // The lock file was deleted, most likely with its folder: its open handle would keep the
  // folder's removal from completing (and from being reported), so it is let go now and
  // taken again at the next listing if the folder is still there.
  void lock_deleted() {
    std::lock_guard lock_guard(mutex);
    lock->release();
    lock_lost = true;
  }

  void lost_events() {
    {
      std::lock_guard lock_guard(mutex);
      events_lost = true;
    }
    wake.notify_all();
  }

  std::unique_ptr<FileMonitor> make_monitor(std::weak_ptr<Shared> self) {
    auto made = std::make_unique<FileMonitor>(
        folder.empty() ? options.folder : folder,
        [self](const std::string& p) {
          if (auto s = self.lock()) s->take_in(p);
        },
        [self](const std::string& p) {
          if (auto s = self.lock(); s && s->routes.modified) s->through_route([&] { s->routes.modified(p); });
        },
        [self](const std::string& p) {
          auto s = self.lock();
          if (!s) return;
          if (is_watch_lock_file(path_from_utf8(p))) {
            s->lock_deleted();
            return;
          }
          s->forget(p);
          if (s->routes.deleted) s->through_route([&] { s->routes.deleted(p); });
        },
        options.file_types, options.ignore_patterns, options.recursive);
    made->event_handler().set_signals({[self] {
                                         if (auto s = self.lock()) s->lost_events();
                                       },
                                       [self] {
                                         if (auto s = self.lock()) s->folder_gone();
                                       }});
    if (options.make_watcher) made->set_watcher_factory(options.make_watcher);
    return made;
  }

  // Regular files of the folder (and below, when recursive), by path text: names, sizes and
  // times, nothing read.
  std::map<std::string, Listed> list_folder() const {
    std::map<std::string, Listed> out;
    std::error_code ec;
    const auto add = [&](const std::filesystem::path& path) {
      const auto id = platform::identify_file(path);
      if (!id || !id->regular || is_watch_lock_file(path)) return;
      out[utf8_from_path(path)] = Listed{identity_of(*id), id->size, id->modified_ns};
    };
    if (options.recursive) {
      for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        add(it->path());
    } else {
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) add(it->path());
    }
    return out;
  }

  bool known(const Listed& file) {
    std::lock_guard hold(take_in_mutex);
    return taken.count(file.identity) > 0;
  }

  // Hands a found file to the monitor's filter, and from there to take_in.
  void deliver_found(const std::string& file_path) {
    found_by_scan = true;
    try {
      monitor->event_handler().on_created({platform::FolderEventKind::created, file_path, {}, false});
    } catch (const std::exception& e) {
      logger().error(fmt::format("Error taking in {}: {}", file_path, e.what()));
    }
    found_by_scan = false;
  }

  // After lost events, or for a folder that came back: every image not taken in yet. Files
  // that stood there unchanged at the last listing were there before and are left alone.
  void scan_all() {
    auto now = list_folder();
    for (const auto& [path, file] : now) {
      if (stopping_now()) return;
      const auto before = listed.find(path);
      if (before != listed.end() && before->second == file) continue;
      if (!known(file)) deliver_found(path);
    }
    listed = std::move(now);
    unseen.clear();
  }

  // Every reconcile_period: a file that was new at the last listing and still has not come
  // through an event was missed by the events; it is taken in now.
  void reconcile() {
    auto now = list_folder();
    std::set<std::string> new_unseen;
    for (const auto& [path, file] : now) {
      if (stopping_now()) return;
      if (known(file)) continue;
      const auto before = listed.find(path);
      if (unseen.count(path) > 0 && before != listed.end() && before->second.identity == file.identity) {
        if (!told_unreliable) {
          told_unreliable = true;
          logger().warning(
              fmt::format(kEventsUnreliable, utf8_from_path(folder),
                          std::chrono::duration_cast<std::chrono::seconds>(options.reconcile_period).count()));
        }
        deliver_found(path);
      } else if (before == listed.end() || before->second.identity != file.identity) {
        new_unseen.insert(path);
      }
    }
    listed = std::move(now);
    unseen = std::move(new_unseen);
  }

  bool stopping_now() const {
    std::lock_guard lock_guard(mutex);
    return stopping;
  }

  // A folder stands at the path again: watch it, scan it.
  void watch_again(const std::weak_ptr<Shared>& self) {
    if (monitor) monitor->stop();
    {
      std::lock_guard hold(mutex);
      lock->release();
      lock_lost = false;
    }
    try {
      auto next = make_monitor(self);
      {
        std::lock_guard hold(mutex);
        lock->acquire(next->watch_path());
      }
      next->start();
      std::lock_guard hold(mutex);
      monitor = std::move(next);
    } catch (const std::exception& e) {
      {
        std::lock_guard hold(mutex);
        lock->release();
      }
      const std::string failure = e.what();
      if (failure != last_rearm_failure) {
        last_rearm_failure = failure;
        logger().warning(fmt::format(kCannotWatchAgain, failure));
      }
      return;
    }
    last_rearm_failure.clear();
    change_state(WatchState::running, kFolderBackNotice);
    scan_all();
  }

  void run(const std::weak_ptr<Shared>& self) {
    std::unique_lock hold(mutex);
    while (!stopping) {
      const bool gone = state == WatchState::folder_gone;
      const bool woken = wake.wait_for(hold, gone ? options.return_check : options.reconcile_period, [&] {
        return stopping || events_lost || (state == WatchState::folder_gone) != gone;
      });
      if (stopping) break;
      if (events_lost) {
        events_lost = false;
        if (state == WatchState::folder_gone) continue;
        hold.unlock();
        scan_all();
        hold.lock();
        continue;
      }
      if (state == WatchState::folder_gone) {
        hold.unlock();
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) watch_again(self);
        hold.lock();
        continue;
      }
      if (!woken) {
        if (lock_lost) {
          lock_lost = false;
          try {
            lock->acquire(folder);
          } catch (const std::exception& e) {
            logger().warning(e.what());
          }
        }
        hold.unlock();
        reconcile();
        hold.lock();
      }
    }
  }
};

WatchSession::WatchSession(PipelineView* view, std::ostream* out, ImageIntake::JobStarter start_job, Options options,
                           Routes routes)
    : gate_(std::make_shared<ViewGate>(view, out)), shared_(std::make_shared<Shared>()) {
  shared_->lock.emplace(options.program);
  options.intake.watch_folder = options.folder;
  if (!options.intake.out) options.intake.out = out;
  intake_ = std::make_shared<ImageIntake>(gate_, std::move(start_job), options.intake);
  shared_->options = std::move(options);
  shared_->routes = std::move(routes);
  shared_->gate = gate_;
  shared_->intake = intake_;
}

WatchSession::~WatchSession() { stop(); }

void WatchSession::start() {
  Shared& s = *shared_;
  if (s.monitor) return;
  auto monitor = s.make_monitor(shared_);
  s.folder = monitor->watch_path();
  std::error_code ec;
  // What is no folder fails in the monitor's own start, with its own log line.
  if (!std::filesystem::is_directory(s.folder, ec)) monitor->start();
  s.lock->acquire(s.folder);
  try {
    s.listed = s.list_folder();
    monitor->start();
  } catch (...) {
    s.lock->release();
    throw;
  }
  {
    std::lock_guard hold(s.mutex);
    s.monitor = std::move(monitor);
    s.state = WatchState::running;
  }
  std::weak_ptr<Shared> self = shared_;
  s.thread = std::thread([self] {
    auto shared = self.lock();
    if (!shared) return;
    shared->run(self);
    std::lock_guard hold(shared->mutex);
    shared->thread_done = true;
    shared->wake.notify_all();
  });
}

void WatchSession::stop() noexcept {
  Shared& s = *shared_;
  if (!s.monitor && !s.thread.joinable()) return;
  // Cut the intake off first: a take-in under way then ends without waiting out its waits,
  // and no new file crosses a route.
  intake_->close();
  {
    std::lock_guard hold(s.route_mutex);
    s.route_open = false;
  }
  {
    std::unique_lock hold(s.mutex);
    s.stopping = true;
    s.wake.notify_all();
    // The session's thread holds the shared state while it runs: left behind, it is safe.
    if (s.thread.joinable()) {
      if (s.wake.wait_for(hold, FileMonitor::kStopLimit, [&] { return s.thread_done; })) {
        hold.unlock();
        s.thread.join();
      } else {
        s.thread.detach();
      }
    }
  }
  if (s.monitor) s.monitor->stop();
  {
    // A crossing still under way now is on a notifier thread left behind by the limit.
    std::unique_lock hold(s.route_mutex);
    if (s.inside > 0) logger().warning(fmt::format(kRouteStillBusy, utf8_from_path(s.folder)));
  }
  s.lock->release();
  std::lock_guard hold(s.mutex);
  s.state = WatchState::stopped;
}

WatchState WatchSession::state() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state;
}

const std::filesystem::path& WatchSession::watch_path() const { return shared_->folder; }

FileMonitor* WatchSession::monitor() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->monitor.get();
}

}  // namespace tessaweave
