/*
 * Turns failed edits and reported balances into desktop notices. The first failure of a batch
 * schedules one flush through the injected scheduler, later ones only join the batch, and the
 * flush shows and empties it. Balances pass through a watch that speaks only on the step from
 * above the threshold to below it.
 */
#include "app/activity_notices.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/notifier.h"

namespace tessaweave {

namespace {

constexpr const char* kOneFailedTitle = "⚠️ Edit failed: {}";
constexpr const char* kSeveralFailedTitle = "⚠️ {} edits failed";
constexpr const char* kSeveralFailedMessage = "{}. 🕘 History says why.";
constexpr const char* kLowBalanceTitle = "💰 Balance low";
constexpr const char* kLowBalanceMessage = "Your balance is {} SAR: top it up before it runs out";
constexpr int kFailureSeconds = 7;
constexpr int kBalanceSeconds = 7;
constexpr std::size_t kNamesShown = 5;

}  // namespace

bool FailureNoticeBatch::add(const std::string& file_name, const std::string& sentence, const std::string& id) {
  files_.push_back(file_name);
  if (files_.size() == 1) {
    first_sentence_ = sentence;
    first_id_ = id;
  }
  // True only for the first file, so a batch gets one timer: three failures within 3000 ms return
  // true, false, false and end in one notice.
  return files_.size() == 1;
}

ActivityNotice FailureNoticeBatch::take() {
  ActivityNotice notice;
  if (files_.size() == 1) {
    notice = {fmt::format(kOneFailedTitle, files_.front()), first_sentence_};
  } else if (!files_.empty()) {
    std::string names;
    for (std::size_t i = 0; i < files_.size() && i < kNamesShown; ++i) names += (i ? ", " : "") + files_[i];
    // Seven files give five names and " and 2 more".
    if (files_.size() > kNamesShown) names += fmt::format(" and {} more", files_.size() - kNamesShown);
    notice = {fmt::format(kSeveralFailedTitle, files_.size()), fmt::format(kSeveralFailedMessage, names)};
  }
  files_.clear();
  first_sentence_.clear();
  first_id_.clear();
  // An empty batch returns an empty title, which edit_failed takes as nothing to show.
  return notice;
}

std::optional<ActivityNotice> BalanceWatch::update(const std::string& balance_text) {
  char* end = nullptr;
  const double value = std::strtod(balance_text.c_str(), &end);
  // The whole text must be a finite number: "", "4.2 SAR" and "nan" are ignored and leave below_
  // as it was.
  if (end == balance_text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  if (value >= threshold_) {
    below_ = false;
    return std::nullopt;
  }
  // With a threshold of 5, the balances 6, 4.5, 3, 5, 4 give notices at 4.5 and 4 only: 3 is the
  // same fall, and 5 re-arms the watch.
  if (below_) return std::nullopt;
  below_ = true;
  return ActivityNotice{kLowBalanceTitle, fmt::format(kLowBalanceMessage, balance_text)};
}

ActivityNotices::ActivityNotices(Notifier& notifier, std::function<bool()> enabled, double low_balance, Scheduler after,
                                 ShowEntry show_entry)
    : notifier_(notifier),
      enabled_(std::move(enabled)),
      after_(std::move(after)),
      show_entry_(std::move(show_entry)),
      balance_(low_balance) {}

void ActivityNotices::edit_failed(const std::string& file_name, const std::string& sentence, const std::string& id) {
  if (!enabled_()) return;
  if (!batch_.add(file_name, sentence, id)) return;
  after_(kGatherMs, [this] {
    // Copied before take(), which clears it.
    const std::string first = batch_.first_id();
    const ActivityNotice notice = batch_.take();
    if (notice.title.empty()) return;
    // A click opens the History window at the (first) failure.
    std::function<void()> open;
    if (show_entry_ && !first.empty()) open = [show = show_entry_, first] { show(first); };
    notifier_.show_notification(notice.title, notice.message, kFailureSeconds, std::nullopt, std::move(open));
  });
}

void ActivityNotices::balance_reported(const std::string& balance_text) {
  // Watched with notices off too, so that turning them on does not bring an old fall.
  const std::optional<ActivityNotice> notice = balance_.update(balance_text);
  if (notice && enabled_()) notifier_.show_notification(notice->title, notice->message, kBalanceSeconds);
}

}  // namespace tessaweave
