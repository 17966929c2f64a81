/*
 * Copies the EXIF, XMP and IPTC of an original image onto the encoded bytes of its edited result
 * without touching the disk. carry_metadata opens both buffers as Exiv2 images, takes copies of
 * the original's EXIF and XMP, has update_exif and update_xmp correct what the edit changed, sets
 * them on the target and reads the rewritten file back. One process-wide mutex is held meanwhile,
 * so calls run one after another. Exceptions Exiv2 raises during this leave as MetadataError.
 */
#include "metadata/carry_metadata.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>

#include "metadata/exiv2_exif.h"

namespace tessaweave {

namespace {

// The XMP toolkit under Exiv2 is not safe to use from several threads at once.
std::mutex& exiv2_mutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<Exiv2::Image> open_in_memory(std::span<const std::uint8_t> bytes) {
  return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Sets `key` to `value` where the data already has it.
void update_if_present(Exiv2::ExifData& data, const char* key, long value) {
  auto it = data.findKey(Exiv2::ExifKey(key));
  if (it != data.end()) it->setValue(std::to_string(value));
}
void update_if_present(Exiv2::XmpData& data, const char* key, long value) {
  auto it = data.findKey(Exiv2::XmpKey(key));
  if (it != data.end()) it->setValue(std::to_string(value));
}

void update_exif(Exiv2::ExifData& exif, const ResultFacts& facts) {
  update_if_present(exif, "Exif.Photo.PixelXDimension", facts.width);
  update_if_present(exif, "Exif.Photo.PixelYDimension", facts.height);
  update_if_present(exif, "Exif.Image.ImageWidth", facts.width);
  update_if_present(exif, "Exif.Image.ImageLength", facts.height);
  const Exiv2::ExifKey orientation("Exif.Image.Orientation");
  // A missing tag already means 1, so 1 is written only over an existing value, while 6, say, is
  // written either way. The 16-bit cast gives the tag its EXIF type, SHORT.
  if (facts.orientation != 1 || exif.findKey(orientation) != exif.end())
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(facts.orientation);
  Exiv2::ExifThumb thumb(exif);
  if (thumb.copy().size_ > 0) {
    const std::vector<std::uint8_t> jpeg = facts.make_thumbnail ? facts.make_thumbnail() : std::vector<std::uint8_t>();
    // The old thumbnail shows the unedited picture, so it goes even when no new one was made.
    thumb.erase();
    if (!jpeg.empty()) thumb.setJpegThumbnail(jpeg.data(), static_cast<long>(jpeg.size()));
  }
}

// Unlike update_exif this adds no orientation: a property the original's XMP lacks stays absent.
void update_xmp(Exiv2::XmpData& xmp, const ResultFacts& facts) {
  update_if_present(xmp, "Xmp.exif.PixelXDimension", facts.width);
  update_if_present(xmp, "Xmp.exif.PixelYDimension", facts.height);
  update_if_present(xmp, "Xmp.tiff.ImageWidth", facts.width);
  update_if_present(xmp, "Xmp.tiff.ImageLength", facts.height);
  update_if_present(xmp, "Xmp.tiff.Orientation", facts.orientation);
}

}  // namespace

bool holds_carried_metadata(ImageFormat format) {
  return format == ImageFormat::JPEG || format == ImageFormat::PNG || format == ImageFormat::WEBP;
}

std::vector<std::uint8_t> carry_metadata(std::span<const std::uint8_t> result, ImageFormat format,
                                         std::span<const std::uint8_t> original, const ResultFacts& facts) {
  if (!holds_carried_metadata(format))
    throw MetadataError(fmt::format("{} files hold no XMP, EXIF or IPTC", format_name(format)));
  route_exiv2_log();
  // Held until return, so facts.make_thumbnail runs under it too: a callback that called
  // carry_metadata would wait for a lock its own thread holds.
  const std::lock_guard lock(exiv2_mutex());
  try {
    const auto source = open_in_memory(original);
    source->readMetadata();
    Exiv2::ExifData exif = source->exifData();
    Exiv2::XmpData xmp = source->xmpData();
    const Exiv2::IptcData& iptc = source->iptcData();

    const auto target = open_in_memory(result);
    target->readMetadata();  // its colour profile, which writing keeps
    update_exif(exif, facts);
    update_xmp(xmp, facts);
    // Replaces the target's EXIF and XMP as a whole instead of merging, so the corrections above
    // have to come first.
    target->setExifData(exif);
    target->setXmpData(xmp);
    // An original without IPTC leaves the target's own untouched, and a format that cannot store
    // IPTC loses it without an error.
    if (!iptc.empty() && (target->checkMode(Exiv2::mdIptc) & Exiv2::amWrite)) target->setIptcData(iptc);
    target->writeMetadata();

    Exiv2::BasicIo& io = target->io();
    if (io.open() != 0) throw MetadataError("cannot read back the image with its metadata");
    const long size = io.size();
    const Exiv2::DataBuf written = io.read(size);
    io.close();
    if (written.size_ != size) throw MetadataError("cannot read back the image with its metadata");
    return {written.pData_, written.pData_ + written.size_};
  } catch (const MetadataError&) {
    // Passes on unchanged, without the prefix the next handler adds.
    throw;
  } catch (const std::exception& e) {  // Exiv2's errors are std::exceptions too
    throw MetadataError(fmt::format("cannot carry the metadata over: {}", e.what()));
  }
}

}  // namespace tessaweave
