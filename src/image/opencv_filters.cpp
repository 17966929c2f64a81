#include "image/opencv_filters.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tessaweave {

namespace {

cv::Mat filtered_bgr(const cv::Mat& src, const std::string& filter_type) {
  cv::Mat out;
  if (filter_type == "blur") {
    cv::GaussianBlur(src, out, cv::Size(15, 15), 0);
  } else if (filter_type == "sharpen") {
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

void apply_opencv_filter(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::string& filter_type) {
  // Our own decoder checks the file first: it refuses non-images, folders, pictures
  // over the pixel bound and damaged data, which OpenCV would read with only a warning
  // (a truncated JPEG comes back grey-filled). A JPEG is checked at reduced scale.
  (void)Image::decode_file(input, 1, 1);
  try {
    const cv::Mat src = cv::imread(input.string(), cv::IMREAD_COLOR);
    if (src.empty()) throw ImageError(fmt::format("OpenCV cannot read the image {}", input.string()));
    const cv::Mat result = filtered_bgr(src, filter_type);
    if (!cv::imwrite(output.string(), result))
      throw ImageError(fmt::format("OpenCV could not write {}", output.string()));
  } catch (const cv::Exception& e) {
    throw ImageError(fmt::format("OpenCV failed on {}: {}", input.string(), e.msg));
  }
}

}  // namespace tessaweave
