#pragma once
// Some tests check our results against Linux programs: Pillow and OpenCV through Debian's
// Python, ImageMagick, exiftool. The Windows build has none of them to start, so those
// tests skip there; the Linux build makes the same comparisons on the same code.
#include <gtest/gtest.h>

#ifdef _WIN32
#define TW_SKIP_WITHOUT_LINUX_TOOLS(tools) \
  GTEST_SKIP() << tools << " runs only on Linux here; the Linux build makes this comparison"
#else
#define TW_SKIP_WITHOUT_LINUX_TOOLS(tools) static_cast<void>(0)
#endif
