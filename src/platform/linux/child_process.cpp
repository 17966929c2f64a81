/*
 * Starts a child program with posix_spawn and follows it until its exit status is collected. The
 * constructor gathers redirections, signal settings, arguments and environment, then spawns; a
 * failed step throws std::system_error. Afterwards id_ holds the process id, with 0 meaning no
 * child, and exit_ stays empty until waitpid has reaped it. Signals are sent only while exit_ is
 * empty, because the system may give a reaped id to another process. Destroying or overwriting the
 * object kills and reaps a child not yet known to have ended.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace tessaweave::platform {

namespace {

// The variables of this process with `changes` applied, as "NAME=value" entries.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  // With A=0, B=2 and C=3 inherited, and changes setting A to "1" and B to nullopt, the result is
  // C=3, A=1. Changed names are left out of the copy first, so a removed variable simply isn't
  // added back.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Pairs init with destroy, so the actions are released even when a check throws; copying is barred
// because a copy would destroy them twice.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// becomes the error code.
void check(int result, const char* what) {
  if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

// A normal exit sets only the code, death by a signal only the signal.
ChildExit exit_of(int status) {
  ChildExit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
  // The child performs these actions in the order they are added. The folder change comes first,
  // so relative redirection paths are resolved against the new folder.
  FileActions actions;
  if (!options.folder.empty()) {
    check(posix_spawn_file_actions_addchdir_np(actions.get(), options.folder.c_str()), "working folder");
  }
  if (!options.input.empty()) {
    check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, options.input.c_str(), O_RDONLY, 0),
          "standard input");
  }
  constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC;
  if (!options.output.empty()) {
    check(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, options.output.c_str(), kOutputFlags, 0600),
          "standard output");
  }
  // When both streams name one file, stderr duplicates the stdout just opened, so they share one
  // file offset. Opening the file twice would give each its own offset and let them overwrite each
  // other. This must follow the stdout action.
  if (!options.errors.empty() && options.errors == options.output) {
    check(posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO), "standard errors");
  } else if (!options.errors.empty()) {
    check(posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, options.errors.c_str(), kOutputFlags, 0600),
          "standard errors");
  }

  // The child starts with no blocked signals and their default handling, whatever this
  // process did with them (stop requests block them in every thread).
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  check(posix_spawnattr_setsigmask(attributes.get(), &none), "signal mask");
  check(posix_spawnattr_setsigdefault(attributes.get(), &all), "signal handling");
  // The mask and the default set stored above take effect only with these flags.
  check(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF), "flags");

  const std::string program_text = program.string();
  // The pointers refer into program_text and the caller's arguments, which must stay unchanged
  // until the spawn returns. The program is its own argv[0], and a null pointer ends the list.
  std::vector<char*> argv{const_cast<char*>(program_text.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto environment = child_environment(options.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // A bare name such as "tool" is looked up in PATH; "bin/tool" has a parent path and is used as
  // given.
  const bool search = !program.has_parent_path();
  const int result =
      search ? posix_spawnp(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), envp.data())
             : posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + program_text);
  id_ = static_cast<std::uint64_t>(pid);
}

ChildProcess::~ChildProcess() { release(); }

// Zeroing the source's id_ passes on ownership; otherwise its destructor would kill the child that
// now belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)), killed_(other.killed_), exit_(std::exchange(other.exit_, std::nullopt)) {}

// The child held so far is killed and reaped before the new one is taken over. The self check
// keeps a self-move from killing its own child.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    killed_ = other.killed_;
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

void ChildProcess::release() {
  if (id_ == 0) return;
  // SIGKILL cannot be caught, so the blocking wait that follows ends, and reaping leaves no zombie
  // behind.
  if (!exit_) {
    kill();
    wait();
  }
  id_ = 0;
}

// True means that SIGTERM was sent, not that the child has ended; it may handle or ignore the
// signal.
bool ChildProcess::request_stop() { return id_ != 0 && !exit_ && ::kill(static_cast<pid_t>(id_), SIGTERM) == 0; }

void ChildProcess::kill() {
  if (id_ != 0 && !exit_) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

// Polls without blocking, sleeping 1, 2, 4, 8, 16 and then 20 ms between checks, the last sleep
// cut to the deadline. A limit of 0 still checks once. Nullopt after the deadline leaves the child
// running.
std::optional<ChildExit> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (exit_ || id_ == 0) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (ended == static_cast<pid_t>(id_)) {
      exit_ = exit_of(status);
      return exit_;
    }
    // A result of 0 means still running; that and an interrupted call go on to the deadline check.
    if (ended < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): nothing to wait for.
      exit_ = ChildExit{};
      return exit_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

ChildExit ChildProcess::wait() {
  if (exit_ || id_ == 0) return exit_.value_or(ChildExit{});
  int status = 0;
  pid_t ended = 0;
  do {
    ended = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (ended < 0 && errno == EINTR);
  // If waitpid fails for good, a default ChildExit is stored, so later calls return at once.
  exit_ = ended == static_cast<pid_t>(id_) ? exit_of(status) : ChildExit{};
  return *exit_;
}

// The check also reaps a child that has ended and keeps its status in exit_.
bool ChildProcess::running() { return !wait_for(std::chrono::milliseconds(0)).has_value(); }

}  // namespace tessaweave::platform
