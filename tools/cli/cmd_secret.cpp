// tessaweave-cli secret: the encrypted access-code store from the command line.
//
// Codes and configuration maps come on standard input, never as arguments, so they do
// not land in the shell history or the process list.
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/json_depth.h"
#include "command_registry.h"
#include "crypto/api_key_encryptor.h"

namespace {

using tessaweave::APIKeyEncryptor;
using tessaweave::path_from_utf8;
using tessaweave::PlainLogger;

constexpr const char* kNoCode = "error: no access code on standard input";
constexpr const char* kNotObject = "error: standard input does not hold a JSON object";
// Takes the byte position from the parser's exception, so the message can locate the error without
// quoting any input.
constexpr const char* kNotJson = "error: standard input is not JSON (syntax error at byte {})";
constexpr const char* kOutOfRange = "error: standard input holds a number outside the range that can be stored";
constexpr const char* kUnusableJson = "error: standard input cannot be read as JSON (JSON error {})";
constexpr const char* kTooDeep = "error: standard input nests deeper than {} levels";
constexpr const char* kStoreFailed = "error: cannot open the access-code store: {}";

// Reads up to end of input through the stream buffer, which keeps spaces and line ends that
// formatted reading would skip. Empty input gives an empty string.
std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One object serves all four subcommands. Only save-config and load-config fill file.
struct SecretOptions {
  std::string dir;
  std::string file;
};

// Turns a constructor exception into an error line and an empty optional, so the caller can skip
// the action and set status 1.
std::optional<APIKeyEncryptor> open_store(const SecretOptions& options) {
  try {
    return APIKeyEncryptor(path_from_utf8(options.dir));
  } catch (const std::exception& e) {
    std::cerr << fmt::format(kStoreFailed, e.what()) << '\n';
    return std::nullopt;
  }
}

int run_encrypt(const APIKeyEncryptor& store) {
  std::string code;
  // Fails only when input ends before any character. An empty line still counts as read, and a
  // last line without a line end is accepted.
  if (!std::getline(std::cin, code)) {
    std::cerr << kNoCode << '\n';
    return 1;
  }
  // getline removes the newline but not a preceding carriage return. Input "abc\r\n" would
  // otherwise be encrypted as four characters instead of three.
  if (!code.empty() && code.back() == '\r') code.pop_back();
  try {
    std::cout << store.encrypt_api_key(code) << '\n';
    return 0;
  } catch (const std::exception&) {
    return 1;  // the store has printed its error line
  }
}

int run_decrypt(const APIKeyEncryptor& store) {
  try {
    // Decryption finishes before anything is written, so a failure leaves stdout empty.
    std::cout << store.decrypt_api_key(read_all(std::cin)) << '\n';
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

int run_save(const APIKeyEncryptor& store, const std::string& file) {
  const std::string text = read_all(std::cin);
  // What is saved here is read back under the same bound.
  if (!tessaweave::json_nesting_within(text, tessaweave::kMaxJsonFileDepth)) {
    std::cerr << fmt::format(kTooDeep, tessaweave::kMaxJsonFileDepth) << '\n';
    return 1;
  }
  // The library's own messages quote the input, which may hold the access code.
  nlohmann::ordered_json config;
  try {
    // The ordered type keeps the keys in the order they were typed.
    config = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The specific handlers must come before the general one, since both exception types derive
    // from nlohmann::json::exception.
    std::cerr << fmt::format(kNotJson, e.byte) << '\n';
    return 1;
  } catch (const nlohmann::json::out_of_range&) {
    // Reached by a number too large for a double, such as 1e999.
    std::cerr << kOutOfRange << '\n';
    return 1;
  } catch (const nlohmann::json::exception& e) {
    std::cerr << fmt::format(kUnusableJson, e.id) << '\n';
    return 1;
  }
  // Valid JSON may also be an array, a string or a number, and those parse without an exception.
  if (!config.is_object()) {
    std::cerr << kNotObject << '\n';
    return 1;
  }
  return store.save_encrypted_config(config, path_from_utf8(file)) ? 0 : 1;
}

int run_load(const APIKeyEncryptor& store, const std::string& file) {
  APIKeyEncryptor::LoadStatus status{};
  const auto config = store.load_encrypted_config(path_from_utf8(file), &status);
  // Leaves before printing, so stdout stays empty on failure.
  if (status == APIKeyEncryptor::LoadStatus::Failed) return 1;
  // The replace handler substitutes invalid UTF-8; the default handler would throw here, outside
  // any try block.
  std::cout << config.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  // A status that is neither Failed nor Loaded still prints the returned configuration but exits
  // with 1.
  return status == APIKeyEncryptor::LoadStatus::Loaded ? 0 : 1;
}

const bool registered = tessaweave::cli::register_command([](CLI::App& root, int& status) {
  auto options = std::make_shared<SecretOptions>();
  auto* secret =
      root.add_subcommand("secret",
                          "Encrypted access-code store: encrypt or decrypt a code, save or load a configuration\n"
                          "file whose api_key is kept encrypted. Codes are read from standard input.");
  // This option belongs to secret itself, so it goes before the action name: secret --dir DIR
  // encrypt.
  secret->add_option("--dir", options->dir, "store folder holding the salt file .enc_key (default: ~/.tessaweave)");
  secret->require_subcommand(1);

  // Wraps an action in a callback that opens the store first. Opening waits until the callback
  // runs, because --dir is not filled in before parsing and asking for help should not touch the
  // store folder.
  auto with_store = [options, &status](auto action) {
    return [options, &status, action]() {
      // Info lines (salt created, file saved or loaded) are useful on a terminal.
      tessaweave::encryptor_logger().set_handler(PlainLogger::Level::INFO, &PlainLogger::write_to_stderr);
      auto store = open_store(*options);
      status = store ? action(*store) : 1;
    };
  };

  secret->add_subcommand("encrypt", "read one line (the code) from standard input, print its stored form")
      ->callback(with_store([](const APIKeyEncryptor& s) { return run_encrypt(s); }));
  secret->add_subcommand("decrypt", "read a stored form from standard input, print the code")
      ->callback(with_store([](const APIKeyEncryptor& s) { return run_decrypt(s); }));
  auto* save = secret->add_subcommand("save-config",
                                      "read a JSON object from standard input, save it to FILE with api_key encrypted");
  save->add_option("FILE", options->file, "configuration file to write")->required();
  // Captures the options object, not the file name: at this point FILE is still empty, and the
  // name is read only when the command runs.
  save->callback(with_store([options](const APIKeyEncryptor& s) { return run_save(s, options->file); }));
  auto* load = secret->add_subcommand("load-config", "print the configuration of FILE with api_key decrypted");
  load->add_option("FILE", options->file, "configuration file to read")->required();
  load->callback(with_store([options](const APIKeyEncryptor& s) { return run_load(s, options->file); }));
});

}  // namespace
