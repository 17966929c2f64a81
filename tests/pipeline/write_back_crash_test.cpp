// A real process killed outright (SIGKILL) in the middle of writing a large result over a
// file, then what may happen before the next start: nothing (the original goes back byte
// for byte, with the file's mode, and the cut-off bytes are kept too), another file put
// in its place, the whole result written after all (a power loss before the journal
// caught up), a save in place (restored, the save kept as a version), the file removed.
// Also with no originals kept (0 days), and with names too long for a name built on them
// or not UTF-8.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_io.h"
#include "keeping/interrupted_write_restore.h"
#include "keeping/originals_setup.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/child_process.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// The crash helper's job on `photo` (the originals of a program in `home`, the service's
// result `result`), run until its write-back pauses half-way; killed at the latest when
// the object goes. What it prints goes to a file beside `home`.
class PausedWriteBack {
 public:
  PausedWriteBack(const fs::path& home, const fs::path& photo, const fs::path& result)
      : output_(home.parent_path() / "helper-output"),
        helper_(TW_CRASH_HELPER, {home.string(), photo.string(), result.string()}, options(output_)) {
    // Until it pauses, or ends without pausing.
    const auto said_paused = [this] { return output().find("paused\n") != std::string::npos; };
    test::wait_until([&] { return said_paused() || !helper_.running(); }, 120s);
    paused_ = said_paused();
  }
  PausedWriteBack(const PausedWriteBack&) = delete;
  PausedWriteBack& operator=(const PausedWriteBack&) = delete;

  bool paused() const { return paused_; }
  // What the helper printed until it paused (or gave up).
  std::string output() const { return fs::exists(output_) ? test::read_text(output_) : std::string(); }
  // Kills the helper (once) and says how it ended.
  platform::ChildExit kill() {
    helper_.kill();
    return helper_.wait();
  }

 private:
  static platform::ChildOptions options(const fs::path& output) {
    platform::ChildOptions o;
    o.output = output;
    o.errors = output;
    return o;
  }

  fs::path output_;
  platform::ChildProcess helper_;
  bool paused_ = false;
};

// Sets a variable of this process's environment (which the helper inherits) while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
#ifdef _WIN32
    _putenv_s(name_, value.c_str());
#else
    ::setenv(name_, value.c_str(), 1);
#endif
  }
  ~ScopedVariable() {
#ifdef _WIN32
    _putenv_s(name_, "");
#else
    ::unsetenv(name_);
#endif
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// Copies one of the pictures the build made with ImageMagick ("gradient", 1200x900, or
// "noise", 1600x1200) to `path`.
void copy_picture(const std::string& name, const fs::path& path) {
  const fs::path made = fs::path(TW_CRASH_IMAGES) / (name + ".png");
  ASSERT_TRUE(fs::exists(made)) << made << " is missing: the build found no ImageMagick (convert) to make it";
  fs::copy_file(made, path, fs::copy_options::overwrite_existing);
}

enum class After { nothing, replaced, finished, saved_in_place, removed };

struct CrashCase {
  std::string label;
  std::string file_name;
  std::string shown_name;  // as log lines show it
  int keep_days;
  After after;
};

std::ostream& operator<<(std::ostream& out, const CrashCase& c) { return out << c.label; }

class WriteBackCrash : public ::testing::TestWithParam<CrashCase> {};

std::size_t count_files(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) n += it->is_regular_file();
  return n;
}

TEST_P(WriteBackCrash, TheNextStartRestoresOnlyAWriteThatWasCutOff) {
  const CrashCase& c = GetParam();
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path watch = dir / "watch";
  const fs::path photo = watch / c.file_name;
  const fs::path result = dir / "result.png";
  fs::create_directories(watch);
  ASSERT_NO_FATAL_FAILURE(copy_picture("gradient", photo));
  fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Noise keeps the re-encoded result large: megabytes, written long after the pause.
  ASSERT_NO_FATAL_FAILURE(copy_picture("noise", result));
  const std::string original = test::read_file(photo);
  ASSERT_GT(fs::file_size(result), 1u << 20);

  const ScopedVariable keep_days("TESSAWEAVE_KEEP_ORIGINALS_DAYS", std::to_string(c.keep_days));
  PausedWriteBack helper(home, photo, result);
  const platform::ChildExit end = helper.kill();
  ASSERT_TRUE(helper.paused()) << helper.output();
  ASSERT_FALSE(end.code.has_value()) << "exited with " << *end.code;
#ifndef _WIN32
  ASSERT_EQ(end.signal, SIGKILL);
#endif

  // What the kill left: the file cut to the first part of the result, and the entry.
  EXPECT_EQ(fs::file_size(photo), 64u << 10);
  const std::string cut = test::read_file(photo);
  const fs::path journal = home / "originals" / "journal";
  ASSERT_EQ(count_files(journal), 1u);
  if (c.keep_days == 0) {
    // No day folder, only the journal's own copy of the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "originals"), fs::directory_iterator()), 1);
    ASSERT_EQ(count_files(journal / "copies"), 1u);
    EXPECT_TRUE(test::read_file(fs::directory_iterator(journal / "copies")->path()) == original);
  }

  const std::vector<std::uint8_t> whole_result =
      Image::decode_file(result).encode(ImageFormat::PNG);  // what the job was writing
  const std::string whole(whole_result.begin(), whole_result.end());
  switch (c.after) {
    case After::nothing:
      break;
    case After::replaced:
      test::write_file(dir / "new.png", "a new image from the panel");
      fs::rename(dir / "new.png", photo);
      break;
    case After::finished:
      std::ofstream(photo, std::ios::binary | std::ios::in) << whole;
      break;
    case After::saved_in_place:
      std::ofstream(photo, std::ios::binary | std::ios::trunc) << "saved by the image editor";
      break;
    case After::removed:
      fs::remove(photo);
      break;
  }
  const std::string before_start = fs::exists(photo) ? test::read_file(photo) : "";

  // The next start.
  test::LogCapture log;
  const OriginalsSetup setup = prepare_originals(home);
  EXPECT_EQ(setup.folder, home / "originals");
  const std::string target_text = (fs::weakly_canonical(watch) / "").string() + c.shown_name;
  const auto versions = OriginalsStore(home / "originals").versions_of(photo);
  const auto kept = [&](const std::string& bytes) {
    return std::any_of(versions.begin(), versions.end(),
                       [&](const KeptOriginal& v) { return test::read_file(v.stored) == bytes; });
  };
  switch (c.after) {
    case After::nothing:
    case After::saved_in_place:
      EXPECT_TRUE(test::read_file(photo) == original) << "the file differs from its original";
#ifndef _WIN32  // Windows files have no mode, only a read-only flag
      EXPECT_EQ(fs::status(photo).permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
      EXPECT_TRUE(log.contains("WARNING",
                               "Restored " + target_text + " from its kept original after an interrupted write-back"));
      // What the file held is kept before the original goes back.
      EXPECT_TRUE(kept(before_start));
      EXPECT_EQ(kept(original), c.keep_days != 0);
      break;
    case After::replaced:
      EXPECT_TRUE(test::read_file(photo) == before_start) << "the new file was replaced";
      EXPECT_TRUE(log.contains("WARNING", "Not restoring " + target_text +
                                              " after an interrupted write-back: another file has taken its place "
                                              "since and is left as it is; the journal entry is removed"));
      break;
    case After::finished:
      EXPECT_TRUE(test::read_file(photo) == whole) << "the finished edit was undone";
      EXPECT_TRUE(log.contains("INFO", "Not restoring " + target_text +
                                           " after an interrupted write-back: it already holds the whole edited "
                                           "version; the journal entry is removed"));
      break;
    case After::removed:
      EXPECT_FALSE(fs::exists(photo));
      EXPECT_TRUE(log.contains("WARNING", "Not restoring " + target_text +
                                              " after an interrupted write-back: the file is no longer there; the "
                                              "journal entry is removed"));
      break;
  }
  EXPECT_EQ(count_files(journal), 0u);
  EXPECT_EQ(count_files(journal / "copies"), 0u);
  // No temporary file was left beside the file.
  EXPECT_EQ(count_files(watch), c.after == After::removed ? 0u : 1u);
  // A second start finds nothing more to do.
  const std::string settled = fs::exists(photo) ? test::read_file(photo) : "";
  EXPECT_EQ(restore_interrupted_write_backs(home / "originals"), 0u);
  EXPECT_TRUE((fs::exists(photo) ? test::read_file(photo) : "") == settled);
}

const std::string kLongName = std::string(246, 'n') + ".png";

std::vector<CrashCase> crash_cases() {
  std::vector<CrashCase> cases = {
      {"CutOff", "photo.png", "photo.png", 30, After::nothing},
      {"ReplacedByANewFile", "photo.png", "photo.png", 30, After::replaced},
      {"FinishedBeforeThePowerLoss", "photo.png", "photo.png", 30, After::finished},
      {"SavedInPlaceMeanwhile", "photo.png", "photo.png", 30, After::saved_in_place},
      {"RemovedMeanwhile", "photo.png", "photo.png", 30, After::removed},
      {"NoOriginalsKept", "photo.png", "photo.png", 0, After::nothing},
      {"NoOriginalsKeptFinished", "photo.png", "photo.png", 0, After::finished},
      {"LongName", kLongName, kLongName, 30, After::nothing},
  };
#ifndef _WIN32  // Windows names are UTF-16: every name there is valid text
  cases.push_back({"NameNotUtf8", "caf\xe9\xff.png", "caf\\xE9\\xFF.png", 30, After::nothing});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteBackCrash, ::testing::ValuesIn(crash_cases()),
                         [](const ::testing::TestParamInfo<CrashCase>& param) { return param.param.label; });

// `tessaweave-cli restore` run while another program is half-way through writing the same
// file: it finds the file claimed, says so and leaves both the file and the originals alone,
// instead of keeping the half-written bytes as an "original" and writing over them.
TEST(WriteBackCrash, ASecondWriterBesideAWriteInProgressLeavesTheFileAlone) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path photo = dir / "watch" / "photo.png";
  const fs::path result = dir / "result.png";
  fs::create_directories(photo.parent_path());
  ASSERT_NO_FATAL_FAILURE(copy_picture("gradient", photo));
  ASSERT_NO_FATAL_FAILURE(copy_picture("noise", result));
  const std::string original = test::read_file(photo);

  PausedWriteBack helper(home, photo, result);
  const bool paused = helper.paused();

  std::string half_written;
  int restore_status = -1;
  std::string restore_err;
  if (paused) {
    half_written = test::read_file(photo);
    platform::ChildOptions options;
    options.environment = {{"TESSAWEAVE_HOME", home.string()}};
    options.output = dir / "out";
    options.errors = dir / "err";
    platform::ChildProcess restore(test::binary_dir() / "tessaweave-cli", {"restore", photo.string()}, options);
    const auto end = restore.wait_for(120s);
    restore_status = end ? end->code.value_or(-1) : -2;
    restore_err = test::read_text(dir / "err");
  }
  helper.kill();
  ASSERT_TRUE(paused) << helper.output();

  EXPECT_EQ(restore_status, 1);
  EXPECT_EQ(restore_err,
            "Error: photo.png changed during the edit: another program is writing it; that program's version is "
            "kept\n");
  EXPECT_TRUE(test::read_file(photo) == half_written) << "the restore wrote over a write in progress";
  // Only the helper's own copy of the true original is kept.
  const std::vector<KeptOriginal> versions = OriginalsStore(home / "originals").versions_of(photo);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_TRUE(test::read_file(versions[0].stored) == original);
}

}  // namespace
}  // namespace tessaweave
