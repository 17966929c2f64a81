#pragma once
// Helpers of the pipeline tests: a PipelineView that records every report, an HTTP
// server on 127.0.0.1 that records each request and plays the reply it is given, and
// a listening port that accepts connections and never answers.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "pipeline/pipeline_view.h"
#include "support/loopback_socket.h"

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

std::filesystem::path pipeline_fixture(const std::string& name);
std::string file_bytes(const std::filesystem::path& path);

// "{"success":true,"data":{"image_url":...,"balance_after":...}}" pointing at `image_url`.
std::string success_body(const std::string& image_url, const std::string& balance_json = "99.90");

// Loads the program modules an edit job uses (HTTP, image processing) now rather than on
// first use: a test that then runs the job under another user id may no longer be able to
// read the build folder they live in.
void load_program_modules();

}  // namespace tessaweave::test
