#pragma once
// EditJobRegistry starts one thread per edit job and keeps track of them so that the
// application can end cleanly: shutdown() aborts running transfers, cuts every job off
// from the view and the printed output, and waits a short while for the threads; a job
// that is still busy then (decoding, say) is left to finish on its own and can no
// longer reach the view, which may already be gone. A job that has begun to write its
// file is never left: the process must not end with the file cut short.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/edit_job.h"
#include "pipeline/pipeline_view.h"
#include "pipeline/view_gate.h"

namespace tessaweave {

// Owns the job threads. Created and shut down on the UI thread (or the test's thread);
// process_image_with_api is called on the folder monitor's thread.
class EditJobRegistry {
 public:
  EditJobRegistry(PipelineView& view, EditJobSettings settings);
  ~EditJobRegistry();  // shutdown()
  EditJobRegistry(const EditJobRegistry&) = delete;
  EditJobRegistry& operator=(const EditJobRegistry&) = delete;

  // Starts the edit job for `image_path` with the intake's description (empty when none)
  // on a new thread and returns at once. After shutdown() it starts nothing.
  void process_image_with_api(const std::filesystem::path& image_path, const std::string& description);
  // The same for an edit tried again from the history: its instruction, where that came
  // from, and the record it repeats.
  void try_again(const std::filesystem::path& image_path, const std::string& instruction, const std::string& source,
                 const std::string& retry_of);

  // Jobs whose threads have not finished yet.
  std::size_t running() const;
  // Waits until no job runs; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);

  // Aborts running transfers, closes the view to every job, and joins the threads that
  // end within `grace`; the others are detached, except those writing their file, which
  // are waited for however long the write (or its roll-back) takes, with a log line.
  // Idempotent.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  struct Entry {
    std::shared_ptr<const EditJob> job;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void _reap_finished();  // mutex_ held
  void _start(const std::filesystem::path& image_path, const std::string& description, EditJobSettings settings);

  EditJobSettings settings_;
  std::shared_ptr<ViewGate> gate_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  mutable std::mutex mutex_;
  std::vector<Entry> jobs_;
  bool shut_down_ = false;
};

}  // namespace tessaweave
