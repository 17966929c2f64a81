// The reference edit service: its protocol, its balance, its stored results, its edits,
// and the program's start line and shutdown.
#include "edit_service.h"

#include <chrono>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipeline/edit_client.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/child_process.h"
#include "support/test_support.h"
#include "support/wine.h"
#include "image/image_io.h"

namespace tessaweave {
namespace {

using json = nlohmann::json;

// Both codes have the form the service demands: 64 characters in lower case. The last checks on
// is_valid_access_code show that 63 characters, or 64 capitals, are refused.
const std::string kCodeA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kCodeB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TransferLimits limits() {
  TransferLimits l;
  l.wait_limit = std::chrono::seconds(20);
  return l;
}

// The fixture is read as a string and copied byte for byte into the vector that post_edit_request
// takes as the image's content.
std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  const std::string s = test::read_file(test::pipeline_fixture(name));
  return {s.begin(), s.end()};
}

class EditServiceTest : public ::testing::Test {
 protected:
  EditServiceTest() : service_(options()) { service_.start(); }

  EditServiceOptions options() {
    EditServiceOptions o;
    o.codes = {kCodeA, kCodeB};
    // At 10 cents an edit, 25 cents pay for two: 25, 15, 5. The third is refused because 5 is less
    // than 10. Tests that count edits or balances rely on these two numbers.
    o.starting_balance_cents = 25;
    o.cost_cents = 10;
    o.out = &log_;
    return o;
  }

  // Sends the fixture under its own name and returns the parsed reply. Refusals are JSON too, so
  // they come back the same way; a body that is not JSON makes parse throw and fails the test.
  // `status` may be left null when only the body matters.
  json edit(const std::string& code, const std::string& instruction, const std::string& fixture,
            long* status = nullptr) {
    const HttpReply reply =
        post_edit_request(service_.endpoint_url(), code, instruction, fixture, fixture_bytes(fixture), limits());
    if (status) *status = reply.status;
    return json::parse(reply.body_text());
  }

  // Must stay above service_: options() gives the service this stream's address while service_ is
  // being constructed, and members are destroyed in reverse order, so the stream also outlives the
  // service.
  std::ostringstream log_;
  EditService service_;
};

TEST_F(EditServiceTest, RefusesMissingUnknownAndBadRequests) {
  long status = 0;
  json reply = edit("", "blur", "plain.png", &status);
  EXPECT_EQ(status, 401);
  // Compares the whole object, so an extra or renamed field fails here; the later refusals are
  // checked by their error_code.
  EXPECT_EQ(reply, (json{{"success", false}, {"error", "Missing access code"}, {"error_code", "MISSING_API_KEY"}}));

  // Well formed but not among the configured codes, so this reaches the lookup and not the check
  // for a missing code.
  reply = edit(std::string(64, 'f'), "blur", "plain.png", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(reply["error_code"], "INVALID_API_KEY");

  // A plain HTTP client is needed from here, since edit() cannot leave out the image or send
  // another content type. The code is a known one, so the refusals concern the body alone.
  httplib::Client client("127.0.0.1", service_.port());
  auto res = client.Post("/api/v1/image-editor.php", {{"X-API-Key", kCodeA}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body)["error_code"], "BAD_REQUEST");
  httplib::MultipartFormDataItems no_image = {{"instruction", "blur", "", ""}};
  res = client.Post("/api/v1/image-editor.php", {{"X-API-Key", kCodeA}}, no_image);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["error_code"], "BAD_REQUEST");

  reply = edit(kCodeA, "blur", "not_an_image.jpg", &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error_code"], "INVALID_IMAGE");

  // None of that cost anything, and no code was ever written out.
  EXPECT_EQ(service_.balance_cents(kCodeA), 25);
  // Both a known and an unknown code were sent, and neither may appear in the log.
  EXPECT_EQ(log_.str().find(kCodeA), std::string::npos);
  EXPECT_EQ(log_.str().find(std::string(64, 'f')), std::string::npos);
}

TEST_F(EditServiceTest, BalanceGoesDownPerEditAndPerCode) {
  long status = 0;
  json reply = edit(kCodeA, "blur it", "plain.png", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["success"], true);
  // dump() compares the number as it is written in the reply, so a rounding tail such as
  // 0.15000000000000002 would fail.
  EXPECT_EQ(reply["data"]["balance_after"].dump(), "0.15");
  EXPECT_EQ(edit(kCodeA, "blur it", "plain.png")["data"]["balance_after"].dump(), "0.05");
  // The second code still has its own 25 cents, although the first is down to 5 by now.
  EXPECT_EQ(edit(kCodeB, "blur it", "plain.png")["data"]["balance_after"].dump(), "0.15");

  reply = edit(kCodeA, "blur it", "plain.png", &status);
  EXPECT_EQ(status, 402);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error_code"], "INSUFFICIENT_BALANCE");
  EXPECT_EQ(service_.balance_cents(kCodeA), 5);
}

TEST_F(EditServiceTest, ResultsAreServedAndVisiblyEdited) {
  const Image original = Image::decode_file(test::pipeline_fixture("photo_titled.jpg"));
  const RgbaImage before = original.to_rgba();
  // Each call makes one paid edit and then downloads its result. The two calls below fit the 25
  // cents; a third would be refused. The checks inside are EXPECT because ASSERT cannot be used in
  // a lambda that returns a value.
  auto fetch = [&](const std::string& instruction) {
    const json reply = edit(kCodeA, instruction, "photo_titled.jpg");
    EXPECT_EQ(reply["data"]["edit"].is_string(), true) << reply.dump();
    const HttpReply got = download(reply["data"]["image_url"].get<std::string>(), limits());
    EXPECT_EQ(got.status, 200);
    return Image::decode_bytes(got.body);
  };
  const Image grey = fetch("Make it black and white");
  EXPECT_EQ(grey.source_format(), ImageFormat::JPEG);  // a JPEG comes back as JPEG
  EXPECT_EQ(grey.width(), original.width());
  const RgbaImage g = grey.to_rgba();
  long long colourfulness = 0, change = 0;
  // Four values per pixel: red at i, green at i + 1, blue at i + 2; alpha is not compared. The
  // same index is used in `before`, so both pictures must have the same dimensions.
  for (std::size_t i = 0; i < g.pixels.size(); i += 4) {
    colourfulness += std::abs(g.pixels[i] - g.pixels[i + 2]);
    change += std::abs(g.pixels[i] - before.pixels[i]) + std::abs(g.pixels[i + 2] - before.pixels[i + 2]);
  }
  const auto pixels = static_cast<long long>(g.pixels.size() / 4);
  EXPECT_LT(colourfulness / pixels, 4);  // grey: red and blue alike
  EXPECT_GT(change / pixels, 20);        // and plainly not the original

  // The default instruction gets a visible edit too.
  const RgbaImage forest = fetch("Remove the background and replace it with a forest").to_rgba();
  long long green_lead = 0, original_lead = 0;
  for (std::size_t i = 0; i < forest.pixels.size(); i += 4) {
    // How far green stands above the mean of red and blue: (100, 160, 80) gives 160 - 90 = 70. The
    // original's lead is subtracted below, so a photo that was green already does not pass by
    // itself.
    green_lead += forest.pixels[i + 1] - (forest.pixels[i] + forest.pixels[i + 2]) / 2;
    original_lead += before.pixels[i + 1] - (before.pixels[i] + before.pixels[i + 2]) / 2;
  }
  EXPECT_GT((green_lead - original_lead) / pixels, 30);  // plainly greener than it was

  httplib::Client client("127.0.0.1", service_.port());
  auto res = client.Get("/results/00000000000000000000000000000000.png");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST(EditServiceRules, EditsAreChosenFromTheInstructionsWords) {
  // Case is ignored, both spellings of grey count, and "background" alone does not choose the
  // forest. An empty instruction falls back to it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Blur the background", "blur"},
      {"please SHARPEN this", "sharpen"},
      {"Find the edges", "edges"},
      {"make it grey", "greyscale"},
      {"Gray tones only", "greyscale"},
      {"invert the colours", "invert"},
      {"Remove the background and replace it with a forest", "forest"},
      {"", "forest"},
  };
  for (const auto& [instruction, edit] : cases) EXPECT_EQ(choose_edit(instruction), edit) << instruction;
}

TEST(EditServiceRules, CodesFileSkipsCommentsAndRejectsMalformedCodes) {
  test::TempDir dir;
  test::write_file(dir / "codes", "# demo codes\n\n" + kCodeA + "\n  " + kCodeB + "  \n");
  EXPECT_EQ(read_codes_file(dir / "codes"), (std::vector<std::string>{kCodeA, kCodeB}));
  test::write_file(dir / "bad", kCodeA + "\nABCDEF\n");
  try {
    read_codes_file(dir / "bad");
    FAIL() << "accepted a malformed code";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Line 2"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("ABCDEF"), std::string::npos);
  }
  EXPECT_THROW(read_codes_file(dir / "missing"), std::runtime_error);
  EXPECT_FALSE(is_valid_access_code(std::string(63, 'a')));
  EXPECT_FALSE(is_valid_access_code(std::string(64, 'A')));
}

// The program itself: prints where it listens, serves, never prints a code, ends when
// asked to stop.
TEST(EditServiceProgram, PrintsItsAddressServesAndStops) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  test::write_file(dir / "codes", kCodeB + "\n");
  platform::ChildOptions options;
  options.output = dir / "out";
  // Port 0 lets the system pick a free port, so the address can only be learned from the program's
  // output.
  platform::ChildProcess service(test::binary_dir() / "tessaweave-edit-service",
                                 {"--port", "0", "--codes-file", (dir / "codes").string()}, options);
  // Its first line, once it is whole.
  std::string first;
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The file may not exist yet or may hold half a line; `first` is set only once a line
        // break has arrived, and keeps it.
        const std::string out = std::filesystem::exists(options.output) ? test::read_text(options.output) : "";
        if (out.find('\n') == std::string::npos) return false;
        first = out.substr(0, out.find('\n') + 1);
        return true;
      },
      60s));
  std::smatch m;
  // regex_match must cover the whole line, its line break included. `m` points into `first`, which
  // must stay unchanged while m[1] is in use.
  ASSERT_TRUE(
      std::regex_match(first, m, std::regex(R"(listening on (http://127\.0\.0\.1:\d+/api/v1/image-editor\.php)\n)")))
      << first;

  const HttpReply reply = post_edit_request(m[1], kCodeB, "sharpen", "plain.png", fixture_bytes("plain.png"), limits());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body_text())["data"]["balance_after"].dump(), "99.9");

  const bool sent = service.request_stop();
  // Only a stop request that could not be sent under Wine skips the rest; anywhere else that is a
  // failure.
  if (!sent && test::running_under_wine()) GTEST_SKIP() << "Wine does not send Ctrl+Break to another process group";
  ASSERT_TRUE(sent);
  const auto end = service.wait_for(60s);
  ASSERT_TRUE(end.has_value()) << "still running after the stop request";
  EXPECT_TRUE(end->exited_with(0)) << end->code.value_or(-1) << " " << end->signal;
  // Read again after the exit, when the log is complete, and without the start line.
  const std::string rest = test::read_text(options.output).substr(first.size());
  EXPECT_NE(rest.find("POST /api/v1/image-editor.php 200 edit=sharpen instruction=\"sharpen\""), std::string::npos)
      << rest;
  EXPECT_EQ(rest.find(kCodeB), std::string::npos);
}

}  // namespace
}  // namespace tessaweave
