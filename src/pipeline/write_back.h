#pragma once
// The write-back's file safety: which format a file in the watch folder is written in, and
// the guarded overwrite in place that never creates a file, never writes over a newer
// version the user saved meanwhile, and never leaves a file half-written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "image/image_format.h"
#include "pipeline/originals.h"
#include "platform/file_identity.h"

namespace tessaweave {

// The write-back format of a file in the watch folder, by its extension (nullopt for an
// extension outside the table).
std::optional<ImageFormat> write_back_format(const std::filesystem::path& image_path);

// Thrown by overwrite_in_place when the file is no longer the one that was sent.
class FileChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the content of an existing regular file with `bytes`. A missing file is not
// created, a FIFO is not waited on, and with `sent` (platform::identify_file of the file
// before it was read and sent) a file that is no longer that one (FileChangedError) is
// left as it is. When the write fails half-way the earlier content is put back before the
// error is thrown.
//
// With `originals`, the earlier content is kept there and a journal entry written before
// the file is touched; when either fails the file is not written. The new content is on
// the disk before the entry is removed, so a crash at any point leaves the file whole, or
// an entry that restore_interrupted_write_backs acts on. Returns the original kept there.
std::optional<KeptOriginal> overwrite_in_place(const std::filesystem::path& path,
                                               const std::vector<std::uint8_t>& bytes,
                                               const std::optional<platform::FileIdentity>& sent = std::nullopt,
                                               const OriginalsStore* originals = nullptr);

// For crash tests only, set by a test program: called in every overwrite once the file has
// been cut and the first part of the new content written.
extern void (*overwrite_pause_for_tests)();

}  // namespace tessaweave
