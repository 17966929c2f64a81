// The new-image intake: the order of its reports, its waits, the preview and its
// failure path, and the hand-over to the edit job.
#include "pipeline/image_intake.h"

#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/file_monitor.h"
#include "pipeline/edit_job.h"
#include "pipeline/pipeline_test_support.h"
#include "support/test_support.h"
#include "image/image_io.h"

namespace tessaweave {
namespace {

using test::RecordingView;
using test::TempDir;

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
  for (const auto& [name, is_image] : cases) EXPECT_EQ(ImageIntake::_is_image_file(name), is_image) << name;
}

TEST(ImageIntakeRules, PreviewNameIsCutAfter18Characters) {
  EXPECT_EQ(ImageIntake::preview_name_text("abcdefghijklmn.png"), "abcdefghijklmn.png");   // 18
  EXPECT_EQ(ImageIntake::preview_name_text("abcdefghijklmno.png"), "abcdefghijklmno...");  // 19
  EXPECT_EQ(ImageIntake::preview_name_text("a_rather_long_name_25.jpg"), "a_rather_long_n...");
  // Characters, not bytes: 18 two-byte letters stay whole, 19 are cut after 15.
  EXPECT_EQ(ImageIntake::preview_name_text("ééééééééééééé.jpg"), "ééééééééééééé.jpg");
  EXPECT_EQ(ImageIntake::preview_name_text("ééééééééééééééé.jpg"), "ééééééééééééééé...");
}

// The intake and the real edit job together, against a loopback service: the file ends
// up rewritten in its own format.
TEST(ImageIntakeWithJob, TheTitledJpegIsEditedInPlace) {
  TempDir dir;
  const auto photo = dir / "photo.jpg";
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), photo);
  test::ReplayServer server;
  server.reply("POST", "/api/v1/image-editor.php", test::PlayedReply{200, test::success_body(server.url("/result"))});
  server.reply("GET", "/result",
               test::PlayedReply{200, test::file_bytes(test::pipeline_fixture("result_red.png")), "image/png"});
  RecordingView view;
  view.set_api_key(std::string(64, 'c'));
  std::ostringstream out;
  EditJobSettings settings;
  settings.endpoint_url = server.endpoint_url();
  settings.access_code = view.access_code();
  settings.out = &out;
  EditJobRegistry jobs(view, settings);
  IntakeOptions options;
  options.sleep = [](std::chrono::milliseconds) {};
  options.out = &out;
  ImageIntake intake(view, jobs, options);

  intake.log_file_created(photo.string());
  ASSERT_TRUE(test::wait_until([&] { return view.has("result|100x100"); }));
  ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(5)));
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].parts.at(0).content, "Blur the background");
  const Image written = Image::decode_file(photo);
  EXPECT_EQ(written.source_format(), ImageFormat::JPEG);
  EXPECT_EQ(written.width(), 32);
}

// A FIFO with an image name in the watch folder neither blocks the folder monitor's
// thread nor stops the next image from being edited.
TEST(ImageIntakeWithJob, AFifoInTheWatchFolderIsSkippedAndTheNextImageEdited) {
  TempDir dir;
  test::ReplayServer server;
  server.reply("POST", "/api/v1/image-editor.php", test::PlayedReply{200, test::success_body(server.url("/result"))});
  server.reply("GET", "/result",
               test::PlayedReply{200, test::file_bytes(test::pipeline_fixture("result_red.png")), "image/png"});
  RecordingView view;
  std::ostringstream out;
  EditJobSettings settings;
  settings.endpoint_url = server.endpoint_url();
  settings.out = &out;
  EditJobRegistry jobs(view, settings);
  IntakeOptions options;
  options.first_wait = options.preview_wait = std::chrono::milliseconds(100);  // real waits, for the writer
  options.out = &out;
  ImageIntake intake(view, jobs, options);
  FileMonitor monitor(dir.path(), [&](const std::string& p) { intake.log_file_created(p); });
  monitor.start();

  ASSERT_EQ(::mkfifo((dir / "trap.png").c_str(), 0600), 0);
  std::filesystem::copy_file(test::pipeline_fixture("photo_titled.jpg"), dir / "photo.jpg");
  ASSERT_TRUE(test::wait_until([&] { return view.has("result|100x100"); }, std::chrono::seconds(20))) << out.str();
  ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(5)));
  monitor.stop();

  const auto events = view.events();
  EXPECT_EQ(events.at(0), "log|success|📄 New file: trap.png");
  EXPECT_EQ(events.at(3), "preview_error");
  EXPECT_NE(
      out.str().find("Error showing preview: cannot open " + (dir / "trap.png").string() + ": not a regular file"),
      std::string::npos)
      << out.str();
  EXPECT_EQ(server.requests().size(), 2u) << "only the photo went to the service";
  EXPECT_EQ(Image::decode_file(dir / "photo.jpg").width(), 32);
}

}  // namespace
}  // namespace tessaweave
