#pragma once
// The one place where Magick++ is called. Every function here turns Magick++'s
// exceptions (its warnings included, which it also throws) into ImageError with a
// message that says what was being done. Magick++ is initialised once, on first use,
// from whichever thread gets there first. All functions may run on any thread; one
// Magick::Image must not be used by two threads at once.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <Magick++.h>

#include "image/image_io.h"

namespace tessaweave {

// Pixels of an Image plus what Magick++ does not keep for us: the pixel layout name
// the picture has to its users and the format it was decoded from.
struct Image::Impl {
  Magick::Image image;
  std::string mode = "RGB";
  std::optional<ImageFormat> format;
};

namespace magick {

using Rgba = std::array<std::uint8_t, 4>;

void ensure_initialised();

struct DecodeRequest {
  ImageFormat format = ImageFormat::PNG;  // told to the decoder; never guessed by it
  int scene = 0;                          // first frame of a GIF
  // JPEG only: the smallest size the decoder may scale down to (DCT scaling).
  std::optional<std::pair<int, int>> jpeg_min_size;
};

// Decodes `bytes`. Fails on damaged data (a truncated file included) and on an
// empty result. `what` names the source in messages.
Magick::Image decode(std::span<const std::uint8_t> bytes, const DecodeRequest& request,
                     const std::string& what);

// Lanczos (three lobes) to exactly width x height.
Magick::Image resize_exact(const Magick::Image& image, int width, int height);

// Box reduction by a whole factor while the picture stays at least twice the target,
// then Lanczos to exactly width x height.
Magick::Image reduce_and_resize(const Magick::Image& image, int width, int height);

// Encodes into memory. `mode` picks the layout written (grey, palette, RGB, RGBA).
std::vector<std::uint8_t> encode(const Magick::Image& image, const std::string& mode, ImageFormat format,
                                 const EncodeOptions& options);

RgbaImage to_rgba(const Magick::Image& image);

// A new picture filled with one colour; with_alpha keeps an alpha channel.
Magick::Image blank(int width, int height, Rgba colour, bool with_alpha);

// Converts to 8-bit sRGB with an alpha channel (opaque where the source had none).
void convert_to_rgba(Magick::Image& image);
// Drops the alpha channel; the stored colours stay as they are.
void drop_alpha(Magick::Image& image);
// Source-over compositing of `layer` onto `image` at (0, 0).
void composite_over(Magick::Image& image, const Magick::Image& layer);

// The box that `text` covers when drawn with its origin at (0, 0): the origin is the
// top-left corner of the line (the ascender line), as the drawing below uses it.
struct TextBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
TextBox measure_text(const std::filesystem::path& font_file, double pixel_size, const std::string& text);
void draw_text(Magick::Image& image, const std::filesystem::path& font_file, double pixel_size,
               const std::string& text, int x, int y, Rgba colour);

// Coverage (0..255, one byte per pixel, row by row) of `text` drawn with its origin at
// (x, y) on a width x height canvas.
std::vector<std::uint8_t> text_mask(int width, int height, const std::filesystem::path& font_file, double pixel_size,
                                    const std::string& text, int x, int y);

// A picture made from 8-bit pixels; `map` is "RGB" or "RGBA".
Magick::Image from_pixels(int width, int height, const std::string& map, const std::vector<std::uint8_t>& pixels);

// An ellipse inside the box (x0, y0)..(x1, y1), both corners inclusive, filled with
// `fill`, with an outline `outline_width` pixels wide drawn inside the box.
void draw_ellipse(Magick::Image& image, int x0, int y0, int x1, int y1, Rgba fill, Rgba outline,
                  int outline_width);

}  // namespace magick
}  // namespace tessaweave
