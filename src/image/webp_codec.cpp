/*
 * Converts WebP bytes to pixels and back in memory through libwebp, turning the failures it
 * reports into ImageError. Decoding reads the header first, because the size and alpha flag found
 * there shape the buffer that the decoder then fills directly. Encoding reduces the source to RGB
 * or RGBA, imports it into a picture and collects the output through a callback.
 */
#include "image/webp_codec.h"

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace tessaweave::webp {

Pixels decode(ByteSpan bytes, const std::string& what) {
  const std::string doing = fmt::format("cannot decode {} as WEBP", what);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    throw ImageError(fmt::format("{}: damaged or truncated data (bad bitstream header)", doing));
  if (features.has_animation) throw ImageError(fmt::format("{}: animated WebP is not supported", doing));
  Pixels out = make_pixels(features.width, features.height, features.has_alpha ? "RGBA" : "RGB", what);
  const int stride = static_cast<int>(out.stride());
  // The flag that chose the mode also chooses the decoder, so the bytes per pixel agree: four with
  // alpha, three without.
  const auto* ok = features.has_alpha
                       ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
                       : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
  if (!ok) throw ImageError(fmt::format("{}: damaged or truncated data", doing));
  return out;
}

namespace {

// libwebp may call this several times with successive chunks; returning 1 tells it to go on.
int write_to(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

}  // namespace

std::vector<std::uint8_t> encode(const Pixels& pixels, float quality, bool lossless) {
  // A palette counts as having alpha only if some entry's fourth byte differs from 255: an entry
  // 255,0,0,128 leads to RGBA, a fully opaque palette to RGB.
  const bool alpha = pixels.mode == "RGBA" || pixels.mode == "LA" || (pixels.mode == "P" && [&] {
                       for (size_t i = 3; i < pixels.palette.size(); i += 4)
                         if (pixels.palette[i] != 255) return true;
                       return false;
                     }());
  const Pixels converted = alpha ? to_rgba(pixels) : to_rgb(pixels);
  if (converted.width > WEBP_MAX_DIMENSION || converted.height > WEBP_MAX_DIMENSION)
    throw ImageError(fmt::format("cannot encode as WEBP: {}x{} is larger than WebP's {} pixels a side", converted.width,
                                 converted.height, WEBP_MAX_DIMENSION));
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
    throw ImageError("cannot encode as WEBP: libwebp version mismatch");
  config.quality = quality;
  config.method = 4;
  config.lossless = lossless ? 1 : 0;
  // Set before the import, which uses it to choose between ARGB storage for lossless and YUV for
  // lossy.
  picture.use_argb = lossless ? 1 : 0;
  picture.width = converted.width;
  picture.height = converted.height;
  std::vector<std::uint8_t> out;
  picture.writer = write_to;
  picture.custom_ptr = &out;
  const int stride = static_cast<int>(converted.stride());
  const int imported = alpha ? WebPPictureImportRGBA(&picture, converted.data.data(), stride)
                             : WebPPictureImportRGB(&picture, converted.data.data(), stride);
  const bool ok = imported && WebPEncode(&config, &picture);
  // Kept aside so that the picture is freed on success and failure alike before the throw.
  const int error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) throw ImageError(fmt::format("cannot encode as WEBP: libwebp error {}", error));
  return out;
}

}  // namespace tessaweave::webp
