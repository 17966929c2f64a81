#pragma once
// The few OpenSSL primitives the access-code store needs, with errors turned into
// CryptoError. Safe on any thread.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaweave {

// Base of every failure of the cryptographic code. Messages never hold key material.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `count` bytes from the operating system's secure random source (through OpenSSL's DRBG).
std::string secure_random_bytes(std::size_t count);

// PBKDF2 with HMAC-SHA256 (RFC 8018); returns `length` bytes.
std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned iterations,
                               std::size_t length);

// Overwrites a buffer that held key material.
void secure_wipe(std::string& bytes);

}  // namespace tessaweave
