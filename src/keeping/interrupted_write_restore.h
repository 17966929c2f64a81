#pragma once
// The start-up restore of write-backs that a crash or a power loss cut off, from the
// journal's entries (journal.h) and the kept originals they name.
#include <cstddef>
#include <filesystem>

namespace tessaweave {

// Puts back, from its kept original, every file whose overwrite was cut off (its journal
// entry survived): the file as it is now is kept as a version first, then the original
// goes back through a flushed temporary file (short name, the file's mode) renamed over
// it. A file that already holds the whole new content, or that is gone or is another file
// now, is left as it is and its entry removed. Logs each file and each failure, and
// returns how many were restored. An entry whose restore failed for a reason that may pass
// (the file's folder not there, a full disk) stays for the next start, and so does one
// whose write is still going on in a running program (its entry is locked). Never throws.
// Call it before anything watches or writes the files (at start-up, holding the
// single-instance lock).
std::size_t restore_interrupted_write_backs(const std::filesystem::path& originals_folder);

}  // namespace tessaweave
