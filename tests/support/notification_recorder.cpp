#include "support/notification_recorder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace tessaweave::test {

NotificationRecorder::NotificationRecorder(const std::filesystem::path& record_file, bool silent)
    : record_(record_file) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string script = (source_dir() / "tests/support/notification_server.py").string();
  const std::string record = record_.string();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (silent)
      execl("/usr/bin/python3", "python3", script.c_str(), record.c_str(), "--silent", nullptr);
    else
      execl("/usr/bin/python3", "python3", script.c_str(), record.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* from_child = fdopen(out[0], "r");
  char line[64] = {};
  const bool ready = std::fgets(line, sizeof line, from_child) && std::string(line) == "ready\n";
  std::fclose(from_child);
  if (!ready) throw std::runtime_error("the notification server did not start");
}

NotificationRecorder::~NotificationRecorder() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::vector<nlohmann::json> NotificationRecorder::notices() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace tessaweave::test
