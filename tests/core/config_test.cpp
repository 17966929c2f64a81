/*
 * Checks the configuration store against real files in temporary folders, along with the free
 * functions it rests on: parsing and formatting the text, looking up dotted keys, and choosing the
 * base folder. Most store tests write a config.json first, build a Config on the folder, and then
 * compare three things separately: what was printed, what the document in memory holds, and which
 * bytes are on disk. That split matters because loading happens in the constructor, set() changes
 * memory alone, and the file changes only on a first start or through save_config(). Standard
 * output is captured while a store is built, since load errors are reported there and not thrown.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base_folder.h"
#include "core/env_settings.h"
#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/home_folder.h"
#include "support/test_support.h"

namespace tessaweave {

// The default tree, which only the store itself builds.
struct ConfigTestAccess {
  // Reached through a static call, so a test can get the expected tree without building a store
  // and without keeping its own copy of the defaults.
  static nlohmann::ordered_json default_config() { return Config::_get_default_config(); }
};
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The same path is written inside the default_config.json fixture, so the two must change
// together.
constexpr const char* kHome = "/home/tester";

// The entries of `folder`, sorted: a save's temporary file shows up here.
std::vector<std::string> names_in(const fs::path& folder) {
  // A directory iterator gives entries in no specified order, so the names are sorted to compare
  // equal to a fixed list; expected lists must therefore be written in sorted order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, and the default watch folder is derived from it, so
  // it has to be set before a test body builds a store or asks for that folder.
  void SetUp() override { platform::set_environment_value(test::kHomeVariable, kHome); }

  // Builds a store in `dir`, returning what it printed on standard output.
  std::string create(std::unique_ptr<Config>& out) {
    // GoogleTest allows one capture of standard output at a time, so this must not be called while
    // another is open. If the constructor throws, the closing call below is skipped, which is why
    // the test that expects a throw does its own capturing.
    testing::internal::CaptureStdout();
    out = std::make_unique<Config>(dir.path());
    return testing::internal::GetCapturedStdout();
  }

  test::TempDir dir;
};

TEST_F(ConfigTest, FirstStartWritesTheDefaultFileByteForByteAndMakesTheFolders) {
  std::unique_ptr<Config> config;
  EXPECT_EQ(create(config), "");
  EXPECT_TRUE(config->initialized());
  // The fixture names the default watch folder with forward slashes; Windows joins the
  // home folder's parts with backslashes, and ends its lines with CR LF.
  std::string expected = test::read_file(test::fixtures_dir() / "config/default_config.json");
  // Dumping through json yields the path with its quotes and escapes, as it stands in the file; a
  // backslash in a Windows path is doubled there, so a plain string would not match.
  const std::string fixture_folder =
      json(std::string(kHome) + "/AppData/Roaming/Adobe/CEP/extensions/com.tessaweave.panel/god").dump();
  const std::string native_folder = json(utf8_from_path(default_watch_folder())).dump();
  // The fixture must contain the path: if find() came back with npos, replace() would throw
  // std::out_of_range. Line ends are converted afterwards, on the finished text.
  expected.replace(expected.find(fixture_folder), fixture_folder.size(), native_folder);
  EXPECT_EQ(test::read_file(dir / "config.json"), test::native_text(expected));
  EXPECT_TRUE(fs::is_directory(dir / "assets"));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_EQ(config->logs_dir(), dir / "logs");
  EXPECT_EQ(config->assets_dir(), dir / "assets");
  EXPECT_EQ(config->document(), ConfigTestAccess::default_config());
}

TEST(ConfigText, WriterMatchesTheReferenceLayoutForEveryKindOfValue) {
  // Made by Python's json module: empties, lists of one, non-ASCII, escapes, numbers.
  const std::string reference = test::read_file(test::fixtures_dir() / "config/mixed.json");
  // Parsing and writing back can only give the same bytes because ordered_json keeps members in
  // the order they were read; a sorting json type would reorder them.
  const json document = parse_config_text(reference);
  EXPECT_EQ(format_config_text(document, "\n"), reference);
  std::string crlf;
  // Puts a CR before each real line feed. A line feed inside a JSON string is written as a
  // backslash and an n, so it is not affected by this or by the writer's choice of line end.
  for (char c : reference) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(format_config_text(document, "\r\n"), crlf);
}

TEST(ConfigText, WriterRefusesTextThatIsNotUtf8) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. The failure must come out as ConfigError, the
  // type callers of the store handle, and not as the json library's own exception.
  EXPECT_THROW(format_config_text(json{{"bad", std::string("\xff\xfe")}}, "\n"), ConfigError);
}

// The document, default and expected fields are JSON text, so a string value needs its own quotes
// inside the literal, while the key is a plain dotted path. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct GetCase {
  const char* name;
  const char* document;
  const char* key;
  const char* default_value;
  const char* expected;
};

class ConfigGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(ConfigGet, WalksTheDocument) {
  const GetCase& c = GetParam();
  EXPECT_EQ(config_get(json::parse(c.document), c.key, json::parse(c.default_value)), json::parse(c.expected));
}

// A missing part is replaced by the default, and the walk goes on inside it. With {} and the key
// a.b, "a" is missing, so {"b":5} steps in and "b" gives 5; with a.c, "c" is missing there too, so
// the whole default comes back. A value that is not a map ends the walk with the default, and
// lists are not indexed, so a.0 gives 7. A stored null counts as present. The key "." splits into
// two empty names, which are valid members.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigGet,
    ::testing::Values(
        GetCase{"PresentList", R"({"monitoring":{"file_types":["*"]}})", "monitoring.file_types", "[]", R"(["*"])"},
        GetCase{"PresentMap", R"({"app":{"name":"T"}})", "app", "null", R"({"name":"T"})"},
        GetCase{"MissingLeaf", R"({"app":{}})", "app.name", R"("Tessaweave")", R"("Tessaweave")"},
        GetCase{"StoredNullIsNotDefault", R"({"monitoring":{"recursive":null}})", "monitoring.recursive", "true",
                "null"},
        GetCase{"ThroughText", R"({"monitoring":"x"})", "monitoring.file_types", R"(["*.png"])", R"(["*.png"])"},
        GetCase{"ThroughList", R"({"a":[1,2]})", "a.0", "7", "7"},
        GetCase{"ThroughNull", R"({"a":null})", "a.b", "7", "7"},
        GetCase{"DocumentIsList", R"([1,2])", "app.name", R"("d")", R"("d")"},
        GetCase{"DocumentIsText", R"("text")", "text", "1", "1"},
        GetCase{"DefaultMapIsWalkedInto", R"({})", "a.b", R"({"b":5})", "5"},
        GetCase{"DefaultMapMissingMemberGivesDefault", R"({})", "a.c", R"({"b":5})", R"({"b":5})"},
        GetCase{"DefaultMapDeeperWalk", R"({})", "a.b.c", R"({"b":{"c":1}})", "1"},
        GetCase{"DefaultScalarStopsWalk", R"({})", "a.b", "3", "3"},
        GetCase{"EmptyParts", R"({"":{"":4}})", ".", "0", "4"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ConfigTest, SetCreatesMissingMapsAtTheEndAndRefusesToRunThroughNonMaps) {
  test::write_file(dir / "config.json", R"({"app": {"name": "X"}, "monitoring": "text"})");
  std::unique_ptr<Config> config;
  EXPECT_EQ(create(config), "");

  // Neither "ui" nor "theme" exists yet, so both maps are made on the way, and "ui" lands after
  // "monitoring". The dump below checks this order as well as the values.
  config->set("ui.theme.accent", "blue");
  config->set("app.name", "Y");  // replaces in place
  EXPECT_EQ(config->document().dump(), R"({"app":{"name":"Y"},"monitoring":"text","ui":{"theme":{"accent":"blue"}}})");

  // Copied before the two refused calls, to show that a failed set leaves no half-made maps
  // behind.
  const json before = config->document();
  try {
    config->set("monitoring.watch_folder", "/x");
    FAIL() << "set through a text must fail";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "cannot set 'monitoring.watch_folder': 'monitoring' holds a string, not a map");
  }
  // The accent set earlier is the text "blue", so nothing can be stored beneath it.
  EXPECT_THROW(config->set("ui.theme.accent.shade", 1), ConfigError);
  EXPECT_EQ(config->document(), before);
  // Even the successful sets have not reached the disk, because only save_config() writes them.
  EXPECT_EQ(test::read_file(dir / "config.json"), R"({"app": {"name": "X"}, "monitoring": "text"})");
}

// A list is valid JSON, so it loads without a message and is kept, not swapped for the defaults.
// Readers then find no members and use their fallbacks, while set() has no map to write into.
TEST_F(ConfigTest, ListDocumentGivesDefaultsAndRefusesSet) {
  test::write_file(dir / "config.json", "[1, 2]");
  std::unique_ptr<Config> config;
  EXPECT_EQ(create(config), "");
  EXPECT_EQ(config->get("logging.level", "INFO"), "INFO");
  EXPECT_EQ(config->app_name(), "Tessaweave");
  EXPECT_THROW(config->set("monitoring.watch_folder", "/x"), ConfigError);
  EXPECT_EQ(config->document(), json::parse("[1, 2]"));
}

// Defaults are not merged into a file that loads: each reader supplies its own fallback, and the
// file is not filled in or rewritten.
TEST_F(ConfigTest, EmptyObjectGivesEveryReaderItsFallbackAndStaysAsItIs) {
  test::write_file(dir / "config.json", "{}");
  std::unique_ptr<Config> config;
  EXPECT_EQ(create(config), "");
  EXPECT_EQ(config->app_name(), "Tessaweave");
  EXPECT_EQ(config->app_version(), "1.0.0");
  EXPECT_EQ(config->watch_folder(), default_watch_folder());
  EXPECT_EQ(config->get("monitoring.file_types", json::array({"*.png"})), json::array({"*.png"}));
  EXPECT_TRUE(config->keep_metadata());
  EXPECT_EQ(test::read_file(dir / "config.json"), "{}");
}

TEST_F(ConfigTest, KeepMetadataIsOffOnlyWhenTheFileSaysSo) {
  // The number 0 turns the setting off just like false, while a missing member leaves it on. Only
  // the first entry spells out std::pair; it fixes the element type for the bare braces after it.
  for (const auto& [text, on] : {std::pair{R"({"pipeline": {"keep_metadata": false}})", false},
                                 {R"({"pipeline": {"keep_metadata": 0}})", false},
                                 {R"({"pipeline": {"keep_metadata": true}})", true},
                                 {R"({"pipeline": {}})", true}}) {
    test::write_file(dir / "config.json", text);
    std::unique_ptr<Config> config;
    create(config);
    EXPECT_EQ(config->keep_metadata(), on) << text;
  }
}

TEST_F(ConfigTest, AccessorsReadTheStoreWithTheirFallbacks) {
  test::write_file(dir / "config.json",
                   R"({"app": {"name": "Studio", "version": "2.1"}, "monitoring": {"watch_folder": "default"}})");
  std::unique_ptr<Config> config;
  create(config);
  EXPECT_EQ(config->app_name(), "Studio");
  EXPECT_EQ(config->app_version(), "2.1");
  // The stored word "default" stands for the default folder and is not taken as a relative path.
  // The expected path is spelled out here so that the rule itself is checked, not just compared
  // with default_watch_folder().
  EXPECT_EQ(config->watch_folder(),
            platform::home_folder() / "AppData/Roaming/Adobe/CEP/extensions/com.tessaweave.panel/god");
  config->set("monitoring.watch_folder", "/data/in");
  EXPECT_EQ(config->watch_folder(), fs::path("/data/in"));
}

TEST_F(ConfigTest, ArabicFolderIsSavedAsLettersAndReadBack) {
  std::unique_ptr<Config> config;
  create(config);
  const std::string folder = "/home/tester/الصور الجديدة";
  config->set("monitoring.watch_folder", folder);
  config->set("extra.empty", json::object());
  ASSERT_TRUE(config->save_config());

  const std::string text = test::read_file(dir / "config.json");
  EXPECT_NE(text.find(test::native_text("\"watch_folder\": \"/home/tester/الصور الجديدة\",\n")), std::string::npos)
      << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  // The new map comes last, an empty map stays on one line as {}, and no line end follows the
  // closing brace.
  EXPECT_TRUE(text.ends_with(test::native_text("  \"extra\": {\n    \"empty\": {}\n  }\n}"))) << text;
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));

  std::unique_ptr<Config> again;
  EXPECT_EQ(create(again), "");
  EXPECT_EQ(again->watch_folder(), path_from_utf8(folder));
}

struct BrokenCase {
  const char* name;
  std::string content;
  const char* reason;  // what the printed message must mention
};

// Adds the parameter through WithParamInterface because TestWithParam derives from ::testing::Test
// itself, which would give this class two Test bases next to ConfigTest.
class ConfigBrokenFile : public ConfigTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(ConfigBrokenFile, FallsBackToDefaultsLeavesTheFileAndSaysWhy) {
  const BrokenCase& c = GetParam();
  test::write_file(dir / "config.json", c.content);
  std::unique_ptr<Config> config;
  const std::string printed = create(config);
  EXPECT_TRUE(printed.starts_with("Error loading configuration: ")) << printed;
  EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
  // Exactly one line: the first line feed found must also be the last character.
  EXPECT_TRUE(printed.ends_with("\n") && printed.find('\n') == printed.size() - 1) << printed;
  EXPECT_EQ(config->document(), ConfigTestAccess::default_config());
  // The user's broken file has to survive loading, so that it can still be repaired by hand.
  EXPECT_EQ(test::read_file(dir / "config.json"), c.content);
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
}

// The byte number in the Latin-1 message counts from 0: {"name": "caf takes up bytes 0 to 12, so
// 0xE9 is byte 13. ED A0 80 would encode U+D800, a surrogate, which UTF-8 forbids. The deep case
// closes all its 1500 brackets, so its depth is the only thing wrong with it.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigBrokenFile,
    ::testing::Values(BrokenCase{"ByteOrderMark", "\xEF\xBB\xBF{\"app\": {}}", "byte-order mark"},
                      BrokenCase{"LineComment", "{\n  // note\n  \"app\": {}\n}", "parse error"},
                      BrokenCase{"BlockComment", "{/* note */}", "parse error"},
                      BrokenCase{"TrailingComma", "{\"a\": [1, 2,],}", "parse error"},
                      BrokenCase{"Latin1Text", "{\"name\": \"caf\xE9\"}", "not valid UTF-8 (byte 13 is 0xE9)"},
                      BrokenCase{"EncodedSurrogate", "{\"name\": \"\xED\xA0\x80\"}", "not valid UTF-8"},
                      BrokenCase{"Empty", "", "unexpected end of input"},
                      BrokenCase{"NotJson", "monitoring = yes", "parse error"},
                      BrokenCase{"TooDeep", std::string(1500, '[') + std::string(1500, ']'), "deeper than 1000"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ConfigTest, BrokenFileIsReplacedByDefaultsAtTheNextSave) {
  test::write_file(dir / "config.json", "\xEF\xBB\xBF{}");
  std::unique_ptr<Config> config;
  create(config);
  config->set("monitoring.watch_folder", "/picked");
  ASSERT_TRUE(config->save_config());
  // The save writes the whole default tree plus the one change, so nothing of the broken file
  // remains. Assigning to an existing member keeps its place, and the byte comparison depends on
  // that.
  json expected = ConfigTestAccess::default_config();
  expected["monitoring"]["watch_folder"] = "/picked";
  EXPECT_EQ(test::read_file(dir / "config.json"), test::native_text(format_config_text(expected, "\n")));
}

TEST_F(ConfigTest, UnreadableFileAndFailedSavesAreReportedNotThrown) {
  // One obstacle serves both halves of the test: a folder can neither be read as a file nor be
  // replaced by one.
  fs::create_directory(dir / "config.json");  // a folder where the file should be
  std::unique_ptr<Config> config;
  const std::string printed = create(config);
  EXPECT_TRUE(printed.starts_with("Error loading configuration: ")) << printed;
  EXPECT_EQ(config->document(), ConfigTestAccess::default_config());

  config->set("app.name", "Changed");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(config->save_config());
  const std::string save_printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(save_printed.starts_with("Error saving configuration: cannot replace ")) << save_printed;
  // A failed save does not roll back the document, so the change is still there for a later
  // attempt.
  EXPECT_EQ(config->app_name(), "Changed");
  // The failed save took its temporary file away: the folder holds what it held.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"assets", "config.json", "logs"}));
}

#ifndef _WIN32
// A full disk is stood in for by the file-size limit of Linux (RLIMIT_FSIZE); Windows has none.
TEST_F(ConfigTest, FailureToWriteTheDefaultFileKeepsDefaultsInMemory) {
  // config.json missing, and the disk full for the default file (726 bytes), though not
  // for the printed line that the capture of standard output keeps in a file.
  std::unique_ptr<Config> config;
  std::string printed;
  {
    // The limit is held only for this block, so the checks below run without it; 512 bytes is less
    // than the 726 that the default file needs.
    const test::FileSizeLimit limit(512);
    printed = create(config);
  }
  EXPECT_TRUE(printed.starts_with("Error saving configuration: cannot write ")) << printed;
  EXPECT_EQ(config->document(), ConfigTestAccess::default_config());
  EXPECT_FALSE(fs::exists(dir / "config.json"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"assets", "logs"}));
}
#endif

TEST_F(ConfigTest, WorkingFolderThatCannotBeMadeStopsCreation) {
  test::write_file(dir / "logs", "a file, not a folder");
  std::unique_ptr<Config> config;
  testing::internal::CaptureStdout();
  EXPECT_THROW(config = std::make_unique<Config>(dir.path()), fs::filesystem_error);
  // Called only to end the capture, which would otherwise stay open for the tests that follow; the
  // text is not needed.
  testing::internal::GetCapturedStdout();
}

// Where config.json and the logs go: the program's folder while files can be made there,
// the per-user folder of an installed copy otherwise, TESSAWEAVE_HOME above both.
TEST(BaseFolderRule, ProgramFolderWhenWritableElseThePerUserFolderElseTheOverride) {
  test::TempDir dir;
  const fs::path program = dir / "program";
  const fs::path user = dir / "data" / "tessaweave";
  fs::create_directories(program);

  BaseFolder chosen = choose_base_folder(std::nullopt, program, user);
  EXPECT_EQ(chosen.path, program);
  EXPECT_EQ(chosen.source, BaseFolder::Source::executable_folder);
  EXPECT_FALSE(fs::exists(user)) << "the per-user folder is made only when it is used";
  // Counts the entries left in the program folder, which was empty before the choice was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(program), fs::directory_iterator{}), 0)
      << "the write test leaves nothing behind";

  // Root may write anywhere, so "not writable" is a folder path that cannot hold files.
  const fs::path not_a_folder = dir / "program-file";
  test::write_file(not_a_folder, "x");
  chosen = choose_base_folder(std::nullopt, not_a_folder, user);
  EXPECT_EQ(chosen.path, user);
  EXPECT_EQ(chosen.source, BaseFolder::Source::user_data_folder);
  EXPECT_TRUE(fs::is_directory(user));

  // The program folder is still writable here, so this shows that the override comes first; its
  // folder does not exist beforehand and is chosen all the same.
  chosen = choose_base_folder(dir / "elsewhere", program, user);
  EXPECT_EQ(chosen.path, dir / "elsewhere");
  EXPECT_EQ(chosen.source, BaseFolder::Source::environment);
}

TEST(BaseFolderRule, TheEnvironmentOverrideReachesTheStore) {
  test::TempDir dir;
  platform::set_environment_value("TESSAWEAVE_HOME", utf8_from_path(dir.path()));
  const BaseFolder chosen = base_folder();
  // Cleared as soon as the choice is made and before any check, because the variable is shared by
  // the whole process and would redirect later calls of base_folder().
  platform::set_environment_value("TESSAWEAVE_HOME", std::nullopt);
  EXPECT_EQ(chosen.path, dir.path());
  testing::internal::CaptureStdout();
  // Built from the BaseFolder and not from a bare path, so the store can also tell where its
  // folder came from.
  const Config config(chosen);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(config.base_dir_source(), BaseFolder::Source::environment);
  EXPECT_TRUE(fs::exists(dir / "config.json"));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
}

}  // namespace
}  // namespace tessaweave
