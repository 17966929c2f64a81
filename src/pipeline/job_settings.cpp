#include "pipeline/job_settings.h"

#include "core/env_settings.h"

namespace tessaweave {

EditJobSettings standard_job_settings(std::function<std::string()> access_code, const OriginalsSetup& originals,
                                      bool keep_metadata) {
  EditJobSettings settings;
  settings.endpoint_url = edit_endpoint_url();
  settings.access_code = std::move(access_code);
  settings.originals_folder = originals.folder;
  settings.keep_originals_days = originals.keep_days;
  settings.keep_metadata = keep_metadata;
  return settings;
}

}  // namespace tessaweave
