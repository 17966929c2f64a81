// Folder-change notifier on Windows ReadDirectoryChangesW.
//
// One thread keeps one overlapped read pending on the folder and waits for it together
// with a stop event, so that `stop` wakes it at once; on the way out the read is
// cancelled with CancelIoEx and its completion awaited, because the system writes into
// the buffer until then. Subfolders are watched by the system itself (one handle for the
// whole tree), so a new folder's first entries cannot be missed. The records become
// events in platform/change_record_translation.h; an old name left at the end of a batch
// waits briefly there for its new name in the next batch.
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/change_record_translation.h"
#include "platform/folder_watcher.h"
#include "platform/watcher_thread.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

constexpr const char* kOverflowWarning = "Folder events were lost (event queue overflow) in: {}";
constexpr const char* kFolderGoneWarning = "Watched folder is gone: {}";
constexpr const char* kCannotWatch = "Cannot watch folder {}: {}";
constexpr const char* kCannotStart = "Cannot start watching {}: {}";

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
// The largest buffer the system accepts for folders on network shares.
constexpr DWORD kBufferBytes = 64 * 1024;
// How long an old name at the end of a batch waits for its new name.
constexpr DWORD kMovePairWaitMs = 20;

using windows::error_text;
using windows::to_utf8;
using windows::UniqueHandle;

// Everything the thread needs; shared so that a thread left behind after a timed-out
// join can finish safely when the notifier object is already gone.
struct WatchState {
  std::filesystem::path folder;
  std::string root;  // watch folder in UTF-8, without a trailing separator
  bool recursive = false;
  std::shared_ptr<FolderEventHandler> handler;

  UniqueHandle directory;
  UniqueHandle io_event;
  UniqueHandle stop_event;
  std::atomic<bool> stopping{false};

  std::mutex finish_mutex;
  std::condition_variable finish_cv;
  bool finished = false;
  // Set once the first read is pending (or could not be issued: then with its error).
  bool first_read_done = false;
  std::optional<DWORD> first_read_error;
};

class Runner {
 public:
  explicit Runner(std::shared_ptr<WatchState> state)
      : s_(std::move(state)),
        translator_(
            s_->root, [this](const std::string& rel) { return is_directory_now(rel); },
            [this](const FolderEvent& event) { return deliver(event); }) {}
  // The translator calls back into this object.
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // The folders already there; the records will not say which names are folders.
  // (Listing them also makes Wine watch them: it watches only folders it has opened.)
  void scan_folders() {
    std::error_code ec;
    if (s_->recursive) {
      for (std::filesystem::recursive_directory_iterator it(s_->folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec)) translator_.add_known_folder(relative(it->path()));
      }
    } else {
      for (std::filesystem::directory_iterator it(s_->folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec)) translator_.add_known_folder(relative(it->path()));
      }
    }
  }

  void run() {
    // DWORD-aligned, as the system requires.
    std::vector<DWORD> buffer(kBufferBytes / sizeof(DWORD));
    OVERLAPPED overlapped{};
    overlapped.hEvent = s_->io_event.get();
    bool read_pending = false;
    bool alive = true;

    while (alive && !s_->stopping.load()) {
      if (!read_pending) {
        ResetEvent(s_->io_event.get());
        const bool issued =
            ReadDirectoryChangesW(s_->directory.get(), buffer.data(), kBufferBytes, s_->recursive ? TRUE : FALSE,
                                  kNotifyFilter, nullptr, &overlapped, nullptr) != FALSE;
        const DWORD error = issued ? ERROR_SUCCESS : GetLastError();
        if (!first_read_reported_) {
          first_read_reported_ = true;
          // Listed only now that changes are collected, so no folder slips between the two.
          if (issued) scan_folders();
          std::lock_guard lock(s_->finish_mutex);
          s_->first_read_done = true;
          if (!issued) s_->first_read_error = error;
          s_->finish_cv.notify_all();
          if (!issued) return;
        }
        if (!issued) {
          alive = read_failed(error);
          continue;
        }
        read_pending = true;
      }
      const HANDLE waits[2] = {s_->stop_event.get(), s_->io_event.get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, translator_.waiting() ? kMovePairWaitMs : INFINITE);
      if (woke == WAIT_OBJECT_0 || s_->stopping.load()) break;
      if (woke == WAIT_TIMEOUT) {
        alive = translator_.give_up_waiting();
        continue;
      }
      if (woke != WAIT_OBJECT_0 + 1) break;
      DWORD bytes = 0;
      const BOOL ok = GetOverlappedResult(s_->directory.get(), &overlapped, &bytes, FALSE);
      read_pending = false;
      if (!ok) {
        alive = read_failed(GetLastError());
        if (alive) translator_.forget_waiting();
        continue;
      }
      if (bytes == 0) {
        // The system's own buffer ran over: the records of this batch are gone.
        translator_.forget_waiting();
        s_->handler->on_events_lost(fmt::format(kOverflowWarning, s_->root));
        continue;
      }
      alive = handle_batch(reinterpret_cast<const unsigned char*>(buffer.data()), bytes);
      if (alive && !folder_exists()) {
        s_->handler->on_folder_gone(fmt::format(kFolderGoneWarning, s_->root));
        alive = false;
      }
    }
    if (read_pending) {
      // The system writes into the buffer until the read has completed.
      CancelIoEx(s_->directory.get(), &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(s_->directory.get(), &overlapped, &ignored, TRUE);
    }
  }

 private:
  std::string relative(const std::filesystem::path& path) const {
    return to_utf8(path.lexically_relative(s_->folder).make_preferred().native());
  }

  bool folder_exists() const {
    const DWORD attributes = GetFileAttributesW(s_->folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  // False when the thread must end.
  bool read_failed(DWORD error) {
    if (error == ERROR_NOTIFY_ENUM_DIR) {
      // The records did not fit into our buffer: the same loss as an overflow.
      s_->handler->on_events_lost(fmt::format(kOverflowWarning, s_->root));
      return true;
    }
    if (error == ERROR_OPERATION_ABORTED && s_->stopping.load()) return false;
    // The folder was deleted or its volume went away.
    s_->handler->on_folder_gone(fmt::format(kFolderGoneWarning, s_->root));
    return false;
  }

  bool deliver(const FolderEvent& event) {
    if (s_->stopping.load()) return false;
    dispatch_folder_event(*s_->handler, event);
    return !s_->stopping.load();
  }

  bool is_directory_now(const std::string& rel) const {
    const DWORD attributes = GetFileAttributesW(windows::to_wide(translator_.full_path(rel)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  static ChangeAction action_of(DWORD action) {
    switch (action) {
      case FILE_ACTION_ADDED:
        return ChangeAction::added;
      case FILE_ACTION_REMOVED:
        return ChangeAction::removed;
      case FILE_ACTION_MODIFIED:
        return ChangeAction::modified;
      case FILE_ACTION_RENAMED_OLD_NAME:
        return ChangeAction::renamed_old_name;
      case FILE_ACTION_RENAMED_NEW_NAME:
        return ChangeAction::renamed_new_name;
      default:
        return ChangeAction::other;
    }
  }

  bool handle_batch(const unsigned char* data, DWORD bytes) {
    for (DWORD offset = 0;;) {
      if (offset + sizeof(FILE_NOTIFY_INFORMATION) > bytes) break;
      FILE_NOTIFY_INFORMATION record;
      std::memcpy(&record, data + offset, offsetof(FILE_NOTIFY_INFORMATION, FileName));
      const std::size_t name_at = offset + offsetof(FILE_NOTIFY_INFORMATION, FileName);
      if (name_at + record.FileNameLength > bytes) break;
      std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(name.data(), data + name_at, name.size() * sizeof(wchar_t));
      if (!translator_.translate({action_of(record.Action), to_utf8(name)})) return false;
      if (record.NextEntryOffset == 0) break;
      offset += record.NextEntryOffset;
    }
    return true;
  }

  std::shared_ptr<WatchState> s_;
  ChangeRecordTranslator translator_;
  bool first_read_reported_ = false;
};

class DirectoryChangesFolderWatcher final : public FolderWatcher {
 public:
  DirectoryChangesFolderWatcher() : state_(std::make_shared<WatchState>()) {}

  ~DirectoryChangesFolderWatcher() override {
    stop();
    join(std::chrono::seconds(5));
  }

  void schedule(std::shared_ptr<FolderEventHandler> handler, const std::filesystem::path& folder,
                bool recursive) override {
    std::wstring root = folder.native();
    // Keep "C:\" whole: without its separator it would mean the current folder of drive C.
    while (root.size() > 1 && (root.back() == L'\\' || root.back() == L'/') && !(root.size() == 3 && root[1] == L':'))
      root.pop_back();
    state_->folder = std::filesystem::path(root);
    state_->root = to_utf8(root);
    state_->recursive = recursive;
    state_->handler = std::move(handler);
  }

  void start() override {
    if (!state_->handler) throw FolderWatchError("No folder was registered with the notifier");
    if (thread_.joinable() || state_->directory.valid()) throw FolderWatchError("The notifier was already started");
    const DWORD attributes = GetFileAttributesW(state_->folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      throw FolderWatchError(fmt::format(kCannotWatch, state_->root, error_text(GetLastError())));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw FolderWatchError(fmt::format(kCannotWatch, state_->root, "Not a directory"));
    }
    // Delete sharing lets the user rename or delete the watched folder meanwhile.
    state_->directory.reset(CreateFileW(state_->folder.c_str(), FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!state_->directory.valid()) {
      const DWORD error = GetLastError();
      state_->directory.reset();
      throw FolderWatchError(fmt::format(kCannotWatch, state_->root, error_text(error)));
    }
    state_->io_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state_->stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state_->io_event.valid() || !state_->stop_event.valid()) {
      const DWORD error = GetLastError();
      state_->directory.reset();
      throw FolderWatchError(fmt::format(kCannotStart, state_->root, error_text(error)));
    }
    auto state = state_;
    thread_ = std::thread([state] {
      run_reporting_failure(*state->handler, state->root, [&] { Runner(state).run(); });
      std::lock_guard lock(state->finish_mutex);
      state->first_read_done = true;
      state->finished = true;
      state->finish_cv.notify_all();
    });
    // Changes made right after start must be seen: wait until the first read is pending.
    std::unique_lock lock(state_->finish_mutex);
    state_->finish_cv.wait(lock, [&] { return state_->first_read_done; });
    if (const auto error = state_->first_read_error) {
      lock.unlock();
      thread_.join();
      state_->directory.reset();
      throw FolderWatchError(fmt::format(kCannotWatch, state_->root, error_text(*error)));
    }
  }

  void stop() noexcept override {
    state_->stopping.store(true);
    if (state_->stop_event.valid()) SetEvent(state_->stop_event.get());
  }

  bool join(std::chrono::milliseconds limit) override {
    return join_within(thread_, state_->finish_mutex, state_->finish_cv, state_->finished, limit);
  }

 private:
  std::shared_ptr<WatchState> state_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> FolderWatcher::make() { return std::make_unique<DirectoryChangesFolderWatcher>(); }

}  // namespace tessaweave::platform
