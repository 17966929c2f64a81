#pragma once
// The file rules the originals store, its journal, the sweep and the interrupted-write
// restore share: how paths and times are written into records and entries, the names of
// day folders and records, private folders, flushed new files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/open_file.h"

namespace tessaweave::detail {

// A record or journal entry is small; anything larger is not one.
inline constexpr std::size_t kMostEntryBytes = 1u << 20;

std::int64_t microseconds_of(std::chrono::system_clock::time_point t);
// The time a record's microseconds name; throws std::runtime_error for one outside the
// years a record can hold (the clock's own range is smaller than its microseconds').
std::chrono::system_clock::time_point time_of_microseconds(std::int64_t us);

// Whether `name` is a stored copy's name for the record named `record_id` ("HHMMSS-N"):
// "<id>.<extension>", or "<id>_<file name>" as older versions named them; one plain name,
// nothing that leads out of its folder.
bool is_stored_name_of(const std::string& name, const std::string& record_id);

// The one spelling of a target in records: absolute, links resolved where they exist.
std::filesystem::path target_key(const std::filesystem::path& target);

// A path for people (log lines, messages): bytes that are not UTF-8 (and control
// characters) are shown escaped, as \xNN.
std::string shown(const std::filesystem::path& path);

// Paths in records and journal entries. JSON holds only UTF-8, and a name need not be
// UTF-8 (Linux names are bytes): such a path is also stored as the hexadecimal code units
// of its native form under "<key>_native", which is what is read back.
void put_path(nlohmann::json& facts, const std::string& key, const std::filesystem::path& path);
std::filesystem::path get_path(const nlohmann::json& facts, const std::string& key);

std::string sha256_hex(std::span<const std::uint8_t> bytes);

// "YYYY-MM-DD"
bool is_day_folder_name(const std::string& name);
// "HHMMSS-N.json"
bool is_record_name(const std::string& name);

// Creates `folder` (and what leads to it) if needed, readable by the user alone; a new
// folder's entry is made durable in its parent.
void make_private_folder(const std::filesystem::path& folder);

// Where the journal keeps the temporary copies of a keep period of 0 days.
inline std::filesystem::path copies_folder(const std::filesystem::path& journal) { return journal / "copies"; }

// Writes all of `bytes` to the open new file, flushes them to the disk and closes it.
std::error_code write_flushed(platform::OpenFile& file, std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Creates a new file named by `name_for(n)` for the first n from 1 that is free; `created`
// names it.
platform::OpenFile create_unique(const std::filesystem::path& folder, const std::function<std::string(int)>& name_for,
                                 std::filesystem::path& created);

// A name no other call in this process uses at the same moment.
std::string unique_stamp();

}  // namespace tessaweave::detail
