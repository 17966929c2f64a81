#pragma once
// Helpers of the crypto tests: run a program with given standard input and collect its
// output, and make a Python interpreter with python3-cryptography do the other side.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace tessaweave::test {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with `input` on its standard input; output goes through files in `scratch`.
// `extra_env` entries ("NAME=value") replace inherited ones of the same name.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input,
                                 const std::filesystem::path& scratch, const std::vector<std::string>& extra_env = {}) {
  platform::ChildOptions options;
  options.input = scratch / "stdin.txt";
  options.output = scratch / "stdout.txt";
  options.errors = scratch / "stderr.txt";
  for (const auto& entry : extra_env) {
    const auto equals = entry.find('=');
    options.environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  write_file(options.input, input);
  ProgramResult result;
  try {
    platform::ChildProcess child(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    result.status = child.wait().code.value_or(-1);
    result.out = read_file(options.output);
    result.err = read_file(options.errors);
  } catch (const std::system_error& e) {
    result.err = e.what();
  }
  std::filesystem::remove(options.input);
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
