// What the write-back keeps of the designer's file: the picture shows the way the
// original showed, whichever way the service treated the EXIF orientation, and its colours
// keep their meaning. Judged by independent tools (Pillow's ImageOps.exif_transpose,
// LittleCMS through Pillow's ImageCms, exiftool), against the reference edit service, which
// edits the stored pixels, and stand-in services on loopback.
#include <cstdio>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "edit_service.h"
#include "image/image_io.h"
#include "pipeline/edit_job.h"
#include "pipeline/pipeline_test_support.h"
#include "support/linux_tools.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using test::PlayedReply;
using test::RecordingView;
using test::ReplayServer;
using test::TempDir;

const std::string kCode(64, 'e');

fs::path image_fixture(const std::string& name) { return test::fixtures_dir() / "images" / name; }

// Output of a Python snippet run by Debian's Pillow, with the arguments quoted.
std::string python(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const auto& a : args) command += " '" + a + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// How far `written` as Pillow displays it stands from `original` as Pillow displays it,
// inverted: "WxH WxH mean", the mean absolute difference per channel.
std::string displayed_difference(const fs::path& written, const fs::path& original) {
  const std::string script = R"(import sys
from PIL import Image, ImageChops, ImageOps, ImageStat
w = ImageOps.exif_transpose(Image.open(sys.argv[1])).convert("RGB")
o = ImageOps.invert(ImageOps.exif_transpose(Image.open(sys.argv[2])).convert("RGB"))
mean = sum(ImageStat.Stat(ImageChops.difference(w, o)).mean) / 3 if w.size == o.size else 999
print(f"{w.size[0]}x{w.size[1]} {o.size[0]}x{o.size[1]} {mean:.1f}")
)";
  return python(script, {written.string(), original.string()});
}

// The written file shows, as Pillow displays it, the original inverted, at its upright size:
// within JPEG's loss on these tiny, saturated pictures (about 12), where a wrong turn or
// mirror differs by 90 or more.
void expect_shown_like_original(const fs::path& written, const fs::path& original, const std::string& upright_size) {
  const std::string diff = displayed_difference(written, original);
  EXPECT_EQ(diff.substr(0, 2 * upright_size.size() + 1), upright_size + " " + upright_size)
      << written.filename() << ": " << diff;
  ASSERT_NE(diff.rfind(' '), std::string::npos) << diff;
  EXPECT_LT(std::stod(diff.substr(diff.rfind(' '))), 25.0) << written.filename() << ": " << diff;
}

// The EXIF orientation exiftool reads as a number, empty when there is none.
std::string exiftool_orientation(const fs::path& path) {
  FILE* pipe = ::popen(("exiftool -n -s3 -EXIF:Orientation '" + path.string() + "'").c_str(), "r");
  if (!pipe) return "cannot run exiftool";
  char line[32] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string out = read ? line : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool run_job(const fs::path& image, const std::string& endpoint, std::ostringstream& out,
             const std::string& instruction = "invert", bool keep_metadata = true) {
  RecordingView view;
  view.set_api_key(kCode);
  EditJobSettings settings;
  settings.keep_metadata = keep_metadata;
  settings.endpoint_url = endpoint;
  settings.access_code = view.access_code();
  settings.out = &out;
  auto gate = std::make_shared<ViewGate>(&view, &out);
  return EditJob(gate, settings, image, instruction).process();
}

// LittleCMS's colour difference (CIE 1976 ΔE) between the centres of two pictures, each
// rendered by its own embedded profile (sRGB when it has none): "same" as they stand, and
// "dropped" with the first one's profile ignored, as a reader would see it without one.
struct ColourDifference {
  double same = 999;
  double dropped = 999;
};
ColourDifference colour_difference(const fs::path& written, const fs::path& original) {
  const std::string script = R"(import io, sys
from PIL import Image, ImageCms
def lab(path, use_profile=True):
    im = Image.open(path)
    icc = im.info.get("icc_profile") if use_profile else None
    src = ImageCms.ImageCmsProfile(io.BytesIO(icc)) if icc else ImageCms.createProfile("sRGB")
    t = ImageCms.buildTransform(src, ImageCms.createProfile("LAB"), "RGB", "LAB")
    l, a, b = ImageCms.applyTransform(im.convert("RGB"), t).getpixel((im.width // 2, im.height // 2))
    return (l * 100 / 255, a - 128, b - 128)
def de(x, y): return sum((p - q) ** 2 for p, q in zip(x, y)) ** 0.5
o = lab(sys.argv[2])
print(f"{de(lab(sys.argv[1]), o):.2f} {de(lab(sys.argv[1], False), o):.2f}")
)";
  std::istringstream in(python(script, {written.string(), original.string()}));
  ColourDifference d;
  in >> d.same >> d.dropped;
  return d;
}

// The picture as the stand-in service returns it: turned upright, inverted, as PNG
// without any tag.
std::string upright_inverted_png(const fs::path& original) {
  const Image upright = Image::decode_file(original).upright();
  Pixels px = upright.pixels();
  for (auto& v : px.data) v = static_cast<std::uint8_t>(255 - v);
  const auto png = Image(px).encode(ImageFormat::PNG);
  return {png.begin(), png.end()};
}

TEST(WriteBackOrientation, TheResultShowsAsTheOriginalShowedWithEitherService) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow (Python)");
  TempDir dir;
  EditServiceOptions options;
  options.codes = {kCode};
  EditService reference(options);
  reference.start();
  ReplayServer stand_in;

  std::vector<std::string> files;
  for (int orientation = 1; orientation <= 8; ++orientation) files.push_back(fmt::format("orient_{}.jpg", orientation));
  files.insert(files.end(), {"orient_6.png", "orient_6.webp"});
  for (const std::string& name : files) {
    const fs::path original = image_fixture(name);
    const int orientation = name[7] - '0';
    const bool turned = orientation >= 5;
    const std::string upright_size = turned ? "16x24" : "24x16";

    // The reference service edits the stored pixels: they come back with the original's tag.
    const fs::path by_reference = dir / ("reference_" + name);
    fs::copy_file(original, by_reference);
    std::ostringstream out;
    ASSERT_TRUE(run_job(by_reference, reference.endpoint_url(), out)) << out.str();
    expect_shown_like_original(by_reference, original, upright_size);
    EXPECT_EQ(exiftool_orientation(by_reference), orientation == 1 ? "" : std::to_string(orientation)) << name;

    // The stand-in turned the picture upright: it needs no turning.
    const fs::path by_stand_in = dir / ("stand_in_" + name);
    fs::copy_file(original, by_stand_in);
    stand_in.reply("POST", "/api/v1/image-editor.php", PlayedReply{200, test::success_body(stand_in.url("/result"))});
    stand_in.reply("GET", "/result", PlayedReply{200, upright_inverted_png(original), "image/png"});
    ASSERT_TRUE(run_job(by_stand_in, stand_in.endpoint_url(), out)) << out.str();
    expect_shown_like_original(by_stand_in, original, upright_size);
    EXPECT_EQ(exiftool_orientation(by_stand_in), orientation == 1 ? "" : "1") << name;
  }
}

TEST(WriteBackColourProfile, TheOriginalsProfileStaysWhenTheResultHasNone) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("Pillow and exiftool");
  TempDir dir;
  EditServiceOptions options;
  options.codes = {kCode};
  EditService reference(options);
  reference.start();
  for (const char* name : {"adobe_flat.jpg", "adobe_flat.png", "adobe_flat.webp"}) {
    const fs::path original = image_fixture(name);
    const fs::path design = dir / name;
    fs::copy_file(original, design);
    std::ostringstream out;
    ASSERT_TRUE(run_job(design, reference.endpoint_url(), out, "blur")) << out.str();
    EXPECT_EQ(test::exiftool_profile(design), test::exiftool_profile(original)) << name;
    const ColourDifference d = colour_difference(design, original);
    EXPECT_LT(d.same, 2.0) << name;
    EXPECT_GT(d.dropped, 2.0) << name << ": the judge tells a dropped profile";
  }
}

// The result's own profile wins; with neither, none is written.
TEST(WriteBackColourProfile, TheResultsOwnProfileWinsAndNoneComesFromNowhere) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("exiftool");
  TempDir dir;
  ReplayServer stand_in;
  stand_in.reply("POST", "/api/v1/image-editor.php", PlayedReply{200, test::success_body(stand_in.url("/result"))});
  stand_in.reply("GET", "/result", PlayedReply{200, test::read_file(image_fixture("srgb_flat.png")), "image/png"});
  const fs::path design = dir / "design.png";
  fs::copy_file(image_fixture("adobe_flat.png"), design);
  std::ostringstream out;
  ASSERT_TRUE(run_job(design, stand_in.endpoint_url(), out)) << out.str();
  EXPECT_EQ(test::exiftool_profile(design), test::exiftool_profile(image_fixture("srgb_flat.png")));

  stand_in.reply("GET", "/result", PlayedReply{200, test::read_file(image_fixture("rgb_100x80.png")), "image/png"});
  const fs::path plain = dir / "plain.jpg";
  fs::copy_file(image_fixture("photo_640x480.jpg"), plain);
  ASSERT_TRUE(run_job(plain, stand_in.endpoint_url(), out)) << out.str();
  EXPECT_EQ(test::exiftool_profile(plain), "");
}

// Every tag exiftool reads, by group and name ("XMP-dc:Creator").
nlohmann::json exiftool_tags(const fs::path& path) {
  FILE* pipe = ::popen(("exiftool -j -G1 -a '" + path.string() + "'").c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  const auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json::object();
}

std::string exiftool_binary(const fs::path& path, const std::string& tag) {
  FILE* pipe = ::popen(("exiftool -b -" + tag + " '" + path.string() + "'").c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The designer's creator, rights, title, keywords and Photoshop history come back with the
// result (IPTC where the format holds it); the pixel dimensions and the EXIF thumbnail
// describe the result. With pipeline.keep_metadata off, none of it is written.
TEST(WriteBackMetadata, TheOriginalsMetadataSurvivesWithTheFactsUpToDate) {
  TW_SKIP_WITHOUT_LINUX_TOOLS("exiftool");
  TempDir dir;
  ReplayServer stand_in;
  Pixels px = make_pixels(60, 45, "RGB", "result");
  for (std::size_t i = 0; i < px.data.size(); ++i) px.data[i] = static_cast<std::uint8_t>(i % 251);
  const auto result_png = Image(px).encode(ImageFormat::PNG);
  stand_in.reply("POST", "/api/v1/image-editor.php", PlayedReply{200, test::success_body(stand_in.url("/result"))});
  stand_in.reply("GET", "/result", PlayedReply{200, std::string(result_png.begin(), result_png.end()), "image/png"});

  const std::vector<std::string> kept = {"XMP-dc:Creator",        "XMP-dc:Rights", "XMP-dc:Title",  "XMP-dc:Subject",
                                         "XMP-photoshop:History", "IFD0:Artist",   "IFD0:Copyright"};
  const std::vector<std::string> iptc = {"IPTC:By-line", "IPTC:ObjectName", "IPTC:Keywords", "IPTC:CopyrightNotice"};
  for (const char* name : {"kept_meta.jpg", "kept_meta.png", "kept_meta.webp"}) {
    const fs::path original = image_fixture(name);
    const nlohmann::json before = exiftool_tags(original);
    const fs::path design = dir / name;
    fs::copy_file(original, design);
    std::ostringstream out;
    ASSERT_TRUE(run_job(design, stand_in.endpoint_url(), out, "blur")) << out.str();
    const nlohmann::json after = exiftool_tags(design);
    std::vector<std::string> tags = kept;
    if (std::string(name) != "kept_meta.webp") tags.insert(tags.end(), iptc.begin(), iptc.end());
    for (const std::string& tag : tags) {
      ASSERT_TRUE(before.contains(tag)) << name << " " << tag;
      EXPECT_EQ(after.value(tag, nlohmann::json()), before[tag]) << name << " " << tag;
    }
    EXPECT_EQ(after.value("ExifIFD:ExifImageWidth", 0), 60) << name;
    EXPECT_EQ(after.value("ExifIFD:ExifImageHeight", 0), 45) << name;
    EXPECT_EQ(Image::decode_file(design).width(), 60) << name;
    if (std::string(name) == "kept_meta.jpg") {
      const std::string thumb = exiftool_binary(design, "ThumbnailImage");
      const Image t = Image::decode_bytes(std::span(reinterpret_cast<const std::uint8_t*>(thumb.data()), thumb.size()));
      EXPECT_EQ(t.width(), 60) << "the thumbnail is the result's, not the original's 20 x 15";
      EXPECT_EQ(t.height(), 45);
    }

    const fs::path bare = dir / (std::string("bare_") + name);
    fs::copy_file(original, bare);
    ASSERT_TRUE(run_job(bare, stand_in.endpoint_url(), out, "blur", false)) << out.str();
    const nlohmann::json none = exiftool_tags(bare);
    for (const std::string& tag : tags) EXPECT_FALSE(none.contains(tag)) << name << " " << tag;
  }
}

}  // namespace
}  // namespace tessaweave
