#pragma once
// Whether a process with a given id exists on this machine, whoever runs it.
#include <cstdint>

namespace tessaweave::platform {

enum class ProcessState { exists, absent, unknown };

// `unknown` when the system cannot answer.
ProcessState query_process(std::uint64_t pid);
// The id of this process.
std::uint64_t current_process_id();

}  // namespace tessaweave::platform
