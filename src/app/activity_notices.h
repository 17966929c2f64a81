#pragma once
// The desktop notices made from the pipeline's reports: one for every failed edit, with
// the failure's plain sentence, where failures close together share one ("3 edits
// failed"); and one when the balance the service reports falls below a threshold, again
// only after it has risen above it. Both follow `notifications.enabled`, like the start
// and stop notices. UI thread only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaweave {

class Notifier;

struct ActivityNotice {
  std::string title;
  std::string message;
};

// The failures gathered for one notice.
class FailureNoticeBatch {
 public:
  // True when `file_name` opens a new batch: the caller shows take() a moment later.
  // `id`: the History entry of the failure.
  bool add(const std::string& file_name, const std::string& sentence, const std::string& id = {});
  // The History entry of the batch's first failure.
  const std::string& first_id() const { return first_id_; }
  // The batch as one notice, and a fresh batch.
  ActivityNotice take();
  bool empty() const { return files_.empty(); }

 private:
  std::vector<std::string> files_;
  std::string first_sentence_;
  std::string first_id_;
};

// The balance against its threshold.
class BalanceWatch {
 public:
  explicit BalanceWatch(double threshold) : threshold_(threshold) {}
  // The notice for a newly reported balance, when it has just fallen below the threshold.
  std::optional<ActivityNotice> update(const std::string& balance_text);

 private:
  double threshold_;
  bool below_ = false;
};

class ActivityNotices {
 public:
  // How long failures are gathered into one notice.
  static constexpr int kGatherMs = 3000;
  using Scheduler = std::function<void(int delay_ms, std::function<void()> action)>;

  // Opens the History window at an entry: a click on a failure's notice.
  using ShowEntry = std::function<void(const std::string& id)>;

  // `enabled`: whether notices are shown now (the configuration's switch).
  ActivityNotices(Notifier& notifier, std::function<bool()> enabled, double low_balance, Scheduler after,
                  ShowEntry show_entry = {});

  void edit_failed(const std::string& file_name, const std::string& sentence, const std::string& id = {});
  void balance_reported(const std::string& balance_text);

 private:
  Notifier& notifier_;
  std::function<bool()> enabled_;
  Scheduler after_;
  ShowEntry show_entry_;
  FailureNoticeBatch batch_;
  BalanceWatch balance_;
};

}  // namespace tessaweave
