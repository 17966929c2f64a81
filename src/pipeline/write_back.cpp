#include "pipeline/write_back.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "pipeline/file_names.h"
#include "platform/open_file.h"

namespace tessaweave {

namespace {

// The first part of a rewrite is written on its own, so that a crash test can stop there.
constexpr std::size_t kFirstPart = 64u << 10;

// Cuts the open file and writes `bytes` from its start.
std::error_code write_all(platform::OpenFile& file, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  file.truncate(0, ec);
  if (ec) return ec;
  const std::size_t first = std::min(bytes.size(), kFirstPart);
  file.write_at(0, bytes.data(), first, ec);
  if (ec) return ec;
  if (overwrite_pause_for_tests) overwrite_pause_for_tests();
  file.write_at(first, bytes.data() + first, bytes.size() - first, ec);
  return ec;
}

}  // namespace

std::optional<ImageFormat> write_back_format(const std::filesystem::path& image_path) {
  const std::string ext = file_extension(image_path);
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::JPEG;
  if (ext == ".png") return ImageFormat::PNG;
  if (ext == ".gif") return ImageFormat::GIF;
  if (ext == ".bmp") return ImageFormat::BMP;
  if (ext == ".webp") return ImageFormat::WEBP;
  if (ext == ".ico") return ImageFormat::ICO;
  return std::nullopt;
}

void (*overwrite_pause_for_tests)() = nullptr;

std::optional<KeptOriginal> overwrite_in_place(const std::filesystem::path& path,
                                               const std::vector<std::uint8_t>& bytes,
                                               const std::optional<platform::FileIdentity>& sent,
                                               const OriginalsStore* originals) {
  // Opened without cutting it: nothing is lost before the checks below.
  std::error_code ec;
  platform::OpenFile file = platform::OpenFile::open_existing(path, ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot open {} for writing: {}", path.string(), ec.message()));
  const platform::FileIdentity now = file.identity(ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
  if (!now.regular) throw std::runtime_error(fmt::format("Cannot write {}: it is not a regular file", path.string()));
  if (sent && now != *sent) {
    throw FileChangedError(
        fmt::format("{} changed during the edit; the newer file is kept as it is", file_name_of(path)));
  }

  // The earlier content is kept so that a failed write (a full disk, say) can be undone.
  std::vector<std::uint8_t> earlier(static_cast<std::size_t>(now.size));
  std::size_t got = 0;
  while (got < earlier.size()) {
    const std::size_t n = file.read_at(got, earlier.data() + got, earlier.size() - got, ec);
    if (ec || n == 0)
      throw std::runtime_error(fmt::format("{} can no longer be read; it is not written", path.string()));
    got += n;
  }

  JournalEntry journal_entry;
  std::optional<KeptOriginal> kept;
  if (originals) {
    try {
      kept = originals->keep(path, earlier);
      journal_entry = originals->begin_write(*kept, bytes, now);
    } catch (const std::exception& e) {
      throw std::runtime_error(
          fmt::format("Cannot keep the original of {} ({}); the file is left as it is", file_name_of(path), e.what()));
    }
  }

  ec = write_all(file, bytes);
  if (!ec && originals) file.flush_to_disk(ec);
  if (!ec) {
    file.close(ec);
    if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
    if (originals) originals->finish_write(journal_entry);
    return kept;
  }
  const std::string error = ec.message();
  std::error_code restore_error = write_all(file, earlier);
  if (!restore_error && originals) file.flush_to_disk(restore_error);
  if (restore_error) {
    // The journal entry stays: the next start puts the kept original back.
    throw std::runtime_error(fmt::format("Cannot write {}: {} (restoring the earlier content failed too: {})",
                                         path.string(), error, restore_error.message()));
  }
  if (originals) originals->finish_write(journal_entry);
  throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), error));
}

}  // namespace tessaweave
