#include "platform/machine_identity.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace tessaweave::platform {

namespace {

std::optional<std::uint64_t> parse_mac(const std::string& text) {
  std::uint64_t value = 0;
  int octets = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (octets > 0) {
      if (text[i] != ':') return std::nullopt;
      ++i;
    }
    if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return std::nullopt;
    value = (value << 8) | std::stoul(text.substr(i, 2), nullptr, 16);
    i += 2;
    if (++octets > 6) return std::nullopt;
  }
  if (octets != 6) return std::nullopt;
  return value;
}

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<std::uint64_t> choose_hardware_address(const std::vector<NetworkInterface>& interfaces) {
  // Sort key: device-backed first, universally administered first, then the name.
  std::optional<std::tuple<bool, bool, std::string, std::uint64_t>> best;
  for (const auto& nic : interfaces) {
    const auto mac = parse_mac(nic.address);
    if (!mac || *mac == 0) continue;
    const bool locally_administered = ((*mac >> 40) & 0x02) != 0;
    std::tuple<bool, bool, std::string, std::uint64_t> key{!nic.has_device, locally_administered, nic.name, *mac};
    if (!best || key < *best) best = std::move(key);
  }
  if (!best) return std::nullopt;
  return std::get<3>(*best);
}

std::optional<std::uint64_t> hardware_address() {
  std::vector<NetworkInterface> interfaces;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/sys/class/net", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    NetworkInterface nic;
    nic.name = it->path().filename().string();
    nic.address = first_line(it->path() / "address");
    std::error_code dev_ec;
    nic.has_device = std::filesystem::exists(it->path() / "device", dev_ec);
    interfaces.push_back(std::move(nic));
  }
  return choose_hardware_address(interfaces);
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string system_family() { return "posix"; }

}  // namespace tessaweave::platform
