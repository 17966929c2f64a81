// `tessaweave-cli edit` and `tessaweave-cli run` as a user runs them: real processes,
// real files, the reference edit service on loopback, a real Ctrl+C.
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_service.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/child_process.h"
#include "support/test_support.h"
#include "support/wine.h"
#ifdef _WIN32
#include "platform/windows/windows_api.h"
#endif
#include "image/image_io.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tessaweave {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string kCode = "c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// How many CliProcess objects this test program has made, for their files' names.
int cli_processes = 0;

// tessaweave-cli with the given arguments and environment changes (an empty value
// removes the variable); `input` is its standard input. Its standard output goes to a
// file in `folder`.
class CliProcess {
 public:
  CliProcess(const std::filesystem::path& folder, const Strings& args,
             const std::vector<std::pair<std::string, std::string>>& env, const std::string& input = {})
      : output_(folder / ("cli-" + std::to_string(++cli_processes) + ".out")),
        process_(test::binary_dir() / "tessaweave-cli", args, options(env, input)) {}
  std::string out() const { return std::filesystem::exists(output_) ? test::read_text(output_) : std::string(); }
  bool prints(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    return test::wait_until([&] { return out().find(text) != std::string::npos; }, limit);
  }
  // What a user's Ctrl+C sends: SIGINT on Linux. A Windows console can send Ctrl+C to no
  // other process group than its own, so there it is the nearest, Ctrl+Break. False when
  // it could not be sent.
  bool press_ctrl_c() {
#ifdef _WIN32
    return process_.request_stop();
#else
    return ::kill(static_cast<pid_t>(process_.id()), SIGINT) == 0;
#endif
  }
  // The exit status; -1 when it ended otherwise, -2 when it was still running after `limit`
  // (it is killed then).
  int wait_exit(std::chrono::milliseconds limit = 60s) {
    const std::optional<platform::ChildExit> end = process_.wait_for(limit);
    if (!end) {
      process_.kill();
      process_.wait();
      return -2;
    }
    return end->code.value_or(-1);
  }

 private:
  platform::ChildOptions options(const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::string& input) {
    platform::ChildOptions o;
    for (const auto& [name, value] : env) {
      o.environment.emplace_back(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
    }
    o.input = output_;
    o.input.replace_extension(".in");
    test::write_file(o.input, input);
    o.output = output_;
    return o;
  }

  std::filesystem::path output_;
  platform::ChildProcess process_;
};

// Presses Ctrl+C in `cli` (see CliProcess::press_ctrl_c); skips the test under Wine, which
// sends no Ctrl+Break to another process group.
#define PRESS_CTRL_C(cli)                                                                                              \
  do {                                                                                                                 \
    const bool sent = (cli).press_ctrl_c();                                                                            \
    if (!sent && test::running_under_wine()) GTEST_SKIP() << "Wine does not send Ctrl+Break to another process group"; \
    ASSERT_TRUE(sent);                                                                                                 \
  } while (false)

class PipelineCommandsTest : public ::testing::Test {
 protected:
  // `reply_delay`: how long the service takes over each edit request.
  explicit PipelineCommandsTest(std::chrono::milliseconds reply_delay = 0ms) {
    EditServiceOptions o;
    o.codes = {kCode};
    o.out = &service_log_;
    o.reply_delay = reply_delay;
    service_ = std::make_unique<EditService>(o);
    service_->start();
  }

  std::vector<std::pair<std::string, std::string>> env(const std::string& code = kCode) {
    return {{"TESSAWEAVE_EDIT_URL", service_->endpoint_url()},
            {"TESSAWEAVE_ACCESS_CODE", code},
            {"TESSAWEAVE_HOME", home().string()}};
  }
  std::filesystem::path home() const { return dir_ / "home"; }
  // How many files under the base folder's originals/ hold exactly `bytes`.
  int kept_copies(const std::string& bytes) const {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home() / "originals", ec)) {
      if (entry.is_regular_file() && test::read_file(entry.path()) == bytes) ++count;
    }
    return count;
  }
  std::filesystem::path place(const std::string& fixture, const std::filesystem::path& as) {
    std::filesystem::copy_file(test::pipeline_fixture(fixture), as);
    return as;
  }

  test::TempDir dir_;
  std::ostringstream service_log_;
  std::unique_ptr<EditService> service_;
};

TEST_F(PipelineCommandsTest, EditRewritesOneImageAndSaysSoByItsExitStatus) {
  struct Case {
    std::string name;
    Strings extra_args;
    std::string env_code;  // empty: the code comes on standard input
    std::string input;
    int status;
    std::string instruction;  // as the service received it; empty when nothing was edited
  };
  const std::vector<Case> cases = {
      {"description", {}, kCode, "", 0, "Blur the background"},
      {"given", {"--instruction", "invert the colours"}, kCode, "", 0, "invert the colours"},
      {"code on input", {}, "", kCode + "\n", 0, "Blur the background"},
      {"unknown code", {}, std::string(64, 'e'), "", 1, ""},
      {"no code", {}, "", "", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_log_.str("");
    const auto photo = dir_ / (c.name + ".jpg");
    place("photo_titled.jpg", photo);
    const std::string original = test::read_file(photo);
    const int kept_before = kept_copies(original);
    Strings args = {"edit", photo.string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    CliProcess cli(dir_.path(), args, env(c.env_code), c.input);
    EXPECT_EQ(cli.wait_exit(), c.status) << cli.out();
    const std::string out = cli.out();
    EXPECT_EQ(out.find(kCode), std::string::npos);
    EXPECT_EQ(out.find(std::string(64, 'e')), std::string::npos);
    // The original is kept before an edit is written, and only then.
    EXPECT_EQ(kept_copies(original), kept_before + (c.status == 0 ? 1 : 0));
    if (c.status == 0) {
      EXPECT_NE(test::read_file(photo), original);
      EXPECT_EQ(Image::decode_file(photo).source_format(), ImageFormat::JPEG);
      EXPECT_NE(service_log_.str().find("instruction=\"" + c.instruction + "\""), std::string::npos)
          << service_log_.str();
      EXPECT_NE(out.find("💾 Enhanced image saved: " + photo.filename().string() + " (format: JPEG)\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("✨ Enhanced\n✅ Image enhanced successfully!\nProgress: 100%\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(test::read_file(photo), original);
      EXPECT_NE(out.find("❌ Error\n"), std::string::npos) << out;
    }
  }
  // A file that is not there is not made.
  CliProcess missing(dir_.path(), {"edit", (dir_ / "missing.jpg").string()}, env());
  EXPECT_EQ(missing.wait_exit(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.jpg"));
}

TEST_F(PipelineCommandsTest, RunEditsNewImagesUntilCtrlC) {
  const auto folder = dir_ / "watched";
  CliProcess cli(dir_.path(), {"run", folder.string()}, env());
  ASSERT_TRUE(cli.prints("Watching ")) << cli.out();
  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  const std::string original = test::read_file(photo);
  ASSERT_TRUE(cli.prints("💾 Enhanced image saved: photo.jpg (format: JPEG)")) << cli.out();
  ASSERT_TRUE(cli.prints("Progress: 100%")) << cli.out();
  PRESS_CTRL_C(cli);
  EXPECT_EQ(cli.wait_exit(10s), 0) << cli.out();

  EXPECT_NE(test::read_file(photo), original);
  EXPECT_EQ(kept_copies(original), 1);
  EXPECT_EQ(service_->edit_requests(), 1);
  const std::string out = cli.out();
  for (const char* line : {"📄 New file: photo.jpg\nFiles: 1\nProgress: 10%\n", "Preview: photo.jpg\n",
                           "📝 Image description: Blur the background\n", "⏳ Processing...\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find(kCode), std::string::npos);
}

#ifndef _WIN32  // Windows finds modules beside the program first, not through a search path
// The preview and result thumbnails need no program module: with the image utilities'
// module unloadable (here a file of that name that is no library, found first), images
// are still previewed and edited.
TEST_F(PipelineCommandsTest, RunEditsWithoutTheImageUtilitiesModule) {
  const auto modules = dir_ / "modules";
  std::filesystem::create_directories(modules);
  test::write_file(modules / "tessaweave-imgproc.so", "not a library");
  auto environment = env();
  environment.emplace_back("LD_LIBRARY_PATH", modules.string());
  const auto folder = dir_ / "watched";
  CliProcess cli(dir_.path(), {"run", folder.string()}, environment);
  ASSERT_TRUE(cli.prints("Watching ")) << cli.out();
  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  const std::string original = test::read_file(photo);
  ASSERT_TRUE(cli.prints("Progress: 100%")) << cli.out();
  PRESS_CTRL_C(cli);
  EXPECT_EQ(cli.wait_exit(10s), 0) << cli.out();

  const std::string out = cli.out();
  EXPECT_NE(out.find("Preview: photo.jpg\n"), std::string::npos) << out;
  EXPECT_NE(out.find("💾 Enhanced image saved: photo.jpg (format: JPEG)\n"), std::string::npos) << out;
  EXPECT_NE(test::read_file(photo), original);
  EXPECT_EQ(service_->edit_requests(), 1);
}
#endif

// A hostile service's words on the terminal: escape sequences that would set the title
// and clear the screen, a 15 MB error text, a line break inside the result's address.
// The CLI prints them escaped and cut, and the file stays as it was.
TEST_F(PipelineCommandsTest, EditPrintsAHostileServicesWordsEscapedAndCut) {
  test::ReplayServer hostile;
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> shown;  // each somewhere in the output
  };
  const std::vector<Case> cases = {
      {"escape sequences",
       nlohmann::json{{"success", false}, {"error_code", "\x1b[2J"}, {"error", "\x1b]0;pwned\x07\x1b[2J\x1b[Hgone"}}
           .dump(),
       {"Error processing image: API Error (\\x1B[2J): \\x1B]0;pwned\\x07\\x1B[2J\\x1B[Hgone\n"}},
      {"flood",
       nlohmann::json{{"success", false}, {"error", std::string(15'000'000, 'x')}}.dump(),
       {"Error processing image: API Error (N/A): " + std::string(1000, 'x') + "... (15000000 characters in all)\n"}},
      {"line break in the address",
       nlohmann::json{{"success", true}, {"data", {{"image_url", hostile.url("/r.png\r\nX-Injected: 1")}}}}.dump(),
       {"Error processing image: ", "(url: " + hostile.url("/r.png%0D%0AX-Injected: 1") + ")\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostile.reply("POST", "/api/v1/image-editor.php", test::PlayedReply(200, c.body));
    const auto photo = place("photo_titled.jpg", dir_ / (c.name + ".jpg"));
    const std::string original = test::read_file(photo);
    auto environment = env();
    environment[0].second = hostile.endpoint_url();
    CliProcess cli(dir_.path(), {"edit", photo.string()}, environment);
    EXPECT_EQ(cli.wait_exit(), 1);
    const std::string out = cli.out();
    for (const auto& text : c.shown)
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n"
                                                   << out.substr(out.size() - std::min<std::size_t>(out.size(), 3000));
    EXPECT_EQ(out.find_first_of(std::string("\x1b\x07\r", 3)), std::string::npos) << out.substr(0, 4000);
    EXPECT_LT(out.size(), 10'000u);
    EXPECT_EQ(test::read_file(photo), original);
  }
}

// Two watchers on one folder would edit and charge every image twice: a second run on the
// folder (by any path) exits 1 before it watches, and the folder is free again once the
// first has stopped.
TEST_F(PipelineCommandsTest, ASecondRunOnAWatchedFolderIsRefused) {
  const auto folder = dir_ / "watched";
  auto e = env();
  e.emplace_back(test::kHomeVariable, (dir_ / "user").string());
  CliProcess first(dir_.path(), {"run", folder.string()}, e);
  ASSERT_TRUE(first.prints("Watching ")) << first.out();
  CliProcess second(dir_.path(), {"run", (folder / ".").string()}, e);
  EXPECT_EQ(second.wait_exit(15s), 1) << second.out();
  EXPECT_EQ(second.out().find("Watching"), std::string::npos) << second.out();

  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  ASSERT_TRUE(first.prints("💾 Enhanced image saved: photo.jpg (format: JPEG)")) << first.out();
  PRESS_CTRL_C(first);
  EXPECT_EQ(first.wait_exit(10s), 0) << first.out();
  EXPECT_EQ(service_->edit_requests(), 1);

  CliProcess third(dir_.path(), {"run", folder.string()}, e);
  ASSERT_TRUE(third.prints("Watching ")) << third.out();
  PRESS_CTRL_C(third);
  EXPECT_EQ(third.wait_exit(10s), 0) << third.out();
}

class SlowServiceTest : public PipelineCommandsTest {
 protected:
  SlowServiceTest() : PipelineCommandsTest(4s) {}
};

TEST_F(SlowServiceTest, CtrlCCutsARunningJobOffAndLeavesTheFile) {
  const auto folder = dir_ / "watched";
  CliProcess cli(dir_.path(), {"run", folder.string()}, env());
  ASSERT_TRUE(cli.prints("Watching ")) << cli.out();
  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  const std::string original = test::read_file(photo);
  ASSERT_TRUE(test::wait_until([&] { return service_->edit_requests() == 1; }, 30s)) << cli.out();
  PRESS_CTRL_C(cli);
  EXPECT_EQ(cli.wait_exit(10s), 0) << cli.out();
  EXPECT_EQ(test::read_file(photo), original);
  EXPECT_EQ(cli.out().find("💾 Enhanced image saved"), std::string::npos) << cli.out();
}

}  // namespace
}  // namespace tessaweave
