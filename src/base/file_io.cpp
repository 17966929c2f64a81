#include "base/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/path_text.h"
#include "platform/open_file.h"
#include "platform/file_replace.h"
#include "platform/memory_hint.h"
#include "platform/process_liveness.h"

namespace tessaweave {
namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

template <typename Buffer>
Buffer read_into(const fs::path& path, std::uintmax_t limit) {
  const std::uintmax_t size = require_regular_file(path);
  if (size > limit) {
    throw FileError(FileError::Kind::too_large,
                    utf8_from_path(path) + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(FileError::Kind::io, "cannot open " + utf8_from_path(path) + ": " + errno_text());
  // The size may change under us: read up to one byte past the limit to notice growth.
  Buffer out;
  out.reserve(static_cast<std::size_t>(size));
  platform::prepare_for_filling(out.data(), static_cast<std::size_t>(size));
  out.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (in.bad()) throw FileError(FileError::Kind::io, "cannot read " + utf8_from_path(path) + ": " + errno_text());
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (in && in.peek() != std::ifstream::traits_type::eof()) {
    throw FileError(FileError::Kind::io, "cannot read " + utf8_from_path(path) + ": it changed while being read");
  }
  return out;
}

// The folder `path` is in, "." for a bare file name.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A new file beside `path` under a name nothing else uses, so that two saves of the same
// file never write into each other's temporary file, and a leftover of a save cut off
// earlier is never written into either. It ends in ".tmp", which the folder monitor ignores.
platform::OpenFile create_temporary_beside(const fs::path& path, fs::path& temp) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string prefix =
      utf8_from_path(path.filename()) + "." + std::to_string(platform::current_process_id()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temp = path.parent_path() / path_from_utf8(prefix + std::to_string(counter++) + ".tmp");
    std::error_code ec;
    platform::OpenFile file = platform::OpenFile::create_new(temp, ec);
    if (!ec) return file;
    std::error_code ignored;
    if (ec != std::errc::file_exists && !fs::exists(fs::symlink_status(temp, ignored))) {
      throw FileError(FileError::Kind::io, "cannot create " + utf8_from_path(temp) + ": " + ec.message());
    }
  }
  throw FileError(FileError::Kind::io, "cannot create a temporary file beside " + utf8_from_path(path));
}

}  // namespace

std::uintmax_t require_regular_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) {
    throw FileError(FileError::Kind::missing, "cannot open " + utf8_from_path(path) + ": No such file or directory");
  }
  if (ec) throw FileError(FileError::Kind::io, "cannot open " + utf8_from_path(path) + ": " + ec.message());
  if (fs::is_directory(status)) {
    throw FileError(FileError::Kind::not_regular,
                    "cannot open " + utf8_from_path(path) + ": it is a folder, not a file");
  }
  if (!fs::is_regular_file(status)) {
    throw FileError(FileError::Kind::not_regular, "cannot open " + utf8_from_path(path) + ": not a regular file");
  }
  const auto size = fs::file_size(path, ec);
  if (ec) throw FileError(FileError::Kind::io, "cannot open " + utf8_from_path(path) + ": " + ec.message());
  return size;
}

std::string read_file(const fs::path& path, std::uintmax_t limit) { return read_into<std::string>(path, limit); }

std::vector<std::uint8_t> read_file_bytes(const fs::path& path, std::uintmax_t limit) {
  return read_into<std::vector<std::uint8_t>>(path, limit);
}

FilePrefix read_file_prefix(const fs::path& path, std::size_t count) {
  FilePrefix prefix;
  prefix.size = require_regular_file(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(FileError::Kind::io, "cannot open " + path.string() + ": " + errno_text());
  prefix.bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(count, prefix.size)));
  in.read(reinterpret_cast<char*>(prefix.bytes.data()), static_cast<std::streamsize>(prefix.bytes.size()));
  if (in.bad()) throw FileError(FileError::Kind::io, "cannot read " + path.string() + ": " + errno_text());
  prefix.bytes.resize(static_cast<std::size_t>(in.gcount()));
  return prefix;
}

void replace_file(const fs::path& path, std::string_view bytes) {
  fs::path temp;
  platform::OpenFile file = create_temporary_beside(path, temp);
  std::error_code ec;
  file.write_at(0, bytes.data(), bytes.size(), ec);
  if (!ec) file.flush_to_disk(ec);
  if (!ec) file.close(ec);
  const auto fail = [&](const std::string& what) {
    std::error_code ignored;
    file.close(ignored);
    fs::remove(temp, ignored);
    throw FileError(FileError::Kind::io, what + ": " + ec.message());
  };
  if (ec) fail("cannot write " + utf8_from_path(temp));
  // Another program reading the old file (a viewer, the antivirus) may hold it for a moment.
  ec = platform::rename_over(temp, path);
  if (ec) fail("cannot replace " + utf8_from_path(path));
  // The rename itself is made durable too. Some file systems (network and FUSE mounts)
  // refuse to flush a folder; the new content is on the disk by then all the same.
  platform::flush_folder(folder_of(path));
}

bool folder_accepts_new_files(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path probe =
      folder / path_from_utf8(".write-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
  }
  fs::remove(probe, ec);
  return true;
}

}  // namespace tessaweave
