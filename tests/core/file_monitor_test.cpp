// FileMonitor and FileMonitorHandler on real folders: the filter, the reactions with their
// log lines, the life cycle and the scope guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "core/file_monitor.h"
#include "core/monitor_test_util.h"
#include "core/path_match.h"
#include "base/path_text.h"
#include "support/test_support.h"

namespace tessaweave {

// The filter, which only the handler itself calls.
struct FileMonitorHandlerTestAccess {
  static bool should_process(const FileMonitorHandler& h, const std::string& path) { return h._should_process(path); }
};
namespace {

namespace fs = std::filesystem;
using test::Recorder;
using Strings = std::vector<std::string>;

// Counts whole lines, level word included, not parts of them. The cast turns the signed result of
// std::count into the unsigned type the tests compare with.
size_t count_of(const Strings& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}
bool contains(const Strings& lines, const std::string& line) { return count_of(lines, line) > 0; }

// ---------------------------------------------------------------------------- filter

struct FilterCase {
  const char* name;
  // An absent list and an empty list are separate inputs here, and both must end up admitting all
  // types.
  std::optional<Strings> file_types;
  std::optional<Strings> ignore_patterns;
  const char* file;  // below the temporary folder
  bool expected;
  const char* debug_pattern;  // pattern named in the one DEBUG line, or none
};

// GoogleTest finds this by argument lookup and prints the case name in its messages; without it a
// failing case would show as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class Filter : public ::testing::TestWithParam<FilterCase> {};

// folder.jpg is made for each case, so that the folder case meets a real folder with a wanted
// ending. The other paths do not exist on disk, which shows that the filter judges them by their
// text.
TEST_P(Filter, AdmitsOrDropsWithTheRightLogLine) {
  const FilterCase& c = GetParam();
  test::TempDir dir;
  fs::create_directories(dir / "folder.jpg");
  test::LogCapture capture;
  FileMonitorHandler handler({}, {}, {}, c.file_types, c.ignore_patterns);
  const std::string path = (dir / c.file).string();
  EXPECT_EQ(FileMonitorHandlerTestAccess::should_process(handler, path), c.expected);
  Strings expected_lines;
  // A null pattern means that no line at all is expected, both for admitted files and for those
  // dropped by type. Only an ignore pattern leaves a DEBUG line.
  if (c.debug_pattern)
    expected_lines.push_back(fmt::format("DEBUG Ignoring file: {} (matches pattern {})", path, c.debug_pattern));
  EXPECT_EQ(capture.lines(), expected_lines);
}

const Strings kImages{".jpg", ".png"};
const Strings kTemp{"*.tmp", "*.temp"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Filter,
    ::testing::Values(
        FilterCase{"TypeIgnoresLetterCase", kImages, {}, "a.JPG", true, nullptr},
        FilterCase{"UnwantedTypeDroppedSilently", kImages, {}, "a.jpeg", false, nullptr},
        FilterCase{"TypeWithoutDotIsAPlainEnding", Strings{"jpg"}, {}, "myjpg", true, nullptr},
        FilterCase{"StarAdmitsAll", Strings{"*"}, {}, "notes.txt", true, nullptr},
        FilterCase{"StarAmongOthersAdmitsAll", Strings{".png", "*"}, {}, "notes.txt", true, nullptr},
        FilterCase{"EmptyTypeListAdmitsAll", Strings{}, {}, "notes", true, nullptr},
        FilterCase{"NoTypesAdmitAll", std::nullopt, std::nullopt, "x.bin", true, nullptr},
        FilterCase{"IgnoredWithOneDebugLine", Strings{"*"}, kTemp, "x.TMP", false, "*.tmp"},
        FilterCase{"FirstMatchingPatternNamed", Strings{"*"}, Strings{"x.*", "*.tmp"}, "x.tmp", false, "x.*"},
        FilterCase{"IgnoreComesBeforeTypes", kImages, Strings{"*.jpg"}, "a.jpg", false, "*.jpg"},
        FilterCase{"TwoComponentPatternInItsFolder", Strings{"*"}, Strings{"cache/*.jpg"}, "cache/a.jpg", false,
                   "cache/*.jpg"},
        FilterCase{"TwoComponentPatternElsewhere", Strings{"*"}, Strings{"cache/*.jpg"}, "other/a.jpg", true, nullptr},
        FilterCase{"ExistingFolderNeverPasses", kImages, {}, "folder.jpg", false, nullptr}));

// The handler is built outside the throw check: an empty pattern is accepted by the constructor
// and turns into an error when a path is tested.
TEST(FilterErrors, EmptyIgnorePatternIsAnError) {
  FileMonitorHandler handler({}, {}, {}, std::nullopt, Strings{""});
  EXPECT_THROW(FileMonitorHandlerTestAccess::should_process(handler, "/tmp/a.jpg"), InvalidPatternError);
}

TEST(FilterDefaults, NoneAndEmptyListsBecomeTheDefaults) {
  FileMonitorHandler none;
  EXPECT_EQ(none.file_types(), Strings{"*"});
  EXPECT_TRUE(none.ignore_patterns().empty());
  FileMonitorHandler empty({}, {}, {}, Strings{}, Strings{});
  EXPECT_EQ(empty.file_types(), Strings{"*"});
  EXPECT_TRUE(empty.ignore_patterns().empty());
}

// ---------------------------------------------------------------------------- monitor

struct Call {
  // One callback as the test saw it. The defaulted comparison lets std::find and std::count look
  // for an exact pair of kind and path.
  std::string kind;
  std::string path;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) { return os << c.kind << " " << c.path; }

class FileMonitorTest : public ::testing::Test {
 protected:
  // Builds a monitor whose three callbacks note their kind and path in calls_. The inner lambda
  // copies kind, a pointer to a literal, so it stays valid after make() returns. It also holds the
  // fixture's this pointer, so a monitor must not outlive the fixture.
  std::unique_ptr<FileMonitor> make(const fs::path& folder, std::optional<Strings> types, std::optional<Strings> ignore,
                                    bool recursive = false) {
    auto record = [this](const char* kind) {
      return [this, kind](const std::string& path) {
        // The log line is written before the callback runs.
        if (std::string(kind) == "created")
          logged_first_ = logged_first_ && capture_.contains("INFO", "New file detected: " + path);
        // The call is added after the log check, so a test that has waited for it also finds
        // logged_first_ up to date.
        calls_.add({kind, path});
      };
    };
    return std::make_unique<FileMonitor>(folder, record("created"), record("modified"), record("deleted"),
                                         std::move(types), std::move(ignore), recursive);
  }
  // Callbacks come from the monitor's own thread, so a test waits for a call to turn up instead of
  // looking once.
  bool seen(const Call& c) {
    return calls_.wait_for([&](const std::vector<Call>& v) { return std::find(v.begin(), v.end(), c) != v.end(); });
  }
  // Writes a marker file that every filter admits and waits for it, so that everything
  // done before has been delivered.
  void settle(const fs::path& folder, const std::string& name = "zz-marker.jpg") {
    // Paths are compared as text, so the separators must be those the monitor reports.
    const fs::path file = (folder / name).make_preferred();
    test::write_file(file, "");
    // A failing ASSERT_TRUE returns from this helper only; the test that called it goes on.
    ASSERT_TRUE(seen({"created", file.string()}));
  }
  // The path as the monitor reports it: UTF-8, with the system's own separators.
  std::string p(const std::string& rel) const { return utf8_from_path((dir_ / path_from_utf8(rel)).make_preferred()); }

  // Tests hold their monitor as a local variable, so it is destroyed before these members, which
  // its callbacks write to.
  test::TempDir dir_;
  // Not watched: files are moved from here into the watched folder and back out.
  test::TempDir outside_;
  test::LogCapture capture_;
  Recorder<Call> calls_;
  // Written by callbacks and read by the test, hence atomic. Once one callback finds its line
  // missing, the && keeps the value false.
  std::atomic<bool> logged_first_{true};
};

TEST_F(FileMonitorTest, ReactsToRealFileOperationsThroughTheFilter) {
  test::write_file(outside_ / "in.png", "x");
  // keep.png exists before the start, so overwriting it later must count as modified and never as
  // created.
  test::write_file(p("keep.png"), "x");
  auto monitor = make(dir_.path(), kImages, kTemp);
  monitor->start();

  test::write_like_cp(p("a.JPG"));     // admitted, type in another case
  test::write_like_cp(p("x.TMP"));     // ignored
  test::write_like_cp(p("a.jpeg"));    // unwanted type
  fs::create_directory(p("sub.jpg"));  // a folder, whatever its name
  fs::remove(p("x.TMP"));              // deletion passes no filter
  fs::remove(p("a.jpeg"));
  fs::rename(p("a.JPG"), p("renamed.png"));            // rename: nothing
  test::write_file(p("keep.png"), "overwritten");      // overwrite in place: modified only
  fs::rename(outside_ / "in.png", p("in.png"));        // moved in: created
  fs::rename(p("renamed.png"), outside_ / "out.png");  // moved out: deleted
  settle(dir_.path());
  // Stopped before the list is read, so that nothing is added while it is being checked.
  monitor->stop();

  const auto calls = calls_.items();
  auto count = [&](const Call& c) { return std::count(calls.begin(), calls.end(), c); };
  // Created and deleted must come exactly once. For modified only a lower bound is checked, as one
  // write may be reported as several changes.
  EXPECT_EQ(count({"created", p("a.JPG")}), 1);
  EXPECT_GE(count({"modified", p("a.JPG")}), 1);
  EXPECT_EQ(count({"deleted", p("x.TMP")}), 1);
  EXPECT_EQ(count({"deleted", p("a.jpeg")}), 1);
  EXPECT_GE(count({"modified", p("keep.png")}), 1);
  EXPECT_EQ(count({"created", p("keep.png")}), 0);
  EXPECT_EQ(count({"created", p("in.png")}), 1);
  // a.JPG was renamed before it left the folder, so the deletion carries the new name although no
  // created call ever announced it.
  EXPECT_EQ(count({"deleted", p("renamed.png")}), 1);
  // The calls that must not happen: none for the folder, and none but the deletion for the ignored
  // file, the unwanted type and the renamed file.
  for (const auto& c : calls) {
    EXPECT_EQ(c.path.find("sub.jpg"), std::string::npos) << c;
    EXPECT_NE(c, (Call{"created", p("x.TMP")}));
    EXPECT_NE(c, (Call{"created", p("a.jpeg")}));
    EXPECT_NE(c, (Call{"created", p("renamed.png")}));
    EXPECT_NE(c, (Call{"modified", p("x.TMP")}));
  }
  EXPECT_TRUE(logged_first_);

  const Strings lines = capture_.lines();
  EXPECT_EQ(count_of(lines, "INFO New file detected: " + p("a.JPG")), 1u);
  EXPECT_TRUE(contains(lines, "DEBUG File modified: " + p("a.JPG")));
  EXPECT_TRUE(contains(lines, fmt::format("DEBUG Ignoring file: {} (matches pattern *.tmp)", p("x.TMP"))));
  EXPECT_TRUE(contains(lines, "INFO File deleted: " + p("x.TMP")));
  EXPECT_TRUE(contains(lines, "INFO File deleted: " + p("a.jpeg")));
  // The rejected type, the folder and the rename leave no line but the deletions.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("sub.jpg"), std::string::npos) << line;
    if (line.find("a.jpeg") != std::string::npos) {
      EXPECT_EQ(line, "INFO File deleted: " + p("a.jpeg"));
    }
    if (line.find("renamed.png") != std::string::npos) {
      EXPECT_EQ(line, "INFO File deleted: " + p("renamed.png"));
    }
  }
}

// The nested folders are made after the start and filled at once, so files must be found even if
// they were written before the monitor could take up the new folder.
TEST_F(FileMonitorTest, RecursiveMonitorSeesFilesInNewNestedFolders) {
  auto monitor = make(dir_.path(), kImages, Strings{"cache/*"}, true);
  monitor->start();
  fs::create_directories(p("2024/05/cache"));
  test::write_like_cp(p("2024/05/shot.png"));
  test::write_like_cp(p("2024/05/cache/shot.png"));
  settle(dir_ / "2024/05");
  // The first call is already the picture: creating 2024, 05 and cache gives no calls of their
  // own.
  EXPECT_EQ(calls_.items().front(), (Call{"created", p("2024/05/shot.png")}));
  for (const auto& c : calls_.items()) EXPECT_EQ(c.path.find("cache"), std::string::npos) << c;
}

// The four-digit names, such as f0007.jpg, are kept in writing order, so a single comparison finds
// lost, doubled and reordered files.
TEST_F(FileMonitorTest, BurstOfAThousandFilesArrivesOnceEachInOrder) {
  auto monitor = make(dir_.path(), std::nullopt, std::nullopt);
  monitor->start();
  Strings expected;
  for (int i = 0; i < 1000; ++i) {
    expected.push_back(p(fmt::format("f{:04}.jpg", i)));
    test::write_file(expected.back(), "0123456789");
  }
  // At least 1000 ends the wait even if there are too many; the exact comparison below then
  // reports the extra ones.
  ASSERT_TRUE(calls_.wait_for([](const std::vector<Call>& v) {
    return std::count_if(v.begin(), v.end(), [](const Call& c) { return c.kind == "created"; }) >= 1000;
  }));
  monitor->stop();
  Strings created;
  // Writing content also gives modified calls, which are left out here because their number is not
  // fixed.
  for (const auto& c : calls_.items())
    if (c.kind == "created") created.push_back(c.path);
  EXPECT_EQ(created, expected);
}

TEST_F(FileMonitorTest, UnusualNamesArriveAsTheyAre) {
  auto monitor = make(dir_.path(), Strings{".png"}, kTemp);
  monitor->start();
  // One name ends in .PNG although the filter asks for .png, so ignoring letter case must also
  // work after a letter outside ASCII.
  Strings names{"with space.png", "صورة المنتج.png", "ٱ.PNG", "emoji 🎨.png"};
#ifndef _WIN32
  // Linux names are bytes: a line break and bytes that are no UTF-8 are allowed in them.
  // Windows refuses control characters in names and stores names as UTF-16.
  names.insert(names.end(), {"line\nbreak.png", "bad\xff\xfe bytes.png"});
#endif
  for (const auto& n : names) test::write_file(path_from_utf8(p(n)), "x");
  // All the files are written before the first wait, and each name must come back byte for byte.
  for (const auto& n : names) EXPECT_TRUE(seen({"created", p(n)})) << n;
  monitor->stop();
}

TEST_F(FileMonitorTest, MissingFolderIsCreatedWithWarningBeforeInfo) {
  const fs::path folder = dir_ / "a" / "b" / "watch";
  // The trailing slash would give a path with an empty last part, which does not equal folder;
  // watch_path() must come back without it. The missing parents a and b are made as well.
  FileMonitor monitor(folder.string() + "/");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(monitor.watch_path(), folder);
  EXPECT_EQ(capture_.lines(), (Strings{"WARNING Path does not exist, creating it: " + folder.string(),
                                       "INFO Monitor created for path: " + folder.string()}));
  EXPECT_FALSE(monitor.is_running());
  // Building the monitor does not start it, so there is no notifier until the first start.
  EXPECT_EQ(monitor.observer(), nullptr);
}

// There are two points of failure: a folder that cannot be made throws from the constructor, while
// an existing path that is no folder gets through it and throws from start().
TEST_F(FileMonitorTest, FolderThatCannotBeCreatedOrWatchedIsTheCallersError) {
  test::write_file(p("file"), "x");
  EXPECT_THROW(FileMonitor(dir_ / "file" / "below"), FileMonitorError);

  FileMonitor monitor(dir_ / "file");  // exists, but is no folder
  // Drops the lines of the constructor, so that only those of start() are compared.
  capture_.clear();
  try {
    monitor.start();
    ADD_FAILURE() << "start did not fail";
  } catch (const FileMonitorError& e) {
    // The logged line and the exception must carry the same text, which has to name the path.
    EXPECT_EQ(capture_.lines(), Strings{fmt::format("ERROR Error starting processing: {}", e.what())});
    EXPECT_NE(std::string(e.what()).find(p("file")), std::string::npos) << e.what();
  }
  EXPECT_FALSE(monitor.is_running());
  monitor.stop();  // not running: nothing
  // Still the one error line: stop after a failed start neither logs nor throws.
  EXPECT_EQ(capture_.lines().size(), 1u);
}

TEST_F(FileMonitorTest, LifeCycleStartTwiceStopNeverRunRestart) {
  auto monitor = make(dir_.path(), std::nullopt, std::nullopt);
  capture_.clear();
  monitor->stop();
  EXPECT_TRUE(capture_.lines().empty());

  monitor->start();
  // Kept to show that a second start while running leaves the same notifier in place and only logs
  // a warning.
  const auto* first = monitor->observer();
  monitor->start();
  EXPECT_EQ(monitor->observer(), first);
  EXPECT_TRUE(monitor->is_running());
  EXPECT_EQ(capture_.lines(), (Strings{"SUCCESS Started processing folder: " + dir_.path().string(),
                                       "WARNING Monitor is already running"}));
  monitor->stop();
  monitor->stop();
  EXPECT_FALSE(monitor->is_running());
  // Two stops leave one line, as the second finds nothing running.
  EXPECT_EQ(count_of(capture_.lines(), "INFO Processing stopped"), 1u);
  EXPECT_NE(monitor->observer(), nullptr);  // stop keeps the last notifier

  // Stopped means no more callbacks; a new start brings them back.
  test::write_file(p("while-stopped.jpg"), "x");
  // The file written during the pause is already there at this start. Files found at a start are
  // not reported, so only the marker may show up.
  monitor->start();
  settle(dir_.path());
  for (const auto& c : calls_.items()) EXPECT_EQ(c.path.find("while-stopped"), std::string::npos) << c;
  monitor->stop();
}

// scoped() starts the monitor and hands out a guard that stops it when it is destroyed. The same
// monitor can be used for a second scope.
TEST_F(FileMonitorTest, ScopeGuardStopsAlsoWhenAnExceptionLeaves) {
  auto monitor = make(dir_.path(), std::nullopt, std::nullopt);
  {
    auto scope = monitor->scoped();
    EXPECT_TRUE(scope->is_running());
    // The two scopes use different marker names: calls_ keeps the calls of both, so a repeated
    // name would be found at once from the first scope.
    settle(dir_.path(), "one.jpg");
  }
  EXPECT_FALSE(monitor->is_running());
  EXPECT_THROW(
      {
        auto scope = monitor->scoped();
        settle(dir_.path(), "two.jpg");
        throw std::logic_error("boom");
      },
      std::logic_error);
  EXPECT_FALSE(monitor->is_running());
  EXPECT_EQ(count_of(capture_.lines(), "INFO Processing stopped"), 2u);
}

// A created callback that sleeps; its state outlives the test if the thread does.
struct SlowCallback {
  std::chrono::milliseconds sleep;
  // Tells the test that the callback is under way, so that stop is called in the middle of it.
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
};

TEST_F(FileMonitorTest, StopWaitsForARunningCallback) {
  // One sleep is meant to end within the stop limit and one to run past it; the comparison with
  // kStopLimit below picks the checks for each.
  for (const auto sleep : {std::chrono::milliseconds(700), std::chrono::milliseconds(6500)}) {
    auto state = std::make_shared<SlowCallback>();
    state->sleep = sleep;
    // Each round has its own folder, named 700 or 6500, which the constructor makes. The lambda
    // holds a shared pointer to the state, not a reference, because the long callback is still
    // running when stop returns.
    FileMonitor monitor(dir_ / std::to_string(sleep.count()), [state](const std::string&) {
      state->entered = true;
      std::this_thread::sleep_for(state->sleep);
      state->left = true;
    });
    monitor.start();
    test::write_file(monitor.watch_path() / "slow.jpg", "x");
    // Without this wait stop might come before the event was delivered, and there would be no
    // callback to wait for.
    ASSERT_TRUE(test::wait_until([&] { return state->entered.load(); }));
    const auto before = std::chrono::steady_clock::now();
    monitor.stop();
    const auto waited = std::chrono::steady_clock::now() - before;
    // Holds in both rounds, even while the long callback is still asleep on its thread.
    EXPECT_FALSE(monitor.is_running());
    if (sleep < FileMonitor::kStopLimit) {
      EXPECT_TRUE(state->left) << "stop returned before the callback ended";
    } else {
      EXPECT_FALSE(state->left) << "stop waited past its limit";
      // The lower bound shows that stop did wait before it gave up, and did not return at once.
      EXPECT_GE(waited, std::chrono::milliseconds(4900));
      // The thread finishes its event by itself.
      EXPECT_TRUE(test::wait_until([&] { return state->left.load(); }));
    }
  }
  // Both stops log their end, the one that ran into its limit as well.
  EXPECT_EQ(count_of(capture_.lines(), "INFO Processing stopped"), 2u);
}

}  // namespace
}  // namespace tessaweave
