/*
 * Checks the image library on fixture files and on pictures built in memory, from recognising a
 * format by its bytes to decoding, encoding, orientation, colour profiles and resampling. Many
 * tests go full circle: they decode a fixture, change or encode it, and read the result back with
 * read_header, decode_bytes or to_rgba. Expected sizes, modes and colours are properties of the
 * fixtures, so replacing a fixture means updating the tables that name it. Failures are expected
 * as ImageError, often with part of the message checked. The tests share no state, and those that
 * write files use a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/linux_tools.h"
#include "support/test_support.h"
#include "image/exif_orientation.h"
#include "image/image_io.h"
#include "image/resample.h"
#include "pixel_compare.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

using test::image_fixture;
using test::read_bytes;

// Points at the four RGBA bytes of one pixel. Rows follow each other without padding, so in a
// picture 100 wide the pixel (10, 10) starts at byte (10 * 100 + 10) * 4 = 4040. Nothing checks
// the range, so callers must keep x and y inside the picture, and the pointer is good only while
// the picture lives.
const std::uint8_t* pixel(const RgbaImage& im, int x, int y) {
  return im.pixels.data() + (static_cast<size_t>(y) * im.width + x) * 4;
}

// One fixture with the facts expected of it, whether they come from the header alone or from the
// decoded picture.
struct HeaderCase {
  const char* file;
  ImageFormat format;
  int width;
  int height;
  const char* mode;
};

// Needs no members, since each case carries its own data; it only ties the suite to its parameter
// type.
class ReadHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadHeader, GivesFormatSizeAndModeFromContent) {
  const auto& c = GetParam();
  const ImageHeader h = read_header(image_fixture(c.file));
  EXPECT_EQ(h.format, c.format);
  EXPECT_EQ(h.width, c.width);
  EXPECT_EQ(h.height, c.height);
  EXPECT_EQ(h.mode, c.mode);
  // The same from bytes, and the decoded picture agrees.
  const auto bytes = read_bytes(image_fixture(c.file));
  // Three routes must agree: the header from a path, the header from bytes, and the full decode. A
  // palette picture, for example, has to stay P when decoded instead of being widened to RGB.
  EXPECT_EQ(read_header(bytes).mode, c.mode);
  const Image image = Image::decode_bytes(bytes);
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  EXPECT_EQ(image.mode(), c.mode);
  EXPECT_EQ(image.source_format(), c.format);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadHeader,
                         ::testing::Values(HeaderCase{"photo_640x480.jpg", ImageFormat::JPEG, 640, 480, "RGB"},
                                           HeaderCase{"cmyk_60x40.jpg", ImageFormat::JPEG, 60, 40, "CMYK"},
                                           HeaderCase{"rgb_100x80.png", ImageFormat::PNG, 100, 80, "RGB"},
                                           HeaderCase{"rgba_100x80.png", ImageFormat::PNG, 100, 80, "RGBA"},
                                           HeaderCase{"palette_60x40.png", ImageFormat::PNG, 60, 40, "P"},
                                           HeaderCase{"grey_60x40.png", ImageFormat::PNG, 60, 40, "L"},
                                           HeaderCase{"anim_60x40.gif", ImageFormat::GIF, 60, 40, "P"},
                                           HeaderCase{"image.bmp", ImageFormat::BMP, 64, 48, "RGB"},
                                           HeaderCase{"image.webp", ImageFormat::WEBP, 64, 48, "RGB"},
                                           HeaderCase{"multi.ico", ImageFormat::ICO, 48, 48, "RGBA"}));

// Identifying a file reads its header, not the whole file: a 3 GiB file (sparse) that
// starts with a real JPEG is identified at once, while decoding it is refused by size.
TEST(ReadHeaderOfAFile, ReadsTheHeaderNotTheWholeFile) {
  test::TempDir dir;
  const fs::path big = dir / "big.jpg";
  fs::copy_file(image_fixture("photo_640x480.jpg"), big);
  // The cast comes before the shift because 3 << 30 = 3221225472 doesn't fit a 32-bit int. The
  // bytes added after the JPEG read as zeros.
  fs::resize_file(big, std::uintmax_t{3} << 30);
  const ImageHeader h = read_header(big);
  EXPECT_EQ(h.format, ImageFormat::JPEG);
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 480);
  EXPECT_THROW(Image::decode_file(big), ImageError);
}

TEST(SniffFormat, JudgesByMagicBytesOnly) {
  // Takes a string_view so that literals can be passed directly. A literal holding zero bytes
  // needs its length spelled out, as in the RIFF and ICO lines, because the conversion from a
  // plain literal stops at the first zero.
  auto sniff = [](std::string_view s) {
    return sniff_format(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(sniff("\xFF\xD8\xFF\xE0"), ImageFormat::JPEG);
  EXPECT_EQ(sniff("\x89PNG\r\n\x1a\nxxxx"), ImageFormat::PNG);
  EXPECT_EQ(sniff("GIF87a"), ImageFormat::GIF);
  EXPECT_EQ(sniff("GIF89a"), ImageFormat::GIF);
  EXPECT_EQ(sniff("BM...."), ImageFormat::BMP);
  // RIFF is a container shared by several formats, so the four bytes at offset 8 decide: WEBP is
  // accepted here and WAVE is refused below.
  EXPECT_EQ(sniff(std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16)), ImageFormat::WEBP);
  EXPECT_EQ(sniff(std::string_view("\0\0\1\0\1\0", 6)), ImageFormat::ICO);
  EXPECT_EQ(sniff(std::string_view("RIFF\0\0\0\0WAVEfmt ", 16)), std::nullopt);
  // Input shorter than a signature, down to none at all, gives no format rather than an error.
  EXPECT_EQ(sniff("\x89PN"), std::nullopt);
  EXPECT_EQ(sniff(""), std::nullopt);
  EXPECT_EQ(sniff("hello"), std::nullopt);
}

TEST(FormatNames, RoundTripAndExtensions) {
  for (auto f :
       {ImageFormat::JPEG, ImageFormat::PNG, ImageFormat::GIF, ImageFormat::BMP, ImageFormat::WEBP, ImageFormat::ICO})
    EXPECT_EQ(format_from_name(format_name(f)), f);
  // Format names must match exactly, so lower-case jpeg is refused here, while the extensions
  // below are matched without regard to case.
  EXPECT_EQ(format_from_name("jpeg"), std::nullopt);
  EXPECT_EQ(format_from_extension("a/b.JPG"), ImageFormat::JPEG);
  EXPECT_EQ(format_from_extension("x.jpeg"), ImageFormat::JPEG);
  EXPECT_EQ(format_from_extension("x.webp"), ImageFormat::WEBP);
  EXPECT_EQ(format_from_extension("x.Ico"), ImageFormat::ICO);
  EXPECT_EQ(format_from_extension("x.tiff"), std::nullopt);
  EXPECT_EQ(format_from_extension(".png"), std::nullopt);  // a dot file has no extension
  EXPECT_EQ(format_from_extension("png"), std::nullopt);
}

// What each use of an extension takes, and so what the program accepts and refuses.
TEST(ExtensionTable, EachUseTakesItsOwnSet) {
  constexpr auto J = ImageFormat::JPEG, P = ImageFormat::PNG, G = ImageFormat::GIF, B = ImageFormat::BMP,
                 W = ImageFormat::WEBP, I = ImageFormat::ICO;
  using F = std::optional<ImageFormat>;
  constexpr F none = std::nullopt;
  struct Case {
    const char* name;
    F named_output, intake, write_back, image_facts;
  };
  // The rows run from names that every use takes, through .webp and .ico, which image_facts leaves
  // out, and the rarer spellings that only named_output takes, to names that no use takes: a dot
  // file, a trailing dot, a second extension, and a dot in the folder part.
  const Case cases[] = {
      {"a.JPG", J, J, J, J},
      {"a.jpeg", J, J, J, J},
      {"a.png", P, P, P, P},
      {"a.Gif", G, G, G, G},
      {"a.bmp", B, B, B, B},
      {"a.webp", W, W, W, none},
      {"a.ico", I, I, I, none},
      {"a.jpe", J, none, none, none},
      {"a.JFIF", J, none, none, none},
      {"a.dib", B, none, none, none},
      {"a.tiff", none, none, none, none},
      {".png", none, none, none, none},
      {"png", none, none, none, none},
      {"a.png.", none, none, none, none},
      {"a.jpg.txt", none, none, none, none},
      {"/dir.png/file", none, none, none, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_for(c.name, ExtensionUse::named_output), c.named_output) << c.name;
    EXPECT_EQ(format_for(c.name, ExtensionUse::intake), c.intake) << c.name;
    // The watched use has no column of its own: it is held to the intake column, so the two must
    // keep accepting the same names.
    EXPECT_EQ(format_for(c.name, ExtensionUse::watched), c.intake) << c.name;
    EXPECT_EQ(format_for(c.name, ExtensionUse::write_back), c.write_back) << c.name;
    EXPECT_EQ(format_for(c.name, ExtensionUse::image_facts), c.image_facts) << c.name;
  }
  // The whole lists, in table order.
  const std::vector<std::string> watched = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".ico"};
  // Vector equality also compares the order, so rearranging the extension table shows up here.
  EXPECT_EQ(extensions_for(ExtensionUse::watched), watched);
  EXPECT_EQ(extensions_for(ExtensionUse::image_facts),
            (std::vector<std::string>{".jpg", ".jpeg", ".png", ".gif", ".bmp"}));
}

TEST(Decode, KeepsPixelsOfEachLayout) {
  // Transparent left half of the RGBA fixture.
  const RgbaImage rgba = Image::decode_file(image_fixture("rgba_100x80.png")).to_rgba();
  // 100 * 80 * 4 = 32000 bytes. This is an ASSERT because the pixel reads below would run past a
  // shorter buffer.
  ASSERT_EQ(rgba.pixels.size(), 100u * 80 * 4);
  EXPECT_EQ(pixel(rgba, 10, 10)[3], 0);
  EXPECT_EQ(pixel(rgba, 90, 10)[3], 255);
  // The source's gradient: red grows with x, green with y.
  EXPECT_GT(pixel(rgba, 99, 0)[0], 240);
  EXPECT_GT(pixel(rgba, 0, 79)[1], 240);

  // CMYK comes out as the colours it stands for, not the raw ink values.
  const RgbaImage cmyk = Image::decode_file(image_fixture("cmyk_60x40.jpg")).to_rgba();
  EXPECT_GT(pixel(cmyk, 59, 0)[0], 200);
  EXPECT_LT(pixel(cmyk, 0, 0)[0], 50);
  // CMYK has no alpha, so to_rgba must supply a full 255.
  EXPECT_EQ(pixel(cmyk, 30, 20)[3], 255);

  // Grey stays grey.
  const RgbaImage grey = Image::decode_file(image_fixture("grey_60x40.png")).to_rgba();
  const auto* g = pixel(grey, 40, 30);
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
}

TEST(Decode, AnimatedGifGivesItsFirstFrame) {
  // The second frame is plain red; the first is the gradient.
  const RgbaImage first = Image::decode_file(image_fixture("anim_60x40.gif")).to_rgba();
  ASSERT_EQ(first.width, 60);
  // The two bounds tell the frames apart: plain red would be strong in red at the top left and
  // would have no green at the bottom left.
  EXPECT_LT(pixel(first, 0, 0)[0], 60);
  EXPECT_GT(pixel(first, 0, 39)[1], 200);
}

TEST(Decode, IcoGivesItsLargestImage) {
  const Image icon = Image::decode_file(image_fixture("multi.ico"));
  EXPECT_EQ(icon.width(), 48);
  EXPECT_EQ(icon.height(), 48);
}

struct BadCase {
  const char* file;
  const char* message;  // part of the error text
  // True for the truncated files: the size and mode stand near the start and can still be read,
  // and the damage shows only once the pixels are needed.
  bool header_ok;       // the header alone is fine; only decoding fails
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Takes each bad file through all four ways in: the header, decoding from a path, decoding from
// bytes, and the thumbnail. Where the message matters the call sits in a try block, since
// EXPECT_THROW checks only the type; the ADD_FAILURE after the call catches the case where nothing
// is thrown.
TEST_P(BadInput, FailsWithAClearError) {
  const auto& c = GetParam();
  const fs::path path = image_fixture(c.file);
  if (c.header_ok) {
    EXPECT_NO_THROW(read_header(path));
  } else {
    try {
      read_header(path);
      ADD_FAILURE() << "read_header accepted " << c.file;
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << "the message names the file: " << e.what();
    }
  }
  try {
    Image::decode_file(path);
    ADD_FAILURE() << "decode_file accepted " << c.file;
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
  // Bytes carry no file name, so only the type of the error is checked here.
  EXPECT_THROW(Image::decode_bytes(read_bytes(path)), ImageError);
  EXPECT_THROW(thumbnail_rgba(path, 100, 100), ImageError);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BadInput,
    ::testing::Values(BadCase{"empty.png", "empty", false}, BadCase{"text.png", "not a recognised image", false},
                      BadCase{"truncated.jpg", "damaged or truncated", true},
                      BadCase{"truncated.png", "damaged or truncated", true},
                      BadCase{"bomb_100000x100000.png", "more than the limit of 178956970 pixels", false},
                      BadCase{"no_frames.gif", "no image frames", false},
                      BadCase{"bogus_dir.ico", "points outside the data", false}));

// GoogleTest lists the parameterized cases under Fixtures/BadInput, so this plain TEST forms a
// separate suite and doesn't use the BadInput class.
TEST(BadInput, MissingFilesAndFolders) {
  test::TempDir dir;
  for (const fs::path& p : {dir / "missing.png", dir / "no/such/folder/a.png", dir.path()}) {
    EXPECT_THROW(read_header(p), ImageError) << p;
    EXPECT_THROW(Image::decode_file(p), ImageError) << p;
  }
  try {
    // The loop above has already shown that this throws, so no ADD_FAILURE is needed. What counts
    // here is that the message speaks of a folder.
    read_header(dir.path());
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("folder"), std::string::npos) << e.what();
  }
}

TEST(BadInput, HugeClaimsInEveryContainerAreRefusedBeforeDecoding) {
  // GIF frame and BMP header claiming 65535 x 65535 and 100000 x 100000.
  std::string gif = std::string("GIF89a") + std::string("\xff\xff\xff\xff\0\0\0", 7) + "\x2c" +
                    std::string("\0\0\0\0\xff\xff\xff\xff\0", 9) + std::string(20, '\0');
  // Room for the 14-byte file header and the 40-byte info header, with no pixel data behind them.
  // Offset 14 holds the info header's own size, 18 and 22 the width and height, and 28 the bits
  // per pixel.
  std::string bmp(54, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  const std::uint32_t side = 100000;
  // Copies the number in the machine's own byte order, which matches the file's low-byte-first
  // fields on a little-endian machine.
  std::memcpy(&bmp[18], &side, 4);
  std::memcpy(&bmp[22], &side, 4);
  bmp[28] = 24;
  // The claims come to 65535 * 65535 = 4294836225 and 100000 * 100000 = 10000000000 pixels.
  // Neither fits a signed 32-bit int, so the library has to compare them with its limit in a wider
  // type.
  for (const std::string& data : {gif, bmp}) {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    try {
      Image::decode_bytes(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const ImageError& e) {
      // The word matters: neither input holds a usable picture, so decoding would fail anyway.
      // Only this text shows that the size was the reason.
      EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
    }
  }
}

TEST(Encode, RefusesLayoutsTheFormatCannotHold) {
  const Image rgba = Image::decode_file(image_fixture("rgba_100x80.png"));
  const Image palette = Image::decode_file(image_fixture("palette_60x40.png"));
  const Image cmyk = Image::decode_file(image_fixture("cmyk_60x40.jpg"));
  try {
    rgba.encode(ImageFormat::JPEG);
    ADD_FAILURE();
  } catch (const ImageError& e) {
    // The whole message is compared. The command line test for thumbnails looks for the same text,
    // so the two change together.
    EXPECT_STREQ(e.what(), "cannot write mode RGBA as JPEG");
  }
  EXPECT_THROW(palette.encode(ImageFormat::JPEG), ImageError);
  EXPECT_THROW(cmyk.encode(ImageFormat::PNG), ImageError);
  // An icon too large for one entry holds the standard sizes up to 256, as Pillow writes it.
  const auto icon = Image::decode_file(image_fixture("photo_640x480.jpg")).encode(ImageFormat::ICO);
  // Byte 4 of an ICO is the low byte of its entry count, so the icon holds seven pictures.
  EXPECT_EQ(icon[4], 7);
  const ImageHeader largest = read_header(icon);
  EXPECT_EQ(largest.width, 256);
  // The proportions are kept: 640 to 256 is a factor of 0.4, and 480 * 0.4 = 192.
  EXPECT_EQ(largest.height, 192);
  // What each can hold works.
  EXPECT_NO_THROW(rgba.encode(ImageFormat::PNG));
  EXPECT_NO_THROW(cmyk.encode(ImageFormat::JPEG));
  EXPECT_NO_THROW(palette.encode(ImageFormat::GIF));
}

class EncodeRoundTrip : public ::testing::TestWithParam<ImageFormat> {};

TEST_P(EncodeRoundTrip, DecodesToTheSameSizeAndFormat) {
  const Image source = Image::decode_file(image_fixture("rgb_100x80.png"));
  const auto bytes = source.encode(GetParam(), {.quality = 90});
  ASSERT_FALSE(bytes.empty());
  // Checked before decoding, because decode_bytes would accept any format it knows and so wouldn't
  // notice that the wrong one was written.
  EXPECT_EQ(sniff_format(bytes), GetParam());
  const Image back = Image::decode_bytes(bytes);
  EXPECT_EQ(back.width(), 100);
  EXPECT_EQ(back.height(), 80);
  // The red and green gradients survive (lossy formats within a margin; the blue
  // checkerboard is smeared by chroma subsampling).
  const auto a = source.to_rgba(), b = back.to_rgba();
  for (auto [x, y] : {std::pair{5, 5}, std::pair{95, 40}, std::pair{50, 75}})
    for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(pixel(a, x, y)[ch], pixel(b, x, y)[ch], 40) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, EncodeRoundTrip,
                         ::testing::Values(ImageFormat::JPEG, ImageFormat::PNG, ImageFormat::GIF, ImageFormat::BMP,
                                           ImageFormat::WEBP, ImageFormat::ICO));

TEST(Encode, KeepsTheLayoutItWasAskedFor) {
  for (const char* file : {"rgba_100x80.png", "grey_60x40.png", "palette_60x40.png", "rgb_100x80.png"}) {
    const Image image = Image::decode_file(image_fixture(file));
    // Each fixture has a different mode, and the PNG must keep it; a writer that widened
    // everything to RGBA would still show the right picture but fail here.
    EXPECT_EQ(read_header(image.encode(ImageFormat::PNG)).mode, image.mode()) << file;
  }
  const Image rgba = Image::decode_file(image_fixture("rgba_100x80.png"));
  EXPECT_EQ(read_header(rgba.encode(ImageFormat::WEBP)).mode, "RGBA");
  EXPECT_EQ(read_header(Image::decode_file(image_fixture("cmyk_60x40.jpg")).encode(ImageFormat::JPEG)).mode, "CMYK");
}

TEST(Encode, JpegQualityIsUsed) {
  const Image photo = Image::decode_file(image_fixture("photo_640x480.jpg"));
  // If the quality were ignored, both sizes would be equal. Asking for more than double also rules
  // out a setting that barely takes effect.
  EXPECT_GT(photo.encode(ImageFormat::JPEG, {.quality = 95}).size(),
            photo.encode(ImageFormat::JPEG, {.quality = 30}).size() * 2);
}

TEST(Thumbnail, ExactSizeWithoutKeepingTheAspectRatio) {
  // 37x200 is far from the photo's 4:3, so a thumbnail that kept the proportions would miss one of
  // the sides. 640x480 is the photo's own size, where there is nothing to scale.
  for (auto [w, h] : {std::pair{100, 100}, std::pair{37, 200}, std::pair{640, 480}}) {
    const RgbaImage t = thumbnail_rgba(image_fixture("photo_640x480.jpg"), w, h);
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
    EXPECT_EQ(t.pixels.size(), static_cast<size_t>(w) * h * 4);
  }
  // Corners keep their colours: top right is red, bottom left green.
  const RgbaImage t = thumbnail_rgba(image_fixture("photo_640x480.jpg"), 64, 48);
  EXPECT_GT(pixel(t, 63, 0)[0], 200);
  EXPECT_GT(pixel(t, 0, 47)[1], 200);
  // A side of zero is refused with an ImageError and doesn't give an empty picture.
  EXPECT_THROW(thumbnail_rgba(image_fixture("photo_640x480.jpg"), 0, 10), ImageError);
}

// The pipeline's thumbnails show the picture upright. The fixtures store one 24 x 16
// picture (red, green / blue, grey quarters) under each EXIF orientation; the colour that
// shows at the top left is the one the orientation names, and the tag survives decoding.
TEST(Thumbnail, StandsUprightByTheExifOrientation) {
  struct Case {
    int orientation;
    std::array<int, 3> top_left;
  };
  const std::array<int, 3> red{220, 30, 30}, green{30, 200, 30}, blue{30, 30, 220}, grey{40, 40, 40};
  // Orientation 6, for instance, is shown by a quarter turn clockwise, which brings the stored
  // bottom left quarter, blue, to the top left. Orientation 3 is a half turn and brings up grey
  // from the bottom right.
  for (const Case& c : {Case{1, red}, Case{2, green}, Case{3, grey}, Case{4, blue}, Case{5, red}, Case{6, blue},
                        Case{7, grey}, Case{8, green}}) {
    const fs::path path = image_fixture("orient_" + std::to_string(c.orientation) + ".jpg");
    // Orientations 5 to 8 swap the sides, so the stored 24 x 16 shows as 16 x 24. The thumbnail is
    // requested at that upright size, which leaves only the turning to test.
    const bool turned = c.orientation >= 5;
    const RgbaImage t = thumbnail_rgba(path, turned ? 16 : 24, turned ? 24 : 16);
    // The pixel (1, 1) lies inside the top left quarter, away from the borders between colours.
    // The margin of 12 allows for JPEG loss.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(pixel(t, 1, 1)[ch], c.top_left[ch], 12) << c.orientation;
    const Image stored = Image::decode_file(path);
    EXPECT_EQ(stored.width(), 24);
    // For orient_1.jpg the result is no value rather than 1. Decoding leaves the pixels as stored,
    // hence the width of 24 for all eight; only upright() turns them.
    EXPECT_EQ(stored.exif_orientation(), c.orientation == 1 ? std::nullopt : std::optional<int>(c.orientation));
    EXPECT_EQ(stored.upright().width(), turned ? 16 : 24);
  }
  EXPECT_EQ(Image::decode_file(image_fixture("orient_6.png")).exif_orientation(), 6);
  EXPECT_EQ(Image::decode_file(image_fixture("orient_6.webp")).exif_orientation(), 6);
}

// The write-back's rule: displayed after as before, whichever way the service treated
// the tag. Sides are those of a 30 x 20 original.
TEST(OrientationForResult, ShowsTheResultAsTheOriginalShowed) {
  struct Case {
    // Empty when the result carries no orientation tag of its own, which is when the proportions
    // have to decide.
    std::optional<int> result_tag;
    int result_width, result_height, original_tag;
    int expected;
  };
  for (const Case& c : {
           Case{3, 30, 20, 6, 3},             // the result's own tag wins
           Case{1, 20, 30, 6, 1},             // also when it is 1
           Case{std::nullopt, 30, 20, 6, 6},  // stored proportions: the service edited the stored pixels
           Case{std::nullopt, 60, 40, 8, 8},  // scaled, same proportions
           Case{std::nullopt, 20, 30, 6, 1},  // upright proportions: the service turned it first
           Case{std::nullopt, 20, 30, 3, 3},  // 1 to 4 keep the proportions: the tag stays
           Case{std::nullopt, 25, 25, 7, 7},  // a square result keeps the original's tag
           Case{std::nullopt, 30, 20, 1, 1},
       }) {
    // For original tags 5 to 8 the proportions tell what happened: 60 x 40 matches the stored 30 x
    // 20, so the tag is still needed, while 20 x 30 is already turned and needs 1. Keeping 6 there
    // would turn the picture twice.
    EXPECT_EQ(orientation_for_result(c.result_tag, c.result_width, c.result_height, c.original_tag, 30, 20), c.expected)
        << c.result_width << "x" << c.result_height << " from tag " << c.original_tag;
  }
  // Stored and turned look alike when the original is 20 x 20, so the result's shape proves
  // nothing.
  EXPECT_EQ(orientation_for_result(std::nullopt, 20, 30, 6, 20, 20), 6) << "a square original keeps its tag";
}

// Makes bytes comparable with the string that exiftool_profile returns. Building it from iterators
// keeps the zero bytes that a binary profile contains.
std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(ColourProfile, ReadsTheProfilePillowEmbedded) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("exiftool");
  const std::string adobe = test::exiftool_profile(image_fixture("adobe_flat.png"));
  // Stops the test if exiftool gave nothing, since an empty string would equal the empty profile
  // of a decoder that found nothing either.
  ASSERT_GT(adobe.size(), 100u);
  for (const char* file : {"adobe_flat.jpg", "adobe_flat.png", "adobe_flat.webp"}) {
    EXPECT_EQ(as_text(Image::decode_file(image_fixture(file)).icc_profile()), adobe) << file;
    // The profile must also survive scaling and turning, because the pixel values keep their
    // meaning only together with it.
    EXPECT_EQ(as_text(Image::decode_file(image_fixture(file)).thumbnail(8, 6).upright().icc_profile()), adobe) << file;
  }
  EXPECT_TRUE(Image::decode_file(image_fixture("photo_640x480.jpg")).icc_profile().empty());
}

// Written into each container so that exiftool reads back the same bytes, a JPEG's
// profile over several segments too; formats without a place for one leave it out.
TEST(ColourProfile, EncodingEmbedsItWhereTheFormatHoldsOne) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("exiftool");
  test::TempDir dir;
  const std::string adobe = test::exiftool_profile(image_fixture("adobe_flat.png"));
  // A JPEG segment's length field has 16 bits, so one segment holds less than 65536 bytes and this
  // profile needs at least three.
  std::vector<std::uint8_t> large(150'000);
  // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern along the way, so
  // that segments joined in the wrong order are more likely to show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  struct Case {
    const char* name;
    ImageFormat format;
    const char* mode;
    bool large_profile;
  };
  for (const Case& c : {Case{"a.jpg", ImageFormat::JPEG, "RGB", false}, Case{"b.jpg", ImageFormat::JPEG, "RGB", true},
                        Case{"c.png", ImageFormat::PNG, "RGBA", false}, Case{"d.webp", ImageFormat::WEBP, "RGB", false},
                        Case{"e.webp", ImageFormat::WEBP, "RGBA", true}}) {
    Image picture(make_pixels(40, 30, c.mode, "test"));
    const std::vector<std::uint8_t> profile =
        c.large_profile ? large : std::vector<std::uint8_t>(adobe.begin(), adobe.end());
    picture.set_icc_profile(profile);
    const auto bytes = picture.encode(c.format);
    test::write_file(dir / c.name, std::string(bytes.begin(), bytes.end()));
    // An outside reader comes first: if the encoder and the decoder shared a mistake, the round
    // trip below would still succeed.
    EXPECT_EQ(test::exiftool_profile(dir / c.name), as_text(profile)) << c.name;
    const Image back = Image::decode_file(dir / c.name);
    EXPECT_EQ(back.icc_profile(), profile) << c.name;
    EXPECT_EQ(back.width(), 40) << c.name;
    EXPECT_EQ(back.mode(), c.format == ImageFormat::JPEG ? "RGB" : c.mode) << c.name;
  }
  Image plain(make_pixels(8, 8, "RGB", "test"));
  plain.set_icc_profile({adobe.begin(), adobe.end()});
  for (ImageFormat format : {ImageFormat::GIF, ImageFormat::BMP, ImageFormat::ICO}) {
    // The profile is dropped without an error: encoding succeeds, and the decoded picture simply
    // has none.
    const auto bytes = plain.encode(format);
    EXPECT_TRUE(Image::decode_bytes(bytes).icc_profile().empty()) << format_name(format);
  }
}

TEST(Thumbnail, ResizedExactEnlargesAndDistorts) {
  // Three times the width and a quarter of the height, so one call both enlarges and shrinks.
  const Image image = Image::decode_file(image_fixture("rgb_100x80.png")).resized_exact(300, 20);
  EXPECT_EQ(image.width(), 300);
  EXPECT_EQ(image.height(), 20);
  EXPECT_EQ(image.mode(), "RGB");
}

// Sides that no block size divides: the partial blocks on the right and bottom edges
// must average only what they hold, or the edges of a shrunk picture darken.
TEST(Thumbnail, LargeShrinkKeepsFlatColoursAndHalvesInEveryLayout) {
  for (const char* mode : {"RGB", "RGBA", "L", "LA"}) {
    SCOPED_TRACE(mode);
    Pixels flat = make_pixels(1003, 1001, mode, "test");
    const int channels = flat.channels();
    // Gives each channel its own constant, 60, 110, 160 and 210 for RGBA, so that mixed-up
    // channels show as well as darkening.
    for (size_t i = 0; i < flat.data.size(); ++i) flat.data[i] = static_cast<std::uint8_t>(60 + 50 * (i % channels));
    const Image small = Image(flat).thumbnail(10, 7);
    ASSERT_EQ(small.mode(), mode);
    for (size_t i = 0; i < small.pixels().data.size(); ++i)
      ASSERT_EQ(small.pixels().data[i], 60 + 50 * (i % channels)) << "value " << i;
  }
  // Left half black, right half white, 1001 wide: 10 wide gives 5 black and 5 white.
  Pixels halves = make_pixels(1001, 403, "L", "test");
  for (int y = 0; y < halves.height; ++y)
    for (int x = 0; x < halves.width; ++x) halves.row(y)[x] = x < 500 ? 0 : 255;
  // 1001 to 10 is about a hundredth, and 403 * 10 / 1001 = 4.03 gives the 4 rows that the loop
  // reads.
  const Image small = Image(halves).thumbnail(10, 4);
  for (int y = 0; y < 4; ++y) {
    // Each output pixel covers about 100 source columns: number 3 spans 300 to 400 and number 6
    // spans 600 to 700. Both stay about 100 columns clear of the edge at 500, so only a little of
    // the other half may reach them.
    EXPECT_LT(small.pixels().row(y)[3], 20);
    EXPECT_GT(small.pixels().row(y)[6], 235);
    EXPECT_EQ(small.pixels().row(y)[9], 255);
  }
}

// Our own filter, which the pipeline's thumbnails use instead of the imgproc module.
TEST(SeparableResample, FlatColoursStayExactWhetherShrunkOrEnlarged) {
  // Scaled to 100x100, the first two sizes shrink both ways, 7x5 grows both ways, and 100x3 keeps
  // its width while its height grows.
  const std::vector<std::pair<int, int>> from = {{1003, 1001}, {150, 130}, {7, 5}, {100, 3}};
  for (const char* mode : {"RGB", "RGBA", "L", "LA", "CMYK"}) {
    for (const auto& [w, h] : from) {
      SCOPED_TRACE(fmt::format("{} {}x{}", mode, w, h));
      Pixels flat = make_pixels(w, h, mode, "test");
      const int channels = flat.channels();
      for (size_t i = 0; i < flat.data.size(); ++i) flat.data[i] = static_cast<std::uint8_t>(20 + 60 * (i % channels));
      const Pixels out = resample_separable(flat, 100, 100);
      ASSERT_EQ(out.mode, mode);
      ASSERT_EQ(out.width, 100);
      ASSERT_EQ(out.height, 100);
      // No margin is allowed: the weights behind every output pixel, those at the borders
      // included, must add up to one, and rounding must not drift, or a flat 200 would come out as
      // 199.
      for (size_t i = 0; i < out.data.size(); ++i) ASSERT_EQ(out.data[i], 20 + 60 * (i % channels)) << "value " << i;
    }
  }
}

TEST(SeparableResample, EveryPixelCountsAndEdgesStaySharp) {
  // A one-pixel checkerboard shrunk by 2.5 (no whole-number block) is an even grey: a
  // filter that skipped source pixels would show the pattern.
  Pixels board = make_pixels(250, 250, "L", "test");
  for (int y = 0; y < board.height; ++y)
    for (int x = 0; x < board.width; ++x) board.row(y)[x] = (x + y) % 2 ? 255 : 0;
  const Pixels grey = resample_separable(board, 100, 100);
  const auto [lo, hi] = std::minmax_element(grey.data.begin(), grey.data.end());
  // Equal numbers of 0 and 255 average 127.5, and the bounds allow about 10 either way. At 2.5
  // source pixels for each output pixel the weights can't balance perfectly.
  EXPECT_GE(*lo, 118);
  EXPECT_LE(*hi, 137);
  // Left half black, right half white: the halves stay apart, the edge falls between.
  Pixels halves = make_pixels(1001, 403, "L", "test");
  for (int y = 0; y < halves.height; ++y)
    for (int x = 0; x < halves.width; ++x) halves.row(y)[x] = x < 500 ? 0 : 255;
  const Pixels small = resample_separable(halves, 10, 4);
  for (int y = 0; y < 4; ++y) {
    // The outermost pixels must be exact, so nothing from the far half may reach them, and the
    // filter may not fade towards the border.
    EXPECT_EQ(small.row(y)[0], 0);
    EXPECT_LT(small.row(y)[3], 20);
    EXPECT_GT(small.row(y)[6], 235);
    EXPECT_EQ(small.row(y)[9], 255);
  }
}

// The two differ only in how sharp their filters are.
TEST(SeparableResample, APhotoComesOutAsTheModulesResizeMakesIt) {
  const Image photo = Image::decode_file(image_fixture("photo_640x480.jpg"));
  for (auto [w, h] : {std::pair{100, 100}, std::pair{37, 200}, std::pair{900, 700}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    const RgbaImage ours = Image(resample_separable(photo.pixels(), w, h)).to_rgba();
    const RgbaImage theirs = photo.resized_exact(w, h).to_rgba();
    // A mean lets single pixels along sharp edges differ more, while a shift of the whole picture
    // or a change in brightness would raise it. The 900x700 case covers enlarging.
    EXPECT_LT(test::mean_difference(ours.pixels, theirs.pixels), 5.0);
  }
}

TEST(SeparableResample, PalettePicturesTakeTheNearestPixel) {
  Pixels indexed = make_pixels(4, 2, "P", "test");
  // Two entries of four bytes each, red and blue. The pixels are indices into this table, so
  // averaging them would give numbers that stand for no mixture of the colours.
  indexed.palette = {255, 0, 0, 255, 0, 0, 255, 255};
  indexed.data = {0, 0, 1, 1, 1, 1, 0, 0};
  const Pixels out = resample_separable(indexed, 8, 2);
  EXPECT_EQ(out.palette, indexed.palette);
  // Twice the width, so each index is repeated: the first row 0 0 1 1 becomes 0 0 0 0 1 1 1 1. The
  // height stays at 2.
  EXPECT_EQ(out.data, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(Threads, DecodeAndEncodeOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Atomic because all four threads add to it. Each makes five rounds, so complete success is 4 *
  // 5 = 20.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5; ++n) {
        const Image image = Image::decode_file(image_fixture("photo_640x480.jpg"));
        if (!image.resized_exact(64, 48).encode(ImageFormat::PNG).empty()) ++ok;
      }
    });
  }
  // Joining comes before the count is read, and it keeps ok alive for as long as the threads hold
  // a reference to it.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 20);
}

}  // namespace
}  // namespace tessaweave
