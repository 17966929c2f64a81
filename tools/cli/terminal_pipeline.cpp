/*
 * Turns pipeline reports into terminal lines and does the start-up steps of a run without a
 * window. Each report method builds a text and hands it to _line, which escapes it and writes it
 * under mutex_, so reports from different threads do not mix within a line. The free functions at
 * the end obtain the access code and set up the originals.
 */
#include "terminal_pipeline.h"

#include <iostream>

#include <fmt/format.h>

#include "base/display_text.h"
#include "core/base_folder.h"
#include "core/env_settings.h"
#include "platform/console.h"

namespace tessaweave::cli {

void TerminalView::_line(const std::string& text) {
  // Lines carry outside text (file names, the service's words): none of it drives the terminal.
  const std::string line = escape_control_characters(text) + "\n";
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

void TerminalView::report_log(const std::string& message, const std::string& /*level*/) { _line(message); }

void TerminalView::count_new_file() {
  int files = 0;
  {
    // This lock must end before _line takes mutex_ itself. The local copy keeps the number this
    // call produced.
    std::lock_guard lock(mutex_);
    files = ++files_;
  }
  _line(fmt::format("Files: {}", files));
}

void TerminalView::report_progress(double percent) { _line(fmt::format("Progress: {:g}%", percent)); }

void TerminalView::show_preview(const RgbaImage&, const std::string& name_text) {
  _line(fmt::format("Preview: {}", name_text));
}

void TerminalView::show_preview_error() { _line("🚫 Preview Error"); }

void TerminalView::show_processing() { _line("⏳ Processing..."); }

void TerminalView::show_failure(JobFailure failure) {
  switch (failure) {
    case JobFailure::timeout:
      _line("⏱️ Timeout");
      break;
    case JobFailure::no_connection:
      _line("🔌 No Connection");
      break;
    case JobFailure::other:
      _line("❌ Error");
      break;
  }
}

void TerminalView::show_result(const RgbaImage&) {
  _line("✨ Enhanced");
  _line("✅ Image enhanced successfully!");
  report_progress(100);
}

std::string read_access_code() {
  std::string code = starting_access_code();
  // Prompts only when starting_access_code gives nothing; the result can still be empty.
  if (code.empty()) platform::read_hidden_line("Access code: ", code);
  return code;
}

std::optional<OriginalsSetup> prepare_originals_or_report() {
  try {
    // Any failure becomes an error line and an empty result, which tells the caller to stop.
    return prepare_originals(base_folder().path);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace tessaweave::cli
