#pragma once
// Image I/O: the one way the core reads, decodes, scales and encodes pictures.
//
// Formats are judged from content (magic bytes), never from a file name, and the
// decoder is told the format explicitly. Decoding is bounded: a picture of more than
// kMaxImagePixels pixels is refused before its pixels are decoded. Every failure is an
// ImageError whose what() says which file and what went wrong. All functions are safe
// to call from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/rgba_image.h"

namespace tessaweave {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kMaxImagePixels = 178'956'970;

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

// A fully decoded picture (for an animated GIF its first frame, for an ICO its largest
// image). It keeps the pixel layout of its source: encoding into a format that cannot
// hold that layout (an RGBA or palette picture as JPEG, for instance) fails; no colour
// conversion is made on the way.
class Image {
 public:
  Image();
  ~Image();
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  Image(const Image&);
  Image& operator=(const Image&);

  static Image decode_file(const std::filesystem::path& path);
  static Image decode_bytes(std::span<const std::uint8_t> bytes);
  // For a picture that will be shrunk to at least min_width x min_height: a JPEG may be
  // decoded at reduced scale (never below that size); the whole file is still read.
  static Image decode_file(const std::filesystem::path& path, int min_width, int min_height);

  int width() const;
  int height() const;
  const std::string& mode() const;
  std::optional<ImageFormat> source_format() const;

  // The whole picture scaled to exactly width x height (aspect ratio not kept).
  Image resized_exact(int width, int height) const;
  // Scaled to exactly width x height the way thumbnails are made: a box reduction down
  // to about twice the target, then Lanczos.
  Image thumbnail(int width, int height) const;
  // Plain 8-bit RGBA pixels for the user interface.
  RgbaImage to_rgba() const;
  // Encodes into memory in the named format.
  std::vector<std::uint8_t> encode(ImageFormat format, const EncodeOptions& options = {}) const;

  struct Impl;
  const Impl& impl() const { return *impl_; }
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes `path` completely and scales it to exactly width x height in RGBA: the
// preview and result thumbnails of the pipeline. May decode a JPEG at reduced scale,
// never below the requested size, and still reads the whole file.
RgbaImage thumbnail_rgba(const std::filesystem::path& path, int width, int height);
RgbaImage thumbnail_rgba(const Image& image, int width, int height);

}  // namespace tessaweave
