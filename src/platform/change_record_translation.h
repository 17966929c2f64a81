#pragma once
// Change records into folder events, for a notifier whose system reports each change as
// one record of an action and the entry's path below the watch folder (Windows'
// ReadDirectoryChangesW). The same on every system, so that it is tested everywhere.
//
// The records use backslashes between names. A rename comes as an old-name record
// directly followed by its new-name record; an old name left waiting is reported as
// deleted (moved out of the watch) once another record comes or the notifier gives up
// waiting. The records say nothing about folders, so the translator keeps the set of
// folders it knows, to tell a deleted or renamed folder from a file.
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/folder_watcher.h"

namespace tessaweave::platform {

enum class ChangeAction {
  added,
  removed,
  modified,
  renamed_old_name,
  renamed_new_name,
  other,  // anything else the system reports: ignored
};

struct ChangeRecord {
  ChangeAction action = ChangeAction::other;
  std::string name;  // the entry's path below the watch folder, UTF-8
};

class ChangeRecordTranslator {
 public:
  // Whether the entry at a relative path is a folder now (asked only for entries that
  // are new to the translator).
  using IsDirectoryNow = std::function<bool(const std::string& rel)>;
  // Hands one event on; false when no further event is to be delivered.
  using Deliver = std::function<bool(const FolderEvent&)>;

  // `root`: the watch folder as events name it, without a trailing separator.
  ChangeRecordTranslator(std::string root, IsDirectoryNow is_directory_now, Deliver deliver);

  // A folder already there when the watch began (relative path).
  void add_known_folder(const std::string& rel) { folders_.insert(rel); }
  bool is_known_folder(const std::string& rel) const { return folders_.count(rel) > 0; }

  // False when delivery is to end.
  bool translate(const ChangeRecord& record);

  // An old name is waiting for its new name.
  bool waiting() const { return pending_.has_value(); }
  // The waited-for new name did not come: the entry left the watch. False when delivery
  // is to end.
  bool give_up_waiting();
  // Records were lost: an old name waiting is forgotten, nothing is reported for it.
  void forget_waiting() { pending_.reset(); }

  // The root joined with a relative path.
  std::string full_path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "\\" + rel; }

 private:
  struct PendingMove {
    std::string rel;
    bool is_directory = false;
  };

  bool moved_out(const PendingMove& move);
  bool created(const std::string& rel);
  void forget_tree(const std::string& rel);
  void rename_tree(const std::string& from, const std::string& to);

  std::string root_;
  IsDirectoryNow is_directory_now_;
  Deliver deliver_;
  std::set<std::string> folders_;  // relative paths of the folders below the root
  std::optional<PendingMove> pending_;
};

}  // namespace tessaweave::platform
