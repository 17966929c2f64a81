#include "app/single_instance_manager.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/file_io.h"
#include "core/lock_file.h"
#include "platform/home_folder.h"

namespace tessaweave {

namespace {

constexpr const char* kCannotMakeLock = "Tessaweave cannot make its single-instance lock {}: {}";

std::filesystem::path lock_path_for(const std::string& app_name, const std::optional<std::filesystem::path>& home) {
  std::filesystem::path base;
  try {
    base = home ? *home : platform::home_folder();
  } catch (const std::exception&) {
    base = std::filesystem::path();  // acquire_lock then fails to create the folder and refuses
  }
  return base / "AppData" / "Local" / "Temp" / path_from_utf8(app_name + "_single_instance.lock");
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
      lock_(std::make_unique<LockFile>(lock_file_)),
      process_id_(platform::current_process_id()),
      // A process younger than the lock file is not its owner: its id was reused.
      liveness_(liveness ? std::move(liveness) : LivenessQuery([lock = lock_file_](std::uint64_t pid) {
        return platform::query_lock_owner(pid, lock);
      })) {}

SingleInstanceManager::~SingleInstanceManager() = default;
SingleInstanceManager::SingleInstanceManager(SingleInstanceManager&&) noexcept = default;
SingleInstanceManager& SingleInstanceManager::operator=(SingleInstanceManager&&) noexcept = default;

bool SingleInstanceManager::names_another_live_owner(const std::string& content) {
  std::string_view id(content);
  while (!id.empty() && is_space(id.front())) id.remove_prefix(1);
  while (!id.empty() && is_space(id.back())) id.remove_suffix(1);
  const bool digits_only =
      !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits_only) return false;
  std::uint64_t pid = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
  // An id too long for any counter names no process; our own was left by a process that
  // had it before us (after a crash and a reboot, say).
  if (ec == std::errc::result_out_of_range || pid == process_id_) return false;
  return liveness_(pid) != platform::ProcessState::absent;
}

bool SingleInstanceManager::acquire_lock() {
  lock_problem_.clear();
  const auto cannot = [this](const std::string& why) {
    lock_problem_ = fmt::format(kCannotMakeLock, utf8_from_path(lock_file_), why);
    return false;
  };
  try {
    if (lock_file_.parent_path().empty()) return cannot("no home folder is known");
    std::error_code ec;
    std::filesystem::create_directories(lock_file_.parent_path(), ec);
    if (ec) return cannot(ec.message());
    switch (lock_->take()) {
      case LockFile::Outcome::taken:
        break;
      case LockFile::Outcome::held:
        return false;
      case LockFile::Outcome::failed:
        return cannot("it cannot be created or locked there");
    }
    // The lock was free, so whoever wrote the file has ended, unless it is a program that
    // does not take the lock: the id it names decides then.
    if (const auto content = read_lock(lock_file_); content && names_another_live_owner(*content)) {
      lock_->let_go();
      return false;
    }
    if (!lock_->write(std::to_string(process_id_))) {
      lock_->release();
      return cannot("it cannot be written (is the disk full?)");
    }
    lock_acquired_ = true;
    return true;
  } catch (const std::exception& e) {
    return cannot(e.what());
  } catch (...) {
    return cannot("an unknown error");
  }
}

void SingleInstanceManager::release_lock() {
  if (lock_) lock_->release();
  lock_acquired_ = false;
}

}  // namespace tessaweave
