#pragma once
// The one place that talks to libcurl: a reused easy handle (connections kept alive,
// cookie engine on) that sends one request at a time and turns every libcurl failure
// into a TransferError. Not thread-safe: its owner serialises calls.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/detail/request_support.h"

namespace tessaweave::api_detail {

class CurlSession {
 public:
  struct Reply {
    long status = 0;
    std::string body;
  };

  // Throws std::runtime_error when libcurl cannot make a handle.
  CurlSession();
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // Sends one request and reads the whole reply. `timeout` bounds connecting and, once
  // connected, every stretch in which no byte moves (0: no limit of our own). Only http
  // and https are spoken, also on redirects. Throws TransferError for every failure of the exchange.
  Reply perform(std::string_view method, const std::string& url, const Headers& headers,
                const std::optional<std::string>& body, std::chrono::seconds timeout);

 private:
  void* handle_;  // CURL*
};

}  // namespace tessaweave::api_detail
