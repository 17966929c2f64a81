#pragma once
// APIClient's side of the program's one HTTP transfer (net/): a session that keeps its
// connections and cookies, speaks the client's methods and turns every failure of the
// exchange into a TransferError. Not thread-safe: its owner serialises calls.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/detail/request_support.h"
#include "net/http_transfer.h"

namespace tessaweave::api_detail {

class RestSession {
 public:
  struct Reply {
    long status = 0;
    std::string body;
  };

  // Throws std::runtime_error when libcurl cannot make a handle.
  RestSession();

  // Sends one request and reads the whole reply, following redirects by the one
  // redirect rule. `timeout` bounds connecting and, once connected, every stretch in
  // which no byte moves (0: no limit of our own); the whole exchange is bounded as every
  // transfer is. Throws TransferError for every failure of the exchange.
  Reply perform(std::string_view method, const std::string& url, const Headers& headers,
                const std::optional<std::string>& body, std::chrono::seconds timeout);

 private:
  net::Session session_;
};

}  // namespace tessaweave::api_detail
