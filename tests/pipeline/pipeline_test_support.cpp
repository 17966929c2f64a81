/*
 * Records what the pipeline reports and plays the service it talks to, so a test can run an edit
 * on loopback and then read back what happened. WiredPipeline starts one of three edit ends, puts
 * its URL into the settings, and builds the registry, intake and monitor on demand. A new file
 * goes from the monitor to the intake, from there to the jobs, and their reports end in
 * RecordingView. The view and ReplayServer each guard their records with a mutex and hand out
 * copies, because tests read while other threads write.
 */
#include "pipeline/pipeline_test_support.h"

#include <stdexcept>

#include <fmt/format.h>

#include "image/imgproc.h"
#include "net/http_transfer.h"
#include "support/test_support.h"

namespace tessaweave::test {

std::vector<std::string> RecordingView::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingView::has(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return std::find(events_.begin(), events_.end(), event) != events_.end();
}

RgbaImage RecordingView::last_thumbnail() const {
  std::lock_guard lock(mutex_);
  return last_thumbnail_;
}

void RecordingView::set_api_key(std::string key) {
  std::lock_guard lock(mutex_);
  api_key_ = std::move(key);
}

void RecordingView::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  activities_.clear();
  last_thumbnail_ = {};
}

// Takes mutex_ itself, and the mutex is not recursive, so a caller must have released it first.
void RecordingView::add(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void RecordingView::report_log(const std::string& message, const std::string& level) {
  // The level comes before the message, the reverse of the parameters: ("saved", "INFO") is stored
  // as "log|INFO|saved".
  add("log|" + level + "|" + message);
}
void RecordingView::count_new_file() { add("count"); }
void RecordingView::report_progress(double percent) { add(fmt::format("progress|{}", percent)); }
void RecordingView::show_preview(const RgbaImage& thumbnail, const std::string& name_text) {
  {
    // The inner scope frees the mutex before add() locks it again; without it the thread would
    // deadlock. Storing the picture before the event means that a test which has seen the event
    // finds the thumbnail in place.
    std::lock_guard lock(mutex_);
    last_thumbnail_ = thumbnail;
  }
  add(fmt::format("preview|{}x{}|{}", thumbnail.width, thumbnail.height, name_text));
}
void RecordingView::show_preview_error() { add("preview_error"); }
void RecordingView::show_processing() { add("processing"); }
void RecordingView::report_activity(const FileActivity& activity) {
  std::lock_guard lock(mutex_);
  activities_.push_back(activity);
}
std::vector<FileActivity> RecordingView::activities() const {
  std::lock_guard lock(mutex_);
  return activities_;
}
void RecordingView::show_failure(JobFailure failure) {
  switch (failure) {
    case JobFailure::timeout:
      add("failure|timeout");
      break;
    case JobFailure::no_connection:
      add("failure|no_connection");
      break;
    case JobFailure::other:
      add("failure|other");
      break;
  }
}
void RecordingView::show_result(const RgbaImage& thumbnail) {
  {
    std::lock_guard lock(mutex_);
    last_thumbnail_ = thumbnail;
  }
  add(fmt::format("result|{}x{}", thumbnail.width, thumbnail.height));
}
std::string RecordingView::current_api_key() const {
  std::lock_guard lock(mutex_);
  return api_key_;
}

ReplayServer::ReplayServer() {
  server_.Post("/api/v1/image-editor.php",
               [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                 RecordedRequest recorded{req.method, req.path, req.headers, {}};
                 if (req.is_multipart_form_data()) {
                   reader(
                       [&](const httplib::MultipartFormData& part) {
                         // The first callback opens a part from its headers. The second may run
                         // several times for one part, so it appends each piece to the newest
                         // entry.
                         recorded.parts.push_back({part.name, part.filename, part.content_type, {}});
                         return true;
                       },
                       [&](const char* data, size_t n) {
                         recorded.parts.back().content.append(data, n);
                         return true;
                       });
                 } else {
                   reader([&](const char*, size_t) { return true; });
                 }
                 answer(recorded, res);
               });
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    answer(RecordedRequest{req.method, req.path, req.headers, {}}, res);
  });
  // Binding happens before the thread starts, so port_ is fixed and url() is usable once the
  // constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The wait below lets a test connect at once, and makes sure the destructor's stop() meets a
  // running server, so that join() can return.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReplayServer::~ReplayServer() {
  server_.stop();
  thread_.join();
}

void ReplayServer::reply(const std::string& method, const std::string& path, PlayedReply reply) {
  std::lock_guard lock(mutex_);
  // The key is method, space, path, such as "GET /result". A second reply for the same key
  // replaces the first and is repeated for every later request.
  replies_[method + " " + path] = std::move(reply);
}

std::string ReplayServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void ReplayServer::serve_result(const std::string& name) {
  // The edit's answer names this server's own /result as the image URL, so the download that
  // follows comes back here and gets the fixture.
  reply("POST", "/api/v1/image-editor.php", PlayedReply{200, success_body(url("/result"))});
  reply("GET", "/result", PlayedReply{200, read_file(pipeline_fixture(name)), "image/png"});
}

std::vector<RecordedRequest> ReplayServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ReplayServer::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void ReplayServer::answer(const RecordedRequest& request, httplib::Response& res) {
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied and then run without the lock, so it may call reply() or requests()
    // itself. A reply it sets already applies to the current request, which is looked up
    // afterwards but is not yet in requests().
    hook = hook_;
  }
  if (hook) hook(request);
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  auto it = replies_.find(request.method + " " + request.path);
  if (it == replies_.end()) {
    res.status = 404;
    res.set_content("<html><body>Not found</body></html>", "text/html");
    return;
  }
  res.status = it->second.status;
  if (!it->second.location.empty()) res.set_header("Location", it->second.location);
  res.set_content(it->second.body, it->second.content_type);
}

SilentPort::SilentPort() : listener_(LoopbackSocket::listening(16)), port_(listener_.port()) {}

std::string SilentPort::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

int refused_port() {
  // Bound but not listening: the port stays ours and connections to it are refused.
  static const LoopbackSocket bound = LoopbackSocket::bound();
  static const int port = bound.port();
  return port;
}

std::string success_body(const std::string& image_url, const std::string& balance_json) {
  // Doubled braces are fmt's escape for single ones. The balance goes in without quotes, so
  // "99.90" becomes a JSON number and "null" a JSON null; the URL is quoted but not escaped.
  return fmt::format(R"({{"success": true, "message": "ok", "data": {{"image_url": "{}", "balance_after": {}}}}})",
                     image_url, balance_json);
}

WiredPipeline::WiredPipeline(End end) {
  // Must come before the switch, since the edit_service case reads this code from the view.
  view.set_api_key(std::string(64, 'c'));
  switch (end) {
    case End::replayed_result:
      server_.emplace();
      server_->serve_result();
      settings.endpoint_url = server_->endpoint_url();
      break;
    case End::edit_service: {
      EditServiceOptions options;
      // The service gets the code as it is now, while settings.access_code asks the view at each
      // call. A later set_api_key therefore changes what the jobs send, not what the service was
      // given.
      options.codes = {view.current_api_key()};
      service_.emplace(options);
      service_->start();
      settings.endpoint_url = service_->endpoint_url();
      break;
    }
    case End::silent:
      silent_.emplace();
      settings.endpoint_url = silent_->url("/api/v1/image-editor.php");
      break;
  }
  settings.access_code = view.access_code();
  settings.out = &out;
  intake_options.out = &out;
}

ReplayServer& WiredPipeline::server() {
  if (!server_) throw std::logic_error("this pipeline edits through no ReplayServer");
  return *server_;
}

EditService& WiredPipeline::service() {
  if (!service_) throw std::logic_error("this pipeline edits through no edit service");
  return *service_;
}

EditJobRegistry& WiredPipeline::jobs() {
  if (!jobs_) jobs_ = std::make_unique<EditJobRegistry>(view, settings);
  return *jobs_;
}

ImageIntake& WiredPipeline::intake() {
  // Calling jobs() here also creates the registry, so both settings and intake_options must be
  // final before the first intake().
  if (!intake_) intake_ = std::make_unique<ImageIntake>(view, jobs(), intake_options);
  return *intake_;
}

FileMonitor& WiredPipeline::watch(const std::filesystem::path& folder, bool recursive) {
  // The intake is made here, on the caller's thread, before the monitor can report a file. A
  // second watch() replaces the monitor, which ends the earlier one and invalidates the reference
  // returned for it.
  ImageIntake& to = intake();
  monitor_ = std::make_unique<FileMonitor>(
      folder, [&to](const std::string& p) { to.log_file_created(p); }, FileMonitor::Callback{}, FileMonitor::Callback{},
      std::nullopt, std::nullopt, recursive);
  monitor_->start();
  return *monitor_;
}

void load_program_modules() {
  net::Session session;
  apply_opencv_filter(Pixels{1, 1, "RGB", {0, 0, 0}, {}}, "blur");
}

}  // namespace tessaweave::test
