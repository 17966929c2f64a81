#pragma once
// What an edit job leaves in the edit history (edit_history.h): the job tells the recorder
// what it chose, sent and wrote as it goes, and the record is appended once when the job
// ends, however it ends. A recorder without a history folder records nothing.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "keeping/edit_history.h"
#include "keeping/originals_store.h"
#include "keeping/job_failure.h"

namespace tessaweave {

class EditRecorder {
 public:
  // The step a job is in, which names a failure that has no kind of its own.
  enum class Step { reading, request, refused, download, writing };

  // `originals_folder` empty: nothing is recorded. `retry_of`: the record tried again.
  EditRecorder(std::filesystem::path originals_folder, const std::filesystem::path& image_path,
               std::string retry_of = {});

  void instruction(const std::string& text, const std::string& source);
  // Never written into the record, whatever text carries it.
  void secret(std::string code) { secret_ = std::move(code); }
  void sent(std::span<const std::uint8_t> bytes);
  void step(Step step) { step_ = step; }
  void saved(const std::string& format, std::span<const std::uint8_t> written,
             const std::optional<KeptOriginal>& original);
  void not_saved(const std::string& message, EditFailure kind = EditFailure::not_saved);
  // A failure of the window's kind `failure`: the step the job is in names its kind
  // when it has none of its own (other).
  void failed(JobFailure failure, const std::string& message);
  void failed(EditFailure kind, const std::string& message);
  // The kind failed(failure, …) would record now.
  EditFailure kind_of(JobFailure failure) const;

  const std::string& id() const { return record_.id; }
  // `text` with the secret replaced, as the record will hold it.
  std::string without_secret(const std::string& text) const;
  const EditRecord& record() const { return record_; }

  // Appends the record; a second call does nothing. Never throws: a failure is logged.
  void finish();

  // Calls finish() when the scope ends.
  class Scope {
   public:
    explicit Scope(EditRecorder& recorder) : recorder_(recorder) {}
    ~Scope() { recorder_.finish(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    EditRecorder& recorder_;
  };

 private:
  std::filesystem::path originals_folder_;
  EditRecord record_;
  std::string secret_;
  Step step_ = Step::reading;
  bool finished_ = false;
};

}  // namespace tessaweave
