#pragma once
// The image formats Tessaweave reads and writes, and how a format is recognised: from the
// content's first bytes (what a file is), or from a file name's extension (what a file
// should be written as). Header only, so the metadata scanner shares it without linking
// the codecs.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaweave {

enum class ImageFormat {
  JPEG,
  PNG,
  GIF,
  BMP,
  WEBP,
  ICO,
};

inline constexpr ImageFormat kAllImageFormats[] = {
    ImageFormat::JPEG, ImageFormat::PNG, ImageFormat::GIF, ImageFormat::BMP, ImageFormat::WEBP, ImageFormat::ICO,
};

// "JPEG", "PNG", "GIF", "BMP", "WEBP", "ICO".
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

// The format a file name's extension names (".jpg", ".jpeg", ".jpe", ".jfif", ".png",
// ".gif", ".bmp", ".dib", ".webp", ".ico"; any case); nullopt for any other, and for a
// dot file, which has no extension.
inline std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty() || ext == "." || ext.size() == path.filename().string().size()) return std::nullopt;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return ImageFormat::JPEG;
  if (ext == ".png") return ImageFormat::PNG;
  if (ext == ".gif") return ImageFormat::GIF;
  if (ext == ".bmp" || ext == ".dib") return ImageFormat::BMP;
  if (ext == ".webp") return ImageFormat::WEBP;
  if (ext == ".ico") return ImageFormat::ICO;
  return std::nullopt;
}

// Bytes sniff_format needs to tell every format apart.
inline constexpr std::size_t kFormatSniffBytes = 12;

// Judges the format from the first bytes (magic numbers only; the codecs and the
// metadata scanner check the rest of the header); nullopt when none of the six matches.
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
  return std::nullopt;
}

inline std::optional<ImageFormat> sniff_format(std::string_view head) {
  return sniff_format(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

}  // namespace tessaweave
