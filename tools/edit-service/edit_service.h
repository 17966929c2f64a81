#pragma once
// The reference edit endpoint: speaks the edit protocol on 127.0.0.1 so that the whole
// loop runs offline. POST /api/v1/image-editor.php takes the X-API-Key header and the
// form fields "instruction" and "image", edits the picture with an operation chosen
// from the instruction's words, charges the code's balance and answers with the
// address of the stored result, which GET /results/{id}.{ext} serves.
//
// Access codes are never printed. start() and stop() are called from one owner thread;
// requests are served on the server's own threads.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tessaweave {

struct EditServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;                    // 0: any free port
  std::vector<std::string> codes;  // accepted access codes, 64 lowercase hex characters
  long long starting_balance_cents = 10'000;
  long long cost_cents = 10;  // charged per edit
  std::size_t max_upload_bytes = 64u << 20;
  std::size_t max_stored_results = 32;  // older results are dropped
  std::ostream* out = nullptr;          // one line per request when set
  // A busy service: the first `busy_replies` edit requests are answered 429 with this
  // Retry-After value (none when empty), before the code is even looked at.
  int busy_replies = 0;
  std::string busy_retry_after;
  std::chrono::milliseconds reply_delay{0};  // a pause before each edit request is answered
};

// The edit chosen for an instruction: "blur", "sharpen", "edges", "greyscale", "invert",
// or "forest" (a green tint) when no word names one.
std::string choose_edit(const std::string& instruction);

// True for a code of 64 lowercase hexadecimal characters.
bool is_valid_access_code(const std::string& code);

// Codes from a file, one per line; blank lines and lines starting with '#' are skipped.
// Throws std::runtime_error for an unreadable file or a malformed code (by line number).
std::vector<std::string> read_codes_file(const std::filesystem::path& path);

class EditService {
 public:
  explicit EditService(EditServiceOptions options);
  ~EditService();
  EditService(const EditService&) = delete;
  EditService& operator=(const EditService&) = delete;

  // Binds the port; returns it. Throws std::runtime_error when it cannot bind.
  int bind();
  // Serves until stop(); blocks.
  void listen();
  // bind() and listen() on a thread of the service's own; returns once it serves.
  int start();
  void stop();

  int port() const { return port_; }
  std::string endpoint_url() const;

  // Balance of a known code in cents; -1 for an unknown one.
  long long balance_cents(const std::string& code) const;
  // Edit requests received so far, answered or not.
  int edit_requests() const;

 private:
  struct Result {
    std::string content_type;
    std::string bytes;
  };
  void _install_routes();

  EditServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, long long> balances_;
  std::map<std::string, Result> results_;
  std::vector<std::string> result_order_;
  int edit_requests_ = 0;
};

}  // namespace tessaweave
