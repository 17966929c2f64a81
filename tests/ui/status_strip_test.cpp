/*
 * Checks that counted files raise the label and the strip's counter, that a reset returns both to
 * zero, and that counting then resumes at one.
 */
#include "ui/status_strip.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace tessaweave {
namespace {

TEST(StatusStripCount, CountsNewFilesFromZeroAndStartsAgainAfterAReset) {
  StatusStrip strip;
  auto* label = strip.findChild<QLabel*>(QStringLiteral("file_count_label"));
  // Stops the test here if the label is missing, since the checks below dereference it.
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "File count: 0");
  for (int i = 0; i < 3; ++i) strip.count_new_file();
  EXPECT_EQ(label->text(), "File count: 3");
  EXPECT_EQ(strip.file_count(), 3);
  strip.reset_file_count();
  EXPECT_EQ(label->text(), "File count: 0");
  EXPECT_EQ(strip.file_count(), 0);
  strip.count_new_file();
  EXPECT_EQ(label->text(), "File count: 1");
}

}  // namespace
}  // namespace tessaweave
