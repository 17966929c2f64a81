/*
 * Looks for a title, a user comment and keywords in an image's metadata, and turns failures into
 * printed lines or result fields. A scan is made first and may be shared: scan_image_metadata
 * stores a failure as text, and scanned throws it again inside the reader that uses the scan, so
 * scan and search failures end in the same catch block. The title search tries XMP, EXIF, IPTC and
 * text entries in turn and stops at the first hit. The comment search looks at the XMP packet
 * alone, while the keyword reader makes its own scan and reports through its result, not a stream.
 */
#include "metadata/metadata_reader.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/display_text.h"

#include "metadata/exiv2_exif.h"
#include "metadata/image_metadata.h"
#include "metadata/metadata_text.h"
#include "log/logger.h"

namespace tessaweave {

namespace {

// Printed after an empty line.
constexpr std::string_view kHeaderLine = "=== Extracting metadata from: {} ===";
constexpr std::string_view kXmpFound = "XMP data found: {}...";
constexpr std::string_view kXmpTitle = "Found XMP title: {}";
constexpr std::string_view kCheckingExif = "Checking EXIF data...";
constexpr std::string_view kExifTitle = "Found EXIF title ({}): {}";
constexpr std::string_view kCheckingIptc = "Checking IPTC data...";
constexpr std::string_view kIptcCaption = "Found IPTC caption: {}";
constexpr std::string_view kInfoTitle = "Found info title ({}): {}";
constexpr std::string_view kNoTitle = "No title/description found in any metadata";
constexpr std::string_view kTitleError = "Image title extraction error: {}";
constexpr std::string_view kSecretError = "Secret comment extraction error: {}";

constexpr std::size_t kXmpExcerptChars = 300;
// This order sets no priority: search_title walks the decoded entries and takes the first usable
// one whose name is listed here.
constexpr std::array<std::string_view, 5> kExifTitleTags = {"ImageDescription", "UserComment", "XPTitle", "XPComment",
                                                            "XPAuthor"};
// Here the order is the priority, because search_title looks the keys up one by one: "title" wins
// over "comment" wherever they stand in the file.
constexpr std::array<std::string_view, 4> kInfoTitleKeys = {"title", "description", "comment", "headline"};
constexpr std::array<std::string_view, 3> kKeywordTags = {"Keywords", "XPKeywords", "Subject"};
constexpr int kIptcRecord = 2;
constexpr int kIptcCaptionDataset = 120;

// Tags whose bytes are decoded by a character-code header or as UTF-16: binary data
// under them (a maker's private block, say) decodes to something, but not to text.
constexpr std::array<std::string_view, 5> kDecodedTextTags = {"UserComment", "XPTitle", "XPComment", "XPAuthor",
                                                              "XPKeywords"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// A file's name and its metadata are anyone's text: nothing in them reaches the terminal
// as a control character (a line end that forges a line, an escape sequence).
void print(std::ostream& out, std::string_view line) { out << escape_control_characters(line) << '\n'; }

// The packet as text; invalid UTF-8 is a failure.
std::string_view xmp_text(const ImageMetadata& md, const std::filesystem::path& path) {
  if (auto bad = metadata_text::invalid_utf8_offset(md.xmp))
    throw MetadataError(fmt::format("{}: the XMP packet is not valid UTF-8 (byte 0x{:02X} at offset {})", path.string(),
                                    static_cast<unsigned char>(md.xmp[*bad]), *bad));
  // The result is a view into md.xmp, so it must not outlive the scan.
  return md.xmp;
}

void require_exif_access(const ImageMetadata& md, const std::filesystem::path& path) {
  if (!md.has_exif_access())
    throw MetadataError(fmt::format("{}: {} images offer no EXIF access", path.string(), format_name(md.format)));
}

// The first 2:120 dataset decides: when it is empty or not valid UTF-8 the caption counts as
// absent, and later ones are not tried. A broken block makes parse_iptc throw, which the caller
// absorbs.
std::optional<std::string> iptc_caption(const ImageMetadata& md, std::ostream& out) {
  if (!md.iptc) return std::nullopt;
  const auto datasets = parse_iptc(*md.iptc);
  if (datasets.empty()) return std::nullopt;
  print(out, kCheckingIptc);
  for (const auto& d : datasets) {
    if (d.record != kIptcRecord || d.dataset != kIptcCaptionDataset) continue;
    if (d.value.empty() || metadata_text::invalid_utf8_offset(d.value)) return std::nullopt;
    return d.value;
  }
  return std::nullopt;
}

// True, with a DEBUG line, when a tag that should hold text holds binary data instead.
bool holds_no_text(const ExifEntry& e, const std::filesystem::path& path) {
  // Tags outside the table pass unchecked, and empty text counts as text, so callers test for
  // emptiness themselves.
  if (!one_of(kDecodedTextTags, e.name) || metadata_text::is_text(e.text)) return false;
  logger().debug(
      fmt::format("{}: EXIF {} holds no text ({} bytes decoded); skipped", path.string(), e.name, e.text.size()));
  return true;
}

// Turns a stored scan failure back into an exception. The reference points into the scan, which
// must outlive it.
const ImageMetadata& scanned(const MetadataScan& scan) {
  if (!scan.metadata) throw MetadataError(scan.error);
  return *scan.metadata;
}

ImageTitle search_title(const MetadataScan& scan, const std::filesystem::path& path, std::ostream& out) {
  // Comes before the header is printed, so a failed scan produces the error line alone.
  const ImageMetadata& md = scanned(scan);
  out << '\n';
  print(out, fmt::format(kHeaderLine, path.string()));

  if (!md.xmp.empty()) {
    const std::string_view xmp = xmp_text(md, path);
    print(out, fmt::format(kXmpFound, metadata_text::first_chars(xmp, kXmpExcerptChars)));
    // The index is the priority. The list form of a title goes before the bare <dc:title> form,
    // which would also match there and capture the rdf markup along with the text.
    for (int i = 0; i < metadata_text::kTitlePatternCount; ++i) {
      if (auto found = metadata_text::search_title_pattern(xmp, i)) {
        std::string title = metadata_text::replace_entities(std::string(metadata_text::trim(*found)));
        print(out, fmt::format(kXmpTitle, title));
        return {std::move(title), "xmp"};
      }
    }
  }

  // Reached only when XMP gave no title. A format without EXIF access ends the search here with an
  // exception, so the IPTC and text entry steps run only for formats that have it.
  require_exif_access(md, path);
  if (md.exif && !md.exif->empty()) {
    const auto entries = decode_exif_map(*md.exif, path.string());
    if (!entries.empty()) {
      print(out, kCheckingExif);
      for (const auto& e : entries) {
        if (!one_of(kExifTitleTags, e.name) || e.text.empty() || metadata_text::is_blank(e.text)) continue;
        // Binary data under a title tag is logged and passed over, and a later entry can still
        // supply the title.
        if (holds_no_text(e, path)) continue;
        std::string title(metadata_text::trim(e.text));
        print(out, fmt::format(kExifTitle, e.name, title));
        return {std::move(title), "exif"};
      }
    }
  }

  // Failures of the IPTC step are silent: the search goes on with the text entries.
  try {
    if (auto caption = iptc_caption(md, out)) {
      print(out, fmt::format(kIptcCaption, *caption));
      return {std::move(*caption), "iptc"};
    }
  } catch (const std::exception&) {
  }

  for (auto key : kInfoTitleKeys) {
    const std::string* value = md.info_value(key);
    if (!value || value->empty()) continue;
    std::string title(metadata_text::trim(*value));
    print(out, fmt::format(kInfoTitle, key, title));
    return {std::move(title), "info"};
  }

  print(out, kNoTitle);
  return {};
}

}  // namespace

// A failure of the read becomes scan.error with metadata left unset, so one scan, good or bad, can
// be handed to several readers.
MetadataScan scan_image_metadata(const std::filesystem::path& image_path) {
  MetadataScan scan;
  try {
    scan.metadata = read_image_metadata(image_path);
  } catch (const std::exception& e) {
    scan.error = e.what();
  }
  return scan;
}

ImageTitle extract_image_title_with_source(const std::filesystem::path& image_path, std::ostream& out) {
  return extract_image_title_with_source(scan_image_metadata(image_path), image_path, out);
}

ImageTitle extract_image_title_with_source(const MetadataScan& scan, const std::filesystem::path& image_path,
                                           std::ostream& out) {
  ImageTitle result;
  try {
    result = search_title(scan, image_path, out);
  } catch (const std::exception& e) {
    print(out, fmt::format(kTitleError, e.what()));
    result = {};
  }
  // The lines end in a plain '\n', which need not flush, so this pushes them out on success and
  // failure alike.
  out.flush();
  return result;
}

std::string extract_image_title(const std::filesystem::path& image_path, std::ostream& out) {
  return extract_image_title_with_source(image_path, out).title;
}

std::optional<std::string> extract_user_comment_if_any(const std::filesystem::path& image_path, std::ostream& out) {
  return extract_user_comment_if_any(scan_image_metadata(image_path), image_path, out);
}

// Needs no EXIF access, so it works for any format that carries an XMP packet. The captured text
// keeps its outer white space; only entities are replaced. An empty element gives an empty string,
// while no match and a failure both give nullopt.
std::optional<std::string> extract_user_comment_if_any(const MetadataScan& scan,
                                                       const std::filesystem::path& image_path, std::ostream& out) {
  std::optional<std::string> comment;
  try {
    const ImageMetadata& md = scanned(scan);
    if (!md.xmp.empty()) {
      if (auto found = metadata_text::search_secret_comment(xmp_text(md, image_path)))
        comment = metadata_text::replace_entities(std::string(*found));
    }
  } catch (const std::exception& e) {
    print(out, fmt::format(kSecretError, e.what()));
    comment.reset();
  }
  out.flush();
  return comment;
}

// Folds "none" and "empty" into one empty string; callers that must tell them apart use
// extract_user_comment_if_any.
std::string extract_user_comment(const std::filesystem::path& image_path, std::ostream& out) {
  return extract_user_comment_if_any(image_path, out).value_or(std::string());
}

ExifKeywords read_exif_keywords(const std::filesystem::path& image_path) {
  ExifKeywords result;
  try {
    const ImageMetadata md = read_image_metadata(image_path);
    require_exif_access(md, image_path);
    if (md.exif && !md.exif->empty()) {
      for (const auto& e : decode_exif_map(*md.exif, image_path.string())) {
        // The first match in entry order wins, whichever of the three names it has. Binary data
        // under XPKeywords is skipped and the loop goes on.
        if (one_of(kKeywordTags, e.name) && !e.text.empty() && !holds_no_text(e, image_path)) {
          result.keywords = e.text;
          break;
        }
      }
    }
    // Set only after all steps that can throw. An image with EXIF access but no EXIF block is
    // therefore readable without keywords, while a GIF ends in the catch block as unreadable.
    result.readable = true;
  } catch (const std::exception& e) {
    result.readable = false;
    result.error = e.what();
    result.keywords.reset();
  }
  return result;
}

}  // namespace tessaweave
