/*
 * Converts between PNG bytes and Pixels through libpng, whose errors leave by longjmp. The outer
 * functions, decode and encode, own the vectors and the Failure, and hand pointers to them to
 * read_png and write_png, which set the jump target. On an error on_error stores the message and
 * jumps back there; the inner function then frees libpng's structures and returns false, and the
 * outer one throws ImageError. The compressed bytes pass through the read_from and write_to
 * callbacks, while the pixel rows are reached through row pointers made beforehand.
 */
#include "image/png_codec.h"

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

namespace tessaweave::png {

namespace {

// `at` must never pass bytes.size(), or the subtraction in read_from would wrap round.
struct Reader {
  ByteSpan bytes;
  size_t at = 0;
};

// A plain array, so a longjmp has no destructor to miss; zero-filled, so it is a valid string even
// when creation fails without a message.
struct Failure {
  char message[256] = {};
};

// libpng requires that this handler does not return: the jump ends whatever call raised the error.
void on_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// libpng cuts a compressed text or profile chunk that inflates past the chunk limit and
// only warns; Pillow refuses such a file, and so do we.
void on_warning(png_structp png, png_const_charp message) {
  // Other warnings are dropped and the work goes on.
  if (std::strstr(message, "truncated")) {
    char reason[200];
    std::snprintf(reason, sizeof reason, "a compressed chunk is too large or damaged (%s)", message);
    png_error(png, reason);
  }
}

void read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to `at`, which could overflow. png_error does not
  // return, so the copy runs only when enough bytes remain.
  if (length > reader->bytes.size() - reader->at) png_error(png, "the data ends early");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

struct Header {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
};

// Runs libpng; no C++ object starts its life in this frame, since errors leave it by
// longjmp. `out` and `rows` belong to the caller. Returns false with failure filled.
bool read_png(ByteSpan bytes, Pixels* out, std::vector<png_bytep>* rows, Failure* failure) {
  Reader reader{bytes, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Later libpng errors land here with a nonzero result. png and info are set before setjmp and
  // not reassigned until cleanup, so their values still hold after the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_from);
  // Text and profile chunks are small; a compressed one that inflates past this is a bomb.
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  Header h;
  png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colour, nullptr, nullptr, nullptr);
  // Must come before the resize below. The cast makes the product 64-bit, so it cannot wrap, and
  // the limit also keeps each side within an int for the later casts.
  if (h.width == 0 || h.height == 0 || static_cast<std::uint64_t>(h.width) * h.height > kMaxImagePixels)
    png_error(png, "the image is larger than the pixel limit");
  const char* mode = "RGB";
  switch (h.colour) {
    case PNG_COLOR_TYPE_GRAY:
      mode = h.depth == 1 ? "1" : "L";
      // Expansion scales the samples to the full range: 2-bit 0, 1, 2, 3 become 0, 85, 170, 255,
      // and 1-bit ones 0 or 255.
      if (h.depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      mode = "LA";
      break;
    case PNG_COLOR_TYPE_PALETTE:
      mode = "P";
      // Spreads the indices to one per byte without scaling, since they are positions in the
      // palette and not intensities.
      if (h.depth < 8) png_set_packing(png);
      break;
    case PNG_COLOR_TYPE_RGB:
      mode = "RGB";
      break;
    default:
      mode = "RGBA";
      break;
  }
  // A grey or RGB picture whose tRNS chunk names one transparent colour: that colour
  // becomes alpha 0 and every other pixel opaque, as Pillow's convert("RGBA") has it.
  // libpng compares before the 16-bit samples are cut to 8, so a 16-bit key matches only
  // its own value.
  const bool colour_key = (h.colour == PNG_COLOR_TYPE_GRAY || h.colour == PNG_COLOR_TYPE_RGB) &&
                          png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colour_key) {
    png_set_tRNS_to_alpha(png);
    mode = h.colour == PNG_COLOR_TYPE_GRAY ? "LA" : "RGBA";
    out->alpha_is_colour_key = true;
  }
  if (h.depth == 16) png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Must follow every transformation request, so that png_get_rowbytes reports the converted row
  // size.
  png_read_update_info(png, info);
  out->width = static_cast<int>(h.width);
  out->height = static_cast<int>(h.height);
  out->mode = mode;
  // stride() depends on width and mode, so both are set first: 10 RGB pixels give 30 bytes a row.
  out->data.resize(out->stride() * h.height);
  // libpng writes straight into these rows, so a longer row than stride() would overrun them.
  if (png_get_rowbytes(png, info) != out->stride()) png_error(png, "unexpected row layout");
  if (h.colour == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &palette, &entries);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    // All 256 entries exist, so any 8-bit index finds one; those the file does not define stay
    // opaque black.
    out->palette.assign(256 * 4, 0);
    for (int i = 0; i < 256; ++i) out->palette[i * 4 + 3] = 255;
    for (int i = 0; i < entries && i < 256; ++i) {
      out->palette[i * 4] = palette[i].red;
      out->palette[i * 4 + 1] = palette[i].green;
      out->palette[i * 4 + 2] = palette[i].blue;
    }
    // tRNS may be shorter than the palette; the entries after it keep alpha 255.
    for (int i = 0; i < alphas && i < 256; ++i) out->palette[i * 4 + 3] = alpha[i];
  }
  rows->resize(h.height);
  // These pointers go into out->data, which must not be resized from here on.
  for (png_uint_32 y = 0; y < h.height; ++y) (*rows)[y] = out->row(static_cast<int>(y));
  png_read_image(png, rows->data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct Writer {
  std::vector<std::uint8_t>* out;
};

void write_to(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  writer->out->insert(writer->out->end(), data, data + length);
}

// Output goes to memory, so there is nothing to flush. A null callback would select libpng's
// default, which expects a FILE.
void flush(png_structp) {}

// `in` supplies only the size, mode and palette; the pixel bytes come from `rows`, which for mode
// "1" must already be packed to bits.
bool write_png(const Pixels* in, const std::vector<png_bytep>* rows, const EncodeOptions* options,
               std::vector<std::uint8_t>* out, Failure* failure) {
  Writer writer{out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &writer, write_to, flush);
  int colour = PNG_COLOR_TYPE_RGB, depth = 8;
  if (in->mode == "RGBA") colour = PNG_COLOR_TYPE_RGB_ALPHA;
  if (in->mode == "L") colour = PNG_COLOR_TYPE_GRAY;
  if (in->mode == "1") colour = PNG_COLOR_TYPE_GRAY, depth = 1;
  if (in->mode == "LA") colour = PNG_COLOR_TYPE_GRAY_ALPHA;
  if (in->mode == "P") colour = PNG_COLOR_TYPE_PALETTE;
  png_set_IHDR(png, info, static_cast<png_uint_32>(in->width), static_cast<png_uint_32>(in->height), depth, colour,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    const int entries = static_cast<int>(in->palette.size() / 4);
    png_color palette[256];
    png_byte alpha[256];
    int last_alpha = 0;
    for (int i = 0; i < entries && i < 256; ++i) {
      palette[i] = {in->palette[i * 4], in->palette[i * 4 + 1], in->palette[i * 4 + 2]};
      alpha[i] = in->palette[i * 4 + 3];
      // Ends one past the last entry that is not opaque: alphas 255, 0, 255, 255 give 2, so tRNS
      // holds two bytes. A fully opaque palette gives 0 and no tRNS.
      if (alpha[i] != 255) last_alpha = i + 1;
    }
    png_set_PLTE(png, info, palette, entries);
    if (last_alpha > 0) png_set_tRNS(png, info, alpha, last_alpha, nullptr);
  }
  // The fast path ignores options->level.
  if (options->fast) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
  } else {
    png_set_compression_level(png, options->level);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_compression_mem_level(png, 9);
  }
  png_set_compression_buffer_size(png, 1u << 16);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows->data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Pixels decode(ByteSpan bytes, const std::string& what) {
  Pixels out;
  std::vector<png_bytep> rows;
  Failure failure;
  if (!read_png(bytes, &out, &rows, &failure))
    throw ImageError(fmt::format("cannot decode {} as PNG: damaged or truncated data ({})", what, failure.message));
  return out;
}

std::vector<std::uint8_t> encode(const Pixels& pixels, const EncodeOptions& options) {
  if (pixels.mode == "CMYK") throw ImageError("cannot write mode CMYK as PNG");
  Pixels packed;
  const Pixels* source = &pixels;
  if (pixels.mode == "1") {  // one bit per pixel, most significant first
    packed.width = pixels.width;
    packed.height = pixels.height;
    packed.mode = "1";
    // Rows round up to whole bytes: 10 pixels take 2 bytes, and pixel 9 sets bit 0x40 of the
    // second.
    const size_t stride = (static_cast<size_t>(pixels.width) + 7) / 8;
    packed.data.assign(stride * static_cast<size_t>(pixels.height), 0);
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x)
        if (pixels.row(y)[x]) packed.data[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    source = &packed;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(pixels.height));
  // Worked out again because stride() counts a byte per pixel for mode "1", not the packed size.
  const size_t stride = pixels.mode == "1" ? (static_cast<size_t>(pixels.width) + 7) / 8 : pixels.stride();
  for (int y = 0; y < pixels.height; ++y)
    rows[y] = const_cast<png_bytep>(source->data.data() + static_cast<size_t>(y) * stride);
  std::vector<std::uint8_t> out;
  // Only a starting capacity; write_to grows the vector as needed.
  out.reserve(source->data.size() / 2 + 1024);
  Failure failure;
  if (!write_png(&pixels, &rows, &options, &out, &failure))
    throw ImageError(fmt::format("cannot encode as PNG: {}", failure.message));
  return out;
}

}  // namespace tessaweave::png
