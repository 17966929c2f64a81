#pragma once
// The History window's worker: one thread that reads the edit history (all of it first,
// then only what was appended), decodes the thumbnails of the entries being shown through
// the core's image layer, and runs the window's actions (restore, try again), so that the
// UI thread never waits for a disk or a decoder. Results are posted to the window.
//
// Reads and actions go before thumbnails; the thumbnail asked for last is made first, so
// that the rows on the screen come before rows scrolled past. The thread is stopped and
// joined when the loader is destroyed; work still queued then is dropped.
#include <QImage>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/history_model.h"

namespace tessaweave {

class HistoryLoader {
 public:
  // New records, oldest first; `reset`: they replace the list (the first read, a rewrite).
  using RecordsHandler = std::function<void(std::vector<HistoryEntry> entries, bool reset)>;
  using LookupHandler =
      std::function<void(const std::string& id, QImage before, QImage after, FileNow file_now, bool original_exists)>;

  // Handlers run on `context`'s thread, posted; dropped once `context` is gone.
  HistoryLoader(QObject* context, std::filesystem::path originals_folder, RecordsHandler on_records,
                LookupHandler on_looked_up);
  ~HistoryLoader();
  HistoryLoader(const HistoryLoader&) = delete;
  HistoryLoader& operator=(const HistoryLoader&) = delete;

  // Reads what was added since the last read (everything, the first time).
  void read_new();
  // Thumbnails of `pixels` x `pixels` and the file's state for `record`.
  void look_up(const EditRecord& record, int pixels);
  // Runs `task` on the worker, before any waiting thumbnail.
  void run(std::function<void()> task);
  // Posts `fn` to the context's thread.
  void post(std::function<void()> fn) const;

  // The picture in `path` fitted into `pixels` x `pixels`, keeping its shape; null when it
  // cannot be read. Worker only (it decodes).
  static QImage thumbnail_of(const std::filesystem::path& path, int pixels);

  // Made on the worker; exposed for the benchmark's fixture.
  static HistoryEntry make_entry(const EditRecord& record);

 private:
  void _work();
  void _read();
  void _look_up(const EditRecord& record, int pixels);

  QObject* context_;
  std::filesystem::path originals_folder_;
  RecordsHandler on_records_;
  LookupHandler on_looked_up_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> urgent_;
  std::vector<std::function<void()>> lookups_;  // taken from the back
  bool read_queued_ = false;
  bool stopping_ = false;

  // Worker only.
  std::uint64_t read_end_ = 0;
  std::uint64_t file_index_ = 0;
  bool read_once_ = false;

  std::thread thread_;
};

}  // namespace tessaweave
