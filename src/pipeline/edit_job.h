#pragma once
// The edit job: takes one image to the edit endpoint and writes the edited result over
// the file, in place, in the format its extension names (kExtensionTable). Reports go to
// the window through a ViewGate; diagnostic lines go to standard output. Jobs run on
// threads of an EditJobRegistry.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image_io.h"
#include "pipeline/decode_slots.h"
#include "keeping/edit_recorder.h"
#include "keeping/originals_store.h"
#include "pipeline/pipeline_view.h"
#include "pipeline/view_gate.h"
#include "platform/file_identity.h"

namespace tessaweave {

struct EditJobSettings {
  std::string endpoint_url;  // the edit endpoint (edit_endpoint_url() in the application)
  // The access code as it is now; read once per job, through the job's gate, so never
  // after the registry has shut down. Empty function: no code.
  std::function<std::string()> access_code;
  std::chrono::milliseconds request_wait_limit{60'000};
  std::chrono::milliseconds download_wait_limit{15'000};
  std::size_t max_reply_bytes = 16u << 20;      // the endpoint's JSON reply
  std::size_t max_download_bytes = 256u << 20;  // the edited image
  std::size_t max_upload_bytes = 256u << 20;    // the image file sent
  std::ostream* out = &std::cout;               // printed lines
  std::shared_ptr<DecodeSlots> decode_slots = DecodeSlots::for_this_machine();
  // Where the file's bytes are kept before it is overwritten (see originals.h), for
  // `keep_originals_days` (0: only until the write is on the disk); empty: nothing is
  // kept and nothing journalled.
  std::filesystem::path originals_folder;
  int keep_originals_days = kDefaultKeepOriginalsDays;
  // For the edit history (kept in originals_folder): where a given description came from
  // ("description" from the intake, "command_line", or that of the edit tried again), and
  // the record a try again repeats.
  std::string description_source = "description";
  std::string retry_of;
  // Whether the original's XMP, EXIF and IPTC are written into the result (config.json's
  // pipeline.keep_metadata), in the formats that hold them.
  bool keep_metadata = true;
};

// One edit job for one image. Runs on its own thread (see EditJobRegistry); tests may
// call process() directly on theirs.
class EditJob {
 public:
  EditJob(std::shared_ptr<ViewGate> gate, EditJobSettings settings, std::filesystem::path image_path,
          std::string description, std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

  // The whole job: instruction, request, download, write-back, result or failure display.
  // True when the file was rewritten with the edited image. Never throws.
  bool process();

  // True once the job has begun to change the file (the overwrite and its roll-back), which
  // must never be left half done: it ends by itself, cancelled or not. Any thread.
  bool writing_back() const { return writing_back_.load(); }

 private:
  std::string _choose_instruction();
  // True when the file was rewritten; a failure is reported, not thrown. `sent` is the
  // file as it was when it was read, so that a newer version saved meanwhile is kept.
  // `result` is the edited picture as stored, to be displayed by `orientation`; `original`
  // the bytes that were sent, whose metadata the result takes on. An animated original is
  // not written over: the edit holds one frame.
  bool _write_back(Image result, int orientation, const std::vector<std::uint8_t>& original,
                   const std::optional<platform::FileIdentity>& sent);
  // The result display as one posted unit (thumbnail, "✨ Enhanced", success line, 100).
  void update_ui(const RgbaImage& thumbnail);
  // `kind`: the failure's own kind, when it has one; `whole`: its text with the service's
  // words uncut, for the record.
  void _fail(JobFailure failure, const std::string& message, std::optional<EditFailure> kind = std::nullopt,
             const std::string& whole = {});
  void _report_activity(ActivityState state, std::optional<EditFailure> failure = std::nullopt,
                        const std::string& message = {});
  void _log(const std::string& message, const std::string& level);
  bool _cancelled() const { return cancel_ && cancel_->load(); }

  std::shared_ptr<ViewGate> gate_;
  EditJobSettings settings_;
  std::filesystem::path image_path_;
  std::string file_name_;
  std::string description_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  EditRecorder recorder_;
  std::atomic<bool> writing_back_{false};
  std::string balance_;       // as the service reported it; "" when it gave none
  std::string saved_format_;  // the format written, once it is
};

}  // namespace tessaweave
