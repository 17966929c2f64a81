/*
 * Runs the notification server script as a child process and talks to it through files and the
 * bus. The constructor returns only once the server's output file reads "ready", so a test can
 * send notices straight away. The server writes one JSON object per line to the record file, which
 * is read afresh on each query, while clicks travel through a separate dbus-send process.
 */
#include "support/notification_recorder.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace tessaweave::test {

namespace {

platform::ChildOptions output_to(const std::filesystem::path& file) {
  platform::ChildOptions options;
  options.output = file;
  return options;
}

std::vector<std::string> server_arguments(const std::filesystem::path& record, bool silent) {
  std::vector<std::string> arguments{(source_dir() / "tests/support/notification_server.py").string(), record.string()};
  if (silent) arguments.emplace_back("--silent");
  return arguments;
}

}  // namespace

NotificationRecorder::NotificationRecorder(const std::filesystem::path& record_file, bool silent)
    : record_(record_file),
      server_("/usr/bin/python3", server_arguments(record_file, silent),
              output_to(std::filesystem::path(record_file).concat(".out"))) {
  const auto output = std::filesystem::path(record_file).concat(".out");
  // The existence check comes first because read_file throws for a file it cannot open, and the
  // child may not have created it yet.
  const bool ready = wait_until([&] { return std::filesystem::exists(output) && read_file(output) == "ready\n"; },
                                std::chrono::seconds(30));
  if (!ready) throw std::runtime_error("the notification server did not start");
}

NotificationRecorder::~NotificationRecorder() {
  // The request must precede the wait, since nothing else here tells the server to end.
  server_.request_stop();
  server_.wait();
}

void NotificationRecorder::click(std::uint32_t id, const std::string& key) const {
  platform::ChildProcess send(
      "/usr/bin/dbus-send",
      {"--session", "--print-reply", "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
       "org.tessaweave.Test.Click", "uint32:" + std::to_string(id), "string:" + key},
      output_to(std::filesystem::path(record_).concat(".click")));
  if (!send.wait().exited_with(0)) throw std::runtime_error("dbus-send could not click the notice");
}

std::vector<nlohmann::json> NotificationRecorder::notices() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  // A line that is not valid JSON throws; a missing or empty record gives an empty list.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace tessaweave::test
