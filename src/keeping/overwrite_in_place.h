#pragma once
// The write-back's file safety: which files are edited at all (never through a link, never
// a file that also has names elsewhere), and the guarded overwrite in place that never
// creates a file, never writes over a newer version the user saved meanwhile, and never
// leaves a file half-written. The format it is written in is the extension's
// (kExtensionTable in image/image_format.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "keeping/originals_store.h"
#include "platform/file_identity.h"
#include "platform/open_file.h"

namespace tessaweave {

// Thrown by overwrite_in_place when the file is no longer the one that was sent.
class FileChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when a file is not edited at all: a link, a file that is also reachable under
// other names (hard links), or something that is not a regular file.
class FileRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An image file opened to be read and sent. `identity` is the handle's, taken before
// anything is read: the `sent` of overwrite_in_place.
struct FileToSend {
  platform::OpenFile file;
  platform::FileIdentity identity;
};

// Opens the file at `path` to be sent, not through a link: a link, a file with more than
// one name (hard links) and anything but a regular file throw FileRefusedError, whose text
// says why; other failures throw std::runtime_error.
FileToSend open_to_send(const std::filesystem::path& path);
// The whole content of the file, read through its handle (std::runtime_error when it is
// larger than `max_bytes` or cannot be read).
std::vector<std::uint8_t> read_to_send(FileToSend& sending, const std::filesystem::path& path,
                                       std::uintmax_t max_bytes);

// Replaces the content of an existing regular file with `bytes`. A missing file is not
// created, a FIFO is not waited on, a link is not written through, and a file with other
// names, or one nobody may write (even when this process could), is refused. With `sent`
// (FileToSend::identity), a file that is no longer that one (FileChangedError) is left as
// it is. When the write fails half-way the earlier content is put back before the error is
// thrown.
//
// The file stays claimed (OpenFile::try_lock) for the whole overwrite, so two writers of
// ours never write it at once: one that finds the claim taken gets FileChangedError. Its
// identity is checked again just before it is cut, and after the last flush the path must
// still name it and it must hold exactly `bytes`; otherwise FileChangedError says that it
// changed during the edit.
//
// With `originals`, the earlier content is kept there and a journal entry written before
// the file is touched; when either fails the file is not written. The new content is on
// the disk before the entry is removed, so a crash at any point leaves the file whole, or
// an entry that restore_interrupted_write_backs acts on. Returns the original kept there.
std::optional<KeptOriginal> overwrite_in_place(const std::filesystem::path& path,
                                               const std::vector<std::uint8_t>& bytes,
                                               const std::optional<platform::FileIdentity>& sent = std::nullopt,
                                               const OriginalsStore* originals = nullptr);

// Points in every overwrite where a test may act.
enum class OverwritePoint {
  original_kept,       // read and kept, the journal entry written; nothing cut yet
  first_part_written,  // the file cut and the first part of the new content written
  flushed,             // the whole new content written (and flushed when originals are kept)
};
// For tests only, set by a test program: called at each OverwritePoint.
extern void (*overwrite_pause_for_tests)(OverwritePoint point);

}  // namespace tessaweave
