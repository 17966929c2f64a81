#include "metadata/exiv2_exif.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>

#include "metadata/image_metadata.h"
#include "metadata/metadata_text.h"
#include "log/logger.h"
#include "platform/text_encoding.h"

namespace tessaweave {

namespace {

constexpr std::string_view kExiv2Prefix = "Exiv2: ";
// Exiv2's own group names for IFD0 and the Exif sub-directory; decode_exif_map filters by them.
constexpr std::string_view kIfd0Group = "Image";
constexpr std::string_view kExifGroup = "Photo";

// Names of the tags the readers look for, by number. The table is flat, as the standard
// tag table is: a number has its name whichever directory holds it.
constexpr std::uint16_t kImageDescription = 0x010e;
constexpr std::uint16_t kUserComment = 0x9286;
constexpr std::uint16_t kXpFirst = 0x9c9b;  // XPTitle, XPComment, XPAuthor, XPKeywords, XPSubject
constexpr std::uint16_t kXpLast = 0x9c9f;
// Null for a number not listed here; the caller then takes the name Exiv2 gives.
const char* known_name(std::uint16_t tag) {
  switch (tag) {
    case kImageDescription:
      return "ImageDescription";
    case kUserComment:
      return "UserComment";
    case 0x9c9b:
      return "XPTitle";
    case 0x9c9c:
      return "XPComment";
    case 0x9c9d:
      return "XPAuthor";
    case 0x9c9e:
      return "XPKeywords";
    case 0x9c9f:
      return "XPSubject";
  }
  return nullptr;
}

// Errors Exiv2 logs while decoding on this thread; it reports damage it works around
// (a directory that points back at itself, offsets past the end) only in its log.
thread_local std::vector<std::string>* t_decode_errors = nullptr;

void exiv2_log_handler(int level, const char* message) {
  std::string text(message ? message : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Decoding errors are logged by decode_exif_map, once it knows what they cost.
  if (level >= Exiv2::LogMsg::error && t_decode_errors) {
    t_decode_errors->push_back(text);
    return;
  }
  const std::string line = fmt::format("{}{}", kExiv2Prefix, text);
  switch (level) {
    case Exiv2::LogMsg::debug:
      logger().debug(line);
      break;
    case Exiv2::LogMsg::info:
      logger().info(line);
      break;
    case Exiv2::LogMsg::warn:
      logger().warning(line);
      break;
    default:
      logger().error(line);
      break;
  }
}

// What a decoding error Exiv2 logged costs, when it names a directory that holds none of
// the text the readers look for (interoperability, GPS, thumbnail, a maker note): only
// that directory's entries, and the description of what was skipped. nullopt when the
// error concerns IFD0 or the Exif sub-directory, or names no directory at all: then the
// block counts as damaged. Exiv2 words these as "Directory <group>, entry 0x<tag>: ..."
// or "Directory <group> ...", the group being Exiv2's name for the directory.
std::optional<std::string> skipped_directory(std::string_view message) {
  constexpr std::string_view kDirectory = "Directory ";
  if (message.substr(0, kDirectory.size()) != kDirectory) {
    if (message.find("akernote") != std::string_view::npos || message.find("aker note") != std::string_view::npos)
      return "maker note";
    return std::nullopt;
  }
  const std::string_view rest = message.substr(kDirectory.size());
  const std::string_view group = rest.substr(0, rest.find_first_of(",: "));
  constexpr std::string_view kEntry = ", entry 0x";
  const std::string_view after = rest.substr(group.size());
  if (after.substr(0, kEntry.size()) == kEntry) {
    // An entry whose value is a directory of its own: what it points at is what is lost.
    const std::string_view hex = after.substr(kEntry.size(), 4);
    if (hex == "927c") return "maker note";
    if (hex == "a005") return "interoperability directory";
    if (hex == "8825") return "GPS directory";
  }
  if (group == kIfd0Group && message.find("Next pointer") != std::string_view::npos) return "thumbnail directory";
  if (group == kIfd0Group || group == kExifGroup) return std::nullopt;
  if (group == "Iop") return "interoperability directory";
  if (group == "Thumbnail") return "thumbnail directory";
  if (group == "GPSInfo") return "GPS directory";
  if (group.substr(0, 8) == "SubImage" || group.substr(0, 5) == "Image") return fmt::format("{} directory", group);
  return fmt::format("maker note ({})", group);  // every other group Exiv2 names is a maker note's
}

using metadata_text::strip_trailing_nuls;

// JIS X 0208 text: raw 7-bit code pairs, or the EUC-JP form some writers store.
std::string decode_jis(std::string_view bytes) {
  // EUC-JP sets the high bit in both bytes of a JIS X 0208 character and raw pairs never do: the
  // same kana is 24 22 raw and A4 A2 in EUC-JP.
  const bool seven_bit = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
  // Raw pairs carry no escape sequences, and ISO-2022-JP starts in ASCII. ESC $ B switches to JIS
  // X 0208 and ESC ( B switches back.
  const auto out = seven_bit ? platform::utf8_from_legacy(platform::LegacyEncoding::iso_2022_jp,
                                                          "\x1b$B" + std::string(bytes) + "\x1b(B")
                             : platform::utf8_from_legacy(platform::LegacyEncoding::euc_jp, bytes);
  return out ? *out : metadata_text::bytes_to_text(bytes);
}

// UserComment: an 8-byte character code, then the text.
std::string decode_user_comment(std::string_view raw, Exiv2::ByteOrder order) {
  if (raw.size() < 8) return metadata_text::bytes_to_text(strip_trailing_nuls(raw));
  const std::string_view code = raw.substr(0, 8);
  std::string_view body = raw.substr(8);
  if (code == std::string_view("UNICODE\0", 8)) {
    // The byte order of the block is only the default; a byte order mark at the start of the text
    // overrides it and is removed.
    bool little = order == Exiv2::littleEndian;
    if (body.size() >= 2 && body[0] == '\xff' && body[1] == '\xfe') {
      little = true;
      body.remove_prefix(2);
    } else if (body.size() >= 2 && body[0] == '\xfe' && body[1] == '\xff') {
      little = false;
      body.remove_prefix(2);
    }
    return metadata_text::utf16_to_utf8(body, little, true);
  }
  if (code == std::string_view("JIS\0\0\0\0\0", 8)) return decode_jis(strip_trailing_nuls(body));
  if (code == std::string_view("ASCII\0\0\0", 8) || code == std::string_view("\0\0\0\0\0\0\0\0", 8))
    return metadata_text::bytes_to_text(strip_trailing_nuls(body));
  return metadata_text::bytes_to_text(strip_trailing_nuls(raw));  // no known header: the bytes as they are
}

std::string raw_bytes(const Exiv2::Exifdatum& d, Exiv2::ByteOrder order) {
  std::string raw(d.size(), '\0');
  if (!raw.empty()) d.copy(reinterpret_cast<Exiv2::byte*>(raw.data()), order);
  return raw;
}

// The tag is tested before the type, because UserComment and the XP tags have encodings of their
// own that the type does not tell. XP text is read as little-endian UTF-16 even in a big-endian
// block, hence the fixed first flag.
std::string value_text(const Exiv2::Exifdatum& d, Exiv2::ByteOrder order) {
  const std::uint16_t tag = d.tag();
  if (tag == kUserComment) return decode_user_comment(raw_bytes(d, order), order);
  if (tag >= kXpFirst && tag <= kXpLast) return metadata_text::utf16_to_utf8(raw_bytes(d, order), true, true);
  switch (d.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::undefined:
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
      return metadata_text::bytes_to_text(strip_trailing_nuls(raw_bytes(d, order)));
    default:
      return d.toString();  // numbers: "1 2 3" for lists, "1/3" for rationals
  }
}

}  // namespace

// Level and handler are global to Exiv2, so one call serves all threads. At this level Exiv2 drops
// its debug and info messages before they reach the handler.
void route_exiv2_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(exiv2_log_handler);
  });
}

std::vector<ExifEntry> decode_exif_map(std::string_view tiff, const std::string& file_name) {
  route_exiv2_log();
  if (tiff.size() > kMaxMetadataBlock)
    throw MetadataError(
        fmt::format("{}: the EXIF block is larger than the limit of {} bytes", file_name, kMaxMetadataBlock));
  std::vector<std::string> errors;
  struct Collect {
    explicit Collect(std::vector<std::string>* e) { t_decode_errors = e; }
    ~Collect() { t_decode_errors = nullptr; }
  } collect(&errors);

  std::vector<ExifEntry> ifd0, sub;
  try {
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                                             static_cast<std::uint32_t>(tiff.size()));
    if (order == Exiv2::invalidByteOrder && !tiff.empty())
      throw MetadataError(fmt::format("{}: damaged EXIF block: no valid TIFF header", file_name));
    for (const auto& d : data) {
      const std::string group = d.groupName();
      const bool in_ifd0 = group == kIfd0Group;
      if (!in_ifd0 && group != kExifGroup) continue;
      ExifEntry e;
      e.tag = d.tag();
      const char* known = known_name(e.tag);
      e.name = known ? known : d.tagName();
      e.text = value_text(d, order);
      (in_ifd0 ? ifd0 : sub).push_back(std::move(e));
    }
  } catch (const MetadataError&) {
    throw;
  } catch (const std::exception& e) {  // Exiv2's errors too: AnyError (0.27) and Error (0.28) are std::exceptions
    throw MetadataError(fmt::format("{}: damaged EXIF block: {}", file_name, e.what()));
  }
  for (const std::string& error : errors) {
    if (!skipped_directory(error)) {
      logger().error(fmt::format("{}{}", kExiv2Prefix, error));
      throw MetadataError(fmt::format("{}: damaged EXIF block: {}", file_name, error));
    }
  }
  for (const std::string& error : errors)
    logger().warning(
        fmt::format("{}: skipped the damaged {} of the EXIF block: {}", file_name, *skipped_directory(error), error));
  ifd0.insert(ifd0.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
  return ifd0;
}

}  // namespace tessaweave
