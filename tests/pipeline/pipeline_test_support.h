#pragma once
// Helpers of the pipeline tests: a PipelineView that records every report, an HTTP
// server on 127.0.0.1 that records each request and plays the reply it is given, a
// listening port that accepts connections and never answers, and the pipeline wired as the
// program wires it. They live here rather than in tests/support because they need the
// pipeline library, which the tests of the layers below it must not link.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/file_monitor.h"
#include "edit_service.h"
#include "pipeline/edit_job_registry.h"
#include "pipeline/image_intake.h"
#include "pipeline/pipeline_view.h"
#include "support/loopback_socket.h"
#include "support/test_support.h"

namespace tessaweave::test {

class RecordingView final : public PipelineView {
 public:
  // Each report as one line: "log|level|message", "count", "progress|N", "preview|WxH|name",
  // "preview_error", "processing", "failure|timeout", "result|WxH".
  std::vector<std::string> events() const;
  bool has(const std::string& event) const;
  RgbaImage last_thumbnail() const;
  void set_api_key(std::string key);
  void clear();  // forgets the events, keeps the access code

  void report_log(const std::string& message, const std::string& level) override;
  void count_new_file() override;
  void report_progress(double percent) override;
  void show_preview(const RgbaImage& thumbnail, const std::string& name_text) override;
  void show_preview_error() override;
  void show_processing() override;
  void show_failure(JobFailure failure) override;
  void show_result(const RgbaImage& thumbnail) override;
  // Kept apart from events(): where each file stood, in order.
  void report_activity(const FileActivity& activity) override;
  std::vector<FileActivity> activities() const;
  std::string current_api_key() const;
  // For EditJobSettings::access_code: the code set_api_key gave last.
  std::function<std::string()> access_code() const {
    return [this] { return current_api_key(); };
  }

 private:
  void add(std::string event);
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<FileActivity> activities_;
  RgbaImage last_thumbnail_;
  std::string api_key_;
};

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::vector<RecordedPart> parts;  // in the order they arrived
};

struct PlayedReply {
  PlayedReply() = default;
  PlayedReply(int status_code, std::string reply_body, std::string reply_type = "application/json",
              std::string redirect_to = {})
      : status(status_code),
        body(std::move(reply_body)),
        content_type(std::move(reply_type)),
        location(std::move(redirect_to)) {}
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;  // a redirect's target
};

// cpp-httplib on 127.0.0.1, any free port. POST /api/v1/image-editor.php and every GET
// are recorded and answered from the table of replies; an unknown path gets 404.
class ReplayServer {
 public:
  ReplayServer();
  ~ReplayServer();
  void reply(const std::string& method, const std::string& path, PlayedReply reply);
  // Runs on the server's thread when a request has arrived, before it is answered.
  void on_request(std::function<void(const RecordedRequest&)> hook);
  std::string url(const std::string& path) const;
  std::string endpoint_url() const { return url("/api/v1/image-editor.php"); }
  // Answers every edit with success and the fixture `name` (a PNG) to download from /result.
  void serve_result(const std::string& name = "result_red.png");
  std::vector<RecordedRequest> requests() const;
  int port() const { return port_; }

 private:
  void answer(const RecordedRequest& request, httplib::Response& res);
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, PlayedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> hook_;
};

// A port that takes connections into its backlog and never says anything.
class SilentPort {
 public:
  SilentPort();
  std::string url(const std::string& path) const;

 private:
  LoopbackSocket listener_;
  int port_ = 0;
};

// A loopback port on which nothing listens.
int refused_port();

// "{"success":true,"data":{"image_url":...,"balance_after":...}}" pointing at `image_url`.
std::string success_body(const std::string& image_url, const std::string& balance_json = "99.90");

// The pipeline as the program wires it: an edit end on loopback, a recording view that
// holds an access code, the job settings, the registry of job threads, and the intake that
// hands each new image to the registry; what the jobs and the intake print goes to `out`.
// The registry and the intake are made on first use, from `settings` and `intake_options`
// as they are then, so a test changes those first. It ends in the order the program ends
// in: the folder monitor, the intake, the jobs (shut down), then the edit end; declared
// after a test's folders, it ends before them.
class WiredPipeline {
 public:
  enum class End {
    replayed_result,  // a ReplayServer whose every edit succeeds with result_red.png (32 x 24)
    edit_service,     // the reference edit service, which knows the view's access code
    silent,           // a port that takes the connection and never answers
  };
  explicit WiredPipeline(End end = End::replayed_result);
  WiredPipeline(const WiredPipeline&) = delete;
  WiredPipeline& operator=(const WiredPipeline&) = delete;

  ReplayServer& server();   // End::replayed_result only
  EditService& service();   // End::edit_service only
  EditJobRegistry& jobs();  // made on the first call
  ImageIntake& intake();    // made on the first call, handing images to jobs()
  // Starts a folder monitor on `folder` that hands each new file to intake().
  FileMonitor& watch(const std::filesystem::path& folder, bool recursive = false);

 private:
  std::optional<ReplayServer> server_;
  std::optional<EditService> service_;
  std::optional<SilentPort> silent_;

 public:
  RecordingView view;
  std::ostringstream out;
  EditJobSettings settings;      // the edit end's URL, the view's access code, `out`
  IntakeOptions intake_options;  // `out`; the real waits

 private:
  std::unique_ptr<EditJobRegistry> jobs_;
  std::unique_ptr<ImageIntake> intake_;
  std::unique_ptr<FileMonitor> monitor_;
};

// Loads the program modules an edit job uses (HTTP, image processing) now rather than on
// first use: a test that then runs the job under another user id may no longer be able to
// read the build folder they live in.
void load_program_modules();

}  // namespace tessaweave::test
