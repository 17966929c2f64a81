// tessaweave-edit-service: the reference edit endpoint on 127.0.0.1.
#include <cmath>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/path_text.h"
#include "edit_service.h"
#include "platform/stop_request.h"

namespace {

// Rounds instead of truncating: 0.29 * 100.0 falls just below 29 in floating point and would
// otherwise become 28. Amounts under half a cent become 0.
long long to_cents(double amount) { return std::llround(amount * 100.0); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reference edit endpoint for Tessaweave: edits images sent to "
      "POST /api/v1/image-editor.php on 127.0.0.1 and serves the results."};
  // CLI11 reads "/name" as an option on Windows by default; paths written with forward
  // slashes (and Wine's view of Unix paths) must stay arguments.
  app.allow_windows_style_options(false);
  int port = 8787;
  std::vector<std::string> codes;
  std::string codes_file;
  double balance = 100.0;
  double cost = 0.1;
  app.add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--codes", codes,
                 "Accepted access codes (64 lowercase hex characters), comma-separated; "
                 "prefer --codes-file, since the command line is visible to other users")
      ->delimiter(',');
  app.add_option("--codes-file", codes_file, "File with one accepted access code per line ('#' starts a comment)");
  app.add_option("--balance", balance, "Starting balance of every code")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--cost", cost, "Price of one edit")->check(CLI::NonNegativeNumber)->capture_default_str();
  int busy = 0;
  std::string retry_after;
  int pause_ms = 0;
  app.add_option("--busy", busy, "Answer the first N edit requests with 429 Too Many Requests")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--retry-after", retry_after, "Retry-After value of those 429 replies, e.g. 2 (none when empty)");
  app.add_option("--pause-ms", pause_ms, "Pause before answering each edit request, in milliseconds")
      ->check(CLI::NonNegativeNumber);
  // Returns from main by itself for --help or a rejected option, so nothing below runs with values
  // outside the ranges given above.
  CLI11_PARSE(app, argc, argv);

  try {
    tessaweave::EditServiceOptions options;
    options.port = port;
    options.codes = codes;
    if (!codes_file.empty()) {
      auto more = tessaweave::read_codes_file(tessaweave::path_from_utf8(codes_file));
      // Codes from both options are accepted together; one given in both places still has a single
      // balance.
      options.codes.insert(options.codes.end(), more.begin(), more.end());
    }
    // Without a code every edit would end in a 401, so the program stops here instead.
    if (options.codes.empty()) {
      std::cerr << "No access codes: give --codes or --codes-file\n";
      return 1;
    }
    options.starting_balance_cents = to_cents(balance);
    options.cost_cents = to_cents(cost);
    options.out = &std::cout;
    options.busy_replies = busy;
    options.busy_retry_after = retry_after;
    options.reply_delay = std::chrono::milliseconds(pause_ms);

    // One thread waits for Ctrl+C, so that stopping is not done from a signal handler.
    tessaweave::platform::prepare_stop_requests();

    tessaweave::EditService service(options);
    // Must come before the address is printed: with --port 0 the real port is known only once it
    // is bound.
    service.bind();
    std::cout << "listening on " << service.endpoint_url() << std::endl;
    // Needed because listen() blocks the main thread. stop() makes that call return, and the code
    // after it then runs.
    std::thread stopper([&] {
      tessaweave::platform::wait_for_stop_request();
      service.stop();
    });
    service.listen();
    tessaweave::platform::request_stop();  // wakes the waiting thread if the server ended on its own
    // The thread uses service by reference, so it has to finish before service is destroyed.
    // Destroying a std::thread that is still joinable would also end the program.
    stopper.join();
    return 0;
  } catch (const std::exception& e) {
    // A malformed code, an unreadable codes file and a port that can't be bound all arrive here as
    // exceptions and give exit code 1.
    std::cerr << "tessaweave-edit-service: " << e.what() << "\n";
    return 1;
  }
}
