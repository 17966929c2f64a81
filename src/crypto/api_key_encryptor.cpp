#include "crypto/api_key_encryptor.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/json_depth.h"
#include "base/json_truth.h"
#include "base/utf8.h"
#include "platform/home_folder.h"
#include "platform/machine_identity.h"
#include "crypto/base64.h"
#include "crypto/crypto_primitives.h"

namespace tessaweave {

namespace {

constexpr const char* kKeyCreated = "✅ Created new encryption key / تم إنشاء مفتاح تشفير جديد";
constexpr const char* kEncryptFailed = "❌ Failed to encrypt API key / فشل تشفير مفتاح API: {}";
constexpr const char* kDecryptFailed = "❌ Failed to decrypt API key / فشل فك تشفير مفتاح API: {}";
constexpr const char* kConfigSaved = "✅ Saved encrypted config / تم حفظ الإعدادات المشفرة: {}";
constexpr const char* kSaveFailed = "❌ Failed to save config / فشل حفظ الإعدادات: {}";
constexpr const char* kKeyNotDecrypted =
    "⚠️ Could not decrypt API key / لم يتمكن من فك تشفير مفتاح API: {}";
constexpr const char* kConfigLoaded = "✅ Loaded encrypted config / تم تحميل الإعدادات المشفرة: {}";
constexpr const char* kLoadFailed = "❌ Failed to load config / فشل تحميل الإعدادات: {}";

constexpr const char* kStoreFolderName = ".tessaweave";
constexpr const char* kSaltFileName = ".enc_key";
constexpr const char* kApiKeyField = "api_key";
constexpr std::uintmax_t kMaxConfigSize = 16u * 1024 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

std::filesystem::path resolve_store_folder(const std::filesystem::path& given) {
  std::filesystem::path folder = given.empty() ? platform::home_folder() / kStoreFolderName : given;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw APIKeyEncryptorError(fmt::format("cannot create the store folder {}: {}", folder.string(), ec.message()));
  if (!std::filesystem::is_directory(folder, ec))
    throw APIKeyEncryptorError(fmt::format("the store folder {} is not a folder", folder.string()));
  return folder;
}

std::string read_salt(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw APIKeyEncryptorError(fmt::format("the salt file {} is a folder", file.string()));
  // Opening a FIFO would block until someone writes to it.
  try {
    require_regular_file(file);
  } catch (const FileError& e) {
    throw APIKeyEncryptorError(fmt::format("the salt file {} cannot be read: {}", file.string(), e.what()));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw APIKeyEncryptorError(fmt::format("cannot read the salt file {}: {}", file.string(), errno_text(errno)));
  std::string salt(APIKeyEncryptor::kSaltSize, '\0');
  in.read(salt.data(), static_cast<std::streamsize>(salt.size()));
  if (in.bad()) throw APIKeyEncryptorError(fmt::format("cannot read the salt file {}", file.string()));
  salt.resize(static_cast<std::size_t>(in.gcount()));
  // An empty salt would leave the key to the machine identity alone.
  if (salt.empty())
    throw APIKeyEncryptorError(
        fmt::format("the salt file {} is empty; delete it to draw a new salt (codes stored with the old one are lost)",
                    file.string()));
  return salt;
}

// Writes the salt to a private temporary file and links it into place, so the salt
// file appears whole or not at all and two processes racing on a fresh folder agree
// on one salt. False when another process created the salt file first.
bool publish_salt(const std::filesystem::path& file, const std::string& salt) {
  namespace fs = std::filesystem;
  const fs::path temp = fs::path(file).concat(".tmp-" + base64_encode(secure_random_bytes(6), Base64Alphabet::UrlSafe));
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } cleanup{temp};
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw APIKeyEncryptorError(fmt::format("cannot create the salt file {}: {}", file.string(), errno_text(errno)));
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    out.write(salt.data(), static_cast<std::streamsize>(salt.size()));
    out.close();
    if (!out) throw APIKeyEncryptorError(fmt::format("cannot write the salt file {}", file.string()));
  }
  std::error_code ec;
  fs::create_hard_link(temp, file, ec);
  if (ec == std::errc::file_exists) return false;
  if (ec) {
    // File systems without hard links: a rename still gives a whole file.
    if (fs::exists(file)) return false;
    fs::rename(temp, file);
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return true;
}

std::uint64_t random_node_for_this_run() {
  // Drawn once per process, with the multicast bit set as for a made-up node number.
  static const std::uint64_t node = [] {
    const std::string bytes = secure_random_bytes(6);
    std::uint64_t value = 0;
    for (char b : bytes) value = (value << 8) | static_cast<std::uint8_t>(b);
    return value | (std::uint64_t{1} << 40);
  }();
  return node;
}

}  // namespace

PlainLogger& encryptor_logger() {
  static PlainLogger instance("api_key_encryptor");
  return instance;
}

APIKeyEncryptor::APIKeyEncryptor(const std::filesystem::path& config_dir)
    : config_dir_(resolve_store_folder(config_dir)),
      encryption_key_file_(config_dir_ / kSaltFileName),
      key_(_get_or_create_key()) {}

std::string APIKeyEncryptor::_get_system_id() {
  const std::uint64_t node = platform::hardware_address().value_or(random_node_for_this_run());
  return std::to_string(node) + platform::host_name() + platform::system_family();
}

std::string APIKeyEncryptor::_derive_key(std::string_view salt) {
  std::string identity = _get_system_id();
  std::string raw = pbkdf2_hmac_sha256(identity, salt, kIterations, 32);
  std::string key = base64_encode(raw, Base64Alphabet::UrlSafe);
  secure_wipe(identity);
  secure_wipe(raw);
  return key;
}

Fernet APIKeyEncryptor::_get_or_create_key() const {
  std::error_code ec;
  if (!std::filesystem::exists(encryption_key_file_, ec)) {
    const std::string salt = secure_random_bytes(kSaltSize);
    std::string key = _derive_key(salt);
    if (publish_salt(encryption_key_file_, salt)) {
      encryptor_logger().info(kKeyCreated);
      Fernet cipher(key);
      secure_wipe(key);
      return cipher;
    }
    secure_wipe(key);
    // Another process created it first: use its salt.
  }
  std::string key = _derive_key(read_salt(encryption_key_file_));
  Fernet cipher(key);
  secure_wipe(key);
  return cipher;
}

std::string APIKeyEncryptor::encrypt_api_key(std::string_view api_key) const {
  try {
    if (!is_valid_utf8(api_key)) throw APIKeyEncryptorError("the access code is not UTF-8 text");
    return base64_encode(key_.encrypt(api_key), Base64Alphabet::Standard);
  } catch (const std::exception& e) {
    encryptor_logger().error(fmt::format(kEncryptFailed, e.what()));
    throw;
  }
}

std::string APIKeyEncryptor::decrypt_api_key(std::string_view encrypted_api_key) const {
  try {
    std::string token;
    try {
      token = base64_decode_lenient(encrypted_api_key);
    } catch (const Base64Error& e) {
      throw Base64Error(std::string("the stored form is not base64: ") + e.what());
    }
    std::string code = key_.decrypt(token);
    if (!is_valid_utf8(code)) {
      secure_wipe(code);
      throw APIKeyEncryptorError("the decrypted access code is not UTF-8 text");
    }
    return code;
  } catch (const std::exception& e) {
    encryptor_logger().error(fmt::format(kDecryptFailed, e.what()));
    throw;
  }
}

bool APIKeyEncryptor::save_encrypted_config(nlohmann::ordered_json& config_data,
                                            const std::filesystem::path& file_path) const {
  try {
    if (!config_data.is_object()) throw APIKeyEncryptorError("the configuration is not a JSON object");
    if (auto it = config_data.find(kApiKeyField); it != config_data.end() && json_value_is_on(*it)) {
      if (!it->is_string()) {
        const APIKeyEncryptorError not_text("the access code is not a text");
        encryptor_logger().error(fmt::format(kEncryptFailed, not_text.what()));
        throw not_text;
      }
      *it = encrypt_api_key(it->get_ref<const std::string&>());
    }
    // Serialise first, so a map that cannot be written leaves the file untouched.
    std::string text;
    try {
      text = config_data.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
      throw APIKeyEncryptorError("the configuration holds text that is not UTF-8");
    }
    try {
      replace_file(file_path, text);
    } catch (const FileError& e) {
      throw APIKeyEncryptorError(e.what());
    }
    encryptor_logger().info(fmt::format(kConfigSaved, file_path.string()));
    return true;
  } catch (const std::exception& e) {
    encryptor_logger().error(fmt::format(kSaveFailed, e.what()));
    return false;
  }
}

nlohmann::ordered_json APIKeyEncryptor::load_encrypted_config(const std::filesystem::path& file_path,
                                                              LoadStatus* status) const {
  if (status) *status = LoadStatus::Failed;
  nlohmann::ordered_json config;
  try {
    std::error_code ec;
    if (std::filesystem::is_directory(file_path, ec))
      throw APIKeyEncryptorError(fmt::format("{} is a folder", file_path.string()));
    std::string text;
    try {
      text = read_file(file_path, kMaxConfigSize);
    } catch (const FileError& e) {
      if (e.kind() == FileError::Kind::too_large)
        throw APIKeyEncryptorError(fmt::format("{} is larger than 16 MiB", file_path.string()));
      throw APIKeyEncryptorError(e.what());
    }
    if (!is_valid_utf8(text)) throw APIKeyEncryptorError(fmt::format("{} is not UTF-8 text", file_path.string()));
    if (text.starts_with("\xEF\xBB\xBF"))
      throw APIKeyEncryptorError(fmt::format("{} starts with a byte-order mark", file_path.string()));
    if (!json_nesting_within(text, kMaxJsonFileDepth))
      throw APIKeyEncryptorError(fmt::format("{} nests deeper than {} levels", file_path.string(), kMaxJsonFileDepth));
    try {
      config = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      // The parser's own message quotes the text around the fault, which may be a code.
      throw APIKeyEncryptorError(fmt::format("{} is not JSON (syntax error at byte {})", file_path.string(), e.byte));
    }
    if (!config.is_object())
      throw APIKeyEncryptorError(fmt::format("{} does not hold a JSON object", file_path.string()));
  } catch (const std::exception& e) {
    encryptor_logger().error(fmt::format(kLoadFailed, e.what()));
    return nlohmann::ordered_json::object();
  }

  if (status) *status = LoadStatus::Loaded;
  if (auto it = config.find(kApiKeyField); it != config.end() && json_value_is_on(*it)) {
    try {
      if (!it->is_string()) {
        const APIKeyEncryptorError not_text("the stored access code is not a text");
        encryptor_logger().error(fmt::format(kDecryptFailed, not_text.what()));
        throw not_text;
      }
      *it = decrypt_api_key(it->get_ref<const std::string&>());
    } catch (const std::exception& e) {
      encryptor_logger().warning(fmt::format(kKeyNotDecrypted, e.what()));
      *it = "";
      if (status) *status = LoadStatus::KeyNotDecrypted;
    }
  }
  encryptor_logger().info(fmt::format(kConfigLoaded, file_path.string()));
  return config;
}

}  // namespace tessaweave
