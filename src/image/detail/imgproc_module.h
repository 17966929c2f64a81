#pragma once
// What the imgproc module (OpenCV's core and imgproc, behind imgproc_module.cpp) hands
// the program: resizing and the filters on pixels the program owns. Nothing is thrown
// and nothing is allocated across; failures come back as text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaweave::detail {

inline constexpr const char* kImgprocModule = "tessaweave-imgproc";
inline constexpr const char* kImgprocModuleEntry = "tessaweave_imgproc_module";

// 8-bit pixels, `channels` interleaved, rows `stride` bytes apart.
struct Plane {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::size_t stride = 0;
  std::uint8_t* data = nullptr;
};

enum class Interpolation : int { nearest_exact, area, lanczos4 };

struct ImgprocModule {
  static constexpr std::uint64_t kLayout = 2;  // raised with every change below
  const char* version;                         // TW_VERSION of the build that made the module
  std::uint64_t layout;                        // kLayout of that build
  // `from` resized into `to` (same channels). False with `error` set on failure.
  bool (*resize)(const Plane& from, const Plane& to, Interpolation how, std::string& error) noexcept;
  // "blur", "sharpen", "edge" or "grayscale" from RGB `rgb` into RGB `out` of its size;
  // any other name copies.
  bool (*filter)(const Plane& rgb, const Plane& out, const std::string& name, std::string& error) noexcept;
};

}  // namespace tessaweave::detail
