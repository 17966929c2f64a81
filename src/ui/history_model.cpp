#include "ui/history_model.h"

#include "ui/history_delegate.h"

namespace tessaweave {

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent) {}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const HistoryEntry& e = *entries_[entries_.size() - 1 - static_cast<std::size_t>(index.row())];
  switch (role) {
    case kEntryRole:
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
  entries_.clear();
  positions_.clear();
  for (HistoryEntry& e : entries) {
    positions_[e.record.id] = entries_.size();
    entries_.push_back(std::make_unique<HistoryEntry>(std::move(e)));
  }
  endResetModel();
}

void HistoryModel::add_entries(std::vector<HistoryEntry> entries) {
  std::erase_if(entries, [this](const HistoryEntry& e) { return positions_.count(e.record.id) != 0; });
  if (entries.empty()) return;
  for (const HistoryEntry& e : entries) forget_lookups(e.record.file);
  beginInsertRows({}, 0, static_cast<int>(entries.size()) - 1);
  for (HistoryEntry& e : entries) {
    positions_[e.record.id] = entries_.size();
    entries_.push_back(std::make_unique<HistoryEntry>(std::move(e)));
  }
  endInsertRows();
}

void HistoryModel::update_entry(const std::string& id, QImage before, QImage after, FileNow file_now,
                                bool original_exists) {
  const auto it = positions_.find(id);
  if (it == positions_.end()) return;
  HistoryEntry& e = *entries_[it->second];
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
