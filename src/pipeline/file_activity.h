#pragma once
// Where one file stands in the pipeline, as the intake and its edit job report it: from
// the moment the intake takes it in to its outcome. The History window shows one row
// per file in work; the controller turns failures and the balance into notices.
#include <filesystem>
#include <optional>
#include <string>

#include "image/rgba_image.h"
#include "keeping/job_failure.h"

namespace tessaweave {

enum class ActivityState {
  settling,             // the intake waits for the file to be whole
  sending,              // the job reads the file and makes ready to send it
  waiting_for_service,  // the request is out
  writing,              // the result is decoded and written over the file
  saved,
  failed,
};

struct FileActivity {
  std::filesystem::path file;  // absolute
  ActivityState state = ActivityState::settling;
  // The job's edit-history record (set by the job, whether or not it is recorded); the
  // intake's reports have none.
  std::string record_id;
  std::string retry_of;  // the record a try again repeats
  std::string instruction;
  RgbaImage thumbnail;                 // the preview, in the report that first has it
  std::optional<EditFailure> failure;  // failed
  std::string message;                 // failed: the whole text, the service's own words included
  std::string format;                  // saved: the format written
  std::string balance;                 // saved: the balance the service reported; "" when it gave none

  bool finished() const { return state == ActivityState::saved || state == ActivityState::failed; }
};

}  // namespace tessaweave
