#pragma once
// Helpers of the crypto tests: run a program with given standard input and collect its
// output, and make a Python interpreter with python3-cryptography do the other side.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace tessaweave::test {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with `input` on its standard input; output goes through files in `scratch`.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input,
                                 const std::filesystem::path& scratch, const std::vector<std::string>& extra_env = {}) {
  const auto in_path = scratch / "stdin.txt";
  const auto out_path = scratch / "stdout.txt";
  const auto err_path = scratch / "stderr.txt";
  write_file(in_path, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  // Entries of `extra_env` replace inherited ones of the same name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : extra_env) replaced = replaced || name_of(extra) == name_of(entry);
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  ProgramResult result;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::filesystem::remove(in_path);
  return result;
}

// Runs a Python script with Debian's interpreter (which has python3-cryptography).
inline ProgramResult run_python(const std::string& script, const std::string& input,
                                const std::filesystem::path& scratch) {
  const auto script_path = scratch / "script.py";
  write_file(script_path, script);
  return run_program({"/usr/bin/python3", script_path.string()}, input, scratch);
}

}  // namespace tessaweave::test
