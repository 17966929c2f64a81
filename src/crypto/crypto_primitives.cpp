/*
 * Wraps OpenSSL's random source, PBKDF2 and memory cleansing behind std::string buffers. Failed
 * calls become CryptoError, with the text taken from OpenSSL's error queue.
 */
#include "crypto/crypto_primitives.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace tessaweave {

namespace {
// Reports the oldest queued error and drops the rest, so a later failure on this thread does not
// show a stale reason.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}
}  // namespace

std::string secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int count, so a larger one would be cut by the cast below.
  if (count > INT_MAX) throw CryptoError("too many random bytes requested");
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw CryptoError("the secure random source failed: " + openssl_reason());
  return out;
}

std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned iterations,
                               std::size_t length) {
  // Checked before the casts to int below; zero iterations are refused as well.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX || iterations == 0 || iterations > INT_MAX)
    throw CryptoError("PBKDF2 parameters out of range");
  std::string out(length, '\0');
  // OpenSSL wants non-null pointers even for empty inputs.
  static const char empty = '\0';
  const char* pass = password.empty() ? &empty : password.data();
  const unsigned char* salt_bytes = reinterpret_cast<const unsigned char*>(salt.empty() ? &empty : salt.data());
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw CryptoError("PBKDF2-HMAC-SHA256 failed: " + openssl_reason());
  return out;
}

void secure_wipe(std::string& bytes) {
  // Unlike a plain memset, OPENSSL_cleanse is not optimised away. It must run before clear(),
  // which sets the size to zero.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace tessaweave
