/*
 * Turns WebP bytes into pixels and pixels into WebP bytes through libwebp. Decoding reads the
 * bitstream header first and lets it choose the path: a still image is decoded straight into the
 * output buffer, an animation has its first frame drawn on the canvas and copied out. Encoding
 * brings the input to RGB or RGBA, imports it into a libwebp picture and gathers the output
 * through a callback. Failures that libwebp reports are thrown as ImageError.
 */
#include "image/webp_codec.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

namespace tessaweave::webp {

namespace {

// Lets a unique_ptr own the C decoder, so that the throws in decode_first_frame release it too.
struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// An animation's first frame as Pillow's open() shows it: drawn on the whole canvas, RGBA
// where the file says it has alpha, else RGB.
Pixels decode_first_frame(ByteSpan bytes, const std::string& what, const std::string& doing) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throw ImageError(fmt::format("{}: libwebp version mismatch", doing));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The decoder reads from these bytes without copying them, so the caller's buffer must outlive
  // it.
  const WebPData data{bytes.data(), bytes.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) throw ImageError(fmt::format("{}: damaged or truncated data (bad animation)", doing));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
    throw ImageError(fmt::format("{}: damaged or truncated data (bad animation)", doing));
  // The canvas the decoder has already allocated is no larger than the header's, which
  // the pixel bound was checked against; ours is checked again here.
  Pixels rgba = make_pixels(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), "RGBA", what);
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
    throw ImageError(fmt::format("{}: damaged or truncated data (first frame)", doing));
  // The frame belongs to the decoder, which is deleted on return, so it is copied out. It is
  // unpadded RGBA for the whole canvas: 10x5 gives 10 * 5 * 4 = 200 bytes.
  std::memcpy(rgba.data.data(), frame, rgba.data.size());
  WebPBitstreamFeatures features;
  // The animation decoder delivers RGBA whatever the file holds, so the header's flag decides
  // whether the fourth channel stays. A failed header read counts as no alpha.
  const bool alpha = WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK && features.has_alpha;
  return alpha ? rgba : to_rgb(rgba);
}

}  // namespace

Pixels decode(ByteSpan bytes, const std::string& what) {
  const std::string doing = fmt::format("cannot decode {} as WEBP", what);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    throw ImageError(fmt::format("{}: damaged or truncated data (bad bitstream header)", doing));
  if (features.has_animation) return decode_first_frame(bytes, what, doing);
  Pixels out = make_pixels(features.width, features.height, features.has_alpha ? "RGBA" : "RGB", what);
  const int stride = static_cast<int>(out.stride());
  const auto* ok = features.has_alpha
                       ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
                       : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
  if (!ok) throw ImageError(fmt::format("{}: damaged or truncated data", doing));
  return out;
}

namespace {

// libwebp hands over the file in successive pieces, which are appended in order. A return of 1
// tells it to go on.
int write_to(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

}  // namespace

std::vector<std::uint8_t> encode(const Pixels& pixels, float quality, bool lossless) {
  // A palette is read as four bytes per entry with alpha last. For {0,0,0,255, 9,9,9,0} the loop
  // looks at indexes 3 and 7, finds 0 at 7, and the image is encoded with alpha, whether or not a
  // pixel uses that entry.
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
  // Must be set before the import below, which fills either the ARGB or the YUV planes according
  // to it. Lossless needs ARGB, since conversion to YUV loses colour.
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
  const int error = picture.error_code;
  // Released before the throw, so that success and failure both free the picture's planes.
  WebPPictureFree(&picture);
  if (!ok) throw ImageError(fmt::format("cannot encode as WEBP: libwebp error {}", error));
  return out;
}

}  // namespace tessaweave::webp
