#pragma once
// OpenCV's resizing and filters on our pixels, in the imgproc module that is loaded the
// first time one is asked for. Safe on any thread; failures, a missing module among them,
// are thrown as ImageError.
#include <optional>
#include <string>

#include "image/detail/imgproc_module.h"
#include "image/pixels.h"

namespace tessaweave {

using detail::Interpolation;

// `from` resized into `to`, which has its size and the same layout already.
void opencv_resize(const Pixels& from, Pixels& to, Interpolation how);

// Why the module cannot be used (missing, not loadable, of another build), as the text
// of the error its work would fail with; nullopt when it can. Loads it when it is not
// loaded yet.
std::optional<std::string> imgproc_module_problem();

// "blur", "sharpen", "edge" or "grayscale" on "RGB" pixels, giving "RGB"; any other name
// leaves them as they are.
Pixels apply_opencv_filter(const Pixels& rgb, const std::string& filter_type);

}  // namespace tessaweave
