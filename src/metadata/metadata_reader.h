#pragma once
// Reads the edit instruction and the secret comment out of an image's own metadata.
// Header and metadata only; pixels are never decoded. The readers print their
// diagnostic lines to `out` (standard output in the application, standard error in
// tessaweave-cli). Safe to call from any thread.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "metadata/image_metadata.h"

namespace tessaweave {

// One scan of an image's container, or why it failed: the readers below take it so that
// the intake reads a new image's metadata once for both of them.
struct MetadataScan {
  std::optional<ImageMetadata> metadata;
  std::string error;  // the failure's text when there is no metadata
};
MetadataScan scan_image_metadata(const std::filesystem::path& image_path);

struct ImageTitle {
  std::string title;                  // empty when nothing was found
  std::optional<std::string> source;  // "xmp", "exif", "iptc" or "info" when found
};

// The instruction: XMP title/description patterns, then EXIF, then IPTC 2:120, then the
// text entries; empty when none holds one.
std::string extract_image_title(const std::filesystem::path& image_path, std::ostream& out = std::cout);
ImageTitle extract_image_title_with_source(const std::filesystem::path& image_path, std::ostream& out = std::cout);
// The same search over a scan made earlier; image_path only names the file in printed lines.
ImageTitle extract_image_title_with_source(const MetadataScan& scan, const std::filesystem::path& image_path,
                                           std::ostream& out);

// The secret comment from the XMP packet's exif:UserComment; empty when none.
std::string extract_user_comment(const std::filesystem::path& image_path, std::ostream& out = std::cout);
// The same search, telling an empty comment (an empty element) from none at all.
std::optional<std::string> extract_user_comment_if_any(const std::filesystem::path& image_path,
                                                       std::ostream& out = std::cout);
std::optional<std::string> extract_user_comment_if_any(const MetadataScan& scan,
                                                       const std::filesystem::path& image_path, std::ostream& out);

// The keyword fallback of the edit job: the first non-empty "Keywords", "XPKeywords" or
// "Subject" entry of the EXIF map, as text and untrimmed.
struct ExifKeywords {
  bool readable = false;  // false: the EXIF map could not be read; `error` says why
  std::string error;
  std::optional<std::string> keywords;
};
ExifKeywords read_exif_keywords(const std::filesystem::path& image_path);

}  // namespace tessaweave
