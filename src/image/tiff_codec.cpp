/*
 * Reads and writes TIFF pictures through libtiff with the whole file in memory. A Memory object
 * plays the file: the client procedures move bytes between libtiff and its two buffers at one
 * shared position, and the error handler stores its message there. Readers open a handle, check
 * the picture's size against the pixel bound before allocating, and then either copy rows as
 * stored or let libtiff convert them to RGBA. Since closing a handle can still call the
 * procedures, Memory has to be declared before the handle and destroyed after it.
 */
#include "image/tiff_codec.h"

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessaweave::tiff {

namespace {

// The bytes libtiff reads from or writes to, as its client procedures see them.
struct Memory {
  std::vector<std::uint8_t> written;
  ByteSpan source;
  // One position for reading, writing and seeking; it may lie beyond the end of the data.
  toff_t at = 0;
  std::string error;  // libtiff's first error message
};

Memory& memory(thandle_t h) { return *static_cast<Memory*>(h); }

// Gives a short count at the end instead of an error: with 10 source bytes, position 8 and a
// request for 4, it copies 2 and stops at 10. A position past the end yields 0.
tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t size) {
  Memory& m = memory(h);
  const toff_t available = m.at < m.source.size() ? m.source.size() - m.at : 0;
  const auto n = static_cast<size_t>(std::min<toff_t>(available, static_cast<toff_t>(size)));
  if (n) std::memcpy(buffer, m.source.data() + m.at, n);
  m.at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t h, void* buffer, tmsize_t size) {
  Memory& m = memory(h);
  const auto n = static_cast<size_t>(size);
  // Grows only when the write passes the end, because libtiff also seeks back to fill in offsets
  // it has already written. A gap left by a forward seek becomes zeros.
  if (m.written.size() < m.at + n) m.written.resize(m.at + n);
  std::memcpy(m.written.data() + m.at, buffer, n);
  m.at += n;
  return size;
}

toff_t size_proc(thandle_t h) {
  const Memory& m = memory(h);
  return m.source.empty() ? m.written.size() : m.source.size();
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  Memory& m = memory(h);
  // toff_t is unsigned, so a backward offset arrives as a huge value and the sum wraps to the
  // right place: base 100 with offset 2^64 - 10 gives 90.
  const toff_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? size_proc(h) : 0;
  m.at = base + offset;
  return m.at;
}

int close_proc(thandle_t) { return 0; }
// Zero tells libtiff that no mapping is available, so it goes through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  Memory& m = *static_cast<Memory*>(user);
  if (m.error.empty()) {
    // Longer messages are cut to 511 characters and the terminator.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    m.error = module && *module ? fmt::format("{}: {}", module, text) : text;
  }
  return 1;  // handled: nothing on standard error
}

// Warnings are dropped; the nonzero result keeps libtiff from passing them to its global handler.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Handle = std::unique_ptr<TIFF, Closer>;

// The same Memory serves as client handle and as the handlers' user data. Gives a null handle when
// libtiff refuses, so callers test it.
Handle open(Memory& m, const char* mode) {
  const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                 &TIFFOpenOptionsFree);
  if (!options) throw ImageError("out of memory for TIFF");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &on_error, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &on_warning, &m);
  // No single allocation beyond a picture at the pixel bound.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxImagePixels * 4));
  return Handle(TIFFClientOpenExt("memory", mode, &m, &read_proc, &write_proc, &seek_proc, &close_proc, &size_proc,
                                  &map_proc, &unmap_proc, options.get()));
}

std::string reason(const Memory& m, const char* fallback) { return m.error.empty() ? fallback : m.error; }

// `bytes`, opened to be read through `m`, which must outlive the handle.
Handle open_to_read(Memory& m, ByteSpan bytes, const std::string& what) {
  // Set before opening, as libtiff reads the header during the open call. The "m" in the mode
  // turns memory mapping off.
  m.source = bytes;
  Handle tif = open(m, "rm");
  if (!tif) throw ImageError(fmt::format("{}: not a readable TIFF: {}", what, reason(m, "bad header")));
  return tif;
}

}  // namespace

// Accepts both byte orders, each with version 42 (classic) or 43 (BigTIFF). The length test comes
// first, so shorter input is simply not a TIFF.
bool is_tiff(ByteSpan b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

// Gives RGB whatever the file holds. Alpha is dropped, and the colours stay as libtiff
// premultiplied them.
Pixels decode_rgb(ByteSpan bytes, const std::string& what) {
  Memory m;
  const Handle tif = open_to_read(m, bytes, what);
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    throw ImageError(fmt::format("{}: the TIFF has no image size", what));
  check_pixel_bound(width, height, what);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message))
    throw ImageError(fmt::format("{}: cannot read this TIFF: {}", what, message));
  std::vector<std::uint32_t> raster(static_cast<size_t>(width) * height);
  // Asks for the top row first, as libtiff's raster otherwise starts at the bottom. The final 1
  // stops at the first error, so damaged data throws instead of giving a partly filled picture.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
    throw ImageError(fmt::format("{}: corrupt TIFF: {}", what, reason(m, "the pixels cannot be read")));
  Pixels out = make_pixels(static_cast<int>(width), static_cast<int>(height), "RGB", what);
  for (size_t i = 0; i < raster.size(); ++i) {
    out.data[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    out.data[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    out.data[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
  }
  return out;
}

// An unreadable file and a missing profile both give an empty vector instead of an ImageError.
std::vector<std::uint8_t> read_icc(ByteSpan bytes) {
  Memory m;
  m.source = bytes;
  const Handle tif = open(m, "rm");
  if (!tif) return {};
  std::uint32_t size = 0;
  void* data = nullptr;
  if (!TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &data) || !data) return {};
  const auto* begin = static_cast<const std::uint8_t*>(data);
  // Copied out, because the profile's memory belongs to the handle, which closes on return.
  return {begin, begin + size};
}

namespace {

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  bool alpha = false;  // an extra sample that is alpha
};

Layout layout_of(TIFF* tif, const std::string& what) {
  Layout l;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
    throw ImageError(fmt::format("{}: the TIFF has no image size", what));
  check_pixel_bound(l.width, l.height, what);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  // This tag has no default in libtiff, so the sample count decides: three or more mean RGB, fewer
  // mean grey.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  std::uint16_t extra = 0;
  std::uint16_t* kinds = nullptr;
  // Only the first extra sample is examined; one of unspecified kind does not count as alpha.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds) && extra > 0 && kinds)
    l.alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA;
  return l;
}

// Describes the file, not what decode returns: a palette picture is "P" here but decodes to RGB or
// RGBA. The order of tests matters, as 16-bit grey with alpha passes over "I;16" and becomes "LA".
std::string mode_of(const Layout& l) {
  const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (grey && l.bits == 1) return "1";
  if (grey && l.bits == 16 && !l.alpha) return "I;16";
  if (grey) return l.alpha ? "LA" : "L";
  if (l.photometric == PHOTOMETRIC_PALETTE) return "P";
  if (l.photometric == PHOTOMETRIC_SEPARATED && l.samples >= 4) return "CMYK";
  return l.alpha ? "RGBA" : "RGB";
}

// 8-bit grey or RGB, with or without alpha, interleaved in strips: the rows as stored.
bool reads_as_stored(TIFF* tif, const Layout& l) {
  // Scanline reading does not work on tiles, and separate planes would not arrive interleaved.
  if (l.bits != 8 || l.planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif)) return false;
  if (l.photometric == PHOTOMETRIC_MINISBLACK) return l.samples == (l.alpha ? 2 : 1);
  // The count must match exactly: RGB with a fourth sample that is not alpha has 4 against 3 and
  // takes the RGBA route.
  if (l.photometric == PHOTOMETRIC_RGB) return l.samples == (l.alpha ? 4 : 3);
  return false;
}

}  // namespace

// Reads the tags only; no pixels are decoded.
Header read_header(ByteSpan bytes, const std::string& what) {
  Memory m;
  const Handle tif = open_to_read(m, bytes, what);
  const Layout l = layout_of(tif.get(), what);
  return {static_cast<int>(l.width), static_cast<int>(l.height), mode_of(l)};
}

Pixels decode(ByteSpan bytes, const std::string& what) {
  Memory m;
  const Handle tif = open_to_read(m, bytes, what);
  const Layout l = layout_of(tif.get(), what);
  if (reads_as_stored(tif.get(), l)) {
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK;
    Pixels out = make_pixels(static_cast<int>(l.width), static_cast<int>(l.height),
                             grey ? (l.alpha ? "LA" : "L") : (l.alpha ? "RGBA" : "RGB"), what);
    // libtiff writes a full scanline straight into each row of the output, so a differing size
    // would overrun the row or leave part of it unfilled.
    if (static_cast<size_t>(TIFFScanlineSize(tif.get())) != out.stride())
      throw ImageError(fmt::format("{}: corrupt TIFF: unexpected row size", what));
    // Rows are read in order, since compressed strips cannot be entered at an arbitrary row.
    for (int y = 0; y < out.height; ++y)
      if (TIFFReadScanline(tif.get(), out.row(y), static_cast<std::uint32_t>(y), 0) < 0)
        throw ImageError(fmt::format("{}: corrupt TIFF: {}", what, reason(m, "a row cannot be read")));
    return out;
  }
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message))
    throw ImageError(fmt::format("{}: cannot read this TIFF: {}", what, message));
  std::vector<std::uint32_t> raster(static_cast<size_t>(l.width) * l.height);
  if (!TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1))
    throw ImageError(fmt::format("{}: corrupt TIFF: {}", what, reason(m, "the pixels cannot be read")));
  Pixels out = make_pixels(static_cast<int>(l.width), static_cast<int>(l.height), l.alpha ? "RGBA" : "RGB", what);
  const int ch = out.channels();
  for (size_t i = 0; i < raster.size(); ++i) {
    std::uint8_t* px = &out.data[i * ch];
    px[0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    px[1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    px[2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    if (!l.alpha) continue;
    // libtiff's reader premultiplies by alpha; the image layer keeps colour and alpha apart.
    const unsigned a = TIFFGetA(raster[i]);
    px[3] = static_cast<std::uint8_t>(a);
    // Undoes the premultiplying, with a / 2 for rounding: colour 200 at alpha 128 was stored as
    // 100 and returns as (100 * 255 + 64) / 128 = 199. Alpha 0 would divide by zero and 255
    // changes nothing; the cap covers colours larger than their alpha, such as 200 at 100, which
    // gives 510.
    if (a != 0 && a != 255)
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::min(255u, (px[c] * 255u + a / 2) / a));
  }
  return out;
}

std::vector<std::uint8_t> encode(const Pixels& pixels, const std::vector<std::uint8_t>& icc_profile) {
  if (pixels.mode != "RGB" && pixels.mode != "L")
    throw ImageError(fmt::format("cannot write mode {} as TIFF", pixels.mode));
  Memory m;
  {
    // The inner block closes the handle before the buffer is moved out, as closing may still write
    // to it.
    const Handle tif = open(m, "w");
    if (!tif) throw ImageError(fmt::format("cannot write TIFF: {}", reason(m, "libtiff refused")));
    const auto channels = static_cast<std::uint16_t>(pixels.channels());
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor belongs to the LZW codec, so libtiff knows this tag only once the compression
    // is set.
    TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip size is worked out from the row size, so width, samples and bits must be
    // set by now.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    if (!icc_profile.empty())
      TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc_profile.size()), icc_profile.data());
    std::vector<std::uint8_t> row(pixels.stride());
    for (int y = 0; y < pixels.height; ++y) {
      // libtiff predicts in place: a copy keeps the caller's pixels.
      std::copy_n(pixels.row(y), row.size(), row.begin());
      if (TIFFWriteScanline(tif.get(), row.data(), static_cast<std::uint32_t>(y), 0) < 0)
        throw ImageError(fmt::format("cannot write TIFF: {}", reason(m, "a row was refused")));
    }
    // Written explicitly so that a failure can be reported; TIFFClose returns nothing.
    if (!TIFFWriteDirectory(tif.get()))
      throw ImageError(fmt::format("cannot write TIFF: {}", reason(m, "the directory was refused")));
  }
  // A member is not moved implicitly on return; without std::move the whole file would be copied.
  return std::move(m.written);
}

}  // namespace tessaweave::tiff
