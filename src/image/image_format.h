#pragma once
// The image formats Tessaweave reads and writes, and how a format is recognised: from the
// content's first bytes (what a file is), or from a file name's extension (what a file
// should be written as, and which files the program looks at at all: kExtensionTable).
// Header only, so the metadata scanner shares it without linking the codecs.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_names.h"

namespace tessaweave {

enum class ImageFormat {
  JPEG,
  PNG,
  GIF,
  BMP,
  WEBP,
  ICO,
  // Read wherever the others are; written only when asked for by name (no extension of
  // kExtensionTable names it).
  TIFF,
};

inline constexpr ImageFormat kAllImageFormats[] = {
    ImageFormat::JPEG, ImageFormat::PNG, ImageFormat::GIF,  ImageFormat::BMP,
    ImageFormat::WEBP, ImageFormat::ICO, ImageFormat::TIFF,
};

// "JPEG", "PNG", "GIF", "BMP", "WEBP", "ICO", "TIFF".
constexpr const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::JPEG:
      return "JPEG";
    case ImageFormat::PNG:
      return "PNG";
    case ImageFormat::GIF:
      return "GIF";
    case ImageFormat::BMP:
      return "BMP";
    case ImageFormat::WEBP:
      return "WEBP";
    case ImageFormat::ICO:
      return "ICO";
    case ImageFormat::TIFF:
      return "TIFF";
  }
  return "?";
}

// Upper-case format name to format; nullopt for an unknown name.
constexpr std::optional<ImageFormat> format_from_name(std::string_view name) {
  for (const auto format : kAllImageFormats) {
    if (name == format_name(format)) return format;
  }
  return std::nullopt;
}

// Where the program looks at a file name's extension. Each use has its own column in
// kExtensionTable, so the differences between them stand side by side.
enum class ExtensionUse : unsigned {
  // The image utilities (`tessaweave-cli thumbnail`, `resize`, ...) choose the output's
  // format by it: every spelling an image program writes, .jpe, .jfif and .dib included.
  named_output = 1u << 0,
  // The intake takes the file in: the formats the panel extension drops.
  intake = 1u << 1,
  // `tessaweave-cli run` watches for it, and so does the window when config.json names no
  // file types: the same as the intake, since a file the intake leaves out is not worth
  // waking for.
  watched = 1u << 2,
  // The write-back encodes the result in it: every format the intake takes in, in the
  // format the file's own extension names.
  write_back = 1u << 3,
  // The controller logs the "Image info" line for it: the five long-established formats;
  // WEBP and ICO files are edited like the rest but get no facts line.
  image_facts = 1u << 4,
};

constexpr unsigned operator|(ExtensionUse a, ExtensionUse b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, ExtensionUse b) { return a | static_cast<unsigned>(b); }

struct ExtensionRow {
  std::string_view extension;  // lower case, with its dot
  ImageFormat format;
  unsigned uses;  // ExtensionUse bits
};

namespace detail {
inline constexpr unsigned kPanelFormat =
    ExtensionUse::named_output | ExtensionUse::intake | ExtensionUse::watched | ExtensionUse::write_back;
inline constexpr unsigned kOutputOnly = static_cast<unsigned>(ExtensionUse::named_output);
}  // namespace detail

// Every extension the program knows, in the order the lists made from it keep (the
// window's default file types in config.json among them).
inline constexpr ExtensionRow kExtensionTable[] = {
    {".jpg", ImageFormat::JPEG, detail::kPanelFormat | ExtensionUse::image_facts},
    {".jpeg", ImageFormat::JPEG, detail::kPanelFormat | ExtensionUse::image_facts},
    {".png", ImageFormat::PNG, detail::kPanelFormat | ExtensionUse::image_facts},
    {".gif", ImageFormat::GIF, detail::kPanelFormat | ExtensionUse::image_facts},
    {".bmp", ImageFormat::BMP, detail::kPanelFormat | ExtensionUse::image_facts},
    {".webp", ImageFormat::WEBP, detail::kPanelFormat},
    {".ico", ImageFormat::ICO, detail::kPanelFormat},
    {".jpe", ImageFormat::JPEG, detail::kOutputOnly},
    {".jfif", ImageFormat::JPEG, detail::kOutputOnly},
    {".dib", ImageFormat::BMP, detail::kOutputOnly},
};

// The format `path`'s extension names (any case) where the table gives it `use`; nullopt
// for any other extension, and for a name without one (a dot file has none).
inline std::optional<ImageFormat> format_for(const std::filesystem::path& path, ExtensionUse use) {
  const std::string ext = file_extension(path);
  for (const ExtensionRow& row : kExtensionTable) {
    if (row.extension == ext && (row.uses & static_cast<unsigned>(use)) != 0) return row.format;
  }
  return std::nullopt;
}

inline bool has_extension_for(const std::filesystem::path& path, ExtensionUse use) {
  return format_for(path, use).has_value();
}

// The extensions with `use`, in table order.
inline std::vector<std::string> extensions_for(ExtensionUse use) {
  std::vector<std::string> out;
  for (const ExtensionRow& row : kExtensionTable) {
    if ((row.uses & static_cast<unsigned>(use)) != 0) out.emplace_back(row.extension);
  }
  return out;
}

// The format an image utility writes for an output file name.
inline std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  return format_for(path, ExtensionUse::named_output);
}

// Bytes sniff_format needs to tell every format apart.
inline constexpr std::size_t kFormatSniffBytes = 12;

// Judges the format from the first bytes (magic numbers only; the codecs and the
// metadata scanner check the rest of the header); nullopt when none of the seven matches.
inline std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> head) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts("\xFF\xD8\xFF")) return ImageFormat::JPEG;
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::PNG;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::GIF;
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::WEBP;
  if (starts("BM")) return ImageFormat::BMP;
  if (starts(std::string_view("\0\0\1\0", 4))) return ImageFormat::ICO;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::TIFF;
  return std::nullopt;
}

inline std::optional<ImageFormat> sniff_format(std::string_view head) {
  return sniff_format(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

}  // namespace tessaweave
