#include "keeping/journal.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "keeping/detail/kept_files.h"
#include "keeping/originals_store.h"
#include "log/logger.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"

namespace tessaweave {

namespace fs = std::filesystem;
using namespace detail;

JournalEntry OriginalsStore::begin_write(const KeptOriginal& original, std::span<const std::uint8_t> new_content,
                                         const std::optional<platform::FileIdentity>& writing) const {
  const fs::path journal = journal_folder();
  nlohmann::json facts;
  put_path(facts, "original", original.stored);
  put_path(facts, "target", original.target);
  if (original.temporary) facts["temporary"] = true;
  facts["new_size"] = new_content.size();
  facts["new_sha256"] = sha256_hex(new_content);
  if (writing) {
    facts["volume"] = writing->volume;
    facts["index"] = writing->index;
  }
  const std::string text = facts.dump(2) + "\n";

  make_private_folder(journal);
  fs::path entry;
  platform::OpenFile file = create_unique(
      journal, [stamp = unique_stamp()](int n) { return fmt::format("{}-{}.json", stamp, n); }, entry);
  std::error_code ec;
  const auto fail = [&](const std::string& why) {
    std::error_code ignored;
    file.close(ignored);
    fs::remove(entry, ignored);
    throw std::runtime_error(fmt::format("cannot write {}: {}", shown(entry), why));
  };
  // Locked before it has content: a restore that finds it empty and unlocked takes it for
  // one cut off before its write began.
  if (!file.try_lock(ec)) fail(ec ? ec.message() : "another program holds it");
  // A restore may have removed the empty entry between its creation and the lock.
  const platform::FileIdentity held = file.identity(ec);
  const std::optional<platform::FileIdentity> named = platform::identify_file(entry);
  if (ec || !named || !platform::same_file(*named, held)) fail("it was removed meanwhile");
  file.write_at(0, text.data(), text.size(), ec);
  if (!ec) file.flush_to_disk(ec);
  if (!ec) ec = platform::flush_folder(journal);
  if (ec) fail(ec.message());
  JournalEntry made(entry, std::move(file));
  if (original.temporary) made.temporary_copy_ = original.stored;
  return made;
}

void OriginalsStore::finish_write(JournalEntry& entry) const {
  std::error_code ec;
  fs::remove(entry.path_, ec);
  if (!ec) ec = platform::flush_folder(entry.path_.parent_path());
  if (ec) {
    // Left behind, the entry would put the original back at the next start, so its
    // temporary copy stays too.
    logger().warning(fmt::format("Cannot remove the journal entry {}: {}", shown(entry.path_), ec.message()));
  } else if (!entry.temporary_copy_.empty()) {
    fs::remove(entry.temporary_copy_, ec);
  }
  std::error_code ignored;
  entry.file_.close(ignored);
  entry.path_.clear();
  entry.temporary_copy_.clear();
}

}  // namespace tessaweave
