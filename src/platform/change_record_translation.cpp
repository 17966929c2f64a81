/*
 * Turns change records into folder events by way of one pending rename and a set of known folders.
 * A record first settles any old name still waiting, then is handled by its action, so one call
 * can deliver two events. Creations and renames keep the folder set current, and removals read it
 * because the disk can no longer say what the entry was. The result of the delivery callback is
 * passed back to the caller as the signal to go on or end.
 */
#include "platform/change_record_translation.h"

#include <utility>
#include <vector>

namespace tessaweave::platform {

ChangeRecordTranslator::ChangeRecordTranslator(std::string root, IsDirectoryNow is_directory_now, Deliver deliver)
    : root_(std::move(root)), is_directory_now_(std::move(is_directory_now)), deliver_(std::move(deliver)) {}

bool ChangeRecordTranslator::translate(const ChangeRecord& record) {
  if (pending_ && record.action != ChangeAction::renamed_new_name) {
    // Copied because reset() destroys the stored value that moved_out still needs.
    const PendingMove move = *pending_;
    pending_.reset();
    if (!moved_out(move)) return false;
  }
  const std::string& rel = record.name;
  if (rel.empty()) return true;
  const std::string path = full_path(rel);
  switch (record.action) {
    case ChangeAction::added:
      return created(rel);
    case ChangeAction::modified:
      return deliver_({FolderEventKind::modified, path, {}, is_known_folder(rel)});
    case ChangeAction::removed: {
      // Looked up before forget_tree, which erases this very name.
      const bool is_dir = is_known_folder(rel);
      if (is_dir) forget_tree(rel);
      return deliver_({FolderEventKind::deleted, path, {}, is_dir});
    }
    case ChangeAction::renamed_old_name:
      pending_ = PendingMove{rel, is_known_folder(rel)};
      return true;
    case ChangeAction::renamed_new_name: {
      if (!pending_) return created(rel);  // its old name was lost: the entry is new to us
      const PendingMove from = *pending_;
      pending_.reset();
      const bool is_dir = from.is_directory || is_directory_now_(rel);
      if (is_dir) {
        rename_tree(from.rel, rel);
        // Covers a folder the set did not know under its old name, which rename_tree has nothing
        // to move for.
        folders_.insert(rel);
      }
      return deliver_({FolderEventKind::moved, full_path(from.rel), path, is_dir});
    }
    case ChangeAction::other:
      break;
  }
  return true;
}

bool ChangeRecordTranslator::give_up_waiting() {
  if (!pending_) return true;
  const PendingMove move = *pending_;
  pending_.reset();
  return moved_out(move);
}

bool ChangeRecordTranslator::moved_out(const PendingMove& move) {
  if (move.is_directory) forget_tree(move.rel);
  return deliver_({FolderEventKind::deleted, full_path(move.rel), {}, move.is_directory});
}

bool ChangeRecordTranslator::created(const std::string& rel) {
  const bool is_dir = is_directory_now_(rel);
  if (is_dir) folders_.insert(rel);
  return deliver_({FolderEventKind::created, full_path(rel), {}, is_dir});
}

void ChangeRecordTranslator::forget_tree(const std::string& rel) {
  const std::string prefix = rel + "\\";
  // In sorted order "a b" falls between "a" and "a\c", since a space sorts before a backslash, so
  // the scan ends only at a name that does not begin with `rel`.
  for (auto it = folders_.lower_bound(rel); it != folders_.end();) {
    if (*it == rel || it->compare(0, prefix.size(), prefix) == 0) {
      it = folders_.erase(it);
    } else if (it->compare(0, rel.size(), rel) == 0) {
      ++it;  // a sibling sharing the prefix, such as "a b" after "a"
    } else {
      break;
    }
  }
}

void ChangeRecordTranslator::rename_tree(const std::string& from, const std::string& to) {
  const std::string prefix = from + "\\";
  // Collected first, since changing the set inside the loop would invalidate its iterator or visit
  // new names. From "a" to "b", "a\c" keeps "\c" and becomes "b\c".
  std::vector<std::string> moved;
  for (const auto& rel : folders_) {
    if (rel == from || rel.compare(0, prefix.size(), prefix) == 0) moved.push_back(rel);
  }
  for (const auto& rel : moved) {
    folders_.erase(rel);
    folders_.insert(to + rel.substr(from.size()));
  }
}

}  // namespace tessaweave::platform
