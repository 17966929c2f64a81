// The real-world corpus (tests/fixtures/real_world, made by make_corpus.sh): files that
// image programs write and Pillow reads, and what Pillow's open() gave for each when the
// corpus was made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "image/image_io.h"
#include "image/resample.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

fs::path corpus(const std::string& name) { return test::fixtures_dir() / "real_world" / name; }

nlohmann::json expected_cases() {
  std::ifstream in(corpus("expected.json"));
  return nlohmann::json::parse(in);
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  const std::string s = test::read_file(p);
  return {s.begin(), s.end()};
}

// Every file Pillow opens decodes to its size and, where Pillow's RGBA is recorded, its
// pixels (JPEG within the rounding of another IDCT build); a file Pillow refuses as
// truncated is refused too.
TEST(RealWorldCorpus, DecodesWhatPillowReadsAndRefusesWhatItRefuses) {
  const nlohmann::json cases = expected_cases();
  ASSERT_GE(cases.size(), 15u);
  for (const auto& c : cases) {
    const std::string file = c["file"];
    SCOPED_TRACE(file);
    if (!c["pillow_reads"].get<bool>()) {
      try {
        (void)Image::decode_file(corpus(file));
        ADD_FAILURE() << "decoded a file Pillow refuses";
      } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
      }
      continue;
    }
    const Image image = Image::decode_file(corpus(file));
    EXPECT_EQ(image.width(), c["size"][0].get<int>());
    EXPECT_EQ(image.height(), c["size"][1].get<int>());
    const RgbaImage thumb = thumbnail_rgba(corpus(file), 2, 2);
    EXPECT_EQ(thumb.pixels.size(), 16u);
    if (!c.contains("rgba")) continue;
    const std::vector<std::uint8_t> want = from_hex(c["rgba"]);
    const RgbaImage ours = image.to_rgba();
    ASSERT_EQ(ours.pixels.size(), want.size());
    const int tolerance = file.ends_with(".jpg") ? 2 : 0;
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(ours.pixels[i] - want[i]));
    EXPECT_LE(worst, tolerance);
  }
}

TEST(RealWorldCorpus, HeadersGiveTheFormatAndPillowsSize) {
  for (const auto& c : expected_cases()) {
    const std::string file = c["file"];
    SCOPED_TRACE(file);
    const ImageHeader header = read_header(corpus(file));
    EXPECT_EQ(header.width, c["size"][0].get<int>());
    EXPECT_EQ(header.height, c["size"][1].get<int>());
    if (file.ends_with(".tif")) {
      EXPECT_EQ(header.format, ImageFormat::TIFF);
      EXPECT_EQ(header.mode, c["mode"].get<std::string>());
    }
  }
}

// A 16-bit key matches only its own 16-bit value, as the PNG rule has it; Pillow 9 cuts
// the samples to 8 bits before comparing, so these are written out here.
TEST(RealWorldCorpus, SixteenBitColourKeysMatchTheirFullValue) {
  struct Case {
    const char* file;
    std::vector<std::uint8_t> alpha;
  };
  for (const Case& c :
       {Case{"trns_grey16.png", {0, 255, 255, 255, 0, 255, 255, 0}}, Case{"trns_rgb16.png", {0, 255, 255, 255}}}) {
    SCOPED_TRACE(c.file);
    const RgbaImage rgba = Image::decode_file(corpus(c.file)).to_rgba();
    ASSERT_EQ(rgba.pixels.size(), c.alpha.size() * 4);
    for (size_t i = 0; i < c.alpha.size(); ++i) EXPECT_EQ(rgba.pixels[i * 4 + 3], c.alpha[i]) << "pixel " << i;
  }
}

TEST(RealWorldCorpus, ColourKeyAlphaSurvivesScalingButNotAFormatWithoutAlpha) {
  const Image keyed = Image::decode_file(corpus("trns_rgb8.png"));
  EXPECT_EQ(keyed.mode(), "RGBA");
  const RgbaImage larger = thumbnail_rgba(keyed, 8, 2);
  EXPECT_EQ(larger.pixels[3], 0);  // the key colour's corner stays clear
  EXPECT_EQ(larger.pixels[larger.pixels.size() - 1], 0);
  // Pillow saves such a picture as JPEG by its colours; a real alpha channel is refused.
  const Image jpeg = Image::decode_bytes(keyed.encode(ImageFormat::JPEG));
  EXPECT_EQ(jpeg.mode(), "RGB");
  EXPECT_EQ(Image(resample_separable(keyed.pixels(), 8, 2)).encode(ImageFormat::JPEG).empty(), false);
  EXPECT_EQ(Image::decode_bytes(Image::decode_file(corpus("trns_grey8.png")).encode(ImageFormat::JPEG)).mode(), "L");
  EXPECT_THROW((void)Image::decode_file(corpus("tiff_rgba_lzw.tif")).encode(ImageFormat::JPEG), ImageError);
}

TEST(RealWorldCorpus, AnimationsAreToldApart) {
  for (const auto& c : expected_cases()) {
    const std::string file = c["file"];
    SCOPED_TRACE(file);
    EXPECT_EQ(is_animated(bytes_of(corpus(file))), c.value("frames", 1) > 1);
  }
}

}  // namespace
}  // namespace tessaweave
