#include "image/resample.h"

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tessaweave {

namespace {

cv::Mat view(const Pixels& p) {
  return cv::Mat(p.height, p.width, CV_8UC(p.channels()), const_cast<std::uint8_t*>(p.data.data()), p.stride());
}

}  // namespace

Pixels resample(const Pixels& in, int width, int height) {
  check_pixel_bound(width, height, fmt::format("a {}x{} resize", width, height));
  if (in.width == width && in.height == height) return in;
  Pixels out = make_pixels(width, height, in.mode, "resize");
  out.palette = in.palette;
  try {
    cv::Mat target = view(out);
    const cv::Mat source = view(in);
    if (in.mode == "P" || in.mode == "1") {
      cv::resize(source, target, target.size(), 0, 0, cv::INTER_NEAREST_EXACT);
      return out;
    }
    const int mid_w = in.width > 2 * width ? 2 * width : in.width;
    const int mid_h = in.height > 2 * height ? 2 * height : in.height;
    cv::Mat reduced = source;
    if (mid_w != in.width || mid_h != in.height)
      cv::resize(source, reduced, cv::Size(mid_w, mid_h), 0, 0, cv::INTER_AREA);
    cv::resize(reduced, target, target.size(), 0, 0, cv::INTER_LANCZOS4);
  } catch (const cv::Exception& e) {
    throw ImageError(fmt::format("cannot resize to {}x{}: {}", width, height, e.what()));
  }
  return out;
}

}  // namespace tessaweave
