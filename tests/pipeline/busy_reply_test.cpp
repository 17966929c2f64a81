// A busy edit service (429 Too Many Requests): one wait of at most a minute and one more
// request, never a third, and a wait that shutdown can cut short.
#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "edit_service.h"
#include "pipeline/edit_client.h"
#include "pipeline/edit_job.h"
#include "pipeline/pipeline_test_support.h"
#include "support/test_support.h"
#include "image/image_io.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;

// The service is set up with this code and the job's access_code callback returns the same one, so
// in these tests a refusal comes from the busy replies and not from the code.
const std::string kCode(64, 'b');

// Parsing does not apply the one-minute limit: 61 comes back as 61 s, and it is the job that gives
// up on it, as the "61" case further down shows. The parser caps a delay at one day, 86'400 s, and
// that holds for a digit string too long for a 64-bit integer as well.
TEST(RetryAfter, DelaySecondsAndHttpDates) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;
  // Dates are measured from now: 08:50:07 minus 08:49:37 is 30 s, and the same time on 7 November
  // is exactly 86'400 s away. Zero and nullopt differ in effect: 0 s means ask again at once,
  // nullopt means there is no usable delay. A date the calendar lacks (31 November) or an hour of
  // 24 is refused, not rolled over into the next day.
  const std::vector<std::pair<std::string, std::optional<std::chrono::seconds>>> cases = {
      {"0", 0s},
      {"7", 7s},
      {" 60 ", 60s},
      {"61", 61s},
      {"99999999999999999999999", 86'400s},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0s},  // past: at once
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86'400s},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // obsolete forms are not read
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(retry_after_delay(value, now), expected) << value;
}

struct BusyRun {
  bool edited = false;
  std::vector<std::string> events;
  int requests = 0;
  std::chrono::steady_clock::duration took{};
};

// One edit job for a copy of photo_titled.jpg against the real service, busy as told.
BusyRun run_busy_job(int busy_replies, const std::string& retry_after,
                     const std::shared_ptr<std::atomic<bool>>& cancel = nullptr) {
  test::TempDir dir;
  const auto photo = dir / "photo.jpg";
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), photo);
  const std::string original = test::read_file(photo);
  EditServiceOptions service_options;
  service_options.codes = {kCode};
  service_options.busy_replies = busy_replies;
  service_options.busy_retry_after = retry_after;
  EditService service(service_options);
  service.start();

  test::RecordingView view;
  std::ostringstream out;
  EditJobSettings settings;
  settings.endpoint_url = service.endpoint_url();
  settings.access_code = [] { return kCode; };
  settings.out = &out;
  const auto start = std::chrono::steady_clock::now();
  EditJob(std::make_shared<ViewGate>(&view, &out), settings, photo, "invert", cancel).process();
  BusyRun run;
  run.took = std::chrono::steady_clock::now() - start;
  run.events = view.events();
  run.requests = service.edit_requests();
  run.edited = test::read_file(photo) != original;
  return run;
}

// The busy reply counts as a request, so one busy reply and one successful edit make two. The date
// in 2000 has passed and gives a delay of 0 s.
TEST(BusyService, OneBusyReplyIsWaitedOutAndTheImageEditedWithTwoRequests) {
  struct Case {
    std::string retry_after;
    std::chrono::seconds least_wait;
  };
  const std::vector<Case> cases = {{"1", 1s}, {"Sat, 01 Jan 2000 00:00:00 GMT", 0s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after);
    const BusyRun run = run_busy_job(1, c.retry_after);
    EXPECT_TRUE(run.edited);
    EXPECT_EQ(run.requests, 2);
    EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "result|100x100"), 1);
    EXPECT_GE(run.took, c.least_wait);
  }
}

TEST(BusyService, ALongOrMissingWaitOrASecondBusyReplyFailsAsAnyRefusal) {
  struct Case {
    int busy_replies;
    std::string retry_after;
    int requests;
  };
  // 61 s is one second over the limit, and the year 9999 is capped at a day, which is still too
  // long, so both stop after the first request. With {5, "0"} the job stops at two requests
  // although the service has three more busy replies to give.
  const std::vector<Case> cases = {
      {1, "61", 1}, {1, "Fri, 31 Dec 9999 23:59:59 GMT", 1}, {1, "", 1}, {1, "later", 1}, {2, "1", 2}, {5, "0", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.busy_replies) + " × " + c.retry_after);
    const BusyRun run = run_busy_job(c.busy_replies, c.retry_after);
    EXPECT_FALSE(run.edited);
    EXPECT_EQ(run.requests, c.requests);
    // Counts back from the end, so the run must have left at least three events. The events before
    // the failure are not compared.
    const std::vector<std::string> tail(run.events.end() - 3, run.events.end());
    const std::vector<std::string> expected = {
        "failure|other", "log|error|❌ Processing failed: API Error (RATE_LIMITED): Too many requests", "progress|0"};
    EXPECT_EQ(tail, expected);
  }
}

// A wait of 60 s is within the limit, so without the flag the job would sit it out and send a
// second request. The single request shows that a cancelled wait ends the job.
TEST(BusyService, ShutdownEndsTheWait) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread shutdown([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  const BusyRun run = run_busy_job(1, "60", cancel);
  shutdown.join();
  EXPECT_FALSE(run.edited);
  EXPECT_EQ(run.requests, 1) << "the request was sent again after the wait";
  EXPECT_EQ(run.events.at(run.events.size() - 2), "log|error|❌ Processing failed: Transfer aborted");
}

}  // namespace
}  // namespace tessaweave
