// Access-code store costs: construction (one PBKDF2-HMAC-SHA256 of 100,000 iterations)
// against Python's hashlib.pbkdf2_hmac and `openssl kdf` measured in the same run, and
// encrypt/decrypt per call against python3-cryptography's Fernet.
//
// Peers run as child processes that time themselves (Python) or are timed whole
// (`openssl kdf`, whose process start-up is measured separately and subtracted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/api_key_encryptor.h"
#include "crypto/crypto_primitives.h"

namespace {

using tessaweave::APIKeyEncryptor;
namespace fs = std::filesystem;

// Times the access-code store and sets rival figures beside its own as counters. The construction,
// encrypt and decrypt benchmarks run their own loop first, read the clock, and only then ask for
// the peer's time. Each ratio is our time over the peer's, so below 1 means ours was faster. These
// three share one temporary folder, made on first use and removed at normal exit. A peer that
// cannot run yields NaN, which passes through the ratios instead of stopping the run.
constexpr const char* kCode = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Returns what the command printed, or an empty string if the pipe could not be opened. The exit
// status is dropped, so callers judge success from the text alone.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

// stod skips leading blanks and stops at the first character that is not part of the number, so
// "85.3\n" gives 85.3. Empty output from a failed script throws and becomes NaN.
double number_or_nan(const std::string& text) {
  try {
    return std::stod(text);
  } catch (...) {
    return std::nan("");
  }
}

// Median milliseconds of hashlib.pbkdf2_hmac("sha256", ..., 100000, 32) inside Python.
double python_pbkdf2_ms() {
  // The shell sees the script as one single-quoted word, so the Python code may contain double
  // quotes only. Each sample is in seconds, hence the factor 1000.
  return number_or_nan(
      capture("/usr/bin/python3 -c 'import hashlib,time,statistics\n"
              "t=[]\n"
              "for _ in range(15):\n"
              "  s=time.perf_counter(); hashlib.pbkdf2_hmac(\"sha256\", b\"12345678901234vmposix\", "
              "b\"0123456789abcdef\", 100000, 32); t.append(time.perf_counter()-s)\n"
              "print(statistics.median(t)*1000)' 2>/dev/null"));
}

// Median microseconds per Fernet encrypt and decrypt call inside Python.
std::pair<double, double> measure_python_fernet_us() {
  // Each figure is the fastest of five batches of 2000 calls: a batch of 0.05 s gives 0.05 / 2000
  // * 1e6 = 25 us. Key and token are made outside the timed calls.
  const std::string out = capture(
      "/usr/bin/python3 -c 'import timeit\n"
      "from cryptography.fernet import Fernet\n"
      "f=Fernet(Fernet.generate_key()); c=b\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"; "
      "t=f.encrypt(c)\n"
      "e=min(timeit.repeat(lambda: f.encrypt(c), number=2000, repeat=5))/2000*1e6\n"
      "d=min(timeit.repeat(lambda: f.decrypt(t), number=2000, repeat=5))/2000*1e6\n"
      "print(e, d)' 2>/dev/null");
  // Python's print puts one space between the two numbers; without it the script did not finish,
  // and both figures are NaN.
  const auto space = out.find(' ');
  if (space == std::string::npos) return {std::nan(""), std::nan("")};
  return {number_or_nan(out.substr(0, space)), number_or_nan(out.substr(space + 1))};
}

// Includes the shell that std::system starts. One failed run makes the whole result NaN; with 9
// runs the median is index 4 of the sorted times.
double median_wall_ms(const std::string& command, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return std::nan("");
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Measured once per run: the benchmark loop calls each function several times.
std::pair<double, double> python_fernet_us() {
  // The static is filled on the first call, so the encrypt and decrypt benchmarks share one Python
  // run.
  static const auto result = measure_python_fernet_us();
  return result;
}

// `openssl kdf` for the same derivation, less the start-up of an `openssl` process.
double openssl_kdf_ms() {
  const double kdf = median_wall_ms(
      "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:12345678901234vmposix "
      "-kdfopt salt:0123456789abcdef -kdfopt iter:100000 PBKDF2",
      9);
  const double startup = median_wall_ms("openssl version", 9);
  // Both medians include the shell's start, so that cost cancels too. NaN on either side gives
  // NaN.
  return kdf - startup;
}

struct StoreFolder {
  StoreFolder() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tw-crypto-bench-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~StoreFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Wall microseconds per iteration since `start`.
double ours_us(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

StoreFolder& folder() {
  static StoreFolder f;
  return f;
}

void BM_Construction(benchmark::State& state) {
  tessaweave::encryptor_logger().set_handler(tessaweave::PlainLogger::Level::ERROR, nullptr);
  APIKeyEncryptor warm(folder().path);  // the salt file exists from here on
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    APIKeyEncryptor store(folder().path);
    benchmark::DoNotOptimize(&store);
  }
  // Read before the peers start, or their child processes would count as our time.
  const double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  const double py = python_pbkdf2_ms();
  const double ossl = openssl_kdf_ms();
  state.counters["python_pbkdf2_ms"] = py;
  state.counters["openssl_kdf_ms"] = ossl;
  state.counters["ratio_to_python"] = ours / py;
  state.counters["ratio_to_openssl"] = ours / ossl;
}
// A fixed count spares repeated calls of the function while the library looks for one, each of
// which would run the peers again.
BENCHMARK(BM_Construction)->Unit(benchmark::kMillisecond)->Iterations(20);

// The bare derivation with the peers' inputs; the gap to BM_Construction is what the constructor
// adds around it.
void BM_Pbkdf2Only(benchmark::State& state) {
  for (auto _ : state) {
    auto key = tessaweave::pbkdf2_hmac_sha256("12345678901234vmposix", "0123456789abcdef", 100000, 32);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Pbkdf2Only)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EncryptApiKey(benchmark::State& state) {
  const APIKeyEncryptor store(folder().path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto stored = store.encrypt_api_key(kCode);
    benchmark::DoNotOptimize(stored);
  }
  const double ours = ours_us(start, state);
  const double peer = python_fernet_us().first;
  state.counters["python_fernet_encrypt_us"] = peer;
  state.counters["ratio_to_python"] = ours / peer;
}
BENCHMARK(BM_EncryptApiKey)->Unit(benchmark::kMicrosecond);

void BM_DecryptApiKey(benchmark::State& state) {
  const APIKeyEncryptor store(folder().path);
  // Encrypted once before the clock starts, so the loop times decryption alone.
  const std::string stored = store.encrypt_api_key(kCode);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto code = store.decrypt_api_key(stored);
    benchmark::DoNotOptimize(code);
  }
  const double ours = ours_us(start, state);
  const double peer = python_fernet_us().second;
  state.counters["python_fernet_decrypt_us"] = peer;
  state.counters["ratio_to_python"] = ours / peer;
}
BENCHMARK(BM_DecryptApiKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
