#pragma once
// What the metadata reader sees of an image file: its format judged by content, the XMP
// packet, the raw EXIF block, the IPTC block and the text entries ("info map").
//
// Our own container scanners read only the header and metadata blocks (JPEG segments up
// to the scan, PNG and WebP chunks, GIF blocks, a TIFF's first directory), check every
// length and offset against the file, and never decode pixels. Decoding of the EXIF block is left to
// decode_exif_map (exiv2_exif.h). Callable from any thread; keeps no state.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/image_format.h"

namespace tessaweave {

// A metadata failure; what() is the message shown as {e}.
class MetadataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest XMP packet, text entry (after decompression) or EXIF/IPTC block accepted.
inline constexpr std::size_t kMaxMetadataBlock = 16u << 20;
// Largest sum of all metadata blocks of one file.
inline constexpr std::size_t kMaxMetadataTotal = 64u << 20;

struct ImageMetadata {
  ImageFormat format = ImageFormat::JPEG;
  std::string xmp;                  // raw packet bytes; empty when there is none
  std::optional<std::string> exif;  // TIFF-structured EXIF block ("II*\0" / "MM\0*")
  std::optional<std::string> iptc;  // IPTC-IIM datasets of Photoshop resource 0x0404 (JPEG)
  // Text entries as UTF-8, under their keywords as written (PNG), or "comment".
  std::vector<std::pair<std::string, std::string>> info;

  // Only JPEG, PNG, WebP and TIFF offer EXIF access; GIF, BMP and ICO do not.
  bool has_exif_access() const;
  // The value of the first entry with exactly this key.
  const std::string* info_value(std::string_view key) const;
};

// Opens the file and scans its container. Throws MetadataError when the file cannot be
// read, is not an image in a supported format, or its metadata blocks are damaged
// (truncated, lengths past the end, wrong PNG chunk checksums, a broken GIF block chain,
// a block over the limits above).
ImageMetadata read_image_metadata(const std::filesystem::path& path);

// IPTC-IIM datasets of a block, in file order: (record, dataset) and the value bytes.
// Throws MetadataError when the block's structure is broken.
struct IptcDataset {
  int record = 0;
  int dataset = 0;
  std::string value;
};
std::vector<IptcDataset> parse_iptc(std::string_view iptc);

}  // namespace tessaweave
