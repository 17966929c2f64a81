#pragma once
// Raw TCP sockets on 127.0.0.1, for the tests that need a peer an HTTP server cannot
// play: a port nothing listens on, a listener that never answers, a server that reads
// the request head itself or hangs up without a word. Winsock on Windows, BSD sockets
// elsewhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaweave::test {

class LoopbackSocket {
 public:
#ifdef _WIN32
  using Handle = std::uintptr_t;  // SOCKET
#else
  using Handle = int;
#endif

  LoopbackSocket() = default;  // no socket
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Bound to a free port and not listening: while it lives, connections to that port
  // are refused. Throws std::runtime_error when no port can be bound.
  static LoopbackSocket bound();
  // Bound to a free port and listening, with room for `backlog` connections that no one
  // accepts yet. Throws std::runtime_error on failure.
  static LoopbackSocket listening(int backlog);
  // Connected to 127.0.0.1:`port`. Throws std::runtime_error when that fails.
  static LoopbackSocket connected(int port);

  bool is_open() const;
  int port() const;  // the local port

  // Waits for the next connection of a listening socket; no socket when that fails.
  LoopbackSocket accept() const;
  // Reads once, at most `limit` bytes; empty at the peer's end or on an error.
  std::string receive_some(std::size_t limit = 4096);
  // Reads until `end` has arrived or the peer ends; gives everything read.
  std::string receive_until(std::string_view end);
  // Sends every byte (a peer that has gone away makes it fail, never raises SIGPIPE).
  bool send_all(std::string_view data);
  void close();

 private:
  explicit LoopbackSocket(Handle handle) : handle_(handle) {}
  static constexpr Handle kNone = static_cast<Handle>(-1);
  Handle handle_ = kNone;
};

}  // namespace tessaweave::test
