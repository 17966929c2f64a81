#include "image/image_processor.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "image/font_locator.h"
#include "image/image_io.h"
#include "log/logger.h"
#include "image/magick_wrapper.h"
#include "image/opencv_filters.h"

namespace tessaweave {

namespace {

// Log texts.
constexpr const char* kThumbnailDone = "تم إنشاء صورة مصغرة: {}";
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
  try {
    return body();
  } catch (const std::exception& e) {
    logger().error(fmt::format(fmt::runtime(failure_line), e.what()));
  } catch (...) {
    logger().error(fmt::format(fmt::runtime(failure_line), "unknown error"));
  }
  return failed;
}

ImageFormat output_format(const std::string& output_path) {
  const auto format = format_from_extension(output_path);
  if (!format) {
    const std::string ext = fs::path(output_path).extension().string();
    throw ImageError(ext.empty() ? fmt::format("cannot tell the image format of {}: it has no file extension", output_path)
                                 : fmt::format("unknown file extension: {}", ext));
  }
  return *format;
}

void write_file(const std::string& output_path, const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(output_path.c_str(), "wb"), &std::fclose);
  if (!file) throw ImageError(fmt::format("cannot write {}: {}", output_path, std::strerror(errno)));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    throw ImageError(fmt::format("cannot write {}: {}", output_path, std::strerror(errno)));
  if (std::fclose(file.release()) != 0)
    throw ImageError(fmt::format("cannot write {}: {}", output_path, std::strerror(errno)));
}

void check_size(ImageProcessor::Size size, const char* what) {
  if (size.width <= 0 || size.height <= 0)
    throw ImageError(fmt::format("invalid {} {}x{}: both sides must be positive", what, size.width, size.height));
}

magick::Rgba rgb_colour(const ImageProcessor::Rgb& c) {
  for (int v : c)
    if (v < 0 || v > 255) throw ImageError(fmt::format("invalid colour ({}, {}, {}): each part must lie in 0..255", c[0], c[1], c[2]));
  return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2]), 255};
}

int floor_div2(int v) { return static_cast<int>(std::floor(v / 2.0)); }

// Opens the picture and shrinks it to fit `box`; a picture inside the box stays as is.
Image open_shrunk(const std::string& path, ImageProcessor::Size box) {
  check_size(box, "size");
  const ImageHeader header = read_header(path);
  const auto target = ImageProcessor::shrink_to_fit({header.width, header.height}, box);
  if (target == ImageProcessor::Size{header.width, header.height}) return Image::decode_file(path);
  // JPEG may decode at reduced scale, keeping at least twice the target.
  Image image = Image::decode_file(path, target.width * 2, target.height * 2);
  return image.thumbnail(target.width, target.height);
}

std::uint32_t div255(std::uint32_t a) {
  const std::uint32_t t = a + 128;
  return ((t >> 8) + t) >> 8;
}

// The watermark layer is transparent white with the text drawn in (255, 255, 255, alpha)
// through its coverage mask; it goes over the picture with source-over compositing, in
// 8-bit integer arithmetic. Where the layer is fully transparent the picture's pixel is
// kept as stored, colour under zero alpha included. Returns RGB: the alpha is dropped,
// not blended against a background.
std::vector<std::uint8_t> composite_white_text(const RgbaImage& picture, const std::vector<std::uint8_t>& mask,
                                               int alpha) {
  constexpr std::uint32_t kPrecision = 7;
  std::vector<std::uint8_t> rgb(static_cast<size_t>(picture.width) * picture.height * 3);
  for (size_t i = 0, n = mask.size(); i < n; ++i) {
    const std::uint8_t* dst = &picture.pixels[i * 4];
    std::uint8_t* out = &rgb[i * 3];
    const std::uint32_t src_a = div255(static_cast<std::uint32_t>(alpha) * mask[i]);
    if (src_a == 0) {
      out[0] = dst[0], out[1] = dst[1], out[2] = dst[2];
      continue;
    }
    const std::uint32_t blend = dst[3] * (255 - src_a);
    const std::uint32_t outa255 = src_a * 255 + blend;
    const std::uint32_t coef1 = src_a * 255 * 255 * (1u << kPrecision) / outa255;
    const std::uint32_t coef2 = 255 * (1u << kPrecision) - coef1;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t tmp = 255 * coef1 + dst[c] * coef2 + (0x80u << kPrecision);
      out[c] = static_cast<std::uint8_t>(((((tmp >> 8) + tmp) >> 8)) >> kPrecision);
    }
  }
  return rgb;
}

}  // namespace

ImageProcessor::Size ImageProcessor::shrink_to_fit(Size source, Size box) {
  if (box.width <= 0 || box.height <= 0) throw ImageError(fmt::format("invalid size {}x{}", box.width, box.height));
  if (box.width >= source.width && box.height >= source.height) return source;
  const double aspect = static_cast<double>(source.width) / source.height;
  auto round_aspect = [](double number, auto key) {
    const double lo = std::floor(number), hi = std::ceil(number);
    const double pick = key(hi) < key(lo) ? hi : lo;  // the lower one on a tie
    return std::max(static_cast<int>(pick), 1);
  };
  Size out = box;
  const double x = box.width, y = box.height;
  if (x / y >= aspect) {
    out.width = round_aspect(y * aspect, [&](double n) { return std::abs(aspect - n / y); });
  } else {
    out.height = round_aspect(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - x / n); });
  }
  return out;
}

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
    if (!std::isfinite(opacity)) throw ImageError("the opacity must be a number");
    const ImageFormat format = output_format(output_path);
    Image image = Image::decode_file(image_path);
    RgbaImage pixels = image.to_rgba();
    const int w_img = pixels.width, h_img = pixels.height;

    const FontChoice font = choose_font(kFontFile, font_size);
    const auto box = magick::measure_text(font.file, font.pixel_size, watermark_text);
    const Point origin = watermark_origin(position, {w_img, h_img}, {box.right - box.left, box.bottom - box.top});
    // Truncated, not rounded: 0.5 gives 127. Values outside 0..1 are held to it.
    const int alpha = static_cast<int>(std::trunc(255 * std::clamp(opacity, 0.0, 1.0)));
    const auto mask = magick::text_mask(w_img, h_img, font.file, font.pixel_size, watermark_text, origin.x, origin.y);
    image.impl().image = magick::from_pixels(w_img, h_img, "RGB", composite_white_text(pixels, mask, alpha));
    image.impl().mode = "RGB";
    EncodeOptions options;
    options.quality = 95;
    write_file(output_path, image.encode(format, options));
    logger().info(fmt::format(fmt::runtime(kWatermarkDone), output_path));
    return true;
  });
}

bool ImageProcessor::create_icon(const std::string& output_path, Size size, Rgb bg_color, const std::string& text) {
  return guarded(kIconFailed, false, [&] {
    check_size(size, "icon size");
    if (size.width > 256 || size.height > 256)
      throw ImageError(fmt::format("an icon can be at most 256x256, not {}x{}", size.width, size.height));
    const magick::Rgba background = rgb_colour(bg_color);
    const magick::Rgba white{255, 255, 255, 255};
    Image icon;
    auto& pixels = icon.impl().image;
    pixels = magick::blank(size.width, size.height, background, false);
    icon.impl().mode = "RGB";

    // The margin comes from the width alone and serves both axes.
    const int margin = size.width / 8;
    magick::draw_ellipse(pixels, margin, margin, size.width - margin, size.height - margin, background, white, 8);

    const FontChoice font = choose_font(kFontFile, size.width / 3);
    const auto box = magick::measure_text(font.file, font.pixel_size, text);
    const int x = floor_div2(size.width - (box.right - box.left));
    const int y = floor_div2(size.height - (box.bottom - box.top));
    magick::draw_text(pixels, font.file, font.pixel_size, text, x, y, white);

    write_file(output_path, icon.encode(ImageFormat::ICO));
    logger().info(fmt::format(fmt::runtime(kIconDone), output_path));
    return true;
  });
}

bool ImageProcessor::apply_filter(const std::string& image_path, const std::string& output_path,
                                  const std::string& filter_type) {
  return guarded(kFilterFailed, false, [&] {
    apply_opencv_filter(image_path, output_path, filter_type);
    logger().info(fmt::format(fmt::runtime(kFilterDone), filter_type, output_path));
    return true;
  });
}

bool ImageProcessor::resize_image(const std::string& image_path, const std::string& output_path, int width,
                                  int height, bool maintain_aspect) {
  return guarded(kResizeFailed, false, [&] {
    const ImageFormat format = output_format(output_path);
    Image image;
    if (maintain_aspect) {
      image = open_shrunk(image_path, {width, height});
    } else {
      check_size({width, height}, "size");
      // Checked before decoding: the result must stay within the pixel bound too.
      if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
        throw ImageError(fmt::format("{}x{} is larger than the limit of {} pixels", width, height, kMaxImagePixels));
      image = Image::decode_file(image_path).resized_exact(width, height);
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
    const ImageHeader header = read_header(image_path);
    std::error_code ec;
    const auto file_size = fs::file_size(image_path, ec);
    if (ec) throw ImageError(fmt::format("cannot read the size of {}: {}", image_path, ec.message()));
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["format"] = format_name(header.format);
    info["mode"] = header.mode;
    info["size"] = {header.width, header.height};
    info["width"] = header.width;
    info["height"] = header.height;
    info["file_size"] = file_size;
    return info;
  });
}

}  // namespace tessaweave
