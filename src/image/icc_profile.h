#pragma once
// The embedded ICC colour profile of encoded image data: read from, and put into, the
// containers that hold one (JPEG APP2 "ICC_PROFILE" segments, however many; the PNG
// iCCP chunk; the WebP ICCP chunk). Pixels are never converted between profiles: the
// profile travels with the numbers it gives meaning to. Safe on any thread.
#include <cstdint>
#include <vector>

#include "image/image_format.h"
#include "image/pixels.h"

namespace tessaweave {

// Largest profile accepted (after decompression for PNG); a bigger one counts as none.
inline constexpr std::size_t kMaxIccProfileBytes = 16u << 20;

// The profile the data embeds, empty when there is none or its container is damaged.
// Reads only within `data`; a JPEG whose numbered segments do not make a whole profile
// counts as having none.
std::vector<std::uint8_t> read_icc_profile(ByteSpan data);

// Whether `format` can hold a profile (JPEG, PNG, WebP).
bool holds_icc_profile(ImageFormat format);

// `encoded`, as our encoders write it, with `profile` embedded where its format keeps one
// (a JPEG's segments after its JFIF header, a PNG's iCCP chunk after IHDR, a WebP's ICCP
// chunk in an extended header); unchanged when the profile is empty or the format holds
// none. Throws ImageError for a profile too large for the format.
std::vector<std::uint8_t> embed_icc_profile(std::vector<std::uint8_t> encoded, ImageFormat format,
                                            const std::vector<std::uint8_t>& profile);

}  // namespace tessaweave
