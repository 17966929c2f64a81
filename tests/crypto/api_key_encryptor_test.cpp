// The encrypted access-code store: salt file, key derivation (checked end to end by
// Python), stored forms, configuration files and their failure paths.
#include "crypto/api_key_encryptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <thread>

#include "crypto_test_util.h"
#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/machine_identity.h"
#include "crypto/base64.h"

namespace tessaweave {

// Drives the store against real folders: construction creates or reuses a 16-byte salt file, codes
// go through encryption and decryption, and whole JSON configurations are saved and loaded. The
// access class forwards to two static functions of the store, so tests can compare the machine
// identity and the derived key. The StoreTest fixture supplies a scratch folder and records log
// lines, letting a test check the returned value, the files left behind and the exact messages
// together. Constructing a store on a fresh folder logs a line of its own, so tests clear the
// record before a step whose lines they compare.
class APIKeyEncryptorTestAccess {
 public:
  static std::string system_id() { return APIKeyEncryptor::_get_system_id(); }
  static std::string derive_key(std::string_view salt) { return APIKeyEncryptor::_derive_key(salt); }
};

namespace {

using test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The salt file is readable and writable by its owner only (Windows keeps no such mode).
void expect_owner_only([[maybe_unused]] const fs::path& file) {
#ifndef _WIN32
  // The struct keyword is required here because the function stat has the same name and would hide
  // the type.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // st_mode also carries the file type, so a regular file reads 0100600; the mask keeps the
  // permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
}

// The 64 characters fix the stored length checked below at 248, and they also happen to form valid
// base64, which the "plain code" failure case relies on.
constexpr const char* kCode = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The expected texts start with the level name that the fixture's handler puts in front. Those
// ending in ": " are prefixes, and the tests append a path or an exception text to them.
constexpr const char* kCreated = "INFO ✅ Created new encryption key / تم إنشاء مفتاح تشفير جديد";
constexpr const char* kDecryptError = "ERROR ❌ Failed to decrypt API key / فشل فك تشفير مفتاح API: ";
constexpr const char* kEncryptError = "ERROR ❌ Failed to encrypt API key / فشل تشفير مفتاح API: ";
constexpr const char* kWarning =
    "WARNING ⚠️ Could not decrypt API key / لم يتمكن من فك تشفير مفتاح API: ";
constexpr const char* kSaveError = "ERROR ❌ Failed to save config / فشل حفظ الإعدادات: ";
constexpr const char* kLoadError = "ERROR ❌ Failed to load config / فشل تحميل الإعدادات: ";
// The path and the number of bytes found follow this prefix, so the test builds the full line for
// each size.
constexpr const char* kCutShort =
    "WARNING ⚠️ Salt file empty or cut short, creating a new one / "
    "ملف الملح فارغ أو ناقص، سيتم إنشاء ملح جديد: ";
constexpr const char* kSaved = "INFO ✅ Saved encrypted config / تم حفظ الإعدادات المشفرة: ";
constexpr const char* kLoaded = "INFO ✅ Loaded encrypted config / تم تحميل الإعدادات المشفرة: ";

// Records the store's log lines as "LEVEL message", and at the end checks that none of
// them ever held a secret: the codes, the machine identity or a derived key.
class StoreTest : public testing::Test {
 protected:
  // Registers at DEBUG so that no level is filtered out. A test expecting no lines at all would
  // otherwise pass while lower levels were being logged.
  void SetUp() override {
    // The handler captures this fixture by pointer, so it must be removed before the fixture is
    // destroyed; TearDown does that.
    encryptor_logger().set_handler(PlainLogger::Level::DEBUG, [this](PlainLogger::Level level, std::string_view m) {
      static const std::map<PlainLogger::Level, std::string> names = {{PlainLogger::Level::DEBUG, "DEBUG"},
                                                                      {PlainLogger::Level::INFO, "INFO"},
                                                                      {PlainLogger::Level::WARNING, "WARNING"},
                                                                      {PlainLogger::Level::ERROR, "ERROR"}};
      // The racing tests construct stores on several threads at once, so the handler can run
      // concurrently.
      std::lock_guard lock(mutex_);
      lines_.push_back(names.at(level) + " " + std::string(m));
    });
    // Only values known before the test body are listed here. A test that computes another one,
    // such as a derived key, has to register it with add_secret.
    secrets_ = {kCode, APIKeyEncryptorTestAccess::system_id()};
  }

  // Detaches the handler first, then searches each recorded line for each registered value. Lines
  // dropped by clear_lines are no longer there to be searched.
  void TearDown() override {
    encryptor_logger().reset();
    // The failure message leaves out the line itself, so a failing run does not print the value it
    // found.
    for (const auto& line : lines())
      for (const auto& secret : secrets_)
        EXPECT_EQ(line.find(secret), std::string::npos) << "a log line holds a secret";
  }

  // Returns a copy made under the lock, so callers can walk it without holding the mutex.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Returns the whole file, not just its first 16 bytes, so the result equals the salt in use only
  // when the file is exactly 16 bytes long.
  std::string salt_of(const APIKeyEncryptor& store) { return test::read_file(store.encryption_key_file()); }
  // The value must not be empty: find("") succeeds at position 0 and would make TearDown fail on
  // any recorded line. It takes no lock, so call it from the test's own thread.
  void add_secret(std::string s) { secrets_.push_back(std::move(s)); }

  TempDir dir_;

 private:
  // Guards lines_ only; secrets_ is touched by the test thread alone.
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> secrets_;
};

// Neither "nested" nor "store" exists beforehand, so construction has to create the parent folder
// as well.
TEST_F(StoreTest, FirstConstructionCreatesTheSaltFileOnceAndLaterOnesShareIt) {
  const fs::path folder = dir_ / "nested" / "store";
  const APIKeyEncryptor first(folder);
  EXPECT_EQ(first.config_dir(), folder);
  EXPECT_EQ(first.encryption_key_file(), folder / ".enc_key");
  EXPECT_EQ(salt_of(first).size(), 16u);
  expect_owner_only(first.encryption_key_file());
  EXPECT_THAT(lines(), ElementsAre(kCreated));
  // Counts the folder's entries. One means that only .enc_key is there and that nothing used while
  // writing it was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "temporary files left";

  clear_lines();
  // Read before the second construction, so that a rewrite of the file by the second store would
  // show as a difference.
  const std::string salt = salt_of(first);
  const std::string stored = first.encrypt_api_key(kCode);
  const APIKeyEncryptor second(folder);
  EXPECT_EQ(salt_of(second), salt);
  EXPECT_EQ(second.decrypt_api_key(stored), kCode);
  // Reusing a salt is silent, and so are a successful encryption and decryption.
  EXPECT_TRUE(lines().empty());
}

// Covers both ways of asking for the default folder: no argument and an empty path.
TEST_F(StoreTest, DefaultFolderIsDotTessaweaveInTheHomeFolder) {
  const auto saved = platform::environment_value(test::kHomeVariable);
  // The home variable must point into the scratch folder before either store is constructed, or
  // the test would create files in the real home folder.
  platform::set_environment_value(test::kHomeVariable, utf8_from_path(dir_.path()));
  const APIKeyEncryptor store;
  const APIKeyEncryptor empty_text{fs::path("")};
  // Restored before the checks. config_dir still names the scratch folder afterwards, so the
  // folder is settled at construction and does not follow later changes of the variable.
  platform::set_environment_value(test::kHomeVariable, saved);
  EXPECT_EQ(store.config_dir(), dir_ / ".tessaweave");
  EXPECT_EQ(empty_text.config_dir(), dir_ / ".tessaweave");
  EXPECT_TRUE(fs::is_regular_file(dir_ / ".tessaweave" / ".enc_key"));
}

// One store has a 20-byte salt file and the other just its first 16 bytes. Each opens what the
// other encrypted, which works only if the last four bytes, "WXYZ", play no part in the key.
TEST_F(StoreTest, OnlyTheFirstSixteenSaltBytesCount) {
  const std::string twenty = "0123456789abcdefWXYZ";
  fs::create_directories(dir_ / "long");
  fs::create_directories(dir_ / "exact");
  test::write_file(dir_ / "long" / ".enc_key", twenty);
  test::write_file(dir_ / "exact" / ".enc_key", twenty.substr(0, 16));
  const APIKeyEncryptor long_salt(dir_ / "long"), exact(dir_ / "exact");
  EXPECT_EQ(exact.decrypt_api_key(long_salt.encrypt_api_key(kCode)), kCode);
  EXPECT_EQ(long_salt.decrypt_api_key(exact.encrypt_api_key(kCode)), kCode);
  EXPECT_EQ(test::read_file(dir_ / "long" / ".enc_key"), twenty) << "an existing salt file is never rewritten";
  EXPECT_TRUE(lines().empty());
}

// What a power loss leaves of a salt file written but not yet on the disk: the store
// draws a new salt in its place and says so, rather than refusing every start.
TEST_F(StoreTest, EmptyOrShortSaltFileIsReplacedByANewSaltWithAWarning) {
  const std::string sixteen = "0123456789abcdef";
  // 0 is the empty file and 15 the longest one still too short; a file of exactly 16 bytes is
  // accepted, as the test above shows.
  for (const std::size_t size : {0u, 1u, 5u, 15u}) {
    SCOPED_TRACE(size);
    const fs::path folder = dir_ / ("cut-" + std::to_string(size));
    fs::create_directories(folder);
    test::write_file(folder / ".enc_key", sixteen.substr(0, size));
    clear_lines();
    const APIKeyEncryptor store(folder);
    const std::string salt = salt_of(store);
    EXPECT_EQ(salt.size(), 16u);
    // Every string starts with an empty prefix, and a random salt matches a one-byte prefix once
    // in 256 runs. From five bytes on a chance match is 1 in 2^40, so only those sizes are
    // checked.
    if (size >= 5) {
      EXPECT_FALSE(salt.starts_with(sixteen.substr(0, size))) << "the cut salt was kept";
    }
    const std::string warning = std::string(kCutShort) + (folder / ".enc_key").string() + " (" + std::to_string(size) +
                                " of 16 bytes; access codes stored with the old salt cannot be read)";
    // The warning comes before the creation line, and replacing a salt logs the same creation line
    // as a first start.
    EXPECT_THAT(lines(), ElementsAre(warning, kCreated));
    expect_owner_only(store.encryption_key_file());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "files left aside";
    // The new salt is the store's from now on.
    const APIKeyEncryptor again(folder);
    EXPECT_EQ(salt_of(again), salt);
    EXPECT_EQ(again.decrypt_api_key(store.encrypt_api_key(kCode)), kCode);
  }
}

// The file exists but is empty, so the threads compete to replace it rather than to create it. A
// store left holding a salt that lost the race could not open what the first store encrypted.
TEST_F(StoreTest, RacingConstructionsOverAnEmptySaltFileAgreeOnOneSalt) {
  const fs::path folder = dir_ / "emptied";
  fs::create_directories(folder);
  test::write_file(folder / ".enc_key", "");
  // Optionals let the slots exist before their stores do. The vector has its full size from the
  // start, so the references handed to the threads stay valid.
  std::vector<std::optional<APIKeyEncryptor>> stores(4);
  {
    // The inner block makes the jthreads join at its end, so the stores are complete before the
    // main thread reads them.
    std::vector<std::jthread> threads;
    // Each thread fills only its own slot, so the vector needs no lock.
    for (auto& slot : stores) threads.emplace_back([&slot, &folder] { slot.emplace(folder); });
  }
  const std::string stored = stores[0]->encrypt_api_key(kCode);
  for (const auto& s : stores) EXPECT_EQ(s->decrypt_api_key(stored), kCode);
  EXPECT_EQ(fs::file_size(folder / ".enc_key"), 16u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "files left aside";
}

// Each case must throw a runtime_error whose text names the reason. The caller learns of it from
// the exception alone, as nothing is logged.
TEST_F(StoreTest, UnusableFolderOrSaltFileFailsConstructionWithoutLogging) {
  test::write_file(dir_ / "plain-file", "x");
  fs::create_directories(dir_ / "salt-is-folder" / ".enc_key");
  // In order: a parent that is a plain file, the store folder itself being a plain file, and a
  // folder standing where the salt file belongs.
  std::vector<std::pair<fs::path, std::string>> cases = {
      {dir_ / "plain-file" / "store", "cannot create the store folder"},
      {dir_ / "plain-file", "cannot create the store folder"},
      {dir_ / "salt-is-folder", "is a folder"},
  };
#ifndef _WIN32
  // Windows has neither named pipes in folders nor owner-only folder modes.
  fs::create_directories(dir_ / "fifo-salt");
  ASSERT_EQ(mkfifo((dir_ / "fifo-salt" / ".enc_key").c_str(), 0600), 0);  // would block an open
  cases.emplace_back(dir_ / "fifo-salt", "not a regular file");
  fs::create_directories(dir_ / "locked");
  // Without the write bit the folder can be entered and listed, but nothing can be created in it.
  // That gives two failures: making a subfolder, and making the salt file directly inside.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (geteuid() != 0) {  // root ignores permission bits
    cases.emplace_back(dir_ / "locked" / "store", "cannot create the store folder");
    cases.emplace_back(dir_ / "locked", "cannot create the salt file");
  }
#endif
  for (const auto& [folder, message] : cases) {
    SCOPED_TRACE(folder.string());
    try {
      APIKeyEncryptor store(folder);
      // Reached only when the constructor returns, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "constructed";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(StoreTest, StoredFormsAreStandardBase64OfFreshTokens) {
  const APIKeyEncryptor store(dir_.path());
  const std::string a = store.encrypt_api_key(kCode);
  const std::string b = store.encrypt_api_key(kCode);
  // The 64-byte code is padded to 80 bytes. With version (1), time (8), IV (16) and HMAC (32) the
  // token has 137 bytes, or 184 base64 characters, and encoding those again gives 248.
  EXPECT_EQ(a.size(), 248u);
  EXPECT_NE(a, b);
  EXPECT_EQ(store.decrypt_api_key(a), kCode);
  EXPECT_EQ(store.decrypt_api_key(b), kCode);
  // The stored form is base64 of the token text, which is itself URL-safe base64.
  const std::string token = base64_decode_strict(a, Base64Alphabet::Standard);
  // The first byte of a Fernet token is its version, 0x80. The cast matters where char is signed:
  // the byte would read as -128 and not equal 128.
  EXPECT_EQ(static_cast<unsigned char>(base64_decode_strict(token, Base64Alphabet::UrlSafe)[0]), 0x80);

  std::string wrapped;
  // 248 characters make four lines of 60 and one of 8, each ending in CRLF, so the outer decoding
  // has to skip line breaks.
  for (std::size_t i = 0; i < a.size(); i += 60) wrapped += a.substr(i, 60) + "\r\n";
  EXPECT_EQ(store.decrypt_api_key(wrapped), kCode);
  EXPECT_EQ(store.decrypt_api_key(store.encrypt_api_key("")), "");
  EXPECT_EQ(store.decrypt_api_key(store.encrypt_api_key("مفتاح ✅")), "مفتاح ✅");
}

// Each input gets past the checks before the one it is meant to fail, so the message shows which
// stage refused it.
TEST_F(StoreTest, BadStoredFormsAndCodesFailWithTheErrorLine) {
  const APIKeyEncryptor store(dir_ / "a");
  const APIKeyEncryptor other(dir_ / "b");
  const std::string stored = store.encrypt_api_key(kCode);
  // Alter one character of the token itself, keeping it valid URL-safe base64.
  std::string token = base64_decode_strict(stored, Base64Alphabet::Standard);
  // Choosing between 'A' and 'B' guarantees a real change whatever was there. Character 100 begins
  // the group for token byte 75, which lies inside the ciphertext (bytes 25 to 104).
  token[100] = token[100] == 'A' ? 'B' : 'A';
  // Encoded again so that the outer layer decodes normally and the change is noticed only by
  // authentication.
  const std::string tampered = base64_encode(token);
  clear_lines();

  // The plain code decodes to 48 raw bytes, which are not base64 text in turn. Cutting 248
  // characters to 247 removes one of the two closing '=' signs. Empty input decodes to an empty
  // token, which has no version byte.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"plain code", kCode, "not URL-safe base64"},
      {"incomplete final group", stored.substr(0, 247), "not base64"},
      {"empty", "", "version byte"},
      {"tampered", tampered, "does not authenticate"},
      {"other salt", other.encrypt_api_key(kCode), "does not authenticate"},
  };
  clear_lines();
  for (const auto& [name, input, message] : cases) {
    SCOPED_TRACE(name);
    clear_lines();
    try {
      store.decrypt_api_key(input);
      ADD_FAILURE() << "decrypted";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
      // The logged detail must be exactly the exception's text, and a failure must log one line
      // only.
      EXPECT_THAT(lines(), ElementsAre(std::string(kDecryptError) + e.what()));
    }
  }

  clear_lines();
  // The byte 0xFF cannot occur in UTF-8.
  EXPECT_THROW(store.encrypt_api_key("bad \xff utf-8"), APIKeyEncryptorError);
  EXPECT_THAT(lines(), ElementsAre(std::string(kEncryptError) + "the access code is not UTF-8 text"));
}

// Python derives the key from the identity and the salt file on its own and opens our
// stored form; then it makes a stored form that we must open.
TEST_F(StoreTest, PythonDerivesTheSameKeyFromIdentityAndSalt) {
#ifdef _WIN32
  GTEST_SKIP() << "the other side is Debian's Python with python3-cryptography, which Windows does not have";
#endif
  const APIKeyEncryptor store(dir_.path());
  const std::string identity = APIKeyEncryptorTestAccess::system_id();
  const std::string second_code = "second-code-✅";
  add_secret(second_code);
  // Registered so that TearDown also searches the log for the key this store derives.
  add_secret(APIKeyEncryptorTestAccess::derive_key(salt_of(store)));
  const Json request = {{"identity", identity},
                        {"salt_file", store.encryption_key_file().string()},
                        {"stored", store.encrypt_api_key(kCode)},
                        {"code", kCode},
                        {"second_code", second_code}};
  // The script repeats the derivation with hashlib: the first 16 salt bytes, 100000 rounds and 32
  // bytes of output. Changing any of these in the store breaks this test, and codes already stored
  // could no longer be read.
  const auto result = test::run_python(R"(
import base64, hashlib, json, sys
from cryptography.fernet import Fernet
req = json.load(sys.stdin)
salt = open(req["salt_file"], "rb").read()[:16]
key = base64.urlsafe_b64encode(hashlib.pbkdf2_hmac("sha256", req["identity"].encode(), salt, 100000, 32))
f = Fernet(key)
ok = f.decrypt(base64.b64decode(req["stored"])).decode() == req["code"]
theirs = base64.b64encode(f.encrypt(req["second_code"].encode())).decode()
json.dump({"ok": ok, "theirs": theirs}, sys.stdout)
)",
                                       request.dump(), dir_.path());
  ASSERT_EQ(result.status, 0) << "python failed";
  const auto reply = Json::parse(result.out);
  EXPECT_TRUE(reply["ok"].get<bool>());
  // Compared inside EXPECT_TRUE, so a failure prints the expression and not the decrypted text.
  EXPECT_TRUE(store.decrypt_api_key(reply["theirs"].get<std::string>()) == second_code);
}

// The identity is a decimal number followed directly by host name and system family, with no
// separator. It feeds the key derivation, so a change in its format makes stored codes unreadable.
TEST_F(StoreTest, IdentityIsHardwareAddressHostNameAndFamily) {
  const std::string id = APIKeyEncryptorTestAccess::system_id();
  const std::string tail = platform::host_name() + platform::system_family();
  // Must stop the test on failure: the subtraction below is unsigned and would wrap around if the
  // identity were shorter than its tail.
  ASSERT_GT(id.size(), tail.size());
  EXPECT_TRUE(id.ends_with(tail));
  const std::string number = id.substr(0, id.size() - tail.size());
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
  // No leading zeros: the number is either "0" alone or starts with another digit.
  EXPECT_TRUE(number == "0" || number[0] != '0');
  // A hardware address has six bytes, so its value stays below 2^48.
  EXPECT_LT(std::stoull(number), 1ull << 48);
  if (const auto mac = platform::hardware_address()) {
    EXPECT_EQ(std::stoull(number), *mac);
  }
  EXPECT_EQ(APIKeyEncryptorTestAccess::system_id(), id) << "stable within a run";
}

// Feeds made-up interface lists to the chooser, so the result does not depend on the machine
// running the test. The true flag marks the physical interfaces.
TEST(MachineIdentity, ChoosesTheInterfaceDeterministically) {
  using platform::NetworkInterface;
  const NetworkInterface lo{"lo", "00:00:00:00:00:00", false};
  const NetworkInterface bridge{"br0", "02:42:ac:11:00:02", false};            // virtual, local
  const NetworkInterface virt_universal{"veth1", "00:16:3e:00:00:01", false};  // virtual, vendor
  const NetworkInterface wifi{"wlp2s0", "3c:a9:f4:12:34:56", true};
  // Upper-case digits, while the expected value is the same number as for lower case.
  const NetworkInterface eth{"enp3s0", "3C:A9:F4:00:00:01", true};
  const NetworkInterface eth_local{"eth0", "02:fc:00:00:00:01", true};
  // Twenty bytes instead of six, so it yields no address.
  const NetworkInterface infiniband{"ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:00:00:01", true};
  const NetworkInterface garbage{"odd", "zz:zz:zz:zz:zz:zz", true};

  // A physical interface wins over a virtual one, even when its own address is local (0x02 set in
  // the first byte, as in 02:fc) and the other's is not. Among equals in that respect a vendor
  // address wins over a local one. The last two rows swap wifi and eth and expect the same answer,
  // so list order must not matter.
  const std::vector<std::pair<std::vector<NetworkInterface>, std::optional<std::uint64_t>>> cases = {
      {{}, std::nullopt},
      {{lo, infiniband, garbage}, std::nullopt},
      {{lo, bridge}, 0x0242ac110002},
      {{bridge, virt_universal}, 0x00163e000001},
      {{virt_universal, eth_local}, 0x02fc00000001},
      {{eth_local, wifi, bridge}, 0x3ca9f4123456},
      {{wifi, eth, lo}, 0x3ca9f4000001},
      {{eth, wifi}, 0x3ca9f4000001},
  };
  for (const auto& [interfaces, expected] : cases) EXPECT_EQ(platform::choose_hardware_address(interfaces), expected);
}

TEST_F(StoreTest, RacingConstructionsOnAFreshFolderAgreeOnOneSalt) {
  const fs::path folder = dir_ / "fresh";
  std::vector<std::optional<APIKeyEncryptor>> stores(4);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : stores) threads.emplace_back([&slot, &folder] { slot.emplace(folder); });
  }
  const std::string stored = stores[0]->encrypt_api_key(kCode);
  for (const auto& s : stores) EXPECT_EQ(s->decrypt_api_key(stored), kCode);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "temporary files left";
  // Four constructions, one creation line: the threads that did not create the file take over its
  // salt silently.
  EXPECT_THAT(lines(), ElementsAre(kCreated));
}

TEST_F(StoreTest, SaveWritesIndentedUtf8AndEncryptsOnlyApiKeyInTheCallersMap) {
  const APIKeyEncryptor store(dir_.path());
  clear_lines();
  const fs::path file = dir_ / "config.json";
  // Json is the ordered variant, so "zeta" stays ahead of "api_key"; the sorting variant would
  // reorder the keys and break the comparison below.
  Json config =
      Json::parse(R"({"zeta": 1, "api_key": ")" + std::string(kCode) +
                  R"(", "name": "مصمم ✅", "nested": {"api_key": "left alone", "list": [1, 2.5, null]}, "empty": {}})");
  ASSERT_TRUE(store.save_encrypted_config(config, file));
  const std::string stored = config["api_key"].get<std::string>();
  EXPECT_EQ(stored.size(), 248u);
  EXPECT_EQ(store.decrypt_api_key(stored), kCode);
  // Compares the whole file: two-space indent, non-ASCII text written as it is, an empty object
  // kept as {} and no newline at the end.
  EXPECT_EQ(test::read_file(file),
            "{\n  \"zeta\": 1,\n  \"api_key\": \"" + stored +
                "\",\n  \"name\": \"مصمم ✅\",\n  \"nested\": {\n    \"api_key\": \"left alone\",\n"
                "    \"list\": [\n      1,\n      2.5,\n      null\n    ]\n  },\n  \"empty\": {}\n}");
  EXPECT_THAT(lines(), ElementsAre(kSaved + file.string()));

  clear_lines();
  Json loaded = store.load_encrypted_config(file);
  EXPECT_EQ(loaded["api_key"], kCode);
  // Puts the stored form back so the remaining content can be compared. Comparing the dumped text
  // checks key order as well as values.
  loaded["api_key"] = stored;
  EXPECT_EQ(loaded.dump(), config.dump()) << "order and values kept";
  EXPECT_THAT(lines(), ElementsAre(kLoaded + file.string()));
}

// An empty string, null, 0 and an absent key all count as having no code: nothing is encrypted and
// the value keeps its type. A number other than zero is refused instead, as
// SaveFailuresReturnFalse shows.
TEST_F(StoreTest, EmptyOrMissingApiKeyIsSavedAndLoadedUnchanged) {
  const APIKeyEncryptor store(dir_.path());
  for (const std::string text :
       {R"({"api_key": "", "b": 2})", R"({"a": 1})", R"({"api_key": null})", R"({"api_key": 0})", R"({})"}) {
    SCOPED_TRACE(text);
    clear_lines();
    Json config = Json::parse(text);
    ASSERT_TRUE(store.save_encrypted_config(config, dir_ / "c.json"));
    EXPECT_EQ(config, Json::parse(text));
    APIKeyEncryptor::LoadStatus status{};
    EXPECT_EQ(store.load_encrypted_config(dir_ / "c.json", &status), Json::parse(text));
    EXPECT_EQ(status, APIKeyEncryptor::LoadStatus::Loaded);
    // One line for the save and one for the load.
    EXPECT_EQ(lines().size(), 2u) << "no warning";
  }
}

TEST_F(StoreTest, SaveFailuresReturnFalse) {
  const APIKeyEncryptor store(dir_.path());
  clear_lines();
  // Writing fails after encryption: the caller's map already holds the stored form.
  Json config = {{"api_key", kCode}, {"x", 1}};
  const fs::path missing = dir_ / "no-such-folder" / "c.json";
  EXPECT_FALSE(store.save_encrypted_config(config, missing));
  EXPECT_EQ(store.decrypt_api_key(config["api_key"].get<std::string>()), kCode);
  // Saving does not create a missing parent folder.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0], StartsWith(kSaveError));
  EXPECT_THAT(lines()[0], HasSubstr(missing.string()));

  // Encryption fails: its own line first, the map unchanged, the file untouched.
  test::write_file(dir_ / "keep.json", "old");
  // A nonzero number and a string that is not UTF-8 both fail in the encryption step, before
  // anything is written.
  for (const Json& bad : {Json{{"api_key", 12345}}, Json{{"api_key", "bad \xff"}}}) {
    clear_lines();
    Json copy = bad;
    EXPECT_FALSE(store.save_encrypted_config(copy, dir_ / "keep.json"));
    EXPECT_EQ(copy, bad);
    EXPECT_THAT(lines(), ElementsAre(StartsWith(kEncryptError), StartsWith(kSaveError)));
  }
  clear_lines();
  // An array has no api_key to encrypt, and the bad name below sits beside no api_key either, so
  // both saves log only the save error.
  Json not_object = Json::array({1, 2});
  EXPECT_FALSE(store.save_encrypted_config(not_object, dir_ / "keep.json"));
  Json bad_text = {{"name", "\xc3"}};
  EXPECT_FALSE(store.save_encrypted_config(bad_text, dir_ / "keep.json"));
  // The record is not cleared between the two saves, so it holds one line from each.
  EXPECT_THAT(lines(), ElementsAre(StartsWith(kSaveError), StartsWith(kSaveError)));
  EXPECT_EQ(test::read_file(dir_ / "keep.json"), "old");
}

// Loading reports failure by an empty object, the Failed status and one log line, not by an
// exception. The status is what tells this apart from a file that really holds {}, which loads as
// Loaded.
TEST_F(StoreTest, UnreadableFilesLoadAsAnEmptyMap) {
  const APIKeyEncryptor store(dir_.path());
  // The first file lacks its closing quote and brace. The text file is valid JSON but a bare
  // string, and the deep one nests 5000 arrays.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"not-json.json", std::string(R"({"api_key": ")") + kCode, "is not JSON"},
      {"latin1.json", "{\"name\": \"caf\xe9\"}", "is not UTF-8"},
      {"bom.json", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"array.json", "[1, 2]", "does not hold a JSON object"},
      {"text.json", "\"api_key\"", "does not hold a JSON object"},
      {"empty.json", "", "is not JSON"},
      {"deep.json", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", "nests deeper"},
  };
  fs::create_directories(dir_ / "folder.json");
  std::vector<std::pair<fs::path, std::string>> files = {{dir_ / "missing.json", "No such file"},
                                                         {dir_ / "folder.json", "is a folder"}};
  for (const auto& [name, content, message] : cases) {
    test::write_file(dir_ / name, content);
    files.emplace_back(dir_ / name, message);
  }
  for (const auto& [file, message] : files) {
    SCOPED_TRACE(file.string());
    clear_lines();
    APIKeyEncryptor::LoadStatus status{};
    const Json loaded = store.load_encrypted_config(file, &status);
    EXPECT_TRUE(loaded.is_object() && loaded.empty());
    EXPECT_EQ(status, APIKeyEncryptor::LoadStatus::Failed);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_THAT(lines()[0], StartsWith(kLoadError));
    EXPECT_THAT(lines()[0], HasSubstr(message));
    EXPECT_THAT(lines()[0], HasSubstr(file.string()));
  }
}

TEST_F(StoreTest, UndecryptableApiKeyLoadsAsEmptyWithTheRestIntact) {
  const APIKeyEncryptor store(dir_ / "a");
  const APIKeyEncryptor other(dir_ / "b");
  Json foreign = {{"api_key", kCode}, {"keep", "me"}};
  // The two stores have different salts, so this form is well made but does not authenticate for
  // the other store.
  ASSERT_TRUE(other.save_encrypted_config(foreign, dir_ / "foreign.json"));
  test::write_file(dir_ / "plain.json", std::string(R"({"api_key": ")") + kCode + R"(", "keep": "me"})");
  test::write_file(dir_ / "number.json", R"({"api_key": 42, "keep": "me"})");
  for (const char* name : {"foreign.json", "plain.json", "number.json"}) {
    SCOPED_TRACE(name);
    clear_lines();
    APIKeyEncryptor::LoadStatus status{};
    const Json loaded = store.load_encrypted_config(dir_ / name, &status);
    // The code becomes an empty string, also where the file held a number, and the other entries
    // survive.
    EXPECT_EQ(loaded, (Json{{"api_key", ""}, {"keep", "me"}}));
    EXPECT_EQ(status, APIKeyEncryptor::LoadStatus::KeyNotDecrypted);
    const auto got = lines();
    // The order is the decryption's own error, then the loader's warning, then the normal loaded
    // line, because the load as a whole still succeeds.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_THAT(got[0], StartsWith(kDecryptError));
    // Cuts the error prefix off the first line and expects the warning to carry the same detail.
    EXPECT_EQ(got[1], std::string(kWarning) + got[0].substr(std::string(kDecryptError).size()));
    EXPECT_EQ(got[2], kLoaded + (dir_ / name).string());
  }
}

TEST(PlainLogger, WithoutSetUpOnlyWarningsAndErrorsReachStderrAsBareText) {
  PlainLogger log("probe");
  testing::internal::CaptureStderr();
  log.debug("d");
  log.info("i");
  log.warning("⚠️ w");
  log.error("e");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "⚠️ w\ne\n");
  std::vector<std::string> seen;
  // With a handler set at INFO, debug messages are still dropped, and the text arrives without a
  // level name.
  log.set_handler(PlainLogger::Level::INFO, [&](PlainLogger::Level, std::string_view m) { seen.emplace_back(m); });
  log.debug("d");
  log.info("i");
  EXPECT_THAT(seen, ElementsAre("i"));
}

}  // namespace
}  // namespace tessaweave
