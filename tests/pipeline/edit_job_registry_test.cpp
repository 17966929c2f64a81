// The registry of edit job threads against loopback servers: jobs overlap on their own
// threads, wait for a decode slot once answered, and shutdown cuts them off.
#include "pipeline/edit_job_registry.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/pipeline_test_support.h"
#include "keeping/overwrite_in_place.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using test::RecordingView;
using test::TempDir;
using test::WiredPipeline;

// Results that arrive together wait for a decode slot after the service has answered,
// and every one of them is written once slots free up.
TEST(EditJobRegistryTest, AnsweredJobsWaitForADecodeSlotAndAllAreWritten) {
  TempDir dir;
  WiredPipeline pipe;
  pipe.settings.decode_slots = std::make_shared<DecodeSlots>(1);
  ASSERT_TRUE(pipe.settings.decode_slots->acquire());  // the test holds the only slot
  EditJobRegistry& jobs = pipe.jobs();
  const RecordingView& view = pipe.view;
  const std::vector<std::string> names = {"a.png", "b.png", "c.png"};
  const std::string original = test::read_file(test::pipeline_fixture("plain.png"));
  for (const auto& name : names) {
    std::filesystem::copy_file(test::pipeline_fixture("plain.png"), dir / name);
    jobs.process_image_with_api(dir / name, "x");
  }
  ASSERT_TRUE(test::wait_until([&] { return pipe.server().requests().size() == 2 * names.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(jobs.running(), names.size());
  for (const auto& name : names) {
    EXPECT_FALSE(view.has("log|success|💾 Enhanced image saved: " + name + " (format: PNG)"));
    EXPECT_EQ(test::read_file(dir / name), original);
  }

  pipe.settings.decode_slots->release();
  ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(20)));
  for (const auto& name : names) {
    EXPECT_TRUE(view.has("log|success|💾 Enhanced image saved: " + name + " (format: PNG)")) << name;
    EXPECT_EQ(Image::decode_file(dir / name).width(), 32) << name;
  }
  EXPECT_TRUE(pipe.settings.decode_slots->acquire()) << "every slot was given back";
}

TEST(EditJobRegistryTest, JobsRunOnTheirOwnThreadsAndShutdownAbortsThem) {
  TempDir dir;
  std::filesystem::copy_file(test::pipeline_fixture("plain.png"), dir / "a.png");
  std::filesystem::copy_file(test::pipeline_fixture("plain.png"), dir / "b.png");
  WiredPipeline pipe(WiredPipeline::End::silent);  // the real 60 s limit
  EditJobRegistry& jobs = pipe.jobs();
  const RecordingView& view = pipe.view;

  jobs.process_image_with_api(dir / "a.png", "one");
  jobs.process_image_with_api(dir / "b.png", "two");
  ASSERT_TRUE(test::wait_until([&] { return view.events().size() >= 8; }));  // both have begun
  EXPECT_EQ(jobs.running(), 2u);                                             // they overlap

  const auto before = std::chrono::steady_clock::now();
  jobs.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_EQ(jobs.running(), 0u);
  const auto events = view.events();
  // Cut off from the view: the aborted transfers report nothing.
  for (const auto& e : events) EXPECT_EQ(e.rfind("failure|", 0), std::string::npos) << e;
  jobs.process_image_with_api(dir / "a.png", "after shutdown");
  EXPECT_EQ(view.events(), events);
  EXPECT_EQ(pipe.out.str(), "");
}

std::atomic<bool> write_held{false};
std::atomic<bool> write_went_on{false};

// A slow disk or network share: the write stalls after the file was cut.
void hold_the_write(OverwritePoint point) {
  if (point != OverwritePoint::first_part_written) return;
  write_held.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  write_went_on.store(true);
}

// Shutdown cuts off network waits (above), but a job that has begun to write its file is waited
// for: leaving it would let the process end with the file cut short.
TEST(EditJobRegistryTest, ShutdownWaitsForAWriteInProgressAndSaysSo) {
  TempDir dir;
  std::filesystem::copy_file(test::pipeline_fixture("plain.png"), dir / "a.png");
  WiredPipeline pipe;
  EditJobRegistry& jobs = pipe.jobs();
  test::LogCapture log;
  write_held.store(false);
  write_went_on.store(false);
  overwrite_pause_for_tests = hold_the_write;

  jobs.process_image_with_api(dir / "a.png", "x");
  ASSERT_TRUE(test::wait_until([] { return write_held.load(); }));
  jobs.shutdown(std::chrono::milliseconds(50));
  overwrite_pause_for_tests = nullptr;

  EXPECT_TRUE(write_went_on.load()) << "shutdown returned in the middle of the write";
  EXPECT_EQ(jobs.running(), 0u);
  EXPECT_EQ(Image::decode_file(dir / "a.png").width(), 32) << "the whole result is in the file";
  EXPECT_TRUE(log.contains("WARNING", "Waiting for 1 image file(s) being written to finish or roll back"));
  EXPECT_TRUE(log.contains("INFO", "Every image file being written has been finished or rolled back"));
}

}  // namespace
}  // namespace tessaweave
