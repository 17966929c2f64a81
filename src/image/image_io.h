#pragma once
// Image I/O: the one way the core reads, decodes, scales and encodes pictures.
//
// Formats are judged from content (magic bytes), never from a file name, and the codec
// is chosen from that. Decoding is bounded: a picture of more than kMaxImagePixels
// pixels is refused before its pixels are decoded. Pixels are 8-bit throughout, in the
// layout the file holds (Pillow's mode names). Every failure is an ImageError whose
// what() says which file and what went wrong. All functions are safe to call from any
// thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/pixels.h"
#include "image/rgba_image.h"

namespace tessaweave {

struct ImageHeader {
  ImageFormat format;
  int width = 0;
  int height = 0;
  std::string mode;  // pixel layout: "RGB", "RGBA", "L", "LA", "P", "CMYK" or "1"
};

// Header only: no pixels are decoded.
ImageHeader read_header(const std::filesystem::path& path);
ImageHeader read_header(std::span<const std::uint8_t> bytes);

struct EncodeOptions {
  std::optional<int> quality;  // JPEG (and WEBP) quality; the encoder's default when absent
  bool optimize = false;       // JPEG: optimised Huffman tables
};

// Shrink to fit: the size a width x height picture takes inside box_width x box_height,
// aspect ratio kept, never enlarged; the free side is the neighbouring whole number
// whose ratio is closer to the source's (the lower one on a tie), at least 1. Pillow's
// thumbnail rule.
struct FitSize {
  int width = 0;
  int height = 0;
  bool operator==(const FitSize&) const = default;
};
FitSize fit_within(FitSize source, FitSize box);

// A fully decoded picture (for an animated GIF its first frame, for an ICO its largest
// image). It keeps the pixel layout of its source: encoding into a format that cannot
// hold that layout (an RGBA or palette picture as JPEG, for instance) fails; no colour
// conversion is made on the way.
class Image {
 public:
  Image() = default;
  explicit Image(Pixels pixels, std::optional<ImageFormat> source_format = std::nullopt);

  static Image decode_file(const std::filesystem::path& path);
  static Image decode_bytes(std::span<const std::uint8_t> bytes);
  // For a picture that will be shrunk to at least min_width x min_height: a JPEG may be
  // decoded at reduced scale (never below that size); the whole file is still read.
  static Image decode_file(const std::filesystem::path& path, int min_width, int min_height);

  int width() const { return pixels_.width; }
  int height() const { return pixels_.height; }
  const std::string& mode() const { return pixels_.mode; }
  std::optional<ImageFormat> source_format() const { return format_; }
  const Pixels& pixels() const { return pixels_; }

  // The whole picture scaled to exactly width x height (aspect ratio not kept).
  Image resized_exact(int width, int height) const;
  // Scaled to exactly width x height the way thumbnails are made: an area reduction
  // down to about twice the target, then Lanczos.
  Image thumbnail(int width, int height) const;
  // Plain 8-bit RGBA pixels for the user interface.
  RgbaImage to_rgba() const;
  // Encodes into memory in the named format. An ICO holds the picture itself when it
  // fits in 256 x 256, else Pillow's standard sizes up to 256 made from it.
  std::vector<std::uint8_t> encode(ImageFormat format, const EncodeOptions& options = {}) const;

 private:
  Pixels pixels_;
  std::optional<ImageFormat> format_;
};

// Whether the data holds more than one frame: an animated GIF, WebP or PNG. Decoding gives
// its first frame only, as Pillow's open() does. Judged from the containers alone; data
// that is no image, or is damaged, counts as not animated.
bool is_animated(std::span<const std::uint8_t> bytes);

// Decodes `path` completely and scales it to exactly width x height in RGBA: the
// preview and result thumbnails of the pipeline. May decode a JPEG at reduced scale,
// never below the requested size, and still reads the whole file. Scaled by our own
// filter (resample_separable): an edit never needs the imgproc module.
RgbaImage thumbnail_rgba(const std::filesystem::path& path, int width, int height);
RgbaImage thumbnail_rgba(const Image& image, int width, int height);

}  // namespace tessaweave
