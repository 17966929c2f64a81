// `tessaweave-cli secret`, run as a real program (a build of the CLI's entry point with
// only this command), with codes and maps on standard input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crypto_test_util.h"

namespace tessaweave {
namespace {

using test::ProgramResult;
using test::TempDir;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

constexpr const char* kCode = "0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c";

class SecretCliTest : public testing::Test {
 protected:
  // Puts the program's own path in front, so callers list just the arguments that follow it.
  // `args` is taken by value because it is changed here.
  ProgramResult run(std::vector<std::string> args, const std::string& input, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), (test::binary_dir() / "test_crypto_cli").string());
    return test::run_program(args, input, scratch_.path(), env);
  }
  // The fixture never creates this folder, so the first `encrypt` of a test starts without a store
  // or a key file.
  std::string store() const { return (dir_ / "store").string(); }

  // `dir_` holds the files the tests inspect, while `scratch_` goes to the program runner and
  // holds the trace, so neither disturbs the other.
  TempDir dir_;
  TempDir scratch_;
};

TEST_F(SecretCliTest, EncryptThenDecryptGivesTheCodeBack) {
  // The code arrives with a carriage return and newline, yet `decrypt` below must print it with
  // the native line end alone. The line end is therefore not part of what gets encrypted.
  const auto encrypted = run({"secret", "--dir", store(), "encrypt"}, std::string(kCode) + "\r\n");
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  ASSERT_EQ(encrypted.out.size(), test::native_text("\n").size() + 248);  // 248 characters and the line end
  EXPECT_EQ(encrypted.out.back(), '\n');
  EXPECT_THAT(encrypted.out, Not(HasSubstr(kCode)));
  // The notice goes to standard error, which leaves standard output holding just the encrypted
  // text, ready to be piped onwards.
  EXPECT_EQ(encrypted.err, test::native_text("✅ Created new encryption key / تم إنشاء مفتاح تشفير جديد\n"));
  EXPECT_EQ(fs::file_size(dir_ / "store" / ".enc_key"), 16u);

  // The output is passed back whole, line end included. Both runs name the same store, so the key
  // file of the first is found and the notice about a new key must not appear again.
  const auto decrypted = run({"secret", "--dir", store(), "decrypt"}, encrypted.out);
  EXPECT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, test::native_text(std::string(kCode) + "\n"));
  EXPECT_EQ(decrypted.err, "");
}

TEST_F(SecretCliTest, SaveConfigAndLoadConfigRoundTrip) {
  const std::string file = (dir_ / "settings.json").string();
  const std::string map =
      std::string(R"({"api_key": ")") + kCode + R"(", "endpoint": "https://example.test/", "n": 3})";
  const auto saved = run({"secret", "--dir", store(), "save-config", file}, map);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_THAT(saved.err, HasSubstr("✅ Saved encrypted config / تم حفظ الإعدادات المشفرة: " + file));
  EXPECT_THAT(test::read_file(file), Not(HasSubstr(kCode)));

  const auto loaded = run({"secret", "--dir", store(), "load-config", file}, "");
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // Parsing and dumping both sides removes differences in spacing, while `ordered_json` keeps the
  // order of the keys, so a reordered map still fails.
  EXPECT_EQ(nlohmann::ordered_json::parse(loaded.out).dump(), nlohmann::ordered_json::parse(map).dump());
}

TEST_F(SecretCliTest, DefaultStoreFolderIsInHome) {
  // Without `--dir` the folder comes from the home variable. Pointing it at the temporary folder
  // keeps the test out of the real home.
  const auto r = run({"secret", "encrypt"}, "abc\n", {std::string(test::kHomeVariable) + "=" + dir_.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / ".tessaweave" / ".enc_key"));
}

// The system calls of a first run, traced: the salt reaches the disk under its temporary
// name before it gets the salt file's name, and the new name is flushed after. A power
// loss then leaves no salt file or a whole one.
TEST_F(SecretCliTest, SaltIsOnTheDiskBeforeItIsPublished) {
#ifdef _WIN32
  GTEST_SKIP() << "the system calls are traced with Linux's strace";
#endif
  // Tracing can be forbidden even where strace is installed, as in some containers, so a harmless
  // program is traced first.
  if (test::run_program({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, "", scratch_.path()).status != 0)
    GTEST_SKIP() << "strace cannot trace here";
  const fs::path trace = scratch_.path() / "trace.txt";
  // `-f` follows child processes and threads. `-y` prints the path behind each descriptor, without
  // which an `fsync` line would show a bare number and could not be matched to a file.
  const auto r =
      test::run_program({"/usr/bin/strace", "-f", "-y", "-o", trace.string(), "-e",
                         "trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2",
                         (test::binary_dir() / "test_crypto_cli").string(), "secret", "--dir", store(), "encrypt"},
                        "abc\n", scratch_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string calls = test::read_file(trace);
  std::vector<std::string> lines;
  // With no final newline, `find` gives `npos` and `min` cuts it to the end of the text. For
  // "a\nb" the pieces start at 0 and 2, then `at` becomes 4 and the loop stops.
  for (std::size_t at = 0; at < calls.size();) {
    const std::size_t end = std::min(calls.find('\n', at), calls.size());
    lines.push_back(calls.substr(at, end - at));
    at = end + 1;
  }
  // Gives the index of the first line from `from` on that holds both texts, or `lines.size()` when
  // there is none, so a result below `lines.size()` means found.
  const auto line_of = [&](std::size_t from, const std::string& a, const std::string& b) {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(a) != std::string::npos && lines[i].find(b) != std::string::npos) return i;
    return lines.size();
  };
  const std::string store_folder = (dir_ / "store").string();
  // "link" matches both `link` and `linkat`. The closing quote matters: without it the temporary
  // name, which begins the same way, would match too.
  const std::size_t linked = line_of(0, "link", "\"" + store_folder + "/.enc_key\"");
  const std::size_t salt_flushed = line_of(0, "fsync(", "/.enc_key.tmp-");
  ASSERT_LT(linked, lines.size()) << calls;
  // A flush that never happened yields `lines.size()`, which is not below `linked`, so this one
  // comparison catches a missing flush as well as a late one.
  EXPECT_LT(salt_flushed, linked) << calls;
  // The search starts at the link, so an earlier flush of the folder does not count. The angle
  // brackets match the folder itself and not a file inside it.
  EXPECT_LT(line_of(linked, "fsync(", "<" + store_folder + ">"), lines.size()) << calls;
}

TEST_F(SecretCliTest, FailuresExitWithStatusOneAndSayWhy) {
  // A plain file where a parent folder is needed makes `file/sub` impossible to create.
  test::write_file(dir_ / "file", "x");
  const std::string file = (dir_ / "settings.json").string();
  test::write_file(dir_ / "foreign.json", std::string(R"({"api_key": ")") + kCode + R"(", "k": 1})");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  // Messages are matched as parts of standard error. 1e999 is beyond the largest double, about
  // 1.8e308, and 1001 brackets are one level past the limit of 1000.
  const std::vector<Case> cases = {
      {{"secret", "--dir", store(), "decrypt"}, kCode, "❌ Failed to decrypt API key"},
      {{"secret", "--dir", store(), "decrypt"}, "abc", "❌ Failed to decrypt API key"},
      {{"secret", "--dir", store(), "encrypt"}, "", "no access code on standard input"},
      {{"secret", "--dir", (dir_ / "file" / "sub").string(), "encrypt"}, "abc\n", "cannot create the store folder"},
      {{"secret", "--dir", store(), "save-config", file}, "[1, 2]", "does not hold a JSON object"},
      {{"secret", "--dir", store(), "save-config", file}, std::string("{\"api_key\": \"") + kCode, "is not JSON"},
      // Every exception of the JSON library ends in a message, not an abort.
      {{"secret", "--dir", store(), "save-config", file}, R"({"a":1e999})", "outside the range"},
      {{"secret", "--dir", store(), "save-config", file},
       std::string(R"({"api_key":")") + kCode + R"(","n":-1e999})",
       "outside the range"},
      {{"secret", "--dir", store(), "save-config", file},
       std::string(1001, '[') + std::string(1001, ']'),
       "nests deeper than 1000 levels"},
      {{"secret", "--dir", store(), "save-config", (dir_ / "none" / "x.json").string()},
       "{}",
       "❌ Failed to save config"},
      {{"secret", "--dir", store(), "load-config", (dir_ / "missing.json").string()}, "", "❌ Failed to load config"},
      {{"secret", "--dir", store(), "load-config", (dir_ / "foreign.json").string()},
       "",
       "⚠️ Could not decrypt API key"},
      {{"secret", "--dir", store()}, "", "subcommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // Several inputs carry the code inside broken or rejected JSON, so an error that quoted its
    // input would show it here.
    EXPECT_THAT(r.err, Not(HasSubstr(kCode)));
  }
}

}  // namespace
}  // namespace tessaweave
