#pragma once
// The one place where OpenCV's filters are defined: those of ImageProcessor::apply_filter
// (reached through the imgproc module, see image/imgproc.h) and of the reference edit
// service. OpenCV's exceptions become ImageError here. Safe on any thread.
#include <opencv2/core.hpp>
#include <string>

namespace tessaweave {

// "blur", "sharpen", "edge" or "grayscale" on 8-bit BGR, giving 8-bit BGR; any other
// name leaves the pixels as they are.
cv::Mat apply_opencv_filter(const cv::Mat& bgr, const std::string& filter_type);

}  // namespace tessaweave
