#pragma once
// The journal of overwrites in progress: before a file is written over, an entry under
// originals/journal/ names its kept original and what the new content will be; it is
// removed once the new content is on the disk. An entry that survives names a write that
// was cut off (a crash, a power loss), and the next start puts the original back
// (interrupted_write_restore.h). OriginalsStore::begin_write and finish_write make and
// remove entries (journal.cpp).
#include <filesystem>
#include <utility>

#include "platform/open_file.h"

namespace tessaweave {

class OriginalsStore;

// A journal entry in force. Its file stays locked while the object lives, so that a restore
// run meanwhile by another program (a second start, the command line) leaves the write alone;
// the lock ends with the process however it ends, so a cut-off write is restored.
class JournalEntry {
 public:
  JournalEntry() = default;
  JournalEntry(std::filesystem::path path, platform::OpenFile file) : path_(std::move(path)), file_(std::move(file)) {}
  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  friend class OriginalsStore;
  std::filesystem::path path_;
  std::filesystem::path temporary_copy_;
  platform::OpenFile file_;
};

}  // namespace tessaweave
