// The platform's folder notifier (inotify on Linux, ReadDirectoryChangesW on Windows)
// driven by real file operations; the same expectations on both systems.
#include "platform/folder_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "support/test_files.h"
#include "support/wine.h"
#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tessaweave::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of one event's four fields, kept after the callback that delivered it has returned. The
// defaulted equality compares all four, so a test that matches a whole Seen also pins the empty
// destination and the folder flag.
struct Seen {
  FolderEventKind kind;
  std::string src;
  std::string dest;
  bool is_directory;
  bool operator==(const Seen&) const = default;
};

// GoogleTest prints events through this in failure messages. The kind's numeric value indexes the
// table, so the table must keep the enum's order: created, modified, deleted, moved. A folder move
// reads "moved /w/a -> /w/b (folder)".
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  static const char* names[] = {"created", "modified", "deleted", "moved"};
  return os << names[static_cast<int>(s.kind)] << " " << s.src << (s.dest.empty() ? "" : " -> " + s.dest)
            << (s.is_directory ? " (folder)" : "");
}

// Filled from the watcher's thread and read from the test's thread, so both lists are touched only
// under mutex_. One condition variable serves events and warnings alike; each waiter re-checks its
// own condition after a wake-up.
class Recording final : public FolderEventHandler {
 public:
  void on_any_event(const FolderEvent& e) override {
    // The hook runs before the lock is taken: a hook that blocks holds up delivery but leaves
    // seen() and the waits usable. The event is recorded only once the hook returns.
    if (hook) hook(e);
    std::lock_guard lock(mutex_);
    seen_.push_back({e.kind, e.src_path, e.dest_path, e.is_directory});
    cv_.notify_all();
  }
  void on_warning(const std::string& message) override {
    std::lock_guard lock(mutex_);
    warnings_.push_back(message);
    cv_.notify_all();
  }
  // Checks the whole history, so an event that arrived before the call counts too; false means the
  // limit passed. The predicate runs with mutex_ held and must use the vector it is given: calling
  // seen() or warnings() from inside it would deadlock.
  bool wait_for(const std::function<bool(const std::vector<Seen>&)>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done(seen_); });
  }
  bool wait_for_warning(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return !warnings_.empty(); });
  }
  // Returns a copy, so a test can walk it while the watcher's thread goes on appending.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  // Read without the lock on the watcher's thread, so it has to be set before watch() starts that
  // thread.
  std::function<void(const FolderEvent&)> hook;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::vector<std::string> warnings_;
};

// Wine watches a subtree through inotify and loses a folder's watch when the folder is
// renamed; Windows itself keeps watching it.
bool loses_renamed_folders() { return test::running_under_wine(); }

// Matches all four fields, where has_kind leaves out the destination and the folder flag. For a
// move, has_kind compares the old name.
bool has(const std::vector<Seen>& v, const Seen& s) { return std::find(v.begin(), v.end(), s) != v.end(); }
bool has_kind(const std::vector<Seen>& v, FolderEventKind kind, const std::string& path) {
  return std::any_of(v.begin(), v.end(), [&](const Seen& s) { return s.kind == kind && s.src == path; });
}

// The stream closes on return, so the content has reached the file before the test's next step. An
// existing file is truncated in place and keeps its identity, which makes a second write a
// modification and not a creation.
void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  // Whatever a test puts in the folder before this call is existing content and is not expected as
  // a created event. The call replaces watcher_, so a test that calls it twice stops and joins the
  // earlier watcher first.
  void watch(bool recursive) {
    watcher_ = FolderWatcher::make();
    watcher_->schedule(handler_, dir_.path(), recursive);
    watcher_->start();
  }
  // Runs after a failed ASSERT as well, so the thread is ended on that path too. Tests that
  // stopped the watcher themselves reach stop() and join() a second time, which both must accept;
  // a watcher that was reset or never made is skipped.
  void TearDown() override {
    if (watcher_) {
      watcher_->stop();
      EXPECT_TRUE(watcher_->join(5s));
    }
  }
  // The path text the notifier reports for an entry below the watch folder.
  std::string p(const std::string& utf8_rel) const {
    // Expected paths are compared as exact text, so the separators must be the system's own: on
    // Windows "old/x.jpg" has to become "old\x.jpg".
    return utf8_from_path((dir_.path() / path_from_utf8(utf8_rel)).make_preferred());
  }
  fs::path f(const std::string& utf8_rel) const { return dir_.path() / path_from_utf8(utf8_rel); }

  // Members are destroyed in reverse order: the watcher goes first, then the handler, and the
  // folders last.
  test::TempDir dir_;
  test::TempDir outside_;
  std::shared_ptr<Recording> handler_ = std::make_shared<Recording>();
  std::unique_ptr<FolderWatcher> watcher_;
};

TEST_F(FolderWatcherTest, CreateModifyDeleteOfAFile) {
  watch(false);
  write(f("photo.png"), "first");
  ASSERT_TRUE(handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::created, p("photo.png")); }));
  write(f("photo.png"), "second, longer");
  ASSERT_TRUE(handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::modified, p("photo.png")); }));
  fs::remove(f("photo.png"));
  ASSERT_TRUE(handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::deleted, p("photo.png")); }));
  const auto v = handler_->seen();
  // Only the two ends are fixed, since the number of modified events a write causes is not the
  // same everywhere.
  EXPECT_EQ(v.front(), (Seen{FolderEventKind::created, p("photo.png"), "", false}));
  EXPECT_EQ(v.back(), (Seen{FolderEventKind::deleted, p("photo.png"), "", false}));
}

TEST_F(FolderWatcherTest, RenameInsideIsOneMovedEventAndMovesAcrossTheEdgeAreCreateOrDelete) {
  // Both files are made before the watch starts, so the first event recorded can be the rename
  // itself.
  write(f("a.txt"), "x");
  write(outside_ / "in.jpg", "x");
  watch(false);
  fs::rename(f("a.txt"), f("b.jpg"));
  fs::rename(outside_ / "in.jpg", f("in.jpg"));
  fs::rename(f("b.jpg"), outside_ / "gone.jpg");
  // Events arrive in order: once the marker is seen, the three renames before it have been
  // delivered. The list is then at least four long, and longer if writing the marker brings more
  // than its creation.
  write(f("marker"), "");
  ASSERT_TRUE(handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::created, p("marker")); }));
  const auto v = handler_->seen();
  ASSERT_GE(v.size(), 4u);
  EXPECT_EQ(v[0], (Seen{FolderEventKind::moved, p("a.txt"), p("b.jpg"), false}));
  EXPECT_EQ(v[1], (Seen{FolderEventKind::created, p("in.jpg"), "", false}));
  EXPECT_EQ(v[2], (Seen{FolderEventKind::deleted, p("b.jpg"), "", false}));
}

TEST_F(FolderWatcherTest, SubfoldersAreWatchedOnlyWhenAsked) {
  fs::create_directory(f("old"));
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "flat");
    // A fresh recorder for each pass, so that the recursive pass cannot be satisfied by events
    // from the flat one.
    handler_ = std::make_shared<Recording>();
    watch(recursive);
    // The names differ between passes because old/new-f.jpg stays behind after the first; writing
    // the same name again would not create a file.
    const std::string folder = recursive ? "new-r" : "new-f";
    // Each step waits for a marker in the watch folder: a folder renamed or removed
    // before the notifier reached it cannot be followed on any system.
    int step = 0;
    // The wait looks at the whole history, so each marker needs its own number: a reused name
    // would match at once. Markers lie directly in the watch folder, where the flat pass reports
    // them too.
    const auto settle = [&] {
      const std::string marker = folder + ".marker" + std::to_string(++step);
      write(f(marker), "");
      return handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::created, p(marker)); });
    };
    fs::create_directory(f(folder));
    write(f(folder + "/inner.jpg"), "x");
    write(f("old/" + folder + ".jpg"), "x");
    ASSERT_TRUE(settle());
    fs::rename(f(folder), f(folder + "-renamed"));
    write(f(folder + "-renamed/after.jpg"), "x");
    ASSERT_TRUE(settle());
    fs::remove_all(f(folder + "-renamed"));
    ASSERT_TRUE(settle());
    const auto v = handler_->seen();
    SCOPED_TRACE(::testing::PrintToString(v));
    // The folder is itself an entry of the watch folder, so its own events are due in both passes;
    // only what happens inside it depends on the recursive flag.
    EXPECT_TRUE(has(v, {FolderEventKind::created, p(folder), "", true}));
    EXPECT_TRUE(has(v, {FolderEventKind::moved, p(folder), p(folder + "-renamed"), true}));
    EXPECT_TRUE(has(v, {FolderEventKind::deleted, p(folder + "-renamed"), "", true}));
    // Comparing with the flag checks both directions: the recursive pass must report the file and
    // the flat pass must not.
    EXPECT_EQ(has_kind(v, FolderEventKind::created, p(folder + "/inner.jpg")), recursive);
    EXPECT_EQ(has_kind(v, FolderEventKind::created, p("old/" + folder + ".jpg")), recursive);
    // After its rename the folder's new name is what its entries are reported under.
    if (!loses_renamed_folders()) {
      EXPECT_EQ(has_kind(v, FolderEventKind::created, p(folder + "-renamed/after.jpg")), recursive);
      EXPECT_EQ(has_kind(v, FolderEventKind::deleted, p(folder + "-renamed/after.jpg")), recursive);
    }
    watcher_->stop();
    ASSERT_TRUE(watcher_->join(5s));
  }
}

TEST_F(FolderWatcherTest, ArabicCjkAndEmojiNamesArriveAsUtf8) {
  const std::vector<std::string> names = {"\xd9\x85\xd8\xad\xd9\x85\xd8\xaf",  // محمد
                                          "\xe5\x9b\xbe\xe7\x89\x87.png",      // 图片.png
                                          "\xf0\x9f\x8e\xa8 art.jpg"};         // 🎨 art.jpg
  // Made before the watch, so the recursive watch has to cover a folder that was already there.
  fs::create_directory(f(names[0]));
  watch(true);
  for (const auto& name : names) write(f(names[0] + "/" + name), "x");
  // The file moves from a watched subfolder up into the watch folder. Both ends are inside the
  // tree, so one moved event is due, not a deletion and a creation.
  fs::rename(f(names[0] + "/" + names[2]), f(names[2]));
  // Kept in a variable so that a failure can print the events that did arrive.
  const bool moved =
      handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::moved, p(names[0] + "/" + names[2])); });
  const auto v = handler_->seen();
  ASSERT_TRUE(moved) << ::testing::PrintToString(v);
  for (const auto& name : names) {
    EXPECT_TRUE(has_kind(v, FolderEventKind::created, p(names[0] + "/" + name))) << name;
  }
  EXPECT_TRUE(has(v, {FolderEventKind::moved, p(names[0] + "/" + names[2]), p(names[2]), false}));
}

TEST_F(FolderWatcherTest, BurstOfAThousandFilesLosesNothing) {
  watch(false);
  std::set<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "burst_" + std::to_string(i) + ".jpg";
    write(f(name), "x");
    expected.insert(p(name));
  }
  // Demands equality, so an unexpected created name fails as much as a lost one. Repeated events
  // for one file collapse in the set and are not noticed here.
  const auto all_created = [&](const std::vector<Seen>& v) {
    std::set<std::string> created;
    for (const auto& s : v)
      if (s.kind == FolderEventKind::created) created.insert(s.src);
    return created == expected;
  };
  EXPECT_TRUE(handler_->wait_for(all_created, 30s));
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(handler_->warnings().empty()) << handler_->warnings().front();
}

TEST_F(FolderWatcherTest, StopWakesAnIdleThreadAtOnce) {
  watch(true);
  const auto before = std::chrono::steady_clock::now();
  // No file has been touched, so there is no event to wake the thread; stop() must do it.
  watcher_->stop();
  EXPECT_TRUE(watcher_->join(5s));
  // Far below any polling interval that would be noticed; generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(FolderWatcherTest, StopEndsTheThreadWithinTheLimitEvenWhileIdle) {
  watch(true);
  write(f("one.jpg"), "x");
  ASSERT_TRUE(handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::created, p("one.jpg")); }));
  watcher_->stop();
  EXPECT_TRUE(watcher_->join(5s));
  // Nothing is delivered after stop.
  const auto before = handler_->seen().size();
  // The count was taken after the join, so any growth during the pause would be an event delivered
  // by a stopped watcher.
  write(f("two.jpg"), "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(handler_->seen().size(), before);
  watcher_.reset();
}

// A reaction that hangs must not hang whoever drops the watcher: join() gives up at its limit, and
// destroying the object neither waits for the thread nor takes away what it still uses.
TEST_F(FolderWatcherTest, StopFromABlockedReactionLeavesTheObjectFreeToGo) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  handler_->hook = [&](const FolderEvent&) {
    entered.store(true);
    while (!release.load()) std::this_thread::sleep_for(5ms);
  };
  watch(false);
  write(f("held.jpg"), "x");
  // Waits up to 10 seconds (1000 times 10 ms) for the thread to be inside the hook; stopping
  // earlier would test an idle thread instead.
  for (int i = 0; i < 1000 && !entered.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(entered.load());
  watcher_->stop();
  EXPECT_FALSE(watcher_->join(100ms));
  watcher_.reset();  // the thread still runs and owns what it needs
  release.store(true);
  // The hook refers to this test's local flags, so the thread is given time to leave it before
  // they go out of scope.
  std::this_thread::sleep_for(200ms);
}

TEST_F(FolderWatcherTest, MissingFolderOrFileCannotBeWatched) {
  write(f("file.txt"), "x");
  for (const auto& target : {f("missing"), f("file.txt")}) {
    SCOPED_TRACE(utf8_from_path(target));
    // A local watcher keeps watcher_ empty, so TearDown has nothing to stop. schedule() takes the
    // bad target without complaint; the error is expected from start(), and join() must still
    // succeed afterwards.
    auto watcher = FolderWatcher::make();
    watcher->schedule(handler_, target, false);
    try {
      watcher->start();
      ADD_FAILURE() << "no error";
    } catch (const FolderWatchError& e) {
      EXPECT_NE(std::string(e.what()).find(utf8_from_path(target)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(watcher->join(1s));
  }
}

// A rename is reported in two halves, and here the new name never comes. No marker is written,
// because a following event could end the wait for it; the notifier has to give up waiting by
// itself.
TEST_F(FolderWatcherTest, LoneMoveOutIsReportedWithoutAFollowingEvent) {
  write(f("a.jpg"), "x");
  watch(false);
  fs::rename(f("a.jpg"), outside_ / "a.jpg");
  EXPECT_TRUE(handler_->wait_for([&](auto& v) { return has(v, {FolderEventKind::deleted, p("a.jpg"), "", false}); }));
}

#ifndef _WIN32
// inotify has no recursive watch: a new subfolder's first files arrive before its watch
// exists, so the notifier scans each folder as it adds the watch.
TEST_F(FolderWatcherTest, RecursiveWatchesNewNestedFoldersAndMissesNoEarlyFile) {
  fs::create_directory(f("old"));
  watch(true);
  write(f("old/a.jpg"), "x");
  // The whole tree appears at once, faster than a watch can be added for each level.
  fs::create_directories(f("n1/n2/n3"));
  std::vector<std::string> files;
  for (const char* rel : {"n1/f1.jpg", "n1/n2/f2.jpg", "n1/n2/n3/f3.jpg"}) {
    write(f(rel), "x");
    files.push_back(p(rel));
  }
  // Files keep landing while the new folder's watch is added and scanned.
  fs::create_directory(f("busy"));
  // Adding 1000 gives every name four digits, 1000.jpg to 1299.jpg.
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "busy/" + std::to_string(1000 + i) + ".jpg";
    write(f(rel), "");
    files.push_back(p(rel));
  }
  // A tree moved in from outside is reported entry by entry.
  fs::create_directories(outside_ / "t/u");
  write(outside_ / "t/u/deep.jpg", "x");
  // The rename is one operation on "t" alone. The file two levels down causes no event of its own,
  // so it can only be found by scanning.
  fs::rename(outside_ / "t", f("t"));
  files.push_back(p("t/u/deep.jpg"));
  files.push_back(p("old/a.jpg"));
  ASSERT_TRUE(handler_->wait_for([&](auto& v) {
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& file) { return has_kind(v, FolderEventKind::created, file); });
  })) << ::testing::PrintToString(handler_->seen());

  // Each file exactly once, even when the scan and the watch both saw it.
  const auto v = handler_->seen();
  // The wait above is content with one event per file; this count catches a file reported by both
  // the scan and the watch.
  for (const auto& file : files) {
    EXPECT_EQ(std::count_if(v.begin(), v.end(),
                            [&](const Seen& s) { return s.kind == FolderEventKind::created && s.src == file; }),
              1)
        << file;
  }
  if (loses_renamed_folders()) return;

  // The new folders keep being watched, also after a rename of a folder inside the tree.
  const auto before_rename = handler_->seen().size();
  fs::rename(f("n1"), f("m1"));
  write(f("m1/n2/n3/late.jpg"), "x");
  ASSERT_TRUE(
      handler_->wait_for([&](auto& w) { return has_kind(w, FolderEventKind::created, p("m1/n2/n3/late.jpg")); }));
  EXPECT_EQ(handler_->seen().at(before_rename), (Seen{FolderEventKind::moved, p("n1"), p("m1"), true}));

  // A subfolder moved out is no longer watched.
  fs::rename(f("m1"), outside_ / "m1");
  write(outside_ / "m1/after.jpg", "x");
  // Written after the file in the moved-out folder, so once the marker arrives, an event for
  // after.jpg would already be in the list.
  write(f("marker"), "");
  ASSERT_TRUE(handler_->wait_for([&](auto& w) { return has_kind(w, FolderEventKind::created, p("marker")); }));
  const auto w = handler_->seen();
  EXPECT_TRUE(has(w, {FolderEventKind::deleted, p("m1"), "", true}));
  for (const auto& s : w) EXPECT_EQ(s.src.find("after"), std::string::npos) << s;
}

// inotify tells when the watched folder itself goes away; the thread then ends by itself.
TEST_F(FolderWatcherTest, WatchedFolderRemovedStopsDeliveryWithAWarning) {
  // A folder below dir_, so that it can be removed while the fixture's own folder stays. watch()
  // always takes dir_ itself, hence the separate setup.
  const fs::path folder = dir_ / "watched";
  fs::create_directory(folder);
  watcher_ = FolderWatcher::make();
  watcher_->schedule(handler_, folder, false);
  watcher_->start();
  fs::remove_all(folder);
  ASSERT_TRUE(handler_->wait_for_warning());
  EXPECT_EQ(handler_->warnings().front(), "Watched folder is gone: " + utf8_from_path(folder));
  // Recreating the folder brings nothing.
  fs::create_directory(folder);
  // An inotify watch belongs to the folder's inode, not to its path, so a new folder of the same
  // name is not covered. The stop() that follows meets a thread that has already ended and must
  // still work.
  write(folder / "x.jpg", "x");
  watcher_->stop();
  EXPECT_TRUE(watcher_->join(5s));
  for (const auto& s : handler_->seen()) EXPECT_EQ(s.src.find("x.jpg"), std::string::npos) << s;
}

// The kernel's queue runs over while the reaction is held; the loss is reported and
// delivery goes on afterwards.
TEST_F(FolderWatcherTest, QueueOverflowIsReportedAndDeliveryGoesOn) {
  int max_events = 0;
  // If the limit cannot be read, max_events is not positive and the test is skipped. The upper
  // bound keeps the number of files to create reasonable.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_events;
  if (max_events <= 0 || max_events > 100000) GTEST_SKIP() << "queue limit " << max_events;
  std::atomic<bool> held{true};
  std::atomic<bool> release{false};
  handler_->hook = [&](const FolderEvent&) {
    // exchange() returns true only for the first event, so the thread blocks once and later events
    // pass straight through.
    if (held.exchange(false)) {
      while (!release.load()) std::this_thread::sleep_for(1ms);
    }
  };
  watch(false);
  write(f("first"), "");
  for (int i = 0; i < 1000 && held.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(held.load());
  // Nothing reads the queue while the thread is held, and each new file adds at least one event,
  // so 100 files more than the limit must overflow it. A limit of 16384 means 16484 files.
  for (int i = 0; i < max_events + 100; ++i) {
    const int fd = ::open(f("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  release = true;
  ASSERT_TRUE(handler_->wait_for_warning());
  EXPECT_EQ(handler_->warnings().front(),
            "Folder events were lost (event queue overflow) in: " + utf8_from_path(dir_.path()));
  // Created only after the warning has arrived, so seeing it proves that delivery resumed after
  // the loss.
  write(f("after"), "");
  EXPECT_TRUE(handler_->wait_for([&](auto& v) { return has_kind(v, FolderEventKind::created, p("after")); }));
}
#endif

#ifdef _WIN32
// The system's buffer runs over when the reactions fall far behind; the loss must be
// reported the way an inotify queue overflow is.
TEST_F(FolderWatcherTest, EventsLostWhileTheReactionIsBlockedAreReportedAsOverflow) {
  std::atomic<bool> release{false};
  // Every event blocks until release is set, so the system's buffer fills while the first one is
  // held.
  handler_->hook = [&](const FolderEvent&) {
    while (!release.load()) std::this_thread::sleep_for(5ms);
  };
  watch(false);
  // Long names fill the buffer with fewer files, as each change record carries the name in UTF-16.
  // With at least 201 characters, or 402 bytes, 600 files come to over 241,000 bytes of names
  // alone.
  const std::string padding(200, 'n');
  for (int i = 0; i < 600; ++i) write(f(padding + std::to_string(i)), "x");
  release.store(true);
  ASSERT_TRUE(handler_->wait_for_warning(20s));
  EXPECT_NE(handler_->warnings().front().find("Folder events were lost (event queue overflow) in: "),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace tessaweave::platform
