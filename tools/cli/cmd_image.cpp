// tessaweave-cli image subcommands over ImageProcessor: info, thumbnail, watermark,
// icon, filter and resize. Each takes the operation's own defaults. The operation's
// log line is the command's output: the success line on stdout, the error line on
// stderr with exit status 1.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "command_registry.h"
#include "image/image_processor.h"
#include "log/logger.h"

namespace {

using tessaweave::ImageProcessor;
using tessaweave::path_from_utf8;

constexpr const char* kInfoHelp = "Show an image's facts: format, mode, size, width, height, file size (header only)";
constexpr const char* kThumbnailHelp = "Shrink an image to fit a box (aspect ratio kept, never enlarged)";
constexpr const char* kWatermarkHelp = "Stamp a white text watermark on an image";
constexpr const char* kIconHelp = "Draw the application icon (an ICO file, whatever the extension)";
constexpr const char* kFilterHelp =
    "Apply an OpenCV filter: blur, sharpen, edge or grayscale (any other name rewrites the image unchanged)";
constexpr const char* kResizeHelp = "Resize an image to fit WIDTH x HEIGHT, or exactly with --stretch";
// Shared by thumbnail, watermark and resize. The icon and filter commands carry their own output
// text because the formats they write differ.
constexpr const char* kOutputHelp = "Output file; its extension names the format (.jpg, .png, .gif, .bmp, .webp, .ico)";

// Prints the library's log records while a command runs: errors on stderr, the rest on stdout.
class PrintSink final : public tessaweave::LogSink {
 public:
  // INFO is the level handed to the base class, so the success lines are among the records this
  // sink is meant for.
  PrintSink() : LogSink(static_cast<int>(tessaweave::LogLevel::INFO)) {}

 protected:
  void write(const tessaweave::LogRecord& record) override {
    // The split is at ERROR, so a warning goes to stdout with the success lines, and anything at
    // ERROR or above goes to stderr.
    auto& out = record.severity >= static_cast<int>(tessaweave::LogLevel::ERROR) ? std::cerr : std::cout;
    out << record.message << '\n';
    out.flush();
  }
};

// Every callback in this file calls this first, before the image operation, since a record logged
// earlier would have no sink to print it. The function-local static runs its initialiser once per
// process, so repeated calls add no second sink, which would print each line twice.
void print_log_lines() {
  static const bool added = [] {
    tessaweave::logger().add_sink(std::make_shared<PrintSink>());
    return true;
  }();
  (void)added;
}

// Succeeds only when the whole text is one number that fits an int. std::from_chars skips no
// spaces and takes no plus sign, but it does accept a minus, so callers check the range
// themselves. "12px" returns false although out already holds 12; an empty or overflowing text
// also returns false. Use out only after true.
bool parse_int(std::string_view text, int& out) {
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// "WxH" with positive whole numbers.
std::optional<ImageProcessor::Size> parse_size(const std::string& text) {
  // Splits at the first x in either case. With "200x100x5" the height part is "100x5", which
  // parse_int refuses because of the leftover characters.
  const auto x = text.find_first_of("xX");
  ImageProcessor::Size size;
  // The order matters: the missing separator is ruled out before x + 1 is used, and both numbers
  // are parsed before they are compared. "-5x10" parses, then fails the sign test.
  if (x == std::string::npos || !parse_int(std::string_view(text).substr(0, x), size.width) ||
      !parse_int(std::string_view(text).substr(x + 1), size.height) || size.width <= 0 || size.height <= 0)
    return std::nullopt;
  return size;
}

// "R,G,B" with parts 0..255.
std::optional<ImageProcessor::Rgb> parse_colour(const std::string& text) {
  ImageProcessor::Rgb rgb{};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The first two parts end at a comma and the third at the end of the text. For "1,2,3,4" the
    // third part is therefore "3,4", which parse_int rejects, while "1,2" fails because no second
    // comma is found.
    const size_t comma = i < 2 ? text.find(',', start) : text.size();
    if (comma == std::string::npos) return std::nullopt;
    if (!parse_int(std::string_view(text).substr(start, comma - start), rgb[i]) || rgb[i] < 0 || rgb[i] > 255)
      return std::nullopt;
    // Steps over the comma. For "33,150,243" start goes 0, 3, 7; the value after the third pass is
    // not used.
    start = comma + 1;
  }
  return rgb;
}

// What an output path names now, when it is neither absent nor a regular file; empty when
// writing there is fine. Opening a FIFO for writing waits for a reader forever, and a
// device or folder is no image file: only new paths and regular files (through links
// too) are written.
std::string not_a_new_or_regular_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // status follows links, so a link to a regular file counts as regular and a link whose target is
  // missing counts as not found. The error_code overload reports failure through ec instead of
  // throwing.
  const fs::file_status st = fs::status(path_from_utf8(path), ec);
  // A missing file may leave ec set although its type is not_found, so that error has to go on to
  // the switch.
  if (ec && ec != std::errc::no_such_file_or_directory) return "";  // the operation reports it
  switch (st.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
      return "";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::character:
    case fs::file_type::block:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// Like the two checks below, this follows CLI11's convention: an empty result accepts the value,
// and any other text rejects it as the error message. Checks run while arguments are parsed, so a
// rejected value stops the command before its callback touches an image.
const CLI::Validator kOutputCheck(
    [](std::string& s) {
      const std::string what = not_a_new_or_regular_file(s);
      return what.empty() ? std::string() : s + " is " + what + ": the output must be a new or a regular file";
    },
    "");

// Uses the same parser as the callbacks. A size that passes here is sure to give a value when a
// callback dereferences parse_size.
const CLI::Validator kSizeCheck(
    [](std::string& s) {
      return parse_size(s) ? std::string() : "expected WIDTHxHEIGHT with positive whole numbers, e.g. 200x200";
    },
    "WxH");
// Does for parse_colour what kSizeCheck does for parse_size.
const CLI::Validator kColourCheck(
    [](std::string& s) {
      return parse_colour(s) ? std::string() : "expected R,G,B with each part 0..255, e.g. 33,150,243";
    },
    "R,G,B");

void add_info(CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("info", kInfoHelp);
  // Options are bound to these strings and flags now but filled later, when main parses the
  // arguments and this function has returned. Shared ownership by the callback keeps them alive
  // until then; plain locals would leave dangling references. The other add_ functions use the
  // same scheme.
  auto file = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("FILE", *file, "Image file")->required();
  sub->add_flag("--json", *json, "Print one JSON object with the six keys in order");
  sub->callback([file, json, &status] {
    print_log_lines();
    const auto info = ImageProcessor::get_image_info(*file);
    // An empty result is how a failed read shows up here; stdout then gets no facts.
    if (info.empty()) {
      status = 1;
      return;
    }
    if (*json) {
      std::cout << info.dump() << '\n';
    } else {
      // Lookup on a const JSON value cannot add a missing key, so every key named here must be
      // present. The size line joins two of them: width 640 and height 480 print as 640x480.
      std::cout << "format: " << info["format"].get<std::string>() << '\n'
                << "mode: " << info["mode"].get<std::string>() << '\n'
                << "size: " << info["width"].get<int>() << 'x' << info["height"].get<int>() << '\n'
                << "width: " << info["width"].get<int>() << '\n'
                << "height: " << info["height"].get<int>() << '\n'
                << "file_size: " << info["file_size"].get<std::uintmax_t>() << '\n';
    }
    std::cout.flush();
    status = 0;
  });
}

void add_thumbnail(CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("thumbnail", kThumbnailHelp);
  auto in = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  // CLI11 checks values given by the user, not this starting value. It must parse by itself, or
  // the callback would dereference an empty optional.
  auto size = std::make_shared<std::string>("200x200");
  sub->add_option("IN", *in, "Source image")->required();
  sub->add_option("OUT", *out, kOutputHelp)->required()->check(kOutputCheck);
  sub->add_option("--size", *size, "Box to fit into, WIDTHxHEIGHT")->check(kSizeCheck)->capture_default_str();
  // The shared pointers are copied in, while status stays a reference to main's variable, which
  // becomes the exit status. The copy-capturing callbacks below do the same.
  sub->callback([=, &status] {
    print_log_lines();
    status = ImageProcessor::create_thumbnail(*in, *out, *parse_size(*size)) ? 0 : 1;
  });
}

void add_watermark(CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("watermark", kWatermarkHelp);
  auto in = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto text = std::make_shared<std::string>();
  auto position = std::make_shared<std::string>("bottom-right");
  auto font_size = std::make_shared<int>(36);
  auto opacity = std::make_shared<double>(0.5);
  sub->add_option("IN", *in, "Source image")->required();
  sub->add_option("OUT", *out, kOutputHelp)->required()->check(kOutputCheck);
  sub->add_option("TEXT", *text, "Watermark text")->required();
  sub->add_option("--position", *position,
                  "top-left, top-right, bottom-left, bottom-right or center (any other value: bottom-right)")
      ->capture_default_str();
  // PositiveNumber refuses zero and negative sizes during parsing.
  sub->add_option("--font-size", *font_size, "Font size in pixels (arial.ttf; the fallback font has a fixed size)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Both ends of the range are allowed, so 0 and 1 are valid.
  sub->add_option("--opacity", *opacity, "Text opacity, 0 to 1")->check(CLI::Range(0.0, 1.0))->capture_default_str();
  sub->callback([=, &status] {
    print_log_lines();
    status = ImageProcessor::add_watermark(*in, *out, *text, *position, *font_size, *opacity) ? 0 : 1;
  });
}

void add_icon(CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("icon", kIconHelp);
  auto out = std::make_shared<std::string>();
  auto size = std::make_shared<std::string>("256x256");
  // As with the size, this default bypasses the check and must be a valid R,G,B text.
  auto colour = std::make_shared<std::string>("33,150,243");
  auto text = std::make_shared<std::string>("FM");
  sub->add_option("OUT", *out, "Output file (always written as ICO)")->required()->check(kOutputCheck);
  sub->add_option("--size", *size, "Icon size, WIDTHxHEIGHT, at most 256x256")
      ->check(kSizeCheck)
      ->capture_default_str();
  sub->add_option("--color", *colour, "Background colour R,G,B")->check(kColourCheck)->capture_default_str();
  sub->add_option("--text", *text, "Text in the middle")->capture_default_str();
  sub->callback([=, &status] {
    print_log_lines();
    // Both dereferences rely on kSizeCheck and kColourCheck for given values and on well-formed
    // defaults otherwise.
    status = ImageProcessor::create_icon(*out, *parse_size(*size), *parse_colour(*colour), *text) ? 0 : 1;
  });
}

void add_filter(CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("filter", kFilterHelp);
  auto in = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto type = std::make_shared<std::string>("blur");
  sub->add_option("IN", *in, "Source image (JPEG, PNG, BMP, WebP, TIFF or PNM)")->required();
  sub->add_option("OUT", *out,
                  "Output file; its extension names the format (.jpg, .png, .bmp, .webp, .tif, .pbm, .pgm, .ppm, .pnm)")
      ->required()
      ->check(kOutputCheck);
  // No check is attached, so an unknown name is no parse error and reaches apply_filter as typed.
  sub->add_option("--type", *type, "blur, sharpen, edge or grayscale")->capture_default_str();
  sub->callback([=, &status] {
    print_log_lines();
    status = ImageProcessor::apply_filter(*in, *out, *type) ? 0 : 1;
  });
}

void add_resize(CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("resize", kResizeHelp);
  auto in = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  // The zeros are placeholders: WIDTH and HEIGHT are required and must be positive, so the
  // callback does not see them.
  auto width = std::make_shared<int>(0);
  auto height = std::make_shared<int>(0);
  auto stretch = std::make_shared<bool>(false);
  sub->add_option("IN", *in, "Source image")->required();
  sub->add_option("OUT", *out, kOutputHelp)->required()->check(kOutputCheck);
  sub->add_option("WIDTH", *width, "Width in pixels")->required()->check(CLI::PositiveNumber);
  sub->add_option("HEIGHT", *height, "Height in pixels")->required()->check(CLI::PositiveNumber);
  sub->add_flag("--stretch", *stretch, "Resize to exactly WIDTH x HEIGHT, enlarging or distorting as needed");
  sub->callback([=, &status] {
    print_log_lines();
    // The flag is inverted because the last parameter asks for fitting within the box. Without
    // --stretch it is true; with --stretch it is false and the exact size is used.
    status = ImageProcessor::resize_image(*in, *out, *width, *height, !*stretch) ? 0 : 1;
  });
}

// Initialising this constant makes the registration happen before main collects the commands. The
// lambda is only stored then and runs once main passes its root app and status.
const bool registered = tessaweave::cli::register_command([](CLI::App& root, int& status) {
  add_info(root, status);
  add_thumbnail(root, status);
  add_watermark(root, status);
  add_icon(root, status);
  add_filter(root, status);
  add_resize(root, status);
});

}  // namespace
