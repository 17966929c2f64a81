// The edit job against loopback servers that play each kind of reply: what it sends,
// what it reports in which order, what it prints, and what becomes of the file.
#include "pipeline/edit_job.h"

#include <cstdio>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline_test_support.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using test::PlayedReply;
using test::RecordingView;
using test::ReplayServer;
using test::TempDir;

// A distinctive value, so that finding it anywhere in the events or the printed text can only mean
// the job leaked the code it was given.
const std::string kCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Expected as the first part of the request when neither a description nor keywords supply an
// instruction.
const std::string kDefaultInstruction = "Remove the background and replace it with a forest";
// The tests register their POST replies under this path, and the silent and refused ports are
// addressed with it too.
const std::string kEndpoint = "/api/v1/image-editor.php";

// What one run leaves to check. The events are all the view has recorded, not just those of the
// last job: run() does not clear the view, so a test with several runs either calls view_.clear()
// between them or looks only at the tail.
struct JobRun {
  std::vector<std::string> events;
  std::string printed;
};

// Gives each test its own folder, view and server. A test places a file, sets the replies, then
// calls run(); the replies have to be in place first because run() returns only after the job is
// over.
class EditJobTest : public ::testing::Test {
 protected:
  // The code enters through the view and run() reads it back with access_code(), so the job's
  // settings carry the same text that run() then searches for.
  void SetUp() override { view_.set_api_key(kCode); }

  // Copies a fixture, so the job can overwrite the file without touching the shared one. copy_file
  // throws when the target exists, so every name may be used only once in a test.
  std::filesystem::path place(const std::string& fixture, const std::string& as) {
    auto target = dir_ / as;
    std::filesystem::copy_file(test::pipeline_fixture(fixture), target);
    return target;
  }

  // Runs one job to its end on the calling thread, without the registry. When it returns, the
  // events, the server's requests and the file can be compared without waiting.
  JobRun run(const std::filesystem::path& image, const std::string& description, const std::string& endpoint,
             std::chrono::milliseconds wait_limit = std::chrono::seconds(10)) {
    std::ostringstream out;
    EditJobSettings settings;
    settings.endpoint_url = endpoint;
    settings.access_code = view_.access_code();
    // One value bounds both the edit request and the download. Only the timeout test shortens it;
    // the default of 10 seconds just keeps a broken job from hanging the suite.
    settings.request_wait_limit = wait_limit;
    settings.download_wait_limit = wait_limit;
    settings.out = &out;
    settings.originals_folder = originals_;
    settings.keep_originals_days = keep_days_;
    // The gate and the settings both point at the local stream, so the job must be finished with
    // them before this method returns, which calling process() directly ensures.
    auto gate = std::make_shared<ViewGate>(&view_, &out);
    EditJob(gate, settings, image, description).process();
    JobRun result{view_.events(), out.str()};
    // The access code never shows in what the job reports or prints.
    for (const auto& e : result.events) EXPECT_EQ(e.find(kCode), std::string::npos) << e;
    // The checks in here have to be EXPECT: a fatal ASSERT does a plain return, which does not
    // compile in a method that returns a JobRun.
    EXPECT_EQ(result.printed.find(kCode), std::string::npos);
    return result;
  }

  // Serves `fixture` at /result and answers the edit request with `body` and `status`.
  void serve(const std::string& body, int status = 200, const std::string& fixture = "result_red.png") {
    // The status applies to the edit reply alone; the download is answered with 200. The body is
    // passed as it is, so the caller must put the address of /result, or one that leads there,
    // into it.
    server_.reply("POST", kEndpoint, PlayedReply{status, body});
    server_.reply("GET", "/result", PlayedReply{200, test::read_file(test::pipeline_fixture(fixture)), "image/png"});
  }

  TempDir dir_;
  RecordingView view_;
  ReplayServer server_;
  std::filesystem::path originals_;  // none kept unless a test sets it
  // Goes into the settings with the folder. A test sets it to 0 to have a folder for the journal
  // and yet keep no originals.
  int keep_days_ = kDefaultKeepOriginalsDays;
};

// The three events that end a failed job, in their order: the kind of failure, its log line, and
// the progress set back to 0. Compare it with tail(events, 3).
std::vector<std::string> failure_tail(const std::string& kind, const std::string& line) {
  return {"failure|" + kind, line, "progress|0"};
}

// The last n elements in their order. With 7 events and n = 3 it returns those at 4, 5 and 6; a
// list shorter than n comes back whole, so a comparison fails cleanly instead of reading before
// the start.
template <typename T>
std::vector<T> tail(const std::vector<T>& v, std::size_t n) {
  // The cast makes the count signed before it is subtracted from the iterator, whose difference
  // type is signed.
  return std::vector<T>(v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
}

// The reference run: it fixes the whole event list, the printed text, both requests and the
// written file, while later tests check only what differs.
TEST_F(EditJobTest, SuccessSendsTheImageAndWritesThePngResultBackAsJpeg) {
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  const std::string original = test::read_file(photo);
  serve(test::success_body(server_.url("/result")));

  const JobRun job = run(photo, "Blur the background", server_.endpoint_url());

  // Compared whole, so an extra, missing or swapped event fails. Other tests rely on these
  // positions: the instruction line is at index 3 and the balance line at index 4.
  const std::vector<std::string> expected = {
      "processing",
      "log|info|🔄 Processing image with AI...",
      "progress|30",
      "log|info|📝 Using image description as instruction: Blur the background",
      "log|info|💰 Balance after: 99.9 SAR",
      "log|success|💾 Enhanced image saved: photo.jpg (format: JPEG)",
      "result|100x100",
  };
  EXPECT_EQ(job.events, expected);
  EXPECT_EQ(job.printed, "API Response Status: 200\nAPI Success: true\n");

  const auto requests = server_.requests();
  // Fatal, because the lines below index into the list: first the edit request, then the download.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.find("X-API-Key")->second, kCode);
  ASSERT_EQ(requests[0].parts.size(), 2u);
  EXPECT_EQ(requests[0].parts[0].content, "Blur the background");
  EXPECT_EQ(requests[0].parts[1].filename, "photo.jpg");
  // Compared with the bytes read before the run, since by now the file on disk holds the result.
  EXPECT_EQ(requests[0].parts[1].content, original);
  EXPECT_EQ(requests[1].path, "/result");

  // The file is now the red result, as JPEG at quality 95 (read back by ImageMagick).
  const Image written = Image::decode_file(photo);
  // The server sent a PNG, so JPEG here shows that the format follows the file being replaced,
  // while the 32x24 size comes from the result.
  EXPECT_EQ(written.source_format(), ImageFormat::JPEG);
  EXPECT_EQ(written.width(), 32);
  EXPECT_EQ(written.height(), 24);
  const RgbaImage px = written.to_rgba();
  // JPEG is lossy, so the red may land anywhere from 194 to 206 and the green from 24 to 36.
  EXPECT_NEAR(px.pixels[0], 200, 6);
  EXPECT_NEAR(px.pixels[1], 30, 6);
#ifndef _WIN32  // ImageMagick is Linux's here
  std::FILE* identify = ::popen(("identify -format %Q " + photo.string()).c_str(), "r");
  ASSERT_NE(identify, nullptr);
  char quality[16] = {};
  // The format string asks for the number alone, without a line break, so the buffer can be
  // compared with 95 as it stands.
  ASSERT_NE(std::fgets(quality, sizeof quality, identify), nullptr);
  ::pclose(identify);
  EXPECT_STREQ(quality, "95");
#endif
  // The result thumbnail is the red picture.
  const RgbaImage thumb = view_.last_thumbnail();
  // 100 x 100 pixels of four bytes each, 40000 in all. The check is fatal so that the first pixel
  // is read only if it exists.
  ASSERT_EQ(thumb.pixels.size(), 100u * 100u * 4u);
  EXPECT_NEAR(thumb.pixels[0], 200, 3);
}

// The reply's body decides, not its status: a 402 with a JSON object gives the service's own error
// text, while a 200 with an array is rejected as no JSON object.
TEST_F(EditJobTest, RefusalsAndBadRepliesTakeTheErrorPathAndLeaveTheFileAlone) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
  };
  // A success that is false, 0 or absent counts as a refusal. Missing keys are filled in as N/A
  // and Unknown error, and error_code may be a number or text. The last case passes the edit step
  // and fails only at the download, as no reply is set for /missing.
  const std::vector<Case> cases = {
      {"success false, no other keys", 200, R"({"success": false})", "API Error (N/A): Unknown error"},
      {"success false with keys", 402, R"({"success": 0, "error": "Insufficient balance", "error_code": 402})",
       "API Error (402): Insufficient balance"},
      {"success absent", 200, R"({"error": "Bad key", "error_code": "INVALID_API_KEY"})",
       "API Error (INVALID_API_KEY): Bad key"},
      {"html page", 502, "<html><body>Bad Gateway</body></html>",
       "The edit endpoint's reply is not a JSON object (HTTP status 502)"},
      {"json but not an object", 200, "[1, 2]", "The edit endpoint's reply is not a JSON object (HTTP status 200)"},
      {"data missing", 200, R"({"success": true})", "The edit endpoint's reply has no data object"},
      {"image_url not text", 200, R"({"success": true, "data": {"image_url": 7}})",
       "The edit endpoint's reply has no image_url text in data"},
      {"download 404", 200, test::success_body(server_.url("/missing")), "Failed to download image: 404"},
  };
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  const std::string original = test::read_file(photo);
  // One photo serves all the cases because none may change it; a case that wrote to it would make
  // the comparison fail from there on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_.clear();
    server_.reply("POST", kEndpoint, PlayedReply{c.status, c.body});
    const JobRun job = run(photo, "anything", server_.endpoint_url());
    EXPECT_EQ(tail(job.events, 3), failure_tail("other", "log|error|❌ Processing failed: " + c.message));
    // Searched for rather than compared whole, because the status lines printed before it differ
    // from case to case.
    EXPECT_NE(job.printed.find("Error processing image: " + c.message + "\n"), std::string::npos) << job.printed;
    EXPECT_EQ(test::read_file(photo), original);
  }
}

// A null success is printed as null and then treated as a refusal, so the printed text shows what
// the service really sent before the error line sums it up.
TEST_F(EditJobTest, StatusAndSuccessArePrintedBeforeTheRefusal) {
  const auto photo = place("plain.png", "plain.png");
  server_.reply("POST", kEndpoint, PlayedReply{403, R"({"success": null})"});
  const JobRun job = run(photo, "x", server_.endpoint_url());
  EXPECT_EQ(job.printed,
            "API Response Status: 403\nAPI Success: null\nError processing image: API Error (N/A): Unknown error\n");
}

// The HTTP status is printed but does not stop the job: with a valid success body even a 500 leads
// to the download and the write.
TEST_F(EditJobTest, Status500WithAValidSuccessBodyStillDownloads) {
  const auto photo = place("plain.png", "plain.png");
  serve(test::success_body(server_.url("/result")), 500);
  const JobRun job = run(photo, "x", server_.endpoint_url());
  EXPECT_EQ(job.events.back(), "result|100x100");
  EXPECT_EQ(job.printed, "API Response Status: 500\nAPI Success: true\n");
  EXPECT_EQ(Image::decode_file(photo).width(), 32);
}

// The edit reply names /hop, which answers 302 with the address of /result as its target. The job
// must write what the second address serves.
TEST_F(EditJobTest, TheDownloadFollowsARedirectToTheImage) {
  const auto photo = place("plain.png", "plain.png");
  serve(test::success_body(server_.url("/hop")));
  server_.reply("GET", "/hop", PlayedReply{302, "", "text/plain", server_.url("/result")});
  const JobRun job = run(photo, "x", server_.endpoint_url());
  EXPECT_EQ(job.events.back(), "result|100x100");
  const Image written = Image::decode_file(photo);
  EXPECT_EQ(written.source_format(), ImageFormat::PNG);
  EXPECT_EQ(written.width(), 32);
}

TEST_F(EditJobTest, UnsafeOrUnusableResultsAreFailures) {
  struct Case {
    std::string name;
    std::string image_url;
    std::string message_part;
  };
  // Answers with 200, so the download itself succeeds and the failure has to come from looking at
  // the content.
  server_.reply("GET", "/text", PlayedReply{200, "just text", "text/plain"});
  // The first address is plain http and passes a check on the reply alone; the address it
  // redirects to must be refused as well.
  server_.reply("GET", "/to-file", PlayedReply{302, "", "text/plain", "file:///etc/passwd"});
  const std::vector<Case> cases = {
      {"file address", "file:///etc/passwd", "only http and https"},
      {"redirect to a file address", server_.url("/to-file"), ""},
      {"result that is not an image", server_.url("/text"), "not a recognised image"},
  };
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  const std::string original = test::read_file(photo);
  // The view is not cleared between these runs, so the events pile up and only the last three
  // belong to the current case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("POST", kEndpoint, PlayedReply{200, test::success_body(c.image_url)});
    const JobRun job = run(photo, "x", server_.endpoint_url());
    const auto last = tail(job.events, 3);
    EXPECT_EQ(last[0], "failure|other");
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(last[1].rfind("log|error|❌ Processing failed: ", 0), 0u) << last[1];
    EXPECT_NE(last[1].find(c.message_part), std::string::npos) << last[1];
    EXPECT_EQ(last[2], "progress|0");
    EXPECT_EQ(test::read_file(photo), original);
  }
}

// Numbers are shown by value and kind: 99.90 becomes 99.9, 100 stays whole, and 1e2 is a
// floating-point number and so becomes 100.0. Text is passed through unchanged, so 12.50 keeps its
// zero; null and a missing field both give N/A.
TEST_F(EditJobTest, BalanceIsShownAsTheReplyGivesIt) {
  // Built by hand to have a reply with no balance field at all, as distinct from one whose balance
  // is null.
  const auto absent = R"({"success": true, "data": {"image_url": ")" + server_.url("/result") + R"("}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {test::success_body(server_.url("/result"), "99.90"), "99.9"},
      {test::success_body(server_.url("/result"), "100"), "100"},
      {test::success_body(server_.url("/result"), "1e2"), "100.0"},
      {test::success_body(server_.url("/result"), R"("12.50")"), "12.50"},
      {test::success_body(server_.url("/result"), "null"), "N/A"},
      {absent, "N/A"},
  };
  // Every case edits this same file, from the second on as the previous run left it. That does no
  // harm, since only the balance line is checked.
  const auto photo = place("plain.png", "plain.png");
  for (const auto& [body, shown] : cases) {
    view_.clear();
    serve(body);
    const JobRun job = run(photo, "x", server_.endpoint_url());
    // Index 4 follows processing, the first log line, progress 30 and the instruction line. Using
    // at() makes a shorter list throw instead of reading past its end.
    EXPECT_EQ(job.events.at(4), "log|info|💰 Balance after: " + shown + " SAR") << body;
  }
}

// JPEG cannot hold transparency, so the result cannot be saved in the photo's format. That is a
// warning and not a failure: the job still ends with the result event and the old bytes stay.
TEST_F(EditJobTest, AnRgbaResultForAJpegKeepsTheFileButStillFinishes) {
  const auto photo = place("photo_titled.jpg", "photo.jpg");
  const std::string original = test::read_file(photo);
  serve(test::success_body(server_.url("/result")), 200, "result_rgba.png");
  const JobRun job = run(photo, "x", server_.endpoint_url());
  const auto last = tail(job.events, 2);
  EXPECT_EQ(last[0].rfind("log|warning|\u26A0\uFE0F Could not save enhanced image: ", 0), 0u) << last[0];
  EXPECT_EQ(last[1], "result|100x100");
  // The line break in front demands that the message start a line of its own, after the status
  // lines.
  EXPECT_NE(job.printed.find("\nSave error: "), std::string::npos) << job.printed;
  EXPECT_EQ(test::read_file(photo), original);
}

// Only the write back is refused for an animated file: the request and the download still take
// place, and the result is still shown.
TEST_F(EditJobTest, AnAnimatedImageIsNotFlattenedByTheWriteBack) {
  for (const char* name : {"gif_animated.gif", "webp_animated.webp"}) {
    SCOPED_TRACE(name);
    const auto image = dir_ / name;
    // Copied directly because these files lie in the real_world folder, not among the pipeline
    // fixtures that place() reads.
    std::filesystem::copy_file(test::fixtures_dir() / "real_world" / name, image);
    const std::string original = test::read_file(image);
    serve(test::success_body(server_.url("/result")));
    const JobRun job = run(image, "x", server_.endpoint_url());
    const auto last = tail(job.events, 2);
    EXPECT_EQ(last[0], std::string("log|warning|\u26A0\uFE0F Could not save enhanced image: ") + name +
                           " is animated: the edit holds one frame, and writing it back would drop the others");
    EXPECT_EQ(last[1], "result|100x100");
    EXPECT_EQ(test::read_file(image), original);
  }
}

// The counterpart of the JPEG case: the same RGBA result fits a PNG, so it is written and its
// alpha channel is kept.
TEST_F(EditJobTest, AnRgbaResultForAPngIsWrittenAsPng) {
  const auto photo = place("plain.png", "plain.png");
  serve(test::success_body(server_.url("/result")), 200, "result_rgba.png");
  const JobRun job = run(photo, "x", server_.endpoint_url());
  EXPECT_TRUE(view_.has("log|success|💾 Enhanced image saved: plain.png (format: PNG)"));
  const Image written = Image::decode_file(photo);
  EXPECT_EQ(written.source_format(), ImageFormat::PNG);
  EXPECT_EQ(written.mode(), "RGBA");
}

// The order of preference is the description, then the keywords in the file, then the default. The
// default has two ways in: still.gif, whose metadata cannot be extracted, gets a warning, while
// plain.png, which simply has no keywords, gets no line.
TEST_F(EditJobTest, TheInstructionComesFromDescriptionKeywordsOrTheDefault) {
  struct Case {
    std::string fixture;
    std::string description;
    std::string sent;
    std::string line;  // the log line about it, empty for none
  };
  const std::vector<Case> cases = {
      {"photo_titled.jpg", "Blur the background", "Blur the background",
       "log|info|📝 Using image description as instruction: Blur the background"},
      {"keywords.jpg", "", "greyscale please", "log|info|📝 Using metadata keywords: greyscale please"},
      {"still.gif", "", kDefaultInstruction,
       "log|warning|\u26A0\uFE0F Could not extract metadata, using default instruction"},
      {"plain.png", "", kDefaultInstruction, ""},
  };
  // A refusal ends each job after its single request, so no download is added to the count and no
  // file is written.
  server_.reply("POST", kEndpoint, PlayedReply{200, R"({"success": false})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    view_.clear();
    const auto image = place(c.fixture, "in-" + c.fixture);
    // The server keeps the requests of earlier cases, so the check is for exactly one more than
    // before.
    const std::size_t before = server_.requests().size();
    const JobRun job = run(image, c.description, server_.endpoint_url());
    ASSERT_EQ(server_.requests().size(), before + 1);
    EXPECT_EQ(server_.requests().back().parts.at(0).content, c.sent);
    // The instruction line, if any, comes right after progress 30.
    EXPECT_EQ(job.events.at(3), c.line.empty() ? "failure|other" : c.line);
    // Metadata is read before the request is sent, so its error has to be the very first thing
    // printed, ahead of the status.
    const bool printed_metadata_error = job.printed.rfind("Metadata extraction error: ", 0) == 0;
    EXPECT_EQ(printed_metadata_error, c.fixture == "still.gif") << job.printed;
  }
}

// Neither case gets a reply, so no status is printed, and unlike the other failures no error line
// is printed either. Each has its own failure kind and a warning instead of an error.
TEST_F(EditJobTest, TimeoutAndNoConnectionHaveTheirOwnPaths) {
  const auto photo = place("plain.png", "plain.png");
  const std::string original = test::read_file(photo);
  {
    test::SilentPort silent;
    // The port never answers, so the job waits out the whole limit; 300 milliseconds keeps the
    // test quick.
    const JobRun job = run(photo, "x", silent.url(kEndpoint), std::chrono::milliseconds(300));
    EXPECT_EQ(tail(job.events, 3),
              failure_tail("timeout", "log|warning|\u26A0\uFE0F API timeout - request took too long"));
    EXPECT_EQ(job.printed, "");
  }
  view_.clear();
  const JobRun job = run(photo, "x", fmt::format("http://127.0.0.1:{}{}", test::refused_port(), kEndpoint));
  EXPECT_EQ(tail(job.events, 3),
            failure_tail("no_connection", "log|warning|\u26A0\uFE0F Cannot connect to API server"));
  EXPECT_EQ(job.printed, "");
  EXPECT_EQ(test::read_file(photo), original);
}

// The path is never created. A reply is set all the same, so an empty request list shows that the
// job gave up before sending, not that the server failed to answer.
TEST_F(EditJobTest, AVanishedFileFailsWithoutBeingRecreated) {
  const auto photo = dir_ / "gone.png";
  server_.reply("POST", kEndpoint, PlayedReply{200, R"({"success": false})"});
  const JobRun job = run(photo, "x", server_.endpoint_url());
  EXPECT_EQ(tail(job.events, 3)[0], "failure|other");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(photo));
}

// A name in the watch folder that leads to a file elsewhere (a photo library's master, a
// private picture) is neither sent nor written: one log line says why, and nothing else
// happens. The file it leads to keeps its bytes.
TEST_F(EditJobTest, ALinkOrASecondNameOfAFileIsNeitherSentNorWritten) {
  // Each case makes its own kind of link inside the watched folder to a file outside it, and gives
  // the reason expected in the log line.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& outside, const std::filesystem::path& in_folder)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [](const auto& outside, const auto& link) { std::filesystem::create_symlink(outside, link); },
       "is a link to another file"},
      {"hard link", [](const auto& outside, const auto& link) { std::filesystem::create_hard_link(outside, link); },
       "is also reachable under other names (it has 2 hard links)"},
      {"link to a folder",
       [](const auto& outside, const auto& link) {
         // Links to the folder that holds the file, under a name ending in .png, so the name alone
         // looks like an image. A link to a folder has its own call because some systems, such as
         // Windows, tell the two kinds apart.
         std::filesystem::create_directory_symlink(outside.parent_path(), link);
       },
       "is a link to another file"},
  };
  serve(test::success_body(server_.url("/result")));
  // A second temporary folder stands for the place outside the watched one.
  const TempDir library;
  std::error_code no_link;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    view_.clear();
    const auto outside = library / ("master-" + std::to_string(i) + ".png");
    std::filesystem::copy_file(test::pipeline_fixture("plain.png"), outside);
    const std::string original = test::read_file(outside);
    const auto link = dir_ / ("linked-" + std::to_string(i) + ".png");
    // Some systems do not let an ordinary user make symbolic links. Such a case is passed over and
    // its error remembered, so the remaining cases still run.
    if (const auto refused = test::try_making_link([&] { c.make(outside, link); })) {
      no_link = refused;
      continue;
    }

    const JobRun job = run(link, "", server_.endpoint_url());
    // The whole list is this one line: no processing event and no failure tail, because the job
    // stops before it starts to report.
    EXPECT_EQ(job.events, (std::vector<std::string>{"log|warning|\u26A0\uFE0F " + link.filename().string() + " " +
                                                    c.reason + ": it is neither sent nor written"}));
    EXPECT_EQ(job.printed, "");
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(test::read_file(outside), original);
  }
  // Comes after the loop, so the cases that could be made have been checked before the test is
  // marked as skipped.
  if (no_link) GTEST_SKIP() << "the cases with a symbolic link were left out: " << no_link.message();
}

// A file the user saves again while the service works keeps the user's version.
TEST_F(EditJobTest, AFileChangedDuringTheEditIsNotOverwritten) {
  // Each change returns what the file holds afterwards.
  struct Case {
    std::string name;
    std::function<std::string(const std::filesystem::path&)> change;
  };
  const std::vector<Case> cases = {
      {"saved in place",
       [](const std::filesystem::path& p) {
         test::write_file(p, "the user's newer version");
         return test::read_file(p);
       }},
      {"moved in",
       [](const std::filesystem::path& p) {
         test::write_file(p.string() + ".new", "a newer version, moved in");
         std::filesystem::rename(p.string() + ".new", p);
         return test::read_file(p);
       }},
      // Same size, and the old modification time put back: the status change still shows.
      {"same size and time",
       [](const std::filesystem::path& p) {
         const auto before = std::filesystem::last_write_time(p);
         std::string bytes = test::read_file(p);
         // XOR with a value other than zero always changes the byte, so the content differs while
         // the size stays the same.
         bytes[bytes.size() / 2] ^= 0x55;
         test::write_file(p, bytes);
         std::filesystem::last_write_time(p, before);
         return bytes;
       }},
  };
  serve(test::success_body(server_.url("/result")));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    view_.clear();
    const auto photo = place("plain.png", "changed-" + std::to_string(i) + ".png");
    std::string expected;
    // The POST carries the file's bytes, so a change made then falls after the job has read the
    // file and before it writes back. The download is left out, as it would apply the change a
    // second time.
    server_.on_request([&](const test::RecordedRequest& r) {
      if (r.method == "POST") expected = c.change(photo);
    });
    const JobRun job = run(photo, "x", server_.endpoint_url());
    const std::string name = photo.filename().string();
    const std::string warning = "log|warning|\u26A0\uFE0F Could not save enhanced image: " + name +
                                " changed during the edit; the newer file is kept as it is";
    // The edit is not treated as failed: the warning takes the place of the saved line and the
    // result is still shown.
    EXPECT_EQ(tail(job.events, 2), (std::vector<std::string>{warning, "result|100x100"}));
    EXPECT_NE(job.printed.find("\nSave error: " + name + " changed during the edit"), std::string::npos) << job.printed;
    // Shows that the callback ran; otherwise the file comparison below would have nothing to
    // compare with.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(test::read_file(photo), expected);
  }
  // The callback refers to variables of a loop pass that is over, so it must not stay registered.
  server_.on_request({});
}

// A file made read-only is left alone with a warning that says only that: whether the job
// may not open it for writing (as nobody) or could but must not (as root, which opens
// anything: the missing write bits decide).
TEST_F(EditJobTest, AReadOnlyFileGetsAWarningThatSaysOnlyWhatHappened) {
  // Opens the folder for reading and entering to everyone, so that the second round, run as
  // nobody, can reach the photo and is stopped by the file's own permissions, not the folder's.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  serve(test::success_body(server_.url("/result")));
#ifdef _WIN32
  const bool root = false;  // no user to become for the second round
#else
  const bool root = ::geteuid() == 0;
#endif
  for (const bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "as nobody" : (root ? "as root" : "as this user"));
    if (as_nobody && !root) continue;  // only root can become nobody; this user was the case above
    view_.clear();
    // Each round needs a new name, since place() cannot copy over the file the first round left.
    const auto photo = place("plain.png", as_nobody ? "locked-nobody.png" : "locked.png");
    const std::string original = test::read_file(photo);
    // Takes away every write bit, the owner's included. Root could still open the file for
    // writing, so in that round the job itself has to notice the missing bits.
    std::filesystem::permissions(photo, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
#ifndef _WIN32
    if (as_nobody) {
      test::load_program_modules();
      // Changes only the effective user. The real one stays root, which is what allows the switch
      // back after the run. The modules are loaded before this, while still root.
      ASSERT_EQ(::seteuid(65534), 0);
    }
#endif
    const JobRun job = run(photo, "x", server_.endpoint_url());
#ifndef _WIN32
    if (as_nobody) {
      // Switched back before the checks, so that reading the file, the next setup and the cleanup
      // do not run as nobody.
      ASSERT_EQ(::seteuid(0), 0);
    }
#endif
    // Both rounds expect the same text, although for root the system would not have refused the
    // open.
    const std::string error = "Cannot open " + photo.string() + " for writing: Permission denied";
    EXPECT_EQ(tail(job.events, 2),
              (std::vector<std::string>{"log|warning|\u26A0\uFE0F Could not save enhanced image: " + error,
                                        "result|100x100"}));
    EXPECT_NE(job.printed.find("\nSave error: " + error + "\n"), std::string::npos) << job.printed;
    EXPECT_EQ(test::read_file(photo), original);
  }
}

TEST_F(EditJobTest, TheOriginalIsKeptBeforeTheWriteBackAndWithoutItNothingIsWritten) {
  serve(test::success_body(server_.url("/result")));
  originals_ = dir_ / "originals";
  const auto photo = place("plain.png", "kept.png");
  const std::string original = test::read_file(photo);
  const JobRun job = run(photo, "x", server_.endpoint_url());
  EXPECT_EQ(tail(job.events, 2)[0], "log|success|💾 Enhanced image saved: kept.png (format: PNG)");
  EXPECT_NE(test::read_file(photo), original);
  // A new store on the same folder, so the version is found from what the job left on disk and not
  // from anything held in memory.
  const auto versions = OriginalsStore(originals_).versions_of(photo);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(test::read_file(versions[0].stored), original);
  EXPECT_EQ(versions[0].size, original.size());
  // The write finished: no journal entry is left to undo it at the next start.
  EXPECT_TRUE(std::filesystem::is_empty(OriginalsStore(originals_).journal_folder()));

  // Where the copy cannot be made (a file stands in the way), nothing is sent: the edit
  // would be paid for and then not saved.
  view_.clear();
  // A plain file has the name the folder needs, so the folder cannot be made and the copy fails.
  originals_ = dir_ / "blocked";
  test::write_file(originals_, "not a folder");
  const auto second = place("plain.png", "unkept.png");
  const std::size_t requests_before = server_.requests().size();
  const JobRun refused = run(second, "x", server_.endpoint_url());
  ASSERT_EQ(tail(refused.events, 3)[0], "failure|other");
  const std::string line = tail(refused.events, 3)[1];
  // Only the start and the end are compared; the text in the brackets between them gives the cause
  // and may differ between systems.
  EXPECT_TRUE(line.starts_with("log|error|❌ Processing failed: Cannot keep the original of unkept.png (")) << line;
  EXPECT_TRUE(line.ends_with("); it is not sent")) << line;
  EXPECT_EQ(server_.requests().size(), requests_before);
  EXPECT_EQ(test::read_file(second), original);
}

// Names a copy's name cannot be built on (too long to add to, not UTF-8 for the record)
// are kept all the same; with no originals kept the write is journalled on a temporary
// copy, and nothing is left behind once it is done.
TEST_F(EditJobTest, AnyFileNameHasItsOriginalKeptAndNoneKeptLeavesNothing) {
  struct Case {
    std::string label;
    std::string name;
    int keep_days;
  };
  // 246 letters and the four of .png make 250 bytes. File systems commonly allow 255, which leaves
  // 5 for a suffix. In the second name the byte ff can never occur in UTF-8.
  const std::vector<Case> cases = {
      {"a name of 250 bytes", std::string(246, 'x') + ".png", kDefaultKeepOriginalsDays},
      {"a name that is not UTF-8", "caf\xe9\xff.png", kDefaultKeepOriginalsDays},
      {"no originals kept", "nokeep.png", 0},
  };
  serve(test::success_body(server_.url("/result")));
  // Has to be a reference: the folder name below gets its number from the distance between this
  // element's address and the start of the vector, which a copy would break.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    view_.clear();
    // A folder for each case, originals 0 to originals 2, so that the walk through the last one
    // finds nothing kept by the earlier cases.
    originals_ = dir_ / ("originals " + std::to_string(&c - cases.data()));
    keep_days_ = c.keep_days;
    const auto photo = place("plain.png", c.name);
    const std::string original = test::read_file(photo);
    const JobRun job = run(photo, "x", server_.endpoint_url());
    // Only the start is compared, because the rest contains the file's name, which one case makes
    // invalid as UTF-8.
    EXPECT_TRUE(tail(job.events, 2)[0].starts_with("log|success|💾 Enhanced image saved: ")) << tail(job.events, 2)[0];
    EXPECT_NE(test::read_file(photo), original);
    const OriginalsStore store(originals_, c.keep_days);
    const auto versions = store.versions_of(photo);
    if (c.keep_days == 0) {
      EXPECT_TRUE(versions.empty());
      // No day folder, no copy, no entry: only the journal's empty folders.
      for (const auto& e : std::filesystem::recursive_directory_iterator(originals_)) {
        // Directories alone may remain, and those only under the journal folder: a leftover
        // temporary copy or journal entry would show up here as a file.
        EXPECT_TRUE(e.is_directory()) << e.path();
        EXPECT_TRUE(e.path().string().starts_with(store.journal_folder().string())) << e.path();
      }
    } else {
      ASSERT_EQ(versions.size(), 1u);
      EXPECT_EQ(test::read_file(versions[0].stored), original);
      EXPECT_TRUE(std::filesystem::is_empty(store.journal_folder()));
    }
  }
}

}  // namespace
}  // namespace tessaweave
