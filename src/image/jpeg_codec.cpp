#include "image/jpeg_codec.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <fmt/format.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "log/logger.h"

namespace tessaweave::jpeg {

namespace {

struct TjCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

// The position of the marker code after `at`, skipping what libjpeg skips there: stray
// bytes before the 0xFF (Photoshop and some cameras leave a few), fill bytes, and stuffed
// 0xFF 0x00 pairs. npos when the data ends first.
size_t next_marker(ByteSpan b, size_t at) {
  while (true) {
    while (at < b.size() && b[at] != 0xFF) ++at;
    while (at < b.size() && b[at] == 0xFF) ++at;
    if (at >= b.size()) return std::string::npos;
    if (b[at] != 0x00) return at;
    ++at;
  }
}

// Photoshop writes CMYK with inverted ink values and says so in an APP14 "Adobe"
// segment; Pillow inverts such files back, so do we.
bool has_adobe_segment(ByteSpan b) {
  size_t at = 2;
  while (true) {
    at = next_marker(b, at);
    if (at == std::string::npos || at + 3 > b.size()) return false;
    const std::uint8_t marker = b[at];
    if (marker == 0xDA || marker == 0xD9) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      ++at;
      continue;
    }
    const size_t length = (static_cast<size_t>(b[at + 1]) << 8) | b[at + 2];
    if (length < 2) return false;
    if (marker == 0xEE && length >= 7 && at + 8 <= b.size() && std::memcmp(&b[at + 3], "Adobe", 5) == 0) return true;
    at += 1 + length;
  }
}

// libjpeg reports data that ran out only as a warning, and fills the rest of the picture
// with grey: the end-of-image marker must follow the scans, or the file was cut.
bool has_end_after_scan(ByteSpan b) {
  // The entropy-coded data after a scan header holds no marker but restarts, so stepping
  // from marker to marker crosses it.
  size_t at = 2;
  while (true) {
    at = next_marker(b, at);
    if (at == std::string::npos) return false;
    const std::uint8_t marker = b[at];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      ++at;
      continue;
    }
    if (at + 3 > b.size()) return false;
    const size_t length = (static_cast<size_t>(b[at + 1]) << 8) | b[at + 2];
    if (length < 2) return false;
    at += 1 + length;
  }
}

}  // namespace

Pixels decode(ByteSpan bytes, const std::string& what, int min_width, int min_height) {
  const std::string doing = fmt::format("cannot decode {} as JPEG", what);
  TjHandle handle(tjInitDecompress());
  if (!handle) throw ImageError(fmt::format("{}: {}", doing, tjGetErrorStr2(nullptr)));
  auto* data = const_cast<unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // TurboJPEG fails the header on a mere warning (stray bytes before a marker); the
  // header is whole all the same, and the decode below judges the data.
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) != 0 &&
      (tjGetErrorCode(handle.get()) != TJERR_WARNING || width <= 0 || height <= 0))
    throw ImageError(fmt::format("{}: {}", doing, tjGetErrorStr2(handle.get())));
  check_pixel_bound(width, height, what);

  int out_w = width, out_h = height;
  if (min_width > 0 && min_height > 0) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; i < count; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num > f.denom) continue;
      const int w = TJSCALED(width, f), h = TJSCALED(height, f);
      if (w >= min_width && h >= min_height &&
          static_cast<std::int64_t>(w) * h < static_cast<std::int64_t>(out_w) * out_h)
        out_w = w, out_h = h;
    }
  }

  const char* mode = "RGB";
  int format = TJPF_RGB;
  if (colourspace == TJCS_GRAY) {
    mode = "L";
    format = TJPF_GRAY;
  } else if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
    mode = "CMYK";
    format = TJPF_CMYK;
  }
  Pixels out = make_pixels(out_w, out_h, mode, what);
  if (tjDecompress2(handle.get(), data, size, out.data.data(), out_w, 0, out_h, format, 0) != 0) {
    const std::string reason = tjGetErrorStr2(handle.get());
    // A warning leaves a full picture, as Pillow takes it (stray bytes, a scan that stops
    // early), except when the data ran out: then the rest of it is grey filler. libjpeg
    // names only its first warning, so the end of the data is judged from the bytes too.
    const bool ran_out = reason.find("Premature end of JPEG file") != std::string::npos || !has_end_after_scan(bytes);
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING || ran_out)
      throw ImageError(fmt::format("{}: damaged or truncated data ({})", doing, reason));
    logger().debug(fmt::format("{}: decoded despite a libjpeg warning: {}", what, reason));
  }
  if (out.mode == "CMYK" && has_adobe_segment(bytes))
    for (auto& v : out.data) v = static_cast<std::uint8_t>(255 - v);
  return out;
}

namespace {

// `pub` must stay the first member: libjpeg only knows a pointer to it, and on_error casts that
// back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  // libjpeg requires error_exit not to return, so control jumps back to the setjmp in compress.
  std::longjmp(err->jump, 1);
}

// Replaces the default handler, which can print warnings to stderr.
void on_message(j_common_ptr, int) {}

// No C++ object lives in this frame: libjpeg's errors leave it by longjmp.
bool compress(const Pixels& in, const std::uint8_t* rows, int quality, bool optimize, unsigned char** out,
              unsigned long* out_size, char* message) {
  jpeg_compress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  // Reached again with a non-zero value after an error. The text is copied out because `err` dies
  // with this frame.
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = static_cast<JDIMENSION>(in.width);
  info.image_height = static_cast<JDIMENSION>(in.height);
  const bool grey = in.mode == "L" || in.mode == "1";
  const bool cmyk = in.mode == "CMYK";
  info.input_components = grey ? 1 : cmyk ? 4 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so it is set before; quality and optimisation come
  // after, or they would be reset.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.optimize_coding = optimize ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(in.width) * static_cast<size_t>(info.input_components);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(rows + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode(const Pixels& pixels, int quality, bool optimize) {
  if (pixels.mode != "RGB" && pixels.mode != "L" && pixels.mode != "1" && pixels.mode != "CMYK")
    throw ImageError(fmt::format("cannot write mode {} as JPEG", pixels.mode));
  if (quality < 1 || quality > 100) throw ImageError(fmt::format("invalid JPEG quality {}", quality));
  const std::uint8_t* rows = pixels.data.data();
  std::vector<std::uint8_t> inverted;
  if (pixels.mode == "CMYK") {
    // Inverted in a copy, as the input is const; this mirrors the inversion decode applies to
    // Adobe files.
    inverted = pixels.data;
    for (auto& v : inverted) v = static_cast<std::uint8_t>(255 - v);
    rows = inverted.data();
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = compress(pixels, rows, quality, optimize, &buffer, &size, message);
  // jpeg_mem_dest allocates with malloc, so the buffer is released with free, whether the function
  // throws or returns its copy.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!ok) throw ImageError(fmt::format("cannot encode as JPEG: {}", message));
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

}  // namespace tessaweave::jpeg
