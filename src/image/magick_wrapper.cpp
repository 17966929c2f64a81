/*
 * Decodes, resizes, encodes and draws pictures through Magick++, with its exceptions turned into
 * ImageError. A picture comes from encoded bytes, raw pixels or a plain fill, and leaves again as
 * encoded bytes, RGBA pixels or a text mask. Functions that take a const image work on a copy,
 * while those that take a plain reference change the caller's picture. The text helpers have no
 * error handling of their own and count on being called inside a guarded body. The only state
 * shared between calls is the flag that lets the library start up once.
 */
#include "image/magick_wrapper.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

#include <fmt/format.h>

namespace tessaweave::magick {

using Magick::Quantum;

namespace {

// Magick++ throws its warnings as exceptions too. A damaged-data warning means the
// pixels are incomplete (a truncated file); other warnings (an odd colour profile, an
// unknown chunk) leave a usable result.
bool is_damage_warning(const Magick::Warning& w) {
  return dynamic_cast<const Magick::WarningCorruptImage*>(&w) != nullptr;
}

// Runs `body`; any Magick++ exception becomes an ImageError "<doing>: <reason>".
template <class F>
auto guarded(const std::string& doing, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const ImageError&) {
    // Errors thrown inside a body already carry their own message, so they pass on without a
    // second prefix.
    throw;
  } catch (const Magick::Exception& e) {
    // Magick++ warnings share this base class, so a body that wants to survive a warning has to
    // catch it itself.
    throw ImageError(fmt::format("{}: {}", doing, e.what()));
  } catch (const std::bad_alloc&) {
    throw ImageError(fmt::format("{}: out of memory", doing));
  }
}

// Scales 8-bit channels to the library's quantum range. With 16-bit quanta the factor is 65535 /
// 255 = 257, so 255 reaches exactly 65535, and an alpha of 255 becomes an opacity of 0.
Magick::Color to_colour(Rgba c) {
  auto q = [](std::uint8_t v) { return static_cast<Magick::Quantum>(v * (QuantumRange / 255)); };
  // Magick::Color's fourth value is an opacity, the inverse of alpha.
  return Magick::Color(q(c[0]), q(c[1]), q(c[2]), static_cast<Magick::Quantum>(QuantumRange - q(c[3])));
}

std::string coder_name(ImageFormat format) {
  return format_name(format);
}

// Converts in place, and skips pictures already marked as sRGB or RGB. CMYK, for one, is
// converted.
void to_srgb(Magick::Image& image) {
  if (image.colorSpace() != Magick::sRGBColorspace && image.colorSpace() != Magick::RGBColorspace)
    image.colorSpace(Magick::sRGBColorspace);
}

}  // namespace

void ensure_initialised() {
  // Threads that arrive while the first call is still running wait for it to finish, so none goes
  // on with a half-initialised library.
  static std::once_flag once;
  std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

Magick::Image decode(std::span<const std::uint8_t> bytes, const DecodeRequest& request, const std::string& what) {
  ensure_initialised();
  const std::string doing = fmt::format("cannot decode {} as {}", what, format_name(request.format));
  return guarded(doing, [&] {
    Magick::Image image;
    // Warnings have to be thrown during the read, or a truncated file would pass as a good one.
    image.quiet(false);
    image.magick(coder_name(request.format));
    // Start index and count together select a single frame, so the read does not have to return a
    // whole animation.
    image.subImage(static_cast<size_t>(request.scene));
    image.subRange(1);
    if (request.jpeg_min_size && request.format == ImageFormat::JPEG) {
      // This is a hint for the JPEG decoder, set before the read that uses it. The result may be
      // larger than asked, so callers that need an exact size still have to resize.
      image.defineValue("jpeg", "size",
                        fmt::format("{}x{}", request.jpeg_min_size->first, request.jpeg_min_size->second));
    }
    Magick::Blob blob(bytes.data(), bytes.size());
    try {
      image.read(blob);
    } catch (const Magick::Warning& w) {
      // Warnings other than damage end here and the picture is kept. Outright errors are not
      // caught by this handler and reach guarded instead.
      if (is_damage_warning(w)) throw ImageError(fmt::format("{}: damaged or truncated data ({})", doing, w.what()));
    }
    if (image.columns() == 0 || image.rows() == 0) throw ImageError(fmt::format("{}: the data is damaged or truncated (no pixels decoded)", doing));
    // Later calls would otherwise re-throw warnings kept from the read.
    image.quiet(true);
    return image;
  });
}

Magick::Image resize_exact(const Magick::Image& image, int width, int height) {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid size {}x{}", width, height));
  return guarded(fmt::format("cannot resize to {}x{}", width, height), [&] {
    Magick::Image out = image;
    out.quiet(true);
    // A picture that already has the target size comes back as a plain copy, without being
    // softened by a needless filter pass.
    if (static_cast<int>(out.columns()) == width && static_cast<int>(out.rows()) == height) return out;
    out.filterType(Magick::LanczosFilter);
    out.defineValue("filter", "lobes", "3");
    Magick::Geometry geometry(static_cast<size_t>(width), static_cast<size_t>(height));
    // Makes the size exact. Without it the picture would be fitted inside the box with its
    // proportions kept, and one side could come out short.
    geometry.aspect(true);
    out.resize(geometry);
    return out;
  });
}

Magick::Image reduce_and_resize(const Magick::Image& image, int width, int height) {
  // Has to come before the factor is worked out, which divides by both sides.
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid size {}x{}", width, height));
  // Whole-number division, with the smaller of the two ratios taken so that neither side drops
  // below twice its target. From 4001x3000 to 400x300 both give 5, the reduced picture is 801x600,
  // and Lanczos does the rest.
  const size_t factor = std::min(image.columns() / (2 * static_cast<size_t>(width)),
                                 image.rows() / (2 * static_cast<size_t>(height)));
  // A factor of 0 or 1 means that some side is less than four times its target, so there is
  // nothing to reduce first.
  if (factor < 2) return resize_exact(image, width, height);
  Magick::Image reduced = guarded("cannot reduce the picture", [&] {
    Magick::Image out = image;
    out.quiet(true);
    // Rounds up, so that a leftover strip of pixels still counts: (4001 + 4) / 5 = 801.
    Magick::Geometry geometry((image.columns() + factor - 1) / factor, (image.rows() + factor - 1) / factor);
    geometry.aspect(true);
    out.scale(geometry);  // area averaging
    return out;
  });
  return resize_exact(reduced, width, height);
}

std::vector<std::uint8_t> encode(const Magick::Image& image, const std::string& mode, ImageFormat format,
                                 const EncodeOptions& options) {
  ensure_initialised();
  const std::string name = format_name(format);
  const std::string doing = fmt::format("cannot encode as {}", name);
  return guarded(doing, [&] {
    Magick::Image out = image;
    out.quiet(true);
    // Removes profiles and comments from the copy; the caller's picture keeps them.
    out.strip();
    const bool rgba = mode == "RGBA" || mode == "LA";
    std::string coder = name;
    switch (format) {
      case ImageFormat::JPEG:
        if (mode == "CMYK") {
          // CMYK is written as it is, while the other modes go through sRGB first.
          if (out.colorSpace() != Magick::CMYKColorspace) out.colorSpace(Magick::CMYKColorspace);
        } else {
          to_srgb(out);
          if (mode == "L" || mode == "1") out.type(Magick::GrayscaleType);
        }
        // JPEG has no alpha channel. The stored colours are written without being blended onto a
        // background.
        out.matte(false);
        out.quality(static_cast<size_t>(options.quality.value_or(75)));
        if (options.optimize) out.defineValue("jpeg", "optimize-coding", "true");
        // 4:2:0 at every quality, as the common encoders do.
        if (mode == "RGB") out.defineValue("jpeg", "sampling-factor", "2x2,1x1,1x1");
        break;
      case ImageFormat::PNG:
        to_srgb(out);
        if (mode == "P") {
          // The prefix forces a palette file, whatever the encoder would have picked from the
          // pixels.
          coder = "PNG8";
        } else if (mode == "L" || mode == "1") {
          out.matte(false);
          out.type(Magick::GrayscaleType);
          // PNG colour type 0 is grey without alpha, and type 4 below is grey with alpha. Fixing
          // type and depth keeps the encoder from choosing a layout by content.
          out.defineValue("png", "color-type", "0");
          out.defineValue("png", "bit-depth", mode == "1" ? "1" : "8");
        } else if (mode == "LA") {
          out.defineValue("png", "color-type", "4");
          out.defineValue("png", "bit-depth", "8");
        } else {
          // LA was handled above, so only RGBA gets the 32-bit layout here. It keeps its alpha
          // channel even when the picture is fully opaque.
          coder = rgba ? "PNG32" : "PNG24";
          if (!rgba) out.matte(false);
        }
        out.quality(65);  // zlib level 6 with adaptive filtering
        break;
      case ImageFormat::GIF:
        to_srgb(out);
        break;
      case ImageFormat::BMP:
        to_srgb(out);
        if (mode == "RGBA") {
          coder = "BMP";
        } else {
          // The version 3 header is used for pictures without alpha, so the channel is dropped to
          // match.
          coder = "BMP3";
          out.matte(false);
          if (mode == "L") out.type(Magick::GrayscaleType);
        }
        break;
      case ImageFormat::WEBP:
        to_srgb(out);
        // A palette picture keeps its alpha, as its transparency would be lost otherwise.
        if (!rgba && mode != "P") out.matte(false);
        out.quality(static_cast<size_t>(options.quality.value_or(80)));
        break;
      case ImageFormat::ICO:
        to_srgb(out);
        out.compressType(Magick::ZipCompression);  // PNG entries
        break;
    }
    out.magick(coder);
    Magick::Blob blob;
    try {
      out.write(&blob, coder);
    } catch (const Magick::Warning&) {
      // A warning still leaves an encoded result; an empty blob is caught below.
    }
    if (blob.length() == 0) throw ImageError(fmt::format("{}: the encoder produced no data", doing));
    const auto* data = static_cast<const std::uint8_t*>(blob.data());
    // Copied out because the blob owns the bytes and ends with this body.
    return std::vector<std::uint8_t>(data, data + blob.length());
  });
}

RgbaImage to_rgba(const Magick::Image& image) {
  return guarded("cannot convert the picture to RGBA", [&] {
    Magick::Image copy = image;
    copy.quiet(true);
    to_srgb(copy);
    RgbaImage out;
    out.width = static_cast<int>(copy.columns());
    out.height = static_cast<int>(copy.rows());
    // Has to be sized before the write, which gets a bare pointer and cannot check the room: four
    // bytes per pixel, rows without padding.
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
    copy.write(0, 0, copy.columns(), copy.rows(), "RGBA", Magick::CharPixel, out.pixels.data());
    return out;
  });
}

Magick::Image blank(int width, int height, Rgba colour, bool with_alpha) {
  ensure_initialised();
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid picture size {}x{}", width, height));
  // Multiplied in 64 bits, since 50000 x 50000 = 2,500,000,000 would overflow an int. The check
  // comes before any pixels are allocated.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
    throw ImageError(fmt::format("a picture of {}x{} pixels is larger than the limit of {} pixels", width, height,
                                 kMaxImagePixels));
  return guarded(fmt::format("cannot create a {}x{} picture", width, height), [&] {
    Magick::Image image(Magick::Geometry(static_cast<size_t>(width), static_cast<size_t>(height)),
                        to_colour(colour));
    image.quiet(true);
    image.colorSpace(Magick::sRGBColorspace);
    image.matte(with_alpha);
    if (with_alpha) {
      // alpha(true) resets the opacity; paint the colour (with its alpha) again.
      image.backgroundColor(to_colour(colour));
      image.erase();
    }
    return image;
  });
}

void convert_to_rgba(Magick::Image& image) {
  guarded("cannot convert the picture to RGBA", [&] {
    image.quiet(true);
    to_srgb(image);
    // Gives each pixel its own colour instead of an index into a palette, so later drawing is not
    // tied to the palette's entries.
    image.classType(Magick::DirectClass);
    if (!image.matte()) image.matte(true);
  });
}

void drop_alpha(Magick::Image& image) {
  guarded("cannot drop the alpha channel", [&] { image.matte(false); });
}

void composite_over(Magick::Image& image, const Magick::Image& layer) {
  guarded("cannot composite the layer", [&] { image.composite(layer, 0, 0, Magick::OverCompositeOp); });
}

namespace {

struct LineMetrics {
  double ascent = 0;
  double descent = 0;  // negative below the baseline
  double advance = 0;
};

// The one-pixel image only carries the font settings; nothing is drawn on it.
LineMetrics line_metrics(const std::filesystem::path& font_file, double pixel_size, const std::string& text) {
  Magick::Image probe(Magick::Geometry(1, 1), Magick::Color("white"));
  probe.quiet(true);
  probe.font(font_file.string());
  probe.fontPointsize(pixel_size);
  Magick::TypeMetric metric;
  probe.fontTypeMetrics(text, &metric);
  return {metric.ascent(), metric.descent(), metric.textWidth()};
}

// The list is applied in order, so the font, size and colours have to precede the text. The empty
// stroke colour leaves the glyphs without an outline, and `baseline` is where the letters stand,
// not the top of the line.
std::list<Magick::Drawable> text_drawables(const std::filesystem::path& font_file, double pixel_size,
                                           const std::string& text, double x, double baseline, Rgba colour) {
  std::list<Magick::Drawable> d;
  d.push_back(Magick::DrawableFont(font_file.string()));
  d.push_back(Magick::DrawablePointSize(pixel_size));
  d.push_back(Magick::DrawableTextAntialias(true));
  d.push_back(Magick::DrawableStrokeColor(Magick::Color()));
  d.push_back(Magick::DrawableFillColor(to_colour(colour)));
  d.push_back(Magick::DrawableText(x, baseline, text));
  return d;
}

// Ink is measured on a scratch canvas up to this size; longer texts use the line box.
constexpr double kMaxMeasureCanvas = 16'000'000;

}  // namespace

TextBox measure_text(const std::filesystem::path& font_file, double pixel_size, const std::string& text) {
  ensure_initialised();
  return guarded(fmt::format("cannot measure text with the font {}", font_file.string()), [&] {
    TextBox box;
    if (text.empty()) return box;
    const LineMetrics m = line_metrics(font_file, pixel_size, text);
    // The descent is negative, so subtracting it adds it: 18.5 - (-4.7) = 23.2, rounded up to 24.
    const int line_height = static_cast<int>(std::ceil(m.ascent - m.descent));
    box.right = static_cast<int>(std::ceil(m.advance));
    box.bottom = line_height;
    // Leaves room for ink that reaches outside the line box, such as a slanted letter's overhang.
    // A size of 20 gives 10 + 4 = 14 pixels on each side.
    const int pad = static_cast<int>(pixel_size / 2) + 4;
    // Held as doubles so that the area of a very long text cannot overflow before it is compared
    // with the limit.
    const double canvas_w = box.right + 2.0 * pad;
    const double canvas_h = line_height + 2.0 * pad;
    if (canvas_w * canvas_h > kMaxMeasureCanvas) return box;

    Magick::Image canvas(Magick::Geometry(static_cast<size_t>(canvas_w), static_cast<size_t>(canvas_h)),
                         Magick::Color("black"));
    canvas.quiet(true);
    canvas.draw(text_drawables(font_file, pixel_size, text, pad, pad + m.ascent, {255, 255, 255, 255}));
    const size_t cw = canvas.columns(), ch = canvas.rows();
    std::vector<std::uint8_t> grey(cw * ch);
    canvas.write(0, 0, cw, ch, "R", Magick::CharPixel, grey.data());
    int min_x = INT32_MAX, min_y = INT32_MAX, max_x = -1, max_y = -1;
    for (size_t y = 0; y < ch; ++y) {
      for (size_t x = 0; x < cw; ++x) {
        // White text on black makes the red channel a coverage value, so even a faint antialiased
        // edge counts as ink.
        if (grey[y * cw + x] == 0) continue;
        min_x = std::min(min_x, static_cast<int>(x));
        max_x = std::max(max_x, static_cast<int>(x));
        min_y = std::min(min_y, static_cast<int>(y));
        max_y = std::max(max_y, static_cast<int>(y));
      }
    }
    if (max_x < 0) return box;  // only spaces: the advance box
    // Left from the origin, right as far as the advance or the ink goes, top and
    // bottom from the ink.
    box.left = std::min(0, min_x - pad);
    // Right and bottom are exclusive, hence the + 1. With a pad of 14, ink ending in column 70
    // gives 70 + 1 - 14 = 57.
    box.right = std::max(box.right, max_x + 1 - pad);
    box.top = min_y - pad;
    box.bottom = max_y + 1 - pad;
    return box;
  });
}

void draw_text(Magick::Image& image, const std::filesystem::path& font_file, double pixel_size,
               const std::string& text, int x, int y, Rgba colour) {
  ensure_initialised();
  guarded(fmt::format("cannot draw text with the font {}", font_file.string()), [&] {
    if (text.empty()) return;
    const LineMetrics m = line_metrics(font_file, pixel_size, text);
    image.quiet(true);
    // Callers give the top of the line but the drawing wants the baseline, so the ascent is added:
    // y = 10 with an ascent of 18.5 draws at 28.5.
    image.draw(text_drawables(font_file, pixel_size, text, x, y + m.ascent, colour));
  });
}

std::vector<std::uint8_t> text_mask(int width, int height, const std::filesystem::path& font_file, double pixel_size,
                                    const std::string& text, int x, int y) {
  // Opaque black without alpha, so that the red channel read below equals the coverage of the
  // white text. It also rejects sizes that are not positive or are too large before the mask is
  // allocated.
  Magick::Image canvas = blank(width, height, {0, 0, 0, 255}, false);
  draw_text(canvas, font_file, pixel_size, text, x, y, {255, 255, 255, 255});
  return guarded("cannot read the text mask", [&] {
    std::vector<std::uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
    canvas.write(0, 0, canvas.columns(), canvas.rows(), "R", Magick::CharPixel, mask.data());
    return mask;
  });
}

Magick::Image from_pixels(int width, int height, const std::string& map, const std::vector<std::uint8_t>& pixels) {
  ensure_initialised();
  // The read below gets no buffer length, so the size is checked here: one byte per letter of
  // `map` for each pixel, or 400 bytes for 10x10 RGBA.
  if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * map.size())
    throw ImageError("pixel buffer does not match the picture size");
  return guarded("cannot build a picture from pixels", [&] {
    Magick::Image image;
    image.quiet(true);
    image.read(static_cast<size_t>(width), static_cast<size_t>(height), map, Magick::CharPixel, pixels.data());
    return image;
  });
}

void draw_ellipse(Magick::Image& image, int x0, int y0, int x1, int y1, Rgba fill, Rgba outline,
                  int outline_width) {
  guarded("cannot draw an ellipse", [&] {
    // Pixel i covers [i, i + 1): the box's outer edge runs from x0 to x1 + 1, and the
    // stroke, centred on its path, lies half a width inside that edge.
    const double cx = (x0 + x1 + 1) / 2.0;
    const double cy = (y0 + y1 + 1) / 2.0;
    // For x0 = 0, x1 = 9 and an outline of 2, the radius is 5 - 1 = 4. The stroke then covers
    // radii 3 to 5 and ends exactly on the box's edge.
    const double rx = (x1 + 1 - x0) / 2.0 - outline_width / 2.0;
    const double ry = (y1 + 1 - y0) / 2.0 - outline_width / 2.0;
    std::list<Magick::Drawable> d;
    d.push_back(Magick::DrawableStrokeAntialias(false));
    d.push_back(Magick::DrawableFillColor(to_colour(fill)));
    d.push_back(Magick::DrawableStrokeColor(to_colour(outline)));
    d.push_back(Magick::DrawableStrokeWidth(outline_width));
    // The half pixel moves from edge-based coordinates to the drawing's own, where whole numbers
    // are pixel centres. An outline wider than the box would give a negative radius, so it stops
    // at 0.
    d.push_back(Magick::DrawableEllipse(cx - 0.5, cy - 0.5, std::max(rx, 0.0), std::max(ry, 0.0), 0, 360));
    image.quiet(true);
    image.draw(d);
  });
}

}  // namespace tessaweave::magick
