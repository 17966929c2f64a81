#pragma once
// Starting another program and ending it: tests start our programs and themselves through
// this, so that the same test runs on both systems.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaweave::platform {

struct ChildOptions {
  // The working folder; empty: this process's.
  std::filesystem::path folder;
  // Variables set in the child on top of this process's environment; nothing for the
  // value removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Files for standard input, output and errors; empty: this process's own. The output
  // files are created or emptied; naming one file for both sends both there.
  std::filesystem::path input;
  std::filesystem::path output;
  std::filesystem::path errors;
};

struct ChildExit {
  // The status it exited with; nothing when kill() or (Linux) a signal ended it.
  std::optional<int> code;
  // Linux: the signal that ended it; 0 otherwise.
  int signal = 0;
  bool exited_with(int status) const { return code == status; }
};

// One started program. The destructor kills it when it still runs and waits for it, so
// no child outlives its owner.
class ChildProcess {
 public:
  // Starts `program` (a path, or a bare name looked up in PATH) with `arguments` (UTF-8,
  // passed as they are: no shell). Throws std::system_error when it cannot be started.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint64_t id() const { return id_; }

  // Asks it to stop the way the system asks a console program: SIGTERM on Linux,
  // Ctrl+Break on Windows (it runs in a process group of its own). What reaches
  // wait_for_stop_request() there is "SIGTERM" or "CTRL_BREAK_EVENT". False when the
  // request could not be sent (on Windows: this process has no console to send it through).
  bool request_stop();
  // Ends it at once, without a chance to clean up (SIGKILL, TerminateProcess).
  void kill();

  // How it ended, or nothing when it still runs after `limit`.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds limit);
  ChildExit wait();
  bool running();

 private:
  void release();

  std::uint64_t id_ = 0;
  // The process handle on Windows; unused on Linux.
  void* handle_ = nullptr;
  bool killed_ = false;
  std::optional<ChildExit> exit_;
};

}  // namespace tessaweave::platform
