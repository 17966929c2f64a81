// The codecs against Pillow, the behavioural reference: each decodes the same pixels
// Pillow does, each encoded file reads back in Pillow as written, and damaged files end
// in a clear error.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "image/bmp_codec.h"
#include "image/gif_codec.h"
#include "image/ico_codec.h"
#include "image/jpeg_codec.h"
#include "image/palette.h"
#include "image/png_codec.h"
#include "image/text_renderer.h"
#include "image/webp_codec.h"
#include "support/test_support.h"
#include "support/linux_tools.h"
#include "image/pixel_compare.h"

namespace tessaweave {
namespace {

using test::mean_difference;

namespace fs = std::filesystem;

using test::image_fixture;
using test::read_bytes;

// Makes one shell word. A single quote can't stand inside single quotes, so each one closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The Python scripts
// below are full of single quotes and would fall apart without this.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs Pillow on `path` and returns what it reads: the mode, the size and the pixels as
// RGBA. `draft` asks for JPEG DCT scaling as Pillow's draft() does.
struct PillowImage {
  std::string mode;
  // Both stay 0 when the script prints no header line, so a Python failure shows up as a size
  // mismatch in the caller.
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::string extra;  // format-specific facts printed by `probe`
};

// `before_load` is Python run between opening and loading, the only point where draft() can still
// change how a JPEG is decoded. `probe` is one Python expression evaluated after loading, and its
// default is an empty Python string. The exit status isn't looked at: a failed script returns an
// image with empty fields.
PillowImage pillow(const fs::path& path, const std::string& before_load = "", const std::string& probe = "''") {
  // The output is one text line followed by raw bytes. The flush between them matters, because
  // Python buffers text apart from sys.stdout.buffer and the pixels could otherwise arrive before
  // the header.
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" + before_load +
      "\nim.load()\nextra = " + probe +
      "\nsys.stdout.write(f'{im.mode} {im.size[0]} {im.size[1]} {extra}\\n')\nsys.stdout.flush()\n"
      "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\n";
  // The path travels as an argument, not inside the script, so it needs quoting for the shell only
  // and never for Python.
  const std::string command = "/usr/bin/python3 -c " + quoted(script) + " " + quoted(path.string());
  PillowImage out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::string text;
  // Stops at the first newline only, since later bytes are pixels and may hold the value 10
  // themselves. `c` is an int so that EOF stays distinct from a byte of 255.
  for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n';) text += static_cast<char>(c);
  char buffer[65536];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.rgba.insert(out.rgba.end(), buffer, buffer + n);
  // Waits for Python to end, so a file that `before_load` saved is complete when this function
  // returns. Tests below rely on that.
  pclose(pipe);
  char mode[16] = {};
  char extra[512] = {};
  // The widths leave room for the terminating zero in both buffers. An empty probe matches nothing
  // in the last conversion and leaves `extra` as the empty string it was set to. Probe output
  // beyond 511 characters is cut, so keep facts that a test looks for within that length.
  std::sscanf(text.c_str(), "%15s %d %d %511[^\n]", mode, &out.width, &out.height, extra);
  out.mode = mode;
  out.extra = extra;
  return out;
}

using Decoder = std::function<Pixels(ByteSpan, const std::string&)>;

// Goes by the extension alone, in lower case. Whatever isn't listed, ".JPG" included, ends up at
// the icon decoder.
Decoder decoder_for(const std::string& file) {
  const std::string ext = fs::path(file).extension().string();
  // Needs a lambda because jpeg::decode also takes a wanted width and height, and default
  // arguments are lost when a function is stored in a std::function.
  if (ext == ".jpg") return [](ByteSpan b, const std::string& w) { return jpeg::decode(b, w); };
  if (ext == ".png") return png::decode;
  if (ext == ".gif") return gif::decode;
  if (ext == ".bmp") return bmp::decode;
  if (ext == ".webp") return webp::decode;
  return ico::decode;
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // 1 << 20 is far above 255, the largest difference two bytes can have, so unequal sizes fail
  // under every tolerance used here.
  if (a.size() != b.size()) return 1 << 20;
  int most = 0;
  // Bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and counts as 2 instead of
  // wrapping round.
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

struct DecodeCase {
  const char* file;
  const char* mode;  // ours; Pillow's too unless pillow_mode says otherwise
  int tolerance;     // largest channel difference from Pillow's pixels
  const char* pillow_mode = nullptr;
};

// GoogleTest finds this overload by argument type and names the case by its file in failures,
// rather than dumping the bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.file; }

class DecodeLikePillow : public ::testing::TestWithParam<DecodeCase> {
 protected:
  // Sits in SetUp so that the check comes before the body of each case, which starts Python.
  void SetUp() override { TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)"); }
};

TEST_P(DecodeLikePillow, SameModeSizeAndPixels) {
  const auto& c = GetParam();
  const Pixels ours = decoder_for(c.file)(read_bytes(image_fixture(c.file)), c.file);
  const PillowImage ref = pillow(image_fixture(c.file));
  EXPECT_EQ(ours.mode, c.mode);
  EXPECT_EQ(ref.mode, c.pillow_mode ? c.pillow_mode : c.mode);
  // The sizes are asserted, not just expected: with different sizes the pixel comparison would
  // only report the 1 << 20 marker.
  ASSERT_EQ(ours.width, ref.width);
  ASSERT_EQ(ours.height, ref.height);
  // to_rgba brings palette, grey and CMYK pixels to the four-byte layout that pillow() returns, so
  // one comparison serves every mode.
  EXPECT_LE(max_difference(to_rgba(ours).data, ref.rgba), c.tolerance);
}

// Only the CMYK photo may differ, by one step per channel. Every other case has to match Pillow
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeLikePillow,
    ::testing::Values(DecodeCase{"photo_640x480.jpg", "RGB", 0}, DecodeCase{"cmyk_60x40.jpg", "CMYK", 1},
                      DecodeCase{"rgb_100x80.png", "RGB", 0}, DecodeCase{"rgba_100x80.png", "RGBA", 0},
                      DecodeCase{"palette_60x40.png", "P", 0}, DecodeCase{"grey_60x40.png", "L", 0},
                      DecodeCase{"anim_60x40.gif", "P", 0}, DecodeCase{"transparent_100x80.gif", "P", 0},
                      DecodeCase{"image.bmp", "RGB", 0}, DecodeCase{"bmp_rle8.bmp", "P", 0},
                      DecodeCase{"bmp_rle4.bmp", "P", 0}, DecodeCase{"bmp_565.bmp", "RGB", 0},
                      DecodeCase{"bmp_argb.bmp", "RGBA", 0}, DecodeCase{"bmp_1bit.bmp", "P", 0},
                      DecodeCase{"image.webp", "RGB", 0}, DecodeCase{"bmp_entries.ico", "RGBA", 0},
                      // Pillow names an icon by its PNG entry's layout; ours is always RGBA.
                      DecodeCase{"multi.ico", "RGBA", 0, "RGB"}));

TEST(JpegDecode, ScalesByTheSmallestDctFactorThatKeepsTheSize) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  const auto bytes = read_bytes(image_fixture("photo_640x480.jpg"));
  // 1/4 gives 160x120; 1/8 (80x60) would be smaller than asked.
  const Pixels scaled = jpeg::decode(bytes, "photo", 100, 100);
  EXPECT_EQ(scaled.width, 160);
  EXPECT_EQ(scaled.height, 120);
  // The same 100x100 request made of Pillow, which must come before load() to have an effect.
  const PillowImage ref = pillow(image_fixture("photo_640x480.jpg"), "im.draft('RGB', (100, 100))");
  ASSERT_EQ(ref.width, 160);
  EXPECT_LE(max_difference(to_rgba(scaled).data, ref.rgba), 0);
  EXPECT_EQ(jpeg::decode(bytes, "photo", 641, 1).width, 640);  // never below, so no scaling
  // Half size, 320x240, still covers 300x200, while a quarter, 160x120, doesn't.
  EXPECT_EQ(jpeg::decode(bytes, "photo", 300, 200).width, 320);
}

// --- encoders, read back by Pillow ---

struct EncodeCase {
  const char* name;
  const char* source;
  std::function<std::vector<std::uint8_t>(const Pixels&)> encode;
  // Names the output file and so also picks the decoder of ours that reads it back.
  const char* extension;
  const char* pillow_mode;
  // For example, -6 accepts a mean difference below 6 however far a single pixel is off, while 30
  // lets no channel differ by more than 30.
  int tolerance;  // largest difference; negative: the mean difference must stay below -tolerance
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeForPillow : public ::testing::TestWithParam<EncodeCase> {
 protected:
  void SetUp() override { TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)"); }
};

TEST_P(EncodeForPillow, ReadsBackAsWritten) {
  const auto& c = GetParam();
  test::TempDir dir;
  // The source comes from our own decoder, so a decoding fault can show up here too; look at the
  // DecodeLikePillow cases first.
  const Pixels source = decoder_for(c.source)(read_bytes(image_fixture(c.source)), c.source);
  const auto encoded = c.encode(source);
  const fs::path out = dir / (std::string("out") + c.extension);
  test::write_file(out, std::string(encoded.begin(), encoded.end()));
  const PillowImage back = pillow(out);
  EXPECT_EQ(back.mode, c.pillow_mode);
  ASSERT_EQ(back.width, source.width);
  ASSERT_EQ(back.height, source.height);
  const auto expected = to_rgba(source).data;
  if (c.tolerance >= 0) {
    EXPECT_LE(max_difference(back.rgba, expected), c.tolerance);
  } else {
    EXPECT_LT(mean_difference(back.rgba, expected), -c.tolerance);
  }
  // And our own decoder agrees with Pillow about the file.
  EXPECT_LE(max_difference(to_rgba(decoder_for(out.string())(encoded, "encoded")).data, back.rgba),
            std::string(c.extension) == ".jpg" ? 1 : 0);
}

// Zero is for encodings that must keep each pixel. The cases that lose colour, by JPEG, WebP or
// cutting a photo down to a GIF palette, carry a tolerance instead. Encoders with further
// parameters are wrapped in lambdas that fix them.
INSTANTIATE_TEST_SUITE_P(
    Formats, EncodeForPillow,
    ::testing::Values(
        EncodeCase{"png_rgb", "rgb_100x80.png", [](const Pixels& p) { return png::encode(p); }, ".png", "RGB", 0},
        EncodeCase{"png_rgba", "rgba_100x80.png", [](const Pixels& p) { return png::encode(p); }, ".png", "RGBA", 0},
        EncodeCase{"png_palette", "palette_60x40.png", [](const Pixels& p) { return png::encode(p); }, ".png", "P", 0},
        EncodeCase{"png_grey", "grey_60x40.png", [](const Pixels& p) { return png::encode(p); }, ".png", "L", 0},
        EncodeCase{"png_1bit", "bmp_1bit.bmp",
                   [](const Pixels& p) {
                     // The fixture decodes as palette mode "P", so a copy is relabelled as "1" to
                     // reach the encoder's one-bit path.
                     Pixels bilevel = p;
                     bilevel.mode = "1";
                     // Palette entries are four bytes long, so index 1 looks at byte 4, the first
                     // of its entry. Non-zero turns into 255 and zero stays 0. This equals the
                     // source picture only while its palette is pure black and white.
                     for (auto& v : bilevel.data) v = p.palette[v * 4u] ? 255 : 0;
                     return png::encode(bilevel);
                   },
                   ".png", "1", 0},
        EncodeCase{"bmp_rgb", "rgb_100x80.png", bmp::encode, ".bmp", "RGB", 0},
        EncodeCase{"bmp_palette", "palette_60x40.png", bmp::encode, ".bmp", "P", 0},
        EncodeCase{"bmp_grey", "grey_60x40.png", bmp::encode, ".bmp", "L", 0},
        EncodeCase{"gif_palette", "palette_60x40.png", gif::encode, ".gif", "P", 0},
        EncodeCase{"gif_grey", "grey_60x40.png", gif::encode, ".gif", "L", 0},
        EncodeCase{"gif_median_cut", "photo_640x480.jpg", gif::encode, ".gif", "P", -6},
        EncodeCase{"gif_transparent", "transparent_100x80.gif", gif::encode, ".gif", "P", 0},
        EncodeCase{"jpeg_rgb", "rgb_100x80.png", [](const Pixels& p) { return jpeg::encode(p, 95, false); }, ".jpg",
                   "RGB", -8},
        EncodeCase{"jpeg_cmyk", "cmyk_60x40.jpg", [](const Pixels& p) { return jpeg::encode(p, 95, false); }, ".jpg",
                   "CMYK", 30},
        EncodeCase{"webp_rgba", "rgba_100x80.png", [](const Pixels& p) { return webp::encode(p); }, ".webp", "RGBA",
                   -6},
        EncodeCase{"ico", "rgba_100x80.png", [](const Pixels& p) { return ico::encode({p}); }, ".ico", "RGBA", 0}));

TEST(JpegEncode, UsesPillowsDefaultsAtQuality95) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  // The same quantisation tables and 4:2:0 subsampling as Pillow's own q95 file.
  test::TempDir dir;
  const Pixels photo = jpeg::decode(read_bytes(image_fixture("photo_640x480.jpg")), "photo");
  const auto ours = jpeg::encode(photo, 95, false);
  test::write_file(dir / "ours.jpg", std::string(ours.begin(), ours.end()));
  // A probe has to be a single expression, hence __import__, which returns the top package PIL and
  // needs the module named again after it. The tuple prints with the sampling number last, which
  // the search for ", 2)" below depends on.
  const std::string probe =
      "(repr(im.quantization), __import__('PIL.JpegImagePlugin').JpegImagePlugin.get_sampling(im))";
  // Pillow saves its copy next to the fixture, so that folder must be writable. The copy is
  // removed before the first check, so a failed check leaves nothing behind.
  const PillowImage ref = pillow(image_fixture("photo_640x480.jpg"), "im.save(sys.argv[1] + '.q95.jpg', quality=95)");
  const PillowImage pillows = pillow(image_fixture("photo_640x480.jpg").string() + ".q95.jpg", "", probe);
  fs::remove(image_fixture("photo_640x480.jpg").string() + ".q95.jpg");
  const PillowImage mine = pillow(dir / "ours.jpg", "", probe);
  EXPECT_EQ(mine.extra, pillows.extra);
  EXPECT_NE(mine.extra.find(", 2)"), std::string::npos) << mine.extra;  // 4:2:0
  // Optimised Huffman tables make the same picture smaller.
  EXPECT_LT(jpeg::encode(photo, 95, true).size(), ours.size());
}

// Pillow's own GIF of the same pixels, read back by Pillow: the largest difference from ours.
int difference_from_pillows_gif(const Pixels& rgba) {
  test::TempDir dir;
  // PNG hands Pillow exactly the pixels our encoder gets. Both GIFs are then read by Pillow, so
  // only the encoders can make a difference.
  const auto png_bytes = png::encode(rgba);
  test::write_file(dir / "source.png", std::string(png_bytes.begin(), png_bytes.end()));
  const auto ours = gif::encode(rgba);
  test::write_file(dir / "ours.gif", std::string(ours.begin(), ours.end()));
  // Run only for the file it saves, source.png.gif; the returned image isn't needed.
  pillow(dir / "source.png", "im.save(sys.argv[1] + '.gif')");
  const PillowImage theirs = pillow(dir / "source.png.gif");
  const PillowImage mine = pillow(dir / "ours.gif");
  // 256 is one more than any real channel difference, so a missing or wrongly sized picture can't
  // pass for a match.
  if (theirs.rgba.size() != rgba.data.size() || mine.rgba.size() != rgba.data.size()) return 256;
  return max_difference(mine.rgba, theirs.rgba);
}

TEST(GifEncode, RgbaGoesThroughPillowsFastOctreeAsPillowSavesIt) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  // A photo with clear (hidden colours varying), half-clear and opaque stretches, and a
  // few rare colours (one pixel each) that only the coarse buckets give an entry.
  Pixels photo = to_rgba(jpeg::decode(read_bytes(image_fixture("photo_640x480.jpg")), "photo"));
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      std::uint8_t* p = photo.row(y) + x * 4;
      // Columns 0 to 99 are clear, 100 to 159 take their alpha from the row (row 300 gives 44),
      // and the rest are opaque.
      p[3] = x < 100 ? 0 : x < 160 ? static_cast<std::uint8_t>(y % 256) : 255;
      // Row 7 gets 16 such pixels, at x = 0, 40 up to 600, with blue running from 0 to 200. They
      // are made opaque even where the column is otherwise clear.
      if (y == 7 && x % 40 == 0) p[0] = 255, p[1] = 0, p[2] = static_cast<std::uint8_t>(x / 3), p[3] = 255;
    }
  EXPECT_EQ(difference_from_pillows_gif(photo), 0);
  const Pixels indexed = quantize_fast_octree(photo);
  // The palette is full: 256 entries of four bytes each.
  EXPECT_EQ(indexed.palette.size(), 256u * 4);

  // Three colours, one of them dark and nearly clear: most of the palette is unused
  // entries of (0, 0, 0, 0) that share its bucket, and the colour must keep its own entry.
  Pixels few = make_pixels(30, 20, "RGBA", "test");
  const std::uint8_t colours[3][4] = {{10, 5, 3, 20}, {200, 100, 50, 255}, {0, 0, 255, 255}};
  // Pixel i takes colour i % 3. As 30 columns divide by 3, this draws vertical stripes, 200 pixels
  // of each colour.
  for (size_t i = 0; i < few.data.size() / 4; ++i) std::copy(colours[i % 3], colours[i % 3] + 4, &few.data[i * 4]);
  EXPECT_EQ(difference_from_pillows_gif(few), 0);
}

// --- damaged and hostile files ---

struct BadCase {
  const char* file;
  const char* message;  // part of the error text
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file; }

// Has no tool check, unlike the suites above, because these cases use our decoders alone.
class BadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFile, FailsWithAClearError) {
  const auto& c = GetParam();
  try {
    // The name passed here must reappear in the error text, which is checked below. An exception
    // of another type isn't caught and fails the test.
    decoder_for(c.file)(read_bytes(image_fixture(c.file)), c.file);
    ADD_FAILURE() << "accepted " << c.file;
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
  }
}

// The messages are matched as written, so rewording an error or changing the pixel limit in a
// codec means changing these cases too.
INSTANTIATE_TEST_SUITE_P(Fixtures, BadFile,
                         ::testing::Values(BadCase{"truncated.jpg", "damaged or truncated"},
                                           BadCase{"truncated.png", "damaged or truncated"},
                                           BadCase{"truncated_gif.gif", "damaged or truncated"},
                                           BadCase{"truncated_bmp.bmp", "damaged or truncated"},
                                           BadCase{"truncated_webp.webp", "damaged or truncated"},
                                           BadCase{"truncated_ico.ico", "points outside the data"},
                                           BadCase{"bad_crc.png", "CRC"}, BadCase{"ztxt_bomb.png", "too large"},
                                           BadCase{"lzw_overrun.gif", "damaged or truncated"},
                                           BadCase{"huge_100000x100000.bmp", "more than the limit of 178956970 pixels"},
                                           BadCase{"huge_entry.ico", "more than the limit of 178956970 pixels"},
                                           BadCase{"overlap_dir.ico", "points into the directory"},
                                           BadCase{"bogus_dir.ico", "points outside the data"}));

TEST(BadFile, EveryCutOfEveryFormatFailsCleanly) {
  // Any prefix of a good file either decodes or throws ImageError; nothing else.
  for (const char* file : {"photo_640x480.jpg", "rgba_100x80.png", "anim_60x40.gif", "bmp_rle8.bmp", "bmp_rle4.bmp",
                           "image.webp", "bmp_entries.ico", "multi.ico"}) {
    const auto bytes = read_bytes(image_fixture(file));
    // Tries about 97 evenly spaced cuts, starting with the empty file: 9700 bytes are cut at 0,
    // 100, 200 and so on to 9600. The step is at least 1, without which a file under 97 bytes
    // would loop forever.
    for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 97)) {
      // A separate vector of just the cut length, so a read past the cut leaves the buffer instead
      // of quietly finding the rest of the file.
      const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      try {
        decoder_for(file)(prefix, file);
      } catch (const ImageError&) {
      }
    }
  }
}

// --- text ---

TEST(Text, BoxesAgreeWithPillowAndTheInkLandsInThem) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(fs::exists(font));
  // The texts are pasted into a single-quoted Python string, so they must not contain a single
  // quote or a backslash.
  for (const auto& [text, size] : std::vector<std::pair<std::string, int>>{{"Hi", 36}, {"FM", 85}, {"jy, Wg!", 24}}) {
    const text::TextBox box = text::measure(font, size, text);
    // Pillow's box for the same font, size and text.
    const std::string script = "from PIL import ImageFont; print(*ImageFont.truetype('" + font.string() + "', " +
                               std::to_string(size) + ").getbbox('" + text + "'))";
    FILE* pipe = popen(("/usr/bin/python3 -c " + quoted(script)).c_str(), "r");
    int l = 0, t = 0, r = 0, b = 0;
    // If Python fails it prints no numbers and fewer than four values are read, which ends the
    // test here.
    ASSERT_EQ(std::fscanf(pipe, "%d %d %d %d", &l, &t, &r, &b), 4);
    pclose(pipe);
    EXPECT_NEAR(box.left, l, 1) << text;
    EXPECT_NEAR(box.top, t, 1) << text;
    EXPECT_NEAR(box.right, r, 1) << text;
    EXPECT_NEAR(box.bottom, b, 1) << text;
    // Drawn at (5, 7), the ink stays within the box moved there.
    const int w = box.right + 20, h = box.bottom + 20;
    // The canvas is 20 larger than the box's right and bottom edges. Drawn at (5, 7), that leaves
    // 15 columns and 13 rows spare, so ink that spills over is seen below rather than clipped
    // away.
    const auto mask = text::coverage(w, h, font, size, text, 5, 7);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (mask[static_cast<size_t>(y * w + x)]) {
          // Any non-zero coverage counts, faint edges included. Left and top belong to the box,
          // right and bottom lie just outside it.
          ASSERT_GE(x, 5 + box.left) << text;
          ASSERT_LT(x, 5 + box.right) << text;
          ASSERT_GE(y, 7 + box.top) << text;
          ASSERT_LT(y, 7 + box.bottom) << text;
        }
  }
}

// Lines Pillow drew with libraqm (make_text_fixtures.sh): joined Arabic letters, right-to-
// left runs placed right to left, numbers inside them left to right. Unshaped or
// left-to-right drawing moves most of the ink.
TEST(Text, ArabicAndMixedLinesAreShapedAndOrderedAsPillowDrawsThem) {
  // Pillow's side is stored in the fixtures, so no Python is needed, but the font must match the
  // one they were drawn with.
  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(fs::exists(font));
  struct Line {
    const char* file;
    std::string text;
    int size;
  };
  for (const Line& line :
       {Line{"text_arabic.png", "مرحبا بالعالم 2026", 32}, Line{"text_mixed.png", "Tessaweave: صورة 12 جديدة!", 28}}) {
    SCOPED_TRACE(line.file);
    const Pixels drawn = png::decode(read_bytes(image_fixture(line.file)), line.file);
    ASSERT_EQ(drawn.mode, "L");
    const text::TextBox box = text::measure(font, line.size, line.text);
    // The fixture canvas is 20 larger than the box each way, so its size gives Pillow's box back.
    EXPECT_NEAR(box.right, drawn.width - 20, 1);
    EXPECT_NEAR(box.bottom, drawn.height - 20, 1);
    const auto mask = text::coverage(drawn.width, drawn.height, font, line.size, line.text, 5, 7);
    // With equal sizes, index i is the same pixel in both pictures.
    ASSERT_EQ(mask.size(), drawn.data.size());
    // Ink is where Pillow put it: pixels set (or left blank) on one side and not the
    // other, counted against all the ink there is.
    size_t ink = 0, misplaced = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      ink += drawn.data[i] >= 128;
      misplaced += (drawn.data[i] >= 128) != (mask[i] >= 128);
    }
    // Guards the next check: a blank fixture would have no ink to compare against.
    ASSERT_GT(ink, 500u);
    // Allows under 2 percent: with 5000 ink pixels, at most 99 may be misplaced.
    EXPECT_LT(misplaced, ink / 50) << misplaced << " of " << ink;
  }
}

}  // namespace
}  // namespace tessaweave
