#pragma once
// ImageProcessor: the utility library's image operations on files (thumbnail,
// watermark, the application icon, filters, resizing, image facts).
//
// A stateless collection of static operations; it is never instantiated. Each
// operation does its whole job, catches every failure inside it, logs one line on the
// application log (Arabic texts) and returns a plain result: true when the output file
// was written, false (or an empty map) on failure. The operations share no state and
// may run on any thread, several at once: the application calls create_icon on the UI
// thread at start-up and get_image_info on the folder monitor's thread.
#include <array>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tessaweave {

class ImageProcessor final {
 public:
  ImageProcessor() = delete;

  struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
  };
  using Rgb = std::array<int, 3>;
  // Origin of drawn text: the point that is (0, 0) when the text is measured.
  struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
  };

  static bool create_thumbnail(const std::string& image_path, const std::string& output_path, Size size = {200, 200});
  static bool add_watermark(const std::string& image_path, const std::string& output_path,
                            const std::string& watermark_text, const std::string& position = "bottom-right",
                            int font_size = 36, double opacity = 0.5);
  static bool create_icon(const std::string& output_path, Size size = {256, 256}, Rgb bg_color = {33, 150, 243},
                          const std::string& text = "FM");
  static bool apply_filter(const std::string& image_path, const std::string& output_path,
                           const std::string& filter_type = "blur");
  static bool resize_image(const std::string& image_path, const std::string& output_path, int width, int height,
                           bool maintain_aspect = true);
  // The image facts: format, mode, size [w, h], width, height, file_size, in this
  // order; an empty object on failure. Reads the header only.
  static nlohmann::ordered_json get_image_info(const std::string& image_path);

  // Shrink to fit: the size a picture of `source` takes inside `box`, aspect ratio
  // kept, never enlarged; the free side is the neighbouring whole number whose ratio is
  // closer to the source's (the lower one on a tie), at least 1.
  static Size shrink_to_fit(Size source, Size box);
  // Where text with a measured box of text_size goes on an image of image_size.
  static Point watermark_origin(const std::string& position, Size image_size, Size text_size);
};

}  // namespace tessaweave
