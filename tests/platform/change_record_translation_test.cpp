// Change records (as ReadDirectoryChangesW reports them) into folder events: rename
// pairing, old names left waiting, and the folders the translator keeps track of.
#include "platform/change_record_translation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tessaweave::platform {
namespace {

using A = ChangeAction;

// One event as "kind path[ -> path][ /]", the slash marking a folder.
std::string text_of(const FolderEvent& e) {
  static const char* names[] = {"created", "modified", "deleted", "moved"};
  return std::string(names[static_cast<int>(e.kind)]) + " " + e.src_path +
         (e.dest_path.empty() ? "" : " -> " + e.dest_path) + (e.is_directory ? " /" : "");
}

struct Case {
  const char* name;
  std::vector<std::string> known_folders;  // there when the watch began
  std::set<std::string> folders_now;       // what is_directory_now answers true for
  std::vector<ChangeRecord> records;
  bool give_up_waiting_at_end;
  std::vector<std::string> events;
};

class Translation : public ::testing::TestWithParam<Case> {};

TEST_P(Translation, GivesTheEvents) {
  const Case& c = GetParam();
  std::vector<std::string> events;
  ChangeRecordTranslator translator(
      "C:\\w", [&](const std::string& rel) { return c.folders_now.count(rel) > 0; },
      [&](const FolderEvent& e) {
        events.push_back(text_of(e));
        return true;
      });
  for (const auto& rel : c.known_folders) translator.add_known_folder(rel);
  for (const auto& record : c.records) EXPECT_TRUE(translator.translate(record));
  if (c.give_up_waiting_at_end) {
    EXPECT_TRUE(translator.give_up_waiting());
  }
  EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Records, Translation,
    ::testing::Values(
        Case{"AddedModifiedRemoved",
             {},
             {"d"},
             {{A::added, "a.png"},
              {A::added, "d"},
              {A::modified, "a.png"},
              {A::modified, "d"},
              {A::removed, "d"},
              {A::removed, "a.png"}},
             false,
             {"created C:\\w\\a.png", "created C:\\w\\d /", "modified C:\\w\\a.png", "modified C:\\w\\d /",
              "deleted C:\\w\\d /", "deleted C:\\w\\a.png"}},
        Case{"RenamePairBecomesOneMove",
             {},
             {},
             {{A::renamed_old_name, "a.tmp"}, {A::renamed_new_name, "a.png"}},
             false,
             {"moved C:\\w\\a.tmp -> C:\\w\\a.png"}},
        // An old name that no new name follows left the watch; the record after it still counts.
        Case{"OldNameWithoutNewNameIsDeletedBeforeTheNextRecord",
             {},
             {},
             {{A::renamed_old_name, "a.png"}, {A::added, "b.png"}},
             false,
             {"deleted C:\\w\\a.png", "created C:\\w\\b.png"}},
        Case{"OldNameStillWaitingWhenTheWaitEnds",
             {"sub"},
             {},
             {{A::renamed_old_name, "sub"}},
             true,
             {"deleted C:\\w\\sub /"}},
        Case{"NewNameWithoutOldNameIsCreated", {}, {"d"}, {{A::renamed_new_name, "d"}}, false, {"created C:\\w\\d /"}},
        // A renamed folder takes its subfolders along: under the new name they are still folders.
        Case{"RenamedFolderKeepsItsSubfolders",
             {"a", "a\\b"},
             {},
             {{A::renamed_old_name, "a"}, {A::renamed_new_name, "c"}, {A::removed, "c\\b"}, {A::removed, "a\\b"}},
             false,
             {"moved C:\\w\\a -> C:\\w\\c /", "deleted C:\\w\\c\\b /", "deleted C:\\w\\a\\b"}},
        // A file renamed to a name that is a folder now (the system renamed a folder it did not report).
        Case{"NewNameThatIsAFolderIsAFolderMove",
             {},
             {"new"},
             {{A::renamed_old_name, "old"}, {A::renamed_new_name, "new"}, {A::modified, "new"}},
             false,
             {"moved C:\\w\\old -> C:\\w\\new /", "modified C:\\w\\new /"}},
        // A deleted folder forgets its subfolders but not a sibling sharing its name's start.
        Case{"DeletedFolderForgetsItsTreeOnly",
             {"a", "a\\x", "a b"},
             {},
             {{A::removed, "a"}, {A::modified, "a\\x"}, {A::modified, "a b"}},
             false,
             {"deleted C:\\w\\a /", "modified C:\\w\\a\\x", "modified C:\\w\\a b /"}},
        // Records for the watch folder itself (empty name) and unknown actions are no events,
        // but they end an old name's wait.
        Case{"EmptyNamesAndOtherActionsAreIgnored",
             {},
             {},
             {{A::other, "a.png"}, {A::modified, ""}, {A::renamed_old_name, "b.png"}, {A::other, "c.png"}},
             false,
             {"deleted C:\\w\\b.png"}}),
    [](const ::testing::TestParamInfo<Case>& case_info) { return case_info.param.name; });

TEST(Translation, LostRecordsForgetTheWaitingOldNameAndARefusedEventEndsDelivery) {
  std::vector<std::string> events;
  bool accept = true;
  ChangeRecordTranslator translator(
      "C:\\w", [](const std::string&) { return false; },
      [&](const FolderEvent& e) {
        events.push_back(text_of(e));
        return accept;
      });
  EXPECT_TRUE(translator.translate({A::renamed_old_name, "a.png"}));
  EXPECT_TRUE(translator.waiting());
  translator.forget_waiting();
  EXPECT_FALSE(translator.waiting());
  EXPECT_TRUE(translator.give_up_waiting());
  EXPECT_TRUE(translator.translate({A::renamed_new_name, "b.png"}));
  EXPECT_EQ(events, std::vector<std::string>{"created C:\\w\\b.png"});

  accept = false;
  EXPECT_FALSE(translator.translate({A::added, "c.png"}));
  EXPECT_TRUE(translator.translate({A::renamed_old_name, "c.png"}));
  EXPECT_FALSE(translator.give_up_waiting());
}

}  // namespace
}  // namespace tessaweave::platform
