// The job's judgement of the edit endpoint's reply: which lines are printed, and whether
// the reply ends the job or names an image to download.
#include "pipeline/edit_reply.h"

#include <gtest/gtest.h>

namespace tessaweave {
namespace {

// Puts inner inside that many JSON arrays, so nested(2) gives [[1]]. The object the tests write
// around it counts as one more level.
std::string nested(std::size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

const std::string kStatus = "API Response Status: 200";

TEST(EditReply, DeeplyNestedRepliesAreRefusedBeforeParsing) {
  const std::string deep = nested(200'000);
  // Braces have to count towards the depth as brackets do. The loop is needed because
  // std::string's fill constructor repeats a single character, not a piece like this one.
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += "{\"a\":";
    return s + "1" + std::string(100'000, '}');
  }();
  // The deep value sits in turn under success, inside data, under error and under a key of no
  // meaning, so the refusal must not depend on which field is read. The last body is 65 arrays in
  // an object: 66 levels.
  for (const std::string& body : {
           R"({"success": )" + deep + "}",
           R"({"success": true, "data": {"image_url": "http://x/y.png", "balance_after": )" + deep + "}}",
           R"({"success": false, "error": )" + deep + "}",
           R"({"success": false, "unused": )" + deep + "}",
           deep_object,
           R"({"success": )" + nested(65) + "}",
       }) {
    const EditReplyDecision d = judge_edit_reply(200, body);
    ASSERT_TRUE(d.failure) << body.substr(0, 60);
    EXPECT_EQ(*d.failure, "The edit endpoint's reply nests deeper than 64 levels (HTTP status 200)");
    EXPECT_TRUE(d.printed.empty());
  }
  // At the bound it is an ordinary reply.
  const EditReplyDecision at_bound = judge_edit_reply(200, R"({"success": )" + nested(63) + "}");
  // 63 arrays and the object make exactly 64 levels. A non-empty array counts as success, so the
  // judgement goes on and stops only at the absent data.
  EXPECT_EQ(at_bound.printed.size(), 2u);
  EXPECT_EQ(at_bound.failure, "The edit endpoint's reply has no data object");
}

TEST(EditReply, EachShapeOfReplyTakesItsPath) {
  struct Case {
    long status;
    std::string body;
    std::vector<std::string> printed;
    std::optional<std::string> failure;
  };
  // The rows go through the judgement in its order: parsing, object, success, data, image_url. An
  // absent success prints as null and, like false and 0, leads to the API Error text, where N/A
  // and Unknown error fill in for absent fields. 1e999 is too large for a double, so it fails at
  // parsing.
  const std::vector<Case> cases = {
      {502, "<html>Bad gateway</html>", {}, "The edit endpoint's reply is not a JSON object (HTTP status 502)"},
      {200, R"({"a":1e999})", {}, "The edit endpoint's reply is not a JSON object (HTTP status 200)"},
      {200, "", {}, "The edit endpoint's reply is not a JSON object (HTTP status 200)"},
      // Valid JSON but no object: the status is printed first.
      {200, "[1]", {kStatus}, "The edit endpoint's reply is not a JSON object (HTTP status 200)"},
      {200, R"("text")", {kStatus}, "The edit endpoint's reply is not a JSON object (HTTP status 200)"},
      {200, R"({"success":false})", {kStatus, "API Success: false"}, "API Error (N/A): Unknown error"},
      {402,
       R"({"error":"Insufficient balance","error_code":"E42"})",
       {"API Response Status: 402", "API Success: null"},
       "API Error (E42): Insufficient balance"},
      {200,
       R"({"success":0,"error_code":7,"error":["a",{"b":null}]})",
       {kStatus, "API Success: 0"},
       R"(API Error (7): ["a",{"b":null}])"},
      {200,
       R"({"success":[[1,2],{"k":"v"}]})",
       {kStatus, R"(API Success: [[1,2],{"k":"v"}])"},
       "The edit endpoint's reply has no data object"},
      {200,
       R"({"success":true,"data":{"image_url":5}})",
       {kStatus, "API Success: true"},
       "The edit endpoint's reply has no image_url text in data"},
  };
  for (const Case& c : cases) {
    const EditReplyDecision d = judge_edit_reply(c.status, c.body);
    EXPECT_EQ(d.printed, c.printed) << c.body;
    EXPECT_EQ(d.failure, c.failure) << c.body;
  }
}

TEST(EditReply, ASuccessfulReplyNamesTheImageAndTheBalance) {
  // HTTP status 500 does not fail the reply: success decides, and the text yes counts as true. The
  // balance is read as a double, so 99.90 comes out as 99.9.
  const EditReplyDecision d =
      judge_edit_reply(500, R"({"success":"yes","data":{"image_url":"http://h/r.png","balance_after":99.90}})");
  EXPECT_FALSE(d.failure);
  EXPECT_EQ(d.printed, (std::vector<std::string>{"API Response Status: 500", "API Success: yes"}));
  EXPECT_EQ(d.image_url, "http://h/r.png");
  EXPECT_EQ(d.balance, "99.9");
  EXPECT_EQ(judge_edit_reply(200, R"({"success":1,"data":{"image_url":"u"}})").balance, "N/A");
}

// The service's words reach the printed lines and the failure (which is logged) with
// their control characters escaped and cut after 1,000 characters, the total said.
TEST(EditReply, ServiceTextIsEscapedAndCutInEveryLine) {
  const std::string flood(20'000, 'e');
  struct Case {
    const char* label;
    nlohmann::json reply;
    std::vector<std::string> printed;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"escape sequences in the error",
       {{"success", false},
        {"error_code", "\x1b[2J"},
        {"error",
         "\x1b]0;pwned\x07"
         "bad\r\nkey"}},
       {kStatus, "API Success: false"},
       "API Error (\\x1B[2J): \\x1B]0;pwned\\x07bad\\r\\nkey"},
      {"a flood of error text",
       {{"success", false}, {"error", flood}},
       {kStatus, "API Success: false"},
       "API Error (N/A): " + std::string(1000, 'e') + "... (20000 characters in all)"},
      {"success as text",
       {{"success", "yes\x1b[H\xc2\x9b"}, {"data", 1}},
       {kStatus, "API Success: yes\\x1B[H\\u009B"},
       "The edit endpoint's reply has no data object"},
      {"c1 inside a list",
       {{"success", false},
        {"error",
         {"\xc2\x9b"
          "2J"}}},
       {kStatus, "API Success: false"},
       "API Error (N/A): [\"\\u009B2J\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // dump() writes the ESC character as a JSON escape, so the body is valid and the raw character
    // reappears only once it is parsed.
    const EditReplyDecision d = judge_edit_reply(200, c.reply.dump());
    EXPECT_EQ(d.printed, c.printed);
    EXPECT_EQ(d.failure, c.failure);
  }
  const EditReplyDecision d = judge_edit_reply(
      200, nlohmann::json{{"success", true}, {"data", {{"image_url", "u"}, {"balance_after", "9\r\n\x1b[2J"}}}}.dump());
  EXPECT_EQ(d.balance, "9\\r\\n\\x1B[2J");
}

TEST(EditReply, LongListsAndMapsAreCutWhileTheirTextIsWritten) {
  nlohmann::json big = nlohmann::json::array();
  for (int i = 0; i < 100'000; ++i) big.push_back({{"n", i}, {"s", "é"}});
  const std::string text = reply_value_text(big);
  // size() counts bytes: up to 1,000 of text and three for the dots. No total follows them, unlike
  // after the cut error text above.
  EXPECT_LE(text.size(), 1003u);
  // These are 17 bytes but 16 characters, since é takes two.
  EXPECT_EQ(text.substr(0, 17), R"([{"n":0,"s":"é"})");
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  EXPECT_EQ(reply_value_text(nlohmann::json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), R"({"a":[1,{"b":[]}],"c":{}})");
  // A text value comes back bare, without quotes around it or escapes before its own.
  EXPECT_EQ(reply_value_text("unchanged \"text\""), "unchanged \"text\"");
}

}  // namespace
}  // namespace tessaweave
