/*
 * Fills one history record in memory while an edit job runs and appends it when the job ends. The
 * record starts as a failure of kind other, so a job that stops without reporting a result is
 * still recorded as failed; a later call to saved or failed replaces that outcome. The current
 * step matters only for a failure without a kind of its own.
 */
#include "keeping/edit_recorder.h"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "log/logger.h"

namespace tessaweave {

namespace {

constexpr const char* kNotRecorded = "Cannot record the edit of {} in the history: {}";

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolved against the current directory and tidied as text only: a/./b/../c.png ends in
  // a/c.png. On an error the path is kept as given.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

}  // namespace

EditRecorder::EditRecorder(std::filesystem::path originals_folder, const std::filesystem::path& image_path,
                           std::string retry_of)
    : originals_folder_(std::move(originals_folder)) {
  // Set before the id, which is made from it.
  record_.started = EditRecord::Clock::now();
  record_.id = EditRecord::new_id(record_.started);
  record_.file = absolute_path(image_path);
  record_.retry_of = std::move(retry_of);
  record_.outcome = EditOutcome::failed;
  record_.failure = EditFailure::other;
}

void EditRecorder::instruction(const std::string& text, const std::string& source) {
  record_.instruction = text;
  record_.instruction_source = source;
}

void EditRecorder::sent(std::span<const std::uint8_t> bytes) {
  record_.size_before = bytes.size();
  record_.sent_digest = content_digest(bytes);
  step_ = Step::request;
}

void EditRecorder::saved(const std::string& format, std::span<const std::uint8_t> written,
                         const std::optional<KeptOriginal>& original) {
  record_.outcome = EditOutcome::saved;
  record_.failure.reset();
  record_.message.clear();
  record_.format = format;
  record_.size_after = written.size();
  record_.result_digest = content_digest(written);
  if (original) {
    record_.original = original->stored;
    // Replaces the size noted by sent() with the kept original's.
    record_.size_before = original->size;
  }
}

void EditRecorder::not_saved(const std::string& message, EditFailure kind) { failed(kind, message); }

void EditRecorder::failed(JobFailure failure, const std::string& message) { failed(kind_of(failure), message); }

void EditRecorder::failed(EditFailure kind, const std::string& message) {
  record_.outcome = EditOutcome::failed;
  record_.failure = kind;
  record_.message = message;
}

EditFailure EditRecorder::kind_of(JobFailure failure) const {
  switch (failure) {
    case JobFailure::timeout:
      return EditFailure::timeout;
    case JobFailure::no_connection:
      return EditFailure::no_connection;
    case JobFailure::other:
      break;
  }
  // Reached only for JobFailure::other: during a download it becomes download_failed, while a
  // timeout there stays a timeout.
  switch (step_) {
    case Step::refused:
      return EditFailure::refused;
    case Step::download:
      return EditFailure::download_failed;
    case Step::writing:
      return EditFailure::not_saved;
    case Step::reading:
      return EditFailure::unreadable;
    case Step::request:
      break;
  }
  // A request the service would not take, keeping that cannot be prepared, the end of
  // the application.
  return EditFailure::other;
}

std::string EditRecorder::without_secret(const std::string& text) const {
  EditRecord only_text;
  only_text.message = text;
  return only_text.without_secret(secret_).message;
}

void EditRecorder::finish() {
  if (finished_ || originals_folder_.empty()) return;
  // Set before the append, so an append that throws is logged and not tried again by a later call.
  finished_ = true;
  record_.ended = EditRecord::Clock::now();
  try {
    // The secret is replaced in a copy; record_ keeps its texts as they were given. Nothing may
    // escape from here, because Scope calls this in its destructor.
    EditHistory(originals_folder_).append(record_.without_secret(secret_));
  } catch (const std::exception& e) {
    logger().warning(fmt::format(kNotRecorded, utf8_from_path(record_.file), e.what()));
  }
}

}  // namespace tessaweave
