// The new-image intake: the order of its reports, its waits, the preview and its
// failure path, and the hand-over to the edit job.
#include "pipeline/image_intake.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "core/file_monitor.h"
#include "pipeline/edit_job_registry.h"
#include "edit_service.h"
#include "pipeline/pipeline_test_support.h"
#include "support/test_support.h"
#include "base/path_text.h"
#include "image/image_io.h"

namespace tessaweave {

// The extension rule, which only the intake itself applies.
struct ImageIntakeTestAccess {
  static bool is_image_file(const std::string& path) { return ImageIntake::_is_image_file(path); }
};
namespace {

using test::RecordingView;
using test::TempDir;
using test::WiredPipeline;

struct StartedJob {
  std::filesystem::path path;
  std::string description;
};

class ImageIntakeTest : public ::testing::Test {
 protected:
  ImageIntakeTest()
      : intake_(
            view_,
            [this](const std::filesystem::path& p, const std::string& d) {
              jobs_.push_back({p, d});
            },
            options()) {}

  IntakeOptions options() {
    IntakeOptions o;
    o.sleep = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
    o.out = &out_;
    return o;
  }

  std::string place(const std::string& fixture, const std::string& as) {
    auto target = dir_ / as;
    std::filesystem::copy_file(test::pipeline_fixture(fixture), target);
    return target.string();
  }

  TempDir dir_;
  RecordingView view_;
  std::ostringstream out_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<StartedJob> jobs_;
  ImageIntake intake_;
};

TEST_F(ImageIntakeTest, ANonImageIsCountedAndNothingElse) {
  const auto path = dir_ / "notes.txt";
  test::write_file(path, "hello");
  intake_.log_file_created(path.string());
  const std::vector<std::string> expected = {"log|success|📄 New file: notes.txt", "count", "progress|10"};
  EXPECT_EQ(view_.events(), expected);
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(jobs_.empty());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ImageIntakeTest, AnImageWithATitleIsPreviewedDescribedAndHandedToTheJob) {
  const auto path = place("photo_titled.jpg", "photo.jpg");
  intake_.log_file_created(path);
  const std::vector<std::string> expected = {
      "log|success|📄 New file: photo.jpg",
      "count",
      "progress|10",
      "preview|100x100|photo.jpg",
      "log|info|🖼\uFE0F Preview updated: photo.jpg",
      "log|info|🔒 No secret comment found",
      "log|info|📝 Image description: Blur the background",
  };
  EXPECT_EQ(view_.events(), expected);
  const std::vector<std::chrono::milliseconds> expected_waits = {std::chrono::milliseconds(500),
                                                                 std::chrono::milliseconds(1000)};
  EXPECT_EQ(waits_, expected_waits);
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].path, path);
  EXPECT_EQ(jobs_[0].description, "Blur the background");
  EXPECT_EQ(intake_.current_image_description(), "Blur the background");
  // The thumbnail is the whole picture: its left edge dark, its right edge bright in red.
  const RgbaImage thumb = view_.last_thumbnail();
  ASSERT_EQ(thumb.pixels.size(), 100u * 100u * 4u);
  EXPECT_LT(thumb.pixels[0], 40);
  EXPECT_GT(thumb.pixels[99 * 4], 215);
}

// The folder monitor hands names over as UTF-8 text; on Windows one beyond the ANSI code
// page must still open the same file.
TEST_F(ImageIntakeTest, AnArabicNameWithAnEmojiIsPreviewedDescribedAndHandedToTheJob) {
  const auto target = dir_ / path_from_utf8("صورة 🌙.jpg");
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), target);
  intake_.log_file_created(utf8_from_path(target));
  const std::vector<std::string> expected = {
      "log|success|📄 New file: صورة 🌙.jpg",
      "count",
      "progress|10",
      "preview|100x100|صورة 🌙.jpg",
      "log|info|🖼\uFE0F Preview updated: صورة 🌙.jpg",
      "log|info|🔒 No secret comment found",
      "log|info|📝 Image description: Blur the background",
  };
  EXPECT_EQ(view_.events(), expected);
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].path, target);
}

TEST_F(ImageIntakeTest, AnImageWithoutMetadataStillStartsAJobWithNoDescription) {
  const auto path = place("plain.png", "Plain.PNG");
  intake_.log_file_created(path);
  EXPECT_TRUE(view_.has("log|info|📝 No image description found"));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].description, "");
}

TEST_F(ImageIntakeTest, UnreadableImagesFailThePreviewAndStartNoJob) {
  struct Case {
    std::string name;
    std::string fixture;  // empty: the file vanished before it was read
  };
  const std::vector<Case> cases = {
      {"text.jpg", "not_an_image.jpg"},
      {"huge.png", "huge_header.png"},
      {"vanished.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_.clear();
    out_.str("");
    const std::string path = c.fixture.empty() ? (dir_ / c.name).string() : place(c.fixture, c.name);
    intake_.log_file_created(path);
    const std::vector<std::string> expected = {
        "log|success|📄 New file: " + c.name,
        "count",
        "progress|10",
        "preview_error",
        "log|info|🔒 No secret comment found",
        "log|info|📝 No image description found",
    };
    EXPECT_EQ(view_.events(), expected);
    EXPECT_EQ(out_.str().rfind("Error showing preview: ", 0), 0u) << out_.str();
    EXPECT_TRUE(jobs_.empty());
  }
}

TEST(ImageIntakeRules, ImageExtensions) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"photo.JPG", true}, {"a.jpeg", true},     {"a.png", true},          {"a.gif", true},       {"a.bmp", true},
      {"a.webp", true},    {"a.ico", true},      {".png", false},          {"png", false},        {"a.png.", false},
      {"a.tiff", false},   {"a.jpg.txt", false}, {"/dir.png/file", false}, {"/dir/x.Webp", true},
  };
  for (const auto& [name, is_image] : cases) EXPECT_EQ(ImageIntakeTestAccess::is_image_file(name), is_image) << name;
}

TEST(ImageIntakeRules, PreviewNameIsCutAfter18Characters) {
  EXPECT_EQ(ImageIntake::preview_name_text("abcdefghijklmn.png"), "abcdefghijklmn.png");   // 18
  EXPECT_EQ(ImageIntake::preview_name_text("abcdefghijklmno.png"), "abcdefghijklmno...");  // 19
  EXPECT_EQ(ImageIntake::preview_name_text("a_rather_long_name_25.jpg"), "a_rather_long_n...");
  // Characters, not bytes: 18 two-byte letters stay whole, 19 are cut after 15.
  EXPECT_EQ(ImageIntake::preview_name_text("ééééééééééééé.jpg"), "ééééééééééééé.jpg");
  EXPECT_EQ(ImageIntake::preview_name_text("ééééééééééééééé.jpg"), "ééééééééééééééé...");
}

// The program's own files (kept originals, logs, anything in a base folder that lies in
// the watched tree) are left alone without a word; the user's images beside them are not.
TEST(ImageIntakeProgramFiles, FilesUnderTheBaseFolderAreLeftAlone) {
  struct Case {
    std::string name;
    std::string watch, base, file;  // relative to a fresh folder; base empty: none given
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a kept copy, the base folder inside the watched one", "w", "w/app", "w/app/originals/2026-12-16/1_p.jpg",
       false},
      {"any image in that base folder", "w", "w/app", "w/app/photo.png", false},
      {"the base folder reached through a link", "w", "w/app", "w/link/originals/photo.png", false},
      {"an image beside the base folder", "w", "w/app", "w/photo.png", true},
      {"a folder whose name begins like the base folder's", "w", "w/app", "w/app2/photo.png", true},
      {"the base folder watched: a kept copy", "app", "app", "app/originals/2026-12-16/1_p.png", false},
      {"the base folder watched: the assets", "app", "app", "app/assets/icon.png", false},
      {"the base folder watched: an image dropped there", "app", "app", "app/photo.png", true},
      {"a folder inside the base folder watched", "app/drop", "app", "app/drop/photo.png", true},
      {"no base folder given", "w", "", "w/app/originals/photo.png", true},
  };
  std::error_code no_link;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / c.watch);
    if (!c.base.empty()) std::filesystem::create_directories(dir / c.base / "originals");
    if (c.file.find("/link/") != std::string::npos) {
      no_link = test::try_making_link(
          [&] { std::filesystem::create_directory_symlink(dir / c.base, dir / c.watch / "link"); });
      if (no_link) continue;
    }
    const auto file = dir / c.file;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(test::pipeline_fixture("plain.png"), file);

    std::vector<std::chrono::milliseconds> waits;
    std::ostringstream out;
    IntakeOptions options;
    options.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    options.out = &out;
    if (!c.base.empty()) options.base_folder = dir / c.base;
    options.watch_folder = dir / c.watch;
    RecordingView view;
    int jobs = 0;
    ImageIntake intake(
        view, [&](const std::filesystem::path&, const std::string&) { ++jobs; }, options);
    intake.log_file_created(file.string());
    if (c.taken) {
      EXPECT_EQ(jobs, 1);
      EXPECT_TRUE(view.has("log|success|📄 New file: " + file.filename().string()));
    } else {
      EXPECT_EQ(jobs, 0);
      EXPECT_TRUE(view.events().empty()) << view.events().front();
      EXPECT_TRUE(waits.empty());
      EXPECT_EQ(out.str(), "");
    }
  }
  if (no_link) GTEST_SKIP() << "the base folder reached through a symbolic link was left out: " << no_link.message();
}

void append_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A writer simulated inside the intake's waits: each wait may add a piece of the JPEG.
// The waits are 500 ms, 1000 ms, then steps of 250 ms: the n-th wait ends at 1.5 s +
// (n - 1) x 250 ms for n >= 2.
TEST(ImageIntakeSettling, AFileStillBeingWrittenIsTakenInOnceItStandsStill) {
  using std::chrono::milliseconds;
  const std::string jpeg = test::read_file(test::fixtures_dir() / "images" / "photo_640x480.jpg");
  const std::size_t half = jpeg.size() / 2;
  struct Case {
    std::string name;
    // Bytes written by the n-th wait (0-based); nothing when it returns an empty text.
    std::function<std::string(std::size_t wait)> writer;
    std::size_t settle_waits;  // waits of 250 ms after the two fixed ones
    bool previewed;
    std::size_t reported_size = std::string::npos;  // the file's size when reported; half when npos
  };
  const auto whole_at = [&jpeg](std::size_t at) {
    return [&jpeg, at](std::size_t wait) { return wait == at ? jpeg : std::string(); };
  };
  const auto pieces = [&](std::size_t first_wait, std::size_t count) {
    return [&jpeg, half, first_wait, count](std::size_t wait) -> std::string {
      if (wait < first_wait || wait >= first_wait + count) return {};
      const std::size_t size = (jpeg.size() - half + count - 1) / count;
      const std::size_t at = half + (wait - first_wait) * size;
      return at < jpeg.size() ? jpeg.substr(at, size) : std::string();
    };
  };
  const std::vector<Case> cases = {
      // Still growing after the fixed waits: 4 more pieces, then 1 s of quiet.
      {"growing", pieces(0, 6), 4 + 4, true},
      // Paused through the fixed waits, so the decoder finds it cut off; then it resumes.
      {"paused", pieces(2, 2), 2 + 4, true},
      // Never finished: the preview error comes after 1 s of quiet.
      {"abandoned", pieces(0, 0), 4, false},
      // Never stands still: given up after 60 s of waiting.
      {"endless", [](std::size_t) { return std::string(1, '\0'); }, 240, false},
      // Created empty (the event comes before the data) and complete within the fixed
      // waits: taken in after exactly those 1.5 s.
      {"filled in the first 0.5 s", whole_at(0), 0, true, 0},
      {"filled within 1.5 s", whole_at(1), 0, true, 0},
      // Still empty after the fixed waits, filled at 3.5 s: waited for like a cut-off file.
      {"filled at 3.5 s", whole_at(9), 8 + 4, true, 0},
      // Never filled: given up after 60 s.
      {"left empty", whole_at(1000), 240, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "incoming.jpg";
    test::write_file(path, jpeg.substr(0, c.reported_size == std::string::npos ? half : c.reported_size));
    std::vector<milliseconds> waits;
    IntakeOptions options;
    options.sleep = [&](milliseconds d) {
      const std::string piece = c.writer(waits.size());
      waits.push_back(d);
      if (!piece.empty()) append_file(path, piece);
    };
    std::ostringstream out;
    options.out = &out;
    RecordingView view;
    int jobs = 0;
    ImageIntake intake(
        view, [&](const std::filesystem::path&, const std::string&) { ++jobs; }, options);
    intake.log_file_created(path.string());

    std::vector<milliseconds> expected = {milliseconds(500), milliseconds(1000)};
    expected.insert(expected.end(), c.settle_waits, milliseconds(250));
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(view.has("preview|100x100|incoming.jpg"), c.previewed);
    EXPECT_EQ(view.has("preview_error"), !c.previewed);
    EXPECT_EQ(jobs, c.previewed ? 1 : 0);
    if (c.previewed) {
      EXPECT_EQ(test::read_file(path), jpeg);
    }
  }
  // A file that is no image at all is not waited for.
  TempDir dir;
  std::vector<milliseconds> waits;
  IntakeOptions options;
  options.sleep = [&](milliseconds d) { waits.push_back(d); };
  std::ostringstream out;
  options.out = &out;
  RecordingView view;
  ImageIntake intake(view, ImageIntake::JobStarter{}, options);
  const auto text = dir / "text.jpg";
  std::filesystem::copy_file(test::pipeline_fixture("not_an_image.jpg"), text);
  intake.log_file_created(text.string());
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));
  EXPECT_TRUE(view.has("preview_error"));
}

// A real writer trickling a JPEG into a watched folder over about 5 s, with the real
// waits: edited exactly once, and a file dropped meanwhile waits its turn.
TEST(ImageIntakeWithJob, ATrickledJpegIsEditedOnceAndTheNextFileQueuesBehindIt) {
  TempDir dir;
  WiredPipeline pipe(WiredPipeline::End::edit_service);
  FileMonitor& monitor = pipe.watch(dir.path());
  EditService& service = pipe.service();
  EditJobRegistry& jobs = pipe.jobs();

  const std::string jpeg = test::read_file(test::pipeline_fixture("photo_titled.jpg"));
  std::thread writer([&] {
    std::ofstream file(dir / "slow.jpg", std::ios::binary);
    constexpr std::size_t kPieces = 20;
    const std::size_t size = (jpeg.size() + kPieces - 1) / kPieces;
    for (std::size_t i = 0; i < kPieces; ++i) {
      file << jpeg.substr(std::min(i * size, jpeg.size()), size) << std::flush;
      if (i == 4) std::filesystem::copy_file(test::pipeline_fixture("plain.png"), dir / "next.png");
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  writer.join();
  ASSERT_TRUE(
      test::wait_until([&] { return service.edit_requests() == 2 && jobs.running() == 0; }, std::chrono::seconds(30)))
      << pipe.out.str();
  ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(5)));
  monitor.stop();

  EXPECT_EQ(service.edit_requests(), 2) << "one edit each";
  EXPECT_NE(test::read_file(dir / "slow.jpg"), jpeg);
  EXPECT_EQ(Image::decode_file(dir / "slow.jpg").width(), 64);
  const auto events = pipe.view.events();
  const auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event); };
  ASSERT_NE(at("preview|100x100|slow.jpg"), events.end());
  EXPECT_LT(at("preview|100x100|slow.jpg"), at("log|success|📄 New file: next.png"));
  EXPECT_EQ(std::count(events.begin(), events.end(), "log|success|📄 New file: slow.jpg"), 1);
  EXPECT_FALSE(pipe.view.has("preview_error"));
  EXPECT_EQ(std::count(events.begin(), events.end(), "result|100x100"), 2);
}

// The base folder inside a recursively watched folder: the original kept before the
// write-back lands in the watched tree and must not be edited (and charged) in its turn.
TEST(ImageIntakeWithJob, KeptOriginalsInsideTheWatchedFolderAreNotEditedAgain) {
  TempDir dir;
  const auto base = dir / "app";
  WiredPipeline pipe(WiredPipeline::End::edit_service);
  pipe.settings.originals_folder = base / "originals";
  IntakeOptions& options = pipe.intake_options;
  options.first_wait = options.preview_wait = std::chrono::milliseconds(100);  // real waits, for the monitor
  options.base_folder = base;
  options.watch_folder = dir.path();
  FileMonitor& monitor = pipe.watch(dir.path(), /*recursive=*/true);
  EditService& service = pipe.service();
  EditJobRegistry& jobs = pipe.jobs();
  const std::ostringstream& out = pipe.out;

  // The second image comes after the first one's original was kept, so its edit also
  // means that the kept copy's event has been through the intake.
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), dir / "first.jpg");
  ASSERT_TRUE(
      test::wait_until([&] { return service.edit_requests() >= 1 && jobs.running() == 0; }, std::chrono::seconds(30)))
      << out.str();
  std::filesystem::copy_file(test::pipeline_fixture("plain.png"), dir / "second.png");
  ASSERT_TRUE(
      test::wait_until([&] { return pipe.view.has("log|success|📄 New file: second.png") && jobs.running() == 0; },
                       std::chrono::seconds(30)))
      << out.str();
  ASSERT_TRUE(
      test::wait_until([&] { return service.edit_requests() >= 2 && jobs.running() == 0; }, std::chrono::seconds(30)))
      << out.str();
  ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(5)));
  monitor.stop();

  EXPECT_EQ(service.edit_requests(), 2) << out.str();
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base / "originals")) {
    kept += entry.is_regular_file() && ImageIntakeTestAccess::is_image_file(entry.path().string());
  }
  EXPECT_EQ(kept, 2u) << "one original each, and no original of an original";
  const auto events = pipe.view.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("log|success|📄 New file: ", 0) == 0; }),
            2);
}

// The intake and the real edit job together, against a loopback service: the file ends
// up rewritten in its own format.
TEST(ImageIntakeWithJob, TheTitledJpegIsEditedInPlace) {
  TempDir dir;
  const auto photo = dir / "photo.jpg";
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), photo);
  WiredPipeline pipe;
  pipe.intake_options.sleep = [](std::chrono::milliseconds) {};

  pipe.intake().log_file_created(photo.string());
  ASSERT_TRUE(test::wait_until([&] { return pipe.view.has("result|100x100"); }));
  ASSERT_TRUE(pipe.jobs().wait_idle(std::chrono::seconds(5)));
  const auto requests = pipe.server().requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].parts.at(0).content, "Blur the background");
  const Image written = Image::decode_file(photo);
  EXPECT_EQ(written.source_format(), ImageFormat::JPEG);
  EXPECT_EQ(written.width(), 32);
}

#ifndef _WIN32  // named pipes in folders are Linux's
// A FIFO with an image name in the watch folder neither blocks the folder monitor's
// thread nor stops the next image from being edited.
TEST(ImageIntakeWithJob, AFifoInTheWatchFolderIsSkippedAndTheNextImageEdited) {
  TempDir dir;
  WiredPipeline pipe;
  IntakeOptions& options = pipe.intake_options;
  options.first_wait = options.preview_wait = std::chrono::milliseconds(100);  // real waits, for the writer
  FileMonitor& monitor = pipe.watch(dir.path());
  const std::ostringstream& out = pipe.out;

  ASSERT_EQ(::mkfifo((dir / "trap.png").c_str(), 0600), 0);
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), dir / "photo.jpg");
  ASSERT_TRUE(test::wait_until([&] { return pipe.view.has("result|100x100"); }, std::chrono::seconds(20))) << out.str();
  ASSERT_TRUE(pipe.jobs().wait_idle(std::chrono::seconds(5)));
  monitor.stop();

  const auto events = pipe.view.events();
  EXPECT_EQ(events.at(0), "log|success|📄 New file: trap.png");
  EXPECT_EQ(events.at(3), "preview_error");
  EXPECT_NE(
      out.str().find("Error showing preview: cannot open " + (dir / "trap.png").string() + ": not a regular file"),
      std::string::npos)
      << out.str();
  EXPECT_EQ(pipe.server().requests().size(), 2u) << "only the photo went to the service";
  EXPECT_EQ(Image::decode_file(dir / "photo.jpg").width(), 32);
}
#endif

}  // namespace
}  // namespace tessaweave
