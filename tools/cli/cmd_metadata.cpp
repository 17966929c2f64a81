// tessaweave-cli metadata FILE [--json]: the instruction and the secret comment that the
// application would read from an image. The readers' own lines go to stderr so that
// stdout stays parseable.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/display_text.h"
#include "base/path_text.h"
#include "command_registry.h"
#include "metadata/metadata_reader.h"

namespace {

constexpr const char* kDescription =
    "Show the edit instruction (title) and the secret comment an image carries, as the application reads them";
constexpr const char* kNone = "(none)";

// CLI::ExistingPath would read the name in the ANSI code page on Windows.
const CLI::Validator kExistingPath(
    [](std::string& s) {
      std::error_code ec;
      return std::filesystem::exists(tessaweave::path_from_utf8(s), ec) ? std::string() : "Path does not exist: " + s;
    },
    "PATH");

nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

const bool registered = tessaweave::cli::register_command([](CLI::App& root, int& status) {
  auto* sub = root.add_subcommand("metadata", kDescription);
  auto file = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("FILE", *file, "Image file (JPEG, PNG, GIF, WebP, BMP or ICO)")->required()->check(kExistingPath);
  sub->add_flag("--json", *json, "Print one JSON object {\"title\", \"secret\", \"source\"} instead of two lines");
  sub->callback([file, json, &status] {
    // The application reads the secret comment first, then the title.
    const std::optional<std::string> secret =
        tessaweave::extract_user_comment_if_any(tessaweave::path_from_utf8(*file), std::cerr);
    const tessaweave::ImageTitle title =
        tessaweave::extract_image_title_with_source(tessaweave::path_from_utf8(*file), std::cerr);
    const std::optional<std::string> title_text = title.source ? std::optional<std::string>(title.title) : std::nullopt;
    if (*json) {
      nlohmann::ordered_json out;
      out["title"] = or_null(title_text);
      out["secret"] = or_null(secret);
      out["source"] = or_null(title.source);
      std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
      // The image's own text: no control character reaches the terminal.
      std::cout << "title: " << tessaweave::escape_control_characters(title_text.value_or(kNone)) << '\n';
      std::cout << "secret: " << tessaweave::escape_control_characters(secret.value_or(kNone)) << '\n';
    }
    std::cout.flush();
    status = 0;
  });
});

}  // namespace
