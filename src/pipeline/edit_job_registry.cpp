/*
 * Runs each edit job on a thread of its own and settles those threads at shutdown. _start() adds
 * an entry under the mutex after clearing out finished ones, and the thread sets the entry's done
 * flag as its last act, which the counting, reaping and shutdown code relies on. All jobs share
 * one gate and one cancel flag; shutdown() sets the flag, closes the gate, and then joins or
 * detaches every thread.
 */
#include "pipeline/edit_job_registry.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "log/logger.h"

namespace tessaweave {

namespace {

// The job's own failure line (edit_job.cpp), for a job whose thread cannot be started.
constexpr const char* kFailedLine = "❌ Processing failed: {}";
constexpr const char* kWaitingForWrites = "Waiting for {} image file(s) being written to finish or roll back";
constexpr const char* kWritesEnded = "Every image file being written has been finished or rolled back";

}  // namespace

EditJobRegistry::EditJobRegistry(PipelineView& view, EditJobSettings settings)
    : settings_(std::move(settings)),
      gate_(std::make_shared<ViewGate>(&view, settings_.out)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {}

EditJobRegistry::~EditJobRegistry() { shutdown(); }

void EditJobRegistry::process_image_with_api(const std::filesystem::path& image_path, const std::string& description) {
  _start(image_path, description, settings_);
}

// Works on a copy of the settings, so the source and the repeated record's id do not carry over to
// jobs started later.
void EditJobRegistry::try_again(const std::filesystem::path& image_path, const std::string& instruction,
                                const std::string& source, const std::string& retry_of) {
  EditJobSettings settings = settings_;
  settings.description_source = source;
  settings.retry_of = retry_of;
  _start(image_path, instruction, std::move(settings));
}

void EditJobRegistry::_start(const std::filesystem::path& image_path, const std::string& description,
                             EditJobSettings settings) {
  // Held until the entry is in jobs_: shutdown() takes the same mutex, so it either sees this job
  // or has already made the next line return.
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  _reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread owns everything it uses, so it may outlive the registry after shutdown().
  auto job = std::make_shared<EditJob>(gate_, std::move(settings), image_path, description, cancel_);
  try {
    jobs_.push_back(Entry{job, std::thread([job, done] {
                            job->process();
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error& e) {
    // process() never ran, so this stands in for EditJob::_fail() with the same order of reports.
    // No history record is written, as the recording scope lives in process().
    gate_->report([&](PipelineView& v) { v.show_failure(JobFailure::other); });
    gate_->report([&](PipelineView& v) {
      v.report_log(fmt::format(kFailedLine, fmt::format("Cannot start the edit job: {}", e.what())), "error");
    });
    gate_->report([](PipelineView& v) { v.report_progress(0); });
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
  // Finished entries stay in jobs_ until the next start, so the size would count too many: three
  // entries with one done give 2.
  for (const auto& e : jobs_) n += e.done->load() ? 0 : 1;
  return n;
}

bool EditJobRegistry::wait_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looks at the jobs before the clock, so an idle registry returns true even with a timeout of 0.
  // The mutex is free between rounds.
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
  // One deadline for all jobs together, not one each: if the first uses up the 3 seconds, the
  // second is only checked, not waited for.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<Entry*> writing;
  for (auto& e : jobs_) {
    while (!e.done->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (e.done->load()) {
      e.thread.join();
    } else if (e.job->writing_back()) {
      // Seen after the cancel flag was set: a job not writing by now never starts.
      writing.push_back(&e);
    } else {
      e.thread.detach();
    }
  }
  if (!writing.empty()) {
    logger().warning(fmt::format(kWaitingForWrites, writing.size()));
    // Joined last and without a time limit. The pointers stay valid because jobs_ cannot change
    // while the mutex is held.
    for (Entry* e : writing) e->thread.join();
    logger().info(kWritesEnded);
  }
  // Every thread is joined or detached by now; destroying a std::thread that is neither would end
  // the process.
  jobs_.clear();
}

}  // namespace tessaweave
