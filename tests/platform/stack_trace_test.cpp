// The stack a failure leaves in the log names where the program was.
#include <gtest/gtest.h>

#include <string>

#include "platform/stack_trace.h"

namespace tessaweave {
namespace {

TEST(StackTrace, ListsTheCallersFramesInThisProgram) {
  const std::string trace = platform::current_stack_trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  EXPECT_EQ(trace.rfind("  ", 0), 0u) << trace;
  // Several frames deep (the test body, GoogleTest's runner, main), each in the program's own file.
  int frames = 0;
  for (char ch : trace) frames += ch == '\n';
  EXPECT_GE(frames, 3) << trace;
  EXPECT_NE(trace.find("test_platform"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tessaweave
