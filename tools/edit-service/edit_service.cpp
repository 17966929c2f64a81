/*
 * Serves a small HTTP edit endpoint that keeps balances and finished pictures in memory. The
 * constructor checks the codes, opens a balance for each and installs the routes; after that
 * either bind() and listen() run on the caller's thread, or start() does both with a thread of its
 * own. The POST handler counts the request, checks code and form, edits the picture outside any
 * lock, then charges and stores the result in one locked step, and the GET handler serves it from
 * there. While requests run, mutex_ guards the balances, the results, the request count and the
 * log stream.
 */
#include "edit_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/file_io.h"
#include "image/image_io.h"
#include "image/opencv_filters.h"

namespace tessaweave {

namespace {

constexpr const char* kEndpointPath = "/api/v1/image-editor.php";
// Group 1 is the id and group 2 the extension. The 32 hex digits must stay in step with what
// random_id() produces, or stored results can't be fetched.
constexpr const char* kResultPattern = R"(/results/([0-9a-f]{32})\.(png|jpg))";

using json = nlohmann::json;

// The cast to unsigned char matters because tolower is undefined for negative values, which bytes
// of non-ASCII text can be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Joins two 64-bit draws, each padded to 16 digits, so a draw of 255 still fills its half as
// 00000000000000ff. The engine is shared by all request threads, hence the lock.
std::string random_id() {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  return fmt::format("{:016x}{:016x}", engine(), engine());
}

void reply_error(httplib::Response& res, int status, const std::string& error, const std::string& error_code) {
  res.status = status;
  res.set_content(json{{"success", false}, {"error", error}, {"error_code", error_code}}.dump(), "application/json");
}

cv::Mat to_bgr(const Image& image) {
  RgbaImage rgba = image.to_rgba();
  // This Mat only borrows the pixels of rgba. The conversion below writes to memory of its own, so
  // the returned picture outlives both. Alpha is dropped, not blended.
  cv::Mat wrapped(rgba.height, rgba.width, CV_8UC4, rgba.pixels.data());
  cv::Mat bgr;
  cv::cvtColor(wrapped, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

// The library's filters where they fit, and two edits of the service's own.
cv::Mat apply_edit(const std::string& edit, const cv::Mat& src) {
  if (edit == "blur" || edit == "sharpen") return apply_opencv_filter(src, edit);
  // The filter library knows this edit and the next by other spellings, so the names are
  // translated here.
  if (edit == "edges") return apply_opencv_filter(src, "edge");
  if (edit == "greyscale") return apply_opencv_filter(src, "grayscale");
  cv::Mat dst;
  if (edit == "invert") {
    cv::bitwise_not(src, dst);
  } else {
    // Forest green over the picture: plainly visible, and the default instruction asks for a forest.
    const cv::Mat green(src.size(), src.type(), cv::Scalar(34, 139, 34));
    // Each channel becomes 0.55 of the source plus 0.45 of the green: black turns into about (15,
    // 63, 15), white into about (156, 203, 156).
    cv::addWeighted(src, 0.55, green, 0.45, 0, dst);
  }
  return dst;
}

}  // namespace

// Looks for substrings in lowered text, so new words must be in lower case. The first matching
// group wins: "sharpen the edges" gives "sharpen", and "knowledge" gives "edges" because it
// contains "edge".
std::string choose_edit(const std::string& instruction) {
  const std::string text = lower(instruction);
  auto has = [&](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
  };
  if (has({"blur", "soften", "dreamy"})) return "blur";
  if (has({"sharpen", "sharper", "crisp"})) return "sharpen";
  if (has({"edge", "outline", "sketch"})) return "edges";
  if (has({"grey", "gray", "black and white", "monochrome"})) return "greyscale";
  if (has({"invert", "negative"})) return "invert";
  return "forest";
}

// Thousands of codes fit; a larger file is not a codes file.
constexpr std::uintmax_t kMaxCodesFileBytes = 1u << 20;

bool is_valid_access_code(const std::string& code) {
  return code.size() == 64 &&
         std::all_of(code.begin(), code.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> read_codes_file(const std::filesystem::path& path) {
  std::istringstream in;
  try {
    in.str(read_file(path, kMaxCodesFileBytes));
  } catch (const FileError& e) {
    throw std::runtime_error(fmt::format("Cannot read the codes file {}: {}", path.string(), e.what()));
  }
  std::vector<std::string> codes;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    line.erase(0, start);
    if (line.empty() || line[0] == '#') continue;
    if (!is_valid_access_code(line)) {
      // The message names the line and the file but leaves out the rejected text, which may be
      // nearly a real code.
      throw std::runtime_error(fmt::format("Line {} of {} is not an access code of 64 lowercase hexadecimal characters",
                                           number, path.string()));
    }
    codes.push_back(line);
  }
  return codes;
}

EditService::EditService(EditServiceOptions options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  for (const auto& code : options_.codes) {
    if (!is_valid_access_code(code)) {
      throw std::runtime_error("An access code is not 64 lowercase hexadecimal characters");
    }
    // A code listed twice still gets one entry with one starting balance.
    balances_[code] = options_.starting_balance_cents;
  }
  _install_routes();
}

EditService::~EditService() { stop(); }

std::string EditService::endpoint_url() const {
  return fmt::format("http://{}:{}{}", options_.host, port_, kEndpointPath);
}

int EditService::edit_requests() const {
  std::lock_guard lock(mutex_);
  return edit_requests_;
}

// Takes mutex_ itself, so it must not be called with the lock held. The POST handler reads a
// negative answer as an unknown code; a balance of 0 still belongs to a known one.
long long EditService::balance_cents(const std::string& code) const {
  std::lock_guard lock(mutex_);
  auto it = balances_.find(code);
  return it == balances_.end() ? -1 : it->second;
}

// Sets port_ before serving starts, because endpoint_url() and the result addresses are built from
// it.
int EditService::bind() {
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ <= 0) throw std::runtime_error(fmt::format("Cannot listen on {}", options_.host));
  } else {
    if (!server_->bind_to_port(options_.host, options_.port)) {
      throw std::runtime_error(fmt::format("Cannot listen on {}:{}", options_.host, options_.port));
    }
    port_ = options_.port;
  }
  return port_;
}

void EditService::listen() { server_->listen_after_bind(); }

int EditService::start() {
  // Binding on the caller's thread lets a failure reach the caller as an exception.
  const int port = bind();
  thread_ = std::thread([this] { listen(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// The first branch ends a service run by start(), the second one whose listen() blocks another
// thread. Once stopped, a further call does nothing, so the destructor may repeat it.
void EditService::stop() {
  // A stop before the server runs is lost and its thread would hang: wait for it first.
  if (thread_.joinable()) {
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
  } else if (server_->is_running()) {
    server_->stop();
  }
}

void EditService::_install_routes() {
  server_->set_payload_max_length(options_.max_upload_bytes);

  // Locks mutex_ to keep lines from different threads whole, so it must be called without that
  // lock. The handler keeps its own copy, since this local is gone once the routes are installed.
  auto note = [this](const std::string& line) {
    if (!options_.out) return;
    std::lock_guard lock(mutex_);
    *options_.out << line << std::endl;
  };

  server_->Post(kEndpointPath, [this, note](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_header_value("X-API-Key");
    auto refuse = [&](int status, const std::string& error, const std::string& error_code) {
      reply_error(res, status, error, error_code);
      note(fmt::format("POST {} {} {}", kEndpointPath, status, error_code));
    };
    bool busy = false;
    {
      std::lock_guard lock(mutex_);
      // With busy_replies at 2, requests 1 and 2 are busy and the third goes on. Counting and
      // deciding under one lock gives simultaneous requests different numbers.
      busy = ++edit_requests_ <= options_.busy_replies;
    }
    // Sleeps with the lock released so other requests can proceed; busy replies are delayed too.
    if (options_.reply_delay.count() > 0) std::this_thread::sleep_for(options_.reply_delay);
    if (busy) {
      if (!options_.busy_retry_after.empty()) res.set_header("Retry-After", options_.busy_retry_after);
      return refuse(429, "Too many requests", "RATE_LIMITED");
    }
    if (code.empty()) return refuse(401, "Missing access code", "MISSING_API_KEY");
    if (balance_cents(code) < 0) return refuse(401, "Unknown access code", "INVALID_API_KEY");
    if (!req.is_multipart_form_data() || !req.has_file("instruction") || !req.has_file("image")) {
      return refuse(400, "The request needs the form fields instruction and image", "BAD_REQUEST");
    }
    const std::string instruction = req.get_file_value("instruction").content;
    const std::string& upload = req.get_file_value("image").content;
    if (instruction.empty()) return refuse(400, "The instruction is empty", "BAD_REQUEST");
    // Turns away a code that can't pay before the costly decoding. At a cost of 10, a balance of
    // 10 passes and 9 does not.
    if (balance_cents(code) < options_.cost_cents) {
      return refuse(402, "Insufficient balance", "INSUFFICIENT_BALANCE");
    }

    const std::string edit = choose_edit(instruction);
    Result result;
    try {
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(upload.data()), upload.size());
      const Image image = Image::decode_bytes(bytes);
      const cv::Mat edited = apply_edit(edit, to_bgr(image));
      // A JPEG upload is answered as JPEG, and every other format as PNG.
      const bool jpeg = image.source_format() == ImageFormat::JPEG;
      Pixels rgb = make_pixels(edited.cols, edited.rows, "RGB", "the edited image");
      // Wraps the buffer of rgb so that the conversion writes straight into it. Size and type must
      // match, or OpenCV would allocate a new buffer and leave rgb unfilled.
      cv::Mat target(rgb.height, rgb.width, CV_8UC3, rgb.data.data(), rgb.stride());
      cv::cvtColor(edited, target, cv::COLOR_BGR2RGB);
      const auto encoded = Image(std::move(rgb))
                               .encode(jpeg ? ImageFormat::JPEG : ImageFormat::PNG,
                                       {.quality = jpeg ? std::optional<int>(95) : std::nullopt});
      result.content_type = jpeg ? "image/jpeg" : "image/png";
      result.bytes.assign(encoded.begin(), encoded.end());
    } catch (const ImageError& e) {
      return refuse(400, fmt::format("The image could not be read: {}", e.what()), "INVALID_IMAGE");
    } catch (const std::exception& e) {
      return refuse(500, fmt::format("The edit failed: {}", e.what()), "EDIT_FAILED");
    }

    const std::string id = random_id();
    const std::string ext = result.content_type == "image/jpeg" ? "jpg" : "png";
    // Stays -1 if the second look at the balance fails. The refusal waits until the block ends
    // because its log line needs the same mutex.
    long long balance = -1;
    {
      std::lock_guard lock(mutex_);
      // Charged only now, so a request that fails costs nothing; the check above may race
      // with another request of the same code, hence the second look.
      if (balances_[code] >= options_.cost_cents) {
        balance = balances_[code] -= options_.cost_cents;
        results_[id] = std::move(result);
        result_order_.push_back(id);
        // Drops the oldest results first: with a limit of 32, storing the 33rd removes the first,
        // whose address then answers 404.
        while (result_order_.size() > options_.max_stored_results) {
          results_.erase(result_order_.front());
          result_order_.erase(result_order_.begin());
        }
      }
    }
    if (balance < 0) return refuse(402, "Insufficient balance", "INSUFFICIENT_BALANCE");

    const std::string image_url = fmt::format("http://{}:{}/results/{}.{}", options_.host, port_, id, ext);
    json reply = {{"success", true},
                  {"message", "Image edited"},
                  {"data",
                   {{"image_url", image_url},
                    {"balance_after", static_cast<double>(balance) / 100.0},
                    {"edit", edit},
                    {"instruction", instruction}}}};
    res.status = 200;
    res.set_content(reply.dump(), "application/json");
    // Dumping the instruction as JSON escapes line breaks, keeping the entry on one line, and
    // replaces invalid UTF-8 instead of throwing.
    note(fmt::format("POST {} 200 edit={} instruction={} balance_after={}", kEndpointPath, edit,
                     json(instruction).dump(-1, ' ', false, json::error_handler_t::replace),
                     json(static_cast<double>(balance) / 100.0).dump()));
  });

  server_->Get(kResultPattern, [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    // Held until the bytes are copied into the response, so that an edit finishing meanwhile can't
    // erase this entry.
    std::lock_guard lock(mutex_);
    auto it = results_.find(id);
    // The extension must fit the stored type: a JPEG result asked for as .png is not found.
    if (it == results_.end() || req.matches[2] != (it->second.content_type == "image/jpeg" ? "jpg" : "png")) {
      res.status = 404;
      res.set_content("Not found", "text/plain");
      return;
    }
    res.status = 200;
    res.set_content(it->second.bytes, it->second.content_type);
  });
}

}  // namespace tessaweave
