// The choice among network interfaces, the same on every system.
#include <cctype>
#include <tuple>

#include "platform/machine_identity.h"

namespace tessaweave::platform {

namespace {

// Accepts exactly six two-digit hex octets joined by colons, shifting each into the low end, so
// "02:00:00:00:00:01" gives 0x020000000001. Empty text, a trailing colon or a seventh octet gives
// nullopt.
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

}  // namespace

std::optional<std::uint64_t> choose_hardware_address(const std::vector<NetworkInterface>& interfaces) {
  // Sort key: device-backed first, universally administered first, then the name.
  std::optional<std::tuple<bool, bool, std::string, std::uint64_t>> best;
  for (const auto& nic : interfaces) {
    const auto mac = parse_mac(nic.address);
    // An unparsable or all-zero address identifies no machine, so the interface is skipped.
    if (!mac || *mac == 0) continue;
    // The first octet sits in bits 40 to 47; its 0x02 bit marks an address assigned locally.
    const bool locally_administered = ((*mac >> 40) & 0x02) != 0;
    // False sorts before true, hence the negated has_device. The address comes last, so the result
    // doesn't depend on listing order.
    std::tuple<bool, bool, std::string, std::uint64_t> key{!nic.has_device, locally_administered, nic.name, *mac};
    if (!best || key < *best) best = std::move(key);
  }
  if (!best) return std::nullopt;
  return std::get<3>(*best);
}

}  // namespace tessaweave::platform
