// Feeds arbitrary text to APIKeyEncryptor::decrypt_api_key (forgiving base64, then the
// Fernet checks) and, as a token, straight to Fernet::decrypt. Any outcome but a
// returned code or a thrown std::exception is a fault.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "crypto/api_key_encryptor.h"
#include "crypto/fernet.h"

namespace {

tessaweave::APIKeyEncryptor* store = nullptr;
tessaweave::Fernet* fernet = nullptr;
std::string valid_stored_form;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Errors of every rejected input would flood stderr.
  tessaweave::encryptor_logger().set_handler(tessaweave::PlainLogger::Level::ERROR,
                                             [](tessaweave::PlainLogger::Level, std::string_view) {});
  char pattern[] = "/tmp/tw-fuzz-decrypt-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) std::abort();
  store = new tessaweave::APIKeyEncryptor(dir);
  fernet = new tessaweave::Fernet(tessaweave::Fernet::generate_key());
  valid_stored_form = store->encrypt_api_key("0123456789abcdef0123456789abcdef");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    store->decrypt_api_key(text);
  } catch (const std::exception&) {
  }
  try {
    fernet->decrypt(text);
  } catch (const std::exception&) {
  }
  // Mutations of a real stored form reach the signature check.
  if (size > 0) {
    std::string mutated = valid_stored_form;
    mutated[data[0] % mutated.size()] = static_cast<char>(size > 1 ? data[1] : 0);
    try {
      store->decrypt_api_key(mutated + text.substr(std::min<std::size_t>(size, 2)));
    } catch (const std::exception&) {
    }
  }
  return 0;
}
