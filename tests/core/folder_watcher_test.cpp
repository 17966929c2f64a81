// The inotify notifier driven by real file operations in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/monitor_test_util.h"
#include "platform/folder_watcher.h"
#include "support/test_support.h"

namespace tessaweave::platform {
namespace {

using test::Recorder;
namespace fs = std::filesystem;

// One event as plain values. Tests build it by position, so the member order matters, and the
// defaulted comparison also covers dest, which has to be empty in an expected event that is not a
// move.
struct Seen {
  FolderEventKind kind;
  std::string src;
  std::string dest;
  bool is_directory;
  bool operator==(const Seen&) const = default;
};

// The names are picked by the enum's numeric value, so their order has to follow FolderEventKind,
// and a fifth kind would index past the array. A renamed folder prints as "moved a -> b [dir]".
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  static const char* names[] = {"created", "modified", "deleted", "moved"};
  os << names[static_cast<int>(s.kind)] << " " << s.src;
  if (!s.dest.empty()) os << " -> " << s.dest;
  return os << (s.is_directory ? " [dir]" : "");
}

// Puts the four kinds of event into one list, so their order across kinds can be checked. Warnings
// go to the logger instead, where a test finds them through LogCapture.
class RecordingHandler final : public FolderEventHandler {
 public:
  void on_created(const FolderEvent& e) override { add(e); }
  void on_modified(const FolderEvent& e) override { add(e); }
  void on_deleted(const FolderEvent& e) override { add(e); }
  void on_moved(const FolderEvent& e) override { add(e); }
  void on_warning(const std::string& message) override { logger().warning(message); }
  Recorder<Seen> seen;
  // Read without a lock on the thread that delivers events, so a test has to set it before
  // watch().
  std::function<void(const FolderEvent&)> hook;

 private:
  void add(const FolderEvent& e) {
    // The hook runs before the event is recorded, so a hook that blocks holds back both the record
    // and the events behind it.
    if (hook) hook(e);
    seen.add({e.kind, e.src_path, e.dest_path, e.is_directory});
  }
};

bool has(const std::vector<Seen>& v, const Seen& s) { return std::find(v.begin(), v.end(), s) != v.end(); }
bool has_kind_for(const std::vector<Seen>& v, FolderEventKind kind, const std::string& path) {
  return std::any_of(v.begin(), v.end(), [&](const Seen& s) { return s.kind == kind && s.src == path; });
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  // An empty folder stands for dir_. Files a test makes before this call are expected to bring no
  // created event.
  void watch(bool recursive, const fs::path& folder = {}) {
    watcher_ = FolderWatcher::make();
    watcher_->schedule(handler_, folder.empty() ? dir_.path() : folder, recursive);
    watcher_->start();
  }
  void TearDown() override {
    // Set first, because a failed assertion can end the overflow test while its hook still spins
    // on this flag; the join below would then run out its 5 s. watcher_ is null in a test that
    // never calls watch().
    released_ = true;
    if (watcher_) {
      watcher_->stop();
      EXPECT_TRUE(watcher_->join(std::chrono::seconds(5)));
    }
  }
  std::string p(const std::string& rel) const { return (dir_.path() / rel).string(); }

  test::TempDir dir_;
  test::TempDir outside_;
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  std::unique_ptr<FolderWatcher> watcher_;
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
};

TEST_F(FolderWatcherTest, NewFileIsCreatedThenModifiedAndDeleteIsReported) {
  watch(false);
  test::write_like_cp(p("photo.png"));
  ASSERT_TRUE(
      handler_->seen.wait_for([&](auto& v) { return has_kind_for(v, FolderEventKind::modified, p("photo.png")); }));
  fs::remove(p("photo.png"));
  ASSERT_TRUE(
      handler_->seen.wait_for([&](auto& v) { return has_kind_for(v, FolderEventKind::deleted, p("photo.png")); }));
  const auto v = handler_->seen.items();
  // The 64 KiB are written in 8 chunks, and how many modified events they bring is not fixed, so
  // just the first and the last event are compared.
  EXPECT_EQ(v.front(), (Seen{FolderEventKind::created, p("photo.png"), "", false}));
  EXPECT_EQ(v.back(), (Seen{FolderEventKind::deleted, p("photo.png"), "", false}));
}

TEST_F(FolderWatcherTest, RenameInsideIsOneMovedEventAndMovesAcrossTheEdgeAreCreateOrDelete) {
  test::write_file(p("a.txt"), "x");
  test::write_file(outside_ / "in.jpg", "x");
  watch(false);
  fs::rename(p("a.txt"), p("b.jpg"));
  // fs::rename cannot cross file systems, so dir_ and outside_ have to lie on the same one.
  fs::rename(outside_ / "in.jpg", p("in.jpg"));
  fs::rename(p("b.jpg"), outside_ / "gone.jpg");
  // Made last as an end mark: events come in the order of the operations, so once the marker is
  // seen the three renames are already recorded. Writing it may bring more than one event, hence
  // "at least 4" below.
  test::write_file(p("marker"), "");
  ASSERT_TRUE(handler_->seen.wait_for([&](auto& v) { return has_kind_for(v, FolderEventKind::created, p("marker")); }));
  const auto v = handler_->seen.items();
  ASSERT_GE(v.size(), 4u);
  EXPECT_EQ(v[0], (Seen{FolderEventKind::moved, p("a.txt"), p("b.jpg"), false}));
  EXPECT_EQ(v[1], (Seen{FolderEventKind::created, p("in.jpg"), "", false}));
  EXPECT_EQ(v[2], (Seen{FolderEventKind::deleted, p("b.jpg"), "", false}));
}

TEST_F(FolderWatcherTest, LoneMoveOutIsReportedWithoutAFollowingEvent) {
  test::write_file(p("a.jpg"), "x");
  watch(false);
  // The kernel reports a move out as the first half of a pair whose second half never comes. No
  // marker is written here, since any later event could hide a watcher that waits for the next one
  // before it reports.
  fs::rename(p("a.jpg"), outside_ / "a.jpg");
  EXPECT_TRUE(handler_->seen.wait_for([&](auto& v) {
    return has(v, {FolderEventKind::deleted, p("a.jpg"), "", false});
  }));
}

TEST_F(FolderWatcherTest, NonRecursiveIgnoresWhatHappensInSubfolders) {
  fs::create_directory(p("sub"));
  watch(false);
  test::write_file(p("sub/inner.jpg"), "x");
  // The new folder is itself an entry of the watched one, so its creation is reported with
  // is_directory set; only what happens inside it stays silent.
  fs::create_directory(p("new"));
  test::write_file(p("new/inner.jpg"), "x");
  test::write_file(p("marker"), "");
  ASSERT_TRUE(handler_->seen.wait_for([&](auto& v) { return has_kind_for(v, FolderEventKind::created, p("marker")); }));
  const auto v = handler_->seen.items();
  EXPECT_TRUE(has(v, {FolderEventKind::created, p("new"), "", true}));
  for (const auto& s : v) EXPECT_EQ(s.src.find("inner"), std::string::npos) << s;
}

TEST_F(FolderWatcherTest, RecursiveWatchesNewNestedFoldersAndMissesNoEarlyFile) {
  fs::create_directory(p("old"));
  watch(true);
  test::write_file(p("old/a.jpg"), "x");
  // The whole tree appears at once, faster than a watch can be added for each level.
  fs::create_directories(p("n1/n2/n3"));
  std::vector<std::string> files;
  for (const char* rel : {"n1/f1.jpg", "n1/n2/f2.jpg", "n1/n2/n3/f3.jpg"}) {
    test::write_file(p(rel), "x");
    files.push_back(p(rel));
  }
  // Files keep landing while the new folder's watch is added and scanned.
  fs::create_directory(p("busy"));
  for (int i = 0; i < 300; ++i) {
    files.push_back(p(fmt::format("busy/{:03}.jpg", i)));
    test::write_file(files.back(), "");
  }
  // A tree moved in from outside is reported entry by entry.
  fs::create_directories(outside_ / "t/u");
  test::write_file(outside_ / "t/u/deep.jpg", "x");
  // The kernel sends one event for t and none for what it holds, so deep.jpg can be reported only
  // if the watcher scans the folder that arrived.
  fs::rename(outside_ / "t", p("t"));
  files.push_back(p("t/u/deep.jpg"));
  files.push_back(p("old/a.jpg"));
  // Waits for 305 paths: 3 under n1, 300 in busy, and one each in t/u and old.
  ASSERT_TRUE(handler_->seen.wait_for([&](auto& v) {
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& f) { return has_kind_for(v, FolderEventKind::created, f); });
  })) << ::testing::PrintToString(handler_->seen.items());

  // Each file exactly once, even when the scan and the watch both saw it.
  const auto v = handler_->seen.items();
  for (const auto& f : files) {
    EXPECT_EQ(std::count_if(v.begin(), v.end(),
                            [&](const Seen& s) { return s.kind == FolderEventKind::created && s.src == f; }),
              1)
        << f;
  }

  // The new folders keep being watched, also after a rename of a folder inside the tree.
  handler_->seen.clear();
  fs::rename(p("n1"), p("m1"));
  // The file lies two levels below the renamed folder, so its path comes out right only if the
  // watches on n2 and n3 follow the new name too.
  test::write_file(p("m1/n2/n3/late.jpg"), "x");
  ASSERT_TRUE(handler_->seen.wait_for(
      [&](auto& w) { return has_kind_for(w, FolderEventKind::created, p("m1/n2/n3/late.jpg")); }));
  EXPECT_EQ(handler_->seen.items().front(), (Seen{FolderEventKind::moved, p("n1"), p("m1"), true}));

  // A subfolder moved out is no longer watched.
  fs::rename(p("m1"), outside_ / "m1");
  // A watch belongs to the folder itself and not to its path, so one left in place would still
  // report this file, under the old name.
  test::write_file(outside_ / "m1/after.jpg", "x");
  test::write_file(p("marker"), "");
  ASSERT_TRUE(handler_->seen.wait_for([&](auto& w) { return has_kind_for(w, FolderEventKind::created, p("marker")); }));
  const auto w = handler_->seen.items();
  EXPECT_TRUE(has(w, {FolderEventKind::deleted, p("m1"), "", true}));
  for (const auto& s : w) EXPECT_EQ(s.src.find("after"), std::string::npos) << s;
}

TEST_F(FolderWatcherTest, WatchedFolderRemovedStopsDeliveryWithAWarning) {
  test::LogCapture capture;
  const fs::path folder = dir_ / "watched";
  fs::create_directory(folder);
  watch(false, folder);
  fs::remove_all(folder);
  const std::string warning = "WARNING Watched folder is gone, no further changes are reported: " + folder.string();
  EXPECT_TRUE(test::wait_until([&] {
    auto lines = capture.lines();
    return std::find(lines.begin(), lines.end(), warning) != lines.end();
  }));
  // The thread has ended by itself; recreating the folder brings nothing.
  fs::create_directory(folder);
  test::write_file(folder / "x.jpg", "x");
  // Called although the thread is already done, and TearDown repeats both calls, so stop() and
  // join() have to bear being called again.
  watcher_->stop();
  EXPECT_TRUE(watcher_->join(std::chrono::seconds(5)));
  for (const auto& s : handler_->seen.items()) EXPECT_EQ(s.src.find("x.jpg"), std::string::npos) << s;
}

TEST_F(FolderWatcherTest, QueueOverflowIsLoggedAndDeliveryGoesOn) {
  int max_events = 0;
  // If the limit cannot be read, max_events stays 0 and the test is skipped. It is also skipped
  // above 100000, as the loop below makes more files than the limit.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_events;
  if (max_events <= 0 || max_events > 100000) GTEST_SKIP() << "queue limit " << max_events;
  test::LogCapture capture;
  // Hold the thread in the first callback while the kernel queue fills up.
  handler_->hook = [this](const FolderEvent&) {
    // exchange() returns true for one callback only. That callback blocks here, and the cleared
    // flag tells the test that the thread is inside the hook; later callbacks pass straight
    // through.
    if (held_.exchange(false)) {
      while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  held_ = true;
  watch(false);
  test::write_file(p("first"), "");
  ASSERT_TRUE(test::wait_until([&] { return !held_.load(); }));
  // Each new file queues at least one event while nobody reads, so 100 more than the limit must
  // overflow: a limit of 16384 gives 16484 files.
  for (int i = 0; i < max_events + 100; ++i) {
    const int fd = ::open(p(fmt::format("f{}", i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  released_ = true;
  const std::string warning = "WARNING Folder events were lost (event queue overflow) in: " + dir_.path().string();
  EXPECT_TRUE(test::wait_until([&] {
    auto lines = capture.lines();
    return std::find(lines.begin(), lines.end(), warning) != lines.end();
  }));
  test::write_file(p("after"), "");
  EXPECT_TRUE(handler_->seen.wait_for([&](auto& v) { return has_kind_for(v, FolderEventKind::created, p("after")); }));
}

TEST_F(FolderWatcherTest, StartFailsForAFileOrAMissingFolder) {
  test::write_file(p("file"), "x");
  for (const fs::path& bad : {dir_ / "file", dir_ / "missing"}) {
    // A local watcher leaves watcher_ null, so TearDown has nothing to stop. The error has to name
    // the folder, and join() has to succeed even though start() threw.
    auto watcher = FolderWatcher::make();
    watcher->schedule(handler_, bad, true);
    try {
      watcher->start();
      ADD_FAILURE() << "no error for " << bad;
    } catch (const FolderWatchError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(watcher->join(std::chrono::seconds(1)));
  }
}

TEST_F(FolderWatcherTest, StopWakesAnIdleThreadAtOnce) {
  watch(true);
  const auto before = std::chrono::steady_clock::now();
  watcher_->stop();
  EXPECT_TRUE(watcher_->join(std::chrono::seconds(5)));
  // Far below any polling interval that would be noticed; generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tessaweave::platform
