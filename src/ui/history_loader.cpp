/*
 * Reads the edit history and looks up each record's files on one worker thread, so that disk work
 * does not block the caller. Public calls put tasks into two queues under mutex_: urgent_ runs in
 * order and goes first, lookups_ runs newest first. Results go back through post, which queues the
 * handlers to context_'s thread.
 */
#include "ui/history_loader.h"

#include <QMetaObject>

#include <chrono>
#include <ctime>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "image/image_io.h"
#include "keeping/originals_store.h"
#include "platform/local_time.h"
#include "ui/image_conversion.h"

namespace tessaweave {

// Any std::exception on the way gives a null image, which the rows draw as an empty slot.
QImage HistoryLoader::thumbnail_of(const std::filesystem::path& path, int pixels) {
  try {
    const ImageHeader header = read_header(path);
    const FitSize fit = fit_within({header.width, header.height}, {pixels, pixels});
    return to_qimage(thumbnail_rgba(path, fit.width, fit.height));
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

std::string time_text(const EditRecord& r) {
  const std::tm tm = platform::local_time(EditRecord::Clock::to_time_t(r.started));
  const double seconds = std::chrono::duration<double>(r.ended - r.started).count();
  // tm counts years from 1900 and months from 0: 125 and 2 give 2025-03.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} · {:.1f} s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, seconds);
}

}  // namespace

// The thread uses the queues and handlers as soon as it starts, so these members must be declared
// before thread_.
HistoryLoader::HistoryLoader(QObject* context, std::filesystem::path originals_folder, RecordsHandler on_records,
                             LookupHandler on_looked_up)
    : context_(context),
      originals_folder_(std::move(originals_folder)),
      on_records_(std::move(on_records)),
      on_looked_up_(std::move(on_looked_up)),
      thread_([this] { _work(); }) {}

// The running task is finished and waited for; queued ones are dropped, since _work tests
// stopping_ before the queues. Setting the flag under the mutex keeps the worker from missing the
// wake-up between its test and its sleep.
HistoryLoader::~HistoryLoader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HistoryLoader::post(std::function<void()> fn) const {
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void HistoryLoader::read_new() {
  {
    std::lock_guard lock(mutex_);
    if (read_queued_) return;  // one read takes in everything appended so far
    read_queued_ = true;
    urgent_.emplace_back([this] {
      {
        std::lock_guard inner(mutex_);
        // Cleared before the read begins, so a record appended while it runs can queue another
        // read.
        read_queued_ = false;
      }
      _read();
    });
  }
  wake_.notify_one();
}

void HistoryLoader::look_up(const EditRecord& record, int pixels) {
  {
    std::lock_guard lock(mutex_);
    // The record is copied, as the lookup may run after the caller's own is gone.
    lookups_.emplace_back([this, record, pixels] { _look_up(record, pixels); });
  }
  wake_.notify_one();
}

void HistoryLoader::run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    urgent_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HistoryLoader::_work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !urgent_.empty() || !lookups_.empty(); });
      if (stopping_) return;
      if (!urgent_.empty()) {
        // Taken out under the lock but run without it, so a task may itself queue more work.
        task = std::move(urgent_.front());
        urgent_.pop_front();
      } else {
        task = std::move(lookups_.back());
        lookups_.pop_back();
      }
    }
    try {
      task();
    } catch (const std::exception&) {
      // Each task reports its own failures; nothing may end the thread.
    }
  }
}

HistoryEntry HistoryLoader::make_entry(const EditRecord& record) {
  HistoryEntry e;
  e.record = record;
  e.name = QString::fromStdString(utf8_from_path(record.file.filename()));
  e.folder = QString::fromStdString(utf8_from_path(record.file));
  e.instruction = QString::fromStdString(record.instruction);
  e.time = QString::fromStdString(time_text(record));
  return e;
}

void HistoryLoader::_read() {
  if (originals_folder_.empty()) {
    // Without a folder the receiver gets one empty list, and later reads post nothing.
    if (!read_once_) post([handler = on_records_] { handler({}, true); });
    read_once_ = true;
    return;
  }
  HistoryRead read;
  try {
    read = EditHistory(originals_folder_).read(read_end_);
    // The sweep rewrote the file: everything again.
    if (read_once_ && read.file_index != file_index_ && read_end_ != 0) {
      // Both are reset before the second read: should that throw, the next read still starts from
      // the beginning and replaces the whole list.
      read_end_ = 0;
      read_once_ = false;
      read = EditHistory(originals_folder_).read(0);
    }
  } catch (const std::exception&) {
    return;  // unreadable now; the next change tries again
  }
  const bool reset = !read_once_;
  read_once_ = true;
  read_end_ = read.end;
  file_index_ = read.file_index;
  // Nothing new needs no call, but a first or repeated full read is posted even when empty, so
  // that old rows can go.
  if (read.records.empty() && !reset) return;
  std::vector<HistoryEntry> entries;
  entries.reserve(read.records.size());
  for (const StoredRecord& s : read.records) entries.push_back(make_entry(s.record));
  // Shared so that copying the posted function does not copy the entries. The handler moves them
  // out, so it can run only once.
  auto shared = std::make_shared<std::vector<HistoryEntry>>(std::move(entries));
  post([handler = on_records_, shared, reset] { handler(std::move(*shared), reset); });
}

void HistoryLoader::_look_up(const EditRecord& r, int pixels) {
  // Only a copy the store kept for this file: the record's path is not trusted.
  const bool original_exists =
      !r.original.empty() && OriginalsStore(originals_folder_).kept_version(r.file, r.original).has_value();
  const std::optional<std::string> digest = file_digest(r.file);
  FileNow now = FileNow::missing;
  if (digest) {
    // The result is compared first, and empty digests match nothing. holds_sent is kept for failed
    // edits: their file still has the bytes that were sent, so it can serve as the before picture
    // below.
    if (!r.result_digest.empty() && *digest == r.result_digest) {
      now = FileNow::holds_result;
    } else if (!r.sent_digest.empty() && *digest == r.sent_digest && r.outcome == EditOutcome::failed) {
      now = FileNow::holds_sent;
    } else {
      now = FileNow::changed;
    }
  }
  QImage before;
  if (original_exists) {
    before = thumbnail_of(r.original, pixels);
  } else if (now == FileNow::holds_sent) {
    before = thumbnail_of(r.file, pixels);
  }
  QImage after;
  // Made from the file as it is now, so a file changed since the edit shows its present content.
  if (r.outcome != EditOutcome::failed && digest) after = thumbnail_of(r.file, pixels);
  post([handler = on_looked_up_, id = r.id, before, after, now, original_exists] {
    handler(id, before, after, now, original_exists);
  });
}

}  // namespace tessaweave
