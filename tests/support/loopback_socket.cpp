/*
 * Wraps one TCP socket handle per object and hides the differences between Winsock and BSD
 * sockets. The factories make a socket and hand the handle to an object before they bind, listen
 * or connect, so a throw on a later step still closes it. Setup failures throw, while accepting,
 * reading and sending report failure through their return values.
 */
#include "support/loopback_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tessaweave::test {

namespace {

#ifdef _WIN32
// The header spells the handle type out to stay free of Winsock includes; this stops the build if
// the two ever differ.
static_assert(std::is_same_v<LoopbackSocket::Handle, SOCKET>);
constexpr int kSendFlags = 0;
using Length = int;  // Winsock counts bytes in int

// Winsock needs WSAStartup once per process before its first call; it stays started.
void start_sockets() {
  // A static local is initialised once even when threads race here, and a failed start is
  // remembered, so every later call throws too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
void close_handle(SOCKET handle) { ::closesocket(handle); }
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
using Length = std::size_t;
void start_sockets() {}
void close_handle(int handle) { ::close(handle); }
#endif

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Address and port go out in network byte order, hence htonl here and htons below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

LoopbackSocket::Handle new_socket() {
  start_sockets();
  const auto handle = static_cast<LoopbackSocket::Handle>(::socket(AF_INET, SOCK_STREAM, 0));
  // Both systems report failure as -1 in the handle's own type; on Windows that is the unsigned
  // INVALID_SOCKET, so a test for a negative value would never match.
  if (handle == static_cast<LoopbackSocket::Handle>(-1)) throw std::runtime_error("cannot make a socket");
  return handle;
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { close(); }

// The source is left without a socket, so its destructor closes nothing.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  // Without this check a self-move would close the socket it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

LoopbackSocket LoopbackSocket::bound() {
  LoopbackSocket socket(new_socket());
  // Port 0 lets the system choose a free port, which port() reads back afterwards.
  const sockaddr_in address = loopback_address(0);
  if (::bind(socket.handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  return socket;
}

LoopbackSocket LoopbackSocket::listening(int backlog) {
  LoopbackSocket socket = bound();
  if (::listen(socket.handle_, backlog) != 0) throw std::runtime_error("cannot listen on a loopback port");
  return socket;
}

LoopbackSocket LoopbackSocket::connected(int port) {
  LoopbackSocket socket(new_socket());
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket.handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return socket;
}

bool LoopbackSocket::is_open() const { return handle_ != kNone; }

int LoopbackSocket::port() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot read a socket's port");
  }
  return ntohs(address.sin_port);
}

LoopbackSocket LoopbackSocket::accept() const {
  const auto handle = static_cast<Handle>(::accept(handle_, nullptr, nullptr));
  return handle == kNone ? LoopbackSocket() : LoopbackSocket(handle);
}

std::string LoopbackSocket::receive_some(std::size_t limit) {
  // Capped because Winsock takes the length as an int; the buffer is then cut to what arrived, and
  // an error (-1) counts as nothing.
  std::string data(std::min<std::size_t>(limit, INT_MAX), '\0');
  const auto n = ::recv(handle_, data.data(), static_cast<Length>(data.size()), 0);
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return data;
}

std::string LoopbackSocket::receive_until(std::string_view end) {
  std::string data;
  // The whole text is searched each time, since `end` may be split over two reads: "\r\n" can
  // arrive as "\r" and then "\n". Bytes that came after `end` in the same read stay in the result.
  while (data.find(end) == std::string::npos) {
    const std::string more = receive_some();
    if (more.empty()) break;
    data += more;
  }
  return data;
}

bool LoopbackSocket::send_all(std::string_view data) {
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), INT_MAX);
    const auto n = ::send(handle_, data.data(), static_cast<Length>(chunk), kSendFlags);
    if (n <= 0) return false;
    // A send may take only part: if 4 of 10 bytes go out, the next round starts at the fifth.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackSocket::close() {
  // The handle is cleared as it is closed, so a second call, or the destructor after it, cannot
  // close a number the system has since given to another socket.
  if (handle_ != kNone) close_handle(std::exchange(handle_, kNone));
}

}  // namespace tessaweave::test
