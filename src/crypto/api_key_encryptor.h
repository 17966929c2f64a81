#pragma once
// APIKeyEncryptor keeps an access code encrypted in the configuration files it writes.
//
// The Fernet key is never stored: each construction derives it with PBKDF2-HMAC-SHA256
// (100,000 iterations) from the machine's identity and a random per-user salt kept in
// `.enc_key` in the store folder. The stored form of a code is the standard base64 of
// its Fernet token's text.
//
// Threads: construct on any thread (it costs one key derivation, tens of milliseconds).
// A constructed store is immutable; every operation may run on any thread at once.
// Configuration maps passed to save_encrypted_config belong to the caller and must not
// be used elsewhere during the call.
//
// The store logs to its own PlainLogger (encryptor_logger()), never to the application
// log. No log line, exception or message holds a code, the machine identity or the key.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/fernet.h"
#include "log/plain_logger.h"

namespace tessaweave {

// Construction failures (folder or salt file unusable) and bad arguments.
class APIKeyEncryptorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store's own logger.
PlainLogger& encryptor_logger();

class APIKeyEncryptor {
 public:
  static constexpr unsigned kIterations = 100000;
  static constexpr std::size_t kSaltSize = 16;

  // `config_dir`: the store folder, `.tessaweave` in the home folder when empty; made with
  // its parents. The salt file is made on first use, and anew (with a warning) when short.
  // Throws (APIKeyEncryptorError, std::runtime_error) on failure; logs nothing then.
  explicit APIKeyEncryptor(const std::filesystem::path& config_dir = {});

  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& encryption_key_file() const { return encryption_key_file_; }

  // The stored form of a code (UTF-8 text). Logs the error line and rethrows on failure.
  std::string encrypt_api_key(std::string_view api_key) const;
  // The code of a stored form. Characters outside the base64 alphabet are skipped.
  // Logs the error line and rethrows on failure.
  std::string decrypt_api_key(std::string_view encrypted_api_key) const;

  // Writes `config_data` (a JSON object) to `file_path` with `api_key` in its stored form;
  // `config_data` itself gets the stored form. False (and an error line) on failure.
  bool save_encrypted_config(nlohmann::ordered_json& config_data, const std::filesystem::path& file_path) const;

  enum class LoadStatus { Loaded, KeyNotDecrypted, Failed };
  // The map of `file_path` with `api_key` decrypted; an empty map when the file cannot
  // be read, is not UTF-8, not JSON or its top level is not an object; `api_key` set to
  // "" when only the decryption fails. `status`, when given, tells which case happened.
  nlohmann::ordered_json load_encrypted_config(const std::filesystem::path& file_path,
                                               LoadStatus* status = nullptr) const;

 private:
  friend class APIKeyEncryptorTestAccess;

  // The machine identity: hardware address in decimal, host name, system family.
  static std::string _get_system_id();
  // The Fernet key (URL-safe base64 of 32 bytes) for a salt on this machine.
  static std::string _derive_key(std::string_view salt);
  // Reads the salt file, or creates it, and builds the cipher.
  Fernet _get_or_create_key() const;

  std::filesystem::path config_dir_;
  std::filesystem::path encryption_key_file_;
  Fernet key_;
};

}  // namespace tessaweave
