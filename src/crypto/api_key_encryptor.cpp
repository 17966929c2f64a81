#include "crypto/api_key_encryptor.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/file_io.h"
#include "base/json_depth.h"
#include "base/json_truth.h"
#include "base/utf8.h"
#include "platform/home_folder.h"
#include "platform/machine_identity.h"
#include "platform/file_identity.h"
#include "platform/open_file.h"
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
constexpr const char* kSaltCutShort =
    "⚠️ Salt file empty or cut short, creating a new one / "
    "ملف الملح فارغ أو ناقص، سيتم إنشاء ملح جديد: "
    "{} ({} of {} bytes; access codes stored with the old salt cannot be read)";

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
  return salt;
}

std::filesystem::path unique_beside(const std::filesystem::path& file, const char* tag) {
  return std::filesystem::path(file).concat(
      path_from_utf8(tag + base64_encode(secure_random_bytes(6), Base64Alphabet::UrlSafe)).native());
}

// A new salt file being written: a private temporary file beside `file`, flushed to the
// disk, then linked in as the salt file; the temporary name goes with the object.
class SaltDraft {
 public:
  SaltDraft(const std::filesystem::path& file, const std::string& salt)
      : file_(file), temp_(unique_beside(file, ".tmp-")) {
    namespace fs = std::filesystem;
    std::error_code ec;
    platform::OpenFile out = platform::OpenFile::create_new(temp_, ec);
    if (ec) throw APIKeyEncryptorError(fmt::format("cannot create the salt file {}: {}", file_.string(), ec.message()));
    fs::permissions(temp_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    // On the disk before it gets the salt file's name: a power loss must not leave a
    // named but empty salt.
    if (!ec) out.write_at(0, salt.data(), salt.size(), ec);
    if (!ec) out.flush_to_disk(ec);
    if (!ec) out.close(ec);
    if (ec) {
      remove();
      throw APIKeyEncryptorError(fmt::format("cannot write the salt file {}: {}", file_.string(), ec.message()));
    }
  }
  ~SaltDraft() { remove(); }
  SaltDraft(const SaltDraft&) = delete;
  SaltDraft& operator=(const SaltDraft&) = delete;

  // Links the draft in as the salt file; false when one exists already. Two processes
  // racing on a fresh folder so agree on one salt.
  bool publish_new() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_hard_link(temp_, file_, ec);
    if (ec == std::errc::file_exists) return false;
    if (ec) {
      // File systems without hard links: a rename still gives a whole file.
      if (fs::exists(file_)) return false;
      fs::rename(temp_, file_);
    }
    finish();
    return true;
  }

 private:
  void finish() {
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    // The new name is made durable too; a folder that cannot be flushed (a network
    // mount) holds the whole file all the same.
    platform::flush_folder(file_.parent_path());
  }
  void remove() {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }

  std::filesystem::path file_;
  std::filesystem::path temp_;
};

// Fills a salt file that holds fewer than kSaltSize bytes with `salt`, flushed to the
// disk. The short file is locked while it is checked and written, so of several
// processes that found it short one fills it and the others read the new salt. It is
// written in place rather than replaced: Windows renames nothing over a file that is
// open. False when this call did not fill it (gone, filled meanwhile, or another process
// is at it).
bool fill_short_salt(const std::filesystem::path& file, const std::string& salt) {
  std::error_code ec;
  platform::OpenFile held = platform::OpenFile::open_existing(file, ec);
  if (ec) return false;
  if (!held.try_lock(ec)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
  const platform::FileIdentity seen = held.identity(ec);
  const std::optional<platform::FileIdentity> now = platform::identify_file(file);
  if (ec || !now || !platform::same_file(*now, seen) || seen.size >= APIKeyEncryptor::kSaltSize) return false;
  held.write_at(0, salt.data(), salt.size(), ec);
  if (!ec) held.flush_to_disk(ec);
  if (ec) throw APIKeyEncryptorError(fmt::format("cannot write the salt file {}: {}", file.string(), ec.message()));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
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
  // An empty or short salt file is what a power loss leaves of a salt that was never
  // flushed; it is treated as absent. The rounds let racing processes settle on one salt.
  for (int round = 0; round < 400; ++round) {
    std::error_code ec;
    if (!std::filesystem::exists(encryption_key_file_, ec)) {
      const std::string salt = secure_random_bytes(kSaltSize);
      std::string key = _derive_key(salt);
      if (SaltDraft(encryption_key_file_, salt).publish_new()) {
        encryptor_logger().info(kKeyCreated);
        Fernet cipher(key);
        secure_wipe(key);
        return cipher;
      }
      secure_wipe(key);
      // Another process created it first: use its salt.
    }
    const std::string salt = read_salt(encryption_key_file_);
    if (salt.size() == kSaltSize) {
      std::string key = _derive_key(salt);
      Fernet cipher(key);
      secure_wipe(key);
      return cipher;
    }
    const std::string fresh = secure_random_bytes(kSaltSize);
    if (fill_short_salt(encryption_key_file_, fresh)) {
      encryptor_logger().warning(fmt::format(kSaltCutShort, encryption_key_file_.string(), salt.size(), kSaltSize));
      encryptor_logger().info(kKeyCreated);
      std::string key = _derive_key(fresh);
      Fernet cipher(key);
      secure_wipe(key);
      return cipher;
    }
  }
  throw APIKeyEncryptorError(
      fmt::format("the salt file {} is cut short and could not be rewritten", encryption_key_file_.string()));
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
