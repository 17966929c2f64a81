#pragma once
// The History window's list: one entry per edit record, newest first, with what the
// loader found out about it since (thumbnails, whether the file still holds the edit).
// Records arrive in batches from the loader's thread and are added at the top, so an open
// list grows without being rebuilt. UI thread only.
#include <QAbstractListModel>
#include <QImage>
#include <QString>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "keeping/edit_history.h"
#include "ui/history_activity.h"

namespace tessaweave {

// What the file holds now, compared with the record.
enum class FileNow {
  unknown,       // not looked at yet
  holds_result,  // the bytes the edit (or restore) wrote
  holds_sent,    // the bytes that were sent (a failed edit left it as it was)
  changed,       // something else: "changed since"
  missing,       // gone, or unreadable
};

struct HistoryEntry {
  EditRecord record;
  // Texts made once, on the loader's thread.
  QString name;         // the file name
  QString folder;       // the folder, for the tooltip
  QString instruction;  // "" for a restore
  QString time;         // local start time and duration

  // Filled in by the loader when the entry is first shown; `looked_at` says it was asked.
  bool looked_at = false;
  bool looked_up = false;
  QImage before;  // from the kept original
  QImage after;   // from the file as it is now
  FileNow file_now = FileNow::unknown;
  bool original_exists = false;
  bool busy = false;  // an action on it is under way

  // A file in work, or one whose record has not been read (or is not kept): made from the
  // pipeline's reports, `record` holding what they said. Never looked up: its `before`
  // is the preview.
  bool live = false;
  std::string live_key;
  ActivityState state = ActivityState::settling;

  bool in_work() const { return live && state != ActivityState::saved && state != ActivityState::failed; }
  bool failed() const { return !in_work() && record.outcome == EditOutcome::failed; }
  // Restore only from a kept original that is still there.
  bool can_restore() const { return looked_up && original_exists && !busy; }
  // Try again only a failed edit whose file still holds what was sent.
  bool can_try_again() const { return failed() && looked_up && file_now == FileNow::holds_sent && !busy; }
};

struct HistoryCounts {
  int in_work = 0;       // sending, waiting for the service, writing
  int waiting = 0;       // settling
  int failed_today = 0;  // not counting failures a later try again saved
  int saved_today = 0;
};

class HistoryModel;
// The header's counts; "today" is the local day of `now`.
HistoryCounts count_entries(const HistoryModel& model, EditRecord::Clock::time_point now);

class HistoryModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kEntryRole = Qt::UserRole + 1;   // const HistoryEntry* as quintptr
  static constexpr int kFailedRole = Qt::UserRole + 2;  // bool, for the failures-only filter

  explicit HistoryModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Replaces every entry (the first read, or after the sweep rewrote the file).
  void reset_entries(std::vector<HistoryEntry> entries);
  // Adds newer entries at the top; entries of the same files are looked at again. A
  // record that a live entry stood for replaces it in its row.
  void add_entries(std::vector<HistoryEntry> entries);
  // A live entry added (at the top) or changed in its row.
  void apply_live(const LiveActivity& activity);
  // The live entry `key` goes (HistoryActivity::dropped); a record's row stays.
  void drop_live(const std::string& key);
  // What the loader found out for the entry with `id`.
  void update_entry(const std::string& id, QImage before, QImage after, FileNow file_now, bool original_exists);
  void set_busy(const std::string& id, bool busy);
  // The loader has been asked about the entry (no repaint needed).
  void mark_looked_at(const std::string& id);
  // Looks the entries of `file` up again (after an action on it).
  void forget_lookups(const std::filesystem::path& file);

  const HistoryEntry* entry(const std::string& id) const;
  std::size_t size() const { return entries_.size(); }
  // Oldest first.
  const HistoryEntry& at(std::size_t position) const { return *entries_[position]; }

 private:
  int _row_of(std::size_t position) const { return static_cast<int>(entries_.size() - 1 - position); }
  void _changed(std::size_t position);

  // Oldest first, so that new records are appended; row 0 is the last.
  std::vector<std::unique_ptr<HistoryEntry>> entries_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::unordered_map<std::string, std::string> live_ids_;  // live key -> id in positions_
  void _remove(std::size_t position);
};

}  // namespace tessaweave
