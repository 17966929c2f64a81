#pragma once
// The one place where OpenCV is called: the filters of ImageProcessor::apply_filter.
// OpenCV's exceptions become ImageError here. Safe on any thread.
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

#include "image/image_io.h"

namespace tessaweave {

// Reads `input` as 8-bit BGR (OpenCV's default colour read), applies `filter_type`
// ("blur", "sharpen", "edge", "grayscale"; any other name leaves the pixels as they
// are) and writes the result to `output` with OpenCV's defaults for the output's
// extension. Throws ImageError on any failure.
// The same filters on pixels in memory: 8-bit BGR in, 8-bit BGR out.
cv::Mat apply_opencv_filter(const cv::Mat& bgr, const std::string& filter_type);

void apply_opencv_filter(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::string& filter_type);

}  // namespace tessaweave
