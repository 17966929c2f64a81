/*
 * Keeps the edit history as a text file with one JSON record per line. Records are turned into
 * lines and back by record_to_json and record_from_json. Appending and sweeping both go through
 * open_locked, so they exclude one another; reading takes no lock and consumes finished lines up
 * to the size it saw on opening. A reader goes on from the offset it was given last time, and a
 * changed file index tells it that a sweep has put a new file in place. The digests and ids made
 * here fill fields of the records.
 */
#include "keeping/edit_history.h"

#include <array>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/display_text.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "log/logger.h"
#include "platform/file_identity.h"
#include "platform/open_file.h"

namespace tessaweave {

namespace fs = std::filesystem;

namespace {

// Stored as "v" in each record; record_from_json does not look at it.
constexpr int kFormatVersion = 1;
// Another program holds the lock only for one append or one sweep.
constexpr auto kLockWait = std::chrono::seconds(10);
// In bytes. A longer line is not parsed by read and counts as skipped.
constexpr std::size_t kLongestLine = 1u << 20;
constexpr const char* kDamagedLine = "Skipping damaged line {} of {}: {}";

// Used in both directions, by outcome_name and record_from_json, so these names are part of the
// file format. Renaming one would make existing records unreadable: read would skip them and sweep
// would drop them.
constexpr std::array<std::pair<EditOutcome, const char*>, 3> kOutcomes = {
    {{EditOutcome::saved, "saved"}, {EditOutcome::failed, "failed"}, {EditOutcome::restored, "restored"}}};

// "2026-12-16T00:58:10.123Z"
std::string utc_text(EditRecord::Clock::time_point t) {
  using namespace std::chrono;
  // Rounds down, so the part left after taking off the day is not negative even before 1970. Finer
  // digits are lost: a time ending in .1239 s is written as .123 and reads back slightly earlier.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd(day);
  const hh_mm_ss<milliseconds> clock(ms - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

// Years a record can hold: the clock's nanoseconds reach from 1677 to 2262, and a record
// from outside this range is damaged, not old or new.
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2200;

EditRecord::Clock::time_point parse_utc(const std::string& text) {
  using namespace std::chrono;
  const auto fail = [&] { return std::runtime_error(fmt::format("\"{}\" is not a time", text)); };
  // "YYYY-MM-DDTHH:MM:SS.mmmZ", digits where digits belong (no signs, no spaces).
  constexpr std::string_view kShape = "0000-00-00T00:00:00.000Z";
  if (text.size() != kShape.size()) throw fail();
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // A '0' in the shape stands for a digit; other characters must match exactly. Once this has
    // passed, the stoi calls below see nothing but digits.
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) throw fail();
  }
  const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
  const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const int h = number(11, 2), mi = number(14, 2), s = number(17, 2), ms = number(20, 3);
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // The shape lets through dates such as 2026-02-30, which ymd.ok() refuses. Second 60 is accepted
  // for leap seconds and rolls over in the sum: 23:59:60 becomes 00:00:00 of the next day. The
  // year limits keep the sum within a nanosecond clock.
  if (y < kFirstYear || y > kLastYear || !ymd.ok() || h > 23 || mi > 59 || s > 60) throw fail();
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

void replace_all(std::string& text, const std::string& secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "[hidden]");
}

std::runtime_error file_failure(const fs::path& file, const std::string& what, const std::error_code& ec) {
  return std::runtime_error(fmt::format("Cannot {} {}: {}", what, utf8_from_path(file), ec.message()));
}

// The history file, opened and locked, and still the one its name leads to: a sweep
// replaces the file, and an append must not land in the replaced one.
platform::OpenFile open_locked(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    std::error_code ec;
    platform::OpenFile handle = platform::OpenFile::open_existing(file, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      fs::create_directories(file.parent_path(), ec);
      if (ec) throw file_failure(file.parent_path(), "create", ec);
      // Creates the file and goes round again, so that a new file is opened and locked in the same
      // way as an old one. file_exists means another program was quicker, which serves just as
      // well.
      platform::OpenFile::create_new(file, ec);
      if (ec && ec != std::errc::file_exists) throw file_failure(file, "create", ec);
      continue;
    }
    // On Windows, another program creating the file holds it unshared for a moment: that is
    // waited out as a lock is.
    const bool busy = ec == std::errc::device_or_resource_busy;
    if (ec && !busy) throw file_failure(file, "open", ec);
    // From here an error can only come from the locking. A clear code with no lock means that
    // somebody else holds the file, and the loop waits.
    ec.clear();
    if (!busy && handle.try_lock(ec)) {
      const platform::FileIdentity held = handle.identity(ec);
      // Between the open and the lock a sweep may have put a new file under this name, and the
      // lock would then be on the old one. If the identities differ, the handle is given up and
      // the name opened afresh.
      const std::optional<platform::FileIdentity> named = platform::identify_file(file);
      if (!ec && named && platform::same_file(*named, held)) return handle;
      continue;
    }
    if (ec) throw file_failure(file, "lock", ec);
    // Tested after the attempt, so the lock is tried at least once. Retries come about 2 ms apart
    // until the ten seconds are over.
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(fmt::format("Cannot append to {}: another program holds it", utf8_from_path(file)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Needs from <= to, since the unsigned difference would wrap. One read may return less than asked
// for, hence the loop; if the file ends early, the result is shorter than the range.
std::string read_range(platform::OpenFile& handle, std::uint64_t from, std::uint64_t to, const fs::path& file) {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  std::size_t got = 0;
  std::error_code ec;
  while (got < bytes.size()) {
    const std::size_t n = handle.read_at(from + got, bytes.data() + got, bytes.size() - got, ec);
    if (ec) throw file_failure(file, "read", ec);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

// Treats null like an absent key. json.value() would throw on a null, and "original" is written as
// null when there is none. A value of another type still throws.
std::optional<std::string> optional_text(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string outcome_name(EditOutcome outcome) {
  for (const auto& [value, name] : kOutcomes) {
    if (value == outcome) return name;
  }
  // Reached only by a value that is not in the table.
  return "failed";
}

std::string failure_name(EditFailure failure) { return explain(failure).name; }

namespace {

// A running 64-bit FNV-1a hash with the byte count. Its state carries over between calls, so bytes
// added in pieces give the same text as bytes added at once. With nothing added, the text is
// "0:cbf29ce484222325".
struct Fnv1a {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::uintmax_t size = 0;
  void add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      hash ^= b;
      hash *= 0x100000001b3ull;
    }
    size += bytes.size();
  }
  std::string text() const { return fmt::format("{}:{:016x}", size, hash); }
};

}  // namespace

// Gives the same text as file_digest does for a file with these bytes, so the two can be compared.
std::string content_digest(std::span<const std::uint8_t> bytes) {
  Fnv1a digest;
  digest.add(bytes);
  return digest.text();
}

std::optional<std::string> file_digest(const fs::path& path) {
  // Read a piece at a time: the file may be far larger than anything kept in memory.
  constexpr std::size_t kPiece = 1u << 20;
  try {
    // Throws for what is not a regular file, and the catch below turns that into an empty result
    // like the other failures.
    require_regular_file(path);
    std::error_code ec;
    platform::OpenFile file = platform::OpenFile::open_to_read(path, ec);
    if (ec) return std::nullopt;
    std::vector<std::uint8_t> piece(kPiece);
    Fnv1a digest;
    for (;;) {
      // The bytes hashed so far are also the offset of the next read, so a short read leaves no
      // gap. The loop ends at the first read that returns nothing.
      const std::size_t n = file.read_at(digest.size, piece.data(), piece.size(), ec);
      if (ec) return std::nullopt;
      if (n == 0) break;
      digest.add(std::span(piece.data(), n));
    }
    return digest.text();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Joins the start time in microseconds, a tag fixed at the first call in this process, and a
// counter. The counter separates edits started in the same microsecond here; the tag makes a clash
// with another process unlikely.
std::string EditRecord::new_id(Clock::time_point started) {
  static std::atomic<unsigned> counter{0};
  static const std::uint64_t process_tag =
      static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) << 1);
  return fmt::format("{}-{:x}-{}",
                     std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count(),
                     process_tag & 0xffffffu, counter++);
}

EditRecord EditRecord::without_secret(const std::string& secret) const {
  EditRecord copy = *this;
  // An empty secret would be found at every position, and replace_all would not come to an end.
  if (secret.empty()) return copy;
  for (std::string* text : {&copy.instruction, &copy.message, &copy.retry_of}) replace_all(*text, secret);
  // A path has no text to replace in, so it goes through UTF-8 and back.
  std::string file_text = utf8_from_path(copy.file);
  replace_all(file_text, secret);
  copy.file = path_from_utf8(file_text);
  return copy;
}

// Most empty texts are left out, while an unknown size or original is written as null;
// record_from_json reads both back as empty. With a size of 1200 before and none after, the line
// has "size_before":1200 and "size_after":null. ordered_json keeps the keys in the order they are
// set here.
nlohmann::ordered_json record_to_json(const EditRecord& r) {
  nlohmann::ordered_json j;
  j["v"] = kFormatVersion;
  j["id"] = r.id;
  j["started"] = utc_text(r.started);
  j["ended"] = utc_text(r.ended);
  j["file"] = utf8_from_path(r.file);
  j["instruction"] = r.instruction;
  j["instruction_source"] = r.instruction_source;
  j["outcome"] = outcome_name(r.outcome);
  if (!r.format.empty()) j["format"] = r.format;
  if (r.failure) j["failure"] = failure_name(*r.failure);
  if (!r.message.empty()) j["message"] = r.message;
  j["size_before"] = r.size_before ? nlohmann::ordered_json(*r.size_before) : nlohmann::ordered_json();
  j["size_after"] = r.size_after ? nlohmann::ordered_json(*r.size_after) : nlohmann::ordered_json();
  if (!r.sent_digest.empty()) j["sent_digest"] = r.sent_digest;
  if (!r.result_digest.empty()) j["result_digest"] = r.result_digest;
  j["original"] = r.original.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(utf8_from_path(r.original));
  if (!r.retry_of.empty()) j["retry_of"] = r.retry_of;
  return j;
}

// Needs id, started, ended, file and outcome; the other fields fall back to empty. Throws when a
// needed field is absent or a value has the wrong type, which read and sweep take as a damaged
// line.
EditRecord record_from_json(const nlohmann::json& j) {
  try {
    if (!j.is_object()) throw std::runtime_error("not an object");
    EditRecord r;
    r.id = j.at("id").get<std::string>();
    r.started = parse_utc(j.at("started").get<std::string>());
    r.ended = parse_utc(j.at("ended").get<std::string>());
    r.file = path_from_utf8(j.at("file").get<std::string>());
    r.instruction = j.value("instruction", std::string());
    r.instruction_source = j.value("instruction_source", std::string());
    const std::string outcome = j.at("outcome").get<std::string>();
    bool known = false;
    for (const auto& [value, name] : kOutcomes) {
      if (outcome == name) {
        r.outcome = value;
        known = true;
      }
    }
    if (!known) throw std::runtime_error(fmt::format("unknown outcome \"{}\"", outcome));
    r.format = j.value("format", std::string());
    if (const auto failure = optional_text(j, "failure")) {
      // A failure name this program does not know still leaves a usable record, unlike an unknown
      // outcome, which is refused above.
      r.failure = failure_from_name(*failure).value_or(EditFailure::other);
    }
    // Keeps the rule that a failed record read from the file has a failure, so that callers can
    // rely on one.
    if (r.outcome == EditOutcome::failed && !r.failure) r.failure = EditFailure::other;
    r.message = j.value("message", std::string());
    // The key is looked up first because operator[] on a const object must not be used with an
    // absent key.
    if (j.contains("size_before") && !j["size_before"].is_null())
      r.size_before = j["size_before"].get<std::uintmax_t>();
    if (j.contains("size_after") && !j["size_after"].is_null()) r.size_after = j["size_after"].get<std::uintmax_t>();
    r.sent_digest = j.value("sent_digest", std::string());
    r.result_digest = j.value("result_digest", std::string());
    if (const auto original = optional_text(j, "original")) r.original = path_from_utf8(*original);
    r.retry_of = j.value("retry_of", std::string());
    return r;
  } catch (const nlohmann::json::exception& e) {
    // Rethrown as a plain runtime_error, the type parse_utc and the checks above throw, so callers
    // need not know the JSON library.
    throw std::runtime_error(e.what());
  }
}

EditHistory::EditHistory(fs::path originals_folder) : file_(std::move(originals_folder) / kHistoryFileName) {}

void EditHistory::append(const EditRecord& record) const {
  // Without indentation the dump is a single line, and newlines inside a text are escaped, so one
  // record is one line. Bytes that are not UTF-8 are replaced; by default dump would throw and the
  // record would be lost.
  std::string line = record_to_json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  platform::OpenFile handle = open_locked(file_);
  std::error_code ec;
  // Taken under the lock: two programs that read the size before locking could write at the same
  // offset.
  const std::uint64_t size = handle.identity(ec).size;
  if (ec) throw file_failure(file_, "append to", ec);
  // A line cut off by a crash gets its end, so that this one stays whole.
  if (size > 0 && read_range(handle, size - 1, size, file_) != "\n") line.insert(0, "\n");
  handle.write_at(size, line.data(), line.size(), ec);
  // Flushed before the close, so that append reports success only after the record has been sent
  // to the disk.
  if (!ec) handle.flush_to_disk(ec);
  if (!ec) handle.close(ec);
  if (ec) throw file_failure(file_, "append to", ec);
}

// `from` should be 0 or the `end` of an earlier read, so that it falls on the start of a line. For
// the text "a\nb\nc" read from 0, the lines "a" and "b" are taken and `end` is 4, where "c"
// begins.
HistoryRead EditHistory::read(std::uint64_t from) const {
  HistoryRead result;
  std::error_code ec;
  platform::OpenFile handle = platform::OpenFile::open_existing(file_, ec);
  // No file yet means no history, not an error.
  if (ec == std::errc::no_such_file_or_directory) return result;
  if (ec) throw file_failure(file_, "open", ec);
  const platform::FileIdentity identity = handle.identity(ec);
  if (ec) throw file_failure(file_, "read", ec);
  result.file_index = identity.index;
  if (from > identity.size) from = 0;  // rewritten meanwhile: the caller sees a new file_index
  // Stops at the size seen above; what is appended meanwhile is left for the next read.
  const std::string text = read_range(handle, from, identity.size, file_);
  std::size_t line_start = 0;
  std::size_t line_number = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', line_start)) {
    ++line_number;
    const std::string_view line(text.data() + line_start, end - line_start);
    line_start = end + 1;
    if (line.empty() || line == "\r") continue;
    try {
      if (line.size() > kLongestLine) throw std::runtime_error("too long");
      // The line is kept as it stands beside the parsed record.
      StoredRecord stored{record_from_json(nlohmann::json::parse(line)), std::string(line)};
      result.records.push_back(std::move(stored));
    } catch (const std::exception& e) {
      // One bad line is counted and logged, and the rest are still read. Line numbers are known
      // only when reading began at 0.
      ++result.skipped;
      // The parser's text quotes the line, which is anyone's.
      logger().warning(escape_control_characters(fmt::format(
          kDamagedLine, from == 0 ? fmt::format("{}", line_number) : "(appended)", utf8_from_path(file_), e.what())));
    }
  }
  // An unfinished last line: being written now, or cut off, in which case the next
  // append ends it and it is skipped then.
  result.end = from + line_start;
  return result;
}

// Gives the end time to judge a record's age by, for records passed in file order. A record that
// ended before an earlier one, as after a clock set back, takes the earlier one's time. With now
// at day 10, ends on days 5, 2, 30 and 6 give 5, 5, 30 and 6.
RecordAge::Clock::time_point RecordAge::ended(const EditRecord& record) {
  const Clock::time_point ended = floor_ && *floor_ > record.ended ? *floor_ : record.ended;
  // An end later than now does not raise the floor; otherwise a single record from a clock running
  // ahead would make those after it look new.
  if (record.ended <= now_ && (!floor_ || record.ended > *floor_)) floor_ = record.ended;
  return ended;
}

void EditHistory::sweep(const std::string& oldest_kept, EditRecord::Clock::time_point now) const {
  std::error_code ec;
  // Checked first because open_locked would create the file.
  if (!fs::exists(file_, ec)) return;
  platform::OpenFile handle = open_locked(file_);
  // The lock stays held until the new file is in place, so no append can slip in between this read
  // and the replacement.
  const std::uint64_t size = handle.identity(ec).size;
  if (ec) throw file_failure(file_, "read", ec);
  const std::string text = read_range(handle, 0, size, file_);
  std::string kept;
  bool dropped = false;
  RecordAge age(now);
  std::size_t line_start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', line_start)) {
    const std::string_view line(text.data() + line_start, end - line_start);
    line_start = end + 1;
    try {
      const EditRecord record = record_from_json(nlohmann::json::parse(line));
      // Compared as text, so oldest_kept must be spelled the way local_date spells a day. That day
      // itself is kept.
      if (local_date(age.ended(record)) >= oldest_kept) {
        // The original bytes are copied instead of a fresh dump, so fields this program does not
        // know survive.
        kept.append(line);
        kept.push_back('\n');
        continue;
      }
    } catch (const std::exception&) {
    }
    // Reached by records that are too old and, through the empty catch, by lines that cannot be
    // parsed, blank ones included.
    dropped = true;
  }
  // An unfinished last line stays for whoever is finishing it.
  kept.append(text, line_start, std::string::npos);
  // With nothing dropped the file is left alone, and the offsets readers hold stay good.
  if (!dropped) return;
  try {
    // The lock is still on the old file here. A program that was waiting for it gets it
    // afterwards, sees in open_locked that the name leads elsewhere, and opens the new file.
    replace_file(file_, kept);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("Cannot remove old records from {}: {}", utf8_from_path(file_), e.what()));
  }
}

}  // namespace tessaweave
