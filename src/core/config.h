#pragma once
// The configuration store: the settings of config.json as a JSON tree, handed out by
// dotted keys ("monitoring.file_types"), plus the base directory and its two working
// folders, assets and logs.
//
// One process-wide store, `config()`, made on first use (the entry point calls it first
// thing, before logging exists); it reports its own problems on standard output. The
// store has no lock: it is created before other threads exist and afterwards used only
// on the UI thread. Tests build their own instances with an injected base directory.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base_folder.h"

namespace tessaweave {

// Thrown by Config::set when the key runs through a value that is not a map, and by the
// text helpers below for text that is not a configuration document.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Config {
 public:
  // Base directory by base_folder(): TESSAWEAVE_HOME, else the folder that holds the
  // running executable when it is writable, else the per-user data folder.
  Config();
  // Fixes the folders, loads or writes config.json and creates assets/ and logs/.
  // Throws std::filesystem::filesystem_error when a folder cannot be created.
  explicit Config(std::filesystem::path base_dir);
  explicit Config(const BaseFolder& base);

  // The setting at `key`; `default_value` when the walk leaves the document (see the
  // .cpp for the exact rules). Never throws.
  nlohmann::ordered_json get(std::string_view key, const nlohmann::ordered_json& default_value = nullptr) const;
  // Puts `value` at `key` in memory, creating missing maps on the way (new members go
  // to the end of their map). Throws ConfigError, leaving the document unchanged, when
  // the path runs through a value that is not a map. Does not save.
  void set(std::string_view key, nlohmann::ordered_json value);
  // Writes the whole document to config.json; on failure prints
  // "Error saving configuration: {e}" and returns false.
  bool save_config();

  std::string app_name() const;
  std::string app_version() const;
  // pipeline.keep_metadata: whether the write-back carries the original's XMP, EXIF and
  // IPTC onto the edited result. On when absent.
  bool keep_metadata() const;
  // monitoring.watch_folder; the default watch folder when missing or "default".
  std::filesystem::path watch_folder() const;

  const std::filesystem::path& base_dir() const { return base_dir_; }
  BaseFolder::Source base_dir_source() const { return base_source_; }
  const std::filesystem::path& config_file() const { return config_file_; }
  const std::filesystem::path& assets_dir() const { return assets_dir_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  const nlohmann::ordered_json& document() const { return config_; }
  bool initialized() const { return initialized_; }

 private:
  friend struct ConfigTestAccess;

  // A fresh copy of the default tree.
  static nlohmann::ordered_json _get_default_config();
  void _load_config();
  void _ensure_directories();

  std::filesystem::path base_dir_;
  BaseFolder::Source base_source_ = BaseFolder::Source::given;
  std::filesystem::path config_file_;
  std::filesystem::path assets_dir_;
  std::filesystem::path logs_dir_;
  nlohmann::ordered_json config_ = nlohmann::ordered_json::object();
  bool initialized_ = false;
};

// The process-wide store, created on the first call; later calls give the same one.
// Throws when the store cannot be created (see Config's constructor).
Config& config();

// The walk of Config::get on any document.
nlohmann::ordered_json config_get(const nlohmann::ordered_json& document, std::string_view key,
                                  const nlohmann::ordered_json& default_value);

// Parses config.json's bytes: strict JSON in UTF-8, no byte-order mark, no comments, no
// trailing commas. Throws ConfigError with a description of the fault.
nlohmann::ordered_json parse_config_text(std::string_view text);

// The layout of config.json: two-space indent, one member or item per line, "{}" and "[]"
// for empty containers, non-ASCII text as itself, `line_end` between lines and none after
// the last. Throws ConfigError for text that is not valid UTF-8.
std::string format_config_text(const nlohmann::ordered_json& document, std::string_view line_end);

}  // namespace tessaweave
