#pragma once
// What the pipeline reported of the files in work, kept on the UI thread: one entry per
// file from the moment the intake takes it in to its outcome, and the last balance the
// service reported. The main window feeds it (posted from the pipeline's threads); the
// History window shows it as live rows; the controller turns failures and the balance
// into notices. UI thread only.
#include <QImage>
#include <QObject>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "pipeline/file_activity.h"

namespace tessaweave {

struct LiveActivity {
  using Clock = std::chrono::system_clock;

  std::string key;        // unique for this run of the program: "live-<n>"
  FileActivity activity;  // its `thumbnail` left empty: see below
  QImage thumbnail;       // the preview, once there is one
  Clock::time_point started;
  Clock::time_point updated;
};

struct ReportedBalance {
  std::string text;  // as the service gave it ("12.5")
  LiveActivity::Clock::time_point at;
};

class HistoryActivity final : public QObject {
  Q_OBJECT
 public:
  // Finished entries kept beyond those in work (the oldest go first).
  static constexpr std::size_t kFinishedKept = 200;

  explicit HistoryActivity(QObject* parent = nullptr);

  // A report of the pipeline. A file whose entry has finished starts a new one.
  void apply(FileActivity activity, QImage thumbnail);

  // Forgets the files the intake had not handed to a job yet: their intake was cut off
  // (watching stopped), so no report of theirs comes any more.
  void drop_unstarted();

  // Oldest first.
  const std::deque<LiveActivity>& entries() const { return entries_; }
  const std::optional<ReportedBalance>& balance() const { return balance_; }

 Q_SIGNALS:
  // After `entry` was added or changed; `added` for a new one.
  void changed(const tessaweave::LiveActivity& entry, bool added);
  void balance_reported(const tessaweave::ReportedBalance& balance);
  void dropped(const std::string& key);

 private:
  std::deque<LiveActivity> entries_;
  std::optional<ReportedBalance> balance_;
  std::size_t next_key_ = 0;
};

}  // namespace tessaweave
