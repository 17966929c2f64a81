// The imgproc module: OpenCV's resizing and the filters, loaded on first use (see
// platform/program_module.h). The program reaches it through imgproc.cpp.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/detail/imgproc_module.h"
#include "image/opencv_filters.h"
#include "platform/program_module.h"

namespace tessaweave::detail {

namespace {

// Wraps the plane's memory without copying, so writes to the Mat reach the caller's pixels.
cv::Mat view(const Plane& p) { return cv::Mat(p.height, p.width, CV_8UC(p.channels), p.data, p.stride); }

// Exceptions must stop here, since the functions in the table are noexcept: a failure travels back
// as false and a text.
template <typename Work>
bool guarded(std::string& error, Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown failure in OpenCV";
  }
  return false;
}

bool resize(const Plane& from, const Plane& to, Interpolation how, std::string& error) noexcept {
  return guarded(error, [&] {
    // Indexed by the value of Interpolation, so the order must match that enum.
    static constexpr int kFlags[] = {cv::INTER_NEAREST_EXACT, cv::INTER_AREA, cv::INTER_LANCZOS4};
    cv::Mat target = view(to);
    // The target already has the requested size; with the same channel layout as the source,
    // OpenCV writes into its memory instead of allocating.
    cv::resize(view(from), target, target.size(), 0, 0, kFlags[static_cast<int>(how)]);
  });
}

bool filter(const Plane& rgb, const Plane& out, const std::string& name, std::string& error) noexcept {
  return guarded(error, [&] {
    cv::Mat bgr;
    cv::cvtColor(view(rgb), bgr, cv::COLOR_RGB2BGR);
    // The filter works on BGR, OpenCV's usual order, hence the swap before and after.
    const cv::Mat result = apply_opencv_filter(bgr, name);
    cv::Mat target = view(out);
    cv::cvtColor(result, target, cv::COLOR_BGR2RGB);
  });
}

constexpr ImgprocModule kModule{TW_VERSION, ImgprocModule::kLayout, &resize, &filter};

}  // namespace

}  // namespace tessaweave::detail

TW_MODULE_ENTRY const tessaweave::detail::ImgprocModule* tessaweave_imgproc_module() {
  return &tessaweave::detail::kModule;
}
