#include "platform/machine_identity.h"

#include "platform/windows/windows_api.h"
// The adapter list needs the socket headers, which windows_api.h brings in first.
#include <ws2ipdef.h>
// (after ws2ipdef.h: it declares the interface table only when that header came first)
#include <iphlpapi.h>

#include <cstdio>
#include <vector>

#include "platform/windows/wide_text.h"

namespace tessaweave::platform {

namespace {

std::string mac_text(const BYTE* bytes, ULONG length) {
  std::string text;
  for (ULONG i = 0; i < length; ++i) {
    char octet[4];
    std::snprintf(octet, sizeof octet, i == 0 ? "%02x" : ":%02x", bytes[i]);
    text += octet;
  }
  return text;
}

// A network card, Wi-Fi or USB adapter rather than a virtual switch, VPN or tunnel: the
// system marks those with the hardware-interface flag.
bool is_hardware(const IP_ADAPTER_ADDRESSES& adapter) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = adapter.Luid;
  if (GetIfEntry2(&row) != NO_ERROR) return false;
  return row.InterfaceAndOperStatusFlags.HardwareInterface != FALSE;
}

}  // namespace

std::optional<std::uint64_t> hardware_address() {
  // The list can grow between the size query and the call: retry a few times.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_UNICAST,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::nullopt;
  std::vector<NetworkInterface> interfaces;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->PhysicalAddressLength != 6) continue;
    NetworkInterface nic;
    // The adapter's GUID name does not change with the display name the user may edit.
    nic.name = a->AdapterName ? a->AdapterName : "";
    nic.address = mac_text(a->PhysicalAddress, a->PhysicalAddressLength);
    nic.has_device = is_hardware(*a);
    interfaces.push_back(std::move(nic));
  }
  return choose_hardware_address(interfaces);
}

std::string host_name() {
  // The machine's own DNS host name, as the socket layer's gethostname reports it.
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return windows::to_utf8(name);
}

std::string system_family() { return "nt"; }

}  // namespace tessaweave::platform
