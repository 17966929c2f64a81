// The watch session on real folders and real events: a watch folder deleted, renamed away
// and back, replaced by a new folder, a volume mounted over it; a queue overflow; and a
// folder whose events never come, found by the periodic listing. New files are recorded
// at the session's created route, each must arrive exactly once.
#include "pipeline/watch_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "core/lock_file.h"
#include "pipeline/pipeline_test_support.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A notifier that delivers nothing: a folder whose events never come (a network share,
// a FUSE or sync-tool folder).
class DeafWatcher final : public platform::FolderWatcher {
 public:
  void schedule(std::shared_ptr<platform::FolderEventHandler>, const fs::path&, bool) override {}
  void start() override {}
  void stop() noexcept override {}
  bool join(std::chrono::milliseconds) override { return true; }
};

class WatchSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "god";
    fs::create_directory(folder_);
  }

  std::unique_ptr<WatchSession> make(WatchSession::Options options = {}) {
    options.folder = folder_;
    options.program = "the test";
    if (options.return_check == WatchSession::Options{}.return_check) options.return_check = 100ms;
    WatchSession::Routes routes;
    routes.created = [this](const std::string& p) {
      if (hold_) hold_(p);
      std::lock_guard lock(mutex_);
      ++created_[fs::path(p).filename().string()];
    };
    routes.state_changed = [this](WatchState state, const std::string& notice) {
      std::lock_guard lock(mutex_);
      states_.emplace_back(state, notice);
    };
    return std::make_unique<WatchSession>(
        &view_, nullptr, [](const fs::path&, const std::string&) {}, std::move(options), std::move(routes));
  }
  int created(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = created_.find(name);
    return it == created_.end() ? 0 : it->second;
  }
  std::map<std::string, int> all_created() {
    std::lock_guard lock(mutex_);
    return created_;
  }
  bool wait_created(const std::string& name) {
    const bool came = test::wait_until([&] { return created(name) > 0; });
    if (!came) {
      for (const auto& line : capture_.lines()) std::cerr << line << "\n";
    }
    return came;
  }
  bool saw_state(WatchState state) {
    std::lock_guard lock(mutex_);
    return std::any_of(states_.begin(), states_.end(), [&](const auto& s) { return s.first == state; });
  }
  void put_image(const fs::path& path) {
    fs::copy_file(test::fixtures_dir() / "images/photo_640x480.jpg", path, fs::copy_options::overwrite_existing);
    // Each image its own bytes: the same bytes twice are one image to the session.
    std::ofstream(path, std::ios::app | std::ios::binary) << path.filename().string();
  }

  test::TempDir dir_;
  fs::path folder_;
  test::RecordingView view_;
  test::LogCapture capture_;
  std::function<void(const std::string&)> hold_;
  std::mutex mutex_;
  std::map<std::string, int> created_;
  std::vector<std::pair<WatchState, std::string>> states_;
};

// Deleted, then made anew: said so in the view's log and the state; watched again, and an
// image dropped into the new folder is taken in.
TEST_F(WatchSessionTest, AFolderDeletedAndMadeAgainIsWatchedAgain) {
#ifdef _WIN32
  // Wine refuses to delete or rename a folder while its watch handle and lock file are
  // open ("Access denied"); what Windows itself does there is still to be proven.
  GTEST_SKIP() << "removing a watched folder is not proven on Windows yet";
#endif
  auto session = make();
  session->start();
  put_image(folder_ / "before.jpg");
  ASSERT_TRUE(wait_created("before.jpg"));

  fs::remove_all(folder_);
  ASSERT_TRUE(test::wait_until([&] { return session->state() == WatchState::folder_gone; })) << [&] {
    std::string all;
    for (const auto& line : capture_.lines()) all += line + "\n";
    return all;
  }();
  // The state may change a moment before the watcher's thread has logged its line.
  EXPECT_TRUE(test::wait_until([&] { return view_.has(std::string("log|warning|") + kFolderGoneNotice); }));
  EXPECT_TRUE(
      test::wait_until([&] { return capture_.contains("WARNING", "Watched folder is gone: " + folder_.string()); }));

  fs::create_directory(folder_);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::wait_until([&] { return session->state() == WatchState::running; }));
  EXPECT_LT(std::chrono::steady_clock::now() - back, 2s);
  EXPECT_TRUE(view_.has(std::string("log|success|") + kFolderBackNotice));
  EXPECT_TRUE(fs::exists(folder_ / kWatchLockName)) << "the new folder is locked";
  put_image(folder_ / "after.jpg");
  ASSERT_TRUE(wait_created("after.jpg"));
  session->stop();
  EXPECT_EQ(all_created(), (std::map<std::string, int>{{"after.jpg", 1}, {"before.jpg", 1}}));
  EXPECT_TRUE(saw_state(WatchState::folder_gone));
}

// Renamed away and back: the images it held were taken in and are not taken in again; a
// new folder put in its place with images already in it (an update replacing the folder)
// has those taken in by the scan, once.
TEST_F(WatchSessionTest, RenamedAwayAndBackAndReplacedByAFullFolder) {
#ifdef _WIN32
  // Wine refuses to delete or rename a folder while its watch handle and lock file are
  // open ("Access denied"); what Windows itself does there is still to be proven.
  GTEST_SKIP() << "removing a watched folder is not proven on Windows yet";
#endif
  auto session = make();
  session->start();
  put_image(folder_ / "a.jpg");
  ASSERT_TRUE(wait_created("a.jpg"));

  fs::rename(folder_, dir_ / "away");
  ASSERT_TRUE(test::wait_until([&] { return session->state() == WatchState::folder_gone; }));
  fs::rename(dir_ / "away", folder_);
  ASSERT_TRUE(test::wait_until([&] { return session->state() == WatchState::running; }));

  const fs::path staged = dir_ / "staged";
  fs::create_directory(staged);
  put_image(staged / "new1.jpg");
  put_image(staged / "new2.png");
  // A copy of an image already taken in, with the same bytes, is no new image.
  fs::copy_file(folder_ / "a.jpg", staged / "copy_of_a.jpg");
  fs::remove_all(folder_);
  ASSERT_TRUE(test::wait_until([&] { return session->state() == WatchState::folder_gone; }));
  fs::rename(staged, folder_);
  ASSERT_TRUE(test::wait_until([&] { return created("new1.jpg") && created("new2.png"); }));
  std::this_thread::sleep_for(300ms);
  session->stop();
  EXPECT_EQ(all_created(), (std::map<std::string, int>{{"a.jpg", 1}, {"new1.jpg", 1}, {"new2.png", 1}}));
}

// The kernel's queue runs over while the route is held: after it, every file not yet taken
// in is, by a scan, and none twice.
TEST_F(WatchSessionTest, AfterAnOverflowEveryFileIsTakenInOnce) {
  int max_events = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_events;
  if (max_events <= 0 || max_events > 100000) GTEST_SKIP() << "queue limit " << max_events;
  std::atomic<bool> held{true};
  std::atomic<bool> release{false};
  hold_ = [&](const std::string&) {
    if (held.exchange(false)) {
      while (!release.load()) std::this_thread::sleep_for(1ms);
    }
  };
  WatchSession::Options options;
  options.file_types = std::vector<std::string>{".jpg"};
  auto session = make(options);
  session->start();
  put_image(folder_ / "first.jpg");
  ASSERT_TRUE(test::wait_until([&] { return !held.load(); }));
  const int count = max_events + 100;
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder_ / ("f" + std::to_string(i) + ".jpg"), std::ios::binary) << i;
  }
  release = true;
  ASSERT_TRUE(test::wait_until([&] { return all_created().size() == static_cast<size_t>(count) + 1; }, 60s));
  std::this_thread::sleep_for(300ms);
  session->stop();
  const auto seen = all_created();
  EXPECT_EQ(seen.size(), static_cast<size_t>(count) + 1);
  for (const auto& [name, times] : seen) ASSERT_EQ(times, 1) << name;
  EXPECT_TRUE(capture_.contains("WARNING", "Folder events were lost (event queue overflow) in: " + folder_.string()));
}

// No event ever comes: the periodic listing finds the image, takes it in once, and says
// once that events are unreliable there. Files there at the start are left alone.
TEST_F(WatchSessionTest, TheListingFindsImagesWhoseEventsNeverCame) {
  put_image(folder_ / "old.jpg");
  WatchSession::Options options;
  options.reconcile_period = 100ms;
  options.make_watcher = [] { return std::make_unique<DeafWatcher>(); };
  auto session = make(options);
  session->start();
  put_image(folder_ / "one.jpg");
  ASSERT_TRUE(wait_created("one.jpg"));
  put_image(folder_ / "two.jpg");
  ASSERT_TRUE(wait_created("two.jpg"));
  std::this_thread::sleep_for(400ms);
  session->stop();
  EXPECT_EQ(all_created(), (std::map<std::string, int>{{"one.jpg", 1}, {"two.jpg", 1}}));
  int told = 0;
  for (const auto& line : capture_.lines()) told += line.rfind("WARNING Folder events are unreliable in ", 0) == 0;
  EXPECT_EQ(told, 1);
}

#ifdef __linux__
// A volume mounted over the watched path, then unmounted: each time the folder at the path
// is another one, and the session watches whichever stands there.
TEST_F(WatchSessionTest, AVolumeMountedOverThePathAndUnmountedIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto session = make();
  session->start();
  if (::mount("tessaweave-test", folder_.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(folder_ / kWatchLockName); }))
      << "watched again on the mounted volume";
  put_image(folder_ / "on_tmpfs.jpg");
  EXPECT_TRUE(wait_created("on_tmpfs.jpg"));
  session->stop();
  ASSERT_EQ(::umount(folder_.c_str()), 0) << std::strerror(errno);
  EXPECT_TRUE(saw_state(WatchState::folder_gone));

  session = make();
  session->start();
  ASSERT_EQ(::mount("tessaweave-test", folder_.c_str(), "tmpfs", 0, "size=4m"), 0);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(folder_ / kWatchLockName); }));
  ASSERT_EQ(::umount2(folder_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(folder_ / kWatchLockName); }))
      << "back on the folder under the mount";
  put_image(folder_ / "under.jpg");
  EXPECT_TRUE(wait_created("under.jpg"));
  session->stop();
}
#endif

}  // namespace
}  // namespace tessaweave
