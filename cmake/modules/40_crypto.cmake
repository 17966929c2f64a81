# Encrypted access-code store: Fernet tokens on OpenSSL, the key derived from the
# machine identity and a per-user salt, and the `secret` subcommand of tessaweave-cli.
tw_add_library(tw_crypto
  SOURCES
    src/utils/base64.cpp
    src/utils/crypto_primitives.cpp
    src/utils/fernet.cpp
    src/utils/plain_logger.cpp
    src/utils/api_key_encryptor.cpp
    src/platform/linux/machine_identity.cpp
  DEPS tw_base OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt)

tw_add_cli_sources(tools/cli/cmd_secret.cpp)
tw_add_cli_deps(tw_crypto)

if(TW_BUILD_TESTS)
  # A tessaweave-cli with only the `secret` command, so the tests drive the real
  # program's entry point without building every other subcommand.
  add_executable(test_crypto_cli
    tools/cli/main.cpp tools/cli/command_registry.cpp tools/cli/cmd_secret.cpp)
  target_include_directories(test_crypto_cli PRIVATE tools/cli)
  target_link_libraries(test_crypto_cli PRIVATE tw_common tw_crypto CLI11::CLI11)
endif()

tw_add_test(test_crypto
  SOURCES
    tests/utils/fernet_test.cpp
    tests/utils/api_key_encryptor_test.cpp
    tests/utils/secret_cli_test.cpp
  DEPS tw_crypto
  LABELS crypto)
if(TARGET test_crypto)
  add_dependencies(test_crypto test_crypto_cli)
endif()

tw_add_bench(crypto_bench SOURCES bench/crypto_bench.cpp DEPS tw_crypto)
tw_add_fuzz(fuzz_decrypt SOURCES fuzz/decrypt_fuzz.cpp DEPS tw_crypto)
