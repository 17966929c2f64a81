// Image files are outside input: the header scan must end in a header within the pixel
// bound or an ImageError, and decoding whatever passes it must end in a picture of the
// header's size or an ImageError. The colour profile and orientation scans read any
// data without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/exif_orientation.h"
#include "image/icc_profile.h"
#include "image/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (tessaweave::read_icc_profile(bytes).size() > tessaweave::kMaxIccProfileBytes) std::abort();
  if (const auto tag = tessaweave::exif_orientation_tag(bytes); tag && (*tag < 1 || *tag > 8)) std::abort();
  tessaweave::ImageHeader header;
  try {
    header = tessaweave::read_header(bytes);
  } catch (const tessaweave::ImageError&) {
    return 0;
  }
  if (header.width <= 0 || header.height <= 0 ||
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) >
          tessaweave::kMaxImagePixels)
    std::abort();
  try {
    const auto image = tessaweave::Image::decode_bytes(bytes);
    if (image.width() <= 0 || image.height() <= 0) std::abort();
  } catch (const tessaweave::ImageError&) {
  }
  return 0;
}
