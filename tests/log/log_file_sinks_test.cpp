/*
 * Logs through the shared logger into real files in a temporary folder, then checks file names,
 * line contents and the members of zipped archives. Time comes from one stored value that the
 * fixture installs as the logger's clock, so a test crosses midnight by storing a later time and
 * logging again. The usual order is to set the time, set up the sinks, log, and then read the
 * files back. Standard error is captured around most logging, both to compare console lines and to
 * see what a sink reports when a write fails. Small helpers read archives, list folders and
 * backdate files, and the last test checks the file name patterns alone.
 */
#include "log/log_file_sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/test_support.h"
#include "log/logger.h"
#include "platform/local_time.h"

#ifdef _WIN32
#include <zip.h>
#endif

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;
using namespace std::chrono_literals;

// The logger's clock in these tests; a plain atomic so that logging threads can read it.
std::atomic<SysClock::rep> fake_now{0};

// The raw tick count goes in and now() rebuilds the time point from it, so microseconds survive
// for the stamped archive names.
void set_now(SysClock::time_point t) { fake_now = t.time_since_epoch().count(); }
SysClock::time_point now() { return SysClock::time_point(SysClock::duration(fake_now.load())); }

// Today (real calendar) at the given local time: keeps file ages near the real clock,
// which stamps the archives that libzip writes.
SysClock::time_point today_at(int hour, int minute, int second) {
  const std::time_t t = SysClock::to_time_t(SysClock::now());
  std::tm tm{};
  tm = platform::local_time(t);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 makes mktime work out daylight saving for the requested hour. The flag copied from the
  // current time could be wrong for it on a day when the clocks change, and shift the result by an
  // hour.
  tm.tm_isdst = -1;
  return SysClock::from_time_t(std::mktime(&tm));
}

#ifndef _WIN32
// Returns the command's standard output. The exit status is dropped, so a command that fails or
// cannot start shows up as empty or short text in the caller's check.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}
#endif

// An archive's members, "name size" per line, and one member's text, read by another
// reader than the one that wrote it: Python's zipfile and unzip on Linux; libzip on Windows,
// which has neither.
std::string zip_listing(const fs::path& archive) {
#ifdef _WIN32
  std::string out;
  int error = 0;
  zip_t* zip = zip_open(archive.string().c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0) {
      // The space before the size matters: the ten-million-byte test searches for " 9999990",
      // which must match in this form and in Python's table alike.
      out += std::string(st.name) + " " + std::to_string(st.size) + "\n";
    }
  }
  zip_discard(zip);
  return out;
#else
  // Python prints a table with a heading, so callers search the text instead of comparing it
  // whole. The quotes keep spaces in the path together; the path itself must hold no single quote.
  return run("/usr/bin/python3 -m zipfile -l '" + archive.string() + "'");
#endif
}

std::string zip_member(const fs::path& archive, const std::string& member) {
#ifdef _WIN32
  std::string out;
  int error = 0;
  zip_t* zip = zip_open(archive.string().c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return out;
  if (zip_file_t* file = zip_fopen(zip, member.c_str(), 0)) {
    char buf[4096];
    // The count is signed because zip_fread returns -1 on an error; that ends the loop just as 0
    // does at the end of the member.
    for (zip_int64_t n; (n = zip_fread(file, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  zip_discard(zip);
  return out;
#else
  // With -p unzip writes the member's bytes alone, without file names or progress lines, so the
  // result can be split into log lines directly.
  return run("unzip -p '" + archive.string() + "' '" + member + "'");
#endif
}

std::vector<std::string> lines_of(const std::string& text) { return test::text_lines(text); }

// Lists one level and includes folders, so comparing the whole set also catches a leftover file
// that a test did not expect.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The age counts back from the fake clock, so set_now must come first. Writing to the file
// afterwards would reset its time.
void set_age(const fs::path& file, std::chrono::hours age) {
  test::set_modification_time(file, std::chrono::file_clock::from_sys(now() - age));
}

// The logger outlives each test, so the fixture installs the clock and takes sinks and clock away
// again. It does not create the logs folder: a test that puts files there before the set-up has to
// make it.
class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    set_now(today_at(12, 0, 0));
    logger().set_clock([] { return now(); });
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the logger lets go of its sinks
    // while the temporary folder still exists.
    logger().remove_all_sinks();
    logger().set_clock(nullptr);
  }
  // Counting from noon keeps the date right when a day has 23 or 25 hours: noon plus 24 hours is
  // then 11:00 or 13:00, still on the next day.
  std::string date(int days_from_today = 0) const { return local_date(today_at(12, 0, 0) + 24h * days_from_today); }
  fs::path app_log(int day = 0) const { return logs / ("app_" + date(day) + ".log"); }
  fs::path error_log(int day = 0) const { return logs / ("errors_" + date(day) + ".log"); }

  test::TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  fs::path logs = dir / "logs";
};

TEST_F(LogFiles, SetupWritesFileAndConsoleLinesWithTheirLevels) {
  testing::internal::CaptureStderr();
  setup_logger(logs, "WARNING");
  // Holds the line number of the debug call below. The four calls must stay on consecutive lines,
  // because the expected text counts them as line to line + 3.
  const unsigned line = __LINE__ + 1;
  logger().debug("details");
  logger().success("done");
  logger().warning("careful");
  logger().error("broken\nTraceback line 1\n  line 2");
  const std::string console = testing::internal::GetCapturedStderr();

  const std::string stamp = date() + " 12:00:00";
  // googletest places a test's code in a method called TestBody, hence the function name in each
  // record.
  const std::string at = "log_file_sinks_test:TestBody:";
  const auto app_lines = lines_of(test::read_file(app_log()));
  // One record from the set-up, three single-line records, and three lines from the error with its
  // traceback: 1 + 3 + 3.
  ASSERT_EQ(app_lines.size(), 7u);
  EXPECT_TRUE(app_lines[0].starts_with(stamp + " | SUCCESS  | logger_setup:setup_logger:")) << app_lines[0];
  EXPECT_TRUE(app_lines[0].ends_with(" - Logging system configured")) << app_lines[0];
  EXPECT_TRUE(test::read_file(app_log()).ends_with(
      test::native_text(fmt::format("{0} | DEBUG    | {1}{2} - details\n"
                                    "{0} | SUCCESS  | {1}{3} - done\n"
                                    "{0} | WARNING  | {1}{4} - careful\n"
                                    "{0} | ERROR    | {1}{5} - broken\nTraceback line 1\n  line 2\n",
                                    stamp, at, line, line + 1, line + 2, line + 3))));
  // Compared whole, so this also proves that the set-up's own SUCCESS record and the warning stay
  // out of the error file.
  EXPECT_EQ(test::read_file(error_log()),
            test::native_text(
                fmt::format("{} | ERROR    | {}{} - broken\nTraceback line 1\n  line 2\n", stamp, at, line + 3)));
  // The console at WARNING: no success, not even the set-up's own record.
  EXPECT_EQ(console, fmt::format("\x1b[32m{0}\x1b[0m | \x1b[33m\x1b[1mWARNING \x1b[0m | "
                                 "\x1b[36mlog_file_sinks_test\x1b[0m:\x1b[36mTestBody\x1b[0m - "
                                 "\x1b[33m\x1b[1mcareful\x1b[0m\n"
                                 "\x1b[32m{0}\x1b[0m | \x1b[31m\x1b[1mERROR   \x1b[0m | "
                                 "\x1b[36mlog_file_sinks_test\x1b[0m:\x1b[36mTestBody\x1b[0m - "
                                 "\x1b[31m\x1b[1mbroken\nTraceback line 1\n  line 2\x1b[0m\n",
                                 stamp));
}

TEST_F(LogFiles, ConsoleLevelDecidesWhetherSuccessShows) {
  struct Case {
    nlohmann::ordered_json level;
    bool shows_success;
  };
  // The numbers pin the threshold: 25 still shows a success and 26 hides it, so the comparison
  // includes the level itself. WARNING after two lower levels also shows that a new set-up
  // replaces the earlier console sink, which would still print the record.
  for (const Case& c : {Case{"INFO", true}, Case{"SUCCESS", true}, Case{"WARNING", false}, Case{25, true},
                        Case{26, false}, Case{"TRACE", true}}) {
    testing::internal::CaptureStderr();
    // Without a folder no file sinks are made; the check after the loop confirms that the logs
    // folder never appears.
    setup_logger(std::nullopt, c.level);
    logger().success("visible?");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("visible?") != std::string::npos, c.shows_success) << c.level.dump();
  }
  EXPECT_FALSE(fs::exists(logs));
  // Level names are case-sensitive, and a JSON boolean is not accepted as a number.
  for (const auto& bad : {nlohmann::ordered_json("info"), nlohmann::ordered_json(-1), nlohmann::ordered_json(true)}) {
    EXPECT_THROW(setup_logger(logs, bad), LoggerSetupError) << bad.dump();
  }
}

TEST_F(LogFiles, TwoSetupsOnOneDayAppendAndCreateAnEmptyErrorFile) {
  testing::internal::CaptureStderr();
  setup_logger(logs, "CRITICAL");
  EXPECT_TRUE(fs::exists(error_log()));
  EXPECT_EQ(fs::file_size(error_log()), 0u);
  logger().info("first start");
  set_now(today_at(18, 30, 0));
  setup_logger(logs, "CRITICAL");
  logger().info("second start");
  testing::internal::GetCapturedStderr();

  const auto lines = lines_of(test::read_file(app_log()));
  // Each start adds the set-up's record and one message. Had the first set-up's sinks stayed, the
  // later records would appear twice.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].ends_with(" - first start"));
  EXPECT_TRUE(lines[2].starts_with(date() + " 18:30:00 | SUCCESS "));
  EXPECT_TRUE(lines[3].ends_with(" - second start"));
  EXPECT_EQ(fs::file_size(error_log()), 0u);
  EXPECT_EQ(names_in(logs), (std::set<std::string>{app_log().filename().string(), error_log().filename().string()}));
}

TEST_F(LogFiles, MidnightRotationZipsTheDayAndStartsANewFile) {
  set_now(today_at(23, 59, 59));
  testing::internal::CaptureStderr();
  setup_logger(logs, "CRITICAL");
  logger().info("before midnight");
  // Moving the clock does nothing by itself; the next record finds the day changed, rotates, and
  // then goes into the new file.
  set_now(next_local_midnight(now()) + 1s);
  logger().info("after midnight");
  logger().error("an error after midnight");
  const std::string console = testing::internal::GetCapturedStderr();
  // The console takes CRITICAL here, so neither message can appear there and a failed rotation
  // would stand out.
  EXPECT_EQ(console.find("Logging error"), std::string::npos) << console;

  const fs::path archive = app_log().string() + ".zip";
  EXPECT_EQ(names_in(logs), (std::set<std::string>{archive.filename().string(), app_log(1).filename().string(),
                                                   error_log().filename().string()}));
  // An independent reader sees one member, named like the finished file.
  const std::string listing = zip_listing(archive);
  EXPECT_NE(listing.find(app_log().filename().string()), std::string::npos) << listing;
  const std::string old_day = zip_member(archive, app_log().filename().string());
  const auto old_lines = lines_of(old_day);
  ASSERT_EQ(old_lines.size(), 2u) << old_day;
  EXPECT_TRUE(old_lines[1].ends_with(" - before midnight"));

  // The app file takes the error as well as the info record; the new day gets no set-up line of
  // its own.
  const auto new_lines = lines_of(test::read_file(app_log(1)));
  ASSERT_EQ(new_lines.size(), 2u);
  EXPECT_TRUE(new_lines[0].starts_with(date(1) + " 00:00:01 | INFO "));
  EXPECT_TRUE(new_lines[0].ends_with(" - after midnight"));
  // The error file does not rotate at midnight.
  EXPECT_NE(test::read_file(error_log()).find("an error after midnight"), std::string::npos);
}

TEST_F(LogFiles, RetentionAtRotationDeletesOldFilesThatFitThePatternsOnly) {
  set_now(today_at(23, 0, 0));
  testing::internal::CaptureStderr();
  setup_logger(logs, "CRITICAL");
  // The rotation comes an hour and five seconds after these ages are set, so the file aged exactly
  // 30 days is then past the limit and the one aged 29 days is not. The 61-day error archive stays
  // because the app file's rotation cleans up app names alone.
  const std::vector<std::pair<std::string, std::chrono::hours>> files = {
      {"app_2020-01-01.log", 31 * 24h},
      {"app_anything.log", 30 * 24h},
      {"app_2020-01-02.log.zip", 31 * 24h},
      {"app_x.2020-01-01_00-00-00_000000.log", 31 * 24h},
      {"app_x.1.log.zip", 40 * 24h},
      {"app_recent.log", 29 * 24h},
      {"notes.txt", 400 * 24h},
      {"app_2020-01-01.txt", 31 * 24h},
      {"errors_2020-01-01.log", 59 * 24h},
      {"errors_2020-01-02.log.zip", 61 * 24h},
      {"my_app_2020.log", 31 * 24h}};
  for (const auto& [name, age] : files) {
    test::write_file(logs / name, "x");
    set_age(logs / name, age);
  }
  // A folder whose name and age both fit must survive, since retention removes files, not
  // directories.
  fs::create_directory(logs / "app_folder.log");
  set_age(logs / "app_folder.log", 31 * 24h);
  logger().info("nothing happens before a rotation");
  EXPECT_TRUE(fs::exists(logs / "app_2020-01-01.log"));

  set_now(next_local_midnight(now()) + 5s);
  logger().info("next day");
  testing::internal::GetCapturedStderr();
  const std::set<std::string> left = names_in(logs);
  for (const char* gone : {"app_2020-01-01.log", "app_anything.log", "app_2020-01-02.log.zip",
                           "app_x.2020-01-01_00-00-00_000000.log", "app_x.1.log.zip"}) {
    EXPECT_EQ(left.count(gone), 0u) << gone;
  }
  for (const char* kept : {"app_recent.log", "notes.txt", "app_2020-01-01.txt", "errors_2020-01-01.log",
                           "errors_2020-01-02.log.zip", "my_app_2020.log", "app_folder.log"}) {
    EXPECT_EQ(left.count(kept), 1u) << kept;
  }
  // The archive just made fits the patterns too, but it is new and must outlive the clean-up that
  // follows it.
  EXPECT_EQ(left.count(app_log().filename().string() + ".zip"), 1u);
}

TEST_F(LogFiles, ErrorFileRotatesBySizeWithStampedNamesTwiceInOneDay) {
  const auto t0 = today_at(9, 30, 0) + 123456us;
  set_now(t0);
  fs::create_directory(logs);
  // A leftover with the first stamp pushes the first archive to the counter form.
  const std::string stem = error_log().stem().string();
  // An archive is stamped with the time its file was started, not the time of rotation: the file
  // begun at 09:30 is archived at 10:00 under this stamp.
  const std::string stamp0 = date() + "_09-30-00_123456";
  test::write_file(logs / fmt::format("{}.{}.log", stem, stamp0), "leftover");
  test::write_file(logs / "errors_2020-01-01.log", "old");
  // Older than the error file's retention, so the first rotation has to delete it; the exact name
  // set below leaves it out.
  set_age(logs / "errors_2020-01-01.log", 61 * 24h);

  // This sink serves to measure one record. A first record into an empty file must not rotate it,
  // or an extra archive would upset the names checked below.
  auto sink = std::make_shared<ErrorLogFileSink>(logs, now(), 0);
  logger().remove_all_sinks();
  logger().add_sink(sink);
  // Logging from this single call site also keeps the source line number the same, so the records
  // really are equal in bytes.
  const auto log_error = [](int i) { logger().error(fmt::format("record {:04}", i)); };  // one length for all
  log_error(0);
  const std::uintmax_t record_size = fs::file_size(error_log());
  logger().remove_all_sinks();
  sink.reset();  // closes the file, which Windows will not remove while it is open

  // Limit of exactly three records: the third fits, the fourth starts a new file.
  fs::remove(error_log());
  sink = std::make_shared<ErrorLogFileSink>(logs, now(), 3 * record_size);
  logger().add_sink(sink);
  for (int i = 1; i <= 3; ++i) log_error(i);
  EXPECT_EQ(fs::file_size(error_log()), 3 * record_size);
  // Seven microseconds check that the stamp is padded to six digits, 000007. This is also the
  // start time of the second file, so it names the second archive.
  set_now(today_at(10, 0, 0) + 7us);
  log_error(4);  // first rotation
  log_error(5);
  log_error(6);
  set_now(today_at(11, 0, 0));
  log_error(7);  // second rotation
  logger().remove_all_sinks();

  // The counter starts at 2 and sits before .log. A plain .log with the same stamp is enough to
  // force it, even though the archive itself ends in .zip.
  const std::string first = fmt::format("{}.{}.2.log.zip", stem, stamp0);
  const std::string second = fmt::format("{}.{}_10-00-00_000007.log.zip", stem, date());
  EXPECT_EQ(names_in(logs), (std::set<std::string>{first, second, fmt::format("{}.{}.log", stem, stamp0),
                                                   error_log().filename().string()}));
  EXPECT_EQ(lines_of(zip_member(logs / first, fmt::format("{}.{}.2.log", stem, stamp0))).size(), 3u);
  const auto second_lines = lines_of(zip_member(logs / second, fmt::format("{}.{}_10-00-00_000007.log", stem, date())));
  ASSERT_EQ(second_lines.size(), 3u);
  EXPECT_TRUE(second_lines[0].ends_with("record 0004"));
  const auto current = lines_of(test::read_file(error_log()));
  ASSERT_EQ(current.size(), 1u);
  EXPECT_TRUE(current[0].ends_with("record 0007"));
}

TEST_F(LogFiles, ErrorFileRotatesAtTenMillionBytes) {
  fs::create_directory(logs);
  // Noon less three hours gives the 09-00-00 in the expected archive name: a file already there at
  // set-up takes its stamp from its modification time.
  const auto created = now() - 3h;
  { std::ofstream grow(error_log()); }
  fs::resize_file(error_log(), ErrorLogFileSink::kSizeLimit - 10);  // sparse, so cheap
  // Must follow the resize, which sets the modification time anew.
  fs::last_write_time(error_log(), std::chrono::file_clock::from_sys(created));
  testing::internal::CaptureStderr();
  setup_logger(logs, "CRITICAL");
  logger().error("pushes the file past the limit");
  testing::internal::GetCapturedStderr();

  const std::string archive = fmt::format("errors_{0}.{0}_09-00-00_000000.log.zip", date());
  EXPECT_EQ(names_in(logs),
            (std::set<std::string>{archive, app_log().filename().string(), error_log().filename().string()}));
  // The limit less ten bytes: the record that did not fit went to the new file, and the old one
  // was archived uncut.
  EXPECT_NE(zip_listing(logs / archive).find(" 9999990"),
            std::string::npos);  // the finished file whole
  EXPECT_NE(test::read_file(error_log()).find("pushes the file past the limit"), std::string::npos);
}

TEST_F(LogFiles, ThreadsNeverInterleaveWithinALine) {
  logger().set_clock(nullptr);
  testing::internal::CaptureStderr();
  setup_logger(logs, "CRITICAL");
  constexpr int kThreads = 8;
  constexpr int kRecords = 400;
  const std::string padding(180, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while threads run; padding can be shared by
    // reference since it outlives the joins below.
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kRecords; ++i) {
        // Records 0, 50 and so on up to 350 are errors, eight per thread, which gives the 64 lines
        // expected in the error file.
        if (i % 50 == 0)
          logger().error(fmt::format("thread {} record {} {}", t, i, padding));
        else
          logger().info(fmt::format("thread {} record {} {}", t, i, padding));
      }
    });
  }
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStderr();

  // The pattern must match the entire line with exactly 180 dots, so a fragment of another record
  // breaks it. It also expects TestBody for calls made inside a lambda.
  const std::regex line_form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| (INFO    |ERROR   ) \| log_file_sinks_test:TestBody:\d+ - thread (\d) record (\d+) \.{180})");
  std::set<std::pair<int, int>> seen;
  const auto app_lines = lines_of(test::read_file(app_log(0)));  // the real clock: today unless run at midnight
  for (std::size_t i = 1; i < app_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(app_lines[i], m, line_form)) << app_lines[i];
    seen.emplace(std::stoi(m[2]), std::stoi(m[3]));
  }
  // The set drops duplicates, so reaching 3200 distinct pairs shows that no record was lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
  EXPECT_EQ(lines_of(test::read_file(error_log(0))).size(), static_cast<std::size_t>(kThreads * kRecords / 50));
}

TEST_F(LogFiles, FailingWritesAreReportedAndTheSinkRecovers) {
#ifdef _WIN32
  GTEST_SKIP() << "a full disk is Linux's /dev/full here";
#endif
  // The disk is full: every write to the day's file fails.
  fs::create_directory(logs);
  // The day's file name leads to a device that refuses each write with "No space left on device".
  // The set-up must still succeed and report its own record as lost.
  fs::create_symlink("/dev/full", app_log());
  testing::internal::CaptureStderr();
  setup_logger(logs, "CRITICAL");
  logger().info("lost record");
  logger().info("lost again");
  // Room again.
  fs::remove(app_log());
  // The sink has to notice that its path is gone and create a real file. The single line expected
  // shows that lost records are not written later.
  logger().info("written again");
  EXPECT_EQ(lines_of(test::read_file(app_log())).size(), 1u);
  // The logs folder vanishes and comes back, across a rotation.
  fs::remove_all(logs);
  // Now the rotation finds neither the old file nor the folder. The record must be reported on the
  // console, and the sink must be usable again once the folder is back.
  set_now(next_local_midnight(now()) + 1s);
  logger().error("nowhere to go");
  fs::create_directory(logs);
  logger().error("back in business");
  const std::string console = testing::internal::GetCapturedStderr();

  EXPECT_NE(console.find("- Logging system configured\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Record was: " + date() + " 12:00:00 | INFO     | log_file_sinks_test:TestBody:"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("- lost again\n"), std::string::npos);
  EXPECT_NE(console.find("No space left on device"), std::string::npos) << console;
  EXPECT_NE(console.find("- nowhere to go\n"), std::string::npos);
  // The console is at CRITICAL, so this text could get there only through a failure report; its
  // absence means that both file sinks recovered.
  EXPECT_EQ(console.find("back in business"), std::string::npos) << console;
  EXPECT_NE(test::read_file(app_log(1)).find("back in business"), std::string::npos);
}

TEST_F(LogFiles, SetupFailsWhenTheLogsFolderCannotBeMade) {
  test::write_file(dir / "blocker", "a file");
  testing::internal::CaptureStderr();
  // A regular file stands where a parent folder is needed, so creation fails, and the caller must
  // see it as a LoggerSetupError.
  EXPECT_THROW(setup_logger(dir / "blocker" / "logs", "INFO"), LoggerSetupError);
  testing::internal::GetCapturedStderr();
}

TEST(LogFileHelpers, WildcardsMatchAnyRunWithinAName) {
  // A star may match nothing at all.
  EXPECT_TRUE(wildcard_match("app_*.log", "app_.log"));
  EXPECT_TRUE(wildcard_match("app_*.log", "app_a.b.log"));
  EXPECT_TRUE(wildcard_match("app_*.*.log.*", "app_2024.x.log.zip"));
  // The pattern has to cover the whole name, so a trailing .zip is not ignored.
  EXPECT_FALSE(wildcard_match("app_*.log", "app_2024.log.zip"));
  // The pattern needs two dots after the prefix, and "2024.log" has one; this keeps plain day
  // files apart from stamped ones.
  EXPECT_FALSE(wildcard_match("app_*.*.log", "app_2024.log"));
  EXPECT_FALSE(wildcard_match("app_*.log", "xapp_2024.log"));
}

}  // namespace
}  // namespace tessaweave
