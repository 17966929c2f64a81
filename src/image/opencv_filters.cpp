/*
 * Applies one named effect to a BGR picture, with the public function turning OpenCV's exceptions
 * into ImageError around a helper that picks the effect.
 */
#include "image/opencv_filters.h"

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/pixels.h"

namespace tessaweave {

namespace {

cv::Mat filtered_bgr(const cv::Mat& src, const std::string& filter_type) {
  cv::Mat out;
  if (filter_type == "blur") {
    cv::GaussianBlur(src, out, cv::Size(15, 15), 0);
  } else if (filter_type == "sharpen") {
    // The weights sum to 1 (9 - 8), so flat areas keep their value while edges gain contrast.
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 9, -1, -1, -1, -1);
    cv::filter2D(src, out, -1, kernel);
  } else if (filter_type == "edge") {
    cv::Mat edges;
    cv::Canny(src, edges, 100, 200);
    cv::cvtColor(edges, out, cv::COLOR_GRAY2BGR);
  } else if (filter_type == "grayscale") {
    cv::Mat grey;
    cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  } else {
    // Shares the input's pixels, so writing to the result changes the source too.
    out = src;
  }
  return out;
}

}  // namespace

cv::Mat apply_opencv_filter(const cv::Mat& bgr, const std::string& filter_type) {
  try {
    return filtered_bgr(bgr, filter_type);
  } catch (const cv::Exception& e) {
    throw ImageError(fmt::format("OpenCV cannot apply the {} filter: {}", filter_type, e.what()));
  }
}

}  // namespace tessaweave
