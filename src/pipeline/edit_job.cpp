#include "pipeline/edit_job.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "pipeline/edit_client.h"
#include "pipeline/edit_reply.h"
#include "base/file_names.h"
#include "image/exif_orientation.h"
#include "image/icc_profile.h"
#include "image/resample.h"
#include "log/logger.h"
#include "metadata/carry_metadata.h"
#include "keeping/overwrite_in_place.h"
#include "metadata/metadata_reader.h"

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
constexpr const char* kAnimatedNotWritten =
    "{} is animated: the edit holds one frame, and writing it back would drop the others";
constexpr const char* kTimeoutLine = "\u26A0\uFE0F API timeout - request took too long";
constexpr const char* kNoConnectionLine = "\u26A0\uFE0F Cannot connect to API server";
constexpr const char* kFailedLine = "❌ Processing failed: {}";
constexpr const char* kFailedPrint = "Error processing image: {}";

constexpr const char* kRefusedLine = "\u26A0\uFE0F {}";

constexpr int kThumbnailSize = 100;
constexpr int kJpegQuality = 95;
constexpr int kExifThumbnailSide = 160;
constexpr int kExifThumbnailQuality = 75;

// The orientation the edited picture is to be displayed by, so that it shows as the
// original showed (orientation_for_result), whichever way the service treated the
// original's EXIF orientation.
int display_orientation(const Image& edited, const std::vector<std::uint8_t>& original_bytes) {
  const int original_tag = exif_orientation(original_bytes);
  int original_width = edited.width(), original_height = edited.height();  // square: the tag is kept
  if (orientation_swaps_sides(original_tag)) {
    try {
      const ImageHeader header = read_header(original_bytes);
      original_width = header.width;
      original_height = header.height;
    } catch (const ImageError&) {
      // An original the image layer cannot read: its tag is taken as it stands.
    }
  }
  int shown_as = orientation_for_result(edited.exif_orientation(), edited.width(), edited.height(), original_tag,
                                        original_width, original_height);
  // Mirrored or turned half round, or square: the proportions cannot tell whether the
  // service turned the picture first; the pictures themselves may.
  const bool proportions_tell =
      orientation_swaps_sides(original_tag) && edited.width() != edited.height() && original_width != original_height;
  if (!edited.exif_orientation() && shown_as != 1 && !proportions_tell) {
    try {
      if (result_matches_upright(edited.pixels(), Image::decode_bytes(original_bytes, "the original", 32, 32).pixels(),
                                 original_tag))
        shown_as = 1;
    } catch (const ImageError&) {
      // An original the image layer cannot read: the tag is carried.
    }
  }
  return shown_as;
}

// The picture turned by `orientation`, to be written where no tag can say it.
Image turned(Image picture, int orientation) {
  if (orientation == 1) return picture;
  Image out(apply_orientation(picture.pixels(), orientation), picture.source_format());
  out.set_icc_profile(picture.icc_profile());
  return out;
}

// The result thumbnail as the written file shows.
RgbaImage displayed_thumbnail(const Image& edited, int orientation) {
  RgbaImage thumb = thumbnail_rgba(edited, kThumbnailSize, kThumbnailSize);
  if (orientation == 1) return thumb;
  Pixels px{thumb.width, thumb.height, "RGBA", std::move(thumb.pixels), {}};
  px = apply_orientation(px, orientation);
  return RgbaImage{px.width, px.height, std::move(px.data)};
}

// The colour profile the written result carries: its own when it has one; else the
// original's, since the service edited the numbers it was sent, which keep the original's
// meaning; none only when neither has one. No pixel is converted.
void keep_colour_profile(Image& result, const std::vector<std::uint8_t>& original_bytes) {
  if (result.icc_profile().empty()) result.set_icc_profile(read_icc_profile(original_bytes));
}

// The EXIF thumbnail of a result: its stored pixels within 160 x 160, as JPEG.
std::vector<std::uint8_t> exif_thumbnail(const Image& result) {
  const FitSize size = fit_within({result.width(), result.height()}, {kExifThumbnailSide, kExifThumbnailSide});
  return Image(to_rgb(resample_separable(result.pixels(), size.width, size.height)))
      .encode(ImageFormat::JPEG, {.quality = kExifThumbnailQuality});
}

// A failure whose kind the job knows better than the step it is in.
class KindedFailure : public std::runtime_error {
 public:
  KindedFailure(EditFailure kind, const std::string& message, std::string whole)
      : std::runtime_error(message), kind_(kind), whole_(std::move(whole)) {}
  EditFailure kind() const { return kind_; }
  const std::string& whole() const { return whole_; }

 private:
  EditFailure kind_;
  std::string whole_;
};

bool is_read_only(const std::filesystem::path& file) {
  std::error_code ec;
  const auto perms = std::filesystem::status(file, ec).permissions();
  return !ec && (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

}  // namespace

// The initialisers read the members, not the moved-from parameters: file_name_ and recorder_ need
// image_path_ and settings_, which the class declares before them. Reordering those fields would
// leave them reading members not yet constructed.
EditJob::EditJob(std::shared_ptr<ViewGate> gate, EditJobSettings settings, std::filesystem::path image_path,
                 std::string description, std::shared_ptr<const std::atomic<bool>> cancel)
    : gate_(std::move(gate)),
      settings_(std::move(settings)),
      image_path_(std::move(image_path)),
      file_name_(file_name_of(image_path_)),
      description_(std::move(description)),
      cancel_(std::move(cancel)),
      // The history lives and goes with the kept originals: none when none are kept (the
      // originals folder then holds only the journal and its temporary copies).
      recorder_(settings_.keep_originals_days > 0 ? settings_.originals_folder : std::filesystem::path(), image_path_,
                settings_.retry_of) {}

void EditJob::_log(const std::string& message, const std::string& level) {
  gate_->report([&](PipelineView& v) { v.report_log(message, level); });
}

bool EditJob::process() {
  // Opened once, before anything is reported or read: a link or a file that also has names
  // elsewhere is refused with one line, and the upload comes from this very handle.
  std::optional<FileToSend> sending;
  std::string open_error;
  try {
    sending = open_to_send(image_path_);
  } catch (const FileRefusedError& e) {
    _log(fmt::format(kRefusedLine, e.what()), "warning");
    _report_activity(ActivityState::failed, EditFailure::file_refused, e.what());
    return false;
  } catch (const std::exception& e) {
    open_error = e.what();
  }
  const EditRecorder::Scope recording(recorder_);
  try {
    gate_->report([](PipelineView& v) { v.show_processing(); });
    _report_activity(ActivityState::sending);
    _log(kProcessingLine, "info");
    gate_->report([](PipelineView& v) { v.report_progress(30); });

    const std::string instruction = _choose_instruction();
    std::string access_code;
    gate_->run([&] {
      if (settings_.access_code) access_code = settings_.access_code();
    });
    recorder_.secret(access_code);
    if (!sending) throw std::runtime_error(open_error);
    // The identity was taken before reading, so that a save during the read counts as a
    // change too. The handle is closed before the request: it would stand in the way of
    // programs that save without sharing.
    const std::optional<platform::FileIdentity> sent = sending->identity;
    const std::vector<std::uint8_t> image_bytes = read_to_send(*sending, image_path_, settings_.max_upload_bytes);
    sending.reset();
    recorder_.sent(image_bytes);

    // Whatever keeping the original needs is tried before the request is paid for.
    if (!settings_.originals_folder.empty()) {
      OriginalsStore(settings_.originals_folder, settings_.keep_originals_days)
          .check_can_keep(image_path_, image_bytes.size());
    }

    TransferLimits request_limits;
    request_limits.wait_limit = settings_.request_wait_limit;
    request_limits.max_body_bytes = settings_.max_reply_bytes;
    request_limits.cancel = cancel_.get();
    _report_activity(ActivityState::waiting_for_service);
    const HttpReply reply =
        post_edit_request(settings_.endpoint_url, access_code, instruction, file_name_, image_bytes, request_limits);

    const EditReplyDecision decision = judge_edit_reply(
        reply.status, std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()));
    for (const std::string& line : decision.printed) gate_->print(line);
    if (decision.failure) {
      recorder_.step(EditRecorder::Step::refused);
      const EditFailure kind = decision.failure_whole.empty()
                                   ? EditFailure::refused
                                   : refusal_kind(reply.status, decision.error_code, !access_code.empty());
      throw KindedFailure(kind, *decision.failure,
                          decision.failure_whole.empty() ? *decision.failure : decision.failure_whole);
    }
    _log(fmt::format(kBalanceLine, decision.balance), "info");
    balance_ = decision.balance == "N/A" ? std::string() : decision.balance;

    TransferLimits download_limits;
    download_limits.wait_limit = settings_.download_wait_limit;
    download_limits.max_body_bytes = settings_.max_download_bytes;
    download_limits.cancel = cancel_.get();
    recorder_.step(EditRecorder::Step::download);
    // On the disk until a decode slot is this job's: results arriving together wait there.
    const DownloadedImage image = download_image(decision.image_url, download_limits);
    if (image.status != 200) throw std::runtime_error(fmt::format(kDownloadFailed, image.status));

    RgbaImage thumbnail;
    bool rewritten = false;
    {
      const DecodeSlots::Slot slot(settings_.decode_slots ? *settings_.decode_slots : *DecodeSlots::for_this_machine(),
                                   cancel_.get());
      if (!slot) throw std::runtime_error("the application is ending");
      Image edited = Image::decode_bytes(image.read());
      keep_colour_profile(edited, image_bytes);
      const int orientation = display_orientation(edited, image_bytes);
      thumbnail = displayed_thumbnail(edited, orientation);
      _report_activity(ActivityState::writing);
      rewritten = _write_back(std::move(edited), orientation, image_bytes, sent);
    }
    update_ui(thumbnail);
    if (rewritten) {
      _report_activity(ActivityState::saved);
    } else {
      const EditRecord& r = recorder_.record();
      _report_activity(ActivityState::failed, r.failure.value_or(EditFailure::not_saved), r.message);
    }
    return rewritten;
  } catch (const KindedFailure& e) {
    _fail(JobFailure::other, e.what(), e.kind(), e.whole());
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

// The first source that has text wins: the given description, then the file's keywords, then the
// default. Each branch also tells the recorder which one it was, so a new branch must do the same
// or the record keeps an empty instruction.
std::string EditJob::_choose_instruction() {
  if (!description_.empty()) {
    _log(fmt::format(kUsingDescription, description_), "info");
    recorder_.instruction(description_, settings_.description_source);
    return description_;
  }
  const ExifKeywords keywords = read_exif_keywords(image_path_);
  // Unreadable metadata is worth a warning; readable metadata without keywords falls through to
  // the default with no log line.
  if (!keywords.readable) {
    _log(kNoMetadata, "warning");
    gate_->print(fmt::format(kMetadataErrorPrint, keywords.error));
    recorder_.instruction(kDefaultInstruction, "default");
    return kDefaultInstruction;
  }
  if (keywords.keywords && !keywords.keywords->empty()) {
    _log(fmt::format(kUsingKeywords, *keywords.keywords), "info");
    recorder_.instruction(*keywords.keywords, "keywords");
    return *keywords.keywords;
  }
  recorder_.instruction(kDefaultInstruction, "default");
  return kDefaultInstruction;
}

bool EditJob::_write_back(Image result, int orientation, const std::vector<std::uint8_t>& original,
                          const std::optional<platform::FileIdentity>& sent) {
  try {
    if (is_animated(original)) throw std::runtime_error(fmt::format(kAnimatedNotWritten, file_name_));
    const auto format = format_for(image_path_, ExtensionUse::write_back);
    if (!format) {
      throw std::runtime_error(fmt::format("No image format is written for the extension of {}", file_name_));
    }
    EncodeOptions options;
    if (*format == ImageFormat::JPEG) options.quality = kJpegQuality;
    // Encoded completely, metadata and all, in memory before the file is touched, so a
    // failed encoding leaves it intact and the journal guards the one write.
    std::vector<std::uint8_t> encoded;
    if (settings_.keep_metadata && holds_carried_metadata(*format)) {
      try {
        ResultFacts facts{result.width(), result.height(), orientation, [&result] { return exif_thumbnail(result); }};
        encoded = carry_metadata(result.encode(*format, options), *format, original, facts);
      } catch (const MetadataError& e) {
        logger().warning(
            fmt::format("{}: the result is written without the original's metadata: {}", file_name_, e.what()));
        encoded.clear();
      }
    }
    // Where no tag can say how to show it, the picture itself is turned.
    if (encoded.empty()) encoded = turned(std::move(result), orientation).encode(*format, options);
    // Marked before the last look at the cancel flag, which shutdown sets before it looks at
    // this mark: either this job stops here, or shutdown sees the mark and waits for it.
    writing_back_.store(true);
    if (_cancelled()) {
      writing_back_.store(false);
      throw std::runtime_error("the application is ending");
    }
    std::optional<OriginalsStore> originals;
    if (!settings_.originals_folder.empty())
      originals.emplace(settings_.originals_folder, settings_.keep_originals_days);
    const std::optional<KeptOriginal> kept =
        overwrite_in_place(image_path_, encoded, sent, originals ? &*originals : nullptr);
    recorder_.saved(format_name(*format), encoded, kept);
    saved_format_ = format_name(*format);
    _log(fmt::format(kSaved, file_name_, format_name(*format)), "success");
    if (originals && originals->claim_daily_sweep()) {
      try {
        originals->sweep();
      } catch (const std::exception& e) {
        _log(fmt::format("\u26A0\uFE0F Cannot remove old originals: {}", e.what()), "warning");
      }
    }
    return true;
  } catch (const FileChangedError& e) {
    recorder_.not_saved(e.what(), EditFailure::file_changed);
    _log(fmt::format(kSaveWarning, e.what()), "warning");
    gate_->print(fmt::format(kSaveErrorPrint, e.what()));
    return false;
  } catch (const FileRefusedError& e) {
    recorder_.not_saved(e.what(), EditFailure::file_refused);
    _log(fmt::format(kSaveWarning, e.what()), "warning");
    gate_->print(fmt::format(kSaveErrorPrint, e.what()));
    return false;
  } catch (const std::exception& e) {
    recorder_.not_saved(e.what(), is_read_only(image_path_) ? EditFailure::read_only : EditFailure::not_saved);
    _log(fmt::format(kSaveWarning, e.what()), "warning");
    gate_->print(fmt::format(kSaveErrorPrint, e.what()));
    return false;
  }
}

void EditJob::update_ui(const RgbaImage& thumbnail) {
  gate_->report([&](PipelineView& v) { v.show_result(thumbnail); });
}

void EditJob::_report_activity(ActivityState state, std::optional<EditFailure> failure, const std::string& message) {
  FileActivity activity;
  activity.file = recorder_.record().file;
  activity.state = state;
  activity.record_id = recorder_.id();
  activity.retry_of = settings_.retry_of;
  activity.instruction = recorder_.record().instruction;
  activity.failure = failure;
  // Shown in the History window: the service's words without the code they may echo.
  activity.message = recorder_.without_secret(message);
  if (state == ActivityState::saved) {
    activity.format = saved_format_;
    activity.balance = balance_;
  }
  gate_->report([&](PipelineView& v) { v.report_activity(activity); });
}

void EditJob::_fail(JobFailure failure, const std::string& message, std::optional<EditFailure> kind,
                    const std::string& whole) {
  const EditFailure recorded = kind.value_or(recorder_.kind_of(failure));
  recorder_.failed(recorded, whole.empty() ? message : whole);
  gate_->report([&](PipelineView& v) { v.show_failure(failure); });
  _report_activity(ActivityState::failed, recorded, whole.empty() ? message : whole);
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
  gate_->report([](PipelineView& v) { v.report_progress(0); });
}

}  // namespace tessaweave
