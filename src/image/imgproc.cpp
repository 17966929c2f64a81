/*
 * Hands pixel buffers to a separately loaded OpenCV module and turns its failures into ImageError.
 * Resizing and filtering both go through imgproc_module, which fetches the module's function
 * table, and plane_of, which describes a buffer without copying it.
 */
#include "image/imgproc.h"

#include <fmt/format.h>

#include "platform/program_module.h"

namespace tessaweave {

namespace {

const detail::ImgprocModule& imgproc_module() {
  // A static whose initialiser throws stays uninitialised, so a failed lookup is tried again on
  // the next call; a successful one is kept.
  static const detail::ImgprocModule* const module = [] {
    try {
      return &platform::program_module_table<detail::ImgprocModule>(detail::kImgprocModule,
                                                                    detail::kImgprocModuleEntry);
    } catch (const std::exception& e) {
      throw ImageError(fmt::format("resizing and filters are not available: {}", e.what()));
    }
  }();
  return *module;
}

// The Plane only borrows the memory, so the Pixels must outlive it.
detail::Plane plane_of(const Pixels& p) {
  return {p.width, p.height, p.channels(), p.stride(), const_cast<std::uint8_t*>(p.data.data())};
}

}  // namespace

void opencv_resize(const Pixels& from, Pixels& to, Interpolation how) {
  std::string error;
  if (!imgproc_module().resize(plane_of(from), plane_of(to), how, error)) {
    throw ImageError(fmt::format("cannot resize to {}x{}: {}", to.width, to.height, error));
  }
}

std::optional<std::string> imgproc_module_problem() {
  try {
    imgproc_module();
    return std::nullopt;
  } catch (const std::exception& e) {
    return e.what();
  }
}

Pixels apply_opencv_filter(const Pixels& rgb, const std::string& filter_type) {
  if (rgb.mode != "RGB") throw ImageError("the filters need RGB pixels");
  Pixels out = make_pixels(rgb.width, rgb.height, "RGB", "filter");
  std::string error;
  if (!imgproc_module().filter(plane_of(rgb), plane_of(out), filter_type, error)) throw ImageError(error);
  return out;
}

}  // namespace tessaweave
