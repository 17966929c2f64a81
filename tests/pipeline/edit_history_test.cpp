// The edit history: the record store on real files (tolerant reading, a torn last line,
// two processes appending at once, the sweep with the originals), the records edit jobs
// leave for each way they end, and restoring a kept original from a record.
#include "keeping/edit_history.h"

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "log/logger.h"
#include "pipeline/edit_job.h"
#include "pipeline/pipeline_test_support.h"
#include "edit_service.h"
#include "keeping/restore_original.h"
#include "platform/child_process.h"
#include "support/child_role.h"
#include "support/test_support.h"
#include "support/wine.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;
using test::PlayedReply;
using test::RecordingView;
using test::ReplayServer;
using test::TempDir;

// The code that `EditJobRecordTest` hands to its view before each test. The tests search whole
// stored lines for this exact text, so it must be long and distinctive enough never to turn up by
// chance in a path, a digest or a message.
const std::string kCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kEndpoint = "/api/v1/image-editor.php";

// Gives a complete `saved` record for a photo that need not exist. It starts 1.5 s before it ends,
// and the command test later looks for that duration as " 1.5 s " in the printed line, so changing
// the offset breaks that test. The id is made from the start time.
EditRecord sample_record(const std::string& name, EditRecord::Clock::time_point ended = EditRecord::Clock::now()) {
  EditRecord r;
  r.started = ended - 1500ms;
  r.ended = ended;
  r.id = EditRecord::new_id(r.started);
  r.file = std::filesystem::path("/photos") / path_from_utf8(name);
  r.instruction = "make it greyscale";
  r.instruction_source = "description";
  r.outcome = EditOutcome::saved;
  r.format = "JPEG";
  r.size_before = 1000;
  r.size_after = 900;
  return r;
}

// The exact bytes an append is expected to leave in the file: compact JSON and one newline. The
// read offsets and the check after the sweep are computed from this string, so it has to match
// what `append` writes byte for byte.
std::string line_of(const EditRecord& r) { return record_to_json(r).dump() + "\n"; }

// Binary mode keeps "\n" as one byte on Windows too; the expected offsets would be wrong
// otherwise. The stream is a temporary, so the file is flushed and closed when the statement ends
// and can be read right after.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the order of the read, so one comparison checks both which records came through and in
// what sequence.
std::vector<std::string> files_of(const HistoryRead& read) {
  std::vector<std::string> names;
  for (const auto& s : read.records) names.push_back(s.record.file.filename().string());
  return names;
}

TEST(EditRecordJson, RoundTripsEveryFieldAndRefusesWhatIsNotARecord) {
  EditRecord r = sample_record("صورة طويلة.png");
  r.outcome = EditOutcome::failed;
  // A failed edit has no format and no size afterwards. The missing size must come back as
  // missing, not as zero.
  r.format.clear();
  r.failure = EditFailure::download_failed;
  r.message = "Failed to download image: 404";
  r.size_after.reset();
  r.sent_digest = content_digest(std::vector<std::uint8_t>{1, 2, 3});
  r.original = "/base/originals/2026-12-16/010203-1_x.png";
  r.retry_of = "123-abc-0";
  // Goes through text and back rather than handing over the JSON object, so quoting and the
  // non-ASCII file name are tested as well.
  const EditRecord back = record_from_json(nlohmann::json::parse(record_to_json(r).dump()));
  EXPECT_EQ(back.id, r.id);
  // Both sides are cut to milliseconds because the clock can be finer than the stored time.
  EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(back.started),
            std::chrono::floor<std::chrono::milliseconds>(r.started));
  EXPECT_EQ(back.file, r.file);
  EXPECT_EQ(back.outcome, EditOutcome::failed);
  EXPECT_EQ(back.failure, EditFailure::download_failed);
  EXPECT_EQ(back.message, r.message);
  EXPECT_EQ(back.size_before, 1000u);
  EXPECT_FALSE(back.size_after);
  // A digest starts with the number of bytes it covers: the three bytes above must give "3:"
  // followed by the rest.
  EXPECT_EQ(back.sent_digest, "3:" + r.sent_digest.substr(2));
  EXPECT_EQ(back.original, r.original);
  EXPECT_EQ(back.retry_of, r.retry_of);

  // In turn: not an object, an object without the needed fields, a time that is no time, and an
  // outcome with an unknown name. The last two are wrong in that one value alone. The JSON
  // library's own exceptions do not derive from `std::runtime_error`, so letting one of them
  // through would fail here.
  for (
      const char* bad :
      {R"([1,2])", R"({"id":"x"})",
       R"({"id":"x","started":"yesterday","ended":"2026-12-16T00:00:00.000Z","file":"/a","outcome":"saved"})",
       R"({"id":"x","started":"2026-12-16T00:00:00.000Z","ended":"2026-12-16T00:00:00.000Z","file":"/a","outcome":"lost"})"}) {
    EXPECT_THROW(record_from_json(nlohmann::json::parse(bad)), std::runtime_error) << bad;
  }
}

// The code stands in three fields and twice in the message, so replacing only the first
// occurrence, or only the message, would fail.
TEST(EditRecordJson, TheSecretIsReplacedInEveryText) {
  EditRecord r = sample_record("a.png");
  r.instruction = "use " + kCode;
  r.message = "Unknown access code " + kCode + " (" + kCode + ")";
  r.file = "/photos/" + kCode + ".png";
  // Searches the serialised line rather than single fields, since that line is what reaches the
  // disk.
  const std::string line = record_to_json(r.without_secret(kCode)).dump();
  EXPECT_EQ(line.find(kCode), std::string::npos) << line;
  EXPECT_NE(line.find("Unknown access code [hidden] ([hidden])"), std::string::npos) << line;
}

// What a reader makes of the file as it lies on the disk.
TEST(EditHistoryStore, ReadsTolerantly) {
  const std::string a = line_of(sample_record("a.png"));
  const std::string b = line_of(sample_record("b.png"));
  // Ends with a newline, so it is a finished line that cannot be parsed and counts as skipped. A
  // line without its newline is treated differently: it is not counted, and the read stops before
  // it.
  const std::string damaged = "{\"id\": \"x\", garbage\n";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> files;
    std::size_t skipped;
    std::size_t end;  // where the next read continues
  };
  // `end` is a byte offset just past the last finished line. In the third case `a` already ends in
  // "\n", so the "\r\n" after it makes a line holding a lone CR, which is blank and not damaged: 1
  // + a + 2 + b bytes. In the last two cases `end` stays at the start of the unfinished line, so a
  // later read gets it whole, even when only the newline is missing.
  const std::vector<Case> cases = {
      {"empty", "", {}, 0, 0},
      {"two records", a + b, {"a.png", "b.png"}, 0, a.size() + b.size()},
      {"blank and CRLF-ended lines", "\n" + a + "\r\n" + b, {"a.png", "b.png"}, 0, 1 + a.size() + 2 + b.size()},
      {"damaged line in the middle", a + damaged + b, {"a.png", "b.png"}, 1, a.size() + damaged.size() + b.size()},
      {"record of an unknown shape", a + "[]\n" + b, {"a.png", "b.png"}, 1, a.size() + 3 + b.size()},
      {"unfinished last line", a + b.substr(0, 40), {"a.png"}, 0, a.size()},
      {"last line complete but for its end", a + b.substr(0, b.size() - 1), {"a.png"}, 0, a.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no case sees the file of the one before.
    TempDir dir;
    write_text(dir.path() / kHistoryFileName, c.text);
    const HistoryRead read = EditHistory(dir.path()).read();
    EXPECT_EQ(files_of(read), c.files);
    EXPECT_EQ(read.skipped, c.skipped);
    EXPECT_EQ(read.end, c.end);
  }
  TempDir none;
  // A folder that was never created reads as an empty history, not as an error.
  EXPECT_TRUE(EditHistory(none.path() / "missing").read().records.empty());
}

// Follows one file through a torn write: the half line is first left alone as possibly still being
// written, and becomes a damaged line only once the next append has ended it.
TEST(EditHistoryStore, AfterATornLastLineTheNextAppendStaysWhole) {
  TempDir dir;
  const EditHistory history(dir.path() / "originals");
  history.append(sample_record("a.png"));
  // A kill in the middle of an append leaves half a line.
  const std::string torn = line_of(sample_record("torn.png")).substr(0, 50);
  // Written past `EditHistory`, because its own `append` would write a whole line.
  std::ofstream(history.file(), std::ios::binary | std::ios::app) << torn;
  const HistoryRead before = history.read();
  EXPECT_EQ(files_of(before), std::vector<std::string>{"a.png"});

  // This append has to end the half line before writing its own record. Otherwise the new record
  // would be glued to the torn text and lost with it.
  history.append(sample_record("b.png"));
  // Created only now, so that the single line expected below can come from nothing but the read
  // that follows.
  test::LogCapture log;
  const HistoryRead after = history.read();
  EXPECT_EQ(files_of(after), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(after.skipped, 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  // `rfind` with position 0 means "starts with". The rest of the message is not compared, as the
  // temporary folder differs from run to run.
  EXPECT_EQ(log.lines()[0].rfind("WARNING Skipping damaged line 2 of ", 0), 0u) << log.lines()[0];
  // A reader that had stopped before the torn line goes on from there.
  const HistoryRead tail = history.read(before.end);
  // `before.end` points at the start of the torn line, so this read passes over the damaged line
  // and finds only the record after it. Its own `end` still counts from the beginning of the file,
  // which is why it equals that of the full read.
  EXPECT_EQ(files_of(tail), std::vector<std::string>{"b.png"});
  EXPECT_EQ(tail.end, after.end);
}

// Both the child's loop and the parent's count use this, which keeps the two sides in step.
constexpr int kEachWriter = 150;

// One of two writers of the history in the originals folder arguments[0], named
// arguments[1]: says it is ready with the file arguments[1] + ".ready" beside the go file
// arguments[2], waits for the go file (so that both start together) and appends
// kEachWriter long records.
TW_CHILD_ROLE(append_history) {
  const EditHistory history(arguments.at(0));
  const std::string& who = arguments.at(1);
  const std::filesystem::path go = arguments.at(2);
  test::write_file(go.parent_path() / (who + ".ready"), "");
  // The exit status tells the failures apart: 2 when the go file never appeared, 1 when an append
  // threw.
  if (!test::wait_until([&] { return std::filesystem::exists(go); }, 120s)) return 2;
  int status = 0;
  for (int i = 0; i < kEachWriter; ++i) {
    EditRecord r = sample_record(fmt::format("{}-{}.png", who, i));
    // The length also identifies the record: number 0 has 3000 characters, number 149 has 3149.
    // The parent checks it against the number in the file name.
    r.instruction = std::string(3000 + i, 'x');  // long lines: a torn write would show
    // A failed append is remembered but does not stop the loop, so the other process keeps a rival
    // for the whole run.
    try {
      history.append(r);
    } catch (...) {
      status = 1;
    }
  }
  return status;
}

// The window and `tessaweave-cli run` append at the same time: every line arrives whole.
TEST(EditHistoryStore, TwoProcessesAppendingAtOnceInterleaveWholeLines) {
  TempDir dir;
  const EditHistory history(dir.path() / "originals");
  const auto go = dir.path() / "go";
  std::vector<platform::ChildProcess> children;
  for (const char* who : {"window", "cli"}) {
    children.push_back(
        test::start_child_role("append_history", {(dir.path() / "originals").string(), who, go.string()}));
  }
  // Waits for both children before letting either go. Without this the first could finish all its
  // records while the second was still starting, and nothing would be written at the same time.
  ASSERT_TRUE(test::wait_until(
      [&] {
        return std::filesystem::exists(dir.path() / "window.ready") &&
               std::filesystem::exists(dir.path() / "cli.ready");
      },
      120s));
  test::write_file(go, "");  // both children go
  for (auto& child : children) {
    const auto end = child.wait_for(120s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited_with(0));
  }
  const HistoryRead read = history.read();
  EXPECT_EQ(read.skipped, 0u);
  ASSERT_EQ(read.records.size(), 2u * kEachWriter);
  // Each writer's records are all there, in its own order.
  std::map<std::string, int> next;
  for (const auto& s : read.records) {
    const std::string name = s.record.file.filename().string();
    // The writer's name is everything before the first dash, so the names given to the children
    // must not contain one.
    const std::string who = name.substr(0, name.find('-'));
    EXPECT_EQ(name, fmt::format("{}-{}.png", who, next[who]));
    EXPECT_EQ(s.record.instruction.size(), 3000u + next[who]);
    ++next[who];
  }
  EXPECT_EQ(next["window"], kEachWriter);
  EXPECT_EQ(next["cli"], kEachWriter);
}

TEST(EditHistoryStore, OldRecordsAreSweptWithTheirOriginals) {
  if (test::running_under_wine())
    GTEST_SKIP()
        << "Wine 8 cannot rename over a file that is held open (Windows 10 1709 and later can, with POSIX semantics)";
  TempDir dir;
  const auto folder = dir.path() / "originals";
  const OriginalsStore store(folder, 30);
  const auto now = EditRecord::Clock::now();
  // 40 days is past the store's limit of 30, while the other original and its record carry the
  // present time.
  const auto old_time = now - std::chrono::days(40);
  const KeptOriginal old_original = store.keep(dir.path() / "old.png", std::vector<std::uint8_t>{1, 2}, old_time);
  const KeptOriginal new_original = store.keep(dir.path() / "new.png", std::vector<std::uint8_t>{3, 4}, now);
  const EditHistory history(folder);
  EditRecord old_record = sample_record("old.png", old_time);
  old_record.original = old_original.stored;
  EditRecord new_record = sample_record("new.png", now);
  new_record.original = new_original.stored;
  history.append(old_record);
  history.append(new_record);
  // Adds a finished damaged line and the first 30 bytes of a record without a newline. The sweep
  // must treat them differently: the first goes, the second stays.
  std::ofstream(history.file(), std::ios::binary | std::ios::app) << "damaged\n" << line_of(new_record).substr(0, 30);

  store.sweep(now);
  EXPECT_FALSE(std::filesystem::exists(old_original.stored));
  EXPECT_TRUE(std::filesystem::exists(new_original.stored));
  const HistoryRead read = history.read();
  EXPECT_EQ(files_of(read), std::vector<std::string>{"new.png"});
  // Zero because the sweep dropped the damaged line along with the old record.
  EXPECT_EQ(read.skipped, 0u);
  // The unfinished last line is left for its writer.
  const std::string text = test::read_file(history.file());
  // Compares the whole file: the kept record must come through unchanged, and the unfinished bytes
  // must still stand at the very end, where their writer could go on.
  EXPECT_EQ(text, line_of(new_record) + line_of(new_record).substr(0, 30));

  // Nothing to sweep: the file is not rewritten.
  const auto identity = std::filesystem::last_write_time(history.file());
  store.sweep(now);
  EXPECT_EQ(std::filesystem::last_write_time(history.file()), identity);
}

// Runs whole edit jobs in this process against a local server and reads back the record each one
// leaves. The photo, the originals and the history share one temporary folder, which goes with the
// test.
class EditJobRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { view_.set_api_key(kCode); }

  // Jobs write to the photo they are given, so they get a copy and the fixture itself stays as it
  // was.
  std::filesystem::path place(const std::string& fixture, const std::string& as) {
    auto target = dir_.path() / as;
    std::filesystem::copy_file(test::pipeline_fixture(fixture), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }

  // Runs one job and returns the newest record. It overwrites the endpoint, access code, time
  // limits, output and originals folder in `settings`; only the other fields, such as `retry_of`
  // and `description_source`, come from the caller. The code is taken from the view, so a test
  // changes what is sent through `view_.set_api_key`.
  EditRecord run(const std::filesystem::path& image, const std::string& description, const std::string& endpoint,
                 EditJobSettings settings = {}, std::chrono::milliseconds wait_limit = 5s) {
    std::ostringstream out;
    settings.endpoint_url = endpoint;
    settings.access_code = view_.access_code();
    settings.request_wait_limit = wait_limit;
    settings.download_wait_limit = wait_limit;
    settings.out = &out;
    settings.originals_folder = originals_;
    // The history is read straight after this call, so the record has to be written by the time
    // `process()` returns.
    EditJob(std::make_shared<ViewGate>(&view_, &out), settings, image, description).process();
    const HistoryRead read = EditHistory(originals_).read();
    EXPECT_EQ(read.skipped, 0u);
    // Reports the failure and returns an empty record, because `back()` on an empty vector is
    // undefined.
    if (read.records.empty()) {
      ADD_FAILURE() << "no record";
      return {};
    }
    // Checked for each job run through here, so all the tests of this fixture also check that the
    // code stays out of the stored line.
    EXPECT_EQ(read.records.back().line.find(kCode), std::string::npos) << read.records.back().line;
    return read.records.back().record;
  }

  TempDir dir_;
  // Must stay below `dir_`: members are initialised in the order of declaration, and this one is
  // built from it.
  std::filesystem::path originals_ = dir_.path() / "originals";
  RecordingView view_;
  ReplayServer server_;
};

TEST_F(EditJobRecordTest, ASavedEditRecordsItsFormatSizesAndKeptOriginal) {
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  // Read before the job, as the saved result replaces these bytes in place.
  const std::string before = test::read_file(photo);
  server_.serve_result();
  const auto started = EditRecord::Clock::now();
  const EditRecord r = run(photo, "Blur the background", server_.endpoint_url());

  EXPECT_EQ(r.outcome, EditOutcome::saved);
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.format, "JPEG");
  EXPECT_EQ(r.file, std::filesystem::absolute(photo));
  EXPECT_EQ(r.instruction, "Blur the background");
  EXPECT_EQ(r.instruction_source, "description");
  // The stored start has milliseconds only. If the job starts at .1237 s the record says .123,
  // which would come before an unrounded `started` of .1235.
  EXPECT_GE(r.started, std::chrono::floor<std::chrono::milliseconds>(started));
  EXPECT_GE(r.ended, r.started);
  EXPECT_EQ(r.size_before, before.size());
  EXPECT_EQ(r.size_after, std::filesystem::file_size(photo));
  // What was sent is the photo as it was before the job, while the result digest below belongs to
  // the file as it lies there now.
  EXPECT_EQ(r.sent_digest, content_digest({reinterpret_cast<const std::uint8_t*>(before.data()), before.size()}));
  EXPECT_EQ(r.result_digest, file_digest(photo));
  ASSERT_FALSE(r.original.empty());
  EXPECT_EQ(test::read_file(r.original), before);
}

TEST_F(EditJobRecordTest, EachWayOfFailingHasItsKind) {
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  // Three places a successful reply can point to, each making a later step go wrong: text instead
  // of an image, a PNG with transparency for a JPEG file, and a download that answers 404.
  server_.reply("GET", "/text", PlayedReply{200, "just text", "text/plain"});
  server_.reply("GET", "/result",
                PlayedReply{200, test::read_file(test::pipeline_fixture("result_rgba.png")), "image/png"});
  server_.reply("GET", "/gone", PlayedReply{404, "no"});
  test::SilentPort silent;
  struct Case {
    std::string name;
    std::string endpoint;
    PlayedReply reply;
    EditFailure failure;
    // An empty part is found in any message, so those cases check the kind alone.
    std::string message_part;
  };
  // The kind depends on how far the job got: refused by the service, failed while fetching the
  // result, failed while saving it, or never connected. The reply with 3000 letters and "end"
  // shows that neither the record nor the live row cuts a long message.
  const std::vector<Case> cases = {
      {"refused, the service's words echo the code", server_.endpoint_url(),
       PlayedReply{401, R"({"success":false,"error":"Unknown access code )" + kCode + R"("})"},
       EditFailure::access_code_refused, "Unknown access code [hidden]"},
      {"refused for a reason of the service's own, its long text kept whole", server_.endpoint_url(),
       PlayedReply{400, R"({"success":false,"error_code":"BAD","error":")" + std::string(3000, 'w') + R"(end"})"},
       EditFailure::refused, std::string(3000, 'w') + "end"},
      {"download failed", server_.endpoint_url(), PlayedReply{200, test::success_body(server_.url("/gone"))},
       EditFailure::download_failed, "Failed to download image: 404"},
      {"result not an image", server_.endpoint_url(), PlayedReply{200, test::success_body(server_.url("/text"))},
       EditFailure::download_failed, "not a recognised image"},
      {"not saved (an RGBA result for a JPEG)", server_.endpoint_url(),
       PlayedReply{200, test::success_body(server_.url("/result"))}, EditFailure::not_saved, ""},
      {"no connection",
       fmt::format("http://127.0.0.1:{}{}", test::refused_port(), kEndpoint),
       {},
       EditFailure::no_connection,
       ""},
  };
  // Read once for all cases: no failing job may change the photo, so its size and digest must
  // still fit after each of them.
  const std::string original = test::read_file(photo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("POST", kEndpoint, c.reply);
    const EditRecord r = run(photo, "x", c.endpoint);
    EXPECT_EQ(r.outcome, EditOutcome::failed);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    const std::vector<FileActivity> activities = view_.activities();
    ASSERT_FALSE(activities.empty());
    EXPECT_EQ(activities.back().message, r.message) << "the live row says what the record says";
    EXPECT_EQ(r.size_before, original.size());
    EXPECT_EQ(r.sent_digest, file_digest(photo)) << "the file still holds what was sent";
    // Nothing was replaced, so there is no original to keep and no result to describe.
    EXPECT_TRUE(r.original.empty());
    EXPECT_TRUE(r.result_digest.empty());
  }
  // The port takes the request but no answer comes, so the job ends by its time limit. The limit
  // is shortened to 300 ms to spare the usual 5 s.
  EXPECT_EQ(run(photo, "x", silent.url(kEndpoint), {}, 300ms).failure, EditFailure::timeout);
}

// Against the reference edit service: each refusal it can give, and the service gone
// mid-run, has its own kind and sentence in the record and in the job's last report;
// a saved edit reports each step in order, with the balance.
TEST_F(EditJobRecordTest, TheReferenceServicesFailuresHaveTheirKindsAndTheStepsAreReported) {
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  EditServiceOptions options;
  options.codes = {kCode};
  // Enough for exactly one edit: 15 - 10 leaves 5 cents, reported as "0.05", and the next edit
  // costs more than that.
  options.starting_balance_cents = 15;
  options.cost_cents = 10;
  auto service = std::make_unique<EditService>(options);
  service->start();
  const std::string endpoint = service->endpoint_url();

  const EditRecord saved = run(photo, "blur it", endpoint);
  ASSERT_EQ(saved.outcome, EditOutcome::saved);
  std::vector<ActivityState> states;
  for (const FileActivity& a : view_.activities()) {
    states.push_back(a.state);
    // The live reports carry the id of the record to come, which lets a row be matched with its
    // record.
    EXPECT_EQ(a.record_id, saved.id);
    EXPECT_EQ(a.file, saved.file);
  }
  EXPECT_EQ(states, (std::vector<ActivityState>{ActivityState::sending, ActivityState::waiting_for_service,
                                                ActivityState::writing, ActivityState::saved}));
  const FileActivity done = view_.activities().back();
  EXPECT_EQ(done.balance, "0.05");
  EXPECT_EQ(done.format, "JPEG");

  struct Case {
    std::string name;
    std::string code;
    EditFailure failure;
  };
  // The order matters for the first case: it relies on the edit above having spent the balance.
  // The other two are turned away because of their code.
  const std::vector<Case> cases = {
      {"balance used up", kCode, EditFailure::balance_used_up},
      {"no access code", "", EditFailure::no_access_code},
      {"an access code the service does not know", std::string(64, 'f'), EditFailure::access_code_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the reports of the job before, so that `back()` below belongs to this one.
    view_.clear();
    view_.set_api_key(c.code);
    const EditRecord r = run(photo, "blur it", endpoint);
    EXPECT_EQ(r.outcome, EditOutcome::failed);
    EXPECT_EQ(r.failure, c.failure);
    const std::vector<FileActivity> activities = view_.activities();
    ASSERT_FALSE(activities.empty());
    const FileActivity& last = activities.back();
    EXPECT_EQ(last.state, ActivityState::failed);
    EXPECT_EQ(last.failure, c.failure);
    EXPECT_EQ(last.message, r.message);
  }
  EXPECT_EQ(failure_sentence(EditFailure::balance_used_up), "Your balance is used up: top it up, then 🔁 Try again");
  EXPECT_EQ(failure_sentence(EditFailure::no_access_code), "No access code: enter it in ⚙️ Settings");

  // The last case left an unknown code in the view; the next jobs need the valid one again.
  view_.set_api_key(kCode);
  service->stop();
  service.reset();
  // `endpoint` still holds the address of the service just stopped, where nothing listens any
  // more.
  EXPECT_EQ(run(photo, "blur it", endpoint).failure, EditFailure::no_connection);

  // Stopped while it works on the request: the reply never comes.
  options.starting_balance_cents = 1000;
  // Holds the reply back long enough for the service to be stopped in between. The balance is
  // raised so that the request is not refused first.
  options.reply_delay = 1500ms;
  service = std::make_unique<EditService>(options);
  service->start();
  // A second thread is needed because `run` blocks until the job ends. It stops the service only
  // after the request has been counted, so the connection breaks in the middle of the work and not
  // before it.
  std::thread stopper([&] {
    ASSERT_TRUE(test::wait_until([&] { return service->edit_requests() == 1; }, 10s));
    service->stop();
  });
  // Asks the new service for its address instead of reusing `endpoint`.
  const EditRecord cut_off = run(photo, "blur it", service->endpoint_url());
  stopper.join();
  EXPECT_EQ(cut_off.outcome, EditOutcome::failed);
  EXPECT_EQ(cut_off.failure, EditFailure::no_connection)
      << failure_name(cut_off.failure.value_or(EditFailure::other)) << ": " << cut_off.message;
}

// Every kind has a sentence of its own, found by its stored name, and an unknown name
// is no kind.
TEST(FailureTable, EveryKindHasItsOwnSentenceAndName) {
  std::set<std::string> sentences, names;
  for (const FailureExplanation& e : kFailureTable) {
    // Compares addresses: looking up a kind must lead to this very row, which fails if two rows
    // share a kind.
    EXPECT_EQ(&explain(e.kind), &e);
    EXPECT_EQ(failure_from_name(e.name), e.kind);
    EXPECT_FALSE(std::string(e.sentence).empty());
    sentences.insert(e.sentence);
    names.insert(e.name);
  }
  // A set drops duplicates, so equal sizes mean that no two kinds share a sentence, and below, a
  // name.
  EXPECT_EQ(sentences.size(), kFailureTable.size());
  EXPECT_EQ(names.size(), kFailureTable.size());
  // Relies on `unreadable` being the last kind and on the values running from 0 without gaps. A
  // kind added after it needs this line changed, or a missing row would go unnoticed.
  EXPECT_EQ(static_cast<std::size_t>(EditFailure::unreadable) + 1, kFailureTable.size()) << "a kind without a sentence";
  EXPECT_FALSE(failure_from_name("lost"));

  // The user guide's table says the same.
  const std::string guide = test::read_file(test::source_dir() / "docs" / "user-guide.md");
  // Looks for the exact table row, so a changed name or sentence has to be changed in the guide
  // too.
  for (const FailureExplanation& e : kFailureTable) {
    EXPECT_NE(guide.find(fmt::format("| `{}` | {} |", e.name, e.sentence)), std::string::npos) << e.name;
  }
}

TEST_F(EditJobRecordTest, TheInstructionsSourceAndATryAgainAreRecorded) {
  const auto plain = place("plain.png", "plain.png");
  // No reply is set up and the outcome is not checked: the instruction and its source are recorded
  // however the job ends.
  const EditRecord by_default = run(plain, "", server_.endpoint_url());
  EXPECT_EQ(by_default.instruction, "Remove the background and replace it with a forest");
  EXPECT_EQ(by_default.instruction_source, "default");

  EditJobSettings again;
  again.description_source = "keywords";
  again.retry_of = by_default.id;
  const EditRecord retried = run(plain, "sharpen", server_.endpoint_url(), again);
  EXPECT_EQ(retried.instruction, "sharpen");
  EXPECT_EQ(retried.instruction_source, "keywords");
  EXPECT_EQ(retried.retry_of, by_default.id);
  // Trying again makes a record of its own that points to the earlier one; it does not replace it.
  EXPECT_NE(retried.id, by_default.id);
}

TEST(RestoreOriginal, PutsTheKeptBytesBackKeepsTheReplacedVersionAndRecordsIt) {
  TempDir dir;
  const auto folder = dir.path() / "originals";
  const OriginalsStore store(folder);
  const auto photo = dir.path() / "photo.png";
  write_text(photo, "edited bytes");
  // The kept bytes differ from those in the photo, so the test can tell which version lies where
  // after each step.
  const KeptOriginal kept = store.keep(photo, std::vector<std::uint8_t>{'o', 'l', 'd'});

  const RestoreResult restored = restore_original(store, photo, kept.stored);
  EXPECT_EQ(test::read_file(photo), "old");
  EXPECT_EQ(restored.bytes, 3u);
  // The version being overwritten is itself kept first. That is what makes a restore reversible.
  ASSERT_TRUE(restored.replaced);
  EXPECT_EQ(test::read_file(restored.replaced->stored), "edited bytes");
  const HistoryRead read = EditHistory(folder).read();
  ASSERT_EQ(read.records.size(), 1u);
  const EditRecord& r = read.records[0].record;
  EXPECT_EQ(r.outcome, EditOutcome::restored);
  EXPECT_EQ(r.original, restored.replaced->stored) << "restoring this record undoes the restore";
  EXPECT_EQ(r.result_digest, file_digest(photo));

  // Undone from its own record.
  restore_original(store, photo, r.original);
  EXPECT_EQ(test::read_file(photo), "edited bytes");

  // A missing original must be noticed before the photo is touched, hence the second look at its
  // bytes.
  EXPECT_THROW(restore_original(store, photo, folder / "missing"), std::runtime_error);
  EXPECT_EQ(test::read_file(photo), "edited bytes");
}

// `tessaweave-cli history` as a user runs it, on the history of its base folder.
TEST(HistoryCommand, NewestFirstFilteredLimitedAndAsStored) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const EditHistory history(home / "originals");
  EditRecord first = sample_record("first.png");
  EditRecord refused = sample_record("refused.png");
  refused.outcome = EditOutcome::failed;
  refused.failure = EditFailure::refused;
  refused.message = "Insufficient balance";
  EditRecord last = sample_record("last.jpg");
  history.append(first);
  history.append(refused);
  std::ofstream(history.file(), std::ios::binary | std::ios::app) << "not a record\n";
  history.append(last);
  // Its output and errors; it must exit with 0.
  const auto cli = [&](const std::vector<std::string>& args) {
    platform::ChildOptions options;
    options.environment = {{"TESSAWEAVE_HOME", home.string()}};
    options.output = dir.path() / "out";
    options.errors = dir.path() / "err";
    std::vector<std::string> arguments{"history"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    platform::ChildProcess process(test::binary_dir() / "tessaweave-cli", arguments, options);
    const auto end = process.wait_for(120s);
    EXPECT_TRUE(end && end->exited_with(0)) << fmt::format("{}", fmt::join(args, " "));
    return std::make_pair(test::read_text(dir.path() / "out"), test::read_text(dir.path() / "err"));
  };
  const auto [all, warnings] = cli({});
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three records out of four lines: the damaged one appears only as a warning in the error output
  // and not among the results.
  ASSERT_EQ(lines.size(), 3u) << all;
  EXPECT_NE(lines[0].find(last.file.string() + "  saved as JPEG  instruction (description): make it greyscale"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" 1.5 s  " + refused.file.string() + "  failed (refused): Insufficient balance"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("first.png"), std::string::npos);
  EXPECT_NE(warnings.find("Skipping damaged line 3"), std::string::npos) << warnings;

  // With `--json` each record is printed just as it is stored, so the output can be compared with
  // `line_of` byte for byte.
  EXPECT_EQ(cli({"--failed", "--json"}).first, line_of(refused));
  // The limit counts from the newest: of three records the last two come out, newest first.
  EXPECT_EQ(cli({"--json", "--limit", "2"}).first, line_of(last) + line_of(refused));
  EXPECT_EQ(cli({"--limit", "1"}).first.find("first.png"), std::string::npos);

  // A base folder without any history is a normal state: exit status 0 and a plain sentence.
  TempDir empty;
  platform::ChildOptions options;
  options.environment = {{"TESSAWEAVE_HOME", empty.path().string()}};
  options.output = dir.path() / "out";
  platform::ChildProcess process(test::binary_dir() / "tessaweave-cli", {"history"}, options);
  const auto end = process.wait_for(120s);
  EXPECT_TRUE(end && end->exited_with(0));
  EXPECT_EQ(test::read_text(dir.path() / "out"), "No edits yet\n");
}

// Every field of a record can hold anyone's text; none of it reaches the terminal as a
// control character, in the lines or as JSON, and a CR/LF cannot forge a line.
TEST(HistoryCommand, EscapesControlCharactersInEveryField) {
  TempDir dir;
  const auto home = dir.path() / "home";
  EditRecord r = sample_record("a\x1b[2J\x07.png");
  // The CR/LF is followed by text that looks like a line of the program's own output. If printed
  // raw, it would stand on a line by itself.
  r.instruction = "snow\r\n\xF0\x9F\x92\xBE Enhanced image saved: x.png (format: PNG)\x1b]0;owned\x07";
  r.instruction_source = "description\x1b[31m";
  r.format = "JPEG\x07";
  r.outcome = EditOutcome::saved;
  // The two bytes are U+009B in UTF-8, a control character outside ASCII that some terminals take
  // as the start of a sequence.
  EditRecord failed = sample_record("b\xC2\x9B.png");
  failed.outcome = EditOutcome::failed;
  failed.failure = EditFailure::refused;
  failed.message = "no\rmore\x7f";
  EditHistory(home / "originals").append(r);
  EditHistory(home / "originals").append(failed);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history"}, std::vector<std::string>{"history", "--json"}}) {
    SCOPED_TRACE(args.size());
    platform::ChildOptions options;
    options.environment = {{"TESSAWEAVE_HOME", home.string()}};
    options.output = dir.path() / "out";
    platform::ChildProcess process(test::binary_dir() / "tessaweave-cli", args, options);
    const auto end = process.wait_for(120s);
    EXPECT_TRUE(end && end->exited_with(0));
    const std::string out = test::read_text(dir.path() / "out");
    // Two records, two newlines: a third would mean that a field had broken its line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    for (const char c : out) {
      // Plain `char` may be signed, and the bytes of the emoji would then be negative and fail the
      // comparison with 0x20.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte) << " in " << out;
    }
    // Needs its own check, since both bytes of U+009B are above 0x7F and pass the loop.
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
    if (args.size() == 2) {
      // The same records, as they are stored.
      std::istringstream in(out);
      std::string line;
      ASSERT_TRUE(std::getline(in, line));
      // Escaping may change only the spelling: parsed again, each record must equal the one
      // stored. The failed record comes first because it was appended last.
      EXPECT_EQ(record_to_json(record_from_json(nlohmann::json::parse(line))), record_to_json(failed));
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_EQ(record_to_json(record_from_json(nlohmann::json::parse(line))), record_to_json(r));
    } else {
      // The folder is shown in the system's own form, with its own separator.
      EXPECT_NE(out.find("a\\x1B[2J\\x07.png  saved as JPEG\\x07  instruction (description\\x1B[31m): "
                         "snow\\r\\n\xF0\x9F\x92\xBE Enhanced"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("photos" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
                         "b\\u009B.png  failed (refused): no\\rmore\\x7F  instruction"),
                std::string::npos)
          << out;
    }
  }
}

}  // namespace
}  // namespace tessaweave
