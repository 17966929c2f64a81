#pragma once
// Whether a process with a given id exists on this machine, whoever runs it.
#include <cstdint>
#include <filesystem>

namespace tessaweave::platform {

enum class ProcessState { exists, absent, unknown };

// `unknown` when the system cannot answer.
ProcessState query_process(std::uint64_t pid);
// Whether the process that wrote `lock_file` (naming it by `pid`) still runs: a process
// started after the file was last written holds a reused id and counts as absent.
ProcessState query_lock_owner(std::uint64_t pid, const std::filesystem::path& lock_file);
// The id of this process.
std::uint64_t current_process_id();

}  // namespace tessaweave::platform
