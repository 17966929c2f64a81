/*
 * Finds the EXIF, XMP, IPTC and text entries of an image file by walking its container structure,
 * without decoding pixels. read_image_metadata opens a Reader, lets detect_format choose the
 * format from the leading bytes, and hands the Reader and one ImageMetadata to the matching scan;
 * BMP and ICO only get a validity check. The Reader holds the position and the running count of
 * kept bytes, which the scans share. The first EXIF block and the first non-empty XMP packet win.
 * Refused structures are thrown as MetadataError, and the partly filled result is lost with them.
 * parse_iptc works apart from this, on an IPTC block already in memory.
 */
#include "metadata/image_metadata.h"

#include "base/byte_order.h"
#include "base/file_io.h"
#include "base/path_text.h"

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <zlib.h>

#include <fmt/format.h>

#include "metadata/metadata_text.h"

namespace tessaweave {

namespace {

// The lengths are spelled out because a string_view made from the literal alone would end at its
// first NUL: "Exif" plus two NULs is 6 bytes, not 4.
constexpr std::string_view kJpegExifId{"Exif\0\0", 6};
constexpr std::string_view kJpegXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopId{"Photoshop 3.0\0", 14};
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kPngXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kGifXmpApplication = "XMP DataXMP";
constexpr std::string_view kCommentKey = "comment";
constexpr std::uint16_t kIptcResource = 0x0404;

// Sequential reading of one file with every length checked against its size.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) : name_(utf8_from_path(path)) {
    // Opening a FIFO would block until someone writes to it.
    try {
      require_regular_file(path);
    } catch (const FileError& e) {
      throw MetadataError(e.what());
    }
    // Through the path itself: a narrow name would be read in the ANSI code page on Windows.
    file_.open(path, std::ios::binary);
    if (!file_) throw MetadataError(fmt::format("cannot open {}: {}", name_, std::strerror(errno)));
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
      throw MetadataError(fmt::format("{} is not a regular file", name_));
    // Taken once: every later bounds check relies on this size. If the file shrinks afterwards,
    // the stream read itself fails and is reported there.
    size_ = std::filesystem::file_size(path, error);
    if (error) throw MetadataError(fmt::format("cannot read {}: {}", name_, error.message()));
  }

  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t pos() const { return pos_; }
  // Cannot wrap below zero, since read, u8 and skip call need() before they advance pos_.
  std::uint64_t remaining() const { return size_ - pos_; }

  // Throws with `what` when fewer than n bytes are left.
  void need(std::uint64_t n, std::string_view what) const {
    if (n > remaining())
      throw MetadataError(fmt::format("{}: {} runs past the end of the file at offset {} ({} bytes needed, {} left)",
                                      name_, what, pos_, n, remaining()));
  }

  std::string read(std::uint64_t n, std::string_view what) {
    // Comes before the allocation, so a length field claiming gigabytes in a small file is refused
    // without reserving that memory.
    need(n, what);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n && !file_.read(out.data(), static_cast<std::streamsize>(out.size())))
      throw MetadataError(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
    pos_ += n;
    return out;
  }

  unsigned u8(std::string_view what) {
    need(1, what);
    const auto c = file_.get();
    if (c == std::ifstream::traits_type::eof())
      throw MetadataError(fmt::format("cannot read {}: unexpected end of data", name_));
    ++pos_;
    return static_cast<unsigned>(c);
  }

  void skip(std::uint64_t n, std::string_view what) {
    // Seeking past the end of a file is no error for a stream, so the bound has to be checked
    // here.
    need(n, what);
    if (n == 0) return;
    if (!file_.seekg(static_cast<std::streamoff>(pos_ + n)))
      throw MetadataError(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
    pos_ += n;
  }

  // Also the way to move backwards: rewind() followed by skip(at) is a seek to the absolute offset
  // `at`. kept_ is not reset, so bytes read a second time count against the total again.
  void rewind() {
    file_.clear();
    if (!file_.seekg(0)) throw MetadataError(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
    pos_ = 0;
  }

  // Counts bytes kept in memory against the per-block and per-file limits; block_size
  // is the size the block reaches with these n bytes.
  void budget(std::uint64_t n, std::string_view what, std::uint64_t block_size = 0) {
    // A block read in one piece leaves block_size at 0 and is measured by n. One read in pieces
    // passes its running size: a GIF comment of 255 and then 45 bytes calls with n = 45 and
    // block_size = 300 the second time, while kept_ grows by 45 only.
    block_size = std::max(block_size, n);
    if (block_size > kMaxMetadataBlock)
      throw MetadataError(fmt::format("{}: {} is larger than the limit of {} bytes", name_, what, kMaxMetadataBlock));
    kept_ += n;
    if (kept_ > kMaxMetadataTotal)
      throw MetadataError(fmt::format("{}: the metadata blocks exceed {} bytes in total", name_, kMaxMetadataTotal));
  }

 private:
  std::string name_;
  std::ifstream file_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t kept_ = 0;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The IPTC resource (0x0404) among the Photoshop image resources of an APP13 segment;
// a damaged resource list ends the search quietly, as a missing block would.
std::optional<std::string> photoshop_iptc(std::string_view res) {
  std::size_t at = 0;
  // 12 bytes is the smallest resource: signature 4, id 2, empty padded name 2, size 4. `at` never
  // exceeds res.size(), or the subtraction would wrap.
  while (res.size() - at >= 12 && res.substr(at, 4) == "8BIM") {
    const std::uint32_t id = be16(res, at + 4);
    const std::size_t name_len = static_cast<unsigned char>(res[at + 6]);
    // The length byte is padded together with the name: an empty name takes 2 bytes, one of 3
    // characters takes 4, one of 4 characters takes 6.
    std::size_t p = at + 6 + ((name_len + 2) & ~std::size_t{1});  // Pascal name padded to even
    if (p > res.size() || res.size() - p < 4) return std::nullopt;
    const std::uint32_t size = be32(res, p);
    p += 4;
    if (size > res.size() - p) return std::nullopt;
    if (id == kIptcResource) return std::string(res.substr(p, size));
    // Data of odd size is followed by a pad byte that its size does not count.
    at = p + size + (size & 1);
    if (at > res.size()) return std::nullopt;
  }
  return std::nullopt;
}

void scan_jpeg(Reader& in, ImageMetadata& md) {
  in.skip(2, "JPEG start marker");
  bool have_comment = false;
  for (;;) {
    // Stray bytes before a marker and stuffed zeros are skipped, as libjpeg skips them.
    std::uint64_t marker_at = 0;
    unsigned marker = 0;
    do {
      while (in.u8("JPEG marker") != 0xff) {
      }
      marker_at = in.pos() - 1;
      // A marker may be preceded by any number of 0xFF fill bytes: in FF FF E1 the marker is E1,
      // and marker_at is the offset of the first FF.
      do marker = in.u8("JPEG marker");
      while (marker == 0xff);
    } while (marker == 0x00);
    if (marker == 0xda || marker == 0xd9) return;  // start of scan: the metadata lies before it
    if (marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    const std::string what = fmt::format("JPEG segment 0xFF{:02X} at offset {}", marker, marker_at);
    const std::string len_bytes = in.read(2, what);
    const std::uint32_t length = be16(len_bytes, 0);
    if (length < 2) throw MetadataError(fmt::format("{}: {} has an invalid length {}", in.name(), what, length));
    // The length counts its own two bytes, so a field of 10 leaves 8 bytes of payload. Below 2
    // this would wrap, hence the check above.
    const std::uint32_t n = length - 2;
    if (marker != 0xe1 && marker != 0xed && marker != 0xfe) {
      in.skip(n, what);
      continue;
    }
    // Charged before the read, so the limits hold before memory is taken. Segments that were
    // skipped cost nothing.
    in.budget(n, what);
    const std::string data = in.read(n, what);
    if (marker == 0xe1 && !md.exif && starts_with(data, kJpegExifId)) {
      md.exif = data.substr(kJpegExifId.size());
    } else if (marker == 0xe1 && md.xmp.empty() && starts_with(data, kJpegXmpId)) {
      md.xmp = data.substr(kJpegXmpId.size());
    } else if (marker == 0xed && !md.iptc && starts_with(data, kPhotoshopId)) {
      // When the segment holds no IPTC resource this stays nullopt, so a later APP13 segment is
      // still searched.
      md.iptc = photoshop_iptc(std::string_view(data).substr(kPhotoshopId.size()));
    } else if (marker == 0xfe && !have_comment) {
      // Some writers store the comment as a C string, its NUL included.
      md.info.emplace_back(kCommentKey, metadata_text::bytes_to_text(metadata_text::strip_trailing_nuls(data)));
      have_comment = true;
    }
  }
}

// zlib data of a PNG text chunk, refused beyond the block limit.
std::string inflate_text(const Reader& in, std::string_view data, std::string_view what) {
  // Inflates through a fixed buffer, so the output size is checked after each 16384 bytes and a
  // small chunk that expands enormously is stopped early. Each way out after inflateInit has to
  // call inflateEnd first, or zlib's state leaks.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw MetadataError(fmt::format("{}: cannot decompress {}", in.name(), what));
  std::string out;
  char buffer[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw MetadataError(fmt::format("{}: damaged compressed data in {}", in.name(), what));
    }
    out.append(buffer, sizeof buffer - zs.avail_out);
    if (out.size() > kMaxMetadataBlock) {
      inflateEnd(&zs);
      throw MetadataError(fmt::format("{}: {} decompresses to more than {} bytes", in.name(), what, kMaxMetadataBlock));
    }
    // Input used up with room left in the buffer means inflate has nothing more to give, though
    // the stream has not ended. A full buffer proves nothing, as more output may be pending, so
    // the loop goes round again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      throw MetadataError(fmt::format("{}: compressed data in {} ends early", in.name(), what));
    }
  }
  inflateEnd(&zs);
  return out;
}

// Text values lose trailing NULs: some writers count a C string's end mark in the chunk.
void png_text_chunk(const Reader& in, const std::string& what, const std::string& type, std::string_view data,
                    ImageMetadata& md) {
  using metadata_text::strip_trailing_nuls;
  const std::size_t nul = data.find('\0');
  if (type == "tEXt") {
    // Without a separator the whole chunk becomes the keyword, with an empty value; the two other
    // chunk types are refused in that case.
    if (nul == std::string_view::npos) {
      md.info.emplace_back(metadata_text::latin1_to_utf8(data), std::string());
    } else {
      md.info.emplace_back(metadata_text::latin1_to_utf8(data.substr(0, nul)),
                           metadata_text::latin1_to_utf8(strip_trailing_nuls(data.substr(nul + 1))));
    }
    return;
  }
  if (nul == std::string_view::npos)
    throw MetadataError(fmt::format("{}: {} has no keyword terminator", in.name(), what));
  std::string key = metadata_text::latin1_to_utf8(data.substr(0, nul));
  std::string_view rest = data.substr(nul + 1);
  if (type == "zTXt") {
    // One method byte stands before the zlib data and 0, deflate, is the one accepted.
    if (rest.empty() || rest[0] != 0)
      throw MetadataError(fmt::format("{}: {} uses an unknown compression method", in.name(), what));
    md.info.emplace_back(std::move(key),
                         metadata_text::latin1_to_utf8(strip_trailing_nuls(inflate_text(in, rest.substr(1), what))));
    return;
  }
  // iTXt: compression flag, method, language tag NUL, translated keyword NUL, text.
  if (rest.size() < 2) throw MetadataError(fmt::format("{}: {} is truncated", in.name(), what));
  const bool compressed = rest[0] != 0;
  const bool method_ok = rest[1] == 0;
  rest.remove_prefix(2);
  // Steps over the language tag and the translated keyword; both may be empty, but their NULs must
  // be there.
  for (int field = 0; field < 2; ++field) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) throw MetadataError(fmt::format("{}: {} is truncated", in.name(), what));
    rest.remove_prefix(end + 1);
  }
  if (compressed && !method_ok) return;  // a method nobody defines: the entry is unreadable, not the file
  std::string text = compressed ? inflate_text(in, rest, what) : std::string(rest);
  // Taken before the UTF-8 check below, so a packet with invalid bytes still reaches md.xmp though
  // it gets no entry in md.info. A valid packet ends up in both.
  if (key == kPngXmpKeyword && md.xmp.empty()) md.xmp = text;  // checked as UTF-8 where it is used
  if (metadata_text::invalid_utf8_offset(text)) return;        // not text as iTXt defines it: skipped
  text.resize(strip_trailing_nuls(text).size());
  md.info.emplace_back(std::move(key), std::move(text));
}

// Walks the chunks up to IEND. A file that stops before it fails in the next read, so a truncated
// PNG raises an error even if its metadata was already found.
void scan_png(Reader& in, ImageMetadata& md) {
  in.skip(kPngSignature.size(), "PNG signature");
  bool first = true;
  for (;;) {
    const std::uint64_t chunk_at = in.pos();
    const std::string head = in.read(8, "PNG chunk header");
    const std::uint32_t length = be32(head, 0);
    const std::string type = head.substr(4, 4);
    const std::string what = fmt::format("PNG {} chunk at offset {}", type, chunk_at);
    for (char c : type)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        throw MetadataError(fmt::format("{}: invalid PNG chunk type at offset {}", in.name(), chunk_at));
    if (length > 0x7fffffffu) throw MetadataError(fmt::format("{}: {} has an invalid length", in.name(), what));
    if (first && (type != "IHDR" || length != 13))
      throw MetadataError(fmt::format("{}: the PNG file does not start with its header chunk", in.name()));
    first = false;
    // Data and the 4-byte checksum are checked together, so the error names the chunk and the
    // reads below stay within the file.
    in.need(std::uint64_t{length} + 4, what);
    const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
    // IHDR carries no metadata, but it is read like the text chunks so that its checksum is
    // verified.
    if (!text && type != "eXIf" && type != "IHDR") {
      in.skip(std::uint64_t{length} + 4, what);  // pixels and other chunks: not read
      if (type == "IEND") return;
      continue;
    }
    in.budget(length, what);
    const std::string data = in.read(length, what);
    const std::uint32_t stored_crc = be32(in.read(4, what), 0);
    // The checksum covers the chunk type and the data, not the length field, so crc32 is continued
    // from the type into the data.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    if (crc != stored_crc) throw MetadataError(fmt::format("{}: {} has a wrong checksum", in.name(), what));
    if (text) {
      png_text_chunk(in, what, type, data, md);
    } else if (type == "eXIf" && !md.exif) {
      md.exif = data;
    }
  }
}

// Sub-blocks are a length byte of 1 to 255 followed by that many bytes; a length of 0 ends the
// chain.
void skip_sub_blocks(Reader& in, std::string_view what) {
  while (unsigned n = in.u8(what)) in.skip(n, what);
}

void scan_gif(Reader& in, ImageMetadata& md) {
  in.skip(6, "GIF header");
  const std::string screen = in.read(7, "GIF screen descriptor");
  const auto flags = static_cast<unsigned char>(screen[4]);
  // The low three bits give the table size as a power of two: 7 means 2^8 = 256 colours of 3
  // bytes, and 3 << 8 is 768.
  if (flags & 0x80) in.skip(3u << ((flags & 7) + 1), "GIF colour table");
  bool have_comment = false;
  for (;;) {
    const std::uint64_t block_at = in.pos();
    const unsigned introducer = in.u8("GIF block");
    if (introducer == 0x3b) return;  // trailer
    if (introducer == 0x2c) {
      const std::string desc = in.read(9, "GIF image descriptor");
      const auto local = static_cast<unsigned char>(desc[8]);
      if (local & 0x80) in.skip(3u << ((local & 7) + 1), "GIF colour table");
      // The LZW minimum code size, a single byte ahead of the sub-blocks. Left unread, it would be
      // taken for the first length.
      in.u8("GIF image data");
      skip_sub_blocks(in, "GIF image data");
      continue;
    }
    if (introducer != 0x21)
      throw MetadataError(fmt::format("{}: broken GIF block chain: unexpected byte 0x{:02X} at offset {}", in.name(),
                                      introducer, block_at));
    const unsigned label = in.u8("GIF extension");
    if (label == 0xff) {
      const unsigned id_len = in.u8("GIF application extension");
      const std::string id = in.read(id_len, "GIF application extension");
      if (id != kGifXmpApplication) {
        skip_sub_blocks(in, "GIF application extension");
        continue;
      }
      // The packet is stored raw: its own bytes double as sub-block lengths, and a
      // "magic trailer" (01 FF FE ... 01 00) brings the chain back to a terminator.
      std::string raw;
      for (;;) {
        const unsigned n = in.u8("GIF XMP data");
        // Length bytes are kept as well, since here they are characters of the packet.
        raw += static_cast<char>(n);
        if (n == 0) break;
        in.budget(n + 1, "GIF XMP data", raw.size() + n);
        raw += in.read(n, "GIF XMP data");
      }
      const std::size_t trailer = raw.find("\x01\xff\xfe");
      // Cuts at the start of the magic trailer. A packet without one loses just the terminating 0
      // that ended the loop, so raw is never empty here.
      raw.resize(trailer == std::string::npos ? raw.size() - 1 : trailer);
      if (md.xmp.empty()) md.xmp = std::move(raw);
    } else if (label == 0xfe) {
      std::string comment;
      while (unsigned n = in.u8("GIF comment extension")) {
        in.budget(n, "GIF comment extension", comment.size() + n);
        comment += in.read(n, "GIF comment extension");
      }
      // Later comments are still read to their end, which keeps the block chain in step, and then
      // dropped.
      if (!have_comment) md.info.emplace_back(kCommentKey, metadata_text::bytes_to_text(comment));
      have_comment = true;
    } else {
      skip_sub_blocks(in, "GIF extension");
    }
  }
}

void scan_webp(Reader& in, ImageMetadata& md) {
  const std::string head = in.read(12, "WebP header");
  // The size field does not count the 8 bytes before and including itself: a value of 100 puts the
  // end of the container at offset 108. Bytes behind that are ignored.
  const std::uint64_t riff_end = 8 + std::uint64_t{le32(head, 4)};
  if (riff_end > in.size())
    throw MetadataError(
        fmt::format("{}: the WebP container claims {} bytes but the file has {}", in.name(), riff_end, in.size()));
  while (riff_end - in.pos() >= 8) {
    const std::string chunk = in.read(8, "WebP chunk header");
    const std::string type = chunk.substr(0, 4);
    const std::uint32_t size = le32(chunk, 4);
    const std::string what = fmt::format("WebP {} chunk at offset {}", type, in.pos() - 8);
    if (size > riff_end - in.pos())
      throw MetadataError(fmt::format("{}: {} runs past the end of the container", in.name(), what));
    if ((type == "EXIF" && !md.exif) || (type == "XMP " && md.xmp.empty())) {
      in.budget(size, what);
      std::string data = in.read(size, what);
      if (type == "XMP ") {
        md.xmp = std::move(data);
      } else {
        // Some writers put the JPEG identifier before the TIFF header. It is removed so that
        // md.exif begins with the TIFF header, as it does for JPEG.
        md.exif = starts_with(data, kJpegExifId) ? data.substr(kJpegExifId.size()) : std::move(data);
      }
    } else {
      in.skip(size, what);
    }
    // Chunks are padded to even length: one of 5 bytes is followed by a pad byte its size does not
    // count. The last chunk may lack it at the end of the container.
    if ((size & 1) && in.pos() < riff_end) in.skip(1, what);
  }
}

// Two magic bytes are not enough to call a file a BMP or an ICO: a text file may begin
// with "BM". What the image layer would refuse to decode is no image here either.
[[noreturn]] void not_an_image(const Reader& in, std::string_view format, std::string_view why) {
  throw MetadataError(
      fmt::format("{} is not an image in a supported format (JPEG, PNG, GIF, WebP, BMP or ICO): read as {}, {}",
                  in.name(), format, why));
}

bool valid_bit_count(std::uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A TIFF file keeps its metadata as tags of its first directory: the XMP packet in tag
// 700, the descriptions (ImageDescription, the XP tags) among the others. The EXIF block
// handed on is that directory alone, rebuilt with its values beside it: in the file they
// may lie anywhere (often behind the pixels), and the tags that point elsewhere in the
// file (strips, tiles, sub-directories) are left out.
void scan_tiff(Reader& in, ImageMetadata& md) {
  const std::string head = in.read(8, "TIFF header");
  const bool little = head[0] == 'I';
  const auto u16 = [little](std::string_view b, std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  const auto u32 = [little](std::string_view b, std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  const std::uint64_t ifd = u32(head, 4);
  if (ifd < 8 || ifd > in.size()) not_an_image(in, "TIFF", "the first directory lies outside the file");
  // skip() counts from the current position, so going back to 0 first makes it a seek to the
  // absolute offset.
  in.rewind();
  in.skip(ifd, "TIFF directory");
  const std::uint32_t count = u16(in.read(2, "TIFF directory"), 0);
  const std::string entries = in.read(12ull * count, "TIFF directory");
  // Bytes per element, indexed by the entry's field type. Types beyond the table have no known
  // size, so their entries are passed over below.
  constexpr std::uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  // Their values are offsets into the original file, or lengths that go with such offsets. In the
  // rebuilt block they would lead to unrelated bytes.
  constexpr std::uint32_t kPointers[] = {273, 279, 324, 325, 330, 513, 514, 0x8769, 0x8825, 0xA005};
  struct Kept {
    std::string entry;  // tag, type, count: 8 bytes as in the file
    std::string value;
  };
  std::vector<Kept> kept;
  std::uint64_t values = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view e = std::string_view(entries).substr(12ull * i, 12);
    const std::uint32_t tag = u16(e, 0), type = u16(e, 2);
    const std::uint64_t n = u32(e, 4);
    if (type == 0 || type >= std::size(kTypeSize)) continue;
    if (std::find(std::begin(kPointers), std::end(kPointers), tag) != std::end(kPointers)) continue;
    // 64-bit, so even the largest 32-bit count times 8 cannot overflow.
    const std::uint64_t size = n * kTypeSize[type];
    const std::string what = fmt::format("TIFF tag {} of {} bytes", tag, size);
    if (size > kMaxMetadataBlock) throw MetadataError(fmt::format("{}: {} is larger than the limit", in.name(), what));
    std::string value;
    // TIFF keeps a value of up to 4 bytes in the entry itself and otherwise stores its offset
    // there: two 2-byte numbers fit, three take 6 bytes and lie elsewhere.
    if (size <= 4) {
      value = std::string(e.substr(8, static_cast<std::size_t>(size)));
    } else {
      const std::uint64_t at = u32(e, 8);
      if (at > in.size()) throw MetadataError(fmt::format("{}: {} points past the end of the file", in.name(), what));
      // Charged for each entry, so many entries that point at the same bytes still run into the
      // total limit.
      in.budget(size, what);
      in.rewind();
      in.skip(at, what);
      value = in.read(size, what);
    }
    if (tag == 700) {
      if (md.xmp.empty()) md.xmp = std::move(value);
      continue;
    }
    // Values in the rebuilt block start at even offsets, so each is counted with its padding.
    // Inline values are added too, which makes the sum an upper bound on what is written.
    values += (value.size() + 1) & ~std::uint64_t{1};
    kept.push_back({std::string(e.substr(0, 8)), std::move(value)});
  }
  // Header 8, entry count 2, 12 per entry, next-directory offset 4: with two entries the values
  // start at offset 38.
  const std::uint64_t directory_end = 8 + 2 + 12ull * kept.size() + 4;
  // Too large as a whole: the file counts as having no EXIF instead of being refused, and an XMP
  // packet already found is kept.
  if (directory_end + values > kMaxMetadataBlock) return;
  std::string block = head.substr(0, 4);
  const auto put16 = [&](std::uint32_t v) {
    const char b[2] = {static_cast<char>(little ? v : v >> 8), static_cast<char>(little ? v >> 8 : v)};
    block.append(b, 2);
  };
  const auto put32 = [&](std::uint64_t v) {
    for (int k = 0; k < 4; ++k) block.push_back(static_cast<char>(v >> (8 * (little ? k : 3 - k))));
  };
  put32(8);
  put16(static_cast<std::uint32_t>(kept.size()));
  std::uint64_t data_at = directory_end;
  // Entries keep their order from the file. This loop assigns the offsets and the last loop writes
  // the values, so both must visit them in the same order with the same padding: values of 5 and
  // 10 bytes starting at 38 lie at 38 and 44, and the block ends at 54.
  for (const Kept& k : kept) {
    block += k.entry;
    if (k.value.size() <= 4) {
      block += k.value;
      // An inline value fills the front of the 4-byte field in either byte order, and the rest is
      // zero.
      block.append(4 - k.value.size(), '\0');
    } else {
      put32(data_at);
      data_at += (k.value.size() + 1) & ~std::size_t{1};
    }
  }
  // Offset 0 ends the chain: no further directory follows.
  put32(0);
  for (const Kept& k : kept) {
    if (k.value.size() <= 4) continue;
    block += k.value;
    if (k.value.size() & 1) block.push_back('\0');
  }
  if (!kept.empty()) md.exif = std::move(block);
}

// Reads the 14-byte file header with the DIB header size behind it, then just the fields that
// decide whether this is a bitmap. Nothing is stored, as a BMP yields no metadata here.
void check_bmp(Reader& in) {
  if (in.size() < 18) not_an_image(in, "BMP", "too short");
  const std::string file_header = in.read(18, "BMP header");
  const std::uint32_t dib = le32(file_header, 14);
  // BITMAPCOREHEADER, the two OS/2 2.x sizes, BITMAPINFOHEADER and its V2 to V5 successors.
  constexpr std::uint32_t kKnownSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kKnownSizes), std::end(kKnownSizes), dib) == std::end(kKnownSizes))
    not_an_image(in, "BMP", fmt::format("unknown DIB header size {}", dib));
  // The 4 bytes of the size field, which dib includes, have been read already: a header of 40
  // needs 36 more.
  if (in.remaining() < dib - 4) not_an_image(in, "BMP", "truncated DIB header");
  // The 12-byte header has 16-bit width and height, 8 bytes in all with planes and bit count; the
  // others use 32-bit ones and need 12.
  const std::string info = in.read(dib == 12 ? 8 : 12, "BMP header");
  std::uint32_t planes = 0;
  std::uint32_t bits = 0;
  bool size_ok = false;
  if (dib == 12) {
    size_ok = le16(info, 0) > 0 && le16(info, 2) > 0;
    planes = le16(info, 4);
    bits = le16(info, 6);
  } else {
    const auto width = static_cast<std::int32_t>(le32(info, 0));
    const auto height = static_cast<std::int32_t>(le32(info, 4));
    // A negative height marks rows stored top to bottom and is valid. INT32_MIN is refused because
    // it has no positive counterpart in 32 bits.
    size_ok = width > 0 && height != 0 && height != INT32_MIN;
    planes = le16(info, 8);
    bits = le16(info, 10);
  }
  if (!size_ok) not_an_image(in, "BMP", "invalid image size");
  if (planes != 1) not_an_image(in, "BMP", fmt::format("{} colour planes", planes));
  if (!valid_bit_count(bits)) not_an_image(in, "BMP", fmt::format("bit count {}", bits));
}

void check_ico(Reader& in) {
  if (in.size() < 6) not_an_image(in, "ICO", "too short");
  const std::string head = in.read(6, "ICO header");
  if (le16(head, 0) != 0 || le16(head, 2) != 1) not_an_image(in, "ICO", "wrong reserved or type field");
  const std::uint32_t count = le16(head, 4);
  if (count == 0) not_an_image(in, "ICO", "no image in the directory");
  if (in.remaining() < 16ull * count) not_an_image(in, "ICO", "truncated directory");
  const std::string directory = in.read(16ull * count, "ICO directory");
  // The first byte behind the directory: with two entries, 6 + 32 = 38. Image data placed earlier
  // would overlap the directory.
  const std::uint64_t data_start = 6 + 16ull * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view entry = std::string_view(directory).substr(16ull * i, 16);
    const std::uint32_t planes = le16(entry, 4);
    const std::uint32_t bits = le16(entry, 6);
    const std::uint64_t length = le32(entry, 8);
    const std::uint64_t offset = le32(entry, 12);
    // A 0 in either field passes, as a directory may leave them unset.
    if (planes > 1 || (bits != 0 && !valid_bit_count(bits)))
      not_an_image(in, "ICO", fmt::format("entry {} has {} planes and bit count {}", i + 1, planes, bits));
    // offset > in.size() must be tested before the subtraction, which would wrap otherwise. At
    // least 8 bytes are required because that many are read below to recognise the content.
    if (length < 8 || offset < data_start || offset > in.size() || length > in.size() - offset)
      not_an_image(in, "ICO", fmt::format("entry {} points outside the file", i + 1));
    // Each entry holds a PNG or a BITMAPINFOHEADER-led bitmap.
    in.rewind();
    in.skip(offset, "ICO entry");
    const std::string start = in.read(8, "ICO entry");
    if (!starts_with(start, kPngSignature) && le32(start, 0) != 40)
      not_an_image(in, "ICO", fmt::format("entry {} holds neither a PNG nor a bitmap", i + 1));
  }
}

ImageFormat detect_format(Reader& in) {
  // A file shorter than the sniff length is read whole, so it gets the message about unsupported
  // formats rather than one about running past the end.
  const std::string head = in.read(std::min<std::uint64_t>(kFormatSniffBytes, in.size()), "file header");
  in.rewind();
  if (const auto format = sniff_format(head)) return *format;
  throw MetadataError(
      fmt::format("{} is not an image in a supported format (JPEG, PNG, GIF, WebP, BMP or ICO)", in.name()));
}

}  // namespace

// Tells what the format can supply, not whether this file has EXIF: these are the formats whose
// scans can set md.exif.
bool ImageMetadata::has_exif_access() const {
  return format == ImageFormat::JPEG || format == ImageFormat::PNG || format == ImageFormat::WEBP ||
         format == ImageFormat::TIFF;
}

// With duplicate keys, as a PNG may have, the first in file order is returned. The pointer refers
// into `info` and is invalid once that vector changes or is destroyed.
const std::string* ImageMetadata::info_value(std::string_view key) const {
  for (const auto& [k, v] : info)
    if (k == key) return &v;
  return nullptr;
}

// Each scan expects the Reader at offset 0, where detect_format leaves it.
ImageMetadata read_image_metadata(const std::filesystem::path& path) {
  ImageMetadata md;
  Reader in(path);
  md.format = detect_format(in);
  switch (md.format) {
    case ImageFormat::JPEG:
      scan_jpeg(in, md);
      break;
    case ImageFormat::PNG:
      scan_png(in, md);
      break;
    case ImageFormat::GIF:
      scan_gif(in, md);
      break;
    case ImageFormat::WEBP:
      scan_webp(in, md);
      break;
    case ImageFormat::BMP:
      check_bmp(in);
      break;
    case ImageFormat::ICO:
      check_ico(in);
      break;
    case ImageFormat::TIFF:
      scan_tiff(in, md);
      break;
  }
  return md;
}

// Splits the block into datasets in stored order, repeated ones included. A dataset is the marker
// 0x1C, record, number, a 2-byte size and the value; one malformed dataset makes the whole block
// throw.
std::vector<IptcDataset> parse_iptc(std::string_view iptc) {
  std::vector<IptcDataset> out;
  std::size_t at = 0;
  while (at < iptc.size()) {
    // Just zeros from here on. Any other byte sends the data on to the checks below, so zeros
    // between two datasets are an error.
    if (iptc.find_first_not_of('\0', at) == std::string_view::npos) break;  // padding
    if (iptc.size() - at < 5) throw MetadataError("IPTC block is truncated");
    if (static_cast<unsigned char>(iptc[at]) != 0x1c)
      throw MetadataError(fmt::format("IPTC block has no dataset marker at offset {}", at));
    IptcDataset d;
    d.record = static_cast<unsigned char>(iptc[at + 1]);
    d.dataset = static_cast<unsigned char>(iptc[at + 2]);
    std::uint64_t size = be16(iptc, at + 3);
    at += 5;
    // With a size field of 0x8004 the next 4 bytes are the length: 00 01 00 00 gives 65536. More
    // than 4 length bytes are refused, which keeps the value within 32 bits.
    if (size & 0x8000) {  // extended dataset: the next (size & 0x7fff) bytes hold the length
      const std::size_t n = size & 0x7fff;
      if (n > 4 || iptc.size() - at < n) throw MetadataError("IPTC block has an invalid extended length");
      size = 0;
      for (std::size_t i = 0; i < n; ++i) size = (size << 8) | static_cast<unsigned char>(iptc[at + i]);
      at += n;
    }
    // Compared with what is left rather than as at + size; `at` is never beyond the end here, so
    // the subtraction cannot wrap.
    if (size > iptc.size() - at) throw MetadataError("IPTC dataset runs past the end of its block");
    d.value = std::string(iptc.substr(at, size));
    at += size;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tessaweave
