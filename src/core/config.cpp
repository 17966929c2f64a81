/*
 * Loads, looks up, changes and saves a tree of JSON settings addressed by dotted keys.
 * Construction fixes the paths, reads the file or writes the defaults, then creates the two
 * working folders. Bytes read go through parse_config_text, and saving goes through
 * format_config_text and then replace_file. Failures of a load or a save are printed, not thrown,
 * while a folder that cannot be created ends construction. Changes made by set stay in memory
 * until save_config.
 */
#include "core/config.h"

#include "base/json_truth.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/json_depth.h"
#include "base/line_end.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "core/base_folder.h"
#include "core/env_settings.h"

namespace tessaweave {

namespace {

constexpr const char* kLoadError = "Error loading configuration: {}";
constexpr const char* kSaveError = "Error saving configuration: {}";
constexpr const char* kDefaultAppName = "Tessaweave";
constexpr const char* kDefaultAppVersion = "1.0.0";
constexpr const char* kDefaultWatchFolderMarker = "default";

// Deeper documents are refused at load: the writer recurses once per level.
// Far more than any real configuration; keeps a stray file from taking all memory.
constexpr std::uintmax_t kMaxConfigFileBytes = 16u << 20;

using json = nlohmann::ordered_json;

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty key gives one empty part. The
// result therefore has at least one part, which Config::set relies on when it takes the last.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// nlohmann writes doubles in [1e15, 1e16) with an exponent; the usual JSON writers write
// them positionally ("1000000000000000.0"). Everything else already agrees.
std::string format_number(const json& value) {
  std::string text = value.dump();
  if (!value.is_number_float()) return text;
  const double magnitude = std::abs(value.get<double>());
  // Written as a negation so that NaN, which fails both comparisons, leaves here as well.
  if (!(magnitude >= 1e15 && magnitude < 1e16)) return text;
  const auto e = text.find("e+15");
  if (e == std::string::npos) return text;
  std::string sign;
  std::string mantissa = text.substr(0, e);
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // An exponent of 15 means 16 digits before the point. "-1.5e+15" has the digits "15", padded
  // with zeros to give -1500000000000000.0; "1.2345678901234565e+15" has 17 digits, so the last
  // becomes the fraction: 1234567890123456.5.
  if (digits.size() < 16) digits.append(16 - digits.size(), '0');
  std::string fraction = digits.substr(16);
  return sign + digits.substr(0, 16) + "." + (fraction.empty() ? "0" : fraction);
}

// Appends `value` where the output stands; the caller has already written the indent or key before
// it. `depth` is the level of the closing bracket: at depth 1 the members get four spaces and the
// bracket two.
void write_value(std::string& out, const json& value, std::size_t depth, std::string_view line_end) {
  const std::string indent((depth + 1) * 2, ' ');
  const std::string closing_indent(depth * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += line_end;
      out += indent;
      // Strict makes dump() throw on invalid UTF-8, which format_config_text turns into
      // ConfigError, so no altered key is written.
      out += json(key).dump(-1, ' ', false, json::error_handler_t::strict);
      out += ": ";
      write_value(out, member, depth + 1, line_end);
    }
    out += line_end;
    out += closing_indent;
    out += '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      out += line_end;
      out += indent;
      write_value(out, item, depth + 1, line_end);
    }
    out += line_end;
    out += closing_indent;
    out += ']';
  } else if (value.is_number()) {
    out += format_number(value);
  } else {
    out += value.dump(-1, ' ', false, json::error_handler_t::strict);
  }
}

std::string read_config_file(const std::filesystem::path& path) {
  try {
    return read_file(path, kMaxConfigFileBytes);
  } catch (const FileError& e) {
    throw ConfigError(e.what());
  }
}

// "an array", "a string", ...
std::string type_name(const json& value) {
  const std::string name = value.type_name();
  return (name[0] == 'a' || name[0] == 'o' ? "an " : "a ") + name;
}

// A value that is not text is shown as compact JSON, so a version stored as the number 2 reads
// "2".
std::string json_as_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The ordered JSON type keeps members as listed here, which is also their order in a newly written
// file.
json Config::_get_default_config() {
  return json{
      {"app", {{"name", kDefaultAppName}, {"version", kDefaultAppVersion}, {"language", "ar"}}},
      {"monitoring",
       {{"watch_folder", utf8_from_path(default_watch_folder())},
        {"file_types", json::array({"*"})},
        {"ignore_patterns", json::array({"*.tmp", "*.temp"})},
        {"recursive", false}}},
      {"notifications", {{"enabled", true}, {"sound", true}, {"duration", 5}}},
      {"ui", {{"theme", "dark"}, {"color_theme", "blue"}, {"window_size", "1000x600"}, {"font_size", 12}}},
      {"api", {{"enabled", false}, {"base_url", ""}, {"timeout", 30}, {"retry_count", 3}}},
      {"logging", {{"level", "INFO"}, {"file_rotation", "10 MB"}, {"retention", "30 days"}}},
  };
}

Config::Config() : Config(base_folder()) {}

// Assigned after the delegated constructor has loaded the settings and made the folders, so during
// that work base_source_ still holds its default.
Config::Config(const BaseFolder& base) : Config(base.path) { base_source_ = base.source; }

// The other paths are built from the member base_dir_, not the moved-from parameter, so base_dir_
// must stay declared before them.
Config::Config(std::filesystem::path base_dir)
    : base_dir_(std::move(base_dir)),
      config_file_(base_dir_ / "config.json"),
      assets_dir_(base_dir_ / "assets"),
      logs_dir_(base_dir_ / "logs") {
  _load_config();
  _ensure_directories();
  initialized_ = true;
}

void Config::_load_config() {
  try {
    std::error_code ec;
    const bool exists = std::filesystem::exists(config_file_, ec);
    // exists() also returns false when the check itself fails; without this test that would pass
    // for a first run and the defaults would be saved.
    if (ec) throw ConfigError(fmt::format("cannot check {}: {}", utf8_from_path(config_file_), ec.message()));
    if (exists) {
      config_ = parse_config_text(read_config_file(config_file_));
    } else {
      config_ = _get_default_config();
      save_config();
    }
  } catch (const std::exception& e) {
    std::cout << fmt::format(kLoadError, e.what()) << std::endl;
    // The defaults replace the tree in memory only: a file that could not be read or parsed keeps
    // its content until the next save_config.
    config_ = _get_default_config();
  }
}

// Folders already there are accepted. Only one level is created, so the base folder itself must
// exist.
void Config::_ensure_directories() {
  std::filesystem::create_directory(assets_dir_);
  std::filesystem::create_directory(logs_dir_);
}

json Config::get(std::string_view key, const json& default_value) const {
  return config_get(config_, key, default_value);
}

void Config::set(std::string_view key, json value) {
  const auto parts = split_key(key);
  // Check the whole path first so that a failure leaves the document as it was.
  const json* probe = &config_;
  // With {"ui": {"theme": "dark"}}, the key "ui.theme.x" reaches "dark" at i = 2 and is refused
  // because 'ui.theme' holds a string.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!probe->is_object()) {
      throw ConfigError(
          i == 0 ? fmt::format("cannot set '{}': the configuration is {}, not a map", key, type_name(*probe))
                 : fmt::format("cannot set '{}': '{}' holds {}, not a map", key,
                               fmt::join(parts.begin(), parts.begin() + static_cast<long>(i), "."), type_name(*probe)));
    }
    // The last part is not looked up, since whatever it holds is replaced, map or not.
    if (i + 1 == parts.size()) break;
    const auto it = probe->find(parts[i]);
    if (it == probe->end()) break;  // the rest is created fresh
    probe = &*it;
  }
  json* current = &config_;
  // Stops one part early, leaving `current` on the map that receives the value. The check above
  // ensures that each step is a map or missing.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!current->contains(parts[i])) (*current)[parts[i]] = json::object();
    current = &(*current)[parts[i]];
  }
  (*current)[parts.back()] = std::move(value);
}

bool Config::save_config() {
  try {
    try {
      // The text is complete before replace_file begins, so a value that cannot be written leaves
      // the old file untouched.
      replace_file(config_file_, format_config_text(config_, kLineEnd));
    } catch (const FileError& e) {
      throw ConfigError(e.what());
    }
    return true;
  } catch (const std::exception& e) {
    std::cout << fmt::format(kSaveError, e.what()) << std::endl;
    return false;
  }
}

std::string Config::app_name() const { return json_as_text(get("app.name", kDefaultAppName)); }

// A stored 0, null or "" switches it off; any non-empty text, even "false", counts as on.
bool Config::keep_metadata() const { return json_value_is_on(get("pipeline.keep_metadata", true)); }

std::string Config::app_version() const { return json_as_text(get("app.version", kDefaultAppVersion)); }

std::filesystem::path Config::watch_folder() const {
  // A discarded value marks "missing", which a stored null is not.
  const json folder = get("monitoring.watch_folder", json(json::value_t::discarded));
  if (folder.is_discarded()) return default_watch_folder();
  // A stored value that is not text, null included, gives an empty path instead of the default
  // folder.
  if (!folder.is_string()) return {};
  const auto& text = folder.get_ref<const std::string&>();
  return text == kDefaultWatchFolderMarker ? default_watch_folder() : path_from_utf8(text);
}

// A missing member moves the walk onto `default_value`, where the remaining parts are still
// followed: "a.b" without "a" and with the default {"b": 1} gives 1. A default that is not a map
// is returned whole. A stored null is returned as null.
json config_get(const json& document, std::string_view key, const json& default_value) {
  const json* current = &document;
  for (const auto& part : split_key(key)) {
    if (!current->is_object()) return default_value;
    const auto it = current->find(part);
    current = it == current->end() ? &default_value : &*it;
  }
  return *current;
}

json parse_config_text(std::string_view text) {
  // A byte-order mark is itself valid UTF-8 and would pass the next check, so it is refused first.
  // substr shortens to fit a text under three bytes.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw ConfigError("the file starts with a UTF-8 byte-order mark, which JSON does not allow");
  }
  if (const auto bad = invalid_utf8_offset(text)) {
    throw ConfigError(
        fmt::format("the file is not valid UTF-8 (byte {} is 0x{:02X})", *bad, static_cast<unsigned char>(text[*bad])));
  }
  if (!json_nesting_within(text, kMaxJsonFileDepth)) {
    throw ConfigError(fmt::format("the document is nested deeper than {} levels", kMaxJsonFileDepth));
  }
  try {
    // The last two arguments turn exceptions on and leave comments disallowed.
    return json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    throw ConfigError(std::string(what));
  }
}

std::string format_config_text(const json& document, std::string_view line_end) {
  try {
    std::string out;
    write_value(out, document, 0, line_end);
    return out;
  } catch (const json::exception& e) {
    throw ConfigError(fmt::format("a text in the configuration is not valid UTF-8 ({})", e.what()));
  }
}

// Should the constructor throw, no instance is kept and the next call tries again.
Config& config() {
  static Config instance;
  return instance;
}

}  // namespace tessaweave
