#pragma once
// The edit job: takes one image to the edit endpoint and writes the edited result over
// the file, in place, in the format its extension names. Reports go to the window
// through PipelineView; diagnostic lines go to standard output.
//
// EditJobRegistry starts one thread per job and keeps track of them so that the
// application can end cleanly: shutdown() aborts running transfers, cuts every job off
// from the view and the printed output, and waits a short while for the threads; a job
// that is still busy then (decoding, say) is left to finish on its own and can no
// longer reach the view, which may already be gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/originals.h"
#include "pipeline/pipeline_view.h"
#include "image/image_io.h"
#include "platform/file_identity.h"

namespace tessaweave {

// A counting semaphore for the memory-hungry stage of the jobs (decoding the result,
// encoding and writing it): results that arrive together are written a few at a time
// instead of all decoding at once. The network wait is not limited.
class DecodeSlots {
 public:
  explicit DecodeSlots(std::size_t slots);
  // One slot per core of the machine, shared by every job of the process.
  static std::shared_ptr<DecodeSlots> for_this_machine();

  // Waits for a free slot; false when `cancel` was set first.
  bool acquire(const std::atomic<bool>* cancel = nullptr);
  void release();

  // Holds one slot for its lifetime; false when none was taken.
  class Slot {
   public:
    Slot(DecodeSlots& slots, const std::atomic<bool>* cancel) : slots_(slots), held_(slots.acquire(cancel)) {}
    ~Slot() {
      if (held_) slots_.release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_; }

   private:
    DecodeSlots& slots_;
    bool held_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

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
  // Where the file's bytes are kept before it is overwritten (see originals.h); empty:
  // nothing is kept.
  std::filesystem::path originals_folder;
  int keep_originals_days = kDefaultKeepOriginalsDays;
};

// What the job remembers of the file it sent: which file it is and its size and times,
// so that a newer version saved during the edit is noticed before it would be overwritten.
using FileSnapshot = platform::FileIdentity;
// The snapshot of the file at `path` now; nullopt when it cannot be looked at.
std::optional<FileSnapshot> snapshot_file(const std::filesystem::path& path);

// Thrown by overwrite_in_place when the file is no longer the one that was sent.
class FileChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The view and the printed output as a job may reach them: open until close(), after
// which every report is dropped. Reports are made under the gate's lock, so once close()
// returns no report is in progress.
class ViewGate {
 public:
  ViewGate(PipelineView* view, std::ostream* out) : view_(view), out_(out) {}

  template <typename F>
  void report(F&& f) {
    std::lock_guard lock(mutex_);
    if (view_) f(*view_);
  }
  // Runs f() under the gate's lock while it is open; false once it is closed.
  template <typename F>
  bool run(F&& f) {
    std::lock_guard lock(mutex_);
    if (!view_) return false;
    f();
    return true;
  }
  void print(const std::string& line);
  void close();

 private:
  std::mutex mutex_;
  PipelineView* view_;
  std::ostream* out_;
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

 private:
  std::string _choose_instruction();
  // True when the file was rewritten; a failure is reported, not thrown.
  bool _write_back(const Image& result, const std::optional<FileSnapshot>& sent);
  // The result display as one posted unit (thumbnail, "✨ Enhanced", success line, 100).
  void update_ui(const RgbaImage& thumbnail);
  void _fail(JobFailure failure, const std::string& message);
  void _log(const std::string& message, const std::string& level);
  bool _cancelled() const { return cancel_ && cancel_->load(); }

  std::shared_ptr<ViewGate> gate_;
  EditJobSettings settings_;
  std::filesystem::path image_path_;
  std::string file_name_;
  std::string description_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

// Owns the job threads. Created and shut down on the UI thread (or the test's thread);
// _process_image_with_api is called on the folder monitor's thread.
class EditJobRegistry {
 public:
  EditJobRegistry(PipelineView& view, EditJobSettings settings);
  ~EditJobRegistry();  // shutdown()
  EditJobRegistry(const EditJobRegistry&) = delete;
  EditJobRegistry& operator=(const EditJobRegistry&) = delete;

  // Starts the edit job for `image_path` with the intake's description (empty when none)
  // on a new thread and returns at once. After shutdown() it starts nothing.
  void _process_image_with_api(const std::filesystem::path& image_path, const std::string& description);

  // Jobs whose threads have not finished yet.
  std::size_t running() const;
  // Waits until no job runs; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);

  // Aborts running transfers, closes the view to every job, and joins the threads that
  // end within `grace`; the others are detached. Idempotent.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void _reap_finished();  // mutex_ held

  EditJobSettings settings_;
  std::shared_ptr<ViewGate> gate_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  mutable std::mutex mutex_;
  std::vector<Entry> jobs_;
  bool shut_down_ = false;
};

// The write-back format of a file in the watch folder, by its extension (nullopt for an
// extension outside the table).
std::optional<ImageFormat> write_back_format(const std::filesystem::path& image_path);

// Replaces the content of an existing regular file with `bytes`. A missing file is not
// created, a FIFO is not waited on, and with `sent` a file that is no longer that one
// (FileChangedError) is left as it is. When the write fails half-way the earlier content
// is put back before the error is thrown.
//
// With `originals`, the earlier content is kept there and a journal entry written before
// the file is touched; when either fails the file is not written. The new content is on
// the disk before the entry is removed, so a crash at any point leaves the file whole, or
// an entry that restore_interrupted_write_backs acts on.
void overwrite_in_place(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                        const std::optional<FileSnapshot>& sent = std::nullopt,
                        const OriginalsStore* originals = nullptr);

// For crash tests only, set by a test program: called in every overwrite once the file has
// been cut and the first part of the new content written.
extern void (*overwrite_pause_for_tests)();

}  // namespace tessaweave
