// Fernet tokens, base64 and PBKDF2 against published vectors and against Debian's
// python3-cryptography.
#include "crypto/fernet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crypto_test_util.h"
#include "crypto/base64.h"
#include "crypto/crypto_primitives.h"

namespace tessaweave {
namespace {

using test::TempDir;
using testing::HasSubstr;

// Checks Fernet tokens, base64 and PBKDF2 against fixed vectors, a fixture file of expected tokens
// and a live exchange with Python. Tests that need an exact token supply the time and IV
// themselves; the others use fresh random values and compare by decrypting. Rejection tests look
// for a fragment of the exception text, so a token refused for another reason still fails. Binary
// text is turned into hex for comparing and for passing through JSON.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would index before the start of the digits. 0xfb
  // gives 15 and 11, hence "fb".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Needs two digits for each IV byte; byte 3, for example, comes from characters 6 and 7. Shorter
// text makes substr or stoi throw.
Fernet::Iv iv_from_hex(const std::string& text) {
  Fernet::Iv iv{};
  for (std::size_t i = 0; i < iv.size(); ++i)
    iv[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  return iv;
}

// Reads and parses the file on each call, so no test sees another's copy.
nlohmann::json load_cases() {
  return nlohmann::json::parse(test::read_file(test::fixtures_dir() / "crypto" / "fernet_cases.json"));
}

// The published Fernet test vector ("generate.json" of the Fernet specification).
constexpr const char* kVectorKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr std::int64_t kVectorTime = 499162800;  // 1985-10-26T01:20:00-07:00
constexpr const char* kVectorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

TEST(Fernet, ReproducesThePublishedVectorWithInjectedClockAndIv) {
  Fernet::Iv iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  // The second argument replaces the clock and the third the source of IVs. With both fixed,
  // encrypt has one possible result.
  const Fernet fernet(
      kVectorKey, [] { return kVectorTime; }, [iv] { return iv; });
  EXPECT_EQ(fernet.encrypt("hello"), kVectorToken);
  EXPECT_EQ(fernet.decrypt(kVectorToken), "hello");
  EXPECT_EQ(fernet.extract_timestamp(kVectorToken), kVectorTime);
}

TEST(Fernet, MatchesPythonTokensForFixedTimeAndIv) {
  const auto cases = load_cases();
  for (const auto& c : cases["valid"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Each valid case brings its own key, while the invalid ones share a key at the top of the
    // file.
    const Fernet fernet(c["key"].get<std::string>());
    const auto plaintext = c["plaintext"].get<std::string>();
    EXPECT_EQ(fernet.encrypt_at_time(plaintext, c["now"].get<std::int64_t>(), iv_from_hex(c["iv"])),
              c["token"].get<std::string>());
    // No age limit: tokens from 1970 and from the far future decrypt alike.
    EXPECT_EQ(fernet.decrypt(c["token"].get<std::string>()), plaintext);
  }
}

TEST(Fernet, RejectsInvalidTokensWithTheReason) {
  // Maps the reason named in the fixture to a fragment of the message. A new reason there needs an
  // entry here, or at() throws and the test fails.
  const std::map<std::string, std::string> reasons = {
      {"mac", "does not authenticate"}, {"short", "too short"}, {"length", "whole number of AES blocks"},
      {"version", "version byte"},      {"padding", "padding"}, {"base64", "not URL-safe base64"},
  };
  const auto cases = load_cases();
  const Fernet fernet(cases["key"].get<std::string>());
  for (const auto& c : cases["invalid"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    try {
      fernet.decrypt(c["token"].get<std::string>());
      ADD_FAILURE() << "accepted";
    } catch (const FernetError& e) {
      EXPECT_THAT(e.what(), HasSubstr(reasons.at(c["reason"].get<std::string>())));
    }
  }
}

TEST(Fernet, RejectsKeysThatAreNotThirtyTwoBytesOfUrlSafeBase64) {
  const std::string good = Fernet::generate_key();
  // 32 bytes take eleven base64 groups, hence 44 characters.
  ASSERT_EQ(good.size(), 44u);
  EXPECT_NO_THROW(Fernet{good});
  // In order: no key, a key cut to 30 bytes, characters after the padding, '+' and '/' from the
  // standard alphabet, and a '!' that belongs to neither alphabet.
  for (const std::string& bad :
       {std::string(), good.substr(0, 40), good + "AAAA", std::string("cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4="),
        std::string(43, 'A') + "!"}) {
    // Prints the length rather than the text to identify the failing key.
    EXPECT_THROW(Fernet{bad}, FernetError) << bad.size();
  }
}

TEST(Fernet, FreshTokensDifferAndCarryTheClocksTime) {
  std::int64_t now = 1700000000;
  // The clock returns the same time for both tokens, so the difference between them must come from
  // the IV.
  const Fernet fernet(Fernet::generate_key(), [&now] { return now; });
  const std::string a = fernet.encrypt("same");
  const std::string b = fernet.encrypt("same");
  EXPECT_NE(a, b);
  EXPECT_EQ(fernet.decrypt(a), "same");
  EXPECT_EQ(fernet.decrypt(b), "same");
  EXPECT_EQ(fernet.extract_timestamp(a), now);
}

// Both directions against an independent implementation, under one random key.
TEST(Fernet, InteroperatesWithPythonCryptography) {
#ifdef _WIN32
  GTEST_SKIP() << "the other side is Debian's Python with python3-cryptography, which Windows does not have";
#endif
  TempDir dir;
  const std::string key = Fernet::generate_key();
  const Fernet fernet(key);
  // The 16-byte text fills a block exactly and so gains a whole block of padding. The explicit
  // length 8 keeps the bytes after the embedded NUL, which would otherwise end the string at
  // three.
  const std::vector<std::string> plaintexts = {
      "", "a", "0123456789abcdef", std::string(1000, 'x'), "مفتاح ✅ ключ", std::string("nul\0byte", 8)};
  nlohmann::json request = {{"key", key}, {"ours", nlohmann::json::array()}};
  // Hex lets any bytes travel in JSON, which holds Unicode text only.
  for (const auto& p : plaintexts) request["ours"].push_back({{"hex", hex(p)}, {"token", fernet.encrypt(p)}});

  const auto result = test::run_python(R"(
import json, sys
from cryptography.fernet import Fernet, InvalidToken
req = json.load(sys.stdin)
f = Fernet(req["key"].encode())
ours_ok = [f.decrypt(t["token"].encode()).hex() == t["hex"] for t in req["ours"]]
theirs = [{"hex": bytes.fromhex(t["hex"]).hex(), "token": f.encrypt(bytes.fromhex(t["hex"])).decode()} for t in req["ours"]]
other = Fernet(Fernet.generate_key())
try:
    other.decrypt(req["ours"][0]["token"].encode())
    rejects_other_key = False
except InvalidToken:
    rejects_other_key = True
json.dump({"ours_ok": ours_ok, "theirs": theirs, "rejects_other_key": rejects_other_key}, sys.stdout)
)",
                                       request.dump(), dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto reply = nlohmann::json::parse(result.out);
  // Expects one true for each plaintext, so a missing answer fails as well as a false one.
  EXPECT_EQ(reply["ours_ok"], nlohmann::json(std::vector<bool>(plaintexts.size(), true)));
  EXPECT_TRUE(reply["rejects_other_key"].get<bool>());
  // Must hold before the loop below indexes the replies by plaintext.
  ASSERT_EQ(reply["theirs"].size(), plaintexts.size());
  for (std::size_t i = 0; i < plaintexts.size(); ++i)
    EXPECT_EQ(hex(fernet.decrypt(reply["theirs"][i]["token"].get<std::string>())), hex(plaintexts[i])) << i;
}

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(plain), coded);
    EXPECT_EQ(base64_decode_strict(coded, Base64Alphabet::Standard), plain);
    EXPECT_EQ(base64_decode_lenient(coded), plain);
  }
  // These 24 bits split into the values 62, 63, 62, 63, the two on which the alphabets differ.
  const std::string all_high = "\xfb\xff\xbf";
  EXPECT_EQ(base64_encode(all_high), "+/+/");
  EXPECT_EQ(base64_encode(all_high, Base64Alphabet::UrlSafe), "-_-_");
  EXPECT_EQ(base64_decode_strict("-_-_", Base64Alphabet::UrlSafe), all_high);
}

TEST(Base64, StrictDecodingRejectsAnythingNonCanonical) {
  // "Zh==" has the right shape, but its unused low bits are not zero; the byte it would give
  // encodes as "Zg==". "+/" is refused because the URL-safe alphabet is asked for, and "Zm9v\n"
  // because strict decoding skips nothing.
  for (const std::string bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v\n", "Zm9v+/==", "=Zm9"}) {
    EXPECT_THROW(base64_decode_strict(bad, Base64Alphabet::UrlSafe), Base64Error) << bad;
  }
}

TEST(Base64, LenientDecodingSkipsForeignCharactersButNotIncompleteGroups) {
  // '-' and '_' lie outside the standard alphabet and are skipped like spaces. An '=' after a
  // single character is skipped too, and decoding ends once a group is complete with its padding.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"Zm9v\r\nYmFy\n", "foobar"},  {" Z m 9 v ", "foo"}, {"Zm9v-_Yg==", "foob"},
      {"Zg==trailing ignored", "f"}, {"Z=g==", "f"},       {"", ""},
  };
  for (const auto& [coded, plain] : accepted) EXPECT_EQ(base64_decode_lenient(coded), plain) << coded;
  // In the last one the '!' is skipped, which leaves a lone "Z" after two full groups.
  for (const std::string bad : {"Z", "Zg", "Zm9", "Zm9vY", "Zg=", "Zm9vYmFy!Z"}) {
    EXPECT_THROW(base64_decode_lenient(bad), Base64Error) << bad;
  }
}

// RFC 7914 section 11, PBKDF2-HMAC-SHA256.
TEST(Pbkdf2, MatchesRfc7914Vectors) {
  // 64 bytes of output need two 32-byte HMAC-SHA256 blocks, so joining the blocks is checked too.
  EXPECT_EQ(hex(pbkdf2_hmac_sha256("passwd", "salt", 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(hex(pbkdf2_hmac_sha256("Password", "NaCl", 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

}  // namespace
}  // namespace tessaweave
