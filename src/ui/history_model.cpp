/*
 * Holds the edit history as a flat list model, stored oldest first and shown newest first, and
 * works out the header's counts from it. Records come in through reset_entries and add_entries,
 * reports on files in work through apply_live and drop_live. positions_ finds an entry by its id
 * and live_ids_ leads from a live key to that id, so the two maps and the vector have to change
 * together. When the record of a live entry arrives, it takes over that entry's row.
 */
#include "ui/history_model.h"

#include <ctime>
#include <unordered_set>

#include "base/path_text.h"
#include "platform/local_time.h"
#include "ui/history_delegate.h"

namespace tessaweave {

namespace {

// The local midnight that begins the day of `t`.
EditRecord::Clock::time_point start_of_day(EditRecord::Clock::time_point t) {
  std::tm tm = platform::local_time(EditRecord::Clock::to_time_t(t));
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // With -1, mktime decides for itself whether daylight saving time holds at that midnight;
  // keeping the flag of `t` could give a time one hour off on a day the clocks change.
  tm.tm_isdst = -1;
  return EditRecord::Clock::from_time_t(std::mktime(&tm));
}

}  // namespace

HistoryCounts count_entries(const HistoryModel& model, EditRecord::Clock::time_point now) {
  HistoryCounts counts;
  // A failure is fixed when an edit that tried it again (or tried again one of those)
  // was saved.
  std::unordered_map<std::string, const EditRecord*> by_id;
  for (std::size_t i = 0; i < model.size(); ++i) by_id[model.at(i).record.id] = &model.at(i).record;
  std::unordered_set<std::string> fixed;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const HistoryEntry& e = model.at(i);
    if (e.in_work() || e.record.outcome != EditOutcome::saved) continue;
    std::string id = e.record.retry_of;
    // Walks the chain of repeats backwards: if A failed, B repeated A and failed, and C repeated B
    // and was saved, then C marks B and A. An id already in the set ends the walk, so a shared
    // tail is walked once and a loop of ids cannot run forever.
    while (!id.empty() && fixed.insert(id).second) {
      const auto it = by_id.find(id);
      id = it == by_id.end() ? std::string() : it->second->retry_of;
    }
  }
  const auto today = start_of_day(now);
  // 36 hours after midnight is about noon of the next day, even when a clock change makes today 23
  // or 25 hours long, so cutting that back to midnight gives tomorrow's start.
  const auto tomorrow = start_of_day(today + std::chrono::hours(36));
  for (std::size_t i = 0; i < model.size(); ++i) {
    const HistoryEntry& e = model.at(i);
    if (e.in_work()) {
      ++(e.state == ActivityState::settling ? counts.waiting : counts.in_work);
      continue;
    }
    if (e.record.started < today || e.record.started >= tomorrow) continue;
    if (e.record.outcome == EditOutcome::saved) ++counts.saved_today;
    if (e.failed() && fixed.count(e.record.id) == 0) ++counts.failed_today;
  }
  return counts;
}

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent) {}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  // Rows run against the vector: with three entries, row 0 is position 2.
  const HistoryEntry& e = *entries_[entries_.size() - 1 - static_cast<std::size_t>(index.row())];
  switch (role) {
    case kEntryRole:
      // The pointer survives growth of the vector, as each entry has its own heap object, but it
      // dies with the entry's removal or a reset.
      return QVariant::fromValue(reinterpret_cast<quintptr>(&e));
    case kFailedRole:
      return e.failed();
    case Qt::DisplayRole:
      return e.name;
    case Qt::ToolTipRole:
      // Rich text, so that a long reason wraps instead of running off the screen.
      return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
          .arg(HistoryDelegate::details_text(e).toHtmlEscaped());
    default:
      return {};
  }
}

void HistoryModel::reset_entries(std::vector<HistoryEntry> entries) {
  beginResetModel();
  // The live entries stay, above the records, unless their record is among these.
  std::vector<std::unique_ptr<HistoryEntry>> live;
  for (auto& e : entries_) {
    if (e->live) live.push_back(std::move(e));
  }
  entries_.clear();
  positions_.clear();
  live_ids_.clear();
  for (HistoryEntry& e : entries) {
    positions_[e.record.id] = entries_.size();
    entries_.push_back(std::make_unique<HistoryEntry>(std::move(e)));
  }
  for (auto& e : live) {
    if (positions_.count(e->record.id) != 0) continue;
    live_ids_[e->live_key] = e->record.id;
    positions_[e->record.id] = entries_.size();
    entries_.push_back(std::move(e));
  }
  endResetModel();
}

void HistoryModel::add_entries(std::vector<HistoryEntry> entries) {
  std::erase_if(entries, [this](HistoryEntry& e) {
    // A record whose id already has a row adds none: a live entry is overwritten in place, and a
    // record shown before makes the new copy redundant.
    const auto it = positions_.find(e.record.id);
    if (it == positions_.end()) return false;
    HistoryEntry& shown = *entries_[it->second];
    if (shown.live) {
      // The record of a file that was in work: it takes the row, and its thumbnails are
      // looked up as for any record.
      e.busy = shown.busy;
      if (e.before.isNull()) e.before = shown.before;
      live_ids_.erase(shown.live_key);
      shown = std::move(e);
      _changed(it->second);
    }
    return true;
  });
  if (entries.empty()) return;
  // Runs before the insertion, so it touches just the older rows of these files, whose picture of
  // the file as it is now may be out of date.
  for (const HistoryEntry& e : entries) forget_lookups(e.record.file);
  beginInsertRows({}, 0, static_cast<int>(entries.size()) - 1);
  for (HistoryEntry& e : entries) {
    positions_[e.record.id] = entries_.size();
    entries_.push_back(std::make_unique<HistoryEntry>(std::move(e)));
  }
  endInsertRows();
}

void HistoryModel::apply_live(const LiveActivity& live) {
  const FileActivity& a = live.activity;
  const auto known = live_ids_.find(live.key);
  if (known == live_ids_.end()) {
    // Its record was read before this report came: the record's row stands for it.
    if (!a.record_id.empty() && positions_.count(a.record_id) != 0) return;
    HistoryEntry e;
    e.live = true;
    e.live_key = live.key;
    // Until the pipeline names a record, the live key stands in as the id; a later report swaps it
    // below.
    e.record.id = a.record_id.empty() ? live.key : a.record_id;
    e.record.file = a.file;
    e.record.started = live.started;
    e.name = QString::fromStdString(utf8_from_path(a.file.filename()));
    e.folder = QString::fromStdString(utf8_from_path(a.file));
    e.looked_at = true;
    // A try again has no preview of its own: the picture of the edit it repeats.
    if (const HistoryEntry* repeated = entry(a.retry_of)) e.before = repeated->before;
    live_ids_[live.key] = e.record.id;
    beginInsertRows({}, 0, 0);
    positions_[e.record.id] = entries_.size();
    entries_.push_back(std::make_unique<HistoryEntry>(std::move(e)));
    endInsertRows();
  }
  const std::string id = live_ids_.at(live.key);
  const std::size_t position = positions_.at(id);
  HistoryEntry& e = *entries_[position];
  if (!e.live) return;
  if (!a.record_id.empty() && id != a.record_id) {
    if (positions_.count(a.record_id) != 0) {
      // Read already: the record's own row stays, this one goes.
      live_ids_.erase(live.key);
      _remove(position);
      return;
    }
    // The row keeps its place and only its id changes: with key k at position 5 and record id r,
    // positions_ goes from k:5 to r:5, and live_ids_ then leads from k to r.
    positions_.erase(id);
    positions_[a.record_id] = position;
    live_ids_[live.key] = a.record_id;
    e.record.id = a.record_id;
  }
  e.state = a.state;
  e.record.instruction = a.instruction;
  e.record.retry_of = a.retry_of;
  e.instruction = QString::fromStdString(a.instruction);
  e.record.ended = live.updated;
  // States still in work are stored as failed too; that does not show, because failed() and
  // count_entries ask in_work() first.
  e.record.outcome = a.state == ActivityState::saved ? EditOutcome::saved : EditOutcome::failed;
  e.record.failure = a.state == ActivityState::failed ? a.failure : std::nullopt;
  e.record.message = a.message;
  e.record.format = a.format;
  if (!live.thumbnail.isNull()) e.before = live.thumbnail;
  _changed(position);
}

void HistoryModel::drop_live(const std::string& key) {
  const auto known = live_ids_.find(key);
  if (known == live_ids_.end()) return;
  const std::size_t position = positions_.at(known->second);
  live_ids_.erase(known);
  if (entries_[position]->live) _remove(position);
}

void HistoryModel::_remove(std::size_t position) {
  // The row is worked out while the entry is still in the vector: of five entries, position 1 is
  // row 3. Later positions then drop by one to close the gap. Callers clear live_ids_ themselves,
  // beforehand.
  const int row = _row_of(position);
  beginRemoveRows({}, row, row);
  positions_.erase(entries_[position]->record.id);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [id, p] : positions_) {
    if (p > position) --p;
  }
  endRemoveRows();
}

void HistoryModel::update_entry(const std::string& id, QImage before, QImage after, FileNow file_now,
                                bool original_exists) {
  const auto it = positions_.find(id);
  if (it == positions_.end()) return;
  HistoryEntry& e = *entries_[it->second];
  if (e.live) return;
  e.before = std::move(before);
  e.after = std::move(after);
  e.file_now = file_now;
  e.original_exists = original_exists;
  e.looked_up = true;
  _changed(it->second);
}

void HistoryModel::set_busy(const std::string& id, bool busy) {
  const auto it = positions_.find(id);
  if (it == positions_.end()) return;
  entries_[it->second]->busy = busy;
  _changed(it->second);
}

void HistoryModel::mark_looked_at(const std::string& id) {
  const auto it = positions_.find(id);
  if (it != positions_.end()) entries_[it->second]->looked_at = true;
}

void HistoryModel::forget_lookups(const std::filesystem::path& file) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Entries not yet asked about need no repaint, as their lookup is still to come. The old
    // pictures stay until update_entry replaces them.
    if (entries_[i]->record.file != file || !entries_[i]->looked_at) continue;
    entries_[i]->looked_at = false;
    _changed(i);
  }
}

const HistoryEntry* HistoryModel::entry(const std::string& id) const {
  const auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : entries_[it->second].get();
}

void HistoryModel::_changed(std::size_t position) {
  const QModelIndex index = this->index(_row_of(position));
  Q_EMIT dataChanged(index, index);
}

}  // namespace tessaweave
