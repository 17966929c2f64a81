#pragma once
// The one place where pixels from the core become a QImage. Any thread: QImage is
// reentrant, so workers convert before they post and the UI thread only wraps the
// result in a pixmap.
#include <QImage>

#include "image/rgba_image.h"

namespace tessaweave {

// A deep copy of `image` as Format_RGBA8888; a null QImage when the image is empty or
// its pixel buffer does not hold width * height * 4 bytes.
QImage to_qimage(const RgbaImage& image);

}  // namespace tessaweave
