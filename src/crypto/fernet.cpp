/*
 * Builds and opens Fernet tokens. Encryption lays out version, time stamp and IV, appends the
 * AES-CBC ciphertext, signs all of it and encodes the result as base64. Reading goes the other way
 * through _verified_payload, which both decrypt and extract_timestamp call first, so neither uses
 * a field of a token whose HMAC has not matched. One 32-byte key supplies two separate halves, one
 * for signing and one for encryption.
 */
#include "crypto/fernet.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "crypto/base64.h"

namespace tessaweave {

namespace {

constexpr std::uint8_t kVersion = 0x80;
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, time stamp, IV
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kBlockSize = 16;

constexpr const char* kBadKey = "the Fernet key must be 32 bytes in URL-safe base64";
constexpr const char* kBadBase64 = "the token is not URL-safe base64: ";
constexpr const char* kBadVersion = "the token does not start with the Fernet version byte 0x80";
constexpr const char* kTooShort = "the token is too short to be a Fernet token";
constexpr const char* kBadLength = "the token's ciphertext is not a whole number of AES blocks";
constexpr const char* kBadMac = "the token does not authenticate: it was made under another key or altered";
constexpr const char* kBadPadding = "the token's padding is invalid";

// Lets unique_ptr free the context on every path, including the throws between set-up and the
// final block.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::array<std::uint8_t, kMacSize> hmac_sha256(const std::array<std::uint8_t, 16>& key, std::string_view data) {
  std::array<std::uint8_t, kMacSize> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac.data(), &len) ||
      len != kMacSize)
    throw CryptoError("HMAC-SHA256 failed");
  return mac;
}

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// CBC needs an IV that cannot be predicted, hence the secure source rather than a counter or the
// clock.
Fernet::Iv random_iv() {
  const std::string bytes = secure_random_bytes(16);
  Fernet::Iv iv{};
  std::memcpy(iv.data(), bytes.data(), iv.size());
  return iv;
}

}  // namespace

// The first 16 bytes of the decoded key sign and the last 16 encrypt; swapping them would make
// tokens unreadable to other Fernet implementations. The decoded copy is wiped both when its
// length is wrong and after the split.
Fernet::Fernet(std::string_view key, Clock clock, IvSource iv_source)
    : clock_(std::move(clock)), iv_source_(std::move(iv_source)) {
  std::string raw;
  try {
    raw = base64_decode_strict(key, Base64Alphabet::UrlSafe);
  } catch (const Base64Error&) {
    throw FernetError(kBadKey);
  }
  if (raw.size() != 32) {
    secure_wipe(raw);
    throw FernetError(kBadKey);
  }
  std::memcpy(signing_key_.data(), raw.data(), 16);
  std::memcpy(encryption_key_.data(), raw.data() + 16, 16);
  secure_wipe(raw);
}

// Each copy of a Fernet holds its own key arrays, and each wipes them here when it goes away.
Fernet::~Fernet() {
  OPENSSL_cleanse(signing_key_.data(), signing_key_.size());
  OPENSSL_cleanse(encryption_key_.data(), encryption_key_.size());
}

// Declaring the copy operations suppresses the implicit moves, so moving a Fernet copies it and
// the source keeps its keys until its own destructor runs.
Fernet::Fernet(const Fernet&) = default;
Fernet& Fernet::operator=(const Fernet&) = default;

std::string Fernet::generate_key() {
  std::string raw = secure_random_bytes(32);
  std::string key = base64_encode(raw, Base64Alphabet::UrlSafe);
  secure_wipe(raw);
  return key;
}

std::string Fernet::encrypt(std::string_view plaintext) const {
  // An empty std::function tests false, which selects the system clock here and the random IV
  // below.
  const std::int64_t now = clock_ ? clock_() : system_seconds();
  return encrypt_at_time(plaintext, now, iv_source_ ? iv_source_() : random_iv());
}

std::string Fernet::encrypt_at_time(std::string_view plaintext, std::int64_t time, const Iv& iv) const {
  // OpenSSL counts in int, and padding can add a whole block to the plaintext's length.
  if (plaintext.size() > INT_MAX - kBlockSize) throw CryptoError("the plaintext is too long");
  std::string data;
  data.reserve(kHeaderSize + plaintext.size() + kBlockSize + kMacSize);
  data += static_cast<char>(kVersion);
  const auto stamp = static_cast<std::uint64_t>(time);
  // Writes the most significant byte first, as the token layout demands, whatever the host's byte
  // order.
  for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>((stamp >> shift) & 0xFF);
  data.append(reinterpret_cast<const char*>(iv.data()), iv.size());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_.data(), iv.data()) != 1)
    throw CryptoError("AES-128-CBC set-up failed");
  const std::size_t start = data.size();
  // PKCS#7 always adds 1 to 16 bytes: 5 bytes of plaintext become 16, and 16 become 32. One spare
  // block therefore suffices, and the resize after the final call trims what was not used. The
  // pointer is taken only after this resize, which may move the buffer.
  data.resize(start + plaintext.size() + kBlockSize);
  auto* out = reinterpret_cast<unsigned char*>(data.data() + start);
  int written = 0;
  int final_written = 0;
  static const unsigned char empty = 0;
  const auto* in = plaintext.empty() ? &empty : reinterpret_cast<const unsigned char*>(plaintext.data());
  if (EVP_EncryptUpdate(ctx.get(), out, &written, in, static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1)
    throw CryptoError("AES-128-CBC encryption failed");
  data.resize(start + static_cast<std::size_t>(written + final_written));

  // Signs the finished ciphertext together with the header, so a change to the time stamp or IV is
  // detected too.
  const auto mac = hmac_sha256(signing_key_, data);
  data.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return base64_encode(data, Base64Alphabet::UrlSafe);
}

// Decodes a token, checks its shape and then its HMAC, and returns everything before the HMAC. The
// shape checks come first because the HMAC's position and the size subtractions below rely on a
// minimum length.
std::string Fernet::_verified_payload(std::string_view token) const {
  std::string data;
  try {
    data = base64_decode_strict(token, Base64Alphabet::UrlSafe);
  } catch (const Base64Error& e) {
    throw FernetError(std::string(kBadBase64) + e.what());
  }
  if (data.empty() || static_cast<std::uint8_t>(data[0]) != kVersion) throw FernetError(kBadVersion);
  // Even an empty plaintext has one block of padding, so the smallest token is 25 + 16 + 32 = 73
  // bytes.
  if (data.size() < kHeaderSize + kBlockSize + kMacSize) throw FernetError(kTooShort);
  if ((data.size() - kHeaderSize - kMacSize) % kBlockSize != 0) throw FernetError(kBadLength);

  const std::string_view signed_part(data.data(), data.size() - kMacSize);
  const auto expected = hmac_sha256(signing_key_, signed_part);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of a forged HMAC was right.
  if (CRYPTO_memcmp(expected.data(), data.data() + signed_part.size(), kMacSize) != 0) throw FernetError(kBadMac);
  data.resize(signed_part.size());
  return data;
}

std::string Fernet::decrypt(std::string_view token) const {
  const std::string data = _verified_payload(token);
  // The IV follows the version byte and the 8-byte time stamp, hence offset 9.
  const auto* iv = reinterpret_cast<const unsigned char*>(data.data() + 9);
  const auto* ciphertext = reinterpret_cast<const unsigned char*>(data.data() + kHeaderSize);
  const std::size_t length = data.size() - kHeaderSize;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_.data(), iv) != 1)
    throw CryptoError("AES-128-CBC set-up failed");
  // OpenSSL may need up to one block more than the input while decrypting.
  std::string plain(length + kBlockSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  int final_written = 0;
  if (EVP_DecryptUpdate(ctx.get(), out, &written, ciphertext, static_cast<int>(length)) != 1)
    throw CryptoError("AES-128-CBC decryption failed");
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
    // Leaves no stale entry in this thread's OpenSSL error queue for a later failure to report.
    ERR_clear_error();
    // The buffer may already hold decrypted blocks at this point.
    secure_wipe(plain);
    throw FernetError(kBadPadding);
  }
  // Drops the padding and the spare block; a token of an empty plaintext ends up as an empty
  // string.
  plain.resize(static_cast<std::size_t>(written + final_written));
  return plain;
}

std::int64_t Fernet::extract_timestamp(std::string_view token) const {
  const std::string data = _verified_payload(token);
  std::uint64_t stamp = 0;
  // Bytes 1 to 8 hold the stamp, most significant first, matching the loop in encrypt_at_time.
  for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | static_cast<std::uint8_t>(data[i]);
  return static_cast<std::int64_t>(stamp);
}

}  // namespace tessaweave
