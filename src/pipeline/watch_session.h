#pragma once
// The watch session: one watched folder from Start to Stop, for the window and for
// `tessaweave-cli run` alike. It owns the folder monitor, the folder's watch lock, the
// gate to the view and the intake, and stops them in one order.
//
// It keeps the watch alive. When the watched folder goes (deleted, moved away, its volume
// unmounted, another folder put at its path) the session says so and waits for a folder at
// the path, then watches that one and scans it; after lost events it scans the folder; and
// every `reconcile_period` it lists the folder (names, sizes and times, no reads) to catch
// images whose events never came, as on network shares and sync-tool folders. A scan takes
// in only images not taken in before: not by identity (the same file), not by content (the
// same bytes as an image taken in, sent or written by an edit).
//
// Threads: the constructor, start, stop and the destructor run on the owner's thread (the
// UI thread in the window). New files reach `Routes::created` on the notifier's thread, or
// on the session's own thread (the one that waits for the folder and lists it), never on
// two at once. `Routes::state_changed` runs on either of those threads.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/image_intake.h"
#include "platform/folder_watcher.h"

namespace tessaweave {

class FileMonitor;
class ViewGate;
class WatchFolderLock;

enum class WatchState {
  stopped,
  running,
  folder_gone,  // waiting for a folder at the path
};

// The notices the session reports to the view's log (and the owner may show elsewhere).
inline constexpr const char* kFolderGoneNotice = "⚠️ The watch folder is gone: waiting for it to come back";
inline constexpr const char* kFolderBackNotice = "🟢 The watch folder is back: watching it again";

class WatchSession {
 public:
  struct Options {
    std::filesystem::path folder;
    std::optional<std::vector<std::string>> file_types;
    std::optional<std::vector<std::string>> ignore_patterns;
    bool recursive = false;
    // Names the holder of the folder's watch lock to another watcher that is refused.
    std::string program;
    // The intake's settings; its watch_folder is the session's folder.
    IntakeOptions intake;
    // Where the edit history lies (the originals folder); none when nothing is kept.
    std::filesystem::path history_folder;
    std::chrono::milliseconds reconcile_period{60'000};
    // How often a folder is looked for at the path while it is gone.
    std::chrono::milliseconds return_check{500};
    // The notifier each watch uses; the platform's when empty.
    std::function<std::unique_ptr<platform::FolderWatcher>()> make_watcher;
  };
  struct Routes {
    // A new file, filtered by the monitor; the intake's log_file_created when empty.
    std::function<void(const std::string&)> created;
    std::function<void(const std::string&)> modified;
    std::function<void(const std::string&)> deleted;
    // The watch's state changed; `notice` is the line for the user ("" when none).
    std::function<void(WatchState, const std::string& notice)> state_changed;
  };

  // Reports go to `view` and printed lines to `out` until the session stops; both must
  // outlive the session. `start_job` hands a taken-in image to its edit job.
  WatchSession(PipelineView* view, std::ostream* out, ImageIntake::JobStarter start_job, Options options,
               Routes routes = {});
  // Stops a running session.
  ~WatchSession();
  WatchSession(const WatchSession&) = delete;
  WatchSession& operator=(const WatchSession&) = delete;

  // Creates a missing folder, takes its watch lock and starts watching. Throws
  // FileMonitorError, FolderWatchedError or std::runtime_error; nothing runs then.
  void start();
  // No new file is taken in, the intake is cut off, the session's thread ends, the monitor
  // stops (waiting up to its limit) and the lock is let go. Never throws.
  void stop() noexcept;

  WatchState state() const;
  const std::filesystem::path& watch_path() const;
  // The intake every route of this session ends in.
  ImageIntake& intake() const { return *intake_; }
  const std::shared_ptr<ImageIntake>& shared_intake() const { return intake_; }
  const std::shared_ptr<ViewGate>& gate() const { return gate_; }
  // The folder monitor now watching (a new one after the folder came back); none before
  // start. Owner's thread.
  FileMonitor* monitor() const;

  // What the notifier's thread and the session's thread share; shared so that a notifier
  // thread left behind by a stop that ran into its limit never outlives it.
  struct Shared;

 private:
  std::shared_ptr<ViewGate> gate_;
  std::shared_ptr<ImageIntake> intake_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaweave
