#include "pipeline/edit_client.h"

#include <fmt/format.h>

namespace tessaweave {

namespace {

// The edit job knows three kinds of failure; the transfer knows more.
[[noreturn]] void rethrow_as_edit_error(const net::Error& e) {
  switch (e.kind()) {
    case net::Failure::timeout:
      throw EditClientError(TransferFailure::timeout, e.what());
    case net::Failure::refused:
    case net::Failure::unknown_host:
    case net::Failure::no_reply:
      throw EditClientError(TransferFailure::no_connection, e.what());
    case net::Failure::too_large:
    case net::Failure::cancelled:
    case net::Failure::other:
      break;
  }
  throw EditClientError(TransferFailure::other, e.what());
}

HttpReply transfer(const net::Request& request, const TransferLimits& limits) {
  try {
    return net::perform(request, limits);
  } catch (const net::Error& e) {
    rethrow_as_edit_error(e);
  }
}

}  // namespace

std::string form_file_name(const std::string& utf8_name) {
  std::string out;
  out.reserve(utf8_name.size());
  for (char ch : utf8_name) {
    switch (ch) {
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      case '"':
        out += "%22";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

HttpReply post_edit_request(const std::string& url, const std::string& access_code, const std::string& instruction,
                            const std::string& file_name, const std::vector<std::uint8_t>& image_bytes,
                            const TransferLimits& limits) {
  net::Request request;
  request.method = "POST";
  request.url = url;
  // Sent unchanged, also when empty; the transfer refuses one with a line break.
  request.headers = {{"X-API-Key", access_code}};
  request.form.push_back({"instruction", instruction, {}});
  // The disposition is written by hand: given a file name, curl would add a content type.
  request.form.push_back(
      {"image",
       std::string_view(reinterpret_cast<const char*>(image_bytes.data()), image_bytes.size()),
       {fmt::format("Content-Disposition: form-data; name=\"image\"; filename=\"{}\"", form_file_name(file_name))}});
  // Never followed: the access code goes to the configured address only.
  request.follow_redirects = false;
  return transfer(request, limits);
}

HttpReply download(const std::string& url, const TransferLimits& limits) {
  net::Request request;
  request.url = url;
  request.follow_redirects = true;
  return transfer(request, limits);
}

}  // namespace tessaweave
