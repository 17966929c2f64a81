#include "keeping/overwrite_in_place.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/file_names.h"

namespace tessaweave {

namespace {

// Why a file is not edited at all; `{}` is its name.
constexpr const char* kIsLink = "{} is a link to another file";
constexpr const char* kHasOtherNames = "{} is also reachable under other names (it has {} hard links)";
constexpr const char* kNotRegular = "{} is not a regular file";
constexpr const char* kNotSentOrWritten = ": it is neither sent nor written";
constexpr const char* kNotWritten = "; it is not written";
// How a change during the edit shows; `{}` is the file's name.
constexpr const char* kChanged = "{} changed during the edit; the newer file is kept as it is";
constexpr const char* kBeingWritten =
    "{} changed during the edit: another program is writing it; that program's version is kept";
constexpr const char* kReplaced =
    "{} changed during the edit: it was replaced while the result was written; the newer file is kept as it is";
constexpr const char* kWrittenMeanwhile =
    "{} changed during the edit: another program wrote to it at the same time as the result; check the file";

// The first part of a rewrite is written on its own, so that a crash test can stop there.
constexpr std::size_t kFirstPart = 64u << 10;

void pause_at(OverwritePoint point) {
  if (overwrite_pause_for_tests) overwrite_pause_for_tests(point);
}

// Why the file `id` describes is not edited (its name in `name`), or nullopt when it may be.
std::optional<std::string> refusal(const std::string& name, const platform::FileIdentity& id) {
  if (!id.regular) return fmt::format(kNotRegular, name);
  if (id.links != 1) return fmt::format(kHasOtherNames, name, id.links);
  return std::nullopt;
}

// Cuts the open file and writes `bytes` from its start.
std::error_code write_all(platform::OpenFile& file, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  file.truncate(0, ec);
  if (ec) return ec;
  const std::size_t first = std::min(bytes.size(), kFirstPart);
  file.write_at(0, bytes.data(), first, ec);
  if (ec) return ec;
  pause_at(OverwritePoint::first_part_written);
  file.write_at(first, bytes.data() + first, bytes.size() - first, ec);
  return ec;
}

// All `size` bytes of the open file from its start; false when it ends early or fails.
bool read_all(platform::OpenFile& file, std::vector<std::uint8_t>& bytes, std::size_t size, std::error_code& ec) {
  bytes.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = file.read_at(got, bytes.data() + got, size - got, ec);
    if (ec || n == 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

void (*overwrite_pause_for_tests)(OverwritePoint) = nullptr;

FileToSend open_to_send(const std::filesystem::path& path) {
  const std::string name = file_name_of(path);
  std::error_code ec;
  FileToSend sending;
  sending.file = platform::OpenFile::open_to_read(path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels)
    throw FileRefusedError(fmt::format(kIsLink, name) + kNotSentOrWritten);
  if (ec)
    throw std::runtime_error(
        fmt::format("Cannot read image file: cannot open {}: {}", utf8_from_path(path), ec.message()));
  sending.identity = sending.file.identity(ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot read image file: {}: {}", utf8_from_path(path), ec.message()));
  if (const auto why = refusal(name, sending.identity)) throw FileRefusedError(*why + kNotSentOrWritten);
  return sending;
}

std::vector<std::uint8_t> read_to_send(FileToSend& sending, const std::filesystem::path& path,
                                       std::uintmax_t max_bytes) {
  if (sending.identity.size > max_bytes)
    throw std::runtime_error(fmt::format("Image file {} is larger than {} bytes", utf8_from_path(path), max_bytes));
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  if (!read_all(sending.file, bytes, static_cast<std::size_t>(sending.identity.size), ec)) {
    throw std::runtime_error(fmt::format("Cannot read image file: {}: {}", utf8_from_path(path),
                                         ec ? ec.message() : "it became shorter while it was read"));
  }
  return bytes;
}

std::optional<KeptOriginal> overwrite_in_place(const std::filesystem::path& path,
                                               const std::vector<std::uint8_t>& bytes,
                                               const std::optional<platform::FileIdentity>& sent,
                                               const OriginalsStore* originals) {
  const std::string name = file_name_of(path);
  // Opened without cutting it: nothing is lost before the checks below.
  std::error_code ec;
  platform::OpenFile file = platform::OpenFile::open_existing(path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) throw FileRefusedError(fmt::format(kIsLink, name) + kNotWritten);
  if (ec) throw std::runtime_error(fmt::format("Cannot open {} for writing: {}", path.string(), ec.message()));
  // Every writer of ours holds this claim until the file is closed: two jobs for one file,
  // and the command line's edit, run and restore beside the window, never write at once.
  const bool locked = file.try_lock(ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
  if (!locked) throw FileChangedError(fmt::format(kBeingWritten, name));
  const platform::FileIdentity now = file.identity(ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
  if (!now.regular) throw FileRefusedError(fmt::format(kNotRegular, name) + kNotWritten);
  if (sent && now != *sent) throw FileChangedError(fmt::format(kChanged, name));
  if (const auto why = refusal(name, now)) throw FileRefusedError(*why + kNotWritten);

  // The earlier content is kept so that a failed write (a full disk, say) can be undone.
  std::vector<std::uint8_t> earlier;
  if (!read_all(file, earlier, static_cast<std::size_t>(now.size), ec))
    throw std::runtime_error(fmt::format("{} can no longer be read; it is not written", path.string()));

  JournalEntry journal_entry;
  std::optional<KeptOriginal> kept;
  if (originals) {
    try {
      kept = originals->keep(path, earlier);
      journal_entry = originals->begin_write(*kept, bytes, now);
    } catch (const std::exception& e) {
      throw std::runtime_error(
          fmt::format("Cannot keep the original of {} ({}); the file is left as it is", name, e.what()));
    }
  }
  pause_at(OverwritePoint::original_kept);

  // Keeping took several flushes: a save in place or a new file renamed over the path
  // meanwhile is the user's, and stays.
  const platform::FileIdentity before_cut = file.identity(ec);
  const std::optional<platform::FileIdentity> named = platform::identify_file(path);
  if (ec || before_cut != now || !named || !platform::same_file(*named, now)) {
    if (originals) originals->finish_write(journal_entry);
    throw FileChangedError(fmt::format(kChanged, name));
  }

  ec = write_all(file, bytes);
  if (!ec && originals) file.flush_to_disk(ec);
  if (!ec) {
    pause_at(OverwritePoint::flushed);
    // What the path names now must still be the file just written, and hold no more and no
    // less than the result: a rename over it or a writer that ignores the claim shows here.
    std::error_code identity_error;
    const platform::FileIdentity written = file.identity(identity_error);
    const std::optional<platform::FileIdentity> named_now = platform::identify_file(path);
    const bool replaced = !named_now || !platform::same_file(*named_now, now);
    const bool mixed = !replaced && !identity_error && written.size != bytes.size();
    file.close(ec);
    if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
    // Also when the file changed: the entry's restore would put the earlier content over the
    // newer file.
    if (originals) originals->finish_write(journal_entry);
    if (replaced) throw FileChangedError(fmt::format(kReplaced, name));
    if (mixed) throw FileChangedError(fmt::format(kWrittenMeanwhile, name));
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
