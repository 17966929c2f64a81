#include "app/single_instance_manager.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "base/file_io.h"
#include "platform/home_folder.h"

namespace tessaweave {

namespace {

std::filesystem::path lock_path_for(const std::string& app_name, const std::optional<std::filesystem::path>& home) {
  std::filesystem::path base;
  try {
    base = home ? *home : platform::home_folder();
  } catch (const std::exception&) {
    base = std::filesystem::path();  // acquire_lock then fails to create the folder and refuses
  }
  return base / "AppData" / "Local" / "Temp" / (app_name + "_single_instance.lock");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A lock file holds one process id; anything longer is not ours.
constexpr std::uintmax_t kMaxLockFileBytes = 4096;

// Reads the whole lock file; nullopt when it cannot be opened or read, is not a regular
// file, or is far larger than a process id.
std::optional<std::string> read_lock(const std::filesystem::path& path) {
  try {
    return read_file(path, kMaxLockFileBytes);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

}  // namespace

SingleInstanceManager::SingleInstanceManager(std::string app_name, std::optional<std::filesystem::path> home,
                                             LivenessQuery liveness)
    : app_name_(std::move(app_name)),
      lock_file_(lock_path_for(app_name_, home)),
      process_id_(platform::current_process_id()),
      // Where ids are reused quickly, a process younger than the lock file is not its owner.
      liveness_(liveness ? std::move(liveness) : LivenessQuery([lock = lock_file_](std::uint64_t pid) {
        return platform::query_lock_owner(pid, lock);
      })) {}

bool SingleInstanceManager::write_own_id() {
  std::ofstream out(lock_file_, std::ios::binary | std::ios::trunc);
  out << process_id_;
  out.close();
  if (!out) return false;
  lock_acquired_ = true;
  return true;
}

bool SingleInstanceManager::acquire_lock() {
  try {
    if (lock_file_.parent_path().empty()) return false;
    std::filesystem::create_directories(lock_file_.parent_path());
    if (std::filesystem::exists(lock_file_)) {
      const auto content = read_lock(lock_file_);
      if (content) {
        std::string_view id(*content);
        while (!id.empty() && is_space(id.front())) id.remove_prefix(1);
        while (!id.empty() && is_space(id.back())) id.remove_suffix(1);
        const bool digits_only =
            !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits_only) {
          std::uint64_t pid = 0;
          const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
          // An id too long for any counter names no process.
          const platform::ProcessState state =
              ec == std::errc::result_out_of_range ? platform::ProcessState::absent : liveness_(pid);
          if (state != platform::ProcessState::absent) return false;
        }
      }
    }
    return write_own_id();
  } catch (...) {
    return false;
  }
}

void SingleInstanceManager::release_lock() {
  try {
    std::error_code ec;
    if (std::filesystem::exists(lock_file_, ec)) {
      std::filesystem::remove(lock_file_, ec);
      lock_acquired_ = false;
    }
  } catch (...) {
  }
}

}  // namespace tessaweave
