/*
 * Gathers what tells this machine apart: a network hardware address, the host name and the system
 * family. Interfaces are listed from /sys/class/net and handed to choose_hardware_address, which
 * makes the choice.
 */
#include "platform/machine_identity.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

namespace tessaweave::platform {

namespace {

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<std::uint64_t> hardware_address() {
  std::vector<NetworkInterface> interfaces;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/sys/class/net", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    NetworkInterface nic;
    nic.name = it->path().filename().string();
    // An unreadable address file gives an empty string, which the choice later skips.
    nic.address = first_line(it->path() / "address");
    std::error_code dev_ec;
    nic.has_device = std::filesystem::exists(it->path() / "device", dev_ec);
    interfaces.push_back(std::move(nic));
  }
  return choose_hardware_address(interfaces);
}

std::string host_name() {
  // The zeroed extra byte is never offered to gethostname, so the name stays terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string system_family() { return "posix"; }

}  // namespace tessaweave::platform
