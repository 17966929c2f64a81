/*
 * Checks the logger from call site to output: how a signature becomes a bare function name, what a
 * record holds, how the file and console lines are built from it, and which sinks receive it. The
 * formatting tests build on a captured or hand-made LogRecord. The sink test works on the logger
 * that logger() returns to every caller, so it clears the sinks before and after itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"
#include "log/logger.h"

namespace tessaweave {
namespace {

struct NameCase {
  const char* signature;
  const char* expected;
};

class BareFunctionName : public ::testing::TestWithParam<NameCase> {};

TEST_P(BareFunctionName, StripsClassReturnTypeAndSignature) {
  EXPECT_EQ(bare_function_name(GetParam().signature), GetParam().expected);
}

// Each signature sets a trap for a plain search for the last space or first parenthesis: spaces
// inside template arguments, a trailing const or [with ...] clause, and the parentheses of
// operator() itself. A lambda yields its enclosing function, so start()::<lambda()> gives start.
INSTANTIATE_TEST_SUITE_P(
    Signatures, BareFunctionName,
    ::testing::Values(
        NameCase{"void tessaweave::FileMonitor::start()", "start"},
        NameCase{"tessaweave::FileMonitor::FileMonitor(std::string, std::vector<std::__cxx11::basic_string<char> >)",
                 "FileMonitor"},
        NameCase{"int main(int, char**)", "main"}, NameCase{"void tessaweave::{anonymous}::helper(int)", "helper"},
        NameCase{"std::map<int, std::pair<int, int> > tessaweave::Cls::lookup(const std::string&) const", "lookup"},
        NameCase{"void tessaweave::Box<T>::put(T) [with T = int]", "put"},
        NameCase{"tessaweave::FileMonitor::start()::<lambda()>", "start"},
        NameCase{"bool tessaweave::Cls::operator()(int) const", "operator()"}));

TEST(Logger, RecordCarriesCallSiteAndFormatsBothLines) {
  test::LogCapture capture;
  // The logging call must stay on the very next line; anything inserted between the two breaks the
  // line check.
  const unsigned line = __LINE__ + 1;
  logger().success("Logging system configured");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  const LogRecord& r = records[0];
  EXPECT_EQ(r.level, "SUCCESS");
  EXPECT_EQ(r.name, "logger_test");
  EXPECT_EQ(r.function, "TestBody");
  EXPECT_EQ(r.line, line);

  const std::string file_line = format_file_line(r);
  // Comparison starts at offset 19, behind the leading text that is not checked here.
  EXPECT_EQ(file_line.substr(19),
            " | SUCCESS  | logger_test:TestBody:" + std::to_string(line) + " - Logging system configured");
  const std::string console = format_console_line(r);
  EXPECT_EQ(console.substr(0, 5), "\x1b[32m");
  EXPECT_NE(console.find(" | \x1b[32m\x1b[1mSUCCESS \x1b[0m | \x1b[36mlogger_test\x1b[0m:\x1b[36mTestBody\x1b[0m - "
                         "\x1b[32m\x1b[1mLogging system configured\x1b[0m"),
            std::string::npos)
      << console;
}

// Outside text inside a record (a file name, an address) cannot set the terminal's title,
// clear it, or overwrite the line; a line feed stays one, as records may hold a trace.
TEST(Logger, ControlCharactersOfTheMessageAreEscapedInBothLines) {
  LogRecord r;
  r.level = "ERROR";
  r.severity = 40;
  r.name = "edit_job";
  r.function = "process";
  r.message =
      "API Error (E1): \x1b]0;pwned\x07\x1b[2J over\rwritten \xc2\x9b"
      "1m\nTraceback line 1";
  const std::string escaped = "API Error (E1): \\x1B]0;pwned\\x07\\x1B[2J over\\rwritten \\u009B1m\nTraceback line 1";
  const std::string file_line = format_file_line(r);
  EXPECT_EQ(file_line.substr(file_line.find(" - ") + 3), escaped);
  const std::string console = format_console_line(r);
  EXPECT_NE(console.find(" - \x1b[31m\x1b[1m" + escaped + "\x1b[0m"), std::string::npos) << console;
  for (const std::string& line : {file_line, console})
    EXPECT_EQ(line.find_first_of("\r\x07"), std::string::npos) << line;
  // Only the file line can be free of escape characters, since the console line carries its own
  // colour codes.
  EXPECT_EQ(file_line.find('\x1b'), std::string::npos) << file_line;
}

TEST(Logger, SinkFiltersBySeverityWithSuccessBetweenInfoAndWarning) {
  struct Counting : LogSink {
    using LogSink::LogSink;
    std::vector<std::string> seen;
    void write(const LogRecord& r) override { seen.push_back(r.level); }
  };
  auto info = std::make_shared<Counting>(20);
  auto warning = std::make_shared<Counting>(30);
  logger().remove_all_sinks();
  logger().add_sink(info);
  logger().add_sink(warning);
  logger().debug("d");
  logger().info("i");
  logger().success("s");
  logger().warning("w");
  logger().remove_all_sinks();
  // SUCCESS is 25, so it passes the threshold of 20 and is held back by 30.
  EXPECT_EQ(info->seen, (std::vector<std::string>{"INFO", "SUCCESS", "WARNING"}));
  EXPECT_EQ(warning->seen, (std::vector<std::string>{"WARNING"}));
}

TEST(Logger, ParseLevelAcceptsExactNamesAndNonNegativeNumbers) {
  EXPECT_EQ(parse_log_level("SUCCESS"), 25);
  EXPECT_EQ(parse_log_level("TRACE"), 5);
  EXPECT_EQ(parse_log_level(0), 0);
  EXPECT_EQ(parse_log_level(35), 35);
  // Names are case-sensitive, and numbers must be whole and not negative.
  for (const auto& bad :
       {nlohmann::ordered_json("info"), nlohmann::ordered_json("VERBOSE"), nlohmann::ordered_json(-5),
        nlohmann::ordered_json(2.5), nlohmann::ordered_json(nullptr), nlohmann::ordered_json::array()}) {
    EXPECT_THROW(parse_log_level(bad), LoggerSetupError) << bad.dump();
  }
}

}  // namespace
}  // namespace tessaweave
