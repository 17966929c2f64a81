#include "pipeline/edit_job.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "pipeline/edit_client.h"
#include "pipeline/edit_reply.h"
#include "pipeline/file_names.h"
#include "metadata/metadata_reader.h"
#include "base/file_io.h"
#include "platform/open_file.h"

namespace tessaweave {

namespace {

// The job's own texts.
constexpr const char* kDefaultInstruction = "Remove the background and replace it with a forest";
constexpr const char* kProcessingLine = "🔄 Processing image with AI...";
constexpr const char* kUsingDescription = "📝 Using image description as instruction: {}";
constexpr const char* kUsingKeywords = "📝 Using metadata keywords: {}";
constexpr const char* kNoMetadata = "\u26A0\uFE0F Could not extract metadata, using default instruction";
constexpr const char* kMetadataErrorPrint = "Metadata extraction error: {}";
constexpr const char* kBalanceLine = "💰 Balance after: {} SAR";
constexpr const char* kDownloadFailed = "Failed to download image: {}";
constexpr const char* kSaved = "💾 Enhanced image saved: {} (format: {})";
constexpr const char* kSaveWarning = "\u26A0\uFE0F Could not save enhanced image: {}";
constexpr const char* kSaveErrorPrint = "Save error: {}";
constexpr const char* kTimeoutLine = "\u26A0\uFE0F API timeout - request took too long";
constexpr const char* kNoConnectionLine = "\u26A0\uFE0F Cannot connect to API server";
constexpr const char* kFailedLine = "❌ Processing failed: {}";
constexpr const char* kFailedPrint = "Error processing image: {}";

constexpr int kThumbnailSize = 100;
constexpr int kJpegQuality = 95;

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  try {
    return read_file_bytes(path, max_bytes);
  } catch (const FileError& e) {
    if (e.kind() == FileError::Kind::too_large)
      throw std::runtime_error(fmt::format("Image file {} is larger than {} bytes", path.string(), max_bytes));
    throw std::runtime_error(fmt::format("Cannot read image file: {}", e.what()));
  }
}

// The first part of a rewrite is written on its own, so that a crash test can stop there.
constexpr std::size_t kFirstPart = 64u << 10;

// Cuts the open file and writes `bytes` from its start.
std::error_code write_all(platform::OpenFile& file, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  file.truncate(0, ec);
  if (ec) return ec;
  const std::size_t first = std::min(bytes.size(), kFirstPart);
  file.write_at(0, bytes.data(), first, ec);
  if (ec) return ec;
  if (overwrite_pause_for_tests) overwrite_pause_for_tests();
  file.write_at(first, bytes.data() + first, bytes.size() - first, ec);
  return ec;
}

}  // namespace

std::optional<ImageFormat> write_back_format(const std::filesystem::path& image_path) {
  const std::string ext = file_extension(image_path);
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::JPEG;
  if (ext == ".png") return ImageFormat::PNG;
  if (ext == ".gif") return ImageFormat::GIF;
  if (ext == ".bmp") return ImageFormat::BMP;
  if (ext == ".webp") return ImageFormat::WEBP;
  if (ext == ".ico") return ImageFormat::ICO;
  return std::nullopt;
}

void (*overwrite_pause_for_tests)() = nullptr;

std::optional<FileSnapshot> snapshot_file(const std::filesystem::path& path) { return platform::identify_file(path); }

void overwrite_in_place(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                        const std::optional<FileSnapshot>& sent, const OriginalsStore* originals) {
  // Opened without cutting it: nothing is lost before the checks below.
  std::error_code ec;
  platform::OpenFile file = platform::OpenFile::open_existing(path, ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot open {} for writing: {}", path.string(), ec.message()));
  const FileSnapshot now = file.identity(ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
  if (!now.regular) throw std::runtime_error(fmt::format("Cannot write {}: it is not a regular file", path.string()));
  if (sent && now != *sent) {
    throw FileChangedError(
        fmt::format("{} changed during the edit; the newer file is kept as it is", file_name_of(path)));
  }

  // The earlier content is kept so that a failed write (a full disk, say) can be undone.
  std::vector<std::uint8_t> earlier(static_cast<std::size_t>(now.size));
  std::size_t got = 0;
  while (got < earlier.size()) {
    const std::size_t n = file.read_at(got, earlier.data() + got, earlier.size() - got, ec);
    if (ec || n == 0)
      throw std::runtime_error(fmt::format("{} can no longer be read; it is not written", path.string()));
    got += n;
  }

  JournalEntry journal_entry;
  if (originals) {
    try {
      journal_entry = originals->begin_write(originals->keep(path, earlier));
    } catch (const std::exception& e) {
      throw std::runtime_error(
          fmt::format("Cannot keep the original of {} ({}); the file is left as it is", file_name_of(path), e.what()));
    }
  }

  ec = write_all(file, bytes);
  if (!ec && originals) file.flush_to_disk(ec);
  if (!ec) {
    file.close(ec);
    if (ec) throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), ec.message()));
    if (originals) originals->finish_write(journal_entry);
    return;
  }
  const std::string error = ec.message();
  std::error_code restore_error = write_all(file, earlier);
  if (!restore_error && originals) file.flush_to_disk(restore_error);
  if (restore_error) {
    // The journal entry stays: the next start puts the kept original back.
    throw std::runtime_error(fmt::format("Cannot write {}: {} (restoring the earlier content failed too: {})",
                                         path.string(), error, restore_error.message()));
  }
  if (originals) originals->finish_write(journal_entry);
  throw std::runtime_error(fmt::format("Cannot write {}: {}", path.string(), error));
}

DecodeSlots::DecodeSlots(std::size_t slots) : free_(std::max<std::size_t>(slots, 1)) {}

std::shared_ptr<DecodeSlots> DecodeSlots::for_this_machine() {
  static const auto shared = std::make_shared<DecodeSlots>(std::thread::hardware_concurrency());
  return shared;
}

bool DecodeSlots::acquire(const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  while (free_ == 0) {
    if (cancel && cancel->load()) return false;
    // Woken by a release; the time limit only lets a cancel be seen.
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (cancel && cancel->load()) return false;
  --free_;
  return true;
}

void DecodeSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

void ViewGate::print(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!view_ || !out_) return;
  *out_ << line + "\n" << std::flush;
}

void ViewGate::close() {
  std::lock_guard lock(mutex_);
  view_ = nullptr;
  out_ = nullptr;
}

EditJob::EditJob(std::shared_ptr<ViewGate> gate, EditJobSettings settings, std::filesystem::path image_path,
                 std::string description, std::shared_ptr<const std::atomic<bool>> cancel)
    : gate_(std::move(gate)),
      settings_(std::move(settings)),
      image_path_(std::move(image_path)),
      file_name_(file_name_of(image_path_)),
      description_(std::move(description)),
      cancel_(std::move(cancel)) {}

void EditJob::_log(const std::string& message, const std::string& level) {
  gate_->report([&](PipelineView& v) { v.log_message(message, level); });
}

bool EditJob::process() {
  try {
    gate_->report([](PipelineView& v) { v.show_processing(); });
    _log(kProcessingLine, "info");
    gate_->report([](PipelineView& v) { v.update_progress(30); });

    const std::string instruction = _choose_instruction();
    std::string access_code;
    gate_->run([&] {
      if (settings_.access_code) access_code = settings_.access_code();
    });
    // Taken before reading, so that a save during the read counts as a change too.
    const std::optional<FileSnapshot> sent = snapshot_file(image_path_);
    const std::vector<std::uint8_t> image_bytes = read_whole_file(image_path_, settings_.max_upload_bytes);

    TransferLimits request_limits;
    request_limits.wait_limit = settings_.request_wait_limit;
    request_limits.max_body_bytes = settings_.max_reply_bytes;
    request_limits.cancel = cancel_.get();
    const HttpReply reply =
        post_edit_request(settings_.endpoint_url, access_code, instruction, file_name_, image_bytes, request_limits);

    const EditReplyDecision decision = judge_edit_reply(
        reply.status, std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()));
    for (const std::string& line : decision.printed) gate_->print(line);
    if (decision.failure) throw std::runtime_error(*decision.failure);
    _log(fmt::format(kBalanceLine, decision.balance), "info");

    TransferLimits download_limits;
    download_limits.wait_limit = settings_.download_wait_limit;
    download_limits.max_body_bytes = settings_.max_download_bytes;
    download_limits.cancel = cancel_.get();
    const HttpReply image = download(decision.image_url, download_limits);
    if (image.status != 200) throw std::runtime_error(fmt::format(kDownloadFailed, image.status));

    RgbaImage thumbnail;
    bool rewritten = false;
    {
      const DecodeSlots::Slot slot(settings_.decode_slots ? *settings_.decode_slots : *DecodeSlots::for_this_machine(),
                                   cancel_.get());
      if (!slot) throw std::runtime_error("the application is ending");
      const Image edited = Image::decode_bytes(image.body);
      thumbnail = thumbnail_rgba(edited, kThumbnailSize, kThumbnailSize);
      rewritten = _write_back(edited, sent);
    }
    update_ui(thumbnail);
    return rewritten;
  } catch (const EditClientError& e) {
    switch (e.kind()) {
      case TransferFailure::timeout:
        _fail(JobFailure::timeout, e.what());
        break;
      case TransferFailure::no_connection:
        _fail(JobFailure::no_connection, e.what());
        break;
      case TransferFailure::other:
        _fail(JobFailure::other, e.what());
        break;
    }
  } catch (const std::exception& e) {
    _fail(JobFailure::other, e.what());
  } catch (...) {
    _fail(JobFailure::other, "unexpected failure");
  }
  return false;
}

std::string EditJob::_choose_instruction() {
  if (!description_.empty()) {
    _log(fmt::format(kUsingDescription, description_), "info");
    return description_;
  }
  const ExifKeywords keywords = read_exif_keywords(image_path_);
  if (!keywords.readable) {
    _log(kNoMetadata, "warning");
    gate_->print(fmt::format(kMetadataErrorPrint, keywords.error));
    return kDefaultInstruction;
  }
  if (keywords.keywords && !keywords.keywords->empty()) {
    _log(fmt::format(kUsingKeywords, *keywords.keywords), "info");
    return *keywords.keywords;
  }
  return kDefaultInstruction;
}

bool EditJob::_write_back(const Image& result, const std::optional<FileSnapshot>& sent) {
  try {
    const auto format = write_back_format(image_path_);
    if (!format) {
      throw std::runtime_error(fmt::format("No image format is written for the extension of {}", file_name_));
    }
    EncodeOptions options;
    if (*format == ImageFormat::JPEG) options.quality = kJpegQuality;
    // Encoded completely before the file is touched, so a failed encoding leaves it intact.
    const std::vector<std::uint8_t> encoded = result.encode(*format, options);
    if (_cancelled()) throw std::runtime_error("the application is ending");
    std::optional<OriginalsStore> originals;
    if (!settings_.originals_folder.empty())
      originals.emplace(settings_.originals_folder, settings_.keep_originals_days);
    overwrite_in_place(image_path_, encoded, sent, originals ? &*originals : nullptr);
    _log(fmt::format(kSaved, file_name_, format_name(*format)), "success");
    if (originals && originals->claim_daily_sweep()) {
      try {
        originals->sweep();
      } catch (const std::exception& e) {
        _log(fmt::format("\u26A0\uFE0F Cannot remove old originals: {}", e.what()), "warning");
      }
    }
    return true;
  } catch (const std::exception& e) {
    _log(fmt::format(kSaveWarning, e.what()), "warning");
    gate_->print(fmt::format(kSaveErrorPrint, e.what()));
    return false;
  }
}

void EditJob::update_ui(const RgbaImage& thumbnail) {
  gate_->report([&](PipelineView& v) { v.show_result(thumbnail); });
}

void EditJob::_fail(JobFailure failure, const std::string& message) {
  gate_->report([&](PipelineView& v) { v.show_failure(failure); });
  switch (failure) {
    case JobFailure::timeout:
      _log(kTimeoutLine, "warning");
      break;
    case JobFailure::no_connection:
      _log(kNoConnectionLine, "warning");
      break;
    case JobFailure::other:
      _log(fmt::format(kFailedLine, message), "error");
      gate_->print(fmt::format(kFailedPrint, message));
      break;
  }
  gate_->report([](PipelineView& v) { v.update_progress(0); });
}

EditJobRegistry::EditJobRegistry(PipelineView& view, EditJobSettings settings)
    : settings_(std::move(settings)),
      gate_(std::make_shared<ViewGate>(&view, settings_.out)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {}

EditJobRegistry::~EditJobRegistry() { shutdown(); }

void EditJobRegistry::_process_image_with_api(const std::filesystem::path& image_path, const std::string& description) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  _reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread owns everything it uses, so it may outlive the registry after shutdown().
  auto job = std::make_shared<EditJob>(gate_, settings_, image_path, description, cancel_);
  try {
    jobs_.push_back(Entry{std::thread([job, done] {
                            job->process();
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error& e) {
    gate_->report([&](PipelineView& v) { v.show_failure(JobFailure::other); });
    gate_->report([&](PipelineView& v) {
      v.log_message(fmt::format(kFailedLine, fmt::format("Cannot start the edit job: {}", e.what())), "error");
    });
    gate_->report([](PipelineView& v) { v.update_progress(0); });
  }
}

void EditJobRegistry::_reap_finished() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t EditJobRegistry::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : jobs_) n += e.done->load() ? 0 : 1;
  return n;
}

bool EditJobRegistry::wait_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void EditJobRegistry::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  cancel_->store(true);
  gate_->close();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& e : jobs_) {
    while (!e.done->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (e.done->load()) {
      e.thread.join();
    } else {
      e.thread.detach();
    }
  }
  jobs_.clear();
}

}  // namespace tessaweave
