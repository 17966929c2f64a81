// `tessaweave-cli edit` and `tessaweave-cli run` as a user runs them: real processes,
// real files, the reference edit service on loopback, a real Ctrl+C.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_service.h"
#include "pipeline/pipeline_test_support.h"
#include "support/test_support.h"
#include "image/image_io.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string kCode = "c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// tessaweave-cli with the given arguments and environment changes (an empty value
// removes the variable); `input` is its standard input. Its standard output is collected.
class CliProcess {
 public:
  CliProcess(const Strings& args, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& input = {}) {
    int out_fds[2], in_fds[2];
    if (::pipe(out_fds) != 0 || ::pipe(in_fds) != 0) throw std::runtime_error("pipe");
    const std::string program = (test::binary_dir() / "tessaweave-cli").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) {
        if (value.empty()) {
          ::unsetenv(name.c_str());
        } else {
          ::setenv(name.c_str(), value.c_str(), 1);
        }
      }
      ::dup2(out_fds[1], STDOUT_FILENO);
      ::dup2(in_fds[0], STDIN_FILENO);
      for (int fd : {out_fds[0], out_fds[1], in_fds[0], in_fds[1]}) ::close(fd);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out_fds[1]);
    ::close(in_fds[0]);
    if (!input.empty() && ::write(in_fds[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
    ::close(in_fds[1]);
    reader_ = std::thread([this, fd = out_fds[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        out_.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~CliProcess() {
    if (!waited_) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
  }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  bool prints(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    return test::wait_until([&] { return out().find(text) != std::string::npos; }, limit);
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status; -1 when it ended otherwise, -2 when it was still running after `limit`.
  int wait_exit(std::chrono::milliseconds limit = 60s) {
    int status = 0;
    const bool ended = test::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    waited_ = true;
    if (reader_.joinable()) reader_.join();
    if (!ended) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string out_;
};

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
      if (entry.is_regular_file() && test::file_bytes(entry.path()) == bytes) ++count;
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
    const std::string original = test::file_bytes(photo);
    const int kept_before = kept_copies(original);
    Strings args = {"edit", photo.string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    CliProcess cli(args, env(c.env_code), c.input);
    EXPECT_EQ(cli.wait_exit(), c.status) << cli.out();
    const std::string out = cli.out();
    EXPECT_EQ(out.find(kCode), std::string::npos);
    EXPECT_EQ(out.find(std::string(64, 'e')), std::string::npos);
    // The original is kept before an edit is written, and only then.
    EXPECT_EQ(kept_copies(original), kept_before + (c.status == 0 ? 1 : 0));
    if (c.status == 0) {
      EXPECT_NE(test::file_bytes(photo), original);
      EXPECT_EQ(Image::decode_file(photo).source_format(), ImageFormat::JPEG);
      EXPECT_NE(service_log_.str().find("instruction=\"" + c.instruction + "\""), std::string::npos)
          << service_log_.str();
      EXPECT_NE(out.find("💾 Enhanced image saved: " + photo.filename().string() + " (format: JPEG)\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("✨ Enhanced\n✅ Image enhanced successfully!\nProgress: 100%\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(test::file_bytes(photo), original);
      EXPECT_NE(out.find("❌ Error\n"), std::string::npos) << out;
    }
  }
  // A file that is not there is not made.
  CliProcess missing({"edit", (dir_ / "missing.jpg").string()}, env());
  EXPECT_EQ(missing.wait_exit(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.jpg"));
}

TEST_F(PipelineCommandsTest, RunEditsNewImagesUntilCtrlC) {
  const auto folder = dir_ / "watched";
  CliProcess cli({"run", folder.string()}, env());
  ASSERT_TRUE(cli.prints("Watching ")) << cli.out();
  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  const std::string original = test::file_bytes(photo);
  ASSERT_TRUE(cli.prints("💾 Enhanced image saved: photo.jpg (format: JPEG)")) << cli.out();
  ASSERT_TRUE(cli.prints("Progress: 100%")) << cli.out();
  cli.signal(SIGINT);
  EXPECT_EQ(cli.wait_exit(10s), 0) << cli.out();

  EXPECT_NE(test::file_bytes(photo), original);
  EXPECT_EQ(kept_copies(original), 1);
  EXPECT_EQ(service_->edit_requests(), 1);
  const std::string out = cli.out();
  for (const char* line : {"📄 New file: photo.jpg\nFiles: 1\nProgress: 10%\n", "Preview: photo.jpg\n",
                           "📝 Image description: Blur the background\n", "⏳ Processing...\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find(kCode), std::string::npos);
}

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
  CliProcess cli({"run", folder.string()}, environment);
  ASSERT_TRUE(cli.prints("Watching ")) << cli.out();
  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  const std::string original = test::file_bytes(photo);
  ASSERT_TRUE(cli.prints("Progress: 100%")) << cli.out();
  cli.signal(SIGINT);
  EXPECT_EQ(cli.wait_exit(10s), 0) << cli.out();

  const std::string out = cli.out();
  EXPECT_NE(out.find("Preview: photo.jpg\n"), std::string::npos) << out;
  EXPECT_NE(out.find("💾 Enhanced image saved: photo.jpg (format: JPEG)\n"), std::string::npos) << out;
  EXPECT_NE(test::file_bytes(photo), original);
  EXPECT_EQ(service_->edit_requests(), 1);
}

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
    const std::string original = test::file_bytes(photo);
    auto environment = env();
    environment[0].second = hostile.endpoint_url();
    CliProcess cli({"edit", photo.string()}, environment);
    EXPECT_EQ(cli.wait_exit(), 1);
    const std::string out = cli.out();
    for (const auto& text : c.shown)
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n"
                                                   << out.substr(out.size() - std::min<std::size_t>(out.size(), 3000));
    EXPECT_EQ(out.find_first_of(std::string("\x1b\x07\r", 3)), std::string::npos) << out.substr(0, 4000);
    EXPECT_LT(out.size(), 10'000u);
    EXPECT_EQ(test::file_bytes(photo), original);
  }
}

// Two watchers on one folder would edit and charge every image twice: a second run on the
// folder (by any path) exits 1 before it watches, and the folder is free again once the
// first has stopped.
TEST_F(PipelineCommandsTest, ASecondRunOnAWatchedFolderIsRefused) {
  const auto folder = dir_ / "watched";
  auto e = env();
  e.emplace_back("HOME", (dir_ / "user").string());
  CliProcess first({"run", folder.string()}, e);
  ASSERT_TRUE(first.prints("Watching ")) << first.out();
  CliProcess second({"run", (folder / ".").string()}, e);
  EXPECT_EQ(second.wait_exit(15s), 1) << second.out();
  EXPECT_EQ(second.out().find("Watching"), std::string::npos) << second.out();

  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  ASSERT_TRUE(first.prints("💾 Enhanced image saved: photo.jpg (format: JPEG)")) << first.out();
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(10s), 0) << first.out();
  EXPECT_EQ(service_->edit_requests(), 1);

  CliProcess third({"run", folder.string()}, e);
  ASSERT_TRUE(third.prints("Watching ")) << third.out();
  third.signal(SIGINT);
  EXPECT_EQ(third.wait_exit(10s), 0) << third.out();
}

class SlowServiceTest : public PipelineCommandsTest {
 protected:
  SlowServiceTest() : PipelineCommandsTest(4s) {}
};

TEST_F(SlowServiceTest, CtrlCCutsARunningJobOffAndLeavesTheFile) {
  const auto folder = dir_ / "watched";
  CliProcess cli({"run", folder.string()}, env());
  ASSERT_TRUE(cli.prints("Watching ")) << cli.out();
  const auto photo = place("photo_titled.jpg", folder / "photo.jpg");
  const std::string original = test::file_bytes(photo);
  ASSERT_TRUE(test::wait_until([&] { return service_->edit_requests() == 1; }, 30s)) << cli.out();
  cli.signal(SIGINT);
  EXPECT_EQ(cli.wait_exit(10s), 0) << cli.out();
  EXPECT_EQ(test::file_bytes(photo), original);
  EXPECT_EQ(cli.out().find("💾 Enhanced image saved"), std::string::npos) << cli.out();
}

}  // namespace
}  // namespace tessaweave
