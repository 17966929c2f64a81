/*
 * Checks the image utilities by running them on fixture files in temporary folders and comparing
 * what lands on disk, plus the lines captured from the log. Pure size and position rules are
 * checked first from tables, then thumbnails, resizing, watermarks, icons, filters and file
 * information. Expected pixels for resampling and filters come from outside the code under test: a
 * Python process running Pillow, started through a pipe, and direct OpenCV calls. Small helpers at
 * the head of a section locate pixels, measure drawn text or fetch reference images, and the tests
 * below them rely on those. Tests declare the temporary folder, and where needed the log capture,
 * before calling an operation, because outputs and messages are gathered there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "base/path_text.h"
#include "support/linux_tools.h"
#include "image/font_locator.h"
#include "image/image_io.h"
#include "image/image_processor.h"
#include "image/png_codec.h"
#include "image/text_renderer.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using Size = ImageProcessor::Size;

using test::image_fixture;

// Rows are packed without padding, four bytes to a pixel, so (3, 2) in an image 200 wide is at (2
// * 200 + 3) * 4 = 1612. The cast makes the product size_t before it can overflow an int.
// Coordinates are not checked, and the pointer is valid as long as the image's pixel buffer is.
const std::uint8_t* pixel(const RgbaImage& im, int x, int y) {
  return im.pixels.data() + (static_cast<size_t>(y) * im.width + x) * 4;
}

// Matches at the start of the line only: rfind with position 0 cannot find a later occurrence.
// That suits error lines, whose fixed text and path may be followed by a detail the test does not
// want to spell out.
bool has_line(const test::LogCapture& log, const std::string& level, const std::string& prefix) {
  for (const auto& line : log.lines())
    if (line.rfind(level + " " + prefix, 0) == 0) return true;
  return false;
}

// std::to_string prints six decimals, so 0.5 gives w_0.500000.png and 0.999 gives w_0.999000.png.
// Different opacities in the test therefore get different files and log lines.
std::string fmt_name(double opacity) { return "w_" + std::to_string(opacity) + ".png"; }
std::string fmt_filter_line(const std::string& type, const std::string& out) {
  return "تم تطبيق فلتر " + type + ": " + out;
}

// --- shrink to fit and watermark origins (pure rules) ---

struct ShrinkCase {
  Size source;
  Size box;
  // The size after shrinking, which equals the source when that already lies inside the box.
  Size expected;
};

class ShrinkToFit : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkToFit, KeepsAspectRoundsToTheCloserRatioNeverEnlarges) {
  EXPECT_EQ(ImageProcessor::shrink_to_fit(GetParam().source, GetParam().box), GetParam().expected);
}

// The side that limits is set to the box and the other follows from the ratio: 300 x 100 into 200
// x 200 gives 100 * 200 / 300 = 66.67, so 67. For 201 x 100 the candidates are 200 x 99 (ratio
// 2.0202) and 200 x 100 (ratio 2.00) against 2.01, and the height 100 is slightly closer. A side
// that would come out below one pixel, such as 1000 x 1 into 10 x 10, stays at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ShrinkToFit,
    ::testing::Values(ShrinkCase{{300, 100}, {200, 200}, {200, 67}},  // 66.67 rounds up
                      ShrinkCase{{100, 80}, {200, 200}, {100, 80}},   // inside: unchanged
                      ShrinkCase{{400, 300}, {200, 200}, {200, 150}},
                      ShrinkCase{{100, 300}, {200, 200}, {67, 200}},   // tall
                      ShrinkCase{{200, 200}, {200, 200}, {200, 200}},  // exactly the box
                      ShrinkCase{{250, 100}, {100, 100}, {100, 40}}, ShrinkCase{{3, 2}, {1, 1}, {1, 1}},  // at least 1
                      ShrinkCase{{1000, 1}, {10, 10}, {10, 1}},
                      ShrinkCase{{640, 480}, {100, 50}, {67, 50}},      // 66.67 -> 67
                      ShrinkCase{{201, 100}, {200, 200}, {200, 100}},   // 99.5: the lower one on a tie
                      ShrinkCase{{100, 250}, {300, 200}, {80, 200}}));  // height limits, width already inside

struct OriginCase {
  const char* position;
  Size image;
  // Extent of the measured text, not of the image. The origin is worked out from the difference
  // between the two.
  Size text;
  ImageProcessor::Point expected;
};

class WatermarkOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(WatermarkOrigin, FollowsThePositionTable) {
  const auto& c = GetParam();
  EXPECT_EQ(ImageProcessor::watermark_origin(c.position, c.image, c.text), c.expected);
}

// The margin is 10 pixels on the edges a position names: right is 400 - 100 - 10 = 290 and bottom
// is 300 - 30 - 10 = 260. Centre has no margin: (400 - 101) / 2 = 149.5 becomes 149. With
// oversized text (100 - 301) / 2 = -100.5 must become -101, whereas plain integer division in C++
// would give -100, so the negative rows guard the floor.
INSTANTIATE_TEST_SUITE_P(
    Table, WatermarkOrigin,
    ::testing::Values(OriginCase{"top-left", {400, 300}, {100, 30}, {10, 10}},
                      OriginCase{"top-right", {400, 300}, {100, 30}, {290, 10}},
                      OriginCase{"bottom-left", {400, 300}, {100, 30}, {10, 260}},
                      OriginCase{"bottom-right", {400, 300}, {100, 30}, {290, 260}},
                      OriginCase{"center", {400, 300}, {101, 31}, {149, 134}},
                      OriginCase{"middle", {400, 300}, {100, 30}, {290, 260}},  // unknown: bottom-right
                      OriginCase{"", {400, 300}, {100, 30}, {290, 260}},
                      OriginCase{"Top-Left", {400, 300}, {100, 30}, {290, 260}},  // names are exact
                      // Text larger than the image: negative, floored towards minus infinity.
                      OriginCase{"center", {100, 50}, {301, 75}, {-101, -13}},
                      OriginCase{"bottom-right", {100, 50}, {301, 75}, {-211, -35}},
                      OriginCase{"top-right", {100, 50}, {301, 75}, {-211, 10}}));

// --- create_thumbnail and resize_image on real files ---

struct ResizeCase {
  const char* source;
  const char* output;
  // A limit to fit into when maintain_aspect is true, the exact output size when it is false.
  Size box;
  bool maintain_aspect;
  Size expected;
};

class ResizeFiles : public ::testing::TestWithParam<ResizeCase> {};

// Runs one source through both shrinking operations and reads back just the headers, so it covers
// size and container format but not pixel values.
TEST_P(ResizeFiles, WritesTheExpectedSizeInTheOutputsFormat) {
  const auto& c = GetParam();
  test::TempDir dir;
  const std::string out = (dir / c.output).string();
  test::LogCapture log;
  // create_thumbnail takes a box and has no stretching mode, so the cases that ignore the aspect
  // go through resize_image alone.
  if (c.maintain_aspect) {
    // create_thumbnail and resize_image shrink alike.
    ASSERT_TRUE(ImageProcessor::create_thumbnail(image_fixture(c.source).string(), out, c.box));
    EXPECT_TRUE(log.contains("INFO", "تم إنشاء صورة مصغرة: " + out)) << ::testing::PrintToString(log.lines());
    const ImageHeader h = read_header(out);
    EXPECT_EQ(h.width, c.expected.width);
    EXPECT_EQ(h.height, c.expected.height);
    // The format found in the file must be the one its extension names, whatever the source was.
    // The extension has to be a known one, since the optional is dereferenced without a check.
    EXPECT_EQ(h.format, *format_from_extension(out));
  }
  // The prefix gives the second output its own file, so the header read below cannot be left over
  // from the thumbnail, and its log line differs too.
  const std::string out2 = (dir / ("r_" + std::string(c.output))).string();
  ASSERT_TRUE(ImageProcessor::resize_image(image_fixture(c.source).string(), out2, c.box.width, c.box.height,
                                           c.maintain_aspect));
  EXPECT_TRUE(log.contains("INFO", "تم تغيير حجم الصورة: " + out2));
  const ImageHeader h = read_header(out2);
  EXPECT_EQ(h.width, c.expected.width);
  EXPECT_EQ(h.height, c.expected.height);
  EXPECT_EQ(h.format, *format_from_extension(out2));
}

// The sources and outputs differ in format on purpose, so most rows also convert: JPEG to WebP or
// GIF, PNG to JPEG or BMP. The last row has an upper-case extension, which must still select JPEG.
// The two rows with false change the proportions, and one of them enlarges 100 x 80 to 200 x 200.
INSTANTIATE_TEST_SUITE_P(Table, ResizeFiles,
                         ::testing::Values(ResizeCase{"wide_300x100.png", "a.png", {200, 200}, true, {200, 67}},
                                           ResizeCase{"rgb_100x80.png", "b.jpg", {200, 200}, true, {100, 80}},
                                           ResizeCase{"land_400x300.jpg", "c.webp", {200, 200}, true, {200, 150}},
                                           ResizeCase{"photo_640x480.jpg", "d.gif", {100, 100}, true, {100, 75}},
                                           ResizeCase{"palette_60x40.png", "e.bmp", {30, 30}, true, {30, 20}},
                                           ResizeCase{"rgb_100x80.png", "f.png", {200, 200}, false, {200, 200}},
                                           ResizeCase{"photo_640x480.jpg", "g.JPG", {50, 300}, false, {50, 300}}));

// Every operation takes its paths as UTF-8 text; on Windows a name beyond the ANSI code
// page (Arabic, an emoji) must still name the same file.
TEST(ImageProcessorNames, ArabicAndEmojiNamesAreReadAndWrittenByEveryOperation) {
  test::TempDir dir;
  // Joins the paths as fs::path and converts back to UTF-8 explicitly. Going through path.string()
  // instead would use the platform's narrow encoding, which on Windows may be unable to hold these
  // names.
  const auto named = [&](const char* name) { return utf8_from_path(dir.path() / path_from_utf8(name)); };
  const std::string source = named("صورة 🌙.png");
  fs::copy_file(image_fixture("rgb_100x80.png"), path_from_utf8(source));

  EXPECT_EQ(ImageProcessor::get_image_info(source)["size"], nlohmann::ordered_json::array({100, 80}));
  const std::string thumb = named("مصغرة 😀.jpg"), resized = named("حجم 😀.webp"), filtered = named("فلتر 😀.png"),
                    stamped = named("علامة 😀.png"), icon = named("أيقونة 😀.ico");
  // 100 x 80 into a 50 x 50 box gives 50 x 40, hence the width of 50 expected below. The filter
  // and the watermark keep the size, so their outputs are checked by the source height of 80.
  ASSERT_TRUE(ImageProcessor::create_thumbnail(source, thumb, {50, 50}));
  ASSERT_TRUE(ImageProcessor::resize_image(source, resized, 30, 30, false));
  ASSERT_TRUE(ImageProcessor::apply_filter(source, filtered, "grayscale"));
  ASSERT_TRUE(ImageProcessor::add_watermark(source, stamped, "x", "center", 12, 0.5));
  ASSERT_TRUE(ImageProcessor::create_icon(icon, {16, 16}));
  // Opening the outputs through path_from_utf8 proves that the file exists under exactly the
  // intended name, not under a garbled one.
  EXPECT_EQ(read_header(path_from_utf8(thumb)).width, 50);
  EXPECT_EQ(read_header(path_from_utf8(resized)).width, 30);
  EXPECT_EQ(read_header(path_from_utf8(filtered)).height, 80);
  EXPECT_EQ(read_header(path_from_utf8(stamped)).height, 80);
  EXPECT_EQ(read_header(path_from_utf8(icon)).format, ImageFormat::ICO);
}

// --- Lanczos with three lobes, against Pillow's own resize and thumbnail ---

// Pillow's result of `op` ("resize" to exactly w x h, or "thumbnail" to fit w x h) on
// `path`, with LANCZOS: its mode, size and raw pixels in that mode.
struct PillowResult {
  // Stays empty when the Python process could not be started or printed no valid header. The mode
  // comparison in the test then fails before any pixel is compared.
  std::string mode;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;
};

// Starts a Python process that prints one text line with mode, width and height, then the raw
// pixels, and reads both from the pipe. A failure is not reported here but shows as an empty mode
// or too little data.
PillowResult pillow_lanczos(const std::string& path, const std::string& op, Size size) {
  // The flush matters: the header goes through Python's buffered text layer and the pixels
  // straight to the byte layer beneath, so without it the pixels could arrive first. The script
  // uses single quotes throughout because the shell receives it inside double quotes.
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nw, h = int(sys.argv[3]), int(sys.argv[4])\n"
      "if sys.argv[2] == 'thumbnail':\n  im.thumbnail((w, h), Image.LANCZOS)\n"
      "else:\n  im = im.resize((w, h), Image.LANCZOS)\n"
      "sys.stdout.write(f'{im.mode} {im.size[0]} {im.size[1]}\\n')\nsys.stdout.flush()\n"
      "sys.stdout.buffer.write(im.tobytes())\n";
  // The path is wrapped in single quotes for the shell, so spaces in it are fine but it must not
  // contain a single quote itself.
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + path + "' " + op + " " +
                              std::to_string(size.width) + " " + std::to_string(size.height);
  PillowResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char mode[16] = {};
  // The width of 15 leaves room for the terminating zero in the 16-byte buffer. The newline is
  // taken by fgetc and not by white space in the format, because scanf would then go on and
  // swallow leading pixel bytes that happen to look like spaces or newlines.
  if (std::fscanf(pipe, "%15s %d %d", mode, &r.width, &r.height) == 3 && std::fgetc(pipe) == '\n') {
    r.mode = mode;
    // Sized first for what the header promises, then cut to what was really read. A process that
    // dies halfway therefore leaves a shorter vector, which the test's size check catches.
    r.data.resize(static_cast<size_t>(r.width) * r.height * Pixels::channels_of(r.mode));
    r.data.resize(std::fread(r.data.data(), 1, r.data.size(), pipe));
  }
  pclose(pipe);
  return r;
}

// Noise with hard edges, where resampling filters differ most; deterministic.
void write_noise_png(const fs::path& path, int width, int height, const std::string& mode) {
  Pixels p = make_pixels(width, height, mode, "noise");
  // The fixed seed makes the noise the same in each run, so a failing case can be reproduced.
  std::uint32_t state = 12345;
  for (auto& v : p.data) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the generator's state. In a linear congruential generator modulo 2^32
    // the low bits repeat after short periods and would give a visible pattern instead of noise.
    v = static_cast<std::uint8_t>(state >> 24);
  }
  // Rows cycle by y % 3: row 0 gets alpha 0, row 1 gets 255, row 2 keeps its noise. Pillow weights
  // colour by alpha when it resamples RGBA, so colours hidden under zero alpha next to opaque rows
  // reveal a resize that does not.
  if (mode == "RGBA")  // whole rows transparent, opaque and in between
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.row(y)[x * 4 + 3] = y % 3 == 0 ? 0 : y % 3 == 1 ? 255 : p.row(y)[x * 4 + 3];
  const auto bytes = png::encode(p);
  test::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct LanczosCase {
  const char* name;
  // Used to generate noise; for mode "P" it is not read, because that source is the palette
  // fixture copied as it is.
  Size source;
  const char* mode;
  const char* op;  // "resize" (resize_image without keeping the aspect) or "thumbnail"
  Size size;
};

class LanczosLikePillow : public ::testing::TestWithParam<LanczosCase> {
 protected:
  // SetUp runs before the test body, so a skip here comes before any Python process is started.
  void SetUp() override { TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)"); }
};

// Writes a source, scales it with the code under test and with Pillow, and compares the raw
// samples. The source is a PNG, so both sides start from identical pixels and differences come
// from the resampling alone.
TEST_P(LanczosLikePillow, ThreeLobesWithinOneLevel) {
  const auto& c = GetParam();
  test::TempDir dir;
  const fs::path source = dir / "source.png", out = dir / "out.png";
  if (std::string(c.mode) == "P") {
    fs::copy_file(image_fixture("palette_60x40.png"), source);
  } else {
    write_noise_png(source, c.source.width, c.source.height, c.mode);
  }
  if (std::string(c.op) == "thumbnail") {
    ASSERT_TRUE(ImageProcessor::create_thumbnail(source.string(), out.string(), c.size));
  } else {
    ASSERT_TRUE(ImageProcessor::resize_image(source.string(), out.string(), c.size.width, c.size.height, false));
  }
  const Image ours = Image::decode_file(out);
  const PillowResult expected = pillow_lanczos(source.string(), c.op, c.size);
  // The order of these checks matters. Equal mode and size mean that index i names the same sample
  // on both sides, and the equal byte counts keep the loop below inside both buffers.
  ASSERT_EQ(ours.mode(), expected.mode);
  ASSERT_EQ(ours.width(), expected.width);
  ASSERT_EQ(ours.height(), expected.height);
  ASSERT_EQ(ours.pixels().data.size(), expected.data.size());
  // Holds the largest difference of any single sample. Both bytes are promoted to int before
  // subtracting, so the difference can be negative and does not wrap. One level of 255 is allowed
  // for rounding.
  int worst = 0;
  for (size_t i = 0; i < expected.data.size(); ++i)
    worst = std::max(worst, std::abs(ours.pixels().data[i] - expected.data[i]));
  EXPECT_LE(worst, 1) << c.name;
  if (std::string(c.op) == "thumbnail") {
    // resize_image keeping the aspect shrinks as create_thumbnail does.
    ASSERT_TRUE(ImageProcessor::resize_image(source.string(), (dir / "r.png").string(), c.size.width, c.size.height));
    // Compares whole PNG files, which is stricter than comparing pixels. The call above leaves out
    // the aspect argument, so it also pins down that keeping the aspect is the default.
    EXPECT_EQ(test::read_file(dir / "r.png"), test::read_file(out)) << c.name;
  }
}

// Pillow's thumbnail first averages whole blocks when the reduction is large, by the integer part
// of scale / 2. From 300 to 200 that is 0.75, so no blocks; from 500 to 100 it is 2.5, so blocks
// of 2; and 501 x 301 leaves incomplete blocks at the edges. For palette images Pillow takes the
// nearest pixel, since averaging palette indices would be meaningless. The names become part of
// the test names, so they must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanczosLikePillow,
    ::testing::Values(LanczosCase{"down", {160, 120}, "RGB", "resize", {37, 29}},
                      LanczosCase{"up", {40, 30}, "RGB", "resize", {97, 71}},
                      LanczosCase{"one_axis", {90, 70}, "L", "resize", {90, 31}},
                      LanczosCase{"alpha", {90, 70}, "RGBA", "resize", {50, 40}},
                      LanczosCase{"palette_nearest", {60, 40}, "P", "resize", {25, 17}},
                      LanczosCase{"thumbnail_no_blocks", {300, 200}, "RGB", "thumbnail", {200, 200}},
                      LanczosCase{"thumbnail_blocks", {500, 300}, "L", "thumbnail", {100, 100}},
                      LanczosCase{"thumbnail_partial_blocks", {501, 301}, "RGB", "thumbnail", {100, 100}},
                      LanczosCase{"thumbnail_alpha", {400, 300}, "RGBA", "thumbnail", {100, 100}}),
    [](const ::testing::TestParamInfo<LanczosCase>& p) { return std::string(p.param.name); });

// JPEG cannot store alpha, and the operations report that as an error instead of flattening the
// picture silently. Both shrinking operations are checked, each with its own error text.
TEST(CreateThumbnail, KeepsTheLayoutSoAlphaToJpegFails) {
  test::TempDir dir;
  test::LogCapture log;
  EXPECT_FALSE(ImageProcessor::create_thumbnail(image_fixture("rgba_100x80.png").string(), (dir / "t.jpg").string()));
  EXPECT_TRUE(log.contains("ERROR", "خطأ في إنشاء الصورة المصغرة: cannot write mode RGBA as JPEG"))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(
      ImageProcessor::resize_image(image_fixture("rgba_100x80.png").string(), (dir / "r.jpg").string(), 50, 50));
  EXPECT_TRUE(log.contains("ERROR", "خطأ في تغيير حجم الصورة: cannot write mode RGBA as JPEG"));
  // The same source into PNG keeps its alpha.
  ASSERT_TRUE(
      ImageProcessor::create_thumbnail(image_fixture("rgba_100x80.png").string(), (dir / "t.png").string(), {50, 50}));
  EXPECT_EQ(read_header(dir / "t.png").mode, "RGBA");
  // The log capture spans the whole test, so this confirms that the failed JPEG attempt left no
  // success line behind.
  EXPECT_FALSE(log.contains("INFO", "تم إنشاء صورة مصغرة: " + (dir / "t.jpg").string()));
}

TEST(CreateThumbnail, NeverChangesTheSource) {
  test::TempDir dir;
  // Compares file bytes, not decoded pixels, so that even a harmless rewrite of the source would
  // be noticed.
  const std::string before = test::read_file(image_fixture("land_400x300.jpg"));
  ASSERT_TRUE(ImageProcessor::create_thumbnail(image_fixture("land_400x300.jpg").string(), (dir / "t.jpg").string()));
  EXPECT_EQ(test::read_file(image_fixture("land_400x300.jpg")), before);
}

// --- add_watermark ---

int max_red(const std::string& path) {
  // Reading one channel is enough because the callers draw white on black, where red, green and
  // blue rise together. The result is 0 when nothing was drawn.
  const RgbaImage im = Image::decode_file(path).to_rgba();
  int m = 0;
  for (size_t i = 0; i < im.pixels.size(); i += 4) m = std::max<int>(m, im.pixels[i]);
  return m;
}

// Bounding box of pixels brighter than black.
struct Ink {
  // The start values are reversed, so the first inked pixel replaces all four and no separate flag
  // is needed. right stays -1 when there is no ink. All four edges are inclusive.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
// Counts any red above 0, so the faint anti-aliased rim of a glyph belongs to the box. It expects
// a black background, as a brighter one would count as ink itself.
Ink ink_of(const std::string& path) {
  const RgbaImage im = Image::decode_file(path).to_rgba();
  Ink ink;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      if (pixel(im, x, y)[0] > 0) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

TEST(AddWatermark, AlphaIsTruncatedFromTheOpacity) {
  test::TempDir dir;
  test::LogCapture log;
  // White text on black: a fully covered pixel takes exactly the text's alpha.
  for (auto [opacity, expected] :
       {std::pair{0.5, 127}, std::pair{1.0, 255}, std::pair{0.999, 254}, std::pair{0.0, 0}}) {
    const std::string out = (dir / fmt_name(opacity)).string();
    // The full block character fills its cell, so some pixels are fully covered. The thin strokes
    // of a letter might reach partial coverage only and lower the maximum.
    ASSERT_TRUE(ImageProcessor::add_watermark(image_fixture("black_200x100.png").string(), out, "\u2588\u2588",
                                              "top-left", 36, opacity));
    EXPECT_TRUE(log.contains("INFO", "تم إضافة علامة مائية: " + out));
    EXPECT_EQ(max_red(out), expected) << opacity;
    // Blending needs alpha, but the file written must return to the layout of the source.
    EXPECT_EQ(read_header(out).mode, "RGB");
  }
}

TEST(AddWatermark, PlacesTheTextByPosition) {
  test::TempDir dir;
  std::map<std::string, Ink> inks;
  // Draws the same text at each position and keeps the ink boxes for two rounds of checks: first
  // roughly, by the half of the 200 x 100 picture they lie in, then against the computed origin.
  for (const char* position : {"top-left", "top-right", "bottom-left", "bottom-right", "center", "elsewhere"}) {
    const std::string out = (dir / (std::string(position) + ".png")).string();
    ASSERT_TRUE(
        ImageProcessor::add_watermark(image_fixture("black_200x100.png").string(), out, "Hi", position, 36, 1.0));
    inks[position] = ink_of(out);
    // Without ink the sentinel values would make some of the comparisons below pass by accident,
    // so the test stops here.
    ASSERT_GE(inks[position].right, 0) << position << ": no text drawn";
  }
  EXPECT_LT(inks["top-left"].right, 100);
  EXPECT_LT(inks["top-left"].bottom, 50);
  EXPECT_GT(inks["top-right"].left, 100);
  EXPECT_GT(inks["bottom-left"].top, 50);
  EXPECT_GT(inks["bottom-right"].left, 100);
  EXPECT_GT(inks["bottom-right"].top, 50);
  // The ink lands where the measured box says, relative to the table's origin.
  const FontChoice font = choose_font("arial.ttf", 36);
  const auto box = text::measure(font.file, static_cast<int>(font.pixel_size), "Hi");
  // The text size is the extent of the box, while its left and top are the offset of the ink from
  // the drawing origin. That is why both the origin and the offset are added below.
  const Size text{box.right - box.left, box.bottom - box.top};
  ASSERT_GT(text.width, 0);
  for (const char* position : {"top-left", "top-right", "bottom-left", "bottom-right", "center"}) {
    const auto origin = ImageProcessor::watermark_origin(position, {200, 100}, text);
    const Ink& ink = inks[position];
    // The right and bottom edges of the measured box are exclusive and those of the ink inclusive,
    // hence the - 1. One pixel of tolerance covers faint edge pixels; on the right the ink may
    // also end earlier, but not later.
    EXPECT_NEAR(ink.left, origin.x + box.left, 1) << position;
    EXPECT_NEAR(ink.top, origin.y + box.top, 1) << position;
    EXPECT_LE(ink.right, origin.x + box.right - 1) << position;
    EXPECT_NEAR(ink.bottom, origin.y + box.bottom - 1, 1) << position;
  }
  // An unknown position is bottom-right.
  EXPECT_EQ(test::read_file(dir / "elsewhere.png"), test::read_file(dir / "bottom-right.png"));
}

TEST(AddWatermark, TextLargerThanTheImageIsClipped) {
  test::TempDir dir;
  const std::string out = (dir / "big.png").string();
  // Sixty wide letters far exceed 200 pixels, so the centred origin is negative and glyphs are cut
  // on both sides. The drawing has to clip them, and the picture must not grow to make room.
  ASSERT_TRUE(ImageProcessor::add_watermark(image_fixture("black_200x100.png").string(), out, std::string(60, 'W'),
                                            "center", 120, 1.0));
  const ImageHeader h = read_header(out);
  EXPECT_EQ(h.width, 200);
  EXPECT_EQ(h.height, 100);
  const Ink ink = ink_of(out);
  EXPECT_EQ(ink.left, 0);  // runs off both sides
  EXPECT_EQ(ink.right, 199);
}

TEST(AddWatermark, RgbaSourceToJpegKeepsTheStoredColours) {
  test::TempDir dir;
  const std::string out = (dir / "w.jpg").string();
  ASSERT_TRUE(
      ImageProcessor::add_watermark(image_fixture("rgba_100x80.png").string(), out, "x", "bottom-right", 10, 0.5));
  const ImageHeader h = read_header(out);
  EXPECT_EQ(h.format, ImageFormat::JPEG);
  EXPECT_EQ(h.mode, "RGB");
  // The transparent left half keeps its gradient colours instead of turning black or white.
  const RgbaImage source = Image::decode_file(image_fixture("rgba_100x80.png")).to_rgba();
  const RgbaImage result = Image::decode_file(out).to_rgba();
  // Both points lie in the transparent left half, away from the text at the bottom right. The
  // tolerance of 12 allows for JPEG loss, yet a fill with black or white would miss by far more
  // wherever the gradient is not near that colour.
  for (auto [x, y] : {std::pair{20, 20}, std::pair{40, 60}})
    for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(pixel(result, x, y)[ch], pixel(source, x, y)[ch], 12);
}

// --- create_icon ---

TEST(CreateIcon, DefaultsDrawOneIconWithARingAndText) {
  test::TempDir dir;
  test::LogCapture log;
  // The name ends in .png on purpose: the header bytes checked below show that the extension has
  // no influence here.
  const std::string out = (dir / "icon.png").string();  // written as ICO whatever the extension
  ASSERT_TRUE(ImageProcessor::create_icon(out));
  EXPECT_TRUE(log.contains("INFO", "تم إنشاء أيقونة: " + out));

  // The directory holds exactly one 256 x 256 image.
  const std::string data = test::read_file(out);
  // An ICO file begins with a 6-byte header followed by 16 bytes for each image, so 22 bytes are
  // the least that one image needs. The check also protects the indexing below.
  ASSERT_GE(data.size(), 22u);
  // The length is given explicitly because a string built from the literal alone would end at its
  // first zero byte and be empty.
  EXPECT_EQ(data.substr(0, 4), std::string("\0\0\1\0", 4));
  // The image count is a little-endian 16-bit number. The casts to unsigned char keep a byte above
  // 127 from becoming negative.
  EXPECT_EQ(static_cast<unsigned char>(data[4]) | (static_cast<unsigned char>(data[5]) << 8), 1);
  EXPECT_EQ(data[6], 0);  // 0 stands for 256
  EXPECT_EQ(data[7], 0);

  const RgbaImage icon = Image::decode_file(out).to_rgba();
  ASSERT_EQ(icon.width, 256);
  ASSERT_EQ(icon.height, 256);
  // Compares exactly and requires full opacity, so the sample points used below must not fall on a
  // smoothed edge.
  auto is = [&](int x, int y, int r, int g, int b) {
    const auto* p = pixel(icon, x, y);
    return p[0] == r && p[1] == g && p[2] == b && p[3] == 255;
  };
  auto white = [&](int x, int y) { return is(x, y, 255, 255, 255); };
  auto background = [&](int x, int y) { return is(x, y, 33, 150, 243); };
  EXPECT_TRUE(background(0, 0));
  EXPECT_TRUE(background(255, 255));
  EXPECT_TRUE(background(5, 128));
  // The ring: 8 pixels wide, from 32 to 224 on both axes, through the middle lines.
  for (int i = 32; i < 40; ++i) {
    EXPECT_TRUE(white(i, 128)) << i;
    EXPECT_TRUE(white(128, i)) << i;
  }
  for (int i = 217; i <= 224; ++i) {
    EXPECT_TRUE(white(i, 128)) << i;
    EXPECT_TRUE(white(128, i)) << i;
  }
  EXPECT_TRUE(background(31, 128));
  EXPECT_TRUE(background(225, 128));
  EXPECT_TRUE(background(128, 31));
  EXPECT_TRUE(background(128, 225));
  EXPECT_TRUE(background(42, 128));  // inside the ring: the fill equals the background
  // The point is 83 pixels from the centre on both axes, about 117 in a straight line, which is
  // beyond the ring's radius of 96.
  EXPECT_TRUE(background(45, 45));   // outside the ring in the corner of its box
  // White text near the middle, none far from it.
  int text_pixels = 0;
  // This window lies wholly inside the ring: its farthest corner is about 78 pixels from the
  // centre and the ring's inner edge about 88. White pixels counted here can therefore come from
  // the text alone. The background's red of 33 is far below the limit of 200.
  for (int y = 90; y < 166; ++y)
    for (int x = 60; x < 196; ++x) text_pixels += pixel(icon, x, y)[0] > 200 && pixel(icon, x, y)[1] > 200;
  EXPECT_GT(text_pixels, 10);
}

TEST(CreateIcon, NonSquareTakesTheMarginFromTheWidth) {
  test::TempDir dir;
  const std::string out = (dir / "icon.ico").string();
  // Twice as wide as high, to tell which side the margin comes from: 200 / 8 = 25, while the
  // height would give 12. The ring then runs from 25 to 175 across and from 25 to 75 down. Its red
  // of 255 against the background's 10 makes one channel enough to tell them apart.
  ASSERT_TRUE(ImageProcessor::create_icon(out, {200, 100}, {10, 20, 30}, ""));
  const RgbaImage icon = Image::decode_file(out).to_rgba();
  ASSERT_EQ(icon.width, 200);
  ASSERT_EQ(icon.height, 100);
  // margin 25 on both axes: the ring touches x = 25 and y = 25 and y = 75.
  EXPECT_EQ(pixel(icon, 25, 50)[0], 255);
  EXPECT_EQ(pixel(icon, 24, 50)[0], 10);
  EXPECT_EQ(pixel(icon, 100, 25)[0], 255);
  EXPECT_EQ(pixel(icon, 100, 24)[0], 10);
  EXPECT_EQ(pixel(icon, 100, 75)[0], 255);
  EXPECT_EQ(pixel(icon, 100, 76)[0], 10);
  EXPECT_EQ(pixel(icon, 175, 50)[0], 255);
}

// The four cases are a side above 256, which the single size byte of the format cannot express, a
// side of zero, a colour component above 255 and a folder that does not exist. Each has to return
// false and log one error line.
TEST(CreateIcon, RefusesWhatAnIconCannotHold) {
  test::TempDir dir;
  test::LogCapture log;
  EXPECT_FALSE(ImageProcessor::create_icon((dir / "a.ico").string(), {300, 150}));
  EXPECT_FALSE(ImageProcessor::create_icon((dir / "b.ico").string(), {0, 10}));
  EXPECT_FALSE(ImageProcessor::create_icon((dir / "c.ico").string(), {64, 64}, {256, 0, 0}));
  EXPECT_FALSE(ImageProcessor::create_icon((dir / "no/such/folder/d.ico").string()));
  int errors = 0;
  for (const auto& line : log.lines()) errors += line.rfind("ERROR خطأ في إنشاء الأيقونة: ", 0) == 0;
  EXPECT_EQ(errors, 4) << ::testing::PrintToString(log.lines());
  // The size is refused without leaving an empty or partial file behind.
  EXPECT_FALSE(fs::exists(dir / "a.ico"));
}

// --- apply_filter against OpenCV's own results ---

// The pixels of `path` as Pillow reads them in RGB (alpha dropped, grey expanded, the
// same libjpeg-turbo decode), which is what OpenCV's colour read gives, in BGR order;
// `upright`: turned by the EXIF orientation as well, as OpenCV's read turns a JPEG.
cv::Mat pillow_bgr(const std::string& path, std::string* mode = nullptr, bool upright = false) {
  // Prints the mode before converting to RGB, so the caller learns the layout stored in the file
  // although the pixels arrive as three channels.
  const std::string script =
      "import sys\nfrom PIL import Image, ImageOps\nim = Image.open(sys.argv[1])\n"
      "if sys.argv[2] == 'upright':\n  im = ImageOps.exif_transpose(im)\n"
      "sys.stdout.write(f'{im.mode} {im.size[0]} {im.size[1]}\\n')\nsys.stdout.flush()\n"
      "sys.stdout.buffer.write(im.convert('RGB').tobytes())\n";
  FILE* pipe = popen(
      ("/usr/bin/python3 -c \"" + script + "\" '" + path + "' " + (upright ? "upright" : "as-stored")).c_str(), "r");
  if (!pipe) return {};
  char m[16] = {};
  int w = 0, h = 0;
  if (std::fscanf(pipe, "%15s %d %d", m, &w, &h) != 3 || std::fgetc(pipe) != '\n') {
    pclose(pipe);
    return {};
  }
  // Set only once the header has been read, so after a failure the caller's string keeps its
  // earlier value.
  if (mode) *mode = m;
  // cv::Mat takes rows before columns. A newly allocated matrix is continuous, which lets a single
  // fread fill it without going row by row.
  cv::Mat rgb(h, w, CV_8UC3);
  const size_t got = std::fread(rgb.data, 1, rgb.total() * 3, pipe);
  pclose(pipe);
  // A short read gives an empty matrix just like a process that did not start, so callers see a
  // size mismatch instead of a half-filled picture. The pipe is closed before this check, so no
  // path leaves the process open.
  if (got != rgb.total() * 3) return {};
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// Computes the expected result with plain OpenCV calls, always as three channels, since the
// outputs are RGB even for edges and greyscale. An unknown type returns the source unchanged.
cv::Mat opencv_reference(const std::string& input, const std::string& type) {
  const cv::Mat src = pillow_bgr(input);
  cv::Mat out, grey;
  if (type == "blur") {
    // With sigma 0 OpenCV derives it from the kernel size: 0.3 * ((15 - 1) * 0.5 - 1) + 0.8 = 2.6.
    cv::GaussianBlur(src, out, cv::Size(15, 15), 0);
  } else if (type == "sharpen") {
    // The weights add up to 9 - 8 = 1, so flat areas keep their brightness while edges are
    // exaggerated. The depth of -1 keeps 8 bits, and results outside 0 to 255 are clamped.
    cv::Mat k = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 9, -1, -1, -1, -1);
    cv::filter2D(src, out, -1, k);
  } else if (type == "edge") {
    // Canny returns one channel holding 0 or 255. Gradients above 200 start an edge, and those
    // between 100 and 200 count only when connected to one.
    cv::Canny(src, grey, 100, 200);
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  } else if (type == "grayscale") {
    cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  } else {
    out = src;
  }
  return out;
}

class ApplyFilter : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)"); }
};

TEST_P(ApplyFilter, MatchesOpenCvBitForBit) {
  test::TempDir dir;
  test::LogCapture log;
  // A colour JPEG, a PNG with alpha and a grey PNG: whatever the input layout, the output is
  // expected as plain RGB with alpha dropped and grey expanded.
  for (const char* source : {"photo_640x480.jpg", "rgba_100x80.png", "grey_60x40.png"}) {
    const std::string out = (dir / (std::string(GetParam()) + ".png")).string();
    ASSERT_TRUE(ImageProcessor::apply_filter(image_fixture(source).string(), out, GetParam())) << source;
    EXPECT_TRUE(log.contains("INFO", fmt_filter_line(GetParam(), out)));
    std::string mode;
    const cv::Mat ours = pillow_bgr(out, &mode);
    const cv::Mat expected = opencv_reference(image_fixture(source).string(), GetParam());
    EXPECT_EQ(mode, "RGB") << source;
    ASSERT_EQ(ours.type(), CV_8UC3) << source;
    ASSERT_EQ(ours.size(), expected.size()) << source;
    // The infinity norm is the largest difference of any sample, so 0 means identical pictures.
    // PNG output is lossless and adds no error of its own.
    EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0) << source;
  }
}

// The last name is not one the reference knows, so that case expects the pixels unchanged, a
// return of true and a success line with the name as given.
INSTANTIATE_TEST_SUITE_P(Types, ApplyFilter, ::testing::Values("blur", "sharpen", "edge", "grayscale", "sepia"));

TEST(ApplyFilterFiles, TurnsJpegsUprightByTheirExifOrientation) {
  test::TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string source = image_fixture("orient_" + std::to_string(orientation) + ".jpg").string();
    const std::string out = (dir / ("o" + std::to_string(orientation) + ".png")).string();
    ASSERT_TRUE(ImageProcessor::apply_filter(source, out, "none")) << orientation;
    // The output is read as stored and the source with its orientation applied. This shows that
    // the turn is in the pixels themselves and not left to a tag.
    const cv::Mat ours = pillow_bgr(out), expected = pillow_bgr(source, nullptr, true);
    ASSERT_EQ(ours.size(), expected.size()) << "orientation " << orientation;  // 5 to 8 stand 16 x 24
    EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0) << "orientation " << orientation;
  }
}

// One orientation rule for every utility: the output is the picture as Pillow's
// ImageOps.exif_transpose shows it, for each of the eight orientations and for the tag in
// a PNG or WebP as well as a JPEG. The boxes are larger than the picture and the
// watermark invisible, so the pixels must match exactly.
TEST(ImageUtilitiesOrientation, OutputsStandUprightAsPillowShowsThem) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  test::TempDir dir;
  std::vector<std::string> sources;
  for (int orientation = 1; orientation <= 8; ++orientation)
    sources.push_back("orient_" + std::to_string(orientation) + ".jpg");
  sources.insert(sources.end(), {"orient_6.png", "orient_6.webp"});
  using Operation = std::function<bool(const std::string&, const std::string&)>;
  // Gives the four operations one signature so that the same checks run over all of them. The
  // thumbnail and resize boxes of 200 x 200 exceed the pictures, so no scaling happens, and an
  // opacity of 0.0 draws nothing.
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"thumbnail",
       [](auto& in, auto& out) {
         return ImageProcessor::create_thumbnail(in, out, {200, 200});
       }},
      {"resize", [](auto& in, auto& out) { return ImageProcessor::resize_image(in, out, 200, 200, true); }},
      {"watermark", [](auto& in, auto& out) { return ImageProcessor::add_watermark(in, out, "x", "center", 10, 0.0); }},
      {"filter", [](auto& in, auto& out) { return ImageProcessor::apply_filter(in, out, "none"); }},
  };
  for (const std::string& source : sources) {
    const cv::Mat expected = pillow_bgr(image_fixture(source).string(), nullptr, true);
    // Stops early when the reference could not be read, so the failure is not blamed on an
    // operation.
    ASSERT_FALSE(expected.empty()) << source;
    for (const auto& [name, operation] : operations) {
      // Ends in .png whatever the source is, because a lossy output could not match exactly.
      const std::string out = (dir / (name + "_" + source + ".png")).string();
      ASSERT_TRUE(operation(image_fixture(source).string(), out)) << name << " " << source;
      const cv::Mat ours = pillow_bgr(out);
      ASSERT_EQ(ours.size(), expected.size()) << name << " " << source;
      EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0) << name << " " << source;
    }
  }
}

// Shrinking and stretching work on the upright picture: a 24 x 16 picture stored with
// orientation 6 shows as 16 x 24, shrinks to fit 8 x 8 as 5 x 8, and is stretched to
// exactly the size asked, however it was stored. The info stays the stored size.
TEST(ImageUtilitiesOrientation, SizesAreThoseOfTheUprightPicture) {
  test::TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string source = image_fixture("orient_" + std::to_string(orientation) + ".jpg").string();
    // Orientations 5 to 8 include a quarter turn, which swaps width and height; 1 to 4 only mirror
    // or turn by half.
    const bool turned = orientation >= 5;
    const std::string thumb = (dir / ("t" + std::to_string(orientation) + ".png")).string();
    // The upright 24 x 16 picture shrinks by 8 / 24, and 16 * 8 / 24 = 5.33 gives 5. Fitting the
    // stored size and turning afterwards would give the same numbers here, so the stretched size
    // below is the stricter check of the order.
    ASSERT_TRUE(ImageProcessor::create_thumbnail(source, thumb, {8, 8}));
    const ImageHeader t = read_header(path_from_utf8(thumb));
    EXPECT_EQ(t.width, turned ? 5 : 8) << orientation;
    EXPECT_EQ(t.height, turned ? 8 : 5) << orientation;
    const std::string stretched = (dir / ("s" + std::to_string(orientation) + ".png")).string();
    // 30 x 10 is clearly wider than high, so an output that was turned after stretching would show
    // as 10 x 30.
    ASSERT_TRUE(ImageProcessor::resize_image(source, stretched, 30, 10, false));
    const ImageHeader s = read_header(path_from_utf8(stretched));
    EXPECT_EQ(s.width, 30);
    EXPECT_EQ(s.height, 10);
    const auto info = ImageProcessor::get_image_info(source);
    EXPECT_EQ(info["width"], 24);
    EXPECT_EQ(info["height"], 16);
  }
}

// Every writing utility's output carries its input's colour profile, byte for byte, into
// each output format that holds one; the numbers are not converted.
TEST(ImageUtilitiesColourProfile, OutputsCarryTheInputsProfile) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("exiftool");
  test::TempDir dir;
  const std::string adobe = test::exiftool_profile(image_fixture("adobe_flat.png"));
  // Makes sure a real profile was read. If the reference were empty, outputs that had lost their
  // profile would compare equal to it.
  ASSERT_GT(adobe.size(), 100u);
  using Operation = std::function<bool(const std::string&, const std::string&)>;
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"thumbnail",
       [](auto& in, auto& out) {
         return ImageProcessor::create_thumbnail(in, out, {16, 16});
       }},
      {"resize", [](auto& in, auto& out) { return ImageProcessor::resize_image(in, out, 20, 10, false); }},
      {"watermark", [](auto& in, auto& out) { return ImageProcessor::add_watermark(in, out, "x"); }},
      {"filter", [](auto& in, auto& out) { return ImageProcessor::apply_filter(in, out, "blur"); }},
  };
  // Crosses three source formats with four operations and three output formats, 36 outputs in all,
  // because each container embeds a profile in its own way.
  for (const char* source : {"adobe_flat.jpg", "adobe_flat.png", "adobe_flat.webp"}) {
    for (const auto& [name, operation] : operations) {
      for (const char* ext : {".jpg", ".png", ".webp"}) {
        const std::string out = (dir / (name + "_" + source + ext)).string();
        ASSERT_TRUE(operation(image_fixture(source).string(), out)) << name << " " << source << ext;
        EXPECT_EQ(test::exiftool_profile(out), adobe) << name << " " << source << " to " << ext;
        const cv::Mat px = pillow_bgr(out);
        ASSERT_FALSE(px.empty());
        // Channel 1 is green in this BGR matrix. Converting the colours to another profile would
        // shift the value, while the tolerance of 6 absorbs only the loss of JPEG and WebP.
        const cv::Vec3b centre = px.at<cv::Vec3b>(px.rows / 2, 2);
        EXPECT_NEAR(centre[1], 180, 6) << "the numbers are kept: " << name << " " << source << ext;
      }
    }
  }
  const std::string tif = (dir / "filtered.tif").string();
  // TIFF goes through the filter alone, which is the operation these tests use to read and write
  // that format.
  ASSERT_TRUE(ImageProcessor::apply_filter(image_fixture("adobe_flat.tif").string(), tif, "sharpen"));
  EXPECT_EQ(test::exiftool_profile(tif), adobe);
  const std::string plain = (dir / "plain.png").string();
  ASSERT_TRUE(ImageProcessor::create_thumbnail(image_fixture("rgb_100x80.png").string(), plain, {50, 50}));
  EXPECT_EQ(test::exiftool_profile(plain), "");
}

TEST(ApplyFilterFiles, ReadsTiffAndPnm) {
  test::TempDir dir;
  struct Case {
    const char* file;
    const char* reference;  // the file whose pixels Pillow gives alike
  };
  // The first entry names Case so that the bare braces after it have a type. The last row compares
  // a 16-bit file with the 8-bit one of the same picture, so reducing the samples to 8 bits must
  // give equal pixels.
  for (const Case& c : {Case{"tiff_rgb_lzw.tif", "tiff_rgb_lzw.tif"},
                        {"tiff_grey_deflate.tif", "tiff_grey_deflate.tif"},
                        {"tiff_palette.tif", "tiff_palette.tif"},
                        {"pnm_raw.ppm", "pnm_raw.ppm"},
                        {"pnm_raw.pgm", "pnm_raw.pgm"},
                        {"pnm_raw.pbm", "pnm_raw.pbm"},
                        {"pnm_plain.ppm", "pnm_plain.ppm"},
                        {"pnm_plain.pbm", "pnm_plain.pbm"},
                        {"pnm_16bit.pgm", "pnm_raw.pgm"}}) {
    const std::string out = (dir / (std::string(c.file) + ".png")).string();
    ASSERT_TRUE(ImageProcessor::apply_filter(image_fixture(c.file).string(), out, "none")) << c.file;
    const cv::Mat ours = pillow_bgr(out), expected = pillow_bgr(image_fixture(c.reference).string());
    ASSERT_EQ(ours.size(), expected.size()) << c.file;
    EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0) << c.file;
  }
}

TEST(ApplyFilterFiles, WritesTiffAndPnmByExtension) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  test::TempDir dir;
  const std::string source = image_fixture("photo_640x480.jpg").string();
  // The expected pictures are derived after sharpening: colour first, then grey from it, then
  // black and white from the grey. Converting to grey before the filter would give other values,
  // because clamping happens in each channel.
  const cv::Mat colour = opencv_reference(source, "sharpen");
  cv::Mat grey, grey_bgr, bilevel, bilevel_bgr;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(grey, grey_bgr, cv::COLOR_GRAY2BGR);
  // Values above 127 become white, so 127 turns black and 128 turns white.
  cv::threshold(grey, bilevel, 127, 255, cv::THRESH_BINARY);
  cv::cvtColor(bilevel, bilevel_bgr, cv::COLOR_GRAY2BGR);
  struct Case {
    const char* name;
    const char* mode;  // as Pillow opens the result
    // Points to one of the matrices above, which outlive the loop, so the table copies no
    // pictures.
    const cv::Mat* expected;
  };
  // The extension alone decides how much colour survives: .pgm holds grey and .pbm one bit a
  // pixel, while .pnm is written in colour. The upper-case row shows that letter case does not
  // matter.
  for (const Case& c : {Case{"s.tif", "RGB", &colour},
                        {"s.TIFF", "RGB", &colour},
                        {"s.ppm", "RGB", &colour},
                        {"s.pnm", "RGB", &colour},
                        {"s.pgm", "L", &grey_bgr},
                        {"s.pbm", "1", &bilevel_bgr}}) {
    const std::string out = (dir / c.name).string();
    ASSERT_TRUE(ImageProcessor::apply_filter(source, out, "sharpen")) << c.name;
    std::string mode;
    const cv::Mat ours = pillow_bgr(out, &mode);
    EXPECT_EQ(mode, c.mode) << c.name;
    ASSERT_EQ(ours.size(), c.expected->size()) << c.name;
    EXPECT_EQ(cv::norm(ours, *c.expected, cv::NORM_INF), 0) << c.name;
  }
}

TEST(ApplyFilterFailures, EachLogsTheErrorLineAndNoSuccess) {
  test::TempDir dir;
  test::LogCapture log;
  EXPECT_FALSE(
      ImageProcessor::apply_filter(image_fixture("photo_640x480.jpg").string(), (dir / "no/folder/x.png").string()));
  EXPECT_FALSE(ImageProcessor::apply_filter(image_fixture("text.png").string(), (dir / "x.png").string(), "sepia"));
  EXPECT_FALSE(ImageProcessor::apply_filter(image_fixture("anim_60x40.gif").string(),
                                            (dir / "x.png").string()));  // OpenCV reads no GIF
  EXPECT_FALSE(ImageProcessor::apply_filter(image_fixture("photo_640x480.jpg").string(), (dir / "x.unknown").string()));
  EXPECT_FALSE(
      ImageProcessor::apply_filter(image_fixture("bomb_100000x100000.png").string(), (dir / "x.png").string()));
  // Damaged TIFF and PNM: cut short, or claiming more pixels than the bound.
  test::write_file(dir / "cut.tif", test::read_file(image_fixture("tiff_rgb_lzw.tif")).substr(0, 200));
  // The header promises 10 * 10 * 3 = 300 bytes and 5 follow. The next file claims 10,000,000,000
  // pixels, which has to be refused from the header before memory is set aside, and the last has a
  // letter where a number belongs.
  test::write_file(dir / "cut.ppm", "P6\n10 10\n255\n12345");
  test::write_file(dir / "huge.ppm", "P6\n100000 100000\n255\n12345");
  test::write_file(dir / "bad.pgm", "P2\n2 2\n255\n1 2 x 4\n");
  for (const char* name : {"cut.tif", "cut.ppm", "huge.ppm", "bad.pgm"})
    EXPECT_FALSE(ImageProcessor::apply_filter((dir / name).string(), (dir / "x.png").string())) << name;
  int errors = 0;
  for (const auto& line : log.lines()) {
    errors += line.rfind("ERROR خطأ في تطبيق الفلتر: ", 0) == 0;
    EXPECT_EQ(line.rfind("INFO", 0), std::string::npos) << line;
  }
  // Five calls above the damaged files and four on them make 9, one error line for each failure.
  EXPECT_EQ(errors, 9) << ::testing::PrintToString(log.lines());
}

// --- get_image_info ---

TEST(GetImageInfo, JpegFactsInOrder) {
  const auto info = ImageProcessor::get_image_info(image_fixture("photo_640x480.jpg").string());
  const auto size = fs::file_size(image_fixture("photo_640x480.jpg"));
  // Comparing the dumped text checks the order of the keys as well as the values, which comparing
  // objects need not do. The file size is asked from the file system, so that part follows the
  // fixture.
  EXPECT_EQ(info.dump(),
            "{\"format\":\"JPEG\",\"mode\":\"RGB\",\"size\":[640,480],\"width\":640,\"height\":480,"
            "\"file_size\":" +
                std::to_string(size) + "}");
}

TEST(GetImageInfo, TextFileNamedPngGivesAnEmptyMapAndTheErrorLine) {
  test::LogCapture log;
  const auto info = ImageProcessor::get_image_info(image_fixture("text.png").string());
  EXPECT_TRUE(info.is_object());
  EXPECT_TRUE(info.empty());
  // One line exactly: the failure must not be logged a second time at another level.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(has_line(log, "ERROR", "خطأ في قراءة معلومات الصورة: " + image_fixture("text.png").string()));
}

// --- bad input through every operation ---

class BadSource : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSource, EveryOperationFailsWithItsLine) {
  test::TempDir dir;
  test::LogCapture log;
  // Turns the parameter into a path: an empty one means the folder itself, "missing" a file that
  // does not exist, and others name a fixture. All three kinds must fail in the same way.
  const std::string in = std::string(GetParam()).empty()        ? dir.path().string()
                         : std::string(GetParam()) == "missing" ? (dir / "missing.png").string()
                                                                : image_fixture(GetParam()).string();
  const std::string out = (dir / "out.png").string();
  EXPECT_FALSE(ImageProcessor::create_thumbnail(in, out));
  EXPECT_FALSE(ImageProcessor::add_watermark(in, out, "x"));
  EXPECT_FALSE(ImageProcessor::apply_filter(in, out));
  EXPECT_FALSE(ImageProcessor::resize_image(in, out, 50, 50));
  EXPECT_FALSE(ImageProcessor::resize_image(in, out, 50, 50, false));
  // The truncated files are exempt because their headers are intact: format and size can still be
  // read although decoding the pixels fails.
  EXPECT_TRUE(ImageProcessor::get_image_info(in).empty() || std::string(GetParam()) == "truncated.jpg" ||
              std::string(GetParam()) == "truncated.png");
  for (const char* prefix : {"ERROR خطأ في إنشاء الصورة المصغرة: ", "ERROR خطأ في إضافة العلامة المائية: ",
                             "ERROR خطأ في تطبيق الفلتر: ", "ERROR خطأ في تغيير حجم الصورة: "}) {
    // Kept in a local so that begin and end belong to the same container even if lines() returns a
    // copy.
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }))
        << prefix;
  }
  for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("INFO", 0), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Files, BadSource,
                         ::testing::Values("empty.png", "text.png", "truncated.jpg", "truncated.png",
                                           "bomb_100000x100000.png", "no_frames.gif", "bogus_dir.ico", "missing", ""));

TEST(Fonts, ArialIsFoundByNameElseTheFallbackAtItsFixedSize) {
  test::TempDir dir;
  fs::create_directories(dir / "a/b");
  // Stored two folders down and with different letter case, so finding it needs a search through
  // subfolders that ignores case. The first search folder does not exist and has to be passed over
  // without an error.
  fs::copy_file(*fallback_font_file(), dir / "a/b/Arial.TTF");
  const auto found = find_font_file("arial.ttf", {dir / "none", dir.path()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "a/b/Arial.TTF");
  EXPECT_FALSE(find_font_file("arial.ttf", {dir / "none"}));
  ASSERT_TRUE(fallback_font_file());
  // Asks for 85 pixels but expects the fallback's fixed size, so callers have to use the size
  // returned and not the one they requested.
  const FontChoice missing = choose_font("no-such-font-file.ttf", 85);
  EXPECT_EQ(missing.file, *fallback_font_file());
  EXPECT_EQ(missing.pixel_size, kFallbackFontSize);
}

}  // namespace
}  // namespace tessaweave
