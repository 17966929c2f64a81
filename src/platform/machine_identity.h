#pragma once
// What the operating system tells about this machine: a network hardware address, the
// host name and the system family. Safe on any thread; nothing is cached.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaweave::platform {

// The hardware (MAC) address of one network interface as a 48-bit number, or nothing
// when no interface has one.
//
// The interface is chosen so that the same machine gives the same answer from run to
// run: among interfaces with a 6-byte address that is not all zeros, those backed by a
// device (not virtual: bridges, tunnels, veth) come first, then those whose address is
// universally administered (vendor-assigned rather than locally made up), then the
// lowest interface name in byte order.
std::optional<std::uint64_t> hardware_address();

// The host name as the system reports it; empty when it cannot be obtained.
std::string host_name();

// "posix" on Linux and other Unix-like systems, "nt" on Windows.
std::string system_family();

// One candidate for hardware_address(), as the system lists it.
struct NetworkInterface {
  std::string name;
  std::string address;  // "aa:bb:cc:dd:ee:ff" or any other form the system gives
  bool has_device = false;
};

// The choice rule of hardware_address(), on a given list.
std::optional<std::uint64_t> choose_hardware_address(const std::vector<NetworkInterface>& interfaces);

}  // namespace tessaweave::platform
