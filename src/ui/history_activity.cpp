#include "ui/history_activity.h"

#include <algorithm>
#include <vector>

namespace tessaweave {

HistoryActivity::HistoryActivity(QObject* parent) : QObject(parent) {}

void HistoryActivity::apply(FileActivity activity, QImage thumbnail) {
  const auto now = LiveActivity::Clock::now();
  activity.thumbnail = {};
  // The newest entry of the file, while it is still in work; a try again of a finished
  // file, or the same name dropped again, is a new entry.
  auto it = std::find_if(entries_.rbegin(), entries_.rend(), [&](const LiveActivity& e) {
    return e.activity.file == activity.file && !e.activity.finished() &&
           (e.activity.record_id.empty() || e.activity.record_id == activity.record_id);
  });
  const bool added = it == entries_.rend();
  if (added) {
    LiveActivity entry;
    entry.key = "live-" + std::to_string(next_key_++);
    entry.started = now;
    entries_.push_back(std::move(entry));
    it = entries_.rbegin();
  }
  LiveActivity& entry = *it;
  if (!thumbnail.isNull()) entry.thumbnail = std::move(thumbnail);
  if (activity.record_id.empty()) activity.record_id = entry.activity.record_id;
  if (activity.instruction.empty()) activity.instruction = entry.activity.instruction;
  entry.activity = std::move(activity);
  entry.updated = now;
  const LiveActivity copy = entry;  // the trim below may drop the entry itself

  std::size_t finished = 0;
  for (const LiveActivity& e : entries_) finished += e.activity.finished();
  while (finished > kFinishedKept) {
    const auto oldest =
        std::find_if(entries_.begin(), entries_.end(), [](const LiveActivity& e) { return e.activity.finished(); });
    entries_.erase(oldest);
    --finished;
  }

  Q_EMIT changed(copy, added);
  if (copy.activity.state == ActivityState::saved && !copy.activity.balance.empty()) {
    balance_ = ReportedBalance{copy.activity.balance, now};
    Q_EMIT balance_reported(*balance_);
  }
}

void HistoryActivity::drop_unstarted() {
  std::vector<std::string> keys;
  std::erase_if(entries_, [&keys](const LiveActivity& e) {
    const bool unstarted = !e.activity.finished() && e.activity.record_id.empty();
    if (unstarted) keys.push_back(e.key);
    return unstarted;
  });
  for (const std::string& key : keys) Q_EMIT dropped(key);
}

}  // namespace tessaweave
