/*
 * Turns picture files into other picture files: shrunk, resized, watermarked, filtered or drawn
 * from scratch as an icon, and reports a picture's header data. The operations that write a
 * picture run read or draw, change, encode in memory, then write_file, so the output file is
 * opened last. Helpers report trouble by throwing; guarded wraps the body of each operation, logs
 * the error and returns false, or an empty object for the info query. Sources are turned upright
 * before their pixels are changed, and the colour profile is carried along separately, because a
 * picture built from bare pixels has none. Nothing is shared between calls except the logger.
 */
#include "image/image_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/file_io.h"
#include "base/path_text.h"
#include "image/bmp_codec.h"
#include "image/exif_orientation.h"
#include "image/font_locator.h"
#include "image/icc_profile.h"
#include "image/ico_codec.h"
#include "image/image_io.h"
#include "image/jpeg_codec.h"
#include "image/imgproc.h"
#include "image/png_codec.h"
#include "image/resample.h"
#include "image/pnm_codec.h"
#include "image/text_renderer.h"
#include "image/tiff_codec.h"
#include "image/webp_codec.h"
#include "log/logger.h"

namespace tessaweave {

namespace {

// Log texts.
constexpr const char* kThumbnailDone = "تم إنشاء صورة مصغرة: {}";
// Each failure line takes one argument, the error text. The success lines take the output path,
// except kFilterDone, which takes the filter name first and the path second.
constexpr const char* kThumbnailFailed = "خطأ في إنشاء الصورة المصغرة: {}";
constexpr const char* kWatermarkDone = "تم إضافة علامة مائية: {}";
constexpr const char* kWatermarkFailed = "خطأ في إضافة العلامة المائية: {}";
constexpr const char* kIconDone = "تم إنشاء أيقونة: {}";
constexpr const char* kIconFailed = "خطأ في إنشاء الأيقونة: {}";
constexpr const char* kFilterDone = "تم تطبيق فلتر {}: {}";
constexpr const char* kFilterFailed = "خطأ في تطبيق الفلتر: {}";
constexpr const char* kResizeDone = "تم تغيير حجم الصورة: {}";
constexpr const char* kResizeFailed = "خطأ في تغيير حجم الصورة: {}";
constexpr const char* kInfoFailed = "خطأ في قراءة معلومات الصورة: {}";

constexpr const char* kFontFile = "arial.ttf";

namespace fs = std::filesystem;

// Runs `body`; every failure becomes the operation's error line and `failed`.
template <class Result, class F>
Result guarded(const char* failure_line, Result failed, F&& body) {
  // The lines reach fmt as run-time strings, so their placeholders are not checked at compile
  // time. A success line is formatted inside `body`: if that throws, the operation returns false
  // although its file is already written.
  try {
    return body();
  } catch (const std::exception& e) {
    logger().error(fmt::format(fmt::runtime(failure_line), e.what()));
  } catch (...) {
    logger().error(fmt::format(fmt::runtime(failure_line), "unknown error"));
  }
  return failed;
}

// The paths handed to ImageProcessor are UTF-8 text; path_from_utf8 makes them paths.

ImageFormat output_format(const std::string& output_path) {
  // Only the extension decides the format. Callers ask for it before they read the source, so a
  // bad output name fails before any decoding.
  const auto format = format_from_extension(path_from_utf8(output_path));
  if (!format) {
    const std::string ext = utf8_from_path(path_from_utf8(output_path).extension());
    throw ImageError(ext.empty()
                         ? fmt::format("cannot tell the image format of {}: it has no file extension", output_path)
                         : fmt::format("unknown file extension: {}", ext));
  }
  return *format;
}

void write_file(const std::string& output_path, const std::vector<std::uint8_t>& bytes) {
  // Streams need not set errno, and an old value could come from an unrelated call. Cleared here,
  // a nonzero value after a failure can be reported as the cause, and zero selects the general
  // text.
  errno = 0;
  // Opening with trunc empties an existing file. The bytes are complete by now, so a failed decode
  // or encode leaves the old file as it was, and the output may have the same path as the input.
  std::ofstream file(path_from_utf8(output_path), std::ios::binary | std::ios::trunc);
  if (file) file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed by hand because buffered bytes may reach the disk only now. A failure here sets the
  // stream's fail state, which the next test sees; the destructor would drop it silently.
  if (file) file.close();
  if (!file)
    throw ImageError(
        fmt::format("cannot write {}: {}", output_path, errno != 0 ? std::strerror(errno) : "the write failed"));
}

// Zero is refused as well as negative sides. `what` names the value in the message, as in "invalid
// icon size 0x32".
void check_size(ImageProcessor::Size size, const char* what) {
  if (size.width <= 0 || size.height <= 0)
    throw ImageError(fmt::format("invalid {} {}x{}: both sides must be positive", what, size.width, size.height));
}

std::array<std::uint8_t, 3> rgb_colour(const ImageProcessor::Rgb& c) {
  // The parts are checked as int before they are narrowed: 256 cast straight to a byte would
  // become 0.
  for (int v : c)
    if (v < 0 || v > 255)
      throw ImageError(fmt::format("invalid colour ({}, {}, {}): each part must lie in 0..255", c[0], c[1], c[2]));
  return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])};
}

// Rounds towards minus infinity, while integer division rounds towards zero: -3 gives -2, not -1.
// Negative values occur when text is wider or taller than the picture it is centred in.
int floor_div2(int v) { return static_cast<int>(std::floor(v / 2.0)); }

std::string lower_extension(const std::string& path) {
  std::string ext = utf8_from_path(path_from_utf8(path).extension());
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the non-ASCII bytes of a UTF-8 extension would be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// What apply_filter writes: the formats OpenCV writes by extension.
enum class FilterOutput { jpeg, png, webp, bmp, tiff, pnm };

FilterOutput filter_output(const std::string& output_path) {
  const std::string ext = lower_extension(output_path);
  if (ext == ".tif" || ext == ".tiff") return FilterOutput::tiff;
  // Names are matched to TIFF and PNM before format_from_extension is asked. An unknown extension
  // gives an empty optional, which equals none of the formats below, so it ends at the throw, as
  // does a known format without a case here.
  if (pnm::kind_from_extension(ext) != pnm::Kind::none) return FilterOutput::pnm;
  const auto format = format_from_extension(path_from_utf8(output_path));
  if (format == ImageFormat::JPEG) return FilterOutput::jpeg;
  if (format == ImageFormat::PNG) return FilterOutput::png;
  if (format == ImageFormat::WEBP) return FilterOutput::webp;
  if (format == ImageFormat::BMP) return FilterOutput::bmp;
  throw ImageError(fmt::format("OpenCV cannot write {}: it has no writer for the extension \"{}\"", output_path,
                               utf8_from_path(path_from_utf8(output_path).extension())));
}

// 1 << 30 is 1,073,741,824 bytes. The error texts of read_image_file and read_for_filter spell the
// limit out as 1 GiB and must change with it.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;

std::vector<std::uint8_t> read_image_file(const fs::path& file, const std::string& path) {
  try {
    return read_file_bytes(file, kMaxFileBytes);
  } catch (const FileError& e) {
    // Only the size limit gets its own wording; other file errors keep their text and just change
    // type to ImageError.
    if (e.kind() == FileError::Kind::too_large)
      throw ImageError(fmt::format("cannot open {}: the file is larger than 1 GiB", path));
    throw ImageError(e.what());
  }
}

// A picture with the colour profile its file carried (empty when none).
struct Picture {
  Pixels pixels;
  std::vector<std::uint8_t> icc_profile;
};

// Reads as OpenCV's default colour read does: 8-bit RGB with the alpha dropped and grey
// expanded; TIFF and PNM besides the formats of image_io, and no GIF or ICO, which OpenCV
// does not read. Turned upright by its EXIF orientation, as every image utility does.
Picture read_for_filter(const std::string& path) {
  // TIFF and PNM are recognised by their first bytes.
  constexpr std::size_t kHeadBytes = 128 * 1024;
  const fs::path file = path_from_utf8(path);
  std::vector<std::uint8_t> bytes;
  try {
    FilePrefix head = read_file_prefix(file, kHeadBytes);
    const bool other = tiff::is_tiff(head.bytes) || pnm::is_pnm(head.bytes);
    // Only TIFF and PNM are decoded from these bytes, so only they need the rest of a file longer
    // than the prefix. For other formats the prefix serves the two signature tests and
    // Image::decode_file reads the file itself.
    bytes = other && !head.complete() ? read_file_bytes(file, kMaxFileBytes) : std::move(head.bytes);
  } catch (const FileError& e) {
    if (e.kind() == FileError::Kind::too_large)
      throw ImageError(fmt::format("cannot open {}: the file is larger than 1 GiB", path));
    throw ImageError(e.what());
  }
  if (tiff::is_tiff(bytes)) return {tiff::decode_rgb(bytes, path), tiff::read_icc(bytes)};
  if (pnm::is_pnm(bytes)) return {pnm::decode_rgb(bytes, path), {}};
  const Image image = Image::decode_file(file);
  // A picture without a recorded format counts as PNG here, which merely lets it pass the GIF and
  // ICO test.
  const ImageFormat format = image.source_format().value_or(ImageFormat::PNG);
  if (format == ImageFormat::GIF || format == ImageFormat::ICO)
    throw ImageError(fmt::format("OpenCV cannot read {}: it reads no {} images", path, format_name(format)));
  // upright() comes before to_rgb so that the filter works on the picture as seen. The profile is
  // handed on beside the pixels, not applied to them.
  return {to_rgb(image.upright().pixels()), image.icc_profile()};
}

// Opens the picture, turns it upright by its EXIF orientation and shrinks it to fit
// `box`; a picture inside the box stays as is. Lanczos with three lobes, after block
// averaging down to twice the target or less.
Image open_shrunk(const std::string& path, ImageProcessor::Size box) {
  check_size(box, "size");
  const std::vector<std::uint8_t> bytes = read_image_file(path_from_utf8(path), path);
  const ImageHeader header = read_header(bytes, path);
  // The header gives the sides as stored, while the box applies to the picture as seen. A
  // 4000x3000 file whose orientation swaps the sides is therefore fitted as 3000x4000, and a
  // 200x200 box gives a target of 150x200.
  const bool swaps = orientation_swaps_sides(exif_orientation(bytes));
  const ImageProcessor::Size upright{swaps ? header.height : header.width, swaps ? header.width : header.height};
  const auto target = ImageProcessor::shrink_to_fit(upright, box);
  // fit_within never enlarges, so an equal size means the picture already fits; it is returned
  // without resampling, which would only soften it.
  if (target == upright) return Image::decode_bytes(bytes, path).upright();
  // JPEG may decode at reduced scale, keeping at least twice the target.
  const int min_w = target.width * 2, min_h = target.height * 2;
  // The minimum sides apply to the stored picture, before upright() turns it, so they are swapped
  // back. For a 150x200 target with swapped sides the decoder is asked for at least 400x300.
  const Image image = Image::decode_bytes(bytes, path, swaps ? min_h : min_w, swaps ? min_w : min_h).upright();
  // Pillow's thumbnail(): a picture with alpha is filtered premultiplied and, as Pillow's
  // resize of one does, without the block step.
  const Pixels& pixels = image.pixels();
  const bool alpha = pixels.mode == "RGBA" || pixels.mode == "LA";
  Image shrunk(
      lanczos_resample(pixels, target.width, target.height, {.premultiply_alpha = true, .reduce_blocks = !alpha}),
      image.source_format());
  // An Image built from pixels starts without a profile, so the source's profile must be set again
  // or encode() would have none to embed.
  shrunk.set_icc_profile(image.icc_profile());
  return shrunk;
}

// Divides by 255 with rounding, without a division, for products of two 8-bit values (0 to 65025).
// For 127 * 255 = 32385, t is 32513, and (127 + 32513) >> 8 gives 127.
std::uint32_t div255(std::uint32_t a) {
  const std::uint32_t t = a + 128;
  return ((t >> 8) + t) >> 8;
}

// The watermark layer is transparent white with the text drawn in (255, 255, 255, alpha)
// through its coverage mask; it goes over the picture with source-over compositing, in
// 8-bit integer arithmetic. Where the layer is fully transparent the picture's pixel is
// kept as stored, colour under zero alpha included. Returns RGB: the alpha is dropped,
// not blended against a background.
Pixels composite_white_text(const RgbaImage& picture, const std::vector<std::uint8_t>& mask, int alpha) {
  constexpr std::uint32_t kPrecision = 7;
  Pixels result = make_pixels(picture.width, picture.height, "RGB", "watermark");
  std::vector<std::uint8_t>& rgb = result.data;
  // The mask holds one byte per pixel in the picture's row order, and its length drives the loop,
  // so it must match the picture's size exactly.
  for (size_t i = 0, n = mask.size(); i < n; ++i) {
    const std::uint8_t* dst = &picture.pixels[i * 4];
    std::uint8_t* out = &rgb[i * 3];
    const std::uint32_t src_a = div255(static_cast<std::uint32_t>(alpha) * mask[i]);
    if (src_a == 0) {
      out[0] = dst[0], out[1] = dst[1], out[2] = dst[2];
      continue;
    }
    // The result's alpha, scaled by 255, is the text's share plus what shows through of the
    // picture. It cannot be zero as a divisor below, since src_a is at least 1 here.
    const std::uint32_t blend = dst[3] * (255 - src_a);
    const std::uint32_t outa255 = src_a * 255 + blend;
    // The text's weight relative to the result's alpha, with 7 extra bits of precision. The
    // largest product, 255 * 255 * 255 * 128 = 2,122,416,000, still fits in 32 bits; more
    // precision bits could overflow it.
    const std::uint32_t coef1 = src_a * 255 * 255 * (1u << kPrecision) / outa255;
    const std::uint32_t coef2 = 255 * (1u << kPrecision) - coef1;
    for (int c = 0; c < 3; ++c) {
      // The 255 is the white of the text. With src_a 127 over opaque black, coef1 is 16256 and
      // coef2 16384, and the channel comes out as 127. Over a fully transparent pixel coef2 is 0,
      // so the text is pure white there whatever its opacity.
      const std::uint32_t tmp = 255 * coef1 + dst[c] * coef2 + (0x80u << kPrecision);
      out[c] = static_cast<std::uint8_t>(((((tmp >> 8) + tmp) >> 8)) >> kPrecision);
    }
  }
  return result;
}

// Pillow's ellipse: the pixels whose centres lie inside the ellipse bounded by the box
// (x0, y0)..(x1, y1), both corners inclusive, take the outline colour; those inside the
// ellipse shrunk by `outline_width` take the fill. No antialiasing.
void draw_ellipse(Pixels& rgb, int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> fill,
                  std::array<std::uint8_t, 3> outline, int outline_width) {
  // The + 1 is there because both corners belong to the box. For 8..56 the centre is 32.5 and the
  // radius 24.5, covering 49 pixels; an outline of 8 leaves an inner radius of 16.5.
  const double cx = (x0 + x1 + 1) / 2.0, cy = (y0 + y1 + 1) / 2.0;
  const double rx = (x1 + 1 - x0) / 2.0, ry = (y1 + 1 - y0) / 2.0;
  const double ix = rx - outline_width, iy = ry - outline_width;
  auto inside = [](double dx, double dy, double ax, double ay) {
    // A radius of zero or less contains nothing. When the outline is as thick as the ellipse's
    // radius or thicker, the whole shape therefore takes the outline colour.
    return ax > 0 && ay > 0 && (dx * dx) / (ax * ax) + (dy * dy) / (ay * ay) <= 1.0;
  };
  // The loops are clipped to the picture because the box may reach past it: with a margin of 0
  // create_icon passes x1 equal to the width, one column too far.
  for (int y = std::max(y0, 0); y <= std::min(y1, rgb.height - 1); ++y) {
    for (int x = std::max(x0, 0); x <= std::min(x1, rgb.width - 1); ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (!inside(dx, dy, rx, ry)) continue;
      const auto& colour = inside(dx, dy, ix, iy) ? fill : outline;
      std::copy(colour.begin(), colour.end(), rgb.row(y) + x * 3);
    }
  }
}

// Blends `colour` over the picture through a coverage mask.
void paint_through(Pixels& rgb, const std::vector<std::uint8_t>& mask, std::array<std::uint8_t, 3> colour) {
  for (size_t i = 0, n = mask.size(); i < n; ++i) {
    const std::uint32_t a = mask[i];
    if (!a) continue;
    std::uint8_t* p = &rgb.data[i * 3];
    // Adding 127 before dividing rounds to the nearest value: white over black at coverage 128
    // gives (32640 + 127) / 255 = 128. Coverage 255 gives exactly `colour`.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((colour[c] * a + p[c] * (255 - a) + 127) / 255);
  }
}

}  // namespace

ImageProcessor::Size ImageProcessor::shrink_to_fit(Size source, Size box) {
  const FitSize fit = fit_within({source.width, source.height}, {box.width, box.height});
  return {fit.width, fit.height};
}

// Returns the top left corner of the text box. For an 800x600 picture and 120x30 text, "center"
// gives (340, 285). Any unrecognised position falls through to the bottom right, here (670, 560).
// Text larger than the picture can give negative coordinates.
ImageProcessor::Point ImageProcessor::watermark_origin(const std::string& position, Size image, Size text) {
  const int margin = 10;
  if (position == "top-left") return {margin, margin};
  if (position == "top-right") return {image.width - text.width - margin, margin};
  if (position == "bottom-left") return {margin, image.height - text.height - margin};
  if (position == "center") return {floor_div2(image.width - text.width), floor_div2(image.height - text.height)};
  return {image.width - text.width - margin, image.height - text.height - margin};
}

bool ImageProcessor::create_thumbnail(const std::string& image_path, const std::string& output_path, Size size) {
  return guarded(kThumbnailFailed, false, [&] {
    const ImageFormat format = output_format(output_path);
    // The pixel layout is not converted on the way to encode(), so a source with alpha and a .jpg
    // output name ends in an error, and no file is written.
    const Image image = open_shrunk(image_path, size);
    EncodeOptions options;
    options.quality = 85;
    options.optimize = true;
    write_file(output_path, image.encode(format, options));
    logger().info(fmt::format(fmt::runtime(kThumbnailDone), output_path));
    return true;
  });
}

bool ImageProcessor::add_watermark(const std::string& image_path, const std::string& output_path,
                                   const std::string& watermark_text, const std::string& position, int font_size,
                                   double opacity) {
  return guarded(kWatermarkFailed, false, [&] {
    // std::clamp passes NaN through, and converting NaN to int is undefined, so it must be stopped
    // before alpha is computed. Infinities are refused too.
    if (!std::isfinite(opacity)) throw ImageError("the opacity must be a number");
    const ImageFormat format = output_format(output_path);
    const Image source = Image::decode_file(path_from_utf8(image_path)).upright();
    const RgbaImage pixels = source.to_rgba();
    const int w_img = pixels.width, h_img = pixels.height;

    // The font and size chosen here can differ from those asked for. The same file and pixel size
    // go to both measure and coverage, so the box used for placing the text matches the text
    // drawn.
    const FontChoice font = choose_font(kFontFile, font_size);
    const int pixel_size = static_cast<int>(font.pixel_size);
    const auto box = text::measure(font.file, pixel_size, watermark_text);
    const Point origin = watermark_origin(position, {w_img, h_img}, {box.right - box.left, box.bottom - box.top});
    // Truncated, not rounded: 0.5 gives 127. Values outside 0..1 are held to it.
    const int alpha = static_cast<int>(std::trunc(255 * std::clamp(opacity, 0.0, 1.0)));
    const auto mask = text::coverage(w_img, h_img, font.file, pixel_size, watermark_text, origin.x, origin.y);
    // The composite is RGB whatever the source layout was, so sources with alpha or a palette can
    // be saved as JPEG here.
    Image result(composite_white_text(pixels, mask, alpha));
    result.set_icc_profile(source.icc_profile());
    EncodeOptions options;
    options.quality = 95;
    write_file(output_path, result.encode(format, options));
    logger().info(fmt::format(fmt::runtime(kWatermarkDone), output_path));
    return true;
  });
}

bool ImageProcessor::create_icon(const std::string& output_path, Size size, Rgb bg_color, const std::string& text) {
  return guarded(kIconFailed, false, [&] {
    check_size(size, "icon size");
    // An ICO directory entry stores each side in one byte, with 0 standing for 256, so larger
    // sides cannot be expressed.
    if (size.width > 256 || size.height > 256)
      throw ImageError(fmt::format("an icon can be at most 256x256, not {}x{}", size.width, size.height));
    const auto background = rgb_colour(bg_color);
    const std::array<std::uint8_t, 3> white{255, 255, 255};
    Pixels icon = make_pixels(size.width, size.height, "RGB", "icon");
    // Steps through the data three bytes at a time, as paint_through does, which relies on rows
    // being packed without padding.
    for (size_t i = 0; i < icon.data.size(); i += 3) std::copy(background.begin(), background.end(), &icon.data[i]);

    // The margin comes from the width alone and serves both axes.
    const int margin = size.width / 8;
    // The fill equals the background, so the ellipse shows as a white ring. A 64x64 icon has a
    // margin of 8 and a box from 8 to 56.
    draw_ellipse(icon, margin, margin, size.width - margin, size.height - margin, background, white, 8);

    const FontChoice font = choose_font(kFontFile, size.width / 3);
    const int pixel_size = static_cast<int>(font.pixel_size);
    const auto box = text::measure(font.file, pixel_size, text);
    const int x = floor_div2(size.width - (box.right - box.left));
    const int y = floor_div2(size.height - (box.bottom - box.top));
    paint_through(icon, text::coverage(size.width, size.height, font.file, pixel_size, text, x, y), white);

    // Exactly one image, whatever the standard icon sizes.
    write_file(output_path, ico::encode({icon}));
    logger().info(fmt::format(fmt::runtime(kIconDone), output_path));
    return true;
  });
}

bool ImageProcessor::apply_filter(const std::string& image_path, const std::string& output_path,
                                  const std::string& filter_type) {
  return guarded(kFilterFailed, false, [&] {
    // What OpenCV reads and writes, with its default colour read and its default
    // encoder settings.
    const FilterOutput out_format = filter_output(output_path);
    // Runs after the output extension has been accepted, so an unsupported name costs no decoding.
    const Picture source = read_for_filter(image_path);
    const Pixels result = apply_opencv_filter(source.pixels, filter_type);
    const auto& icc = source.icc_profile;
    std::vector<std::uint8_t> encoded;
    switch (out_format) {
      case FilterOutput::jpeg:
        encoded = embed_icc_profile(jpeg::encode(result, 95, false), ImageFormat::JPEG, icc);
        break;
      case FilterOutput::png:
        encoded = embed_icc_profile(png::encode(result, {.fast = true}), ImageFormat::PNG, icc);
        break;
      case FilterOutput::webp:
        encoded = embed_icc_profile(webp::encode(result, 100, true), ImageFormat::WEBP, icc);
        break;
      case FilterOutput::bmp:
        // The profile is not passed on for BMP or for PNM below, so those outputs carry none.
        encoded = bmp::encode(result);
        break;
      case FilterOutput::tiff:
        encoded = tiff::encode(result, icc);
        break;
      case FilterOutput::pnm:
        // The kind cannot be none here: filter_output picks pnm only when this same lookup finds
        // one.
        encoded = pnm::encode(result, pnm::kind_from_extension(lower_extension(output_path)));
        break;
    }
    write_file(output_path, encoded);
    logger().info(fmt::format(fmt::runtime(kFilterDone), filter_type, output_path));
    return true;
  });
}

bool ImageProcessor::resize_image(const std::string& image_path, const std::string& output_path, int width, int height,
                                  bool maintain_aspect) {
  return guarded(kResizeFailed, false, [&] {
    const ImageFormat format = output_format(output_path);
    Image image;
    if (maintain_aspect) {
      // The width and height are a box here, not the final size: the picture is only ever shrunk.
      // open_shrunk checks the sides itself.
      image = open_shrunk(image_path, {width, height});
    } else {
      check_size({width, height}, "size");
      // Checked before decoding: the result must stay within the pixel bound too.
      if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
        throw ImageError(fmt::format("{}x{} is larger than the limit of {} pixels", width, height, kMaxImagePixels));
      const Image source = Image::decode_file(path_from_utf8(image_path)).upright();
      image =
          Image(lanczos_resample(source.pixels(), width, height, {.premultiply_alpha = true}), source.source_format());
      image.set_icc_profile(source.icc_profile());
    }
    EncodeOptions options;
    options.quality = 95;
    write_file(output_path, image.encode(format, options));
    logger().info(fmt::format(fmt::runtime(kResizeDone), output_path));
    return true;
  });
}

nlohmann::ordered_json ImageProcessor::get_image_info(const std::string& image_path) {
  return guarded(kInfoFailed, nlohmann::ordered_json::object(), [&] {
    const fs::path file = path_from_utf8(image_path);
    // Only the header is read, so damage further on in the pixel data need not show up here. The
    // sides are those stored in the file, not swapped for EXIF orientation as open_shrunk does.
    const ImageHeader header = read_header(file);
    std::error_code ec;
    // The error_code overload does not throw for a file system error, so the message can name the
    // path as the caller gave it.
    const auto file_size = fs::file_size(file, ec);
    if (ec) throw ImageError(fmt::format("cannot read the size of {}: {}", image_path, ec.message()));
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["format"] = format_name(header.format);
    info["mode"] = header.mode;
    // Becomes a two-element array, width first. The ordered object keeps its keys in the order
    // they are inserted here.
    info["size"] = {header.width, header.height};
    info["width"] = header.width;
    info["height"] = header.height;
    info["file_size"] = file_size;
    return info;
  });
}

}  // namespace tessaweave
