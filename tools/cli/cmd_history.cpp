// tessaweave-cli history [--json] [--limit N] [--failed]
//
// The edit history the application and `run` keep beside the originals: one line per
// record, newest first; --json prints the records as they are stored, one a line.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/display_text.h"
#include "base/path_text.h"
#include "command_registry.h"
#include "core/base_folder.h"
#include "log/logger.h"
#include "keeping/edit_history.h"
#include "platform/local_time.h"

namespace tessaweave::cli {

namespace {

// Also printed when records exist but --failed filters out every one of them.
constexpr const char* kNoEdits = "No edits yet";

struct HistoryOptions {
  bool json = false;
  bool failed = false;
  // 0 means no limit; the option's range check starts at 1, so 0 only stands when --limit is not
  // given.
  int limit = 0;
};

std::string local_time_text(std::chrono::system_clock::time_point t) {
  const std::tm tm = platform::local_time(std::chrono::system_clock::to_time_t(t));
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string outcome_text(const EditRecord& r) {
  switch (r.outcome) {
    case EditOutcome::saved:
      return fmt::format("saved as {}", r.format);
    case EditOutcome::restored:
      return "original restored";
    case EditOutcome::failed:
      // Leaves the switch for the code below, which builds the failure text from the kind and the
      // optional message.
      break;
  }
  // A failed record that carries no kind is reported as EditFailure::other.
  const std::string kind = failure_name(r.failure.value_or(EditFailure::other));
  return r.message.empty() ? fmt::format("failed ({})", kind) : fmt::format("failed ({}): {}", kind, r.message);
}

// Every field of a record is anyone's text (a file name, an image's instruction, a
// service's message, or a record written by someone else): the whole line is escaped, so
// that nothing in it reaches the terminal as a control character.
std::string history_line(const EditRecord& r) {
  const double seconds = std::chrono::duration<double>(r.ended - r.started).count();
  std::string line =
      fmt::format("{}  {:.1f} s  {}  {}", local_time_text(r.started), seconds, utf8_from_path(r.file), outcome_text(r));
  if (!r.instruction.empty()) line += fmt::format("  instruction ({}): {}", r.instruction_source, r.instruction);
  return escape_control_characters(line);
}

// The stored line as JSON that means the same, with nothing a terminal obeys: every
// character outside ASCII and DEL as a \u escape (JSON already escapes the others).
std::string json_line(const std::string& stored) {
  try {
    std::string out =
        nlohmann::ordered_json::parse(stored).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    for (std::size_t at = out.find('\x7f'); at != std::string::npos; at = out.find('\x7f', at))
      out.replace(at, 1, "\\u007f");
    return out;
  } catch (const std::exception&) {
    return escape_control_characters(stored);
  }
}

int run_history(const HistoryOptions& options) {
  // Damaged lines are reported on stderr.
  logger().add_sink(std::make_shared<ConsoleSink>(static_cast<int>(LogLevel::WARNING)));
  try {
    const HistoryRead read = EditHistory(base_folder().path / "originals").read();
    std::size_t shown = 0;
    for (auto it = read.records.rbegin(); it != read.records.rend(); ++it) {
      if (options.limit > 0 && shown >= static_cast<std::size_t>(options.limit)) break;
      if (options.failed && it->record.outcome != EditOutcome::failed) continue;
      std::cout << (options.json ? json_line(it->line) : history_line(it->record)) << "\n";
      ++shown;
    }
    if (shown == 0 && !options.json) std::cout << kNoEdits << "\n";
    std::cout.flush();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << escape_control_characters(e.what()) << "\n";
    return 1;
  }
  return 0;
}

// Initialising this constant registers the subcommand during static initialisation, so no other
// code has to name it.
const bool registered = register_command([](CLI::App& root, int& status) {
  auto options = std::make_shared<HistoryOptions>();
  auto* sub = root.add_subcommand(
      "history", "List the edits the application and the run command made (and restores), newest first");
  sub->add_flag("--json", options->json, "Print the records as they are stored, one JSON object a line");
  sub->add_option("--limit", options->limit, "Print at most N records")->check(CLI::Range(1, 1000000));
  sub->add_flag("--failed", options->failed, "Only the failed edits");
  // The callback shares ownership of the options, which keeps the storage the parser writes to
  // alive after this lambda returns; status is held by reference and must outlive parsing.
  sub->callback([options, &status] { status = run_history(*options); });
});

}  // namespace

}  // namespace tessaweave::cli
