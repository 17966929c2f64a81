#pragma once
// Files and folders for tests: a fresh folder per test, reading and writing a whole
// file, and text as bytes. Header-only and free of project libraries, so the platform and
// base tests (which also run in the Windows cross build) use the same helpers as every
// other test.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaweave::test {

// A fresh empty folder, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
      auto candidate = base / ("tw-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    // Make everything writable again so that tests of read-only folders clean up too.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes of `text`, for the interfaces that take bytes rather than text.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A whole file as bytes.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) { return bytes_of(read_file(path)); }

// The variable that names the user's home folder to our programs.
#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
#else
inline constexpr const char* kHomeVariable = "HOME";
#endif

// The lines of `text`, each without its line end ("\n", or "\r\n" as Windows writes it).
inline std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Runs `make`, which makes a symbolic link. Windows makes those only with developer mode or
// administrator rights, and Wine not at all: there a refusal is returned, for the caller to
// leave that case out and say so; elsewhere it is thrown.
inline std::error_code try_making_link(const std::function<void()>& make) {
  try {
    make();
  } catch (const std::filesystem::filesystem_error& e) {
#ifdef _WIN32
    return e.code();
#else
    throw;
#endif
  }
  return {};
}

// What a program wrote as text (its console output, a log file): on Windows its lines end
// in "\r\n", taken back to "\n" here, so that tests compare the text itself.
inline std::string read_text(const std::filesystem::path& path) {
  std::string text = read_file(path);
#ifdef _WIN32
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  text = std::move(out);
#endif
  return text;
}

// `text` with "\r\n" for each "\n" on Windows: what a program writing text (its console
// output, a text-mode file) gives there.
inline std::string native_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
#ifdef _WIN32
    if (c == '\n') out += '\r';
#endif
    out += c;
  }
  return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tessaweave::test
