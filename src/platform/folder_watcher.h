#pragma once
// Folder-change notifier: watches one folder, with or without its subfolders, and hands
// created / modified / deleted / moved events to one handler on one background thread.
//
// Threads: `make`, `schedule`, `start`, `stop` and `join` run on the owner's thread (in
// the application, the UI thread). The handler's reactions run on the notifier's own
// thread, one event at a time, in the order in which the changes happened.
//
// A notifier is started once. `stop` only asks; `join` waits for the thread within a time
// limit. When the limit runs out the thread is left to finish the event it is handing
// over and then ends by itself: no further event is delivered, and the notifier object
// may be destroyed at any time after `stop`.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessaweave::platform {

enum class FolderEventKind {
  created,
  modified,
  deleted,
  moved,
};

// One change. Paths are the watch folder's path joined with the entry's path below it,
// as raw bytes (names need not be valid UTF-8).
struct FolderEvent {
  FolderEventKind kind = FolderEventKind::created;
  std::string src_path;
  std::string dest_path;  // only for moved
  bool is_directory = false;
};

// Receives the events; every reaction does nothing unless overridden.
// All reactions run on the notifier's thread.
class FolderEventHandler {
 public:
  virtual ~FolderEventHandler() = default;
  virtual void on_any_event(const FolderEvent&) {}
  virtual void on_created(const FolderEvent&) {}
  virtual void on_modified(const FolderEvent&) {}
  virtual void on_deleted(const FolderEvent&) {}
  virtual void on_moved(const FolderEvent&) {}
  // Trouble the notifier survives (an unwatchable subfolder); the message is ready to show.
  virtual void on_warning(const std::string&) {}
  // Events were lost (the system's queue ran over); delivery goes on, but whatever changed
  // meanwhile must be found by looking. By default a warning.
  virtual void on_events_lost(const std::string& message) { on_warning(message); }
  // The watch folder is gone (deleted, moved away, its volume unmounted) or another folder
  // now stands at its path: this notifier delivers nothing more and its thread ends. A
  // new notifier is needed to watch whatever stands at the path later. By default a warning.
  virtual void on_folder_gone(const std::string& message) { on_warning(message); }
  // The notifier stopped delivering because of this failure (a reaction that threw).
  virtual void on_error(const std::string&) {}
};

// A watch that cannot be set up (missing folder, not a folder, no permission, limits).
class FolderWatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;

  // A notifier for this platform.
  static std::unique_ptr<FolderWatcher> make();

  // Registers the one handler for one folder. Call before `start`.
  virtual void schedule(std::shared_ptr<FolderEventHandler> handler, const std::filesystem::path& folder,
                        bool recursive) = 0;
  // Sets up the watch and starts the thread. Throws FolderWatchError when the folder
  // cannot be watched; nothing is running then.
  virtual void start() = 0;
  // Asks the thread to end; wakes it at once. Never blocks, never throws.
  virtual void stop() noexcept = 0;
  // Waits at most `limit` for the thread to end; true when it has ended (or never ran).
  // Called on the notifier's own thread (from a reaction) it does not wait.
  virtual bool join(std::chrono::milliseconds limit) = 0;
};

}  // namespace tessaweave::platform
