/*
 * Holds the shared rules for how kept files are named, described in JSON and put on disk. Times go
 * into JSON as microseconds and paths as text, with a hexadecimal copy for a path that text cannot
 * carry, and each has a reader that refuses malformed values. The name checks look at spelling
 * alone and do not touch the disk. A new file is made in two steps: create_unique claims a free
 * name and returns the open handle, then write_flushed fills and closes it.
 */
#include "keeping/detail/kept_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/display_text.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/file_replace.h"

namespace tessaweave::detail {

namespace fs = std::filesystem;

// The cast drops what is finer than a microsecond: 1,234,567,891 ns becomes 1,234,567.
std::int64_t microseconds_of(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point time_of_microseconds(std::int64_t us) {
  // 1970 to 2200, as the history's times.
  constexpr std::int64_t kLast = 7'258'118'400'000'000;
  // Checked before the conversion, because a clock that counts nanoseconds multiplies by 1000 and
  // a large value would overflow 64 bits. The upper limit is the first instant of 2200 and is
  // itself accepted.
  if (us < 0 || us > kLast) throw std::runtime_error(fmt::format("{} microseconds is not a time", us));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(us)));
}

// The character right after the id must be a mark, which keeps ids with a common start apart: for
// "120000-1", "120000-1.png" matches but "120000-12.png" does not. At least one character must
// follow the mark, so "120000-1." is refused.
bool is_stored_name_of(const std::string& name, const std::string& record_id) {
  if (record_id.empty() || name.size() <= record_id.size() + 1 || name.compare(0, record_id.size(), record_id) != 0)
    return false;
  const char mark = name[record_id.size()];
  if (mark != '.' && mark != '_') return false;
  return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

fs::path target_key(const fs::path& target) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(target, ec), ec);
  // When links cannot be resolved, the absolute path is only tidied as text, so "a/../b" still
  // becomes "b".
  if (ec) p = fs::absolute(target, ec).lexically_normal();
  return p;
}

// Conversion failures end in a fixed text, so that building an error message does not fail over
// the very name it reports.
std::string shown(const fs::path& path) {
  try {
    return escape_control_characters(utf8_from_path(path));
  } catch (const std::exception&) {
    return "(a name that cannot be shown)";
  }
}

void put_path(nlohmann::json& facts, const std::string& key, const fs::path& path) {
  bool utf8 = false;
  try {
    const std::string text = utf8_from_path(path);
    utf8 = is_valid_utf8(text);
    if (utf8) facts[key] = text;
  } catch (const std::exception&) {
  }
  if (utf8) return;
  facts[key] = shown(path);
  std::string hex;
  for (const auto unit : path.native()) {
    // Made unsigned before widening: a char of value FF could otherwise be sign-extended and print
    // as ffffffff. With a fixed width per unit the reader needs no separators; on Linux the bytes
    // 61 FF give "61ff".
    const auto value = static_cast<std::make_unsigned_t<fs::path::value_type>>(unit);
    hex += fmt::format("{:0{}x}", static_cast<std::uint32_t>(value), sizeof(unit) * 2);
  }
  facts[key + "_native"] = hex;
}

fs::path get_path(const nlohmann::json& facts, const std::string& key) {
  const auto native = facts.find(key + "_native");
  // The native form wins when present, because the text beside it is then just an escaped display
  // form.
  if (native == facts.end()) return path_from_utf8(facts.at(key).get<std::string>());
  const std::string hex = native->get<std::string>();
  constexpr std::size_t width = sizeof(fs::path::value_type) * 2;
  // Checked up front because stoul alone would accept signs and leading spaces, and a leftover
  // partial unit would change the name.
  if (hex.size() % width != 0 ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    throw std::runtime_error("a malformed path in " + key + "_native");
  fs::path::string_type units;
  for (std::size_t i = 0; i < hex.size(); i += width) {
    units.push_back(static_cast<fs::path::value_type>(std::stoul(hex.substr(i, width), nullptr, 16)));
  }
  return fs::path(std::move(units));
}

// Gives 64 lower-case digits, two for each of the 32 digest bytes. Empty input has a digest as
// well.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot compute a SHA-256 digest");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Tests the shape, not the calendar: "2026-99-99" passes.
bool is_day_folder_name(const std::string& name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool is_record_name(const std::string& name) {
  const std::string suffix = ".json";
  // The shortest name accepted is 13 characters, such as "123456-7.json"; "123456-.json" has 12
  // and fails for want of a number. This test also makes name[6] valid below.
  if (name.size() <= 7 + suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  if (name[6] != '-') return false;
  for (std::size_t i = 0; i + suffix.size() < name.size(); ++i) {
    if (i != 6 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  const bool created = fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", shown(folder), ec.message()));
  // Folders made by earlier versions are closed too. A file system without modes (a FAT
  // stick) refuses, and has no other users to hide from either.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (created) platform::flush_folder(folder.parent_path());
}

// Stops at the first error and returns it. In that case the file is not closed here and stays with
// the caller.
std::error_code write_flushed(platform::OpenFile& file, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  file.write_at(0, bytes.data(), bytes.size(), ec);
  if (!ec) file.flush_to_disk(ec);
  if (!ec) file.close(ec);
  return ec;
}

platform::OpenFile create_unique(const fs::path& folder, const std::function<std::string(int)>& name_for,
                                 fs::path& created) {
  for (int n = 1; n < 1'000'000; ++n) {
    created = folder / path_from_utf8(name_for(n));
    std::error_code ec;
    platform::OpenFile file = platform::OpenFile::create_new(created, ec);
    if (!ec) return file;
    // Only a taken name is worth another number; other errors, such as a missing folder, would
    // repeat for the next one.
    if (ec != std::errc::file_exists)
      throw std::runtime_error(fmt::format("cannot create {}: {}", shown(created), ec.message()));
  }
  throw std::runtime_error(fmt::format("cannot create a new file in {}: every name is taken", shown(folder)));
}

std::string unique_stamp() {
  static std::atomic<unsigned> counter{0};
  // The counter separates calls that fall within the same microsecond.
  return fmt::format("{}-{}", microseconds_of(std::chrono::system_clock::now()), counter++);
}

}  // namespace tessaweave::detail
