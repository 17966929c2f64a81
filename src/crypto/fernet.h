#pragma once
// Fernet tokens: AES-128-CBC with PKCS#7 padding, authenticated with HMAC-SHA256, in the
// published token layout
//
//   0x80 | 64-bit big-endian seconds since 1970 | 16-byte IV | ciphertext | HMAC-SHA256
//
// all in URL-safe base64 with "=" fill. The HMAC covers everything before it and is
// checked in constant time before anything is decrypted. The time stamp is never
// compared with the clock: tokens do not expire.
//
// A Fernet object is immutable after construction and may be used from any thread at
// once (every call builds its own OpenSSL contexts). The clock and the IV source can
// be injected to reproduce a known token.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crypto/crypto_primitives.h"

namespace tessaweave {

// A token that does not authenticate or decode, or a key that is not a Fernet key.
class FernetError : public CryptoError {
 public:
  using CryptoError::CryptoError;
};

class Fernet {
 public:
  using Iv = std::array<std::uint8_t, 16>;
  // Seconds since 1970-01-01T00:00:00Z.
  using Clock = std::function<std::int64_t()>;
  using IvSource = std::function<Iv()>;

  // `key`: 32 bytes in URL-safe base64 (44 characters). Throws FernetError otherwise.
  // Empty `clock` / `iv_source` mean the system clock and the secure random source.
  explicit Fernet(std::string_view key, Clock clock = {}, IvSource iv_source = {});
  ~Fernet();
  Fernet(const Fernet&);
  Fernet& operator=(const Fernet&);

  // A fresh random key, URL-safe base64.
  static std::string generate_key();

  // The token of `plaintext`, stamped with the clock's time and a fresh IV.
  std::string encrypt(std::string_view plaintext) const;
  // The token with a given time stamp and IV (for known-answer tests).
  std::string encrypt_at_time(std::string_view plaintext, std::int64_t time, const Iv& iv) const;

  // The plaintext of a token made under this key; FernetError when the token is not
  // base64, has another version, is too short or malformed, fails authentication
  // (other key, altered) or has bad padding.
  std::string decrypt(std::string_view token) const;

  // The time stamp of a token that authenticates under this key.
  std::int64_t extract_timestamp(std::string_view token) const;

 private:
  std::string _verified_payload(std::string_view token) const;

  std::array<std::uint8_t, 16> signing_key_{};
  std::array<std::uint8_t, 16> encryption_key_{};
  Clock clock_;
  IvSource iv_source_;
};

}  // namespace tessaweave
