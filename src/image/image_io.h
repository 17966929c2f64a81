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
#include <utility>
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
// `name` names the data in error messages (a file's path, say).
ImageHeader read_header(std::span<const std::uint8_t> bytes, const std::string& name);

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
  // The bytes of a file already read; `name` names them in error messages.
  static Image decode_bytes(std::span<const std::uint8_t> bytes, const std::string& name, int min_width = 0,
                            int min_height = 0);

  int width() const { return pixels_.width; }
  int height() const { return pixels_.height; }
  const std::string& mode() const { return pixels_.mode; }
  std::optional<ImageFormat> source_format() const { return format_; }
  const Pixels& pixels() const { return pixels_; }
  // The EXIF Orientation tag the decoded data carried (1 to 8); nullopt when it had none.
  // Pixels stay as stored: upright() turns them.
  std::optional<int> exif_orientation() const { return orientation_; }
  void set_exif_orientation(std::optional<int> orientation) { orientation_ = orientation; }
  // The embedded ICC colour profile the decoded data carried, empty when none. Every
  // picture made from this one (scaled, turned) keeps it, and encode() embeds it in the
  // formats that hold one (JPEG, PNG, WebP): the numbers keep their colour meaning.
  const std::vector<std::uint8_t>& icc_profile() const { return icc_profile_; }
  void set_icc_profile(std::vector<std::uint8_t> profile) { icc_profile_ = std::move(profile); }
  // The picture as it is meant to be seen: turned and mirrored by its orientation, and
  // then carrying none.
  Image upright() const;

  // The whole picture scaled to exactly width x height (aspect ratio not kept).
  Image resized_exact(int width, int height) const;
  // Scaled to exactly width x height the way thumbnails are made: an area reduction
  // down to about twice the target, then Lanczos.
  Image thumbnail(int width, int height) const;
  // Plain 8-bit RGBA pixels for the user interface.
  RgbaImage to_rgba() const;
  // Encodes into memory in the named format, with the colour profile where the format
  // holds one. An ICO holds the picture itself when it
  // fits in 256 x 256, else Pillow's standard sizes up to 256 made from it.
  std::vector<std::uint8_t> encode(ImageFormat format, const EncodeOptions& options = {}) const;

 private:
  std::vector<std::uint8_t> _encode_pixels(ImageFormat format, const EncodeOptions& options) const;

  Pixels pixels_;
  std::optional<ImageFormat> format_;
  std::optional<int> orientation_;
  std::vector<std::uint8_t> icc_profile_;
};

// Whether the data holds more than one frame: an animated GIF, WebP or PNG. Decoding gives
// its first frame only, as Pillow's open() does. Judged from the containers alone; data
// that is no image, or is damaged, counts as not animated.
bool is_animated(std::span<const std::uint8_t> bytes);

// Decodes `path` completely, turns it upright by its EXIF orientation and scales it to
// exactly width x height in RGBA: the preview thumbnails of the pipeline and the history.
// May decode a JPEG at reduced scale, never below the requested size, and still reads the
// whole file. The overload for a decoded picture scales its pixels as they are. Scaled by our own
// filter (resample_separable): an edit never needs the imgproc module.
RgbaImage thumbnail_rgba(const std::filesystem::path& path, int width, int height);
RgbaImage thumbnail_rgba(const Image& image, int width, int height);

}  // namespace tessaweave
