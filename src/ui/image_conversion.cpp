/*
 * Turns the core's RGBA bytes into a QImage, after checking that size and buffer agree.
 */
#include "ui/image_conversion.h"

#include <cstddef>
#include <limits>

namespace tessaweave {

QImage to_qimage(const RgbaImage& image) {
  if (image.empty()) return {};
  const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  // Dividing avoids a width * height * 4 that could overflow: 10 x 5 needs 200 / 40 == 5 with
  // remainder 0.
  if (row_bytes > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max()) ||
      image.pixels.size() / row_bytes != static_cast<std::size_t>(image.height) ||
      image.pixels.size() % row_bytes != 0) {
    return {};
  }
  // The view only borrows the pixels; the copy is what may outlive `image`.
  const QImage view(image.pixels.data(), image.width, image.height, static_cast<qsizetype>(row_bytes),
                    QImage::Format_RGBA8888);
  return view.copy();
}

}  // namespace tessaweave
