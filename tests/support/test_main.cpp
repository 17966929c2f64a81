// The main() of the test programs: GoogleTest's, unless the program was started as one of
// its own child roles (support/child_role.h).
#include <gtest/gtest.h>

#include "support/child_role.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
  int status = 0;
#ifdef _WIN32
  // A child role's output is compared byte for byte: no "\r" before each line end.
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
#endif
  if (tessaweave::test::run_child_role(argc, argv, status)) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
