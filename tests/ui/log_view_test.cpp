/*
 * Checks how an added log line is stored: a grey time stamp and then the message, each a piece
 * with its own colour and tag, for six levels.
 */
#include "ui/log_view.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ui_test_support.h"

namespace tessaweave {
namespace {

using test::log_pieces;

struct LevelCase {
  const char* level;
  const char* color;
};

class LogLineColours : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLineColours, StampInGreyAndMessageInTheLevelsColourUnderItsTag) {
  LogView view;
  // An earlier red line comes first, so a colour carried over from it would show.
  view.add_line("an earlier line", "error");
  view.add_line("a line", GetParam().level);
  const auto pieces = log_pieces(view);
  // Two lines of two pieces each: the line under test is pieces 2 and 3.
  ASSERT_EQ(pieces.size(), 4u);
  const auto& stamp = pieces[pieces.size() - 2];
  const auto& message = pieces.back();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] $")).match(stamp.text).hasMatch())
      << stamp.text.toStdString();
  EXPECT_EQ(stamp.color, "#888888");
  EXPECT_EQ(stamp.tag, "timestamp");
  // The line break is part of the message's piece (a block end in the document).
  EXPECT_EQ(message.text, "a line");
  EXPECT_EQ(message.color, GetParam().color);
  EXPECT_EQ(message.tag, GetParam().level);
}

// info, debug and critical share white, so the tag is what tells them apart.
INSTANTIATE_TEST_SUITE_P(Levels, LogLineColours,
                         ::testing::Values(LevelCase{"info", "#FFFFFF"}, LevelCase{"success", "#4CAF50"},
                                           LevelCase{"warning", "#FFC107"}, LevelCase{"error", "#F44336"},
                                           LevelCase{"debug", "#FFFFFF"}, LevelCase{"critical", "#FFFFFF"}));

}  // namespace
}  // namespace tessaweave
